/*
 * Gives each registered character an AI controller, steps the controllers every frame and rations
 * path searches among them. Update advances the clocks, turns frame time into a number of allowed
 * searches, ticks the controllers and fills a list of requests sorted by score. RunPathTask, on
 * the renderer's task thread or inline at the start of the next Update, sends the AI state when
 * its timer is due and searches for the first requests of that list, writing into the slot records
 * lent to the controllers. The registry is read and changed under m_Lock, while the search step
 * counts on Update not running at the same time. A connected client neither scores nor searches
 * paths here.
 */
#include "game/ai/AIManager.h"

#include <algorithm>
#include <cstring>
#include <cmath>
#include <limits>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Log.h"
#include "engine/render/Renderer.h"
#include "game/ai/AIRules.h"
#include "game/ai/AIState.h"
#include "game/ai/behaviors/Behavior.h"
#include "game/actors/Character.h"
#include "game/flow/Game.h"
#include "game/net/NetworkManager.h"

using namespace Keystone;

// ---------------------------------------------------------------------------------------
// Calls into controllers

void AIControllerAccess::Tick(AIController& controller, float dt)
{
    controller.Tick(dt);
}

PathRequestView AIControllerAccess::DescribePathRequest(AIController& controller)
{
    // A snapshot of what scoring and searching need. targetPosition is filled only for a valid
    // target, so check targetValid before using it. It is a ground point: its y is the world z.
    PathRequestView view;
    view.targetKind = controller.GetTarget().GetKind();
    view.targetValid = controller.GetTargetRef() != nullptr;
    if (view.targetValid)
        view.targetPosition = controller.GetTargetPosition();
    const IBehavior* top = controller.GetTopBehavior();
    view.hasBehavior = top != nullptr;
    view.topIsIdle = top != nullptr && std::strcmp(top->name, "Idle") == 0;
    return view;
}

void AIControllerAccess::LendPath(AIController& controller, PathRecord* path)
{
    controller.SetPath(path);
}

bool AIControllerAccess::PushBehavior(AIController& controller, const std::string& name, const std::string& text)
{
    return controller.PushBehavior(name, &text);
}

bool AIControllerAccess::SetBehaviorByName(AIController& controller, const std::string& name,
                                           const std::string& text)
{
    return controller.SetBehaviorByName(&name, &text);
}

void AIControllerAccess::SendAIState(const std::vector<AIController*>& controllers)
{
    AIState::Send(controllers);
}

