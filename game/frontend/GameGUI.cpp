#include "game/frontend/GameGUI.h"
#include "game/frontend/menu/GUIMainMenu.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/kernel/Application.h"
#include "engine/kernel/Format.h"
#include "engine/kernel/Input.h"
#include "engine/kernel/Profiler.h"
#include "engine/physics/PhysicManager.h"
#include "engine/render/ImmediateRenderer.h"
#include "engine/render/RenderTypes.h"
#include "engine/render/Renderer.h"
#include "engine/render/texture/TextureResources.h"
#include "engine/resources/FileSystem.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/geometry/SkinModel.h"
#include "engine/geometry/SkinModelInstance.h"
#include "engine/geometry/SkinModelManager.h"
#include "engine/kernel/Plugins.h"
#include "engine/render/Light.h"
#include "engine/render/RenderScene.h"
#include "engine/scene/Actor.h"
#include "engine/scene/Camera.h"
#include "engine/scene/Scene.h"
#include "game/actors/Inventory.h"
#include "game/actors/Player.h"
#include "game/flow/Game.h"
#include "game/map/Map.h"
#include "game/frontend/FrontEndLookups.h"
#include "game/frontend/GUIChat.h"
#include "game/frontend/GUIInGame.h"
#include "game/frontend/GUILoading.h"
#include "game/frontend/GUIMinimap.h"
#include "game/frontend/GUIModalPopup.h"
#include "game/frontend/GUINotice.h"
#include "game/frontend/GUIObjectives.h"
#include "game/frontend/GUIPause.h"
#include "game/frontend/GUIPlayer.h"
#include "game/frontend/GUIScreenEdgeIndicators.h"
#include "game/frontend/HUDDrawing.h"
#include "game/frontend/MenuFont.h"
#include "game/net/NetworkManager.h"
#include "ui/fonts/Font.h"
#include "ui/fonts/IFontFT.h"
#include "ui/gui/GUI.h"
#include "ui/gui/GUIMenus.h"
#include "ui/gui/GUIRect.h"
#include "ui/vector/Containers.h"

using namespace Keystone;

namespace
{

// Keys of the menu cursor (the window layer's virtual-key codes) and the pads' d-pad bits.
constexpr int32_t kGameGUIKeyLeft = 37;
constexpr int32_t kGameGUIKeyUp = 38;
constexpr int32_t kGameGUIKeyRight = 39;
constexpr int32_t kGameGUIKeyDown = 40;
constexpr uint16_t kGameGUIPadUp = 0x0001;
constexpr uint16_t kGameGUIPadDown = 0x0002;
constexpr uint16_t kGameGUIPadLeft = 0x0004;
constexpr uint16_t kGameGUIPadRight = 0x0008;

// The four menu fonts the menus open with, kept loaded from the start.
constexpr float kGameGUIMenuFontSizes[4] = {28.0f, 20.0f, 18.0f, 14.0f};

void LoadAndKeep(Font* font)
{
    if (font == nullptr)
        return;
    if (font->GetLoadingState() == ILoadable::LS_NONE)
        font->RequestLoad();
    font->SetIdleTime(0.0f);
    font->SetKeepLoaded(true);
}

// Deleted, or handed to the loader to be deleted: the manager no longer knows it.
bool IsGone(const TextureResourceBase* texture)
{
    return texture == nullptr || texture->IsDeleted() || texture->IsDeleteRequested();
}

} // namespace

const char* const GameGUI::kTextureFiles[GameGUI::kTextureCount] = {
    "gui/menu/Main_menu_background.png",
    "gui/menu/credits_background.png",
    "gui/maps/ending.png",
    "gui/maps/mission_complete.tga",
    "gui/flash/FriendIcon.png",
    "gui/ingame/Gui_VoiceChat_on.png",
    "gui/ingame/Gui_VoiceChat_off.png",
    "gui/maps/Loading_Icon.png",
    "gui/flash/Lobby_Characters.png",
    "gui/flash/Lobby_Characters_busy.png",
    "gui/flash/Ready.png",
    "gui/flash/busy.png",
    "gui/ingame/Martian_dialogue_1.png",
    "gui/ingame/Gui_dialogue_1.png",
    "gui/ingame/Characters_circle.png",
    "gui/ingame/Character_gui.png",
    "gui/ingame/Character_gui_back.png",
    "gui/ingame/Character_gui_Lifes.png",
    "gui/ingame/Character_life_energy_bar.png",
    "gui/ingame/Character_power_energy_bar.png",
    "gui/ingame/Characters_small_circle.png",
    "gui/ingame/Sec_Character_gui.png",
    "gui/ingame/Sec_Character_gui_busy.png",
    "gui/ingame/Character_gui_small_back.png",
    "gui/ingame/Sec_Character_life_energy_bar.png",
    "gui/ingame/Sec_Character_power_energy_bar.png",
    "gui/ingame/Primary_Wepon_frame.png",
    "gui/ingame/Primary_Wepon_frame.png",
    "gui/ingame/Character_power_energy_bar_flashing.png",
    "gui/ingame/grenades.tga",
    "gui/ingame/gui_boss_health.png",
    "gui/ingame/gui_boss_health_bar.png",
    "gui/ingame/Boss_Farm_HealthBar_Frame.png",
    "gui/ingame/Boss_Cem_HealthBar_Frame.png",
    "gui/ingame/Boss_Mars_HealthBar_Frame.png",
    "gui/ingame/Boss_HealthBar_Back.png",
    "gui/ingame/Boss_HealthBar_Bar.png",
    "gui/ingame/Damage_FX_1.png",
    "gui/ingame/Damage_FX_2.png",
    "gui/ingame/Damage_FX_3.png",
    "gui/ingame/Arrows_Icons_1.png",
    "gui/ingame/Arrows_1.png",
    "gui/ingame/Arrow_healthbar.png",
    "gui/ingame/grad.tga",
    "gui/ingame/Timer.png",
    "gui/ingame/Pause_menu.png",
    "gui/ingame/ConnectionIcon.png",
    "gui/ingame/Help_Basic_controls.png",
    "gui/ingame/Help_character_gui.png",
    "gui/ingame/Help_minimap.png",
    "gui/ingame/Help_objectives.png",
    "gui/ingame/Help_ultra_attack.png",
    "gui/Flash/Player_Win.tga",
};

