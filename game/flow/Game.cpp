#include "game/flow/Game.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/physics/PhysicManager.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"

#include "engine/kernel/Application.h"
#include "engine/kernel/Format.h"
#include "engine/scene/GameCamera.h"
#include "engine/kernel/Plugins.h"
#include "engine/script/ScriptManager.h"
#include "game/actors/Character.h"
#include "game/map/MapActorTemplate.h"
#include "game/actors/PowerUp.h"
#include "game/flow/CameraPath.h"
#include "game/flow/Config.h"
#include "game/combat/EffectEntity.h"
#include "game/map/Map.h"

using namespace Keystone;

namespace
{

std::atomic<float> g_FixedFrameSeconds{0.0f};

void AddOnce(std::vector<Character*>& list, Character* character)
{
    if (character != nullptr && std::find(list.begin(), list.end(), character) == list.end())
        list.push_back(character);
}

void RemoveFrom(std::vector<Character*>& list, Character* character)
{
    list.erase(std::remove(list.begin(), list.end(), character), list.end());
}

} // namespace

void Game::onCreate()
{
    SetUpdatePriority(kUpdatePriority);
}

void Game::Declare(const char* key)
{
    PluginNode::Declare(key);
    Declarator d(this, key);
    d.Attr("Paused", &Game::m_Paused, false);
    d.Attr("GameType", &Game::m_GameType, 0);
    d.Attr("GameMode", &Game::m_GameMode, 0);
    d.Attr("PlayerSpeedFactor", &Game::m_PlayerSpeedFactor, 1.0f);
    d.Attr("EnemiesSpeedFactor", &Game::m_EnemiesSpeedFactor, 1.0f);
    d.Attr("GameplaySpeedFactor", &Game::m_GameplaySpeedFactor, 1.0f);
    d.Attr("BulletsSpeedFactor", &Game::m_BulletsSpeedFactor, 1.0f);
    d.Attr("JoystickDeadzone", &Game::m_JoystickDeadzone, 8000);
    d.Attr("JoystickAssistAngle", &Game::m_JoystickAssistAngle, 0.0f);
    d.Attr("SaveCharacters", &Game::m_SaveCharacters, false);
    d.Attr("GameDifficulty", &Game::m_Difficulty, 1);
    d.Attr("MapActorProtectFriendlyFire", &Game::m_MapActorProtectFriendlyFire, 0.01f);
    d.Func<[](Game&, const StructValue& table) { PowerUp::LoadDefinitions(table); }>("SetPowerUps",
                                                                                     "(STRUCT)", "VOID");
}

const char* Game::GetLanguageCode(int32_t language)
{
    static constexpr const char* kCodes[] = {"en", "po", "cz", "sp", "jp"};
    return language >= 0 && language < 5 ? kCodes[language] : "en";
}

float Game::GetDifficultyPointsFactor() const
{
    static constexpr float kFactors[] = {0.8f, 1.0f, 1.5f, 3.0f};
    return m_Difficulty >= 0 && m_Difficulty < 4 ? kFactors[m_Difficulty] : 1.0f;
}

void PlayerSlot::AddScore(int64_t points)
{
    const Game* game = Game::Get();
    const double factor = game != nullptr ? game->GetDifficultyPointsFactor() : 1.0;
    score += static_cast<int64_t>(static_cast<double>(points) * factor);
}

namespace
{

// A number the game scripts give (0 without scripts or for nil).
double ScriptNumber(const char* text)
{
    ScriptManager* scripts = ScriptManager::Get();
    return scripts != nullptr ? scripts->Eval(text, nullptr).ToFloat() : 0.0;
}

uint64_t ClockUs(const Game* game)
{
    return game != nullptr ? static_cast<uint64_t>(game->GetGameClock() * 1e6) : 0;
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
            Format("gGameplay.RespawnTime(%f,%i,%i)", game->GetGameClock(), lives, survival ? 1 : 0);
        const double seconds = ScriptNumber(call.c_str());
        // A script answer below zero or beyond any clock would wrap: it means "at once" / "never".
        respawnTimeUs = seconds > 0.0 ? static_cast<uint64_t>(std::min(seconds * 1e6, 1.8e19)) : 0;
    }
    character = nullptr;
}

