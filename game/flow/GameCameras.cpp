/*
 * Computes the in-game view each frame. The game camera updates its node, copies or blends towards
 * the node's pose and adds shake offsets on top. The follow node turns map distances, weapon zoom,
 * its own yaw and the player's aim into a look-at point, then stands back from it along the view
 * direction. In a network game without a local character it watches a living one instead. The path
 * node takes its pose from a running camera path, relative to a reference entity.
 */
#include "game/flow/GameCameras.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/kernel/Application.h"
#include "engine/kernel/Format.h"
#include "engine/kernel/Input.h"
#include "engine/kernel/Noise.h"
#include "engine/script/ScriptManager.h"
#include "game/actors/Player.h"
#include "game/actors/PlayerController.h"
#include "game/combat/Weapon.h"
#include "game/combat/WeaponInstance.h"
#include "game/flow/CameraPath.h"
#include "game/flow/GameCameraMath.h"
#include "game/flow/Game.h"
#include "game/frontend/GameGUI.h"
#include "game/map/Map.h"
#include "game/net/NetworkManager.h"

using namespace Keystone;

namespace
{

constexpr float kDegreesPerRadian = 57.29578f;
constexpr int32_t kSpaceKey = 0x20;
constexpr int32_t kKeyboardAndMouse = 4;
constexpr int32_t kGameEventSpectate = 15;

Vector3 Forward(const Quaternion& rotation)
{
    return Matrix4TransformVector(QuaternionToMatrix4(rotation), Vector3{0.0f, 0.0f, 1.0f});
}

// Height and offset of the orbit view from the map: its first-person values when that view is
// on, else the original ones; 15 and 15 without a map.
void MapCameraDistances(float& height, float& offset)
{
    height = 15.0f;
    offset = 15.0f;
    Map* map = Map::GetCurrentMap();
    if (map == nullptr)
        return;
    const bool firstPerson = map->Get("EnabledFP").ToBool();
    height = map->Get(firstPerson ? "CameraHeight" : "OrigCameraHeight").ToFloat();
    offset = map->Get(firstPerson ? "CameraOffset" : "OrigCameraOffset").ToFloat();
}

// Negative frame times count as zero, so blends and turns do not run backwards. No upper limit is
// applied: a long frame reaches the callers whole.
float FrameSeconds()
{
    return static_cast<float>(std::max(0.0, Game::GetUnlimitedFrameSeconds()));
}

// The zoom the view eases to while the player holds its weapon (1 without one).
float ZoomFor(const Player& player)
{
    if (auto* weapon = dynamic_cast<WeaponInstance*>(player.GetWeapon()))
    {
        if (const Weapon* type = weapon->GetWeapon())
            return type->Get("CameraZoomFactor").ToFloat();
    }
    return 1.0f;
}

bool LivingCharacter(const PlayerSlot& slot)
{
    return slot.IsOccupied() && slot.character != nullptr && !slot.character->IsDeleted();
}

std::string ScriptText(const char* expression)
{
    ScriptManager* scripts = ScriptManager::Get();
    return scripts != nullptr ? scripts->Eval(expression, nullptr).ToStdString() : std::string();
}

} // namespace

// ---------------------------------------------------------------------------------------
// Shared arithmetic

float CameraShakeEnvelope(float w)
{
    // A cubic Bezier over w, the share of the shake still left, with control values 0.5, 1, 1 and
    // 0. As w falls from 1 to 0 the strength starts at 0, is 0.8125 at w = 0.5 and ends at 0.5,
    // where the caller drops the shake.
    const float u = 1.0f - w;
    return 0.5f * u * u * u + 3.0f * w * u * u + 3.0f * w * w * u;
}

// A cubic Bezier with control values 0, 0.01, 0.99 and 1: nearly flat at both ends, steep in the
// middle, 0.5 at v = 0.5.
float CameraTurnEase(float v)
{
    const float u = 1.0f - v;
    return std::clamp(0.03f * v * u * u + 2.97f * v * v * u + v * v * v, 0.0f, 1.0f);
}

// ---------------------------------------------------------------------------------------
// Game camera

