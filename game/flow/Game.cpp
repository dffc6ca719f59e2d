#include "game/flow/Game.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/physics/PhysicManager.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"

#include "engine/kernel/Application.h"
#include "engine/kernel/Format.h"
#include "engine/kernel/Input.h"
#include "engine/kernel/Log.h"
#include "engine/scene/GameCamera.h"
#include "engine/kernel/Plugins.h"
#include "engine/script/ScriptManager.h"
#include "game/actors/Character.h"
#include "game/map/MapActorTemplate.h"
#include "game/actors/PowerUp.h"
#include "game/flow/CameraPath.h"
#include "game/flow/Config.h"
#include "game/flow/Precache.h"
#include "engine/audio/SoundManager.h"
#include "engine/resources/ResourceManager.h"
#include "game/combat/EffectEntity.h"
#include "game/map/Map.h"
#include "game/frontend/GUIFrontEnd.h"
#include "game/frontend/GameGUI.h"
#include "game/frontend/menu/GUIMainMenu.h"

using namespace Keystone;

namespace
{

std::atomic<float> g_FixedFrameSeconds{0.0f};

} // namespace

// Every slot starts empty: a slot is taken only when a player joins (SetupPlayerSlot).
Game::Game() = default;

// A game swept away without being uninitialised (a tree torn down in one go) still takes its
// GUI with it.
Game::~Game()
{
    delete m_GUI;
}

void Game::onCreate()
{
    SetUpdatePriority(kUpdatePriority);
}