void PlayerSlot::EndKillCombo()
{
    if (killCombo == 0)
        return;
    Game* game = Game::Get();
    const uint64_t now = ClockUs(game);
    const double comboTime = ScriptNumber("KILL_COMBO_TIME");
    if (now < lastKillClockUs || double(now - lastKillClockUs) * 1e-6 <= comboTime)
        return;
    const double factor = ScriptNumber("ComboPointsFactor");
    score += static_cast<int64_t>(double(killCombo) * double(killCombo) * factor);
    killCombo = 0;
}

int32_t Game::CountPlayers() const
{
    int32_t count = 0;
    for (const PlayerSlot& slot : m_PlayerSlots)
        count += slot.id >= 0 || slot.character != nullptr ? 1 : 0;
    return count;
}

void Game::UpdateGameCamera(Character* localPlayer)
{
    ++m_CameraFollows;
    auto* camera = dynamic_cast<GameCamera*>(m_GameCamera);
    if (camera == nullptr || localPlayer == nullptr)
        return;
    auto* node = dynamic_cast<GameCameraNode*>(camera->GetCameraNode());
    if (node != nullptr && !node->IsNodeActive())
        return;
    // A look-down orbit view: 15 units up and 15 back, turned by the node's rotation.
    static constexpr float kHeight = 15.0f;
    static constexpr float kOffset = 15.0f;
    const float yaw = node != nullptr ? node->GetNodeRotation() : 0.0f;
    const float pitch = std::atan2(kHeight, kOffset) * 57.29578f;
    const Quaternion rotation = QuaternionFromEulerDegrees(yaw, pitch, 0.0f);
    const float yawRadians = yaw / 57.29578f;
    const Vector3 target = localPlayer->GetPos();
    const Vector3 position{target.x - std::sin(yawRadians) * kOffset, target.y + kHeight,
                           target.z - std::cos(yawRadians) * kOffset};
    if (node != nullptr)
    {
        node->SetPosValue(position);
        node->SetRotValue(rotation);
    }
    camera->SetPosValue(position);
    camera->SetRotValue(rotation);
}

PlayerSlot* Game::FindPlayerSlotByOwner(int32_t networkID)
{
    for (PlayerSlot& slot : m_PlayerSlots)
    {
        if (slot.character != nullptr && !slot.character->IsDead() &&
            slot.character->GetNetworkID() == networkID)
            return &slot;
    }
    return nullptr;
}

int32_t Game::GetPlayerSlotIndex(const Character* character) const
{
    if (character == nullptr)
        return -1;
    for (int32_t i = 0; i < kPlayerSlotCount; ++i)
    {
        if (m_PlayerSlots[i].character == character)
            return i;
    }
    return -1;
}

void Game::RegisterActiveCharacter(Character* character)
{
    ScopedLock guard(m_ActiveLock);
    if (character == nullptr || std::find(m_ActiveCharacters.begin(), m_ActiveCharacters.end(), character) !=
                                    m_ActiveCharacters.end())
        return;
    m_ActiveCharacters.push_back(character);
    m_ActivePlaces.push_back(character->GetPlace());
}

void Game::UnregisterActiveCharacter(Character* character)
{
    ScopedLock guard(m_ActiveLock);
    auto found = std::find(m_ActiveCharacters.begin(), m_ActiveCharacters.end(), character);
    if (found == m_ActiveCharacters.end())
        return;
    m_ActivePlaces.erase(m_ActivePlaces.begin() + (found - m_ActiveCharacters.begin()));
    m_ActiveCharacters.erase(found); // listed once: the others keep their order
}

void Game::RegisterActiveEnemy(Character* character)
{
    ScopedLock guard(m_ActiveLock);
    AddOnce(m_ActiveEnemies, character);
}

