// GameGUI: the in-game HUD's entry point for game code: the pause screen, notices and the mark
// that shows where a hit on the local player came from. The HUD screens are not built yet: the
// calls keep what they were asked so that the HUD, once it exists, starts from it.
#pragma once

#include <string>

class GameGUI
{
public:
    static GameGUI& Get();

    void SetPaused(bool paused) { m_Paused = paused; }
    bool IsPaused() const { return m_Paused; }
    void ShowNotice(const char* text, float seconds, int style, bool broadcast);
    const std::string& GetNotice() const { return m_Notice; }
    // A hit on the local player: the direction in radians and the mark's strength.
    void ShowDamageMark(float angle, float value)
    {
        m_DamageMarkAngle = angle;
        m_DamageMarkValue = value;
        ++m_DamageMarks;
    }
    float GetDamageMarkAngle() const { return m_DamageMarkAngle; }
    int GetDamageMarkCount() const { return m_DamageMarks; }
    void Reset();

private:
    bool m_Paused = false;
    std::string m_Notice;
    float m_DamageMarkAngle = 0.0f;
    float m_DamageMarkValue = 0.0f;
    int m_DamageMarks = 0;
};

// The localised text the scripts give for a billboard key ("Billboards['key']"); the key itself
// when the scripts have none.
std::string GetBillboardText(const char* key);