void Game::Declare(const char* key)
{
    PluginNode::Declare(key);
    Declarator d(this, key);
    d.Group("GamePlay");
    d.Attr("Checkpoint", &Game::m_Checkpoint, 0, &Game::SetCheckpointCB);
    d.Attr("JoystickDeadzone", &Game::m_JoystickDeadzone, 8000);
    d.Attr("JoystickAssistAngle", &Game::m_JoystickAssistAngle, 0.0f);
    d.Attr("MouseWheelDeadZone", &Game::m_MouseWheelDeadZone, 1.0f);
    d.Func("GetPlayers", "()", "VOID", 0,
           [](Scriptable* self, SValue& result, uint32_t, const SValue*) -> SValue&
           {
               result = static_cast<Game*>(self)->GetPlayersValues();
               return result;
           });
    d.Func<[](Game& g) { return g.CountPlayers(); }>("GetPlayersCount", "()", "INT");
    d.Func<[](Game& g) -> Scriptable*
           {
               Character* c = g.GetPlayerSlot(g.GetLocalPlayerSlot()).character;
               return c != nullptr && !c->IsDeleted() ? c : nullptr;
           }>("GetLocalPlayer", "()", "OBJECT");
    d.Func<[](const Game& g) { return g.GetPartyPos(); }>("GetPartyPos", "()", "VECTOR3");
    d.Func<[](const Game& g) { return g.GetPartyCenter(); }>("GetPartyCenter", "()", "VECTOR3");
    // Notices and the camera commands come with their own work; until then they answer nothing.
    d.Func<[](Game&) { return std::string(Game::GetLanguageCode()); }>("GetLanguage", "()", "STRING");
    // Notices: text, seconds (5), broadcast (false); 0 without a text.
    d.Func<[](Game& g, const std::string& text, float seconds, bool broadcast)
           {
               g.ShowNotice(text, seconds, 0, broadcast);
               return 1;
           }>("ShowNotice", "(STRING,FLOAT,BOOL)", "VOID", Defaults(5.0f, false).TooFew(0));
    d.Func<[](Game& g, const std::string& text, float seconds, bool)
           { return g.ShowPlayerNotice(text, seconds); }>("ShowPlayerNotice", "(STRING,FLOAT,BOOL)", "VOID",
                                                           Defaults(5.0f, false).TooFew(0));
    d.Func<[](Game& g, const std::string& text, float seconds, bool broadcast)
           {
               g.ShowNotice(text, seconds, 2, broadcast);
               return 1;
           }>("ShowEnemyNotice", "(STRING,FLOAT,BOOL)", "VOID", Defaults(5.0f, false).TooFew(0));
    d.Func<[](Game&) { return 1; }>("ShowHelpObjectives", "()", "VOID");
    // The main menu's state as it stands (1 the intro, 2 the main page, ...): drivers that host
    // or join from a script wait for the main page, whose entry ends any session.
    d.Func<[](Game&)
           {
               const Keystone::GUIMainMenu* menu = Keystone::GUIMainMenu::GetInstance();
               return menu != nullptr ? static_cast<int32_t>(menu->GetCurrentState()) : GameGUI::GetMenuState();
           }>("GetMenuState", "()", "INT");
    d.Func("Spawn", "(ENUM,VECTOR3,FLOAT)", "OBJECT", 3, &Game::Spawn_f);
    d.Func("SpawnDrop", "(VECTOR3,ENUM,ENUM,INT)", "OBJECT", 4, &Game::SpawnDrop_f);
    d.Func<[](Game& g) { g.ActivateGameCamera(); }>("SetCamera", "()", "VOID");
    d.Func("GetCamera", "()", "OBJECT", 0,
           [](Scriptable* self, SValue& result, uint32_t, const SValue*) -> SValue&
           {
               // int 0 until the start has found the camera.
               auto* game = static_cast<Game*>(self);
               result = game->IsInitialised() && game->GetGameCamera() != nullptr
                            ? SValue::FromObject(game->GetGameCamera())
                            : SValue::FromInt(0);
               return result;
           });
    d.Func<[](Game& g) { g.StartGame(); }>("Start", "()", "VOID");
    d.Func("SetState", "(INT,FLOAT)", "VOID", 2, &Game::SetState_f);
    d.Func<[](Game& g, const std::string& scene)
           {
               g.SetSceneName(scene);
               // The menus load missions through this call: a random choice is settled first
               // (settling twice changes nothing).
               g.ResolveRandomCharacters();
               g.ChangeState(GS_LOADING);
               return 1;
           }>("Load", "(STRING)", "VOID");
    d.Func("PlayersRunScript", "(STRING,STRING)", "VOID", 2, &Game::PlayersRunScript_f);
    d.Func("CharactersRunScript", "(STRING,STRING)", "VOID", 2, &Game::CharactersRunScript_f);
    d.Func<[](Game& g) { g.RequestMissionEnd(false); }>("EndGame", "()", "VOID");
    d.Func<[](Game& g, float seconds) { g.PauseCreatures(seconds); }>("PauseCreatures", "(FLOAT)", "VOID",
                                                                      Defaults(1.0f));
    d.Attr("State", &Game::m_StateAttribute, static_cast<int32_t>(GS_MENU), &Game::SetStateCB);
    d.Attr("Paused", &Game::m_Paused, false, &Game::SetPausedCB);
    d.Attr("Scene", &Game::m_SceneName, "<none>");
    d.Attr("GameType", &Game::m_GameType, 0);
    d.Attr("GameMode", &Game::m_GameMode, 0);
    d.Attr(VT_ENUM, "GameDifficulty", &Game::m_Difficulty, static_cast<int32_t>(DIFF_NORMAL));
    d.Attr("GameSessionID", &Game::m_GameSessionID, 0);
    d.Func<[](Game& g, const StructValue& table) { g.SetMapList(table); }>("SetMapList", "(STRUCT)", "VOID");
    d.Func<[](Game&, const StructValue& table) { PowerUp::LoadDefinitions(table); }>("SetPowerUps", "(STRUCT)",
                                                                                    "VOID");
    d.Group("Develope");
    d.Attr("SaveCharacters", &Game::m_SaveCharacters, false);
    d.Attr("PlayerSpeedFactor", &Game::m_PlayerSpeedFactor, 1.0f);
    d.Attr("EnemiesSpeedFactor", &Game::m_EnemiesSpeedFactor, 1.0f);
    d.Attr("BulletsSpeedFactor", &Game::m_BulletsSpeedFactor, 1.0f);
    d.Attr("GameplaySpeedFactor", &Game::m_GameplaySpeedFactor, 1.0f);
    d.Attr("MapActorProtectFriendlyFire", &Game::m_MapActorProtectFriendlyFire, 0.01f);
}

void Game::SetStateCB(const SValue& value, uint32_t)
{
    // A state outside the known ones would have no entry, exit or frame step.
    const auto state = static_cast<uint32_t>(value.ToInt());
    if (state <= GS_HIGH_SCORES)
        ChangeState(static_cast<GameState>(state));
}

void Game::SetPausedCB(const SValue& value, uint32_t)
{
    SetPausedValue(value.ToBool());
}

