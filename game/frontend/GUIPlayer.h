// GUIPlayer: the in-game panel of one player: portrait, health bar, ultra-attack bar and frame,
// and the lives left or the respawn count-down. The local player's panel is larger and adds the
// carried weapons as tilted cards, the ammunition counters and the grenades; the others show the
// player's name, and "Waiting" for a network player not ready yet. In the survival modes each
// panel also writes its player's score in a ranking column at the right edge of the screen.
// A panel keeps nothing between frames: it reads the game as it draws.
#pragma once

#include <cstdint>
#include <string>

#include "engine/kernel/Math.h"
#include "ui/gui/GUIBase.h"

class Weapon;

namespace Keystone
{

class GUIPlayer : public GUIBase
{
public:
    // Placement of a panel: local (large) or other (small, in a row to the right).
    struct Layout
    {
        Vector2 position;
        Vector2 size;
        Vector2 portraitOffset, portraitSize;
        Vector2 plateOffset, plateSize;
        Vector2 healthOffset, healthSize;
        Vector2 ultraOffset, ultraSize;
        Vector2 nameOffset;
        Vector2 livesCentre;
        float livesFontSize;
    };
    static Layout GetLayout(bool local, int32_t index);

    GUIPlayer(uint8_t index, const char* name);

    void Draw() override;
    // One weapon card; position (x, y, depth); card slot 0..2.
    static void DrawWeaponCard(Weapon* weapon, const Vector3& position, int32_t cardSlot, bool selected);

    uint8_t GetIndex() const { return m_Index; }

    // What the last Draw showed (for the tests and the benchmark): whether it drew, with the
    // local layout, waiting, the frame's u, the bars' fractions, the texts.
    struct Shown
    {
        bool drawn = false;
        bool local = false;
        bool waiting = false;
        bool inPlay = false;
        float frameU = 0.0f;
        float portraitV = 0.0f;
        float health = -1.0f;
        float ultra = -1.0f;
        int32_t flashFrame = -1;
        std::string clipText;
        Vector4 clipColour;
        std::string spareText;
        Vector4 spareColour;
        std::string livesText;
        std::string nameText;
        std::string rankText;
        Vector4 rankColour;
        int32_t cards = 0;
    };
    const Shown& GetShown() const { return m_Shown; }

    // The spare-clip count of a reserve, clip count and clip size (negative reserve: none).
    static int32_t SpareClips(int32_t reserve, int32_t clipCount, int32_t clipSize);
    // The ultra bar's strip frame at a time in seconds: 32 a second, wrapping after 16.
    static int32_t FlashFrame(double seconds);

private:
    uint8_t m_Index = 0;
    Shown m_Shown;
};

} // namespace Keystone