GameGUI* GetGameGUI()
{
    Game* game = Game::Get();
    return game != nullptr ? game->GetGUI() : nullptr;
}

// ---------------------------------------------------------------------------------------
// Construction and teardown

GameGUI::GameGUI()
{
    // The system font: made afresh (not looked up), never stored, the profiler's display font.
    if (FontManager* fonts = FontManager::Get())
    {
        m_SystemFont = dynamic_cast<Font*>(fonts->CreateResource(ClassKeys::Font, "gui/sys_font"));
        if (m_SystemFont != nullptr)
        {
            SetGameFontFile(m_SystemFont, "fonts/courbd.ttf");
            m_SystemFont->Set("Size", SValue::FromInt(12));
            m_SystemFont->SetStoreable(false);
            if (Profiler* profiler = Profiler::GetInstance())
                profiler->SetWatchedNode(m_SystemFont);
        }
    }
    // One loader thread, a breath between items: the menus load behind the first frames.
    if (ResourceLoader* loader = ResourceLoader::Get())
    {
        ResourceLoader::SetNumThreads(1, loader);
        loader->SetLoadDelay(1);
    }
    // An image the base folder lacks leaves its entry empty (found by name should it be made
    // later) rather than failing a load at every start.
    FileSystem* files = FileSystem::Get();
    for (int32_t i = 0; i < kTextureCount; ++i)
    {
        m_Textures[i].name = std::string("_gui/") + kTextureFiles[i];
        if (files == nullptr || files->Exists(kTextureFiles[i]))
            _Hold(m_Textures[i], GetGUITexture(kTextureFiles[i]));
    }
    for (float size : kGameGUIMenuFontSizes)
        LoadAndKeep(GetMenuFont(size, 0));
    for (float size : kGameGUIMenuFontSizes)
        if (Font* font = GetMenuFont(size, 0))
            font->RequestLoad();
    m_Root = new GUIRect("Game GUI");
    m_Root->m_Color = Vector4{0, 0, 0, 0};
    m_Root->m_HoverColor = Vector4{0, 0, 0, 0};
    m_Root->m_Alpha = 1.0f;
    m_Root->SetEnabled(false);
    m_Root->m_Pivot = Vector2{0.5f, 0.5f};
    m_Root->m_Alignment = GUIBase::ALIGN_HCENTER | GUIBase::ALIGN_VCENTER;
    m_FadeColor = Vector4{0, 0, 0, 0};
    m_FadeTarget = Vector4{0, 0, 0, 0};
    _CreatePreview();
}

GameGUI::~GameGUI()
{
    _DeletePreview();
    // Every screen once: whatever is still alive goes (leaving its parent as it goes), attached
    // or not, and the root last. When the GUI's root went first it took the attached screens
    // with it; the registry of live elements tells which are left.
    GUIBase* screens[] = {m_PlayerHuds[0], m_PlayerHuds[1], m_PlayerHuds[2],      m_PlayerHuds[3],
                          m_MainMenu,      m_Loading,       m_Minimap,            m_Objectives,
                          m_Chat,          m_InGame,        m_ScreenEdgeIndicators, m_Notice,
                          m_Pause,         m_ConnectionLostPopup, m_FadeRect,     m_Root};
    for (GUIBase* screen : screens)
        if (screen != nullptr && GUIBase::IsLive(screen))
            delete screen;
    m_MapList.clear();
    for (TextureResourceBase* image : m_LobbyMapImages)
        if (image != nullptr)
            image->Release();
    m_LobbyMapImages.clear();
    for (TextureRef& ref : m_Textures)
        _Drop(ref);
    // The loading screen's picture belongs to the texture manager, which goes with the game.
    GUILoading::s_LoadingPicture = nullptr;
}

