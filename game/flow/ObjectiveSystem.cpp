/*
 * Builds the chain of objectives for a co-operative mission, plays it one primary at a time and
 * decides when the mission is won or lost. The registry holds plain pointers to the objectives
 * that have registered, while the active list holds a reference to each chosen one.
 * SelectObjectives fills the active list on the deciding machine, and ReceiveObjectiveList
 * rebuilds it on a connected client from the ids it is sent. Update then starts countdowns and
 * runs the end timer, OnObjectiveEnded turns a failed primary into a loss, and both outcomes pass
 * through _OnMissionEnd. Clients follow the host's events through OnObjectiveEvent and schedule
 * nothing themselves.
 */
#include "game/flow/ObjectiveSystem.h"

#include <algorithm>
#include <cstdlib>

#include "engine/kernel/Log.h"
#include "engine/kernel/Random.h"
#include "engine/script/ScriptManager.h"
#include "game/actors/Character.h"
#include "game/flow/Game.h"
#include "game/flow/LuaLiteral.h"
#include "game/flow/Objective.h"
#include "game/map/Map.h"
#include "game/net/BitStream.h"
#include "game/net/NetworkManager.h"

using namespace Keystone;

namespace
{

constexpr int32_t kEndAction = 15;
constexpr int32_t kStoppedAtEnd[5] = {17, 18, 20, 21, 25};
constexpr float kMissionEndSeconds = 5.0f;
// Written into the end timer once the mission end has been requested. The won or lost flag stays
// set, so a timer left below zero would repeat the request on the next frame.
constexpr float kHandedOver = 100000.0f;

bool IsCooperative()
{
    const Game* game = Game::Get();
    return game != nullptr && game->GetGameMode() == Game::GM_COOPERATIVE;
}

// Without a map the share is 100, which lets every primary of an order play.
float ObjectivePercentage()
{
    Map* map = Map::GetCurrentMap();
    return map != nullptr ? static_cast<float>(map->Get("ObjectivePercentage").ToInt()) : 100.0f;
}

} // namespace

ObjectiveSystem::~ObjectiveSystem()
{
    _ClearActive();
}

void ObjectiveSystem::onCreate()
{
    SetUpdatePriority(kUpdatePriority);
}

void ObjectiveSystem::onInit()
{
    m_EndTimer = 0.0f;
    m_Current.Claim();
}

// False on the host, without a network manager and after the connection is lost. In each of these
// cases the machine schedules and decides for itself.
bool ObjectiveSystem::_IsConnectedClient()
{
    NetworkManager* network = NetworkManager::Get();
    return network != nullptr && !network->IsServer() && network->IsConnected();
}

// The registry takes no reference, so an objective has to be unregistered before it is destroyed.
void ObjectiveSystem::RegisterObjective(Objective* objective)
{
    ScopedLock guard(m_Lock);
    m_Registry.push_back(objective);
}

void ObjectiveSystem::UnregisterObjective(Objective* objective)
{
    ScopedLock guard(m_Lock);
    const auto found = std::find(m_Registry.begin(), m_Registry.end(), objective);
    if (found == m_Registry.end())
    {
        KS_LOG(ERROR, ObjectiveSystem::UnregisterObjective, 1, "Objective not registered - %s",
               objective != nullptr ? objective->GetName().c_str() : "");
        return;
    }
    // Removing one registered objective drops the whole active list, not just its own entry. An
    // objective that was not registered returns above and leaves the chain as it is.
    m_Registry.erase(found);
    _ClearActive();
}

// The copy lets callers walk the list without holding the lock. It adds no references to the
// objectives.
std::vector<Objective*> ObjectiveSystem::CopyRegistry()
{
    ScopedLock guard(m_Lock);
    return m_Registry;
}

void ObjectiveSystem::_ClearActive()
{
    std::vector<Objective*> active;
    // The list is emptied before the first Release, so code that comes back here during a release
    // finds no entry to release a second time.
    active.swap(m_Active);
    for (Objective* objective : active)
        objective->Release();
}

