#include "game/frontend/GUIPlayer.h"

#include <cmath>

#include "game/flow/Game.h"

namespace Keystone
{

GUIPlayer::Layout GUIPlayer::GetLayout(bool local, int32_t index)
{
    if (local)
        return Layout{Vector2{20, -10},  Vector2{224, 128}, Vector2{10, 22}, Vector2{96, 96}, Vector2{88, 60},
                      Vector2{128, 64},  Vector2{88, 70},   Vector2{128, 32}, Vector2{95, 95}, Vector2{88, 16},
                      Vector2{98, 20},   Vector2{86, 110},  16.0f};
    return Layout{Vector2{112.0f + 148.0f * static_cast<float>(index), -16}, Vector2{148, 68}, Vector2{6, 6},
                  Vector2{52, 52}, Vector2{55, 25}, Vector2{84, 32}, Vector2{56, 26}, Vector2{85, 20}, Vector2{55, 44},
                  Vector2{64, 12}, Vector2{63, 24}, Vector2{47, 58}, 12.0f};
}

GUIPlayer::GUIPlayer(uint8_t index, const char* name) : GUIBase(name), m_Index(index)
{
    m_Pivot = Vector2{0.0f, 1.0f};
    m_Alignment = ALIGN_LEFT | ALIGN_BOTTOM;
}

int32_t GUIPlayer::SpareClips(int32_t reserve, int32_t clipCount, int32_t clipSize)
{
    return (reserve + clipCount - 1) / std::max(clipSize, 1);
}

int32_t GUIPlayer::FlashFrame(double seconds)
{
    return static_cast<int32_t>(static_cast<int64_t>(seconds * 32.0) % 16);
}

void GUIPlayer::Draw()
{
    m_Shown = Shown();
}

void GUIPlayer::DrawWeaponCard(Weapon*, const Vector3&, int32_t, bool) {}

} // namespace Keystone