void GameGUI::CreateScreens()
{
    if (GUI* gui = GUI::Get(); gui != nullptr && gui->GetRoot() != nullptr)
        gui->GetRoot()->AddChild(m_Root);
    m_FadeRect = new GUIFullscreenRect("");
    m_FadeRect->m_QueryTransparent = true;
    m_FadeRect->m_KeepAspect = false;
    for (int32_t i = 0; i < kPlayerHudCount; ++i)
        m_PlayerHuds[i] = new GUIPlayer(static_cast<uint8_t>(i), Format("PlayerHud_%i", i));
    m_Notice = new GUINotice("GUINotice");
    _CreateMainMenu();
    m_Pause = new GUIPause("GUIPause");
    m_Minimap = new GUIMinimap("Minimap");
    m_Loading = new GUILoading("Loading");
    m_Chat = new GUIChat("GUIChat");
    m_Objectives = new GUIObjectives("Objectives");
    m_ScreenEdgeIndicators = new GUIScreenEdgeIndicators("ScreenEdgeIndicators");
    m_ConnectionLostPopup = new GUIModalPopup("Connection Lost", "Connection Lost");
    m_InGame = new GUIInGame("");
    // The chat box's bottom-left corner: 24 pixels from the left, 200 above the bottom.
    m_Chat->m_Position = Vector2{24.0f, -200.0f};
    m_Chat->m_Size = Vector2{400.0f, 120.0f};
    m_Chat->m_Pivot = Vector2{0.0f, 1.0f};
    m_Chat->m_Alignment = GUIBase::ALIGN_LEFT | GUIBase::ALIGN_BOTTOM;
    GetMenuFont(20.0f, 0);
}

// ---------------------------------------------------------------------------------------
// The main menu's screen

void GameGUI::_CreateMainMenu()
{
    // The front end: the intro, the pages, the options, the credits and the ending; it starts
    // from the state asked for before it existed. Only where there is a screen to show it on
    // (tools and tests run without one): it reads its screen file, pictures, fonts and credits,
    // makes the 2D render context's buffers and empties the player slots as it is made.
    if (GUI* gui = GUI::Get(); gui == nullptr || gui->GetRoot() == nullptr)
        return;
    m_MainMenu = new GUIMainMenu("Main menu");
    if (s_MenuState != MMS_NONE)
        m_MainMenu->SetState(static_cast<MainMenuState>(s_MenuState));
}

void GameGUI::_SetMainMenuState(int32_t state)
{
    SetMenuState(state);
}

// ---------------------------------------------------------------------------------------
// States

void GameGUI::OnGameStateChanged(int32_t state)
{
    m_GameState = state;
    // The pause menu goes with the mission it stood over, open or still playing its closing
    // (which it could not finish off the root): done at once, so that the next mission's pause
    // opens it afresh rather than finding it still open and showing nothing.
    if (m_Pause != nullptr && m_Pause->IsOpen())
        m_Pause->Dismiss();
    m_Root->RemoveAllChildren();
    if (m_FadeRect != nullptr)
        m_Root->AddChild(m_FadeRect);
    if (m_Pause == nullptr)
        return; // the screens are not built yet
    switch (state)
    {
        case Game::GS_MENU:
            if (m_MainMenu != nullptr)
                m_Root->AddChild(m_MainMenu);
            _SetMainMenuState(MMS_INTRO);
            break;
        case Game::GS_WAITING_FOR_GAME:
        case Game::GS_CONNECTING:
        case Game::GS_LOADING:
            m_Root->AddChild(m_Loading);
            break;
        case Game::GS_GAME:
        {
            m_Root->AddChild(m_Notice);
            m_Root->AddChild(m_Minimap);
            m_Root->AddChild(m_Objectives);
            const Game* game = Game::Get();
            if (game != nullptr && game->IsNetworkGame())
                m_Root->AddChild(m_Chat);
            m_Root->AddChild(m_InGame);
            _SetMainMenuState(MMS_MENU);
            for (GUIPlayer* hud : m_PlayerHuds)
                m_Root->AddChild(hud);
            // The chat's lines sit where the local panel's weapon cards rise: drawn over them.
            if (game != nullptr && game->IsNetworkGame())
                m_Root->BringChildToFront(m_Chat);
            break;
        }
        default:
            break;
    }
    // The state may change between the frame's layout pass and its draw: the play screens just
    // hung are placed now, or their first frame shows them at the screen's origin. (Their passes
    // only place them; the menu's runs its pages, and keeps to its own frame.)
    if (state == Game::GS_GAME && m_Root->GetParent() != nullptr)
        m_Root->Update();
}

