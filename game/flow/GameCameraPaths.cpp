// Game: the character camera paths (special attacks, mission end, boss scenes) flown by the
// path-flying camera node, the game camera's frame step and the HUD notices scripts show.
#include <cstdlib>
#include <string>

#include "engine/kernel/Format.h"
#include "engine/kernel/Random.h"
#include "engine/scene/GameCamera.h"
#include "game/actors/Character.h"
#include "game/flow/CameraPath.h"
#include "game/flow/Game.h"
#include "game/flow/GameCameras.h"
#include "game/frontend/GameGUI.h"

using namespace Keystone;

namespace
{

// Passed to the game camera's SetCamera both when a path takes over and when the ordinary node
// gets the view back, so both changes blend alike.
constexpr float kPathBlendRate = 0.2f;

// Packs both numbers into one map key, stage in the upper 16 bits and creature type in the lower:
// stage 1 with type 28 gives 65536 + 28 = 65564. The given and the cached paths use the same key.
uint32_t CameraPathKeyOf(int32_t stage, int32_t creatureType)
{
    // The mask keeps a negative type from spilling into the stage bits: -1 becomes 0xFFFF.
    return static_cast<uint32_t>(stage) * 65536u + (static_cast<uint32_t>(creatureType) & 0xFFFFu);
}

} // namespace

// An empty result means that this pair has no path, and LoadCharacterCameraPath turns it into
// null.
std::string Game::CharacterCameraPathFile(int32_t stage, int32_t creatureType)
{
    // The playable characters share one naming; the folders are the models'.
    static constexpr const char* kPlayerFolders[] = {"comunista", "americano", "Ingles", "china", "Werewolf",
                                                     "Franky",    "Mummy",     "Vampire", "Santa"};
    if (stage < 0)
        return {};
    if (creatureType >= PlayerSlot::kFirstPlayer && creatureType <= PlayerSlot::kLastPlayer)
    {
        // The player range must stay within the nine folders, in the same order, as nothing else
        // bounds this index.
        const char* folder = kPlayerFolders[creatureType - PlayerSlot::kFirstPlayer];
        if (stage == 0)
            return Format("models/%s/MissionFail.cam", folder);
        if (stage == 1)
            return Format("models/%s/MissionEnd.cam", folder);
        // One file of the set is spelled with a small "c".
        return Format(creatureType == PlayerSlot::kLastPlayer ? "models/%s/Attack_power_A_cam.cam"
                                                              : "models/%s/Attack_power_A_Cam.cam",
                      folder);
    }
    switch (creatureType)
    {
        case 28:
            if (stage == 0)
                return "models/Boss_Marte/spawn.cam";
            // Stages 1 to 3 put their own number in the name, so 2 gives change_stage_2.cam; from
            // 4 on it is the death path.
            if (stage <= 3)
                return Format("models/Boss_Marte/change_stage_%i.cam", stage);
            return "models/Boss_Marte/death.cam";
        case 30:
            return stage == 0 ? "models/Boss_Cemetery/spawn.cam" : "models/Boss_Cemetery/Death_Cam.cam";
        case 35:
            return stage == 0 ? "models/Boss_Farm/Spawn_A.cam" : std::string();
        default:
            return {};
    }
}

// A path registered through AddCharacterCameraPath wins over the file and leaves the cache
// untouched.
std::shared_ptr<CameraPath> Game::LoadCharacterCameraPath(int32_t stage, int32_t creatureType)
{
    const uint32_t key = CameraPathKeyOf(stage, creatureType);
    if (const auto given = m_GivenCameraPaths.find(key); given != m_GivenCameraPaths.end())
        return given->second;
    // Loaded afresh each time: the cache lets go of the old path, which lives on with whoever
    // still plays it.
    m_CameraPathCache.erase(key);
    const std::string file = CharacterCameraPathFile(stage, creatureType);
    if (file.empty())
        return nullptr;
    auto path = std::make_shared<CameraPath>();
    // A missing or broken file gives no path at all, rather than a keyless one flown at Fov 0.
    if (!LoadCameraPathFile(*path, file.c_str()))
        return nullptr;
    m_CameraPathCache[key] = path;
    return path;
}

// Passing null withdraws the registration, after which LoadCharacterCameraPath goes back to the
// file.
void Game::AddCharacterCameraPath(int32_t stage, int32_t creatureType, std::shared_ptr<CameraPath> path)
{
    const uint32_t key = CameraPathKeyOf(stage, creatureType);
    if (path == nullptr)
        m_GivenCameraPaths.erase(key);
    else
        m_GivenCameraPaths[key] = std::move(path);
}

