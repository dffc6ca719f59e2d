#include "game/combat/CharacterActions.h"

#include <cmath>

#include "game/actors/Character.h"
#include "game/combat/ActionData.h"
#include "game/flow/Game.h"
#include "game/net/NetworkManager.h"

using namespace Keystone;

namespace
{

CharacterActions::ActionFunction g_ActionTable[CharacterActions::kActionTypes] = {};

void NormaliseLong(Vector2& v)
{
    const float lengthSquared = v.x * v.x + v.y * v.y;
    if (lengthSquared > 0.1f * 0.1f)
    {
        const float length = std::sqrt(lengthSquared);
        v.x /= length;
        v.y /= length;
    }
}

} // namespace

void CharacterActions::SetActionFunction(int32_t type, ActionFunction function)
{
    if (type >= 0 && type < kActionTypes)
        g_ActionTable[type] = function;
}

void CharacterActions::ClearActionFunctions()
{
    for (ActionFunction& function : g_ActionTable)
        function = nullptr;
}

void CharacterActions::SetBit(uint64_t& mask, int32_t type, bool on)
{
    if (type < 0 || type >= 64)
        return;
    if (on)
        mask |= uint64_t(1) << type;
    else
        mask &= ~(uint64_t(1) << type);
}

void CharacterActions::RequestAction(int32_t type, const uint32_t* params)
{
    if (type < 0 || type >= kActionTypes || IsRequested(type))
        return;
    SetBit(m_Requested, type, true);
    if (params != nullptr)
        _QueueRequest(type, params);
}

void CharacterActions::_QueueRequest(int32_t type, const uint32_t* params)
{
    if (m_Requests.count >= kSlotCount)
        return; // full: the bit stays, the parameters go
    int32_t index = 0;
    if (m_Requests.count > 0)
    {
        index = -1;
        for (int32_t i = 0; i < kSlotCount; ++i)
        {
            const Entry<Request>& entry = m_Requests.entries[i];
            if (entry.previous == -1 && entry.next == -1 && i != m_Requests.head)
            {
                index = i;
                break;
            }
        }
        if (index < 0)
            return;
    }
    Entry<Request>& entry = m_Requests.entries[index];
    entry.payload = {type, params[0], params[1]};
    entry.previous = m_Requests.tail;
    entry.next = -1;
    if (m_Requests.tail >= 0)
        m_Requests.entries[m_Requests.tail].next = index;
    else
        m_Requests.head = index;
    m_Requests.tail = index;
    ++m_Requests.count;
}

bool CharacterActions::Run(int32_t type, const RunArguments& arguments)
{
    if (m_Owner == nullptr || type < 0 || type >= kActionTypes)
        return false;
    if (ActionFunction function = g_ActionTable[type])
        return function(*this, type, arguments);
    RequestAction(type);
    return true;
}

bool CharacterActions::Run(int32_t type)
{
    return Run(type, RunArguments());
}

bool CharacterActions::Run(int32_t type, float a, float b, float c, float d)
{
    RunArguments arguments;
    arguments.values[0] = a;
    arguments.values[1] = b;
    arguments.values[2] = c;
    arguments.values[3] = d;
    arguments.count = 4;
    return Run(type, arguments);
}

void CharacterActions::Stop(int32_t type)
{
    SetBit(m_Requested, type, false);
    SetBit(m_Running, type, false);
}

void CharacterActions::StopAll()
{
    m_Slots = Pool<Running>();
    m_Running = 0;
    m_Requested = 0;
    m_Blocked = 0;
    m_RemoteRequested = 0;
}

void CharacterActions::Update(float dt, bool immediate)
{
    NormaliseLong(moveDirection);
    NormaliseLong(aimDirection);
    if (m_StunTimer > 0.0f)
    {
        m_StunTimer -= dt;
        if (m_StunTimer <= 0.0f)
        {
            m_StunTimer = 0.0f;
            if (m_Owner != nullptr)
                m_Owner->ResumeChannelAnimations();
        }
        return;
    }
    m_ThinkTimer -= dt;
    if (m_ThinkTimer > 0.0f)
    {
        _StepRunning(dt);
        return;
    }
    m_ThinkTimer = immediate ? 0.0f : kThinkPeriod;
    // Selection joins with the actions; until then requests wait.
    _StepRunning(dt);
}

void CharacterActions::_StepRunning(float)
{
    if (m_Slots.count == 0)
        hitFactor = 1.0f;
}

void CharacterActions::SetRequestFlags(int32_t creatureType, int32_t stage)
{
    RequestAction(ACTION_MOVE);
    if (creatureType == 28)
    {
        if (stage == 2)
            RequestAction(33);
        else if (stage == 3)
            RequestAction(34);
    }
    else if ((creatureType == 30 || creatureType == 33 || creatureType == 34 || creatureType == 35) &&
             stage >= 1 && stage <= 3)
    {
        RequestAction(32 + stage);
    }
}

const CharacterActions::Running* CharacterActions::FindRunning(int32_t type) const
{
    for (int32_t i = m_Slots.head; i >= 0; i = m_Slots.entries[i].next)
    {
        const Running& running = m_Slots.entries[i].payload;
        if (running.data != nullptr && running.data->GetActionType() == type)
            return &running;
    }
    return nullptr;
}

CharacterActions::Position CharacterActions::GetCurrent() const
{
    if (m_Slots.head < 0)
        return {};
    return {m_Slots.head, m_Slots.entries[m_Slots.head].next};
}

CharacterActions::Position CharacterActions::GetNext(const Position& position) const
{
    if (position.next < 0)
        return {};
    return {position.next, m_Slots.entries[position.next].next};
}

void CharacterActions::SetOwner(Character* owner)
{
    m_Owner = owner;
    if (owner == nullptr)
        return;
    Game* game = Game::Get();
    NetworkManager* network = NetworkManager::Get();
    const bool networked = game != nullptr && game->IsNetworkGame();
    m_Server = network != nullptr && network->IsServer();
    m_Local = game != nullptr && owner->GetNetworkID() == game->GetLocalPlayerID();
    const bool remotePlayer = networked && owner->IsPlayer() && !m_Local;
    m_Remote = remotePlayer || (networked && !m_Server && !m_Local);
}