void Game::SetPausedValue(bool paused)
{
    // The menu's own state counts too: online it opens and closes while "Paused" stays false.
    if (paused != m_Paused || (m_GUI != nullptr && paused != m_GUI->IsPauseOpen()))
        _NotePauseInput();
    m_Paused = paused;
    // The game GUI opens or closes its pause menu and, offline, stops the world behind it (the
    // physics and the clock, whose time factor it gives back on unpausing); a network game runs
    // on for the others.
    if (m_GUI != nullptr)
        m_GUI->SetPaused(paused);
}

void Game::OpenPauseMenu()
{
    if (m_GUI == nullptr || m_GUI->IsPauseOpen())
        return;
    _NotePauseInput();
    m_GUI->SetPaused(true);
}

void Game::_NotePauseInput()
{
    const Input* input = Input::GetInstance();
    m_PauseInputUpdate = input != nullptr ? input->GetUpdateCount() : ~uint64_t(0);
}

SValue& Game::SetState_f(Scriptable* self, SValue& result, uint32_t argCount, const SValue* args)
{
    result = SValue::FromInt(0);
    if (argCount < 1 || argCount > 2 || args[0].GetType() != VT_INT)
        return result;
    if (argCount == 2 && args[1].GetType() != VT_FLOAT && args[1].GetType() != VT_INT)
        return result;
    result = SValue::FromInt(1);
    // Only the known states: another value would leave the game in a state nothing runs.
    const int32_t state = args[0].AsInt();
    if (state < GS_NONE || state > GS_HIGH_SCORES)
    {
        KS_LOG(WARNING, Game::SetState, 1, "SetState(%d): no such state", state);
        return result;
    }
    static_cast<Game*>(self)->ChangeState(static_cast<GameState>(state));
    return result;
}

namespace
{

// The text of one or two string arguments as the script to run: prefix, then text.
bool ScriptFromArguments(uint32_t argCount, const SValue* args, std::string& script)
{
    if (argCount < 1)
    {
        KS_LOG(WARNING, Game::RunScript, 2, "%s", "Missing script to run");
        return false;
    }
    script = (argCount >= 2 ? args[1].ToStdString() : std::string()) + args[0].ToStdString();
    return true;
}

} // namespace

SValue& Game::PlayersRunScript_f(Scriptable* self, SValue& result, uint32_t argCount, const SValue* args)
{
    result = SValue::FromInt(0);
    std::string script;
    if (ScriptFromArguments(argCount, args, script))
        static_cast<Game*>(self)->PlayersRunScript(script);
    return result;
}

SValue& Game::CharactersRunScript_f(Scriptable* self, SValue& result, uint32_t argCount, const SValue* args)
{
    result = SValue::FromInt(0);
    std::string script;
    if (ScriptFromArguments(argCount, args, script))
        static_cast<Game*>(self)->CharactersRunScript(script);
    return result;
}

void Game::PlayersRunScript(const std::string& text)
{
    ScriptManager* scripts = ScriptManager::Get();
    if (scripts == nullptr)
        return;
    for (int32_t i = 0; i < kPlayerSlotCount; ++i)
    {
        Character* c = m_PlayerSlots[i].character;
        scripts->Run(text.c_str(), c != nullptr && !c->IsDeleted() ? c : nullptr, false, 0.0f);
    }
}

void Game::CharactersRunScript(const std::string& text)
{
    ScriptManager* scripts = ScriptManager::Get();
    if (scripts == nullptr)
        return;
    ScopedLock guard(m_ActiveLock);
    // A script may kill or spawn characters, changing the list under the walk.
    for (std::size_t i = 0; i < m_ActiveCharacters.size(); ++i)
        scripts->Run(text.c_str(), m_ActiveCharacters[i], false, 0.0f);
}

void Game::PauseCreatures(float seconds)
{
    ScopedLock guard(m_ActiveLock);
    for (Character* c : m_ActiveCharacters)
        c->PauseFor(seconds);
}

SValue Game::GetPlayersValues()
{
    ScriptManager* scripts = ScriptManager::Get();
    const int32_t count = std::min(CountPlayers(), kPlayerSlotCount);
    std::vector<SValue> values;
    for (int32_t i = 0; i < count; ++i)
    {
        Character* c = m_PlayerSlots[i].character;
        values.push_back(c != nullptr && !c->IsDeleted() ? SValue::FromObject(c) : SValue());
    }
    if (scripts == nullptr || values.empty())
        return SValue::FromInt(0);
    return scripts->ReturnArray(static_cast<uint32_t>(values.size()), values.data());
}

const char* Game::GetLanguageCode(int32_t language)
{
    static constexpr const char* kCodes[] = {"en", "po", "cz", "sp", "jp"};
    return language >= 0 && language < 5 ? kCodes[language] : "en";
}

