// The game's state machine: the start of the plugin, ChangeState with its exit and entry
// actions, the per-frame state step (loading, play) and the start of play.
#include <algorithm>
#include <cmath>
#include <string>

#include "engine/audio/SoundManager.h"
#include "engine/kernel/Application.h"
#include "engine/kernel/Format.h"
#include "engine/kernel/Input.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Plugins.h"
#include "engine/kernel/Thread.h"
#include "engine/physics/PhysicManager.h"
#include "engine/render/Renderer.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/scene/GameCamera.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "engine/script/ScriptManager.h"
#include "game/actors/Character.h"
#include "game/actors/Inventory.h"
#include "game/ai/AIManager.h"
#include "game/combat/ShootManager.h"
#include "game/combat/Weapon.h"
#include "game/flow/AchievementsManager.h"
#include "game/flow/CameraPath.h"
#include "game/flow/Checkpoint.h"
#include "game/flow/Config.h"
#include "game/flow/Game.h"
#include "game/flow/GameCameras.h"
#include "game/frontend/GUIFrontEnd.h"
#include "game/frontend/GameGUI.h"
#include "game/frontend/FrontEndLookups.h"
#include "game/frontend/GUIInGame.h"
#include "game/frontend/GUILoading.h"
#include "game/map/Map.h"
#include "game/map/MapActorTemplate.h"
#include "game/combat/EffectEntity.h"
#include "game/net/NetworkManager.h"

using namespace Keystone;

namespace
{

constexpr int32_t kEscapeKey = 0x1B;
constexpr float kCameraHeight = 20.0f;

Scene* CurrentScene()
{
    SceneManager* scenes = SceneManager::Get();
    return scenes != nullptr ? scenes->GetCurrentScene() : nullptr;
}

// Sets an attribute the object may not have (an engine without that part of a subsystem).
void SetIfPresent(Scriptable* object, const char* name, const SValue& value)
{
    if (object != nullptr && Scriptable::FindAttribute(object, name) != nullptr)
        object->Set(name, value);
}

void SetRenderScript(const char* name)
{
    SetIfPresent(Renderer::Get(), "RenderScript", SValue::FromString(name));
}

void RunScriptText(const char* text)
{
    if (ScriptManager* scripts = ScriptManager::Get())
        scripts->Run(text, nullptr, false, 0.0f);
}

void SetLoaderThreads(int32_t count, int32_t delayMs)
{
    if (ResourceLoader* loader = ResourceLoader::Get())
    {
        ResourceLoader::SetNumThreads(count, loader);
        loader->SetLoadDelay(delayMs);
    }
}

bool LoaderBusy()
{
    ResourceLoader* loader = ResourceLoader::Get();
    return loader != nullptr && !loader->IsLoadingFinished();
}

} // namespace

void Game::SwitchPhysics(bool on)
{
    if (PhysicManager* physics = PhysicManager::Get())
        physics->SetEnabledCB(SValue::FromBool(on), 0);
}

void Game::onInit()
{
    if (IsInitialised())
        return;
    PluginNode::onInit();
    m_PlayerCount = 0;
    std::fill(std::begin(m_ObjectIDCounters), std::end(m_ObjectIDCounters), 0u);
    LoadUserData();
}