void GameCameraTundra::UpdateCamera()
{
    CameraNode* node = GetCameraNode();
    if (node == nullptr)
    {
        node = GetDefaultNode();
        SetCameraNode(node);
        if (node != nullptr)
            node->SetCameraActive(true);
        m_Blend = 0.0f;
    }
    // A rate of zero would leave m_Blend where it is for good, so it means a cut: the node's pose
    // is copied at once.
    if (m_BlendRate == 0.0f)
        m_Blend = 1.0f;
    if (!IsCameraActive())
    {
        if (node != nullptr)
            node->SetCameraActive(false);
        return;
    }
    const Application* application = Application::GetInstance();
    // With time all but stopped, the pose, the shakes and their clock stand still; the aspect and
    // the base update below still run.
    const bool held = application != nullptr && application->GetTimeFactor() < 0.01f;
    if (!held)
    {
        const float frame = FrameSeconds();
        if (node != nullptr)
        {
            node->Update();
            node->SetCameraActive(true);
            if (m_Blend < 1.0f)
            {
                // The step starts from the camera's current place, not from where the blend began,
                // so the shares compound. With frame * m_BlendRate = 0.2 they are 0, 0.2 and 0.4,
                // leaving 100, 80 and 48 percent of the distance to a node at rest.
                const Vector3 from = GetPos();
                const Vector3 to = node->GetPos();
                SetPosValue(Vector3{from.x + (to.x - from.x) * m_Blend, from.y + (to.y - from.y) * m_Blend,
                                    from.z + (to.z - from.z) * m_Blend});
                Quaternion rotation = GetRot();
                Quaternion target = node->GetRot();
                QuaternionNormalize(rotation);
                QuaternionNormalize(target);
                QuaternionLerpByAxes(rotation, target, m_Blend);
                SetRotValue(rotation);
                if (GetFov() != node->GetFov())
                    SetFovValue(GetFov() + (node->GetFov() - GetFov()) * m_Blend);
                m_Blend = std::min(1.0f, m_Blend + frame * m_BlendRate);
            }
            else
            {
                SetPosValue(node->GetPos());
                SetRotValue(node->GetRot());
                Map* map = Map::GetCurrentMap();
                if (map != nullptr && map->Get("EnabledFP").ToBool())
                    SetFovValue(map->Get("CameraFov").ToFloat());
                else
                    SetFovValue(node->GetFov());
            }
        }
        m_ElapsedUs += static_cast<uint64_t>(double(frame) * 1e6);
        // Shakes come after the pose is set. Once the blend is done the pose is rewritten from the
        // node each frame, so offsets do not pile up.
        if (!m_Shakes.empty())
        {
            const float T = float(double(m_ElapsedUs) * 1e-6);
            Vector3 pos = GetPos();
            for (Shake& shake : m_Shakes)
            {
                // The noise position is the time left times the clock. The three axes feed in the
                // same coordinates in rotated order, so they move differently.
                const float s = shake.timeLeft * T;
                const float nx = PerlinNoise3DFractal(s, 1.1f * s, 1.2f * s);
                const float ny = PerlinNoise3DFractal(1.1f * s, 1.2f * s, s);
                const float nz = PerlinNoise3DFractal(1.2f * s, s, 1.1f * s);
                const float e = shake.intensity * CameraShakeEnvelope(shake.timeLeft / shake.duration);
                pos = Vector3{pos.x + e * nx, pos.y + e * ny, pos.z + e * nz};
                shake.timeLeft -= frame;
            }
            SetPosValue(pos);
            std::erase_if(m_Shakes, [](const Shake& shake) { return shake.timeLeft <= 0.0f; });
        }
        m_Forward = Forward(GetRot());
    }
    SetAspectValue(IsFullscreenDisplay() ? DisplayModeAspect() : 0.0f);
    Camera::Update();
}

// The default node settles first so that, when it is also the current node, its update below
// starts from a finished zoom and rotation. Camera::Update comes last because it works from the
// pose just set.
void GameCameraTundra::StartOver()
{
    m_Shakes.clear();
    m_ElapsedUs = 0;
    if (auto* follow = dynamic_cast<GameCameraNodeTundra*>(GetDefaultNode()))
        follow->StartOver();
    // The camera at its node's settled pose at once: the first frame of play is drawn, and its
    // controls read the view, before the camera's own step of that frame.
    if (CameraNode* node = GetCameraNode())
    {
        node->Update();
        SetPosValue(node->GetPos());
        SetRotValue(node->GetRot());
    }
    Camera::Update();
}

// ---------------------------------------------------------------------------------------
// Player-following node