const char* Game::GetLanguageCode()
{
    const Config* config = Config::Get();
    return GetLanguageCode(config != nullptr ? config->GetLanguage() : -1);
}

float Game::GetDifficultyPointsFactor() const
{
    static constexpr float kFactors[] = {0.8f, 1.0f, 1.5f, 3.0f};
    return m_Difficulty >= 0 && m_Difficulty < 4 ? kFactors[m_Difficulty] : 1.0f;
}

namespace
{

// A number the game scripts give (0 without scripts or for nil).
double ScriptNumber(const char* text)
{
    ScriptManager* scripts = ScriptManager::Get();
    return scripts != nullptr ? scripts->Eval(text, nullptr).ToFloat() : 0.0;
}

} // namespace

void PlayerSlot::ScheduleRespawn()
{
    Game* game = Game::Get();
    const bool survival = game != nullptr && game->IsSurvivalMode();
    const bool single = game == nullptr || !game->IsNetworkGame() || game->GetPlayersAtStart() <= 1;
    --lives;
    if (survival && game->CountPlayers() <= 1)
        lives = 0;
    if (single)
    {
        respawnTimeUs = 0;
    }
    else
    {
        const std::string call =
            Format("gGameplay.RespawnTime(%f,%i,%i)", game->GetGameClockSeconds(), lives, survival ? 1 : 0);
        const double seconds = ScriptNumber(call.c_str());
        // An answer below zero, not a number or beyond any clock would wrap or never come:
        // the player comes back at once.
        const double us = seconds * 1e6;
        respawnTimeUs = std::isfinite(us) && us > 0.0 && us < 1.8e19 ? static_cast<uint64_t>(us) : 0;
    }
    character = nullptr;
}

bool PlayerSlot::CanRespawn() const
{
    Game* game = Game::Get();
    if (game == nullptr || game->GetPlayerCount() <= 1)
        return lives > 0;
    return Game::GetRespawnTimeLeft(game->GetGameClock(), *this) == 0;
}

PlayerSlot* Game::FindPlayerSlotByOwner(int32_t networkID)
{
    for (int32_t i = 0; i < kPlayerSlotCount; ++i)
    {
        PlayerSlot& slot = m_PlayerSlots[i];
        if (slot.character != nullptr && !slot.character->IsDead() && !slot.character->IsDeleted() &&
            slot.character->GetNetworkID() == networkID)
            return &slot;
    }
    return nullptr;
}

PlayerSlot* Game::FindPlayerSlotByNetID(uint64_t ownerId)
{
    if (!IsNetworkGame())
        return &m_PlayerSlots[m_LocalPlayerSlot];
    for (int32_t i = 0; i < kPlayerSlotCount; ++i)
    {
        if (m_PlayerSlots[i].ownerId == ownerId)
            return &m_PlayerSlots[i];
    }
    return nullptr;
}

namespace
{

bool AddOnce(std::vector<Character*>& list, Character* character)
{
    if (std::find(list.begin(), list.end(), character) != list.end())
    {
        KS_LOG(WARNING, Game::RegisterActive, 3, "%s", "Instance already registered from active enemies set. Skipping.");
        return false;
    }
    list.push_back(character);
    return true;
}

// The index of the character in the list, or -1 (with the warning).
std::ptrdiff_t FindListed(const std::vector<Character*>& list, Character* character)
{
    const auto found = std::find(list.begin(), list.end(), character);
    if (found == list.end())
    {
        KS_LOG(WARNING, Game::UnregisterActive, 4, "%s", "Unregistered instance in active enemies set. Skipping removal.");
        return -1;
    }
    return found - list.begin();
}

// Removal in constant time: the last element takes the place.
template <class T>
void SwapRemove(std::vector<T>& list, std::size_t index)
{
    list[index] = list.back();
    list.pop_back();
}

} // namespace

bool Game::RegisterActiveCharacter(Character* character)
{
    if (character == nullptr)
        return false;
    ScopedLock guard(m_ActiveLock);
    if (!AddOnce(m_ActiveCharacters, character))
        return false;
    m_ActivePlaces.push_back(character->GetPlace());
    return true;
}

bool Game::UnregisterActiveCharacter(Character* character)
{
    ScopedLock guard(m_ActiveLock);
    const std::ptrdiff_t index = FindListed(m_ActiveCharacters, character);
    if (index < 0)
        return false;
    SwapRemove(m_ActiveCharacters, static_cast<std::size_t>(index));
    SwapRemove(m_ActivePlaces, static_cast<std::size_t>(index));
    return true;
}