void Game::onAllPluginsInit()
{
    // The cameras of the plugin set: the game camera and its two nodes.
    m_GameCamera = dynamic_cast<GameCamera*>(Plugins::Get("GameCamera"));
    m_GameCameraNode = Plugins::Get("GameCameraNode");
    m_UltraCameraNode = Plugins::Get("UltraCameraNode");
    // The registered objects themselves serve: they start from their classes' start values (a
    // 45-degree view reaching 1000 units, no turn, zoom 1), which an object made from the class
    // takes as it is made and a registered one never took. Without them the view was the plain
    // camera's 30 degrees, drawing the player twice as close and near the top of the screen.
    for (PluginNode* camera : {static_cast<PluginNode*>(m_GameCamera), m_GameCameraNode, m_UltraCameraNode})
    {
        if (camera != nullptr)
            camera->onInit();
    }
    if (m_GameCamera != nullptr)
        m_GameCamera->SetName("GameCam");
    if (m_GameCameraNode != nullptr)
    {
        m_GameCameraNode->SetName("GameCameraNode");
        SetIfPresent(m_GameCameraNode, "KeepPlayersWithin", SValue::FromBool(true));
        SetIfPresent(m_GameCameraNode, "UsePartyDistance", SValue::FromBool(true));
        SetIfPresent(m_GameCameraNode, "GameAreaSize", SValue::FromFloat(0.7f));
    }
    if (m_UltraCameraNode != nullptr)
        m_UltraCameraNode->SetName("UltraCameraNode");
    // Game cameras: the player-following node is the one a switch to nothing returns to.
    if (auto* camera = dynamic_cast<GameCamera*>(m_GameCamera))
    {
        camera->SetDefaultNode(dynamic_cast<CameraNode*>(m_GameCameraNode));
        camera->SetCamera(m_GameCameraNode, 0.0f);
    }
    SwitchPhysics(true);
    if (m_GameCamera != nullptr)
    {
        ActivateGameCamera();
        Vector3 pos = m_GameCamera->GetPos();
        pos.y = kCameraHeight;
        m_GameCamera->SetPosValue(pos);
    }
    SetIfPresent(SoundManager::Get(), "RolloffFactor", SValue::FromFloat(0.2f));
    SetIfPresent(PhysicManager::Get(), "MultiThreaded", SValue::FromBool(true));
    Config* config = Config::Get();
    if (config != nullptr)
        config->LoadConfigFile();
    // Engine GUI widgets: the game's front-end services, before the screens that ask them for
    // their images, fonts and texts.
    InstallGameGUIFrontEnd();
    // The game's GUI: its root under the GUI's root screen, the screens hung by state from the
    // first state change on.
    if (m_GUI == nullptr)
    {
        m_GUI = new GameGUI();
        m_GUI->CreateScreens();
    }
    if (m_StateAttribute != GS_NONE)
        ChangeState(GS_MENU);
    // The first frame always precaches, whatever the file said.
    if (config != nullptr)
        config->SetUsePrecache(true);
    Set("State", SValue::FromInt(GS_MENU));
    // The menu's screens hang once the game is at its menu, even when it was there already.
    if (m_GUI->GetGameState() != m_State)
        m_GUI->OnGameStateChanged(m_State);
    PluginNode::onAllPluginsInit();
    RunScriptText("RunScript('start')");
    WeaponManager* weapons = WeaponManager::Get();
    Scriptable* pistol = weapons != nullptr ? weapons->FindResource("Desert_Eagle") : nullptr;
    Inventory::SetDefaultWeaponID(pistol != nullptr ? pistol->Get("NetworkID").ToInt() : 0);
}

void Game::Update()
{
    if (ScriptManager* scripts = ScriptManager::Get())
        m_KillComboTime = scripts->Eval("KILL_COMBO_TIME", nullptr).ToFloat();
    // Template instances whose actor went away leave their owners' slots now, outside the scene's walk.
    MapActorTemplateInstance::FlushPendingReleases();
    // Template instances whose effects ended leave their owners now that the scene's updates
    // are over.
    EffectEntityTemplateInstance::FlushDetachRequests();
    // Effects the scene let go are ready for the next spawns, or go if someone still holds them.
    EffectPrototypes::SweepPool();
    if (!IsInitialised())
        return;
    // The first frame of a started game builds what the game always needs, once.
    if (m_FirstFrame)
    {
        m_FirstFrame = false;
        if (const Config* config = Config::Get(); config != nullptr && config->GetUsePrecache())
            Precache();
    }
    m_FrameTime = GetCharacterStepSeconds();
    if (m_GUI != nullptr)
        m_GUI->Update();
    _UpdateState();
    if (m_FadeDuration > 0.0f)
        _UpdateStateFade();
    // Game cameras: in a network game the camera moves on (spectating) while the local player
    // has no character; otherwise the player's update moves it.
    if (IsNetworkGame())
    {
        const Character* local = m_PlayerSlots[m_LocalPlayerSlot].character;
        if (local == nullptr || local->IsDeleted())
            UpdateGameCamera();
    }
}