// Starts a run for the character, or ends its run when the instance is null. False means refused,
// with the current run left as it was.
bool Game::SetCharacterCameraPath(Character* character, std::shared_ptr<CameraPathInstance> instance)
{
    if (character == nullptr)
        return false;
    if (instance == nullptr && character != m_CameraPathOwner)
        return true; // nothing of this character's runs: another's run stays
    if (instance != nullptr && m_GameCamera == nullptr)
        return false;
    // Between two characters the higher creature type keeps the camera: while type 30 flies, type
    // 28 is refused but type 35 takes over. Equal types may replace each other.
    if (m_CameraPathInstance != nullptr && m_CameraPathOwner != nullptr && m_CameraPathOwner != character &&
        m_CameraPathOwner->GetCreatureType() > character->GetCreatureType())
        return false;
    auto* node = dynamic_cast<UltraCameraNodeTundra*>(m_UltraCameraNode);
    // Passing the instance that already plays skips this teardown, so the run isn't stopped by its
    // own renewal.
    if (m_CameraPathInstance != instance)
    {
        // The run that was playing stops; its holder frees it.
        if (m_CameraPathInstance != nullptr && m_CameraPathInstance->owner != character)
            m_CameraPathInstance->stopped = true;
        m_CameraPathInstance.reset();
        m_CameraPathOwner = nullptr;
        if (node != nullptr)
        {
            node->SetPathInstance(nullptr);
            node->SetReferenceEntity(nullptr);
        }
    }
    m_CameraPathInstance = instance;
    auto* camera = dynamic_cast<GameCamera*>(m_GameCamera);
    if (instance != nullptr)
    {
        instance->owner = character;
        m_CameraPathOwner = character;
        if (node != nullptr)
        {
            node->SetPathInstance(instance);
            node->SetReferenceEntity(character);
            if (camera != nullptr)
                camera->SetCamera(node, kPathBlendRate);
        }
    }
    else
    {
        m_CameraPathOwner = nullptr;
        if (node != nullptr)
            node->SetReferenceEntity(nullptr);
        // With no run left, the view blends back to the ordinary game camera node.
        if (camera != nullptr)
            camera->SetCamera(m_GameCameraNode, kPathBlendRate);
    }
    return true;
}

// Steps the run only for the character that owns it; false tells any other caller that nothing was
// advanced.
bool Game::UpdateCharacterCameraPath(Character* character)
{
    if (character == nullptr || character != m_CameraPathOwner || m_CameraPathInstance == nullptr)
        return false;
    CameraPath::UpdateCameraPathInstance(m_CameraPathInstance.get());
    return true;
}

// Ends the run whoever owns it and flags it as stopped, so that its other holders can see the end.
// Unlike SetCharacterCameraPath with null, it doesn't switch the game camera to another node.
void Game::StopCharacterCameraPath()
{
    if (m_CameraPathInstance != nullptr)
        m_CameraPathInstance->stopped = true;
    m_CameraPathInstance.reset();
    m_CameraPathOwner = nullptr;
    if (auto* node = dynamic_cast<UltraCameraNodeTundra*>(m_UltraCameraNode))
    {
        node->SetPathInstance(nullptr);
        node->SetReferenceEntity(nullptr);
    }
}

void Game::UpdateGameCamera()
{
    // The cast gives null for an absent camera or one of another type, and the frame step is then
    // skipped.
    if (auto* camera = dynamic_cast<GameCamera*>(m_GameCamera))
        camera->UpdateCamera();
}

// ---------------------------------------------------------------------------------------
// Notices

void Game::ShowNotice(const std::string& text, float seconds, int32_t style, bool broadcast)
{
    // Without a GUI the notice is dropped and the caller isn't told.
    if (m_GUI != nullptr)
        m_GUI->ShowNotice(text.c_str(), seconds, style, broadcast);
}

// Shows the text in the style of one randomly chosen player who is ready. Returns 1 once a
// suitable slot is found, 0 if there is none or the text is empty.
int32_t Game::ShowPlayerNotice(const std::string& text, float seconds)
{
    const int32_t players = m_PlayerCount;
    if (text.empty() || players <= 0)
        return 0;
    int32_t slot = Random() % players;
    // The search starts within the player count but wraps at the slot count, so occupied slots
    // with higher numbers can be reached too. Ten tries bound it.
    for (int32_t attempt = 0; attempt < 10; ++attempt, slot = (slot + 1) % kPlayerSlotCount)
    {
        const PlayerSlot& candidate = m_PlayerSlots[slot];
        // Only a slot someone plays in has a character to take the style from.
        if (!candidate.IsOccupied() || candidate.character == nullptr)
            continue;
        // A lone player needs a life left; with several players, what counts is that no respawn
        // time remains.
        const bool ready = players <= 1 ? candidate.lives > 0 : GetRespawnTimeLeft(m_GameClockUs, candidate) == 0;
        // Types 93 to 109 map to styles 0 to 16; type 92 would give -1 and is passed over.
        const int32_t style = candidate.characterType - 93;
        if (!ready || style < 0 || style > 16)
            continue;
        ShowNotice(text, seconds, style, false);
        return 1;
    }
    return 0;
}