bool Game::RegisterActiveEnemy(Character* character)
{
    if (character == nullptr)
        return false;
    ScopedLock guard(m_ActiveLock);
    return AddOnce(m_ActiveEnemies, character);
}

bool Game::UnregisterActiveEnemy(Character* character)
{
    ScopedLock guard(m_ActiveLock);
    const std::ptrdiff_t index = FindListed(m_ActiveEnemies, character);
    if (index < 0)
        return false;
    SwapRemove(m_ActiveEnemies, static_cast<std::size_t>(index));
    return true;
}

std::vector<Character*> Game::CopyActiveCharacters()
{
    ScopedLock guard(m_ActiveLock);
    return m_ActiveCharacters;
}

std::vector<Character*> Game::CopyActiveEnemies()
{
    ScopedLock guard(m_ActiveLock);
    return m_ActiveEnemies;
}

uint32_t Game::NewNetworkObjectID(int32_t slot)
{
    if (slot < 0 || slot > 7)
        slot = 8;
    uint32_t& counter = m_ObjectIDCounters[slot];
    counter = (counter + 64u) & ((1u << 27) - 1u);
    return (static_cast<uint32_t>(slot) << 27) | counter;
}

double Game::GetUnlimitedFrameSeconds()
{
    const float fixed = g_FixedFrameSeconds.load();
    if (fixed > 0.0f)
        return fixed;
    Application* application = Application::GetInstance();
    return application != nullptr ? double(application->GetFrameTimeUs()) * 1e-6 : 0.0;
}

float Game::GetFrameSeconds()
{
    return static_cast<float>(GetUnlimitedFrameSeconds());
}

float Game::GetCharacterStepSeconds()
{
    // A fixed step is the test's or benchmark's own choice and stands as given.
    const float fixed = g_FixedFrameSeconds.load();
    if (fixed > 0.0f)
        return fixed;
    return std::min(static_cast<float>(GetUnlimitedFrameSeconds()), kMaxFrameSeconds);
}

float Game::GetRealFrameSeconds()
{
    const float fixed = g_FixedFrameSeconds.load();
    if (fixed > 0.0f)
        return fixed;
    const Application* application = Application::GetInstance();
    return application != nullptr ? static_cast<float>(double(application->GetTimerStepUs()) * 1e-6) : 0.0f;
}

void Game::SetFixedFrameSeconds(float seconds)
{
    g_FixedFrameSeconds.store(seconds);
}

Map* Game::GetCurrentMap() const
{
    return Map::GetCurrentMap();
}

void Game::Precache()
{
    // Precaching: whole families (music keeps its own flags), the effect meshes and materials,
    // the listed entries, then one prototype per effect template.
    // The shader family is not pinned yet: shaders loaded here outlive the renderer at shutdown
    // and keep it from going.
    for (const char* family : {"ParticleManager", "SkinModelManager"})
        PrecacheManagerResources(dynamic_cast<ResourceManager*>(Plugins::Get(family)));
    PrecacheManagerResources(PhysicManager::Get());
    PrecacheManagerResources(SoundManager::Get(), nullptr, &IsNotMusicResource);
    PrecacheManagerResources(dynamic_cast<ResourceManager*>(Plugins::Get("MaterialManager")), "fx");
    PrecacheManagerResources(dynamic_cast<ResourceManager*>(Plugins::Get("MeshResourceManager")), "fx");
    PrecacheListedResources();
    EffectPrototypes::Precache();
}

// ---------------------------------------------------------------------------------------
// Deployed turrets

void Game::onPreUninit()
{
    EffectPrototypes::Clear();
    PluginNode::onPreUninit();
}

void Game::onUninit()
{
    // Engine GUI widgets: the front-end services go with the game, and so does its GUI.
    RemoveGameGUIFrontEnd();
    delete m_GUI;
    m_GUI = nullptr;
    SaveUserData();
    StopCharacterCameraPath();
    if (auto* camera = dynamic_cast<GameCamera*>(m_GameCamera))
    {
        camera->SetDefaultNode(nullptr);
        camera->SetCameraNode(nullptr);
    }
    m_CameraPathCache.clear();
    m_GivenCameraPaths.clear();
    m_GameCamera = nullptr;
    m_GameCameraNode = nullptr;
    m_UltraCameraNode = nullptr;
    PluginNode::onUninit();
}