void ObjectiveSystem::SelectObjectives()
{
    m_Won = false;
    m_Lost = false;
    m_EndTimer = 0.0f;
    _ClearActive();
    const std::vector<Objective*> registry = CopyRegistry();
    // The selection order starts as the designer's order. A value of 0 therefore marks an
    // objective without a fixed place that has not been drawn yet, and append takes it out of
    // later draws by giving it a number of 1 or more.
    for (Objective* objective : registry)
        objective->SetSelectionOrder(objective->GetOrder());
    // A client stops with an empty list and waits for the host's choice.
    if (!IsCooperative() || _IsConnectedClient())
        return;
    // The reference taken here is given back by _ClearActive, or by Update when the objective is
    // deleted.
    const auto append = [this](Objective* objective, int32_t order) {
        objective->AddRef();
        m_Active.push_back(objective);
        objective->SetSelectionOrder(order);
    };
    // Counts the chosen primaries across all orders, so their selection orders have no gaps even
    // when an order yields none or several. A secondary gets the order number of the pass and
    // leaves the counter alone.
    int32_t counter = 1;
    for (int32_t o = 1; o <= 9; ++o)
    {
        std::vector<Objective*> primaries;
        std::vector<Objective*> secondaries;
        for (Objective* objective : registry)
        {
            if (objective->GetType() == OBJECTIVE_NONE || objective->GetOrder() != o)
                continue;
            (objective->IsPrimary() ? primaries : secondaries).push_back(objective);
        }
        if (!primaries.empty())
        {
            // Primaries are drawn at random until the unpicked rest is no larger than its share of
            // the original count. With 3 primaries and 50 percent the limit is 1.5: two are drawn,
            // at sizes 3 and 2, and the loop stops at size 1. With 100 percent the limit is 0 and
            // all three play, in random order.
            const float n0 = static_cast<float>(primaries.size());
            // The share is read on every pass, as a float product.
            while (static_cast<float>(primaries.size()) > (1.0f - ObjectivePercentage() * 0.01f) * n0)
            {
                const std::size_t k = static_cast<std::size_t>(Random()) % primaries.size();
                append(primaries[k], counter++);
                primaries.erase(primaries.begin() + static_cast<std::ptrdiff_t>(k));
            }
        }
        else
        {
            // No primary is fixed to this order, so one order-0 primary fills the place, if there
            // is one left.
            std::vector<Objective*> random;
            for (Objective* objective : registry)
            {
                if (objective->GetType() != OBJECTIVE_NONE && objective->IsPrimary() &&
                    objective->GetSelectionOrder() == 0)
                    random.push_back(objective);
            }
            if (!random.empty())
                append(random[static_cast<std::size_t>(Random()) % random.size()], counter++);
        }
        // Order-0 secondaries join the draw when this order has none of its own, or while nothing
        // at all has been chosen. Each order adds at most one secondary, placed after the
        // primaries of that order.
        if (m_Active.empty() || secondaries.empty())
        {
            for (Objective* objective : registry)
            {
                if (objective->GetType() != OBJECTIVE_NONE && !objective->IsPrimary() &&
                    objective->GetSelectionOrder() == 0)
                    secondaries.push_back(objective);
            }
        }
        if (!secondaries.empty())
            append(secondaries[static_cast<std::size_t>(Random()) % secondaries.size()], o);
    }
    if (!m_Active.empty())
    {
        m_Active.front()->SetActivationCountdown(m_Active.front()->GetDelay() + kCountdownEpsilon);
        // The secondary objectives that follow the first entry start with it, as those of later
        // orders start with their primary.
        _ScheduleFollowers(0);
    }
    const Game* game = Game::Get();
    if (game != nullptr && game->IsNetworkGame())
        _SendList();
}

void ObjectiveSystem::_SendList()
{
    // The list's own stream; the packet id goes in front when it is sent.
    uint8_t buffer[8192];
    // The count comes first, then the low 16 bits of each id in playing order. The receiver relies
    // on that order to rebuild the same chain.
    BitStream stream = BitStream::Writer(buffer, sizeof(buffer));
    stream.WriteU32(static_cast<uint32_t>(m_Active.size()));
    for (const Objective* objective : m_Active)
        stream.WriteU16(static_cast<uint16_t>(objective->GetNetworkID() & 0xFFFF));
    stream.SendAsPacket(kPacketObjectiveList);
}

void ObjectiveSystem::_SendEvent(uint32_t code)
{
    if (NetworkManager* network = NetworkManager::Get())
        network->SendGameEvent(kGameEventObjective, code);
}