bool GameGUI::PrepareForPlay()
{
    bool ready = true;
    const auto need = [&ready](Resource* resource)
    {
        if (resource == nullptr)
            return;
        if (resource->GetLoadingState() == ILoadable::LS_NONE)
            resource->RequestLoad();
        resource->SetIdleTime(0.0f);
        ready = ready && resource->IsLoaded();
    };
    // The faces the player's panel (its counts, name and lives) and the objectives panel (its
    // lines, timer and counters) write in.
    std::vector<Font*> faces;
    for (float size : {14.0f, 16.0f, 18.0f, 32.0f})
        faces.push_back(GetMenuFont(size, 0));
    for (int32_t size : {32, 64})
        faces.push_back(GetHUDTimerFont(size));
    for (int32_t size : {28, 32})
        faces.push_back(GetHUDCounterFont(size));
    for (Font* face : faces)
    {
        need(face);
        // The counts' and the timer's characters, which an opened face does not rasterise
        // ahead: drawn for the first time in play, they would show a frame or more later than
        // the rest of their text.
        if (face != nullptr && face->IsLoaded())
            face->GetTextWidth("0123456789-.:/MAX");
    }
    ready = ready && IFontFT::IsAtlasOnDevice();
    // Pictures up on the device (one that failed stays loaded without a picture: nothing more
    // is coming for it).
    const auto needPicture = [&ready, &need](TextureResourceBase* texture)
    {
        if (texture == nullptr)
            return;
        need(texture);
        ready = ready && (texture->IsReady() || !texture->Hurry());
    };
    // The minimap's frame, icons and the map's picture.
    Game* game = Game::Get();
    if (m_Minimap != nullptr)
    {
        needPicture(m_Minimap->GetFrameTexture());
        needPicture(m_Minimap->GetIconsTexture());
        if (const Map* map = game != nullptr ? game->GetCurrentMap() : nullptr)
            needPicture(GUIMinimap::GetMapPicture(*map));
    }
    // The local player's weapon cards.
    const int32_t local = game != nullptr ? game->GetLocalPlayerSlot() : -1;
    auto* player = local >= 0 && local < Game::kPlayerSlotCount ? dynamic_cast<Player*>(game->GetPlayerSlot(local).character) : nullptr;
    Inventory* inventory = player != nullptr && !player->IsDeleted() ? player->GetInventory() : nullptr;
    for (int32_t card = 0; card < 2 && inventory != nullptr; ++card)
    {
        Resource* weapon = Inventory::FindWeapon(inventory->GetWeaponSlot(card));
        const SValue image = weapon != nullptr ? weapon->Get("DisplayImage") : SValue();
        auto* instance = image.GetType() == VT_OBJECT ? dynamic_cast<ResourceInstance*>(image.AsObject()) : nullptr;
        auto* texture = instance != nullptr ? dynamic_cast<TextureResourceBase*>(instance->GetMaster()) : nullptr;
        needPicture(texture);
    }
    return ready;
}

// ---------------------------------------------------------------------------------------
// Frame

void GameGUI::Update()
{
    if (const Renderer* renderer = Renderer::Get())
    {
        const auto w = static_cast<float>(renderer->GetBackBufferWidth());
        const auto h = static_cast<float>(renderer->GetBackBufferHeight());
        m_Root->m_Position = Vector2{w * 0.5f, h * 0.5f};
        m_Root->m_Size = Vector2{w, h};
    }
    if (m_ConnectionLostPopup != nullptr && m_ConnectionLostPopup->m_UserValue == 1)
        m_ConnectionLostPopup->BringToFront();
    // The overlay's tints lie over the mission and its HUD, but a page drawn over the mission
    // (the pause menu with its controls page and questions, the connection popup) reads over
    // the tints; the fade covers everything.
    for (GUIBase* top : {static_cast<GUIBase*>(m_InGame), static_cast<GUIBase*>(m_Pause),
                         static_cast<GUIBase*>(m_ConnectionLostPopup), static_cast<GUIBase*>(m_FadeRect)})
    {
        if (top == nullptr || top->GetParent() == nullptr)
            continue;
        GUIBase* parent = top->GetParent();
        parent->BringChildToFront(top);
        parent->BringToFront();
    }
    // The fade moves by a fixed share of the gap each frame, whatever the frame time.
    m_FadeColor.x += (m_FadeTarget.x - m_FadeColor.x) * 0.99f;
    m_FadeColor.y += (m_FadeTarget.y - m_FadeColor.y) * 0.99f;
    m_FadeColor.z += (m_FadeTarget.z - m_FadeColor.z) * 0.99f;
    m_FadeColor.w += (m_FadeTarget.w - m_FadeColor.w) * 0.99f;
    if (m_FadeRect != nullptr)
    {
        m_FadeRect->m_Color = m_FadeColor;
        m_FadeRect->m_HoverColor = m_FadeColor;
        m_FadeRect->SetEnabled(false);
    }
    _NavigateMenus();
}

void GameGUI::_NavigateMenus()
{
    const Input* input = Input::GetInstance();
    if (input == nullptr)
        return;
    float x = 0.0f;
    float y = 0.0f;
    if (input->KeyPress(kGameGUIKeyLeft))
        x = -1.0f;
    if (input->KeyPress(kGameGUIKeyRight))
        x += 1.0f;
    if (input->KeyPress(kGameGUIKeyUp))
        y = -1.0f;
    if (input->KeyPress(kGameGUIKeyDown))
        y += 1.0f;
    for (int32_t pad = 0; pad < Input::kPadCount; ++pad)
    {
        const Input::PadRecord& record = input->GetPad(pad);
        const auto pressed = static_cast<uint16_t>(record.current.buttons & ~record.previous.buttons);
        if (pressed & kGameGUIPadUp)
            y -= 1.0f;
        if (pressed & kGameGUIPadDown)
            y += 1.0f;
        if (pressed & kGameGUIPadLeft)
            x -= 1.0f;
        if (pressed & kGameGUIPadRight)
            x += 1.0f;
    }
    const float lengthSquared = x * x + y * y;
    if (lengthSquared == 0.0f)
        return;
    const float length = std::sqrt(lengthSquared);
    m_LastCursorMove = Vector2{x / length, y / length};
    ++m_CursorMoveCount;
    WarpCursorToButtonInDirection(m_LastCursorMove);
}

// ---------------------------------------------------------------------------------------
// Notices and pause

