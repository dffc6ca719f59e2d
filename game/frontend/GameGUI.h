// GameGUI: the game's GUI object. The game makes exactly one when its plugins are up and deletes
// it when it goes down; every screen reaches it through the game (GetGameGUI). It owns the root
// element "Game GUI" under the GUI plugin's root screen and every game screen (menu, loading
// screen, player panels, notices, chat, minimap, objectives, pause menu, the connection-lost
// popup, the in-game overlay), hangs the screens of the current game state under the root, keeps
// a black fade rectangle on top of them, shares a table of 53 GUI textures by index, turns arrow
// keys and d-pads into menu cursor moves, shows notices (optionally to every player) and opens and
// closes the pause menu. It also gives the quad operations and the text fitting every screen uses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/kernel/Math.h"

struct MapListEntry;

namespace Keystone
{
class Font;
class GUIBase;
class GUIRect;
class GUIFullscreenRect;
class GUIPlayer;
class GUIChat;
class GUINotice;
class GUILoading;
class GUIMinimap;
class GUIObjectives;
class GUIScreenEdgeIndicators;
class GUIPause;
class GUIModalPopup;
class GUIInGame;
class GUIMainMenu;
class TextureResourceBase;
class PluginNode;
} // namespace Keystone

class GameGUI
{
public:
    static constexpr int32_t kTextureCount = 53;
    // The shared GUI textures, by index (26 and 27 name the same file).
    static const char* const kTextureFiles[kTextureCount];
    static constexpr int32_t kPlayerHudCount = 4;
    // The skinned models of the character preview, by character id - 96; any other id shows
    // kQuestionMarkModel.
    static constexpr const char* kPreviewModels[9] = {"Comunista",          "Americano",          "Ingles",
                                                      "China",              "ComunistaHalloween", "AmericanoHalloween",
                                                      "InglesHalloween",    "ChinaHalloween",     "Santa"};
    static constexpr const char* kQuestionMarkModel = "QuestionMark";
    static constexpr const char* kPreviewWeaponModel = "Weapons/AK47";
    static constexpr uint8_t kMaxNoticeStyle = 16;

    // --- The main menu's states (MainMenuState, game/frontend/menu) ------------------------------
    static constexpr int32_t MMS_NONE = 0;
    static constexpr int32_t MMS_INTRO = 1;
    static constexpr int32_t MMS_MENU = 2;
    static constexpr int32_t MMS_MISSION_END = 8;
    static constexpr int32_t MMS_ENDING = 10;
    // Network pages: create game, lobby, join (the lobby list), and the mission start.
    static constexpr int32_t MMS_CREATE_GAME = 3;
    static constexpr int32_t MMS_LOBBY = 4;
    static constexpr int32_t MMS_JOIN_GAME = 5;
    static constexpr int32_t MMS_START_GAME = 7;
    // The main menu's state: a request to the running game's main menu (SetState), and its
    // requested state; without a menu, what was asked last (game/frontend/menu/MainMenuWiring.cpp).
    static void SetMenuState(int32_t state);
    static int32_t GetMenuState();
    Keystone::GUIMainMenu* GetMainMenu() const { return m_MainMenu; }

    // --- Network popups ---------------------------------------------------------------------
    // The popup the network asks for, shown through the running game's main menu and kept here
    // as the last request (scripts and tests read it): the text key ("ConnectionFailed",
    // "HostDisconnected", "JoiningGame"), an OK or a CANCEL button, and what CANCEL runs. An
    // empty key: no popup.
    static void ShowPopup(const char* key, bool cancelButton, void (*onCancel)() = nullptr);
    static void ClosePopup();
    // The front end's popup closed whoever showed it, the network's request with it: a join
    // page's own "JoiningGame" ends when the host accepts, as one the network showed does.
    static void CloseFrontEndPopup();
    static const std::string& GetPopup() { return s_Popup; }
    static bool PopupHasCancel() { return s_PopupCancel; }
    // The popup's button pressed: it closes, and CANCEL runs its callback.
    static void PressPopupButton();

    // Construction: the system font, one loader thread, the texture table, the menu fonts kept
    // loaded, the root "Game GUI" and the preview's objects.
    GameGUI();
    // Frees every screen once, whether the GUI's root went first or not.
    ~GameGUI();
    GameGUI(const GameGUI&) = delete;
    GameGUI& operator=(const GameGUI&) = delete;