void ObjectiveSystem::Update()
{
    Game* game = Game::Get();
    if (game == nullptr || game->IsPaused() || game->GetGameMode() != Game::GM_COOPERATIVE)
        return;
    // Deleted objectives go first, because the code below reads every entry that remains.
    for (auto it = m_Active.begin(); it != m_Active.end();)
    {
        if ((*it)->IsDeleted())
        {
            KS_LOG(ERROR, ObjectiveSystem::Update, 1, "%s", "Current objective deleted");
            (*it)->Release();
            it = m_Active.erase(it);
        }
        else
            ++it;
    }
    // Clients run this timer too. An outcome set through TakeOutcome with an empty list does not
    // start it.
    if (!m_Active.empty() && (m_Won || m_Lost))
    {
        m_EndTimer -= static_cast<float>(Game::GetUnlimitedFrameSeconds());
        if (m_EndTimer < 0.0f)
        {
            m_EndTimer = kHandedOver;
            KS_LOG(INFO, ObjectiveSystem::Update, 2, "%s", m_Lost ? "YOU LOOSE!" : "YOU WIN!");
            game->RequestMissionEnd(m_Won);
        }
    }
    if (_IsConnectedClient())
        return;
    // The primary that ended last: its end delay holds back the next one (and the win).
    Objective* previous = nullptr;
    // Looks for the first primary that has not ended. If it is counting down or running there is
    // nothing to schedule. Secondaries are skipped, so one that is still running holds back
    // neither the next primary nor the win.
    for (Objective* objective : m_Active)
    {
        if (!objective->IsPrimary())
            continue;
        if (!objective->IsEnded())
        {
            if (objective->GetActivationCountdown() > 0.0f || objective->IsEnabled())
                return; // pending or running
            break;
        }
        previous = objective;
    }
    // After a loss the end timer above keeps running, but no further objective starts and no win
    // can follow.
    if (m_Lost)
        return;
    const float endDelay = previous != nullptr ? previous->GetEndDelay() : 0.0f;
    for (std::size_t i = 0; i < m_Active.size(); ++i)
    {
        Objective* next = m_Active[i];
        if (next->GetActivationCountdown() > 0.0f || next->IsEnabled() || next->IsEnded() || !next->IsPrimary())
            continue;
        // A delay of 3 after a primary with an end delay of 2 gives a wait of 5 seconds. The
        // followers wait for their own delay alone. Without the epsilon, two zero delays would
        // give a countdown of 0, which the checks above read as not scheduled.
        next->SetActivationCountdown(next->GetDelay() + endDelay + kCountdownEpsilon);
        _ScheduleFollowers(i);
        return;
    }
    // Nothing left to schedule wins only a chain that was played: an empty one (a map without
    // objectives, or one left to the menu, whose objectives went with its scene and emptied the
    // list) decides nothing, so that the mission-end page does not call a mission left unfinished
    // complete.
    if (!m_Won && !m_Active.empty())
    {
        KS_LOG(INFO, ObjectiveSystem::Update, 3, "%s", "Mission end in 5 seconds");
        // Setting the flag keeps this block from running again on later frames.
        m_Won = true;
        m_EndTimer = endDelay + kMissionEndSeconds;
        _SendEvent(kEventWon);
        _OnMissionEnd(kEventWon);
    }
}

// In a list of primary, secondary, primary, secondary, index 0 starts the first secondary and
// stops at the second primary.
void ObjectiveSystem::_ScheduleFollowers(std::size_t index)
{
    for (std::size_t j = index + 1; j < m_Active.size(); ++j)
    {
        Objective* follower = m_Active[j];
        if (follower->GetActivationCountdown() > 0.0f || follower->IsEnabled() || follower->IsPrimary())
            break;
        follower->SetActivationCountdown(follower->GetDelay() + kCountdownEpsilon);
    }
}

void ObjectiveSystem::OnObjectiveEnded(Objective* objective)
{
    if (objective == nullptr || _IsConnectedClient())
        return;
    // A failed secondary is reported below but does not lose the mission.
    if (objective->IsPrimary() && objective->IsFailed())
    {
        m_Lost = true;
        m_EndTimer = kMissionEndSeconds;
        _SendEvent(kEventLost);
        _OnMissionEnd(kEventLost);
    }
    // The mask keeps the id out of the bits that hold the kind: id 5 completed is sent as 0x20005.
    const uint32_t id = static_cast<uint32_t>(objective->GetNetworkID()) & 0xFFFFu;
    _SendEvent(id | (objective->IsCompleted() ? kEventCompleted : kEventFailed));
}

void ObjectiveSystem::_OnMissionEnd(uint32_t code)
{
    if (m_Active.empty())
        return;
    const bool won = code == kEventWon;
    if (won)
    {
        if (Map* map = Map::GetCurrentMap())
            map->StopAllCreatures();
    }
    Game* game = Game::Get();
    if (game == nullptr)
        return;
    for (int32_t i = 0; i < Game::kPlayerSlotCount; ++i)
    {
        PlayerSlot& slot = game->GetPlayerSlot(i);
        if (!slot.IsOccupied())
            continue;
        // AddScore ignores slots that are not local, so each machine credits its own player.
        if (Objective* running = GetActiveObjective(0))
            slot.AddScore(running->GetScore());
        Character* character = slot.character;
        if (character == nullptr || character->IsDeleted())
            continue;
        // These actions are stopped before the end action starts. Its first argument tells the
        // outcome: 1 for a win, 2 for a loss.
        for (int32_t type : kStoppedAtEnd)
            character->GetActions().Stop(type);
        character->GetActions().Run(kEndAction, won ? 1 : 2, 1, 0);
    }
}