void GameGUI::ShowNotice(const char* text, float seconds, int32_t style, bool broadcast)
{
    const auto clamped = static_cast<uint8_t>(style < 0 ? 0 : (style >= kMaxNoticeStyle ? kMaxNoticeStyle : style));
    const std::string line = text != nullptr ? text : "";
    if (m_Notice != nullptr)
    {
        m_Notice->m_Text = line;
        m_Notice->m_TimeLeft = seconds;
        m_Notice->m_Style = clamped;
    }
    const Game* game = Game::Get();
    if (!broadcast || game == nullptr || !game->IsNetworkGame())
        return;
    if (NetworkManager* network = NetworkManager::Get())
        network->SendNotice(line, clamped);
}

bool GameGUI::IsPauseOpen() const
{
    return m_Pause != nullptr && m_Pause->m_UserValue == 1;
}

bool GameGUI::HoldsPlayerControls() const
{
    return (m_Pause != nullptr && m_Pause->GetParent() != nullptr) ||
           (m_ConnectionLostPopup != nullptr && m_ConnectionLostPopup->GetParent() != nullptr);
}

void GameGUI::ShowPopup(const char* key, bool cancelButton, void (*onCancel)())
{
    ClosePopup();
    s_Popup = key != nullptr ? key : "";
    s_PopupCancel = cancelButton;
    s_PopupOnCancel = onCancel;
    GameGUI* gui = GetGameGUI();
    Keystone::GUIMainMenu* menu = gui != nullptr ? gui->GetMainMenu() : nullptr;
    if (s_Popup.empty() || menu == nullptr)
        return;
    // One button either way (OK, or CANCEL with its callback): pressing it answers the request.
    s_PopupOnMenu = true;
    menu->ShowPopup(s_Popup.c_str(), cancelButton ? 1 : 0,
                    []
                    {
                        s_PopupOnMenu = false;
                        PressPopupButton();
                    },
                    nullptr);
}

void GameGUI::ClosePopup()
{
    s_Popup.clear();
    s_PopupCancel = false;
    s_PopupOnCancel = nullptr;
    if (!s_PopupOnMenu)
        return;
    s_PopupOnMenu = false;
    GameGUI* gui = GetGameGUI();
    if (Keystone::GUIMainMenu* menu = gui != nullptr ? gui->GetMainMenu() : nullptr)
        menu->ClosePopup();
}

void GameGUI::CloseFrontEndPopup()
{
    ClosePopup();
    GameGUI* gui = GetGameGUI();
    Keystone::GUIMainMenu* menu = gui != nullptr ? gui->GetMainMenu() : nullptr;
    if (menu == nullptr || menu->GetPopupKind() == 0)
        return;
    // One already on its way out is left to finish.
    const Keystone::GUIMainMenu::Page* page = menu->GetPopupPage(menu->GetPopupKind());
    if (page == nullptr || page->GetState() != Keystone::GUIMainMenu::PAGE_CLOSING)
        menu->ClosePopup();
}

void GameGUI::PressPopupButton()
{
    void (*onCancel)() = s_PopupCancel ? s_PopupOnCancel : nullptr;
    ClosePopup();
    if (onCancel != nullptr)
        onCancel();
}

void GameGUI::ShowConnectionLost()
{
    if (m_ConnectionLostPopup != nullptr && m_Root != nullptr)
        m_ConnectionLostPopup->Open(m_Root);
}

void GameGUI::SetPaused(bool paused)
{
    if (m_Pause == nullptr || m_Pause->m_UserValue == (paused ? 1 : 0))
        return;
    Game* game = Game::Get();
    if (game != nullptr && game->GetGameType() == 0)
    {
        // Stored as they are, without their setters: the setters are what called here.
        game->SetPaused(paused);
        if (PhysicManager* physics = PhysicManager::Get())
            physics->SetPaused(paused);
        if (Application* application = Application::GetInstance())
        {
            if (paused)
            {
                m_SavedTimeFactor = application->GetTimeFactor();
                application->SetTimeFactor(0.0f);
            }
            else
                application->SetTimeFactor(m_SavedTimeFactor);
        }
    }
    if (paused)
    {
        m_Root->AddChild(m_Pause);
        m_Pause->Open();
        return;
    }
    GUIPause::s_ControlsShown = false;
    if (m_Pause->m_PausePage != nullptr)
    {
        // The page plays its closing state; the menu leaves the root once it has closed.
        m_Pause->m_PausePage->SetState(2);
        return;
    }
    // A menu without its page has nothing to play: it closes at once.
    m_Pause->m_UserValue = 0;
    if (GUIBase* parent = m_Pause->GetParent())
        parent->RemoveChild(m_Pause);
}

// ---------------------------------------------------------------------------------------
// Textures

void GameGUI::_Hold(TextureRef& ref, TextureResourceBase* texture)
{
    if (texture == ref.texture)
        return;
    if (texture != nullptr)
        texture->AddRef();
    _Drop(ref);
    ref.texture = texture;
}

void GameGUI::_Drop(TextureRef& ref)
{
    if (ref.texture != nullptr)
        ref.texture->Release();
    ref.texture = nullptr;
}

TextureResourceBase* GameGUI::GetTexture(int32_t index)
{
    if (index < 0 || index >= kTextureCount)
        return nullptr;
    TextureRef& ref = m_Textures[index];
    if (!IsGone(ref.texture))
        return ref.texture;
    // Deleted (or never made): the manager may know the name again.
    TextureManager* textures = TextureManager::Get();
    auto* found = textures != nullptr ? dynamic_cast<TextureResourceBase*>(textures->FindResource(ref.name.c_str()))
                                      : nullptr;
    if (IsGone(found))
    {
        _Drop(ref);
        return nullptr;
    }
    _Hold(ref, found);
    return found;
}

