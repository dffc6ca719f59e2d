// Small screen files for the reader's tests: line lists written by hand where a test needs a
// value the writer would refuse, and record sets the writer turns into text.
#pragma once

#include "ui/screenfile/ScreenFile.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace Keystone::Test
{

// Value lines, one per entry, each ended by a line feed.
class ScreenLines
{
public:
    ScreenLines& Line(const std::string& text)
    {
        m_Text += text + "\n";
        return *this;
    }
    ScreenLines& Byte(int value) { return Line(std::to_string(value & 0xFF)); }
    ScreenLines& S16(int value) { return Byte(value >> 8).Byte(value); }
    ScreenLines& S32(std::int32_t value)
    {
        auto u = static_cast<std::uint32_t>(value);
        return Byte(static_cast<int>(u >> 24))
            .Byte(static_cast<int>(u >> 16))
            .Byte(static_cast<int>(u >> 8))
            .Byte(static_cast<int>(u));
    }
    ScreenLines& Fixed(double value) { return S32(static_cast<std::int32_t>(value * 4096.0)); }
    ScreenLines& Zeros(int count)
    {
        for (int i = 0; i < count; ++i)
            Byte(0);
        return *this;
    }
    // Header, no tiles, the frame rate and the two counts.
    ScreenLines& Start(int frameRate, int timelines, int symbols, int tiles = 0)
    {
        return Zeros(3).S16(tiles).Zeros(tiles * 24).S16(frameRate).S16(timelines).S16(symbols);
    }
    // An identity placement block.
    ScreenLines& Identity()
    {
        return Fixed(0)
            .Fixed(0)
            .Fixed(1)
            .Fixed(1)
            .Fixed(0)
            .Fixed(0)
            .Fixed(0)
            .Byte(255)
            .Byte(255)
            .Byte(255)
            .Byte(255);
    }
    // A timeline's bounds, loop flag and layer count.
    ScreenLines& TimelineHead(int layers) { return Zeros(16).Byte(0).S16(layers); }
    const std::string& Text() const { return m_Text; }

private:
    std::string m_Text;
};

// A timeline of one layer whose keys target the given (kind, index) pairs at frame 0.
inline LatticeFramework::ScreenTimeline TimelineTargeting(std::initializer_list<std::pair<int, int>> targets)
{
    LatticeFramework::ScreenTimeline timeline;
    LatticeFramework::ScreenLayer layer;
    layer.name = "layer";
    for (auto [kind, index] : targets)
    {
        LatticeFramework::ScreenKey key;
        key.targetKind = static_cast<std::int8_t>(kind);
        key.target = index;
        key.instanceName = "target";
        layer.keys.push_back(key);
    }
    layer.hasKeys = !layer.keys.empty();
    timeline.layers.push_back(layer);
    return timeline;
}

inline std::string WriteOrFail(const LatticeFramework::ScreenFile& file)
{
    std::string text;
    std::string error;
    if (!LatticeFramework::WriteScreenText(file, text, error))
        return "write failed: " + error;
    return text;
}

} // namespace Keystone::Test