void ObjectiveSystem::ReceiveObjectiveList(const std::vector<uint32_t>& ids)
{
    if (!_IsConnectedClient())
        return;
    _ClearActive();
    m_EndTimer = 0.0f;
    const std::vector<Objective*> registry = CopyRegistry();
    // The outer loop follows the received ids, which keeps the host's order. An id with no
    // registered objective is left out.
    for (uint32_t id : ids)
    {
        for (Objective* objective : registry)
        {
            if (static_cast<uint32_t>(objective->GetNetworkID()) == id)
            {
                objective->AddRef();
                m_Active.push_back(objective);
            }
        }
    }
}

void ObjectiveSystem::OnObjectiveEvent(uint64_t code)
{
    if (!_IsConnectedClient())
        return;
    // Win and loss carry no id, so the whole code is compared before it is split. 0x20005 then
    // gives id 5 and kind 0x20000.
    if (code == kEventWon)
    {
        m_EndTimer = kClientHandOverSeconds;
        m_Won = true;
        m_Lost = false;
        _OnMissionEnd(kEventWon);
        return;
    }
    if (code == kEventLost)
    {
        m_EndTimer = kClientHandOverSeconds;
        m_Lost = true;
        _OnMissionEnd(kEventLost);
        return;
    }
    const uint32_t id = static_cast<uint32_t>(code & 0xFFFF);
    const uint64_t kind = code & ~uint64_t{0xFFFF};
    Objective* target = nullptr;
    // Only the active list is searched, so an event for an objective outside the chain is ignored.
    for (Objective* objective : m_Active)
    {
        if (static_cast<uint32_t>(objective->GetNetworkID()) == id)
        {
            target = objective;
            break;
        }
    }
    if (target == nullptr)
        return;
    if (kind == kEventActivated)
        ActivateObjective(target, true);
    else if (kind == kEventCompleted)
        CompleteObjective(target, true);
    else if (kind == kEventFailed)
        FailObjective(target, true);
}

void ObjectiveSystem::ActivateObjective(Objective* objective, bool value)
{
    if (objective != nullptr)
        objective->Set("Enabled", SValue::FromBool(value));
}

void ObjectiveSystem::CompleteObjective(Objective* objective, bool value)
{
    if (objective != nullptr)
        objective->Set("Completed", SValue::FromBool(value));
}

void ObjectiveSystem::FailObjective(Objective* objective, bool value)
{
    if (objective != nullptr)
        objective->Set("Failed", SValue::FromBool(value));
}

int32_t ObjectiveSystem::GetActiveObjectiveCount() const
{
    return static_cast<int32_t>(std::count_if(m_Active.begin(), m_Active.end(), [](const Objective* objective) {
        return objective->IsEnabled() && !objective->IsEnded();
    }));
}

Objective* ObjectiveSystem::GetActiveObjective(int32_t n) const
{
    for (Objective* objective : m_Active)
    {
        // The decrement comes last in the condition, so n goes down only for running objectives: 1
        // returns the second of them. A negative n or one past the end gives null. The caller gets
        // no reference.
        if (objective->IsEnabled() && !objective->IsEnded() && n-- == 0)
            return objective;
    }
    return nullptr;
}

std::string ObjectiveSystem::GetCurrentObjectiveText() const
{
    for (const Objective* objective : m_Active)
    {
        if (objective->IsEnabled() && !objective->IsEnded() && objective->IsPrimary())
            return GetObjectiveText(objective);
    }
    return "";
}

std::string ObjectiveSystem::GetObjectiveText(const Objective* objective)
{
    if (objective == nullptr)
        return "";
    std::string text;
    if (!objective->GetDisplayTextId().IsEmpty())
    {
        // Until a language is chosen the texts' table is missing: the text is empty then, as
        // for a missing entry, without a script error for every frame the HUD asks.
        ScriptManager* scripts = ScriptManager::Get();
        // The id is turned into a Lua literal so that it can stand as the table key inside the
        // expression.
        const std::string key = LuaLiteral(objective->GetDisplayTextId().c_str());
        const SValue value = scripts != nullptr
                                 ? scripts->Eval(("ObjectiveTexts and ObjectiveTexts[" + key + "]").c_str(), nullptr)
                                 : SValue();
        if (value.GetType() == VT_STRING || value.GetType() == VT_INT || value.GetType() == VT_FLOAT)
            text = value.ToString().c_str();
    }
    else
        text = std::string(objective->GetDisplayName().c_str()) + "(no localizado)";
    // The line break is added even when no text was found, so only a null objective gives an
    // entirely empty string.
    return text + "\n";
}
