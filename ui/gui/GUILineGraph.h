// Keystone::GUILineGraph: a line graph of a ring of samples, newest at the right. It draws a
// white outline, a dark inner area with thirds marked, an optional pair of lines around one
// highlighted sample and the curve in green, over a range that grows in powers of two from 1;
// with a font, the range's labels stand left of it. Keystone::GUIProfiler shows the frame times
// with it.
#pragma once

#include <vector>

#include "ui/gui/GUIBase.h"

namespace Keystone
{

class Font;

class GUILineGraph : public GUIBase
{
public:
    explicit GUILineGraph(const char* name = "");
    ~GUILineGraph() override;

    void Draw() override;

    // Writes the value over the oldest sample.
    void AddSample(float value);
    // Holds a counted reference to the labels font (null: no labels).
    void SetFont(Font* font);
    Font* GetFont() const { return m_Font; }
    // The vertical range: 1, doubled until it reaches the largest sample.
    float GetRange() const;

    // The ring; m_WriteIndex is where the next sample goes, which is also the oldest one.
    std::vector<float> m_Samples{0.0f};
    uint32_t m_WriteIndex = 0;
    // k > 0 marks the k-th newest sample; -1 none.
    int32_t m_HighlightIndex = -1;

private:
    Font* m_Font = nullptr;
};

} // namespace Keystone