void Game::UnregisterActiveEnemy(Character* character)
{
    ScopedLock guard(m_ActiveLock);
    RemoveFrom(m_ActiveEnemies, character);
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

float Game::GetFrameSeconds()
{
    const float fixed = g_FixedFrameSeconds.load();
    if (fixed > 0.0f)
        return fixed;
    Application* application = Application::GetInstance();
    return application != nullptr ? static_cast<float>(double(application->GetFrameTimeUs()) * 1e-6) : 0.0f;
}

void Game::SetFixedFrameSeconds(float seconds)
{
    g_FixedFrameSeconds.store(seconds);
}

Map* Game::GetCurrentMap() const
{
    return Map::GetCurrentMap();
}

void Game::SwitchPhysics(bool on)
{
    if (PhysicManager* physics = PhysicManager::Get())
        physics->SetEnabledCB(SValue::FromBool(on), 0);
}

void Game::EnterLoading()
{
    m_State = GS_LOADING;
    m_PhysicsOn = false;
    if (PhysicManager* physics = PhysicManager::Get())
        physics->SetPaused(true);
    SwitchPhysics(false);
}

void Game::_EnterGame()
{
    m_State = GS_GAME;
    if (PhysicManager* physics = PhysicManager::Get())
        physics->SetPaused(false);
}

void Game::onAllPluginsInit()
{
    PluginNode::onAllPluginsInit();
    if (Config* config = Config::Get())
        config->SetUsePrecache(true);
}

void Game::Precache()
{
    EffectPrototypes::Precache();
}

void Game::Update()
{
    // The first frame of a started game builds what the game always needs, once.
    if (m_FirstFrame && IsInitialised())
    {
        m_FirstFrame = false;
        if (const Config* config = Config::Get(); config != nullptr && config->GetUsePrecache())
            Precache();
    }
    // Template instances whose actor went away leave their owners' slots now, outside the scene's walk.
    MapActorTemplateInstance::FlushPendingReleases();
    // Template instances whose effects ended leave their owners now that the scene's updates
    // are over.
    EffectEntityTemplateInstance::FlushDetachRequests();
    // The game clock: frame time, at most 0.033 s a frame, still while paused.
    if (!m_Paused)
        m_GameClock += std::min(GetFrameSeconds(), 0.033f);
    if (m_State != GS_LOADING)
        return;
    if (!m_PhysicsOn)
    {
        SceneManager* scenes = SceneManager::Get();
        Scene* scene = scenes != nullptr ? scenes->GetCurrentScene() : nullptr;
        if (scene != nullptr && scene->IsLoading())
            return;
        SwitchPhysics(true);
        m_PhysicsOn = true;
        return; // play starts on a later frame
    }
    PhysicManager* physics = PhysicManager::Get();
    if (physics == nullptr || physics->IsStepIdle())
        _EnterGame();
}

// ---------------------------------------------------------------------------------------
// Character camera paths and deployed turrets (least form)

CameraPath* Game::LoadCharacterCameraPath(int32_t kind, int32_t creatureType) const
{
    const auto found = m_CharacterCameraPaths.find({kind, creatureType});
    return found != m_CharacterCameraPaths.end() ? found->second : nullptr;
}

void Game::AddCharacterCameraPath(int32_t kind, int32_t creatureType, CameraPath* path)
{
    m_CharacterCameraPaths[{kind, creatureType}] = path;
}

bool Game::SetCharacterCameraPath(Character* character, CameraPathInstance* instance)
{
    if (instance == nullptr)
    {
        if (character == m_CameraPathOwner)
        {
            m_CameraPathOwner = nullptr;
            m_CameraPathInstance = nullptr;
        }
        return true;
    }
    if (m_GameCamera == nullptr)
        return false;
    m_CameraPathOwner = character;
    m_CameraPathInstance = instance;
    return true;
}

void Game::UpdateCharacterCameraPath(Character* character)
{
    if (character != nullptr && character == m_CameraPathOwner)
        CameraPath::UpdateCameraPathInstance(m_CameraPathInstance, GetFrameSeconds());
}

GameActor* Game::CreateTurretActor(const std::string& name, const std::string& initScript)
{
    SceneManager* scenes = SceneManager::Get();
    Scene* scene = scenes != nullptr ? scenes->GetCurrentScene() : nullptr;
    if (scene == nullptr)
        return nullptr;
    PluginNode* prototype = Plugins::Get(ClassKeys::Turret);
    if (prototype == nullptr)
        prototype = Plugins::Get(ClassKeys::Character);
    auto* turret = prototype != nullptr ? dynamic_cast<Character*>(prototype->Create()) : nullptr;
    if (turret == nullptr)
        return nullptr;
    turret->SetName(name.c_str());
    if (ScriptManager* scripts = ScriptManager::Get())
        scripts->RunNow(initScript.c_str(), turret);
    scene->AddObject(turret);
    return turret;
}

void Game::onPreUninit()
{
    EffectPrototypes::Clear();
    PluginNode::onPreUninit();
}