void GameGUI::SetLobbyMaps(const std::vector<MapListEntry>& maps)
{
    m_MapList = maps;
    for (TextureResourceBase* image : m_LobbyMapImages)
        if (image != nullptr)
            image->Release();
    m_LobbyMapImages.clear();
    for (const MapListEntry& entry : m_MapList)
    {
        TextureResourceBase* image = GetGUITexture(Format("gui/maps/%s_lobby.png", entry.name.c_str()));
        if (image != nullptr)
            image->AddRef();
        m_LobbyMapImages.push_back(image);
    }
}

// ---------------------------------------------------------------------------------------
// Quads

void GameGUI::DrawGUIQuad(const Vector2& position, const Vector2& size)
{
    DrawGUIQuadUV(Vector4{0.0f, 0.0f, 1.0f, 1.0f}, position, size);
}

void GameGUI::DrawGUIQuadUV(const Vector4& uv, const Vector2& position, const Vector2& size)
{
    ImmediateRenderer* immediate = ImmediateRenderer::Get();
    if (immediate == nullptr)
        return;
    const float x = position.x;
    const float y = position.y;
    immediate->Begin(PRIM_TRIANGLESTRIP);
    immediate->TexCoord0(uv.x, uv.y);
    immediate->Vertex3(x, y, 0.5f);
    immediate->TexCoord0(uv.z, uv.y);
    immediate->Vertex3(x + size.x, y, 0.5f);
    immediate->TexCoord0(uv.x, uv.w);
    immediate->Vertex3(x, y + size.y, 0.5f);
    immediate->TexCoord0(uv.z, uv.w);
    immediate->Vertex3(x + size.x, y + size.y, 0.5f);
    immediate->End();
}

namespace
{

void SnapQuad(Vector2& position, Vector2& size)
{
    position = Vector2{std::floor(position.x), std::floor(position.y)};
    size = Vector2{std::floor(size.x), std::floor(size.y)};
    const Renderer* renderer = Renderer::Get();
    const RendererCaps* caps = renderer != nullptr ? const_cast<Renderer*>(renderer)->GetCaps() : nullptr;
    if (caps != nullptr && caps->halfPixelOffset)
    {
        position.x -= 0.5f;
        position.y -= 0.5f;
    }
}

} // namespace

void GameGUI::DrawGUIQuadSnapped(const Vector2& position, const Vector2& size)
{
    Vector2 p = position;
    Vector2 s = size;
    SnapQuad(p, s);
    DrawGUIQuad(p, s);
}

void GameGUI::DrawGUIQuadSnappedUV(const Vector2& position, const Vector2& size, const Vector4& uv)
{
    Vector2 p = position;
    Vector2 s = size;
    SnapQuad(p, s);
    DrawGUIQuadUV(uv, p, s);
}

std::string GameGUI::FitTextToWidth(Font* font, const std::string& text, float maxWidth)
{
    if (font == nullptr)
        return text;
    // Any length: the kept characters go into a string, not a fixed buffer.
    std::string kept;
    float width = 0.0f;
    bool cut = false;
    char one[2] = {0, 0};
    for (char c : text)
    {
        if (font->GetLoadingState() == ILoadable::LS_NONE)
            font->RequestLoad();
        font->SetIdleTime(0.0f);
        one[0] = c;
        width += static_cast<float>(static_cast<uint32_t>(font->GetTextWidth(one)));
        if (width >= maxWidth)
        {
            cut = true;
            break;
        }
        kept.push_back(c);
    }
    if (cut)
    {
        const std::size_t n = kept.size();
        if (n > 2)
            kept[n - 2] = '.';
        if (n > 1)
            kept[n - 1] = '.';
    }
    return kept;
}

// ---------------------------------------------------------------------------------------
// Character preview

namespace
{

// The layers the preview draws: "Default", "Shadowmap" and "Occluded". Each is drawn on its own,
// as the game's frame draws them: the game's materials read the mask to learn which layer they
// draw, and with "Occluded" among several they would take every layer for the silhouette pass.
constexpr uint32_t kPreviewRenderMask = 21;
const Keystone::Vector3 kPreviewCameraPosition{0.0f, 1.2f, -5.0f};
// The preview's sun: the level's light definition, coming from above, a little to the left and
// from the camera's side, so the character's front is lit.
constexpr const char* kPreviewLightResource = "light";
constexpr float kPreviewLightYaw = 25.0f;
constexpr float kPreviewLightPitch = 35.0f;

Keystone::PluginNode* NewFromPrototype(const char* key)
{
    Keystone::PluginNode* prototype = Keystone::Plugins::Get(key);
    return prototype != nullptr ? prototype->Create() : nullptr;
}

} // namespace