void GameCameraNodeTundra::SetSpectatedPlayer(int32_t networkID)
{
    if (networkID != m_SpectatedID)
    {
        // The ID passes through uint32_t first so that a negative one is not sign-extended: -1
        // goes out as 0xFFFFFFFF with the upper 32 bits zero.
        NetworkManager* network = NetworkManager::Get();
        if (network != nullptr && network->IsConnected() && !network->IsServer())
            network->SendGameEvent(kGameEventSpectate, static_cast<uint64_t>(static_cast<uint32_t>(networkID)));
        // The host respawns its own player beside the one it watches, as it does a client's.
        else if (network != nullptr && network->IsServer())
        {
            if (NetworkManager::TableBoardEntry* local = network->GetLocalPlayer())
                local->watching = networkID;
        }
    }
    m_SpectatedID = networkID;
}

// Picks a character to watch and puts the look-at point on it. When it returns false, height,
// offset and m_LookAt keep their values, so the caller can ignore the result and hold the view.
bool GameCameraNodeTundra::_Spectate(float& height, float& offset)
{
    Game* game = Game::Get();
    if (game == nullptr)
        return false;
    if (LivingCharacter(game->GetPlayerSlot(game->GetLocalPlayerSlot())))
        return false;
    Character* living[Game::kPlayerSlotCount] = {};
    uint64_t owners[Game::kPlayerSlotCount] = {};
    int32_t count = 0;
    for (int32_t i = 0; i < Game::kPlayerSlotCount; ++i)
    {
        if (LivingCharacter(game->GetPlayerSlot(i)))
        {
            owners[count] = game->GetPlayerSlot(i).ownerId;
            living[count++] = game->GetPlayerSlot(i).character;
        }
    }
    if (count == 0)
        return false;
    const Input* input = Input::GetInstance();
    if (input != nullptr)
    {
        if (input->KeyPress(kSpaceKey))
            ++m_WatchCounter;
        // The button mask is compared as a number: pressing one more button raises it (0x1 to 0x3)
        // and steps the choice, while holding or letting go does not.
        const uint16_t buttons = input->GetPad(0).current.buttons;
        if (buttons > m_LastPadButtons)
            ++m_WatchCounter;
        m_LastPadButtons = buttons;
    }
    // Wraps the choice and refits it when someone dies: counter 2 of three becomes 0 when two are
    // left. The early return above rules out a division by zero.
    m_WatchCounter %= count;
    Character* watched = living[m_WatchCounter];
    SetSpectatedPlayer(watched->GetNetworkID());
    m_LookAt = watched->GetPos();
    height = 10.0f;
    offset = 12.0f;
    // The watched mate by its name in the network player table ("Player" when it has none).
    std::string name = "Player";
    if (NetworkManager* network = NetworkManager::Get())
    {
        if (const NetworkManager::TableBoardEntry* entry = network->FindPlayer(owners[m_WatchCounter]);
            entry != nullptr && owners[m_WatchCounter] != 0 && !entry->name.empty())
            name = entry->name;
    }
    const uint64_t leftUs = Game::GetRespawnTimeLeft(game->GetGameClock(), game->GetPlayerSlot(game->GetLocalPlayerSlot()));
    const std::string text = ScriptText("SpectatorCamera['watching']") + " " + name + " - " +
                             ScriptText("SpectatorCamera['pressToSelect']") + ". " +
                             ScriptText("SpectatorCamera['respawnIn']") +
                             Format("%u", static_cast<unsigned>(leftUs / 1000000u));
    game->ShowNotice(text, 1.0f, 0, false);
    return true;
}

// The pitch is the angle whose tangent is height over offset: 15 and 15 give 45 degrees. Scaling
// both by one positive zoom leaves it unchanged, so zoom alters the distance and not the tilt.
Quaternion GameCameraNodeTundra::_View(float height, float offset) const
{
    const float pitch = std::atan2(height, offset) * kDegreesPerRadian;
    return QuaternionFromEulerDegrees(m_NodeRotation, pitch, 0.0f);
}

