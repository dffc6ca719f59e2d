// GameGUI: the in-game HUD's entry point for game code: the pause screen, notices and the mark
// that shows where a hit on the local player came from. The HUD screens are not built yet: the
// calls keep what they were asked so that the HUD, once it exists, starts from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
    // Network pages: create game, lobby, join (the lobby list), and the mission start.
    static constexpr int32_t MMS_CREATE_GAME = 3;
    static constexpr int32_t MMS_LOBBY = 4;
    static constexpr int32_t MMS_JOIN_GAME = 5;
    static constexpr int32_t MMS_START_GAME = 7;
    void SetGameState(int32_t state) { m_GameState = state; }
    int32_t GetGameState() const { return m_GameState; }
    void SetMenuState(int32_t state) { m_MenuState = state; }
    int32_t GetMenuState() const { return m_MenuState; }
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

    // --- Network popups -------------------------------------------------------------------------
    // The popup the network asked for, kept until the main menu shows its own: the text key
    // ("ConnectionFailed", "HostDisconnected", "JoiningGame"), an OK or a CANCEL button, and
    // what CANCEL runs. An empty key: no popup.
    void ShowPopup(const char* key, bool cancelButton, void (*onCancel)() = nullptr)
    {
        m_Popup = key != nullptr ? key : "";
        m_PopupCancel = cancelButton;
        m_PopupOnCancel = onCancel;
    }
    void ClosePopup() { ShowPopup(nullptr, false); }
    const std::string& GetPopup() const { return m_Popup; }
    bool PopupHasCancel() const { return m_PopupCancel; }
    // The popup's button pressed: it closes, and CANCEL runs its callback.
    void PressPopupButton()
    {
        void (*onCancel)() = m_PopupCancel ? m_PopupOnCancel : nullptr;
        ClosePopup();
        if (onCancel != nullptr)
            onCancel();
    }

private:
    std::string m_Popup;
    bool m_PopupCancel = false;
    void (*m_PopupOnCancel)() = nullptr;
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
