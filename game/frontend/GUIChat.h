// GUIChat: the in-game chat of a network game. A box at the lower left shows the latest lines for
// ten seconds after any chat activity (always outside play); Return opens the input line, Return
// again submits what was typed, Escape drops it, and 20 seconds without an edit close it (the
// text stays). A line typed here that starts with a minus sign and more is a local command and is
// not sent: "-netstat" toggles the network overlay (F11 does too). Lines received from the other
// players come in through SubmitLine with send = false: they are shown, never sent on and never
// taken as commands. The overlay lists the traffic, the average ping and each other player's ping;
// a lag icon shows at the upper right while the average ping is above 500 ms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "ui/gui/GUIBase.h"

namespace Keystone
{

class Font;
class TextureResourceBase;

class GUIChat : public GUIBase
{
public:
    static constexpr std::size_t kMaxLines = 50;
    // A received line is cut to this many characters: it is wrapped every frame it shows.
    static constexpr std::size_t kMaxReceivedLength = 256;
    static constexpr float kInputIdleSeconds = 20.0f;
    static constexpr float kShowSeconds = 10.0f;
    // The sender's name in a sent line is cut to this width (pixels of the chat font).
    static constexpr float kNameWidth = 128.0f;
    static constexpr int32_t kChatFontSize = 20;
    static constexpr int32_t kNetStatsKey = 122; // F11
    // Above this average ping (ms) the lag icon shows; overlay rows turn yellow above 200 and
    // red above 500.
    static constexpr int32_t kLagIconPing = 500;
    static constexpr int32_t kSlowPing = 200;
    // The lag icon's picture (the game GUI's texture 46).
    static constexpr const char* kLagIconImage = "gui/ingame/ConnectionIcon.png";

    explicit GUIChat(const char* name = "GUIChat");

    void Draw() override;
    int32_t OnInput(int32_t event, uint32_t a, uint32_t b) override;
    // Adds a line: send true for one typed here (a command, or sent as "name: line"), false for
    // one received from another player.
    void SubmitLine(const std::string& line, bool send);

    // What the box shows of the history: the joined lines wrapped to the width and cut to the
    // lines that fit, and how many line feeds that text holds.
    std::string VisibleText(Font* font, int32_t& lineFeeds) const;
    // The typed line as drawn: ">", the text, and the caret in the second half of its blink.
    std::string InputLineText() const;

    std::string m_Input;
    float m_InputIdleTime = 0.0f;
    float m_TimeSinceMessage = kShowSeconds;
    float m_CaretPhase = 0.0f;
    std::deque<std::string> m_Lines;
    bool m_Typing = false;
    bool m_ShowNetStats = false;

private:
    void DrawNetStats();
    void DrawLagIcon();

    // The lag icon's picture, taken once (taking a GUI image again reloads it).
    TextureResourceBase* m_LagIcon = nullptr;
};

// The text cut to the width in the font, measured a character at a time: when it does not fit,
// the last two characters kept become dots. Without a font the text comes back unchanged.
std::string FitChatText(Font* font, const std::string& text, float maxWidth);

} // namespace Keystone