// The turn must be closed before _View is called, because _View reads m_NodeRotation. The position
// is not set here; it follows from the next Update.
void GameCameraNodeTundra::StartOver()
{
    m_PadOffset = Vector2{};
    Game* game = Game::Get();
    const auto* player =
        game != nullptr ? dynamic_cast<const Player*>(Map::FindGameActor(game->GetLocalPlayerID())) : nullptr;
    m_ZoomFactor = player != nullptr ? ZoomFor(*player) : 1.0f;
    if (m_TurnSeconds > 0.0f)
        m_NodeRotation = m_TurnTarget;
    m_TurnSeconds = 0.0f;
    m_TurnElapsedUs = 0;
    float height = 15.0f;
    float offset = 15.0f;
    MapCameraDistances(height, offset);
    SetRotValue(_View(height * m_ZoomFactor, offset * m_ZoomFactor));
}

void GameCameraNodeTundra::Update()
{
    if (!m_NodeActive)
    {
        UpdateProjection();
        return;
    }
    float height = 15.0f;
    float offset = 15.0f;
    MapCameraDistances(height, offset);
    height *= m_ZoomFactor;
    offset *= m_ZoomFactor;
    const float frame = FrameSeconds();

    // Remembered before the turn can finish below, so the finishing frame still sets the rotation
    // directly and lands on the target.
    const bool turning = m_TurnSeconds > 0.0f;
    if (turning)
    {
        const auto limit = static_cast<uint64_t>(double(m_TurnSeconds) * 1e6);
        m_TurnElapsedUs = std::min(limit, m_TurnElapsedUs + static_cast<uint64_t>(double(frame) * 1e6));
        const float v = std::clamp(float(double(m_TurnElapsedUs) * 1e-6) / m_TurnSeconds, 0.0f, 1.0f);
        const float w = CameraTurnEase(v);
        // The eased share is squared, which slows the start further: halfway through the time of a
        // turn from 0 to 90 degrees, w is 0.5 and the node stands at 22.5.
        m_NodeRotation = m_TurnStart + (m_TurnTarget - m_TurnStart) * w * w;
        if (std::fabs(m_TurnTarget - m_NodeRotation) < 0.001f)
        {
            m_TurnSeconds = 0.0f;
            m_NodeRotation = m_TurnTarget;
        }
    }

    const Quaternion view = _View(height, offset);
    if (turning)
        SetRotValue(view);
    else
        SetRotValue(InterpolateRotation(GetRot(), view, 0.95f));

    // Taken from the rotation actually set, not from the target view, so the look-at point stays
    // in the middle of the picture while the rotation is still easing.
    m_Forward = Forward(GetRot());
    float length = std::sqrt(m_Forward.x * m_Forward.x + m_Forward.z * m_Forward.z);
    // Looking straight down leaves no horizontal direction; a length of 1 then makes nx and nz
    // zero instead of dividing by zero.
    if (length == 0.0f)
        length = 1.0f;
    const float nx = m_Forward.x / length;
    const float nz = m_Forward.z / length;

    Game* game = Game::Get();
    GameActor* local = game != nullptr ? Map::FindGameActor(game->GetLocalPlayerID()) : nullptr;
    if (auto* player = dynamic_cast<Player*>(local))
    {
        if (!IsCameraActive())
        {
            m_LookAt = Vector3{};
        }
        else
        {
            const Vector3 p = Matrix4GetTranslation(player->GetWorldMatrix());
            m_LastPlayerPos = p;
            m_LastPlayerKnown = true;
            // Moves a tenth of the way per update, whatever the frame time: from 1 towards 1.5 it
            // gives 1.05, then 1.095. The distances were scaled above, so the new zoom shows in
            // the next update.
            m_ZoomFactor += (ZoomFor(*player) - m_ZoomFactor) * 0.1f;
            const PlayerController* controller = player->GetPlayerController();
            const int32_t device = controller != nullptr ? controller->GetDevice() : -1;
            if (device == kKeyboardAndMouse)
            {
                // The cursor's point on the ground: the weapon's aim point lies 100 units along
                // the facing and would pull the view off the player.
                const Vector3 aim = player->GetTargetPoint();
                // The view shifts by a fixed amount along its ground direction plus 30 percent of
                // the way to the cursor: an aim point 10 units away moves it 3.
                m_LookAt = Vector3{p.x + m_MouseForwardOffset * nx + 0.3f * (aim.x - p.x), p.y,
                                   p.z + m_MouseForwardOffset * nz + 0.3f * (aim.z - p.z)};
            }
            else if (device >= 0 && device <= 3)
            {
                const Vector3 aim = player->GetTargetPoint();
                const float dx = aim.x - p.x;
                const float dz = aim.z - p.z;
                if (std::sqrt(dx * dx + dz * dz) - 5.1f > 0.1f)
                {
                    // f and s split the aim into parts along the view's ground direction and to
                    // its side, so m_JoyScaleBox can scale them separately before they return to
                    // world axes. Facing +z with dx = 6 and dz = 8, f is 8, s is 6 and wanted is 6
                    // * m_JoyScaleBox.x, 8 * m_JoyScaleBox.y.
                    const float f = dx * nx + dz * nz;
                    const float s = dx * nz - dz * nx;
                    const Vector2 wanted{f * nx * m_JoyScaleBox.y + s * nz * m_JoyScaleBox.x,
                                         f * nz * m_JoyScaleBox.y - s * nx * m_JoyScaleBox.x};
                    const float k = m_JoyDumpingFactor * frame;
                    m_PadOffset = Vector2{m_PadOffset.x + (wanted.x - m_PadOffset.x) * k,
                                          m_PadOffset.y + (wanted.y - m_PadOffset.y) * k};
                }
                else
                {
                    const float k = m_JoyDumpingFactor * (frame > 1.0f ? 0.9f : frame);
                    m_PadOffset = Vector2{m_PadOffset.x - m_PadOffset.x * k, m_PadOffset.y - m_PadOffset.y * k};
                }
                m_LookAt = Vector3{p.x + m_JoyForwardOffsetFactor * nx + m_PadOffset.x, p.y,
                                   p.z + m_JoyForwardOffsetFactor * nz + m_PadOffset.y};
            }
            else
            {
                m_LookAt = p;
            }
        }
    }
    else if (game != nullptr && game->IsNetworkGame())
    {
        // The rotation was already taken from the map's height and offset, so the spectator's 10
        // and 12 change the distance alone, to about 15.6 units.
        _Spectate(height, offset);
    }
    else
    {
        // Offline without a character: the party tracking's last known place of slot 0, else
        // where this node last saw the local player.
        if (game != nullptr && game->IsPositionKnown(0))
            m_LookAt = game->GetLastKnownPosition(0);
        else
            m_LookAt = m_LastPlayerKnown ? m_LastPlayerPos : Vector3{};
    }

    // The camera stands back by the hypotenuse of height and offset: 15 and 15 give about 21.2
    // units, which at a pitch of 45 degrees is 15 up and 15 back.
    const float distance = std::sqrt(height * height + offset * offset);
    SetPosValue(Vector3{m_LookAt.x - m_Forward.x * distance, m_LookAt.y - m_Forward.y * distance,
                        m_LookAt.z - m_Forward.z * distance});
    UpdateProjection();
}