void Game::ChangeState(GameState state)
{
    if (state == m_State)
        return;
    const GameState old = m_State;
    m_StateAttribute = state;
    m_FadeDuration = 0.0f;
    m_FadeTimeLeft = 0.0f;
    m_Paused = true;
    m_PendingState = state;
    _ExitState(old);
    _EnterState(state);
    m_State = state;
}

void Game::FadeToState(GameState state, float seconds)
{
    if (seconds <= 0.0f)
    {
        ChangeState(state);
        return;
    }
    m_PendingState = state;
    m_FadeDuration = seconds;
    m_FadeTimeLeft = seconds;
}

void Game::_ExitState(GameState old)
{
    if (SoundManager* sounds = SoundManager::Get())
        sounds->StopAll(1.0f);
    if (old != GS_GAME)
        return;
    if (m_PendingState != GS_NONE)
    {
        KS_LOG(INFO, Game::_ExitState, 5, "%s", "Killing remainning players ... =S");
        for (int32_t i = 0; i < kPlayerSlotCount; ++i)
        {
            Character* c = m_PlayerSlots[i].character;
            if (c != nullptr && !c->IsDeleted())
                c->Kill();
        }
    }
    if (ShootManager* shots = ShootManager::Get())
        shots->ClearAll();
    m_GameClockUs = 0;
    // Party tracking: nothing of the old play stays.
    ResetPartyTracking();
    RunScriptText("FinalizeLua()");
}

void Game::_EnterState(GameState state)
{
    if (SoundManager* sounds = SoundManager::Get())
        sounds->StopAll(1.0f);
    switch (state)
    {
        case GS_NONE:
            SetRenderScript("");
            break;
        case GS_MENU:
            SetRenderScript("Render/Loading");
            if (m_GUI != nullptr)
                m_GUI->SetPaused(false);
            ResetGameCamera();
            if (auto* camera = dynamic_cast<GameCamera*>(m_GameCamera))
                camera->SetCamera(m_GameCameraNode, 0.0f);
            if (Scene* scene = CurrentScene())
                scene->Clear();
            SetLoaderThreads(2 * static_cast<int32_t>(ProcessorCount()), 0);
            break;
        case GS_LOADING:
        {
            ResetPlayerSlots();
            // Party tracking starts afresh with the level.
            ResetPartyTracking();
            // The loading screen: the map's picture, its short text as the title and its long
            // text. An empty list has no entry to name them by: the scene's name gives the
            // picture, and there are no texts.
            const MapListEntry* entry = GetCurrentMapEntry();
            const auto index = static_cast<int32_t>(m_CurrentMapIndex);
            const std::string name = entry != nullptr ? entry->name : GetSceneName();
            GUILoading::s_LoadingPicture = GetGUITexture(Format("gui/maps/%s_loading.png", name.c_str()));
            GUILoading::s_LoadingTitle = entry != nullptr ? GetMapText(index) : std::string();
            GUILoading::s_LoadingText = entry != nullptr ? GetMapLoadingText(index) : std::string();
            if (PhysicManager* physics = PhysicManager::Get())
                physics->SetPaused(true);
            SwitchPhysics(false);
            if (m_GameCamera != nullptr)
            {
                m_GameCamera->SetPosValue(Vector3{0.0f, kCameraHeight, 0.0f});
                ActivateGameCamera();
            }
            SetLoaderThreads(2 * static_cast<int32_t>(ProcessorCount()), 1);
            SetRenderScript("Render/Loading");
            m_MissionLoadPending = false;
            m_PreparingPlay = false;
            if (!m_SceneName.IsEmpty())
            {
                // A load in flight (the menu's backdrop) would refuse the mission's: it follows
                // once that one has ended.
                if (Scene* scene = CurrentScene(); scene != nullptr && scene->IsLoading())
                    m_MissionLoadPending = true;
                else if (scene != nullptr)
                    scene->Load((GetSceneName() + ".scene").c_str(), false);
            }
            break;
        }
        case GS_GAME:
            m_GameClockUs = 0;
            // Camera paths: runs of the last mission end with it (their holders free their own).
            StopCharacterCameraPath();
            CameraPath::DeleteAllCameraPathInstances();
            StartGame();
            ResetGameCamera();
            RunScriptText("LoadSceneScript()");
            if (PhysicManager* physics = PhysicManager::Get())
                physics->SetPaused(false);
            if (Application* application = Application::GetInstance())
                application->SetTimeFactor(1.0f);
            if (m_GUI != nullptr && m_GUI->GetInGame() != nullptr)
                m_GUI->GetInGame()->Reset();
            break;
        default:
            break;
    }
    if (m_GUI != nullptr)
        m_GUI->OnGameStateChanged(state);
}