void GameGUI::_CreatePreview()
{
    // A scene of its own, drawn into a corner of the menu with its own camera: the level's scene
    // (if any) and the default render scene never see the preview's model.
    auto* scene = dynamic_cast<Scene*>(NewFromPrototype(Scene::ClassKey));
    auto* renderScene = dynamic_cast<RenderScene*>(NewFromPrototype(RenderScene::ClassKey));
    auto* camera = dynamic_cast<Camera*>(NewFromPrototype(Camera::ClassKey));
    auto* model = dynamic_cast<Actor*>(NewFromPrototype(Actor::ClassKey));
    auto* weapon = dynamic_cast<Actor*>(NewFromPrototype(Actor::ClassKey));
    auto* light = dynamic_cast<Actor*>(NewFromPrototype(Actor::ClassKey));
    m_PreviewScene = scene;
    m_PreviewRenderScene = renderScene;
    m_PreviewCamera = camera;
    m_PreviewModelActor = model;
    m_PreviewWeaponActor = weapon;
    m_PreviewLightActor = light;
    if (scene == nullptr)
        return;
    if (camera != nullptr)
    {
        scene->SetActiveCamera(camera);
        camera->Set("Pos", SValue::FromVector3(kPreviewCameraPosition));
    }
    for (Actor* actor : {model, weapon})
    {
        if (actor == nullptr)
            continue;
        actor->SetStoreable(false);
        actor->SetActivationTypeValue(Entity::ACTIVATION_ALWAYS_ACTIVE);
    }
    // Turned to face the camera, which looks down +Z.
    if (model != nullptr)
        model->Set("Rot", SValue::FromQuaternion(QuaternionFromEulerDegrees(180.0f, 0.0f, 0.0f)));
    // Inactive but while the preview draws: a light of an inactive owner lights nothing.
    if (light != nullptr)
    {
        light->SetStoreable(false);
        light->SetActivationTypeValue(Entity::ACTIVATION_MANUAL);
        light->Set("Rot", SValue::FromQuaternion(QuaternionFromEulerDegrees(kPreviewLightYaw, kPreviewLightPitch, 0.0f)));
    }
    for (Actor* actor : {model, weapon, light})
        if (actor != nullptr)
            scene->AddObject(actor); // the scene owns it from here
    scene->Update();
}

void GameGUI::_DeletePreview()
{
    if (auto* scene = dynamic_cast<Scene*>(m_PreviewScene))
    {
        // The models leave the render scene as their actors leave the scene.
        Renderer* renderer = Renderer::Get();
        RenderScene* previous = renderer != nullptr ? renderer->GetCurrentRenderScene() : nullptr;
        if (renderer != nullptr && m_PreviewRenderScene != nullptr)
            renderer->SetCurrentRenderScene(static_cast<RenderScene*>(m_PreviewRenderScene));
        scene->SetActiveCamera(nullptr);
        scene->Clear();
        scene->Update();
        scene->onUninit();
        scene->Delete();
        if (renderer != nullptr)
            renderer->SetCurrentRenderScene(previous);
    }
    if (m_PreviewRenderScene != nullptr)
        m_PreviewRenderScene->Delete();
    if (m_PreviewCamera != nullptr)
        m_PreviewCamera->Delete();
    m_PreviewScene = nullptr;
    m_PreviewRenderScene = nullptr;
    m_PreviewCamera = nullptr;
    m_PreviewModelActor = nullptr;
    m_PreviewWeaponActor = nullptr;
    m_PreviewLightActor = nullptr;
}

namespace
{

// The viewport lies wholly inside a target of w x h pixels, with room in it.
bool PreviewViewportFits(const int32_t* viewport, int64_t w, int64_t h)
{
    return viewport[0] >= 0 && viewport[1] >= 0 && viewport[2] > 0 && viewport[3] > 0 &&
           int64_t{viewport[0]} + viewport[2] <= w && int64_t{viewport[1]} + viewport[3] <= h;
}

} // namespace

void GameGUI::SetCharacterPreview(const int32_t* viewport, float alpha)
{
    const Renderer* renderer = Renderer::Get();
    if (viewport != nullptr && renderer != nullptr && renderer->GetBackBufferWidth() > 0 &&
        !PreviewViewportFits(viewport, renderer->GetBackBufferWidth(), renderer->GetBackBufferHeight()))
        viewport = nullptr;
    if (viewport == nullptr)
    {
        m_PreviewEnabled = false;
        for (int32_t& v : m_PreviewViewport)
            v = 0;
        return;
    }
    m_PreviewEnabled = true;
    for (int i = 0; i < 4; ++i)
        m_PreviewViewport[i] = viewport[i];
    m_PreviewAlpha = alpha;
}