namespace
{

// The AI state carries a computed path as its two end cells; a client searches the same path
// again between them (the search gives the same codes for one query whatever it held before).
bool DescribePath(AIController& controller, uint32_t& startCell, uint32_t& endCell)
{
    // A finished or failed record has no path worth sending, and an end outside the grid has no
    // cell to name it by. In each of these cases the two outputs stay untouched.
    const PathRecord* path = controller.GetPath();
    if (path == nullptr || path->finished || path->failed)
        return false;
    const int32_t start = NavGrid::CellIndexAt(path->start.x, path->start.y);
    const int32_t end = NavGrid::CellIndexAt(path->end.x, path->end.y);
    if (start < 0 || end < 0)
        return false;
    startCell = static_cast<uint32_t>(start);
    endCell = static_cast<uint32_t>(end);
    return true;
}

void RebuildPath(AIController& controller, uint32_t startCell, uint32_t endCell, uint64_t clockUs)
{
    PathRecord* path = controller.GetPath();
    if (path == nullptr)
        return;
    // When the held path already joins the same two cells it is kept, with its request time, and
    // no search is run. A finished or failed path does not count as held, so the same cells are
    // then searched again.
    uint32_t heldStart = 0;
    uint32_t heldEnd = 0;
    if (DescribePath(controller, heldStart, heldEnd) && heldStart == startCell && heldEnd == endCell)
        return;
    path->failed = !FindPathCells(startCell, endCell, *path);
    path->finished = false;
    path->requestTime = clockUs;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Path task

namespace
{

// A runner set here takes precedence over the renderer's own; null means the renderer's is used.
std::atomic<RendererTaskRunner*> g_TaskRunner{nullptr};

// Runs the frame's path searches and the AI state on the renderer's task thread.
class PathRenderTask : public IRendererTask
{
public:
    // Holds a bare pointer to the manager, so the task has to be removed before the manager goes.
    explicit PathRenderTask(AIManager* manager) : m_Manager(manager) {}
    void Run() override { m_Manager->RunPathTask(); }

private:
    AIManager* m_Manager;
};

} // namespace

// ---------------------------------------------------------------------------------------
// Manager

AIManager::AIManager() = default;

AIManager::~AIManager()
{
    // Must come before the lock is taken: removing the task joins its thread, and RunPathTask may
    // be waiting for m_Lock at that moment.
    StopPathTask();
    ScopedLock guard(m_Lock);
    ClearPathUpdateList();
    for (AIRegistryEntry& entry : m_Registry)
        entry.controller->Delete();
    m_Registry.clear();
}

void AIManager::Declare(const char* key)
{
    PluginNode::Declare(key);
    Declarator d(this, key);
    d.Group("AI Defs");
    d.Attr("Enabled", &AIManager::m_Enabled, false);
    d.Func<&AIManager::PushBehaviorScript>("PushBehavior", "(OBJECT,STRING,STRING)", "NULL");
    d.Func<&AIManager::SetBehaviorScript>("SetBehavior", "(OBJECT,STRING,STRING)", "NULL");
    d.Func<&AIManager::RunScriptScript>("RunScript", "(OBJECT,STRING)", "NULL");
    d.Group("Pathfinding");
    d.Attr("UsePathFind", &AIManager::m_UsePathFind, true);
    d.Attr("PathUpdatesPerSecond", &AIManager::m_PathUpdatesPerSecond, 10.0f);
    d.Attr("PathRateInmediate", &AIManager::m_PathRateInmediate, 10000000.0f);
    d.Attr("PathRateStuckOnCollision", &AIManager::m_PathRateStuckOnCollision, 0.0f);
    d.Attr("PathRateTimeDistance", &AIManager::m_PathRateTimeDistance, 0.0f);
}

void AIManager::onCreate()
{
    CreatePlugin<AIController>(this);
    RegisterRules();
    RegisterBehaviors();
    // Lets the AI state code turn a controller's path into two cells and back without knowing the
    // search itself.
    AIState::SetPathHooks(AIState::PathHooks{&DescribePath, &RebuildPath});
}

void AIManager::onInit()
{
    PluginNode::onInit();
    for (PathSlot& slot : m_PathSlots)
        slot.inUse = 0;
    StartPathTask();
}

void AIManager::StartPathTask()
{
    // Does nothing when a task is already running or inline work was asked for, so repeated calls
    // add no second task.
    if (m_Task != nullptr || m_Inline)
        return;
    // Without a renderer (a headless tool or test) the task's work runs inline in Update.
    if (RendererTaskRunner* runner = CurrentTaskRunner())
    {
        auto* task = new PathRenderTask(this);
        if (runner->AddTask(task))
        {
            // Both pointers are kept only once the runner has accepted the task. If it refuses,
            // the task is still ours to delete, and m_Task stays null, which makes Update do the
            // work inline.
            m_Task = task;
            m_TaskRunner = runner;
        }
        else
            delete task;
    }
}

RendererTaskRunner* AIManager::CurrentTaskRunner()
{
    if (RendererTaskRunner* runner = g_TaskRunner.load())
        return runner;
    Renderer* renderer = Renderer::Get();
    return renderer != nullptr ? &renderer->GetTaskRunner() : nullptr;
}

void AIManager::SetTaskRunner(RendererTaskRunner* runner)
{
    g_TaskRunner.store(runner);
}

void AIManager::SetPathTaskInline(bool inlineWork)
{
    // The flag is set first because StartPathTask refuses to start while it is on. Before
    // initialisation only the flag changes; onInit then starts the task or leaves it out
    // accordingly.
    m_Inline = inlineWork;
    if (inlineWork)
        StopPathTask();
    else if (IsInitialised())
        StartPathTask();
}

void AIManager::StopPathTask()
{
    // A runner that has gone (the renderer shut down first) already took the task with it.
    if (m_Task != nullptr && m_TaskRunner != nullptr && CurrentTaskRunner() == m_TaskRunner)
        m_TaskRunner->RemoveTask(m_Task); // joins the task's thread, then deletes it
    // Cleared even when the runner has gone, so the stale pointers are not used again. From here
    // on a null m_Task sends the work to Update.
    m_Task = nullptr;
    m_TaskRunner = nullptr;
}

void AIManager::onUninit()
{
    StopPathTask();
    {
        ScopedLock guard(m_Lock);
        ClearPathUpdateList();
        for (AIRegistryEntry& entry : m_Registry)
        {
            // The controller loses its path record and its character before Delete, so nothing
            // that still runs on it can reach a slot or character it no longer owns.
            m_Access->LendPath(*entry.controller, nullptr);
            entry.controller->SetCharacter(nullptr);
            entry.controller->Delete();
        }
        m_Registry.clear();
    }
    PluginNode::onUninit();
}

void AIManager::SetControllerAccess(AIControllerAccess* access)
{
    // Null restores the default access, so m_Access can be called without a check. The object
    // passed in is not owned and must outlive its use here.
    m_Access = access != nullptr ? access : &m_DefaultAccess;
}

bool AIManager::ComputesPaths()
{
    // True offline, while not connected, and on the server; false only on a connected client.
    NetworkManager* network = NetworkManager::Get();
    return network == nullptr || !network->IsConnected() || network->IsServer();
}

int32_t AIManager::FindEntry(const Character* character) const
{
    // Takes no lock itself: callers hold m_Lock, and the index is good only until the registry
    // next changes. Null and unknown characters both give -1.
    if (character == nullptr)
        return -1;
    for (std::size_t i = 0; i < m_Registry.size(); ++i)
    {
        if (m_Registry[i].character == character)
            return static_cast<int32_t>(i);
    }
    return -1;
}

AIController* AIManager::RegisterCharacter(Character* character)
{
    if (character == nullptr)
        return nullptr;
    ScopedLock guard(m_Lock);
    // Registering twice is not an error for the caller: it gets the existing controller back, and
    // no second slot is used.
    if (const int32_t found = FindEntry(character); found >= 0)
    {
        KS_LOG(WARNING, AIManager::RegisterCharacter, 258, "Character already registered (%s)",
               character->GetName().c_str());
        return m_Registry[static_cast<std::size_t>(found)].controller;
    }
    AIRegistryEntry entry;
    entry.character = character;
    // Takes the first free slot. When none is free the character still gets a controller, but with
    // a null path, and Update never lists a path request for it.
    for (int32_t i = 0; i < kPathSlotCount; ++i)
    {
        if (m_PathSlots[static_cast<std::size_t>(i)].inUse == 0)
        {
            m_PathSlots[static_cast<std::size_t>(i)].inUse = 1;
            // A fresh record: nothing of the slot's previous holder (its path, its age) is lent on.
            m_PathSlots[static_cast<std::size_t>(i)].record = PathRecord{};
            entry.slot = i;
            break;
        }
    }
    entry.controller = MakePrototypeObject<AIController>();
    entry.controller->SetCharacter(character);
    m_Access->LendPath(*entry.controller,
                       entry.slot >= 0 ? &m_PathSlots[static_cast<std::size_t>(entry.slot)].record : nullptr);
    m_Registry.push_back(entry);
    return entry.controller;
}

void AIManager::UnregisterCharacter(Character* character)
{
    // The entry is copied out so that it can be taken apart after it has left the registry and the
    // lock is released.
    AIRegistryEntry entry;
    {
        ScopedLock guard(m_Lock);
        const int32_t found = FindEntry(character);
        if (found < 0)
        {
            KS_LOG(WARNING, AIManager::UnregisterCharacter, 291, "Character not found (%s)",
                   character != nullptr ? character->GetName().c_str() : "");
            return;
        }
        entry = m_Registry[static_cast<std::size_t>(found)];
        m_Registry.erase(m_Registry.begin() + found);
        // The slot is lent again at once: a listed request of this controller must not write
        // into the next holder's record.
        int32_t kept = 0;
        // Closes the gaps in place, keeping the order and moving each score with its request. With
        // A, B, C listed and B leaving, B is released, C moves from place 2 to 1, place 2 is
        // blanked and m_LastListed becomes 1.
        for (int32_t i = 0; i <= m_LastListed; ++i)
        {
            ListedRequest& listed = m_PathUpdateList[static_cast<std::size_t>(i)];
            if (listed.controller == entry.controller)
            {
                listed.controller->Release();
                listed = ListedRequest{};
                continue;
            }
            m_PathUpdateList[static_cast<std::size_t>(kept)] = listed;
            m_ListedScores[static_cast<std::size_t>(kept)] = m_ListedScores[static_cast<std::size_t>(i)];
            // Blanked without a Release, because the reference moved to the new place along with
            // the pointer.
            if (kept != i)
                m_PathUpdateList[static_cast<std::size_t>(i)] = ListedRequest{};
            ++kept;
        }
        // Becomes -1 when nothing is left, which is how an empty list is marked.
        m_LastListed = kept - 1;
    }
    if (entry.slot >= 0)
    {
        PathSlot& slot = m_PathSlots[static_cast<std::size_t>(entry.slot)];
        slot.inUse = 0;
        // Marks the old path unusable until the next holder gets a fresh record.
        slot.record.failed = true;
    }
    m_Access->LendPath(*entry.controller, nullptr);
    entry.controller->SetCharacter(nullptr);
    entry.controller->Delete();
}

AIController* AIManager::FindController(const Character* character)
{
    ScopedLock guard(m_Lock);
    const int32_t found = FindEntry(character);
    return found >= 0 ? m_Registry[static_cast<std::size_t>(found)].controller : nullptr;
}

std::size_t AIManager::GetCharacterCount()
{
    ScopedLock guard(m_Lock);
    return m_Registry.size();
}

PathRecord* AIManager::FindPath(const Character* character)
{
    ScopedLock guard(m_Lock);
    const int32_t found = FindEntry(character);
    if (found < 0)
        return nullptr;
    // Null is the answer both for an unregistered character and for one that got no slot.
    const int32_t slot = m_Registry[static_cast<std::size_t>(found)].slot;
    return slot >= 0 ? &m_PathSlots[static_cast<std::size_t>(slot)].record : nullptr;
}

AIController* AIManager::ControllerOf(Scriptable* object)
{
    // An object that is null or not a Character ends as a null controller, which the script
    // functions below answer with 0.
    auto* character = dynamic_cast<Character*>(object);
    return character != nullptr ? FindController(character) : nullptr;
}

int32_t AIManager::PushBehaviorScript(Scriptable* object, const std::string& name, const std::string& text)
{
    AIController* controller = ControllerOf(object);
    return controller != nullptr && m_Access->PushBehavior(*controller, name, text) ? 1 : 0;
}

int32_t AIManager::SetBehaviorScript(Scriptable* object, const std::string& name, const std::string& text)
{
    AIController* controller = ControllerOf(object);
    return controller != nullptr && m_Access->SetBehaviorByName(*controller, name, text) ? 1 : 0;
}

int32_t AIManager::RunScriptScript(Scriptable* object, const std::string& text)
{
    AIController* controller = ControllerOf(object);
    // Pushed on top, not set: the behaviours already on the stack stay below the script and resume
    // after it.
    return controller != nullptr && m_Access->PushBehavior(*controller, "FollowScript", text) ? 1 : 0;
}

std::vector<AIController*> AIManager::GetPathUpdateList()
{
    ScopedLock guard(m_Lock);
    std::vector<AIController*> list;
    // Highest score first. The returned pointers carry no reference of their own.
    for (int32_t i = 0; i <= m_LastListed; ++i)
        list.push_back(m_PathUpdateList[static_cast<std::size_t>(i)].controller);
    return list;
}

void AIManager::ClearPathUpdateList()
{
    // Each listed request owns one reference to its controller, given back here. Callers other
    // than the constructor path hold m_Lock.
    for (ListedRequest& listed : m_PathUpdateList)
    {
        if (listed.controller != nullptr)
            listed.controller->Release();
        listed = ListedRequest{};
    }
    m_LastListed = -1;
}

float AIManager::ScorePathRequest(AIController& controller, PathRecord& record)
{
    Character* character = controller.GetCharacter();
    // A score of 0 means no request at all: Update lists only scores above it. Characters that
    // cannot move, are dead, have no valid target, or are idle or without a behaviour end here.
    if (character == nullptr || character->GetSpeed() <= 0.0f || character->IsDead())
        return 0.0f;
    const PathRequestView view = m_Access->DescribePathRequest(controller);
    if (view.targetKind == 0 || !view.targetValid || !view.hasBehavior || view.topIsIdle)
        return 0.0f;
    // A path walked to its end gets a flat rate, 10000000 by default, far above the usual sums
    // below.
    if (record.finished)
        return m_PathRateInmediate;
    const Vector3& pos = character->GetPos();
    const float dx = view.targetPosition.x - pos.x;
    const float dz = view.targetPosition.y - pos.z;
    const float d = std::sqrt(dx * dx + dz * dz);
    const uint64_t now = m_ClockUs.load();
    // The comparison guards the unsigned subtraction, which would wrap to a huge age if the
    // request time were later than the clock.
    const float t = now > record.requestTime ? static_cast<float>(now - record.requestTime) * 1e-6f : 0.0f;
    // A target at distance 0 ranks first: 10000 / 0 is infinite.
    const float nearness = d > 0.0f ? 10000.0f / d : std::numeric_limits<float>::infinity();
    // Near targets, old paths and stuck characters rank higher. At distance 20 with a path 2 s old
    // the sum is 500 + 2000 = 2500; stuck for 1.5 s, it gains 5000 and becomes 7500. The
    // configurable rates are added on top, one or the other depending on the stuck time.
    const float stuck = character->GetStuckTime();
    if (stuck > 1.0f)
        return nearness + 1000.0f * t + 10000.0f * (stuck - 1.0f) + m_PathRateStuckOnCollision;
    return nearness + 1000.0f * t + m_PathRateTimeDistance;
}

void AIManager::ListRequest(const AIRegistryEntry& entry, PathRecord* record, float score)
{
    // Keeps the list sorted from highest to lowest score. While there is room the request is
    // appended; in a full list it replaces the last one, unless that one scores higher.
    int32_t place = 0;
    if (m_LastListed < kPathUpdateListSize - 1)
        place = ++m_LastListed;
    else
    {
        place = kPathUpdateListSize - 1;
        if (m_ListedScores[static_cast<std::size_t>(place)] > score)
            return;
        m_PathUpdateList[static_cast<std::size_t>(place)].controller->Release();
    }
    // The list holds its own reference, so a listed controller stays alive until the list is
    // cleared or the request is dropped.
    entry.controller->AddRef();
    m_PathUpdateList[static_cast<std::size_t>(place)] =
        ListedRequest{entry.controller, record, entry.character};
    m_ListedScores[static_cast<std::size_t>(place)] = score;
    // Moves the request up past lower scores. With 900, 500, 200 listed and room left, a 600
    // starts at the end, passes 200 and 500 and stops below 900. Equal scores keep the order in
    // which they were listed.
    while (place > 0 && score > m_ListedScores[static_cast<std::size_t>(place - 1)])
    {
        std::swap(m_PathUpdateList[static_cast<std::size_t>(place)],
                  m_PathUpdateList[static_cast<std::size_t>(place - 1)]);
        std::swap(m_ListedScores[static_cast<std::size_t>(place)],
                  m_ListedScores[static_cast<std::size_t>(place - 1)]);
        --place;
    }
}

void AIManager::Update()
{
    if (!IsInitialised())
        return;
    Game* game = Game::Get();
    // While paused nothing advances: no clock, no budget, no controller step.
    if (game != nullptr && game->IsPaused())
        return;
    // Headless: the task's work runs here, on the list the previous frame filled, as it would
    // during the renderer's update that comes before this one.
    if (m_Task == nullptr)
        RunPathTask();
    // The search's node cache starts empty every frame; the path task is not running now.
    ResetNavSearch();

    const float dt = Game::GetFrameSeconds();
    // A negative frame time counts as zero, since it could not be converted to an unsigned number.
    // A frame of 0.016 s adds about 16000.
    const auto elapsed = static_cast<uint64_t>(std::max(0.0f, dt) * 1000000.0f);
    m_ClockUs.fetch_add(elapsed);
    m_SendTimerUs.fetch_add(elapsed);

    m_PathUpdates = 0;
    const float rate = m_PathUpdatesPerSecond;
    if (m_UsePathFind && rate > 0.0f && std::isfinite(rate))
    {
        // Unused time carries over between frames. At 10 searches a second and 0.016 s frames, the
        // seventh frame reaches 0.112 s, which grants one search and leaves 0.012 s.
        m_Budget += std::max(0.0f, dt);
        const float granted = std::floor(m_Budget * rate);
        // Capped before the conversion, as a very large float does not fit an int32_t. The budget
        // still pays for the full grant, so searches above the cap are not saved up.
        m_PathUpdates = granted < 1000.0f ? static_cast<int32_t>(granted) : 1000;
        m_Budget -= granted / rate;
        // Written as a negation so that NaN is reset too, along with small negative rounding
        // leftovers.
        if (!(m_Budget > 0.0f))
            m_Budget = 0.0f;
    }
    else
        m_Budget = 0.0f; // a rate of 0 or below grants nothing (and leaves no budget to divide)

    const bool computes = ComputesPaths();
    ScopedLock guard(m_Lock);
    // The requests of the last frame have been served or have lost their turn; whoever still needs
    // a path is scored anew below.
    ClearPathUpdateList();
    // The registry may change under a controller's step (a script unregisters a character).
    for (std::size_t i = 0; i < m_Registry.size(); ++i)
    {
        // A copy, because a step that registers or unregisters a character can move the vector's
        // elements and leave a reference dangling.
        const AIRegistryEntry entry = m_Registry[i];
        // Only the step depends on m_Enabled; path requests are still scored and listed when it is
        // off. The step runs with m_Lock held, so a script that unregisters a character takes the
        // lock again on this same thread.
        if (m_Enabled)
            m_Access->Tick(*entry.controller, dt);
        // On a frame that grants no search nobody is scored, and the list stays empty.
        if (entry.slot < 0 || m_PathUpdates <= 0 || !computes)
            continue;
        // If the step removed this character, its slot may already belong to another, so the
        // record must not be touched.
        if (i >= m_Registry.size() || m_Registry[i].controller != entry.controller)
            continue;
        PathRecord& record = m_PathSlots[static_cast<std::size_t>(entry.slot)].record;
        const float score = ScorePathRequest(*entry.controller, record);
        record.score = score;
        if (score > 0.0f)
            ListRequest(entry, &record, score);
    }
}

void AIManager::ProcessPathRequests(int32_t k)
{
    // Clamped to what is listed, so k may be larger. The list is read here without the lock, so
    // this must not run alongside Update.
    const int32_t count = std::min({k, m_LastListed + 1, kPathUpdateListSize});
    for (int32_t i = 0; i < count; ++i)
    {
        ListedRequest& listed = m_PathUpdateList[static_cast<std::size_t>(i)];
        if (listed.controller == nullptr || listed.record == nullptr)
            continue;
        // The target is read again rather than taken from the time of listing, as either side may
        // have moved or gone since.
        const PathRequestView view = m_Access->DescribePathRequest(*listed.controller);
        PathRecord& record = *listed.record;
        Character* character = listed.controller->GetCharacter();
        if (view.targetValid && character != nullptr)
        {
            const Vector3& pos = character->GetPos();
            // The leading :: picks the free search function; the member FindPath would hide it
            // otherwise. World x and z become the ground point's x and y.
            record.failed = !::FindPath(Vector2{pos.x, pos.z}, view.targetPosition, record);
        }
        else
            record.failed = true;
        // Set after a failure as well: clearing finished takes away the flat top rate, and the new
        // request time restarts the ageing, so a request that cannot be met does not keep the
        // front of the list.
        record.finished = false;
        record.requestTime = m_ClockUs.load();
    }
}

void AIManager::RunPathTask()
{
    Game* game = Game::Get();
    if (game == nullptr || game->GetState() != Game::GS_GAME || !ComputesPaths())
        return;
    // The AI state goes out on its own timer, whether or not paths are searched this frame.
    if (m_SendTimerUs.load() > kSendIntervalUs)
    {
        std::vector<AIController*> controllers;
        {
            // The lock covers only the copying of the pointers; sending happens after it is
            // released.
            ScopedLock guard(m_Lock);
            for (const AIRegistryEntry& entry : m_Registry)
                controllers.push_back(entry.controller);
        }
        m_Access->SendAIState(controllers);
        // Restarted from zero, so time beyond the interval is dropped and a long frame leads to
        // one send, not several.
        m_SendTimerUs.store(0);
    }
    if (m_LastListed >= 0 && m_PathUpdates != 0)
        ProcessPathRequests(std::min(m_PathUpdates, m_LastListed + 1));
}
