// Party tracking: each frame of play the players' places condense into a party position weighted
// towards where the game camera looks, the centre of the players' box and their mean facing; a
// player who is dead or absent keeps a last known place. Cameras, spawners and respawns read them.
#include <algorithm>
#include <cmath>

#include "engine/scene/Camera.h"
#include "engine/scene/GameCamera.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "game/actors/Character.h"
#include "game/flow/Game.h"

using namespace Keystone;

namespace
{

// The distance ahead of the camera at which a player weighs nothing: players nearer the camera or
// farther away pull the party position more.
constexpr float kWeightDistance = 45.0f;
// A player without a place of his own stands this far beside the one he borrows.
const Vector3 kBesideOffset{0.05f, 0.0f, 0.05f};

// The rotation's forward (+z) axis.
Vector3 ForwardAxis(const Quaternion& q)
{
    return Vector3{2.0f * (q.x * q.z + q.w * q.y), 2.0f * (q.y * q.z - q.w * q.x), 1.0f - 2.0f * (q.x * q.x + q.y * q.y)};
}

// Where a camera node looks: its forward ray met with the ground plane, or its own place when it
// does not look down.
Vector3 LookAtPoint(const Entity& node)
{
    const Vector3 pos = node.GetPos();
    const Vector3 forward = ForwardAxis(node.GetRot());
    if (forward.y >= -1e-4f)
        return pos;
    const float t = -pos.y / forward.y;
    return Vector3{pos.x + forward.x * t, 0.0f, pos.z + forward.z * t};
}

Character* LivingPlayer(Game& game, int32_t slot)
{
    Character* c = game.GetPlayerSlot(slot).character;
    return c != nullptr && !c->IsDeleted() ? c : nullptr;
}

} // namespace

void Game::ResetPartyTracking()
{
    m_Party = PartyTracking{};
}

void Game::UpdatePartyPosition()
{
    if (m_PlayerCount < 1 || m_GameCamera == nullptr)
        return;
    auto* node = dynamic_cast<Entity*>(m_GameCameraNode);
    for (int32_t i = 0; i < kPlayerSlotCount; ++i)
    {
        if (Character* c = LivingPlayer(*this, i))
        {
            m_Party.lastKnown[i] = c->GetPos();
            m_Party.known[i] = true;
            continue;
        }
        if (!m_Party.known[i])
            continue;
        if (node != nullptr)
        {
            // The follow node's own look-at point; a plain node's forward ray met with the ground.
            const auto* follow = dynamic_cast<const GameCameraNode*>(node);
            m_Party.lastKnown[i] = (follow != nullptr ? follow->GetLookAt() : LookAtPoint(*node)) + kBesideOffset;
            continue;
        }
        for (int32_t step = 1; step <= 2; ++step)
        {
            if (Character* other = LivingPlayer(*this, (i + step) % kPlayerSlotCount))
            {
                m_Party.lastKnown[i] = other->GetPos() + kBesideOffset;
                break;
            }
        }
    }
    m_Party.previousCenter = m_Party.center;
    const Vector3 cameraPos = m_GameCamera->GetPos();
    const Vector3 cameraForward = ForwardAxis(m_GameCamera->GetRot());
    float weightSum = 0.0f;
    Vector3 weighted{};
    Vector3 minimum{100000.0f, 100000.0f, 100000.0f};
    Vector3 maximum{-100000.0f, -100000.0f, -100000.0f};
    Vector2 facing{};
    int32_t count = 0;
    for (int32_t i = 0; i < kPlayerSlotCount; ++i)
    {
        Character* c = LivingPlayer(*this, i);
        if (c == nullptr)
            continue;
        const Vector3 p = c->GetPos();
        const float w = std::fabs(kWeightDistance - Dot(p - cameraPos, cameraForward));
        weightSum += w;
        weighted += p * w;
        minimum = Vector3{std::min(minimum.x, p.x), std::min(minimum.y, p.y), std::min(minimum.z, p.z)};
        maximum = Vector3{std::max(maximum.x, p.x), std::max(maximum.y, p.y), std::max(maximum.z, p.z)};
        facing.x += c->GetForward().x;
        facing.y += c->GetForward().y;
        ++count;
    }
    if (count == 0)
        return;
    m_Party.facing = Vector2{facing.x / float(count), facing.y / float(count)};
    m_Party.center = (minimum + maximum) * 0.5f;
    // Every player exactly at the weightless distance leaves no weighted mean: the centre stands
    // in for it.
    m_Party.position = weightSum > 0.0f ? weighted * (1.0f / weightSum) : m_Party.center;
}

void Game::SetCheckpointCB(const SValue& value, uint32_t)
{
    m_Checkpoint = value.ToInt();
    SceneManager* scenes = SceneManager::Get();
    Scene* scene = scenes != nullptr ? scenes->GetCurrentScene() : nullptr;
    Entity* found = scene != nullptr ? scene->FindObjectByID(static_cast<uint32_t>(m_Checkpoint)) : nullptr;
    if (found == nullptr)
        return;
    const Vector3 pos = found->GetPos();
    m_Party.position = pos;
    m_Party.center = pos;
    m_Party.previousCenter = pos;
    ResetGameCamera();
}