    // Hangs the root under the GUI's root screen and builds the screens.
    void CreateScreens();
    // Once a frame, before the game's state step: root size, front order, fade, menu cursor.
    void Update();
    // The screens of the state hang under the root after the fade rectangle.
    void OnGameStateChanged(int32_t state);
    // While the loading screen still shows: asks for what the play screens draw in their first
    // frame (the faces of the player's and the objectives panels, the local player's weapon
    // cards) and answers whether all of it is ready to draw.
    bool PrepareForPlay();
    // The state whose screens hang under the root (GS_NONE until the first change).
    int32_t GetGameState() const { return m_GameState; }

    // A timed notice; the style is clamped to 16. Broadcast in a network game sends it to every
    // other player as well.
    void ShowNotice(const char* text, float seconds, int32_t style, bool broadcast);
    // Opens or closes the pause menu; offline it also stops the game, the physics and the clock
    // (the time factor is saved and given back).
    void SetPaused(bool paused);
    // The pause menu is open (from SetPaused(true) until its page has closed).
    bool IsPauseOpen() const;
    float GetSavedTimeFactor() const { return m_SavedTimeFactor; }
    // A page over the mission takes the player's keys and buttons: the pause menu (with its
    // controls page and its exit question) from its opening until its page has closed, and the
    // connection popup. The player stands and does nothing meanwhile, also online, where the
    // world runs on behind the page.
    bool HoldsPlayerControls() const;
    // The application shows its cursor in the game while a page holds the player's controls.
    bool WantsCursor() const { return HoldsPlayerControls(); }

    // The table's texture, looked up again by name when the one held was deleted; null when
    // there is none.
    Keystone::TextureResourceBase* GetTexture(int32_t index);

    void SetLobbyMaps(const std::vector<MapListEntry>& maps);
    std::size_t GetLobbyMapCount() const { return m_LobbyMapImages.size(); }
    Keystone::TextureResourceBase* GetLobbyMapImage(std::size_t index) const
    {
        return index < m_LobbyMapImages.size() ? m_LobbyMapImages[index] : nullptr;
    }

    // The character preview: where (x, y, width, height in pixels; null switches it off) and how
    // opaque; RenderCharacterPreview draws it there. A rectangle that does not lie wholly inside
    // the back buffer switches it off too (the device refuses such a viewport, and a cut one would
    // squeeze the picture); so does one that no longer fits the render target when drawn.
    void SetCharacterPreview(const int32_t* viewport, float alpha);
    void RenderCharacterPreview();
    bool IsPreviewEnabled() const { return m_PreviewEnabled; }
    const int32_t* GetPreviewViewport() const { return m_PreviewViewport; }
    // What the preview last showed: the model's name and whether a weapon was attached.
    const std::string& GetPreviewModelName() const { return m_PreviewModelName; }
    bool IsPreviewArmed() const { return m_PreviewArmed; }
    Keystone::PluginNode* GetPreviewModelActor() const { return m_PreviewModelActor; }
    Keystone::PluginNode* GetPreviewWeaponActor() const { return m_PreviewWeaponActor; }

    // --- Quads of the immediate renderer's current colour and texture, depth 0.5 -------------
    static void DrawGUIQuad(const Keystone::Vector2& position, const Keystone::Vector2& size);
    // uv: left u, top v, right u, bottom v.
    static void DrawGUIQuadUV(const Keystone::Vector4& uv, const Keystone::Vector2& position,
                              const Keystone::Vector2& size);
    // Snapped to whole pixels (and half a pixel back where the device's pixel centres need it).
    static void DrawGUIQuadSnapped(const Keystone::Vector2& position, const Keystone::Vector2& size);
    static void DrawGUIQuadSnappedUV(const Keystone::Vector2& position, const Keystone::Vector2& size,
                                     const Keystone::Vector4& uv);
    // The text cut to the width, measured a character at a time; a cut text ends in "..".
    static std::string FitTextToWidth(Keystone::Font* font, const std::string& text, float maxWidth);

    // --- Fade ---------------------------------------------------------------------------------
    void SetFadeTarget(const Keystone::Vector4& colour) { m_FadeTarget = colour; }
    const Keystone::Vector4& GetFadeTarget() const { return m_FadeTarget; }
    const Keystone::Vector4& GetFadeColor() const { return m_FadeColor; }

