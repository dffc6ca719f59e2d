/*
 * Turns requests for actions into running actions of one character. Requests gather in a bit mask,
 * with their parameters in a small linked pool, until Update calls Select. Select walks the
 * creature type's actions by priority, works out which may run together, then stops, refreshes or
 * starts entries, sends the result over the network and steps what runs. Between selections Update
 * only steps. StepRunning rebuilds the running, cooldown and ban masks from the entries on each
 * pass, and the next selection reads them. SetOwner has to come first, as Run and Update do
 * nothing without an owner.
 */
#include "game/combat/CharacterActions.h"

#include <bit>
#include <cmath>

#include "engine/kernel/Application.h"
#include "engine/kernel/Log.h"
#include "game/actors/Character.h"
#include "game/combat/ActionData.h"
#include "game/combat/actions/ActionSupport.h"
#include "game/combat/actions/ActionTables.h"
#include "game/combat/actions/Implementations.h"
#include "game/flow/Game.h"
#include "game/net/NetworkManager.h"

using namespace Keystone;
using Actions::Bit;

namespace
{

// The shooting types whose starts stamp their shots for the network: 7 and 8 in the low word,
// 35 to 44 in the high word.
constexpr uint64_t kStampedTypes = 0x180ull | (0x1ff8ull << 32);

// Vectors of length 0.1 or less stay as they are, which also keeps zero away from the division.
// For example (0.3, 0.4) has a squared length of 0.25, so it is scaled by 2 to (0.6, 0.8), while
// (0.05, 0) is unchanged.
void NormaliseLong(Vector2& v)
{
    const float lengthSquared = v.x * v.x + v.y * v.y;
    if (lengthSquared > 0.01f)
    {
        const float inverse = 1.0f / std::sqrt(lengthSquared);
        v.x *= inverse;
        v.y *= inverse;
    }
}

int64_t ReadFrameClock(void*)
{
    Application* application = Application::GetInstance();
    Timer* timer = application != nullptr ? application->GetTimer() : nullptr;
    return timer != nullptr ? timer->GetTotalUs() : 0;
}

template <class Payload>
int32_t Append(CharacterActions::Pool<Payload>& pool)
{
    if (pool.count >= CharacterActions::kSlotCount)
        return -1;
    // The lowest free entry, found from the list itself: only the entries in use (already in the
    // cache) are read, not the whole pool.
    uint32_t used = 0;
    for (int32_t i = pool.first; i >= 0; i = pool.entries[i].next)
        used |= 1u << i;
    // The count of trailing ones is the lowest free index: with entries 0, 1 and 3 in use the mask
    // is 1011 in binary, which gives 2. The entry still goes to the tail of the list, so list
    // order is the order of adding, not of index.
    const int32_t index = std::countr_one(used);
    if (index >= CharacterActions::kSlotCount)
        return -1;
    auto& entry = pool.entries[index];
    entry.previous = pool.last;
    entry.next = -1;
    if (pool.last >= 0)
        pool.entries[pool.last].next = index;
    else
        pool.first = index;
    pool.last = index;
    ++pool.count;
    return index;
}

// Takes an entry out of the list but leaves its payload for the caller to clear. The index must be
// in the list: an entry with both links at -1 is taken for the sole one, and the list would lose
// its first and last.
template <class Payload>
void Unlink(CharacterActions::Pool<Payload>& pool, int32_t index)
{
    auto& entry = pool.entries[index];
    if (entry.previous >= 0)
        pool.entries[entry.previous].next = entry.next;
    else
        pool.first = entry.next;
    if (entry.next >= 0)
        pool.entries[entry.next].previous = entry.previous;
    else
        pool.last = entry.previous;
    entry.previous = -1;
    entry.next = -1;
    --pool.count;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Construction and owner

CharacterActions::CharacterActions() : m_Timer(FrameClock()) {}

CharacterActions::~CharacterActions() = default;

Timer::Clock CharacterActions::FrameClock()
{
    return Timer::Clock{&ReadFrameClock, nullptr, 1000000};
}

void CharacterActions::SetClock(const Timer::Clock& clock)
{
    m_Timer = Timer(clock);
}

void CharacterActions::SetActionFunction(int32_t type, ActionFunction function)
{
    Actions::SetRequestFunction(type, function);
}

void CharacterActions::ClearActionFunctions()
{
    Actions::FillRequestTable();
}

// Works out the network roles once, from the game and network state at the time of the call; they
// are not followed later. Clearing the owner leaves the earlier flags as they were.
void CharacterActions::SetOwner(Character* owner)
{
    m_Owner = owner;
    if (owner == nullptr)
        return;
    Game* game = Game::Get();
    NetworkManager* network = NetworkManager::Get();
    const bool host = network != nullptr && network->IsServer();
    m_Networked = game != nullptr && game->IsNetworkGame();
    m_LocalPlayer = game != nullptr && owner->GetNetworkID() == game->GetLocalPlayerID();
    m_RemotePlayer = m_Networked && owner->IsPlayer() && !m_LocalPlayer;
    // Another player's character is remote on the host as well as on clients. A character that is
    // not a player is remote only on clients, because the host selects its actions. The local
    // player's own character is never remote.
    m_Remote = m_RemotePlayer || (m_Networked && !host && !m_LocalPlayer);
}

// ---------------------------------------------------------------------------------------
// Requests

void CharacterActions::RequestWords(int32_t type, const uint32_t* words)
{
    if (words == nullptr)
    {
        Request(type);
        return;
    }
    ActionParam param;
    param.words[0] = words[0];
    param.words[1] = words[1];
    Request(type, &param);
}

void CharacterActions::Request(int32_t type, const ActionParam* param)
{
    if (!Actions::IsActionType(type))
    {
        KS_LOG(WARNING, CharacterActions::Request, 1, "Action type %i is not one of the 52; not requested",
               type);
        return;
    }
    // The first request of a type wins until the bit is cleared: a repeat is ignored together with
    // its parameter, even when the first one came without any.
    if ((m_RequestMask & Bit(type)) != 0)
        return;
    m_RequestMask |= Bit(type);
    if (param != nullptr)
        _QueueRequest(type, *param);
}

void CharacterActions::_QueueRequest(int32_t type, const ActionParam& param)
{
    const int32_t index = Append(m_Requests);
    if (index < 0)
        return; // full: the bit stays, the parameter goes
    m_Requests.entries[index].payload = RequestEntry{type, param};
}

void CharacterActions::_RemoveRequest(int32_t index)
{
    Unlink(m_Requests, index);
    m_Requests.entries[index].payload = RequestEntry();
}

const ActionParam* CharacterActions::FindRequestParam(int32_t type) const
{
    for (int32_t i = m_Requests.first; i >= 0; i = m_Requests.entries[i].next)
    {
        if (m_Requests.entries[i].payload.type == type)
            return &m_Requests.entries[i].payload.param;
    }
    return nullptr;
}

// Calls the type's request function at once and hands back its result, whereas Request only marks
// the type for the next selection.
bool CharacterActions::Run(int32_t type, const ActionArgs& arguments)
{
    if (m_Owner == nullptr)
        return false;
    if (!Actions::IsActionType(type))
    {
        KS_LOG(WARNING, CharacterActions::Run, 1, "Action type %i is not one of the 52; not run", type);
        return false;
    }
    return Actions::GetRequestFunction(type)(*this, type, arguments);
}

void CharacterActions::SetRequestFlags(int32_t creatureType, int32_t stage)
{
    if (!IsRequested(ACTION_MOVE))
        Request(ACTION_MOVE);
    if (creatureType == 28)
    {
        if (stage == 2)
            Request(ACTION_MOVE_3);
        else if (stage == 3)
            Request(ACTION_MOVE_4);
    }
    else if ((creatureType == 30 || creatureType == 33 || creatureType == 34 || creatureType == 35) &&
             stage >= 1 && stage <= 3)
    {
        // Stages 1 to 3 map to types 33 to 35, so stage 2 requests type 34.
        Request(32 + stage);
    }
}

void CharacterActions::SetReceivedRequestMask(uint64_t mask)
{
    if ((mask & ~Actions::kKnownTypesMask) != 0)
    {
        KS_LOG(WARNING, CharacterActions::SetReceivedRequestMask, 1,
               "Received action mask 0x%016llx names types beyond 51; those bits are dropped",
               static_cast<unsigned long long>(mask));
    }
    // Replaces the earlier mask and is kept: Select copies it into the requests at each selection
    // of a remote character, so an action stays requested until a new mask arrives. The spawn bit
    // of a remote player is the exception handled there.
    m_ReceivedRequests = mask & Actions::kKnownTypesMask;
}

void CharacterActions::SetReceivedRefreshMask(uint64_t mask)
{
    if ((mask & ~Actions::kKnownTypesMask) != 0)
    {
        KS_LOG(WARNING, CharacterActions::SetReceivedRefreshMask, 1,
               "Received refresh mask 0x%016llx names types beyond 51; those bits are dropped",
               static_cast<unsigned long long>(mask));
    }
    // Unlike the request mask this one serves a single selection, as Select clears it after
    // applying it.
    m_ReceivedRefresh = mask & Actions::kKnownTypesMask;
}

void CharacterActions::SetPauseTime(float seconds)
{
    m_PauseTime = seconds;
    // The factors drop at once, so the pause already counts for code that reads them before the
    // next Update.
    hitFactor = 0.0f;
    translationFactor = 0.0f;
    rotationFactor = 0.0f;
    repelEnabled = false;
}

// Changes the bit alone; no entry is started or stopped. StepRunning rebuilds the mask from the
// entries, so the change lasts until the next pass at most.
void CharacterActions::SetRunning(int32_t type, bool on)
{
    if (!Actions::IsActionType(type))
        return;
    if (on)
        m_RunningMask |= Bit(type);
    else
        m_RunningMask &= ~Bit(type);
}

// ---------------------------------------------------------------------------------------
// Running entries

ActionInstance* CharacterActions::FindRunning(int32_t type)
{
    for (int32_t i = m_Running.first; i >= 0; i = m_Running.entries[i].next)
    {
        if (m_Running.entries[i].payload.GetType() == type)
            return &m_Running.entries[i].payload;
    }
    return nullptr;
}

ActionInstance* CharacterActions::GetTopRunning()
{
    ActionInstance* top = nullptr;
    int32_t topPriority = -1;
    for (int32_t i = m_Running.first; i >= 0; i = m_Running.entries[i].next)
    {
        ActionInstance& instance = m_Running.entries[i].payload;
        if (instance.state >= ActionInstance::kEnding || instance.data == nullptr)
            continue;
        const int32_t priority = instance.data->GetPriority();
        // Negative priorities never become the top. The strict comparison leaves a tie with the
        // entry added first: priorities 3, 5, 5 return the second entry.
        if (priority >= 0 && priority > topPriority)
        {
            top = &instance;
            topPriority = priority;
        }
    }
    return top;
}

// The position carries the index of the following entry too, so a walk can go on after the current
// entry has been removed. The following entry itself must stay in the list until GetNext has been
// called.
CharacterActions::Position CharacterActions::GetCurrent() const
{
    if (m_Running.first < 0)
        return {};
    return {m_Running.first, m_Running.entries[m_Running.first].next};
}

CharacterActions::Position CharacterActions::GetNext(const Position& position) const
{
    if (position.next < 0)
        return {};
    return {position.next, m_Running.entries[position.next].next};
}

void CharacterActions::_RemoveRunning(int32_t index)
{
    Unlink(m_Running, index);
    m_Running.entries[index].payload.Reset(); // frees what the action owned
}

void CharacterActions::Start(int32_t type)
{
    Actions::ActionsManager* manager = Actions::ActionsManager::Get();
    const int32_t creatureType = m_Owner != nullptr ? m_Owner->GetCreatureType() : -1;
    Actions::ActionData* data = manager != nullptr ? manager->GetActionAt(creatureType, type) : nullptr;
    if (data == nullptr)
    {
        const char* name = creatureType >= 0 && creatureType < Character::kCreatureTypeCount
                               ? Character::kCreatureTypeNames[creatureType]
                               : "< undefined >";
        KS_LOG(INFO, CharacterActions::Start, 1, "Theres no action %i resource defined for creature type %s",
               type, name);
        return;
    }
    if (IsRunning(type) || IsCoolingDown(type))
        return;
    m_RunningMask |= Bit(type);
    const int32_t index = Append(m_Running);
    if (index < 0)
        return; // full: dropped; the running bit goes at the next step
    ActionInstance& instance = m_Running.entries[index].payload;
    instance.Reset();
    instance.duration = 0.0f;
    instance.data = data;
    // The parameter is copied into the entry because Select drops the request from the pool once
    // the action runs.
    if (const ActionParam* param = FindRequestParam(type))
        instance.param = *param;
}

// Forces the entry into its ending state, gives it one step there and then calls its stop
// callback. The entry stays in the list, so callers can keep walking; StepRunning or StopAll
// removes it later.
void CharacterActions::StopSlot(int32_t slot)
{
    ActionInstance& instance = m_Running.entries[slot].payload;
    instance.state = ActionInstance::kEnding;
    instance.elapsed = 0.1f;
    instance.animationTime = 0.1f;
    // A step of zero seconds keeps elapsed at the 0.1 set above while the action's implementation,
    // or the default step, handles the ending.
    Actions::StepSlot(*this, instance, 0.0f);
    instance.CallStopCallback(*this);
    const int32_t type = instance.GetType();
    m_RunningMask &= ~Bit(type);
}

void CharacterActions::Stop(int32_t type)
{
    if (!Actions::IsActionType(type))
        return;
    // The request goes too, otherwise the next selection could start the action again.
    m_RequestMask &= ~Bit(type);
    for (int32_t i = m_Running.first; i >= 0; i = m_Running.entries[i].next)
    {
        const ActionInstance& instance = m_Running.entries[i].payload;
        if (instance.GetType() == type && instance.state < ActionInstance::kEnding)
        {
            StopSlot(i);
            return;
        }
    }
}

void CharacterActions::StopAll()
{
    // StepRunning holds indices into the list while it walks, so a call from an action's
    // implementation during that pass has no effect.
    if (m_Stepping)
        return;
    for (int32_t i = m_Running.first; i >= 0;)
    {
        const int32_t next = m_Running.entries[i].next;
        StopSlot(i);
        i = next;
    }
    // Removal waits until each entry has been through StopSlot, so the callbacks of the first loop
    // still find the other entries in the list.
    while (m_Running.first >= 0)
        _RemoveRunning(m_Running.first);
    m_RunningMask = 0;
    m_RequestMask = 0;
    m_Cooldown = 0;
    m_Banned = 0;
}

// Only an action past half its duration is refreshed: with a duration of 2 seconds, 1.0 elapsed is
// refused and 1.2 accepted. The bit set in the caller's mask marks what has to be reported to the
// network.
void CharacterActions::Refresh(int32_t type, uint64_t& refreshed)
{
    ActionInstance* instance = FindRunning(type);
    if (instance != nullptr && instance->state >= ActionInstance::kRunning &&
        instance->state < ActionInstance::kCooldown && instance->elapsed > instance->duration * 0.5f)
    {
        instance->state = ActionInstance::kRefreshed;
        refreshed |= Bit(type);
    }
    else
    {
        refreshed &= ~Bit(type);
    }
}

// ---------------------------------------------------------------------------------------
// Frame step

bool CharacterActions::_CanSelect() const
{
    Actions::ActionsManager* manager = Actions::ActionsManager::Get();
    return m_Owner != nullptr && m_Owner->GetModel() != nullptr && manager != nullptr &&
           manager->IsInitialized();
}

void CharacterActions::Update(float dt, bool immediate)
{
    if (m_Owner == nullptr)
        return;
    NormaliseLong(facing);
    NormaliseLong(moveDirection);
    if (m_PauseTime > 0.0f)
    {
        m_PauseTime -= dt;
        if (m_PauseTime >= 0.0f)
        {
            hitFactor = 0.0f;
            translationFactor = 0.0f;
            rotationFactor = 0.0f;
            repelEnabled = false;
            return;
        }
        m_PauseTime = 0.0f;
        m_Owner->ResumeChannelAnimations();
    }
    m_ThinkTimer -= dt;
    // Between selections new requests just gather. Passing the running mask as the requests makes
    // running actions count as still wanted, which lets a continuous one restart at its end. With
    // nothing running, selection does not wait for the timer.
    if (m_ThinkTimer > 0.0f && m_Running.count > 0)
    {
        StepRunning(dt, m_RunningMask);
        return;
    }
    // With immediate set the timer is left at zero, so the next Update selects again instead of
    // waiting for the period.
    m_ThinkTimer = immediate ? 0.0f : kThinkPeriod;
    Select(dt);
}

void CharacterActions::Select(float dt)
{
    if (!_CanSelect())
    {
        // Nothing can run: the character takes hits and moves as one with nothing running.
        StopAll();
        hitFactor = 1.0f;
        translationFactor = 1.0f;
        rotationFactor = 1.0f;
        repelEnabled = true;
        return;
    }
    // The time gathered for the character-state send (only a networked character sends).
    if (m_Networked)
        m_SinceStateSendUs += static_cast<uint64_t>(std::max<int64_t>(m_Timer.Update(), 0));
    // Built afresh by each selection and kept until the next one, because StepRunning reads it to
    // decide whether an ending action may restart.
    m_Admitted = 0;

    if (m_Remote)
    {
        // Whatever was requested locally is overwritten, so a remote character follows the
        // received mask alone.
        m_RequestMask = m_ReceivedRequests;
        if (m_RemotePlayer)
        {
            moveDirection = m_ReceivedMove;
            facing = m_ReceivedFacing;
            if (m_ReceivedMoving)
                m_RequestMask |= Bit(ACTION_MOVE);
            if ((m_ReceivedRequests & Bit(ACTION_SPAWN)) != 0)
                m_ReceivedRequests = 0; // the spawn is taken once
        }
    }

    // Taken before the masks change, as the top running action has a claim of its own in the walk
    // below.
    ActionInstance* current = GetTopRunning();
    const int32_t currentType = current != nullptr ? current->GetType() : -1;

    // Idle is requested at each selection so that there is a candidate when nothing else is
    // wanted. Bans come off afterwards and so outrank every request, idle included.
    m_RequestMask |= Bit(ACTION_IDLE);
    m_RequestMask &= ~m_Banned;

    // Selection over the creature type's actions, highest priority first.
    uint64_t claimed = 0;
    uint64_t considered = 0;
    uint64_t queued = 0;
    uint64_t refreshable = 0;
    Actions::ActionsManager* manager = Actions::ActionsManager::Get();
    const auto& sorted = manager->GetSortedList(m_Owner->GetCreatureType());
    // Until something claims the first place, each action passed is noted in considered. The claim
    // goes to the top running action or to a requested one off cooldown, whichever comes first.
    // After that, an action joins only if it is requested or running and still admitted by those
    // chosen before it.
    for (Actions::ActionData* action : sorted)
    {
        if (action == nullptr)
            continue;
        const int32_t t = action->GetActionType();
        if (!Actions::IsActionType(t))
            continue;
        const uint64_t b = Bit(t);
        const uint64_t couples = action->GetCouples();
        // Tested before this action can claim a place, so a type that wins in this very pass may
        // be marked as queued too. The mask arithmetic at the end of the selection takes it out
        // again once it runs.
        if (action->IsQueueable() && (m_RequestMask & b) != 0 && (m_Admitted & b) == 0)
            queued |= b;
        if (claimed == 0)
        {
            considered |= b;
            // The current action needs no request to hold its place; only a requested action ahead
            // of it in the list can claim first, and then the current one survives only if it is
            // admitted as a couple.
            if (t == currentType)
            {
                m_Admitted |= couples | b;
                claimed = b;
                if (current->state >= ActionInstance::kRunning && current->state < ActionInstance::kEnding &&
                    !action->IsRefreshable())
                    m_RequestMask |= b;
            }
            else
            {
                // Passed over but already in considered, so the type stays admitted and is not
                // stopped if it happens to be running beside the current action.
                if ((m_RequestMask & b) == 0 || (m_Cooldown & b) != 0)
                    continue;
                m_Admitted |= couples | b;
                claimed = b;
            }
        }
        if (((m_RequestMask | m_RunningMask) & b) != 0 && (m_Admitted & b) != 0)
        {
            claimed |= b;
            // Each chosen action narrows the set to its own couples, while those already
            // considered stay in. If A couples with B and C, but B only with A, then choosing A
            // admits A, B and C, and choosing B cuts that to A and B, so C cannot join.
            m_Admitted = (m_Admitted & couples) | considered | b;
            if (action->IsRefreshable())
                refreshable |= b;
            else
                refreshable &= ~b;
            considered |= b;
        }
    }

    // Apply: stop what lost its place, refresh, start what won one.
    uint64_t refreshed = 0;
    // A copy, because StopSlot and Start change the member while the loop still needs the state
    // from before.
    const uint64_t running = m_RunningMask;
    // The loop ends after the highest bit set in either mask: 0x21 is done after type 5. The test
    // against 64 comes first because shifting a 64-bit value by 64 is undefined.
    for (int32_t t = 0; t < 64 && ((running | claimed) >> t) != 0; ++t)
    {
        const uint64_t b = Bit(t);
        const bool isRunning = (running & b) != 0;
        const bool admitted = (m_Admitted & b) != 0;
        const bool requested = (m_RequestMask & b) != 0;
        if (isRunning && !admitted)
        {
            if ((m_Cooldown & b) == 0)
            {
                for (int32_t i = m_Running.first; i >= 0; i = m_Running.entries[i].next)
                {
                    if (m_Running.entries[i].payload.GetType() == t)
                    {
                        StopSlot(i);
                        break;
                    }
                }
            }
        }
        else if (isRunning && requested && (refreshable & b) != 0)
        {
            // A remote character refreshes only the types named in the received mask, so that the
            // local clock alone cannot trigger one.
            if (!m_Remote || (m_ReceivedRefresh & b) != 0)
                Refresh(t, refreshed);
        }
        else if (!isRunning && admitted && requested)
        {
            Start(t);
        }
    }

    hitFactor = 1.0f;
    translationFactor = 1.0f;
    rotationFactor = 1.0f;
    repelEnabled = true;
    // Kept for StepRunning, since the member is cleared or rewritten just below.
    const uint64_t requests = m_RequestMask;
    if (queued == 0)
    {
        m_RequestMask = 0;
        while (m_Requests.first >= 0)
            _RemoveRequest(m_Requests.first);
    }
    else
    {
        for (int32_t i = m_Requests.first; i >= 0;)
        {
            const int32_t next = m_Requests.entries[i].next;
            const int32_t type = m_Requests.entries[i].payload.type;
            // A parameter survives only while its type is queued and not yet running; a started
            // action already holds its own copy.
            if (!Actions::IsActionType(type) || (queued & Bit(type)) == 0 || (m_RunningMask & Bit(type)) != 0)
                _RemoveRequest(i);
            i = next;
        }
        // The exclusive or drops queued types that got to run and keeps the waiting ones. With
        // 0110 running and 1010 queued the result is 1100: bit 1 was served, bit 2 is running and
        // stays requested, bit 3 still waits.
        m_RequestMask = m_RunningMask ^ queued;
    }
    m_ReceivedRefresh = 0;

    // Has to come before the step: stamping looks for entries still in the started state, which
    // the default step turns into running.
    _SendState(refreshed);

    if (m_Running.count > 0)
        StepRunning(dt, requests);
}

void CharacterActions::_SendState(uint64_t refreshed)
{
    if (!m_Networked)
    {
        m_LastSentMask = m_RunningMask;
        return;
    }
    if (m_Remote)
        return;
    NetworkManager* network = NetworkManager::Get();
    const int32_t ownerID = m_Owner->GetNetworkID();
    if (refreshed != 0 && network != nullptr)
    {
        // The owner's ID fills the low word and the refreshed types the high word: owner 5
        // refreshing type 4 gives 0x0000001000000005.
        const uint64_t argument =
            uint64_t(static_cast<uint32_t>(ownerID)) | (uint64_t(uint32_t(refreshed)) << 32);
        network->SendGameEvent(13, argument);
    }
    if (m_RunningMask != m_LastSentMask)
    {
        // The difference holds stops as well as starts, hence the check below for entries that are
        // still in the started state before stamping.
        const uint64_t changed = m_RunningMask ^ m_LastSentMask;
        if ((changed & kStampedTypes) != 0)
        {
            for (int32_t i = m_Running.first; i >= 0; i = m_Running.entries[i].next)
            {
                ActionInstance& instance = m_Running.entries[i].payload;
                if (instance.state == ActionInstance::kStarted &&
                    (Bit(instance.GetType()) & kStampedTypes) != 0)
                    _StampShot(instance);
            }
        }
        m_LastSentMask = m_RunningMask;
        if (network != nullptr)
            network->SendActionState(ownerID, m_RunningMask & ~refreshed);
    }
    // The time is added up in Select, so the send comes with the first selection after the period
    // has passed, and time beyond the period is not carried over.
    if (m_LocalPlayer && m_SinceStateSendUs > kCharacterStatePeriodUs)
    {
        if (network != nullptr)
            network->SendCharacterState(m_Owner);
        m_SinceStateSendUs = 0;
    }
}

// Rewrites the parameter of a new shot into its network form: whole yaw, low 16 bits of the
// weapon's ID, and a fresh object ID in the second word. The yaw is read as a float first, before
// the halves are written. The cast drops the fraction, so 87.9 becomes 87.
void CharacterActions::_StampShot(ActionInstance& instance)
{
    const float yaw = instance.param.GetFloat(0);
    instance.param.SetHalf(0, static_cast<int16_t>(static_cast<int32_t>(yaw)));
    instance.param.SetHalf(1, static_cast<int16_t>(Actions::HeldWeaponNetworkID(*m_Owner) & 0xffff));
    Game* game = Game::Get();
    int32_t slot = 8;
    if (m_LocalPlayer && game != nullptr)
    {
        slot = game->GetLocalPlayerSlot();
        if (slot < 0 || slot > 7)
            slot = 8;
    }
    // Slots 0 to 7 belong to local players; anything else uses 8. Without a game the ID is just
    // that slot shifted up, 8 << 27 = 0x40000000.
    const uint32_t id =
        game != nullptr ? game->NewNetworkObjectID(m_LocalPlayer ? slot : 8) : (uint32_t(8) << 27);
    instance.param.words[1] = id;
}

// ---------------------------------------------------------------------------------------
// The step of one running action: beside the state's own loop, which it serves every frame.

namespace Actions
{

namespace
{

// The implementations of the creature type's table, read in place.
const Implementation* TableFor(int32_t creatureType)
{
    return TableOf(creatureType) == 2 ? ImplementationTables::s_Current.table2
                                      : ImplementationTables::s_Current.table1;
}

// The step of one running action, with the implementations of its owner's table at hand (null
// without an owner). `called` tells whether an implementation ran: it may have changed the owner
// or its creature type, and with them the table of the next entry.
inline void StepWith(CharacterActions& actions, ActionInstance& instance, float dt,
                     const Implementation* implementations, bool& called)
{
    // Time runs in every state, cooldown included, and is added before the implementation sees the
    // entry.
    instance.elapsed += dt;
    const int32_t type = instance.GetType();
    if (instance.state < ActionInstance::kEnding)
    {
        // A weapon action in its main phase keeps the other two weapon actions from starting.
        if (type == ACTION_SHOOT)
            actions.Ban(0x60);
        else if (type == ACTION_CHARGE)
            actions.Ban(0xc0);
        else if (type == ACTION_MELEE)
            actions.Ban(0xa0);
    }
    if (implementations != nullptr && IsActionType(type))
    {
        // The types without a step of their own hold NoAction, which only hands over to the
        // default step below: no call for them.
        const Implementation implementation = implementations[type];
        if (implementation != nullptr && implementation != &NoAction)
        {
            called = true;
            // True means the implementation has handled the state itself; false lets the default
            // transitions below run as well.
            if (implementation(actions, instance))
                return;
        }
    }
    switch (instance.state)
    {
        case ActionInstance::kStarted:
            instance.elapsed = 0.0f;
            instance.duration = 1.0f;
            instance.state = ActionInstance::kRunning;
            break;
        // Back to running without touching elapsed or duration, unlike a fresh start, which resets
        // both.
        case ActionInstance::kRestarted:
        case ActionInstance::kRefreshed:
            instance.state = ActionInstance::kRunning;
            break;
        case ActionInstance::kRunning:
            instance.Finish();
            break;
        case ActionInstance::kEnding:
            instance.End();
            break;
        case ActionInstance::kCooldown:
            if (instance.data == nullptr || instance.elapsed > instance.data->GetCooldown())
                instance.state = ActionInstance::kFinished;
            break;
        default:
            break;
    }
}

} // namespace

// Steps a single entry outside the StepRunning pass, so it looks the table up itself and has no
// use for the called flag.
void StepSlot(CharacterActions& actions, ActionInstance& instance, float dt)
{
    Character* owner = actions.GetOwner();
    bool called = false;
    StepWith(actions, instance, dt, owner != nullptr ? TableFor(owner->GetCreatureType()) : nullptr, called);
}

} // namespace Actions

void CharacterActions::StepRunning(float dt, uint64_t requests)
{
    if (!_CanSelect())
    {
        StopAll();
        return;
    }
    hitFactor = 1.0f;
    translationFactor = 1.0f;
    rotationFactor = 1.0f;
    repelEnabled = true;
    // The masks are emptied and filled again entry by entry, so an implementation called during
    // the pass sees only what has been stepped so far.
    m_Banned = 0;
    m_RunningMask = 0;
    m_Cooldown = 0;
    m_Stepping = true;
    // The owner's table is looked up once for the whole pass, and again only after an
    // implementation has run (it may change the owner's creature type).
    const Actions::Implementation* implementations = Actions::TableFor(m_Owner->GetCreatureType());
    bool called = false;
    auto step = [&](ActionInstance& instance)
    {
        Actions::StepWith(*this, instance, dt, implementations, called);
        if (called)
        {
            called = false;
            implementations = m_Owner != nullptr ? Actions::TableFor(m_Owner->GetCreatureType()) : nullptr;
        }
    };
    for (int32_t i = m_Running.first; i >= 0;)
    {
        // Read before the step, because removing the entry resets its links.
        const int32_t next = m_Running.entries[i].next;
        ActionInstance& instance = m_Running.entries[i].payload;
        const int32_t type = instance.GetType();
        const uint64_t b = Bit(type);
        if (instance.state == ActionInstance::kEnding)
        {
            // A continuous action that is still requested and admitted goes round again instead of
            // ending. Otherwise the entry takes its ending step without a running bit, and so no
            // longer counts as running.
            if ((requests & b) != 0 && (m_Admitted & b) != 0 && instance.data != nullptr &&
                instance.data->IsContinuous())
            {
                instance.state = ActionInstance::kRestarted;
                m_RunningMask |= b;
            }
            step(instance);
        }
        else if (instance.state == ActionInstance::kCooldown)
        {
            step(instance);
        }
        else if (instance.state >= ActionInstance::kFinished && instance.state < ActionInstance::kRefreshed)
        {
        }
        else
        {
            step(instance);
            m_RunningMask |= b;
        }
        // The state is read again, as the step may have changed it: an action that has just
        // entered cooldown loses the running bit set above.
        if (instance.state == ActionInstance::kCooldown)
        {
            m_RunningMask &= ~b;
            m_Cooldown |= b;
        }
        else if (instance.state >= ActionInstance::kFinished && instance.state < ActionInstance::kRefreshed)
        {
            // A finished entry gets one last step, so its implementation can see the final state
            // before the entry is reset.
            step(instance);
            m_RunningMask &= ~b;
            _RemoveRunning(i);
            i = next;
            continue;
        }
        // Only running entries count. The hit factor takes the smallest value while the others
        // multiply: two actions with 0.5 and 0.8 give a hit factor of 0.5 but a translation factor
        // of 0.4. A single action without repel turns it off for the frame.
        if ((m_RunningMask & b) != 0 && instance.data != nullptr)
        {
            const Actions::ActionData& data = *instance.data;
            repelEnabled = repelEnabled && data.GetRepelEnabled();
            hitFactor = std::min(hitFactor, data.GetHitFactor());
            translationFactor *= data.GetTranslationFactor();
            rotationFactor *= data.GetRotationFactor();
        }
        i = next;
    }
    // The held weapon's own factors, firing or not.
    float turnRate = 1.0f;
    float translation = 1.0f;
    if (m_Owner->GetWeapon() != nullptr &&
        Actions::HeldWeaponFactors(*m_Owner, IsRunning(ACTION_SHOOT), turnRate, translation))
    {
        rotationFactor *= turnRate;
        translationFactor *= translation;
    }
    m_Stepping = false;
}