void GameGUI::RenderCharacterPreview()
{
    if (!m_PreviewEnabled)
        return;
    const Game* game = Game::Get();
    const int32_t id = game != nullptr ? game->GetLocalCharacterChoice() : 0;
    const bool known = id >= 96 && id <= 104;
    m_PreviewModelName = known ? kPreviewModels[id - 96] : kQuestionMarkModel;
    m_PreviewArmed = false;

    auto* scene = dynamic_cast<Scene*>(m_PreviewScene);
    auto* renderScene = dynamic_cast<RenderScene*>(m_PreviewRenderScene);
    auto* camera = dynamic_cast<Camera*>(m_PreviewCamera);
    auto* modelActor = dynamic_cast<Actor*>(m_PreviewModelActor);
    auto* weaponActor = dynamic_cast<Actor*>(m_PreviewWeaponActor);
    Renderer* renderer = Renderer::Get();
    SkinModelManager* skins = SkinModelManager::Get();
    if (scene == nullptr || renderScene == nullptr || camera == nullptr || modelActor == nullptr ||
        weaponActor == nullptr || renderer == nullptr)
        return;

    // Models attached now join the preview's render scene, not the level's.
    RenderScene* previousRenderScene = renderer->GetCurrentRenderScene();
    renderer->SetCurrentRenderScene(renderScene);

    auto* current = dynamic_cast<SkinModelInstance*>(modelActor->GetResource(0));
    Resource* wanted = skins != nullptr ? skins->FindResource(m_PreviewModelName.c_str()) : nullptr;
    if (!known && dynamic_cast<SkinModel*>(wanted) == nullptr)
        wanted = nullptr;
    if (current == nullptr || current->GetMaster() != wanted)
    {
        modelActor->SetResourceCB(wanted != nullptr ? SValue::FromObject(wanted) : SValue(), 0);
        current = dynamic_cast<SkinModelInstance*>(modelActor->GetResource(0));
        if (current != nullptr)
            current->PlayAnim(0, 0.0f, 1, 0.0f); // the idle pose, looping, from its start
    }
    if (current != nullptr)
    {
        if (current->GetMaterial() == nullptr)
            if (Resource* master = current->GetMaster())
                current->SetMaterialCB(master->Get("Material", 0), 0);
        if (ILoadable* material = current->GetMaterial())
            material->Set("Alpha", SValue::FromFloat(m_PreviewAlpha));
    }
    // Only a shown character holds the rifle: the question mark never does.
    const bool arm = current != nullptr && current->IsLoaded() && known;
    if (arm)
    {
        if (weaponActor->GetResource(0) == nullptr && skins != nullptr)
            if (Resource* rifle = skins->FindResource(kPreviewWeaponModel))
                weaponActor->SetResourceCB(SValue::FromObject(rifle), 0);
    }
    else if (weaponActor->GetResource(0) != nullptr)
    {
        weaponActor->SetResourceCB(SValue(), 0);
    }
    m_PreviewArmed = arm && weaponActor->GetResource(0) != nullptr;

    // The light is switched on for this draw only, then off again below.
    auto* lightActor = dynamic_cast<Actor*>(m_PreviewLightActor);
    if (lightActor != nullptr)
    {
        if (lightActor->GetResource(0) == nullptr)
            if (LightManager* lights = LightManager::Get())
                if (Resource* sun = lights->FindResource(kPreviewLightResource))
                    lightActor->SetResourceCB(SValue::FromObject(sun), 0);
        lightActor->SetActiveValue(true);
    }

    scene->Update();
    camera->Update();

    // The rifle in the right hand: the grip bone's pose in the model, carried into the world.
    if (current != nullptr)
    {
        const int bone = current->GetBoneId("grip_r");
        Vector3 position{};
        Quaternion rotation{};
        if (bone >= 0 && current->GetBoneTransform(bone, &position, &rotation))
        {
            const Matrix4 world =
                Matrix4Multiply(Matrix4FromRotationTranslation(rotation, position), modelActor->GetWorldMatrix());
            weaponActor->Set("Pos", SValue::FromVector3(Matrix4GetTranslation(world)));
            weaponActor->Set("Rot", SValue::FromQuaternion(MatrixToQuaternion(world)));
            weaponActor->Update();
        }
    }

    // Drawn over the menu into the caller's box, with the depth of whatever came before gone;
    // everything the draw changes is put back for the 2D drawing that follows.
    const PipelineState saved = renderer->GetState();
    // The menu may draw into a target of its own: the box must fit the one bound now.
    if (const RenderTexture* target = saved.renderTargets[0])
        if (!PreviewViewportFits(m_PreviewViewport, target->GetWidth(), target->GetHeight()))
        {
            if (lightActor != nullptr)
            {
                lightActor->SetActiveValue(false);
                lightActor->Update();
            }
            renderer->SetCurrentRenderScene(previousRenderScene);
            return;
        }
    const int32_t savedMask = renderer->GetMask();
    const uint8_t savedPlanes = Camera::GetFrustumPlaneMask();
    Camera::SetFrustumPlaneMask(0);
    renderer->Clear(true, true);
    renderer->SetViewport(m_PreviewViewport[0], m_PreviewViewport[1], m_PreviewViewport[2], m_PreviewViewport[3]);
    for (uint32_t layer = 1; layer != 0 && layer <= kPreviewRenderMask; layer <<= 1)
    {
        if ((kPreviewRenderMask & layer) == 0)
            continue;
        renderer->SetMask(static_cast<int32_t>(layer));
        renderScene->Render(camera);
    }
    Camera::SetFrustumPlaneMask(savedPlanes);
    renderer->SetMask(savedMask);
    if (saved.customViewport)
        renderer->SetViewport(saved.viewport[0], saved.viewport[1], saved.viewport[2], saved.viewport[3]);
    else
        renderer->ClearViewport();
    // The 2D drawing places its vertices through the world matrix too.
    renderer->SetMatrix(MATRIX_WORLD, Matrix4::Identity());
    renderer->SetDepthFunc(saved.depthFunc);
    renderer->SetDepthWrite(saved.depthWrite);
    renderer->SetBlendMode(saved.blendMode);
    renderer->SetAlphaFunc(saved.alphaFunc);
    renderer->SetAlphaRef(saved.alphaRef);
    renderer->SetCullMode(saved.cullMode);
    if (lightActor != nullptr)
    {
        lightActor->SetActiveValue(false);
        lightActor->Update(); // its instance leaves the lights in use now, not at the next frame
    }
    renderer->SetCurrentRenderScene(previousRenderScene);
}
