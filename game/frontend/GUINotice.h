// GUINotice: the HUD's timed message line. A notice shows for its time in game time (a paused
// local game freezes it), fading in by a fifth of the gap each drawn frame and out once less
// than 0.05 s is left. Its style says how it is drawn: 0 plain text, 2 the enemy's speech box
// (mirrored, the enemy's portrait on the right), 3 to 11 a speech box with a player character's
// portrait (the nine columns of one picture), 1 and 12 to 16 nothing (the time still runs). The
// layout is authored for a screen 1080 lines high and scaled by the screen's height.
#pragma once

#include <cstdint>
#include <string>

#include "ui/gui/GUIBase.h"

namespace Keystone
{

class TextureResourceBase;

class GUINotice : public GUIBase
{
public:
    static constexpr float kLayoutHeight = 1080.0f;
    static constexpr uint8_t kMaxStyle = 16;
    // Plain text stands this many layout units lower than the speech boxes' text.
    static constexpr float kPlainTextDrop = 40.0f;
    // The HUD pictures the boxes are made of (the game GUI's textures 12, 13 and 14).
    static constexpr const char* kEnemyPortraitImage = "gui/ingame/Martian_dialogue_1.png";
    static constexpr const char* kBoxImage = "gui/ingame/Gui_dialogue_1.png";
    static constexpr const char* kPortraitStripImage = "gui/ingame/Characters_circle.png";

    explicit GUINotice(const char* name = "GUINotice");

    // Replaces what shows, at once: text, time left (seconds) and style (above 16 taken as 16).
    void Show(const std::string& text, float seconds, uint8_t style);
    // Takes the parent's size before laying out, so that the first frame of a notice attached
    // just now is laid out for the screen.
    void Update() override;
    void Draw() override;

    // Whether anything of the notice is on screen.
    bool IsShown() const { return m_NoticeAlpha > 0.0f; }

    std::string m_Text;
    float m_TimeLeft = 0.0f;
    float m_NoticeAlpha = 0.0f;
    float m_TargetAlpha = 0.0f;
    uint8_t m_Style = 0;

private:
    // The box's pictures, taken once (taking a GUI image again reloads it).
    void _LoadImages();
    bool m_ImagesAsked = false;
    TextureResourceBase* m_EnemyPortrait = nullptr;
    TextureResourceBase* m_Box = nullptr;
    TextureResourceBase* m_PortraitStrip = nullptr;
};

} // namespace Keystone