void Game::_UpdateState()
{
    // A quit asked for during the last frame's draw is carried out first, before anything of
    // the mission steps again.
    if (m_QuitToMenuRequested)
    {
        m_QuitToMenuRequested = false;
        QuitToMainMenu();
    }
    // Escape opens the pause screen; closing it is the screen's business.
    Input* input = Input::GetInstance();
    if (input != nullptr && input->KeyPress(kEscapeKey) && m_StateAttribute != GS_MENU && !m_Paused &&
        input->GetUpdateCount() != m_PauseInputUpdate)
        OpenPauseMenu();
    if (m_MissionEndRequested)
    {
        const bool won = m_MissionWon;
        m_MissionEndRequested = false;
        m_MissionWon = false;
        EndMission(won);
    }
    switch (m_State)
    {
        case GS_LOADING:
            _UpdateLoading();
            break;
        case GS_GAME:
        {
            m_GameClockUs += static_cast<uint64_t>(std::max(0.0, GetUnlimitedFrameSeconds()) * 1e6);
            UpdateRespawns();
            // Party tracking.
            UpdatePartyPosition();
            break;
        }
        default:
            break;
    }
}

void Game::_UpdateLoading()
{
    Scene* scene = CurrentScene();
    if (m_MissionLoadPending && scene != nullptr && !scene->IsLoading())
    {
        m_MissionLoadPending = false;
        scene->Load((GetSceneName() + ".scene").c_str(), false);
        return;
    }
    if ((scene != nullptr && scene->IsLoading()) || LoaderBusy() || m_MissionLoadPending)
        return;
    PhysicManager* physics = PhysicManager::Get();
    if (physics != nullptr && !physics->IsEnabled())
    {
        SwitchPhysics(true);
        return; // play starts on a later frame
    }
    const bool stepIdle = physics == nullptr || physics->IsStepIdle();
    if (!stepIdle || m_PendingState == GS_GAME)
        return;
    if (!m_PreparingPlay)
    {
        // The view and the local player as play starts; the frames drawn from here on draw them
        // under the loading screen, which asks for every shader variant and picture they need.
        SetLoaderThreads(4, 2);
        SetRenderScript("");
        PlaceCamerasAtStart();
        if (!IsNetworkGame())
        {
            const int32_t lives = IsSurvivalMode() ? 1 : 3;
            const int32_t id = SetupPlayerSlot(0, 4, m_LocalCharacterChoice, 1, 0, StartPoint(), lives, 0, 0);
            SetLocalPlayer(id, 0);
        }
        m_PreparingPlay = true;
        const Renderer* renderer = Renderer::Get();
        m_PreparingSinceFrame = renderer != nullptr ? renderer->GetDrawnFrameCount() : 0;
        const Application* application = Application::GetInstance();
        m_PreparingSince = application != nullptr ? application->GetTotalTimeSeconds() : 0.0;
    }
    if (!_FirstFrameReady())
        return;
    m_PreparingPlay = false;
    if (!IsNetworkGame())
    {
        ChangeState(GS_GAME);
    }
    else
    {
        ChangeState(GS_WAITING_FOR_GAME);
        if (NetworkManager* network = NetworkManager::Get())
            network->SendGameEvent(NetworkManager::GAME_EVENT_LOADED, 0);
    }
}

