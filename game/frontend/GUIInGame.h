// GUIInGame: the full-screen overlay of the local player's state while playing: a red mark
// pointing to where each recent hit came from (half a second of game time each), a frost tint
// while the body heat is low and a pulsing red tint at low health.
#pragma once

#include <vector>

#include "ui/gui/GUIBase.h"

namespace Keystone
{

class GUIInGame : public GUIBase
{
public:
    struct DamageIndicator
    {
        float angle = 0.0f;    // radians
        float timeLeft = 0.0f; // seconds
    };

    explicit GUIInGame(const char* name);

    void Draw() override;
    // No marks, no tints: on construction and whenever the game enters play.
    void Reset();
    // A hit on the local player's character from the direction (radians).
    void ShowDamageMark(float angle, float seconds = 0.5f) { m_DamageIndicators.push_back({angle, seconds}); }

    const std::vector<DamageIndicator>& GetDamageIndicators() const { return m_DamageIndicators; }
    float GetLowHealthAlpha() const { return m_LowHealthAlpha; }
    float GetSmoothedBodyHeat() const { return m_SmoothedBodyHeat; }
    // What the last Draw showed of the tints (their colours' alpha; 0 when not drawn).
    float GetFrostAlpha() const { return m_FrostAlpha; }
    float GetTintAlpha() const { return m_TintAlpha; }

    // The low-health tint's target and rate for a health fraction (maximum 0 or less: dead when
    // the health is 0 or less, else healthy).
    static void LowHealthTarget(float health, float maximum, float& target, float& rate);

private:
    std::vector<DamageIndicator> m_DamageIndicators;
    float m_LowHealthAlpha = 0.0f;
    float m_SmoothedBodyHeat = 100.0f;
    float m_FrostAlpha = 0.0f;
    float m_TintAlpha = 0.0f;
};

// Six vertices of an open triangle list: the quad (width x height) about the centre, turned by
// the angle, texture (0, 0) to (1, 1).
void DrawRotatedQuad(float cx, float cy, float width, float height, float angle);

} // namespace Keystone
