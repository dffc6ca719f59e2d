// GameGUI: the in-game HUD's entry point for game code: the pause screen, notices and the mark
// that shows where a hit on the local player came from. The HUD screens are not built yet: the
// calls keep what they were asked so that the HUD, once it exists, starts from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Keystone
{
class GUIMainMenu;
} // namespace Keystone

class GameGUI
{
public:
    static GameGUI& Get();

    void SetPaused(bool paused) { m_Paused = paused; }
    bool IsPaused() const { return m_Paused; }
    void ShowNotice(const char* text, float seconds, int style, bool broadcast);
    const std::string& GetNotice() const { return m_Notice; }
    // Notices: how the last one was asked for, and how many came.
    float GetNoticeSeconds() const { return m_NoticeSeconds; }
    int GetNoticeStyle() const { return m_NoticeStyle; }
    bool IsNoticeBroadcast() const { return m_NoticeBroadcast; }
    int GetNoticeCount() const { return m_NoticeCount; }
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

    // --- What the game flow tells the front end --------------------------------------------------
    // The main menu's page: MMS_MENU 2, MMS_MISSION_END 8, MMS_ENDING 10.
    static constexpr int32_t MMS_MENU = 2;
    static constexpr int32_t MMS_MISSION_END = 8;
    static constexpr int32_t MMS_ENDING = 10;
    // Intro film: the state the menu starts in, the film before the main page.
    static constexpr int32_t MMS_INTRO = 1;
    void SetGameState(int32_t state)
    {
        m_GameState = state;
        _OnMainMenuGameState(state);
    }
    int32_t GetGameState() const { return m_GameState; }
    // The main menu's requested state (what was last asked for without a menu).
    void SetMenuState(int32_t state);
    int32_t GetMenuState() const;

    // --- The main menu (game/frontend/menu/MainMenuWiring.cpp) -----------------------------------
    // The front end, "Main menu": owned here, under the GUI's root in GS_MENU only. Entering
    // GS_MENU asks it for the intro, entering GS_GAME for the main page (acted upon once the game
    // is back at the menu). Setting one takes the current game state at once.
    void SetMainMenu(Keystone::GUIMainMenu* menu);
    Keystone::GUIMainMenu* GetMainMenu() const { return m_MainMenu; }
    // The missions the menu offers (their scene names).
    void SetMapList(std::vector<std::string> names) { m_MapNames = std::move(names); }
    const std::vector<std::string>& GetMapList() const { return m_MapNames; }
    // The loading screen: its picture and two lines of text.
    void SetLoadingScreen(std::string picture, std::string line1, std::string line2)
    {
        m_LoadingPicture = std::move(picture);
        m_LoadingLines[0] = std::move(line1);
        m_LoadingLines[1] = std::move(line2);
    }
    const std::string& GetLoadingPicture() const { return m_LoadingPicture; }
    const std::string& GetLoadingLine(int i) const { return m_LoadingLines[i & 1]; }
    // The overlay of a timed state change: black at the given opacity.
    void SetFadeAlpha(float alpha) { m_FadeAlpha = alpha; }
    float GetFadeAlpha() const { return m_FadeAlpha; }
    // Whether a screen over the game (pause, options) wants the cursor.
    bool HasOverlayScreen() const { return m_Paused; }

private:
    void _OnMainMenuGameState(int32_t state);

    Keystone::GUIMainMenu* m_MainMenu = nullptr;
    bool m_Paused = false;
    int32_t m_GameState = 0;
    int32_t m_MenuState = 0;
    std::vector<std::string> m_MapNames;
    std::string m_LoadingPicture;
    std::string m_LoadingLines[2];
    float m_FadeAlpha = 0.0f;
    std::string m_Notice;
    // Notices.
    float m_NoticeSeconds = 0.0f;
    int m_NoticeStyle = 0;
    bool m_NoticeBroadcast = false;
    int m_NoticeCount = 0;
    float m_DamageMarkAngle = 0.0f;
    float m_DamageMarkValue = 0.0f;
    int m_DamageMarks = 0;
};