    // --- Screens ------------------------------------------------------------------------------
    Keystone::GUIRect* GetRoot() const { return m_Root; }
    Keystone::GUIFullscreenRect* GetFadeRect() const { return m_FadeRect; }
    Keystone::GUIPlayer* GetPlayerHud(int32_t index) const
    {
        return index >= 0 && index < kPlayerHudCount ? m_PlayerHuds[index] : nullptr;
    }
    Keystone::GUIChat* GetChat() const { return m_Chat; }
    Keystone::GUINotice* GetNotice() const { return m_Notice; }
    Keystone::GUILoading* GetLoading() const { return m_Loading; }
    Keystone::GUIMinimap* GetMinimap() const { return m_Minimap; }
    Keystone::GUIObjectives* GetObjectives() const { return m_Objectives; }
    Keystone::GUIScreenEdgeIndicators* GetScreenEdgeIndicators() const { return m_ScreenEdgeIndicators; }
    Keystone::GUIPause* GetPause() const { return m_Pause; }
    Keystone::GUIModalPopup* GetConnectionLostPopup() const { return m_ConnectionLostPopup; }
    // Shows "Connection Lost" over whatever is on screen, afresh, until the player presses OK.
    void ShowConnectionLost();
    Keystone::GUIInGame* GetInGame() const { return m_InGame; }
    Keystone::Font* GetSystemFont() const { return m_SystemFont; }

    // The menu cursor: the direction of the last move and how many moves were asked.
    const Keystone::Vector2& GetLastCursorMove() const { return m_LastCursorMove; }
    int32_t GetCursorMoveCount() const { return m_CursorMoveCount; }

private:
    struct TextureRef
    {
        std::string name; // the texture manager's name ("_gui/" + file)
        Keystone::TextureResourceBase* texture = nullptr; // holds a reference
    };

    // The main menu: one GUIMainMenu, "Main menu" (none without a screen: tools and tests).
    void _CreateMainMenu();
    void _SetMainMenuState(int32_t state);
    void _CreatePreview();
    void _DeletePreview();
    void _NavigateMenus();
    static void _Hold(TextureRef& ref, Keystone::TextureResourceBase* texture);
    static void _Drop(TextureRef& ref);

    static inline int32_t s_MenuState = MMS_NONE;
    static inline std::string s_Popup;
    static inline bool s_PopupCancel = false;
    static inline void (*s_PopupOnCancel)() = nullptr;
    // Whether the main menu shows the network's popup (its page is closed with the request).
    static inline bool s_PopupOnMenu = false;

    Keystone::Vector4 m_FadeColor;
    Keystone::Vector4 m_FadeTarget;
    TextureRef m_Textures[kTextureCount];
    std::vector<Keystone::TextureResourceBase*> m_LobbyMapImages; // each holds a reference
    std::vector<MapListEntry> m_MapList;
    Keystone::PluginNode* m_PreviewScene = nullptr;
    Keystone::PluginNode* m_PreviewRenderScene = nullptr;
    Keystone::PluginNode* m_PreviewCamera = nullptr;
    Keystone::PluginNode* m_PreviewModelActor = nullptr;
    Keystone::PluginNode* m_PreviewWeaponActor = nullptr;
    // The preview's own light: switched on only while the preview draws, so the level's objects
    // never receive it.
    Keystone::PluginNode* m_PreviewLightActor = nullptr;
    bool m_PreviewEnabled = false;
    int32_t m_PreviewViewport[4] = {};
    float m_PreviewAlpha = 0.0f;
    std::string m_PreviewModelName;
    bool m_PreviewArmed = false;
    Keystone::Font* m_SystemFont = nullptr;
    Keystone::GUIRect* m_Root = nullptr;
    Keystone::GUIFullscreenRect* m_FadeRect = nullptr;
    Keystone::GUIPlayer* m_PlayerHuds[kPlayerHudCount] = {};
    Keystone::GUIChat* m_Chat = nullptr;
    Keystone::GUINotice* m_Notice = nullptr;
    Keystone::GUIMainMenu* m_MainMenu = nullptr;
    Keystone::GUILoading* m_Loading = nullptr;
    Keystone::GUIMinimap* m_Minimap = nullptr;
    Keystone::GUIObjectives* m_Objectives = nullptr;
    Keystone::GUIScreenEdgeIndicators* m_ScreenEdgeIndicators = nullptr;
    Keystone::GUIPause* m_Pause = nullptr;
    Keystone::GUIModalPopup* m_ConnectionLostPopup = nullptr;
    Keystone::GUIInGame* m_InGame = nullptr;
    float m_SavedTimeFactor = 1.0f;
    int32_t m_GameState = 0;
    Keystone::Vector2 m_LastCursorMove;
    int32_t m_CursorMoveCount = 0;
};

// The game's GUI object, reached through the game; null without a game or before its plugins
// are up.
GameGUI* GetGameGUI();