bool Game::_FirstFrameReady()
{
    // What the local player's character and the play screens load comes in first.
    if (LoaderBusy())
        return false;
    const bool screensReady = m_GUI == nullptr || m_GUI->PrepareForPlay();
    // Without a drawing device (or with its window minimised) nothing is shown to wait for.
    const Renderer* renderer = Renderer::Get();
    if (renderer == nullptr || !renderer->IsDeviceReady() || renderer->IsPaused())
        return screensReady;
    // A frame drawn wholly from the start's view: the second drawn since, as the first may
    // still show the view before the camera moved there. Each frame that waited for a shader
    // variant or a picture has put it first in its queue, so this takes about as long as
    // making ready what that view needs, not everything the level may need later.
    const bool drawnInFull =
        renderer->GetDrawnFrameCount() >= m_PreparingSinceFrame + 2 && renderer->GetLastFrameWaits() == 0;
    if (drawnInFull && screensReady)
        return true;
    // A part that never comes must not hold the mission for ever: play starts anyway after a
    // while (at once without an application's clock to tell it by), and says why it drew short.
    constexpr double kLongestWaitSeconds = 60.0;
    const Application* application = Application::GetInstance();
    if (application != nullptr && application->GetTotalTimeSeconds() - m_PreparingSince < kLongestWaitSeconds)
        return false;
    KS_LOG(WARNING, Game::_FirstFrameReady, 1, "Play starts before its first frame is ready (%u draws waiting%s)",
           renderer->GetLastFrameWaits(), screensReady ? "" : ", the panels' faces or cards still loading");
    return true;
}

void Game::_UpdateStateFade()
{
    m_FadeTimeLeft -= m_FrameTime;
    const float r = m_FadeTimeLeft / m_FadeDuration;
    if (r < 0.5f && m_State != m_PendingState)
    {
        const GameState pending = m_PendingState;
        _ExitState(m_State);
        _EnterState(pending);
        m_State = pending;
        m_StateAttribute = pending;
    }
    if (r > 0.0f)
        m_FadeAlpha = r > 0.5f ? 1.0f - (r - 0.5f) * 2.0f : r * 2.0f;
    else
    {
        m_FadeAlpha = 0.0f;
        m_FadeDuration = 0.0f;
        m_FadeTimeLeft = 0.0f;
    }
    if (m_GUI != nullptr)
        m_GUI->SetFadeTarget(Vector4{0.0f, 0.0f, 0.0f, m_FadeAlpha});
}

void Game::StartGame()
{
    ++m_GameSessionID;
    NetworkManager* network = NetworkManager::Get();
    m_NetworkClient = m_GameType != 0 && (network == nullptr || !network->IsServer());
    if (AIManager* ai = AIManager::Get())
        ai->Set("Enabled", SValue::FromBool(true));
    CountPlayers();
    m_PlayersAtStart = IsNetworkGame() && network != nullptr ? static_cast<int32_t>(network->GetTableBoard().size())
                                                             : m_PlayerCount;
    AchievementsManager& achievements = AchievementsManager::Get();
    if (m_PlayersAtStart == 4)
        achievements.IncrementStat("Stat/FullHouseGames");
    achievements.ResetMission();
    if (Map* map = GetCurrentMap())
        map->Restart();
    SwitchPhysics(true);
    ActivateGameCamera();
    m_Paused = false;
}

void Game::ActivateGameCamera()
{
    Scene* scene = CurrentScene();
    if (scene != nullptr && m_GameCamera != nullptr)
        scene->SetActiveCamera(m_GameCamera);
}

void Game::ResetGameCamera()
{
    if (m_GameCamera == nullptr)
        return;
    m_GameCamera->SetPosValue(Vector3{});
    m_GameCamera->SetRotValue(Quaternion{0.0f, 0.0f, 0.0f, 0.0f});
    if (auto* camera = dynamic_cast<GameCameraTundra*>(m_GameCamera))
        camera->StartOver();
}

void Game::PlaceCamerasAtStart()
{
    // Checkpoints: above a random point of a random allowed checkpoint (the origin without one).
    Vector3 pos = StartPoint();
    pos.y += kCameraHeight;
    if (m_GameCamera != nullptr)
        m_GameCamera->SetPosValue(pos);
    if (auto* node = dynamic_cast<Entity*>(m_GameCameraNode))
        node->SetPosValue(pos);
}

Vector3 Game::StartPoint()
{
    Checkpoint* checkpoint = GetRandomCheckpoint();
    return checkpoint != nullptr ? GetRandomPointInArea(*checkpoint) : Vector3{};
}