// ---------------------------------------------------------------------------------------
// Path-flying node

UltraCameraNodeTundra::UltraCameraNodeTundra() = default;
UltraCameraNodeTundra::~UltraCameraNodeTundra() = default;

void UltraCameraNodeTundra::SetPathInstance(std::shared_ptr<CameraPathInstance> instance)
{
    m_Instance = std::move(instance);
}

void UltraCameraNodeTundra::Update()
{
    if (m_Instance != nullptr)
    {
        // The run advances even without a reference entity; the camera then keeps its last pose
        // while the path goes on.
        CameraPath::UpdateCameraPathInstance(m_Instance.get());
        const CameraPathKey& key = m_Instance->current;
        if (Entity* reference = m_Reference.Get())
        {
            // The path's offset, scaled down by 100, is turned with the reference and then added
            // to its place, so the path keeps its shape relative to the way the reference faces.
            const Vector3 local{key.position.x * 0.01f, key.position.y * 0.01f, key.position.z * 0.01f};
            const Vector3 turned = Matrix4TransformPoint(QuaternionToMatrix4(reference->GetRot()), local);
            const Vector3 at = reference->GetPos();
            Vector3 pos{at.x + turned.x, at.y + turned.y, at.z + turned.z};
            if (const auto* character = dynamic_cast<const Character*>(reference))
                pos.y -= character->GetModelOffset().y;
            SetPosValue(pos);
            // The key's turn in the character's frame, then the character's own.
            Quaternion rotation = QuaternionMultiply(key.rotation, reference->GetRot());
            QuaternionNormalize(rotation);
            SetRotValue(rotation);
            // A path without a field of view (a failed or hand-made one) keeps the node's.
            if (key.fov > 0.0f)
                SetFovValue(key.fov);
        }
    }
    UpdateProjection();
}
