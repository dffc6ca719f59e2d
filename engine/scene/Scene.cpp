/*
 * Carries objects from the addition queues into the lists, steps them once per update, takes them
 * out again through the removal queues, and turns scene files into objects and back. Update keeps
 * a fixed order: finish a completed load, drain the ordinary queues, drain the volatile ones, then
 * step what is listed. A queue entry owns one reference, which the drain releases; the lists add
 * none of their own. An asynchronous load runs SceneLoader::onLoad, which feeds the addition queue
 * through LoadElements and then stores itself in m_Loader, the signal that lets Update call
 * _EndLoad.
 */
#include "engine/scene/Scene.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>

#include "engine/kernel/Application.h"
#include "engine/kernel/Format.h"
#include "engine/kernel/JobManager.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Plugins.h"
#include "engine/kernel/Profiler.h"
#include "engine/kernel/Thread.h"
#include "engine/resources/FileSystem.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/resources/ResourceManager.h"
#include "engine/resources/XML.h"
#include "engine/scene/Entity.h"
#include "engine/scene/SceneManager.h"
#include "engine/scene/SceneTree.h"
#include "engine/scene/detail/Documents.h"

namespace Keystone
{

namespace
{

const char* const kScenePath = "scenes/%s";
constexpr int32_t kUpdateListJobType = 2;

// The name up to its first ".scene".
std::string StripSceneExtension(const char* name)
{
    std::string text = name != nullptr ? name : "";
    // The search runs from the front, so "town.scene.bak" gives "town". A name without the
    // extension is kept whole, and null has already become an empty string.
    const std::size_t at = text.find(".scene");
    return at == std::string::npos ? text : text.substr(0, at);
}

// Moves the last element into the entity's place; false when it is not listed.
bool SwapRemove(std::vector<Entity*>& list, Entity* entity)
{
    auto it = std::find(list.begin(), list.end(), entity);
    if (it == list.end())
        return false;
    *it = list.back();
    // If the entity was itself the last element it has just been written onto itself, and the pop
    // still removes the right one. List order is not kept.
    list.pop_back();
    return true;
}

// SwapRemove for the volatile list, whose entries know their places: thousands of effects live
// there and a hundred may leave in a frame, so no search. The entry moved into the hole learns
// its new place; an entity whose place is stale (the list was swapped out or cleared since) is
// searched for as before.
bool SwapRemoveVolatile(std::vector<Entity*>& list, Entity* entity)
{
    std::size_t at = entity->GetVolatileListPlace();
    // The stored place is only a hint: it must lie inside the list and hold this very entity
    // before it is used.
    if (at >= list.size() || list[at] != entity)
    {
        auto it = std::find(list.begin(), list.end(), entity);
        if (it == list.end())
            return false;
        at = static_cast<std::size_t>(it - list.begin());
    }
    // Removing A from [A, B, C] puts C at place 0 and gives [C, B]. When the entity is the last
    // one, the three steps rewrite its own slot and the pop drops it.
    Entity* last = list.back();
    list[at] = last;
    last->SetVolatileListPlace(at);
    list.pop_back();
    return true;
}

} // namespace

Scene::Scene()
{
    // While registration is open the scene stays unknown to the manager. m_Registered records
    // which case applied, so the destructor unregisters only what was registered.
    if (!Scriptable::IsRegistrationOpen())
    {
        if (SceneManager* manager = SceneManager::Get())
        {
            manager->_RegisterScene(this);
            m_Registered = true;
        }
    }
}

Scene::~Scene()
{
    // The tree found in onAllPluginsInit ends with the scene, so nothing may use the pointer from
    // GetSceneTree after this.
    if (m_Tree != nullptr)
        m_Tree->Delete();
    if (m_Registered)
    {
        // Asked for again rather than remembered, because the manager may already be gone when the
        // scene ends.
        if (SceneManager* manager = SceneManager::Get())
            manager->_UnregisterScene(this);
    }
}

void Scene::onAllPluginsInit()
{
    // A tree once found is kept on later calls. With none, _IsVisible falls back to the camera's
    // box test for every entity.
    if (m_Tree == nullptr)
        m_Tree = FindPlugin<SceneTree>();
}

void Scene::onUninit()
{
    m_Initialised = false;
}

// ---------------------------------------------------------------------------------------
// Queues

void Scene::AddObject(Entity* object)
{
    if (object == nullptr)
        return;
    ScopedLock guard(m_QueueLock);
    // Taken before the entry can be seen by the drain, whose _TakeQueued gives it back. Clear and
    // onPreUninit release it when they empty the queue instead.
    object->AddRef();
    m_Additions.push_back(object);
}

void Scene::RemoveObject(Entity* object)
{
    if (object == nullptr)
        return;
    {
        // The lock covers only the queue change, so the callback below does not hold up other
        // threads that want to queue objects.
        ScopedLock guard(m_QueueLock);
        _QueueRemoval(m_Removals, object);
    }
    // The object is told at once but stays in m_Objects until the next drain. _Leave asks
    // IsInScene again before it would call this a second time.
    if (object->IsInScene())
        object->onRemoveFromScene(this);
}

void Scene::AddVolatileObject(Entity* object)
{
    if (object == nullptr)
        return;
    ScopedLock guard(m_VolatileQueueLock);
    object->AddRef();
    // Marked while still queued, so RemoveVolatileObject accepts the object even before an update
    // has moved it into the list.
    object->SetVolatile(true);
    m_VolatileAdditions.push_back(object);
}

void Scene::RemoveVolatileObject(Entity* object)
{
    if (object == nullptr)
        return;
    // Refused before a reference is taken, so a rejected call leaves nothing to release.
    if (!object->IsVolatile())
    {
        KS_LOG(ERROR, Keystone::Scene::RemoveVolatileObject, 578, "%s",
               "Trying to remove a non volatile object");
        return;
    }
    {
        ScopedLock guard(m_VolatileQueueLock);
        _QueueRemoval(m_VolatileRemovals, object);
    }
    if (object->IsInScene())
        object->onRemoveFromScene(this);
}

// ---------------------------------------------------------------------------------------
// Lookups

namespace
{

Entity* FirstMatch(const std::vector<Entity*>& list, const std::function<bool(Entity*)>& matches)
{
    auto found = std::find_if(list.begin(), list.end(), matches);
    return found != list.end() ? *found : nullptr;
}

} // namespace

Entity* Scene::_FindListedOrQueued(const std::function<bool(Entity*)>& matches, bool searchQueue)
{
    // The queue's lock before the list's, in the order the frame takes them when it moves the
    // queued objects into the list: the other order deadlocks a loader thread's search against
    // that frame. Both are held at once, so an object moving across is found on one side.
    std::optional<ScopedReadLock> queueGuard;
    // The optional lets the lock be taken conditionally and still be held to the end of the
    // function, across both searches.
    if (searchQueue)
        queueGuard.emplace(m_QueueLock);
    ScopedReadLock listGuard(*this);
    if (Entity* found = FirstMatch(m_Objects, matches))
        return found;
    if (!searchQueue)
        return nullptr;
    return FirstMatch(m_Additions, matches);
}

Entity* Scene::FindObject(const char* name)
{
    if (name == nullptr)
        return nullptr;
    if (name[0] == '*')
    {
        // Plain case-sensitive substring search: "*door" finds "big_door_2". A lone "*" leaves an
        // empty piece, which strstr finds in any name, so the first listed object is the answer.
        const char* piece = name + 1;
        return _FindListedOrQueued([piece](Entity* entity)
                                   { return std::strstr(entity->GetName().c_str(), piece) != nullptr; },
                                   false);
    }
    return _FindListedOrQueued([name](Entity* entity) { return entity->GetName() == name; }, true);
}

Entity* Scene::FindObjectByID(uint32_t id)
{
    // The queue is searched too, so an object just added can be found before the update that lists
    // it.
    return _FindListedOrQueued([id](Entity* entity) { return entity->GetSerial() == id; }, true);
}

std::string Scene::MakeUniqueName(const char* name, Entity* object)
{
    const std::string original = name != nullptr ? name : "";
    {
        ScopedLock guard(*this);
        // The object itself is passed over, so one that is already listed under this name keeps
        // it.
        const bool taken = std::any_of(m_Objects.begin(), m_Objects.end(),
                                       [&](Entity* other)
                                       { return other != object && other->GetName() == original.c_str(); });
        if (!taken)
            return original;
    }
    // Only the part after the last underscore is replaced, whether or not it is a number: a taken
    // "crate_7" tries "crate_0", "crate_1" and so on, and a taken "big_red" tries "big_0".
    const std::size_t underscore = original.rfind('_');
    const std::string base = underscore == std::string::npos ? original : original.substr(0, underscore);
    for (int32_t i = 0;; ++i)
    {
        std::string candidate = Format("%s_%i", base.c_str(), i);
        // FindObject looks in the addition queue as well as the list, so a name that a waiting
        // object carries is not handed out.
        if (FindObject(candidate.c_str()) == nullptr)
            return candidate;
    }
}

std::vector<Entity*> Scene::GetObjects()
{
    ScopedReadLock guard(*this);
    // The copy takes no references, so its pointers are good only as long as the objects
    // themselves.
    return m_Objects;
}

std::vector<Entity*> Scene::GetVolatileObjects()
{
    ScopedLock guard(m_VolatileListLock);
    return m_Volatiles;
}

std::size_t Scene::GetAdditionQueueSize()
{
    ScopedReadLock guard(m_QueueLock);
    return m_Additions.size();
}

std::size_t Scene::GetRemovalQueueSize()
{
    ScopedReadLock guard(m_QueueLock);
    return m_Removals.size();
}

void Scene::SetActiveCamera(Entity* camera)
{
    // The old view is switched off before its pointer is overwritten. Passing the camera that is
    // already active switches it off and on again.
    if (m_CameraView != nullptr)
        m_CameraView->SetCameraActive(false);
    m_Camera = camera;
    // The cast gives null both for a null camera and for an entity that is no ISceneCamera.
    // m_Camera still holds the latter, so updates run without a view to test boxes against.
    m_CameraView = dynamic_cast<ISceneCamera*>(camera);
    if (m_CameraView != nullptr)
        m_CameraView->SetCameraActive(true);
}

// ---------------------------------------------------------------------------------------
// Update

void Scene::Update()
{
    // Counted before anything else, so objects stepped in the first update read 1, not 0.
    ++m_UpdateCount;
    // Jobs that change update lists (type 2) finish before the objects are stepped.
    if (JobManager* jobs = JobManager::GetInstance())
        jobs->WaitForJobs(kUpdateListJobType);
    KS_PROFILE_SCOPE("Keystone::Scene::Update");
    // Loader clean-up: the load that finished leaves the scene idle again.
    if (m_Loading.load())
    {
        SceneLoader* loader = m_Loader.load();
        // The pointer alone is not enough: onLoad stores it before calling ILoadable::onLoad, so
        // the loading state must also say loaded before _EndLoad deletes the loader.
        if (loader != nullptr && loader->GetLoadingState() == ILoadable::LS_LOADED)
        {
            SleepMilliseconds(1); // the loader thread may still be leaving onLoad
            _EndLoad();
        }
    }
    // Both drains come before the step, so what was queued since the last frame is already listed,
    // or already gone, when the objects are updated.
    _ApplyQueues();
    _ApplyVolatileQueues();
    _UpdateObjects();
}

void Scene::_QueueRemoval(std::vector<Entity*>& queue, Entity* entity)
{
    entity->AddRef();
    queue.push_back(entity);
}

bool Scene::_TakeQueued(Entity* entity)
{
    // The loader may keep a deleted entity for frames (a load to settle, its frame budget
    // spent): only ended or not, it never joins.
    const bool deleted = entity->IsDeleted() || entity->IsDeleteRequested();
    // The flags were read first because the object may not outlive this reference.
    entity->Release(); // the queue's reference
    return !deleted;
}

void Scene::_Join(Entity* entity)
{
    // The entity has its data before it is told about the scene, and its load is requested only
    // after that.
    entity->LoadData();
    entity->onAddToScene(this);
    entity->RequestLoad();
}

void Scene::_Leave(Entity* entity)
{
    // RemoveObject and Clear tell a listed object as soon as it is asked to go, so this covers one
    // that is still in the scene, such as an object added and removed before the same update.
    if (entity->IsInScene())
        entity->onRemoveFromScene(this);
    entity->onUninit();
    // The caller still holds the removal queue's reference here and releases it afterwards.
    entity->Delete();
}

void Scene::_ApplyQueues()
{
    // Held for the whole drain, so another thread that adds or removes an ordinary object waits
    // until the lists are settled.
    ScopedLock queueGuard(m_QueueLock);
    if (m_Additions.empty() && m_Removals.empty())
        return;
    ScopedLock listGuard(*this);
    // Repeated because joining may queue further objects. They land in the emptied m_Additions,
    // not in the vector being walked, and join in this same update.
    while (!m_Additions.empty())
    {
        std::vector<Entity*> joining;
        joining.swap(m_Additions);
        for (Entity* entity : joining)
        {
            if (!_TakeQueued(entity))
                continue;
            // Renamed before it is listed, with earlier ones of the batch already in m_Objects:
            // two objects called "lamp" in one batch become "lamp" and "lamp_0".
            entity->SetName(MakeUniqueName(entity->GetName().c_str(), entity).c_str());
            m_Objects.push_back(entity);
            _Join(entity);
        }
    }
    // Additions went first, so an object added and removed between two updates joins and then
    // leaves here. This runs once, not in a loop: a removal queued while objects leave waits for
    // the next update.
    if (!m_Removals.empty())
    {
        std::vector<Entity*> leaving;
        leaving.swap(m_Removals);
        std::unordered_set<Entity*> done;
        for (Entity* entity : leaving)
        {
            // A removal asked twice is carried out once; an object its owner has ended since
            // is only let go.
            if (done.insert(entity).second)
            {
                // The answer is ignored on purpose: objects queued by Clear are off the list
                // already and must still go through _Leave.
                SwapRemove(m_Objects, entity);
                // Done before _Leave, so the camera view is switched off while the object behind
                // it still exists.
                if (entity == m_Camera)
                    SetActiveCamera(nullptr);
                if (!entity->IsDeleted())
                    _Leave(entity);
            }
            // Outside the check above because each entry holds its own reference: an object queued
            // twice leaves once and is released twice.
            entity->Release();
        }
    }
}

namespace
{

// A queue taken over by its drain gets its room back when nothing joined it meanwhile: a game
// spawning a hundred effects a frame queues as many each frame, and would otherwise grow the
// queue from nothing every frame.
void KeepRoom(std::vector<Entity*>& queue, std::vector<Entity*>& drained)
{
    // Clearing a vector keeps its capacity, and that capacity is what gets handed back. The
    // entries must be finished with by now.
    drained.clear();
    // A queue that was swapped empty has little or no room, so one that had grown to 128 places
    // gets those 128 back. If something was queued meanwhile, the queue is left alone.
    if (queue.empty() && queue.capacity() < drained.capacity())
        queue.swap(drained);
}

} // namespace

void Scene::_ApplyVolatileQueues()
{
    ScopedLock queueGuard(m_VolatileQueueLock);
    while (!m_VolatileAdditions.empty())
    {
        std::vector<Entity*> joining;
        joining.swap(m_VolatileAdditions);
        for (Entity* entity : joining)
        {
            if (!_TakeQueued(entity))
                continue;
            {
                // The list lock covers only the list change, so _Join runs without it and a
                // callback there does not block readers of the list.
                ScopedLock listGuard(m_VolatileListLock);
                entity->SetVolatile(true);
                // The size before the push is the index the entity is about to get: with three
                // listed, its place is 3.
                entity->SetVolatileListPlace(m_Volatiles.size());
                m_Volatiles.push_back(entity);
            }
            _Join(entity);
        }
        KeepRoom(m_VolatileAdditions, joining);
    }
    // Unlike the ordinary queue this one is drained until empty, so volatile removals queued while
    // others leave are still carried out in this update.
    while (!m_VolatileRemovals.empty())
    {
        std::vector<Entity*> leaving;
        leaving.swap(m_VolatileRemovals);
        for (Entity* entity : leaving)
        {
            bool found = false;
            {
                ScopedLock listGuard(m_VolatileListLock);
                found = SwapRemoveVolatile(m_Volatiles, entity);
            }
            if (entity == m_Camera)
                SetActiveCamera(nullptr);
            // A second entry for the same entity finds it off the list and skips this, so no set
            // of handled objects is needed. The reference is released either way.
            if (found && !entity->IsDeleted())
                _Leave(entity);
            entity->Release();
        }
        KeepRoom(m_VolatileRemovals, leaving);
    }
}

bool Scene::_IsVisible(Entity* entity)
{
    const bool byBox = entity->GetActivationType() == Entity::ACTIVATION_VISIBILITY;
    if (m_Tree != nullptr)
    {
        const uint32_t cell = entity->GetCellIndex();
        // An index at or past the cell count means no cell to ask: with 10 cells, index 12 passes
        // this test instead of reading outside the table.
        if (cell < m_Tree->GetCellCount() && m_Tree->GetVisibleCells()[cell] == 0)
            return false;
        // With a tree, the cell alone decides for entities not activated by visibility. Those that
        // are must pass the box test as well.
        if (!byBox)
            return true;
    }
    // Without a camera view there is nothing to test against, so the entity counts as visible.
    return m_CameraView == nullptr || m_CameraView->IsBoxVisible(entity->GetWorldCorners());
}

namespace
{
// The first distance must stay the larger: the entity at index 10 has its first line requested at
// index 6 and is called at index 8, two steps later.
constexpr std::size_t kHeaderAhead = 4;
constexpr std::size_t kBodyAhead = 2;
} // namespace

void Scene::_PrefetchAhead(const std::vector<Entity*>& list, std::size_t at, std::size_t count)
{
    // Four entities ahead the object's first line (its class) is asked for; two ahead, with that
    // line arrived, the entity asks for the rest of what its update reads (an update takes less
    // time than a line from memory).
    const std::size_t size = std::min(count, list.size());
    if (at + kHeaderAhead < size)
        __builtin_prefetch(list[at + kHeaderAhead]);
    // This calls into the entity, so unlike the plain hint above it needs a live object at that
    // index.
    if (at + kBodyAhead < size)
        list[at + kBodyAhead]->PrefetchForUpdate();
}

void Scene::_UpdateObjects()
{
    ScopedReadLock guard(*this);
    // Leaves before BeginFrame, so the tree's BeginFrame and EndFrame stay paired. The queues have
    // been drained by then, so objects still join and leave without a camera.
    if (m_Camera == nullptr)
        return;
    if (m_Tree != nullptr)
    {
        m_Tree->BeginFrame();
        m_Tree->UpdateCells(m_Camera);
    }
    std::size_t volatileCount = 0;
    {
        ScopedLock listGuard(m_VolatileListLock);
        volatileCount = m_Volatiles.size();
    }
    // Both counts are fixed before the first entity is stepped, so neither pass runs past what was
    // listed at the start.
    const std::size_t objectCount = m_Objects.size();
    if (m_Tree != nullptr)
        m_Tree->AssignCells(m_Volatiles);
    // An object's update may clear the scene (a new load): each pass ends at the list's end.
    for (std::size_t i = 0; i < volatileCount && i < m_Volatiles.size(); ++i)
    {
        _PrefetchAhead(m_Volatiles, i, volatileCount);
        // Read by index on each round, because a Clear inside an update swaps the vector's
        // contents away and would invalidate iterators.
        Entity* entity = m_Volatiles[i];
        entity->Update();
        // Tested after the step, so the box is the one the update left behind. The entity outlives
        // a Clear made by its own Update, since the removal queue then holds a reference until a
        // later drain.
        entity->SetVisibleValue(_IsVisible(entity));
    }
    if (m_Tree != nullptr)
        m_Tree->AssignCells(m_Objects);
    for (std::size_t i = 0; i < objectCount && i < m_Objects.size(); ++i)
    {
        _PrefetchAhead(m_Objects, i, objectCount);
        Entity* entity = m_Objects[i];
        entity->Update();
        entity->SetVisibleValue(_IsVisible(entity));
    }
    if (m_Tree != nullptr)
        m_Tree->EndFrame();
}

// ---------------------------------------------------------------------------------------
// Clear and shutdown

void Scene::Clear()
{
    m_SceneName.clear();
    std::vector<Entity*> taken;
    {
        ScopedLock guard(*this);
        // The swap empties the list in one step, so a pass in _UpdateObjects that is under way
        // sees a size of 0 and ends.
        taken.swap(m_Objects);
    }
    {
        ScopedLock guard(m_QueueLock);
        for (Entity* entity : taken)
        {
            if (entity->IsInScene())
                entity->onRemoveFromScene(this);
            _QueueRemoval(m_Removals, entity);
        }
        for (Entity* entity : m_Additions)
        {
            // The removal queue holds no reference: an object deleted while it waited goes with
            // the queue's reference and is not queued again.
            if (!entity->IsDeleted())
            {
                if (entity->IsInScene())
                    entity->onRemoveFromScene(this);
                // The removal queue takes its own reference before the addition queue's is
                // released below, so the object is held throughout.
                _QueueRemoval(m_Removals, entity);
            }
            entity->Release();
        }
        m_Additions.clear();
    }
    std::vector<Entity*> volatiles;
    {
        ScopedLock guard(*this);
        ScopedLock listGuard(m_VolatileListLock);
        volatiles.swap(m_Volatiles);
    }
    {
        ScopedLock guard(m_VolatileQueueLock);
        for (Entity* entity : m_VolatileAdditions)
        {
            if (!entity->IsDeleted())
                volatiles.push_back(entity);
            entity->Release();
        }
        m_VolatileAdditions.clear();
    }
    {
        ScopedLock guard(m_QueueLock);
        for (Entity* entity : volatiles)
        {
            if (entity->IsInScene())
                entity->onRemoveFromScene(this);
            // These go to the ordinary removal queue because the volatile drain ends only what it
            // still finds listed, and they are off that list already. _ApplyQueues ends them
            // whether listed or not.
            _QueueRemoval(m_Removals, entity);
        }
    }
}

void Scene::onPreUninit()
{
    // A running load ends first: it finishes on its loader thread, or is cancelled when no
    // loader thread will ever run it.
    while (m_Loading.load())
    {
        ResourceLoader* loader = ResourceLoader::Get();
        // A stored loader means onLoad has got through the file, so there is nothing more to wait
        // for.
        const bool finished = m_Loader.load() != nullptr;
        // Waiting makes sense only if some thread will get to the load: threads have been started,
        // the count is above zero and the loader still has the load pending.
        const bool running = loader != nullptr && loader->GetStartedThreadCount() > 0 &&
                             loader->GetNumThreads() > 0 && loader->IsPending(m_Running);
        if (!finished && running)
        {
            SleepMilliseconds(50);
            continue;
        }
        // Cancelled before _EndLoad deletes it, so the resource loader is not left with a load
        // whose object is gone.
        if (!finished && loader != nullptr)
            loader->CancelLoad(m_Running);
        _EndLoad();
    }
    // The lists and queues are moved into locals, so the objects are ended below with none of the
    // scene's locks held.
    std::vector<Entity*> objects;
    std::vector<Entity*> removals;
    std::vector<Entity*> additions;
    {
        ScopedLock queueGuard(m_QueueLock);
        ScopedLock listGuard(*this);
        objects.swap(m_Objects);
        removals.swap(m_Removals);
        additions.swap(m_Additions);
    }
    {
        ScopedLock queueGuard(m_VolatileQueueLock);
        ScopedLock listGuard(m_VolatileListLock);
        objects.insert(objects.end(), m_Volatiles.begin(), m_Volatiles.end());
        removals.insert(removals.end(), m_VolatileRemovals.begin(), m_VolatileRemovals.end());
        additions.insert(additions.end(), m_VolatileAdditions.begin(), m_VolatileAdditions.end());
        m_Volatiles.clear();
        m_VolatileRemovals.clear();
        m_VolatileAdditions.clear();
    }
    // Comes before the deletions so that switching the view off still reaches a living camera.
    SetActiveCamera(nullptr);
    std::unordered_set<Entity*> done;
    for (Entity* entity : objects)
    {
        // Remembered so the loops below do not delete a listed object again when it is also
        // waiting in a queue.
        done.insert(entity);
        if (entity->IsInScene())
            entity->onRemoveFromScene(this);
        entity->Delete();
    }
    for (Entity* entity : removals)
    {
        // Objects set aside by Clear are found only here. One that is listed and queued twice for
        // removal is deleted once, in the loop above, and released twice in this one.
        if (done.insert(entity).second && !entity->IsDeleted())
            entity->Delete();
        entity->Release();
    }
    // Objects still waiting to join are ended too, so nothing they hold outlives the scene.
    for (Entity* entity : additions)
    {
        if (done.insert(entity).second && !entity->IsDeleted())
            entity->Delete();
        entity->Release();
    }
}

// ---------------------------------------------------------------------------------------
// Scene files

PluginNode* Scene::LoadObject(IXMLElement* element, int32_t& depth)
{
    // A top-level object has depth 0, so with a limit of 8 an object at depth 8 is still read and
    // one at depth 9 is refused along with its contents.
    if (element == nullptr || depth > kMaxObjectDepth)
        return nullptr;
    std::string name;
    std::string key;
    PluginNode* prototype = FindObjectPrototype(element, name, key);
    if (prototype == nullptr)
        return nullptr;
    PluginNode* object = CreateByClassKey(key.c_str());
    // A singleton answers with itself: a scene file never reaches the engine's own plugins.
    if (object == nullptr || object == prototype)
        return nullptr;
    // Set before the other attributes, and skipped in the loops below. _AssignNested relies on it:
    // a resource instance is matched to its master by this name.
    object->Set("Name", SValue::FromString(name));

    // Object-valued attributes first: templates and resources attach, and the values the
    // file holds are applied after them, so a saved object reads back as it was written even
    // when a template it carries sets the same attributes.
    for (const bool objects : {true, false})
    {
        for (IXMLElement* child = element->FirstChildElement(nullptr); child != nullptr;
             child = child->NextSiblingElement())
        {
            const std::string attributeName = child->GetAttributeString("Name", "");
            if (attributeName.empty() || attributeName == "Name" || attributeName == "TypeName")
                continue;
            const Attribute* attribute = Scriptable::FindAttribute(object, attributeName.c_str());
            if (attribute == nullptr || attribute->IsGroupHeading() ||
                (attribute->type == VT_OBJECT) != objects)
                continue;
            const int32_t index = child->GetAttributeInt("Index", 0);
            // For an attribute with a count of 4 the file may use 0 to 3. The negative check comes
            // first because the cast would turn -1 into a huge number.
            if (index < 0 || static_cast<uint32_t>(index) >= attribute->count)
                continue;
            if (!objects)
            {
                // A child without "Val" is written as an empty string rather than passed over.
                attribute->Write(SValue::FromString(child->GetAttributeString("Val", "")), object,
                                 static_cast<uint32_t>(index));
                continue;
            }
            // A fresh copy for each child, because LoadObject takes the depth by reference:
            // siblings all start one level below this object.
            int32_t nestedDepth = depth + 1;
            PluginNode* nested = LoadObject(child, nestedDepth);
            if (nested == nullptr)
            {
                KS_LOG(ERROR, Keystone::Scene::LoadObject, 823, "%s", "Invalid object");
                continue;
            }
            _AssignNested(object, attributeName.c_str(), static_cast<uint32_t>(index), nested);
        }
    }
    return object;
}

void Scene::_AssignNested(PluginNode* object, const char* attributeName, uint32_t index, PluginNode* nested)
{
    const Attribute* attribute = Scriptable::FindAttribute(object, attributeName);
    nested->LoadData();
    // Resource instances and other objects part ways here: an instance from the file only names a
    // master to bind to, while any other object is handed over itself.
    if ((nested->GetKindFlags() & KIND_INSTANCE) != 0)
    {
        auto* instance = dynamic_cast<ResourceInstance*>(nested);
        auto* manager =
            instance != nullptr
                ? dynamic_cast<ResourceManager*>(Plugins::Get(instance->GetInstanceManager().c_str()))
                : nullptr;
        Resource* master = manager != nullptr ? manager->FindResource(nested->GetName().c_str()) : nullptr;
        if (master == nullptr)
        {
            KS_LOG(ERROR, Keystone::Scene::LoadObject, 866, "Resource not found: %s",
                   nested->GetName().c_str());
            if (instance != nullptr)
                instance->SetDiscard(true);
            nested->Delete();
            return;
        }
        // The instance cannot be null here: a master is found only through a manager, and a
        // manager only through the instance.
        master->InitInstance(instance);
        // The setter binds a copy of the instance read from the file, which then goes.
        attribute->Write(SValue::FromObject(instance), object, index);
        master->LoadIfNeeded();
        instance->Delete();
        return;
    }
    // A new object made from the file belongs to whoever takes it: only a setter can (a plain
    // reference attribute would hold it with nobody to end it), and one it did not take goes.
    if (attribute->setter)
        attribute->Write(SValue::FromObject(nested), object, index);
    // Reading the value back shows whether the setter kept the object. Without a setter nothing
    // was written, so the object is deleted in that case too.
    if (!attribute->setter || attribute->GetValue(object, index).AsObject() != nested)
    {
        KS_LOG(WARNING, Keystone::Scene::LoadObject, 880, "%s[%u] does not take the object %s", attributeName,
               index, nested->GetName().c_str());
        nested->Delete();
    }
}

int32_t Scene::LoadElements(IXMLElement* document, bool onLoaderThread, bool (*keepGoing)(void*),
                            void* context)
{
    if (document == nullptr)
        return 0;
    int32_t queued = 0;
    for (IXMLElement* element = document->FirstChildElement(nullptr); element != nullptr;
         element = element->NextSiblingElement())
    {
        // Asked between elements only, so a stopped load never leaves an object half read. What is
        // queued already stays queued.
        if (keepGoing != nullptr && !keepGoing(context))
            break;
        int32_t depth = 0;
        PluginNode* object = LoadObject(element, depth);
        if (object == nullptr)
            continue;
        auto* entity = (object->GetKindFlags() & KIND_ENTITY) != 0 ? dynamic_cast<Entity*>(object) : nullptr;
        if (entity == nullptr)
        {
            if (onLoaderThread)
                KS_LOG(ERROR, Keystone::SceneLoader::onLoad, 48, "%s", "Invalid object");
            else
                KS_LOG(ERROR, Keystone::Scene::Load, 961, "%s", "Invalid object");
            // Only entities can join the scene, and nothing else holds this object, so it is ended
            // here.
            object->Delete();
            continue;
        }
        // Read before AddObject: on a loader thread, the main thread's update may pick the entity
        // up as soon as it is queued.
        if (IXMLElement* user = element->FirstChildElement("UserXML"))
            entity->LoadUserXML(user);
        AddObject(entity);
        entity->RequestLoad();
        ++queued;
    }
    return queued;
}

void Scene::Load(const char* name, bool synchronous)
{
    if (m_Loading.load())
    {
        KS_LOG(ERROR, Keystone::Scene::Load, 924, "%s", "Already loading a scene");
        return;
    }
    const std::string fileName = name != nullptr ? name : "";
    if (!synchronous)
    {
        // Must come before the loader starts: a later Clear would also sweep out the objects the
        // loader had just queued.
        Clear();
        // Set after Clear, which empties the name. The extension is dropped for the scene's name
        // only; the loader gets the name as given.
        m_SceneName = StripSceneExtension(fileName.c_str());
        if (Plugins* root = Plugins::GetRoot())
            root->BeginSceneLoad();
        m_Loading.store(true);
        m_Running = new SceneLoader(fileName.c_str());
        // The target is set before the load is requested, since a loader thread may enter onLoad
        // straight away.
        m_Running->SetTarget(this);
        if (ResourceLoader::Get() != nullptr)
            m_Running->RequestLoad();
        else
            m_Running->onLoad(); // no loader at all: read it here
        return;
    }
    // Opened before Clear so that a failed open can return without having touched the scene. The
    // asynchronous path clears first.
    std::unique_ptr<ITiXMLDoc> document = Detail::OpenSceneDocument(Format(kScenePath, fileName.c_str()));
    if (!document)
        return;
    ScopedLock guard(*this);
    Clear();
    m_SceneName = StripSceneExtension(fileName.c_str());
    LoadElements(document.get(), false);
}

void Scene::_EndLoad()
{
    // Forgotten before the loader is deleted below, so no stale pointer stays behind in m_Loader.
    m_Loader.store(nullptr);
    if (m_Running != nullptr)
        m_Running->Delete();
    m_Running = nullptr;
    m_Loading.store(false);
    // Closes the BeginSceneLoad made in Load, so each asynchronous load has to come through here
    // once.
    if (Plugins* root = Plugins::GetRoot())
        root->EndSceneLoad();
}

void Scene::SetLoader(SceneLoader* loader)
{
    m_Loader.store(loader);
}

bool Scene::Save(const char* name)
{
    IXML* xml = IXML::Get();
    if (xml == nullptr || name == nullptr)
        return false;
    const std::string path = Format(kScenePath, name);
    m_SceneName = StripSceneExtension(name);
    std::error_code ignored;
    // A failure to create the folders is not reported by itself; the caller learns the outcome
    // from the document's Save.
    std::filesystem::create_directories(std::filesystem::path(FileSystem::EnginePath(path)).parent_path(),
                                        ignored);
    ITiXMLDoc* document = xml->CreateDocument(path);
    {
        ScopedReadLock guard(*this);
        for (Entity* entity : m_Objects)
        {
            if (!entity->IsStoreable())
                continue;
            IXMLElement* element = xml->CreateElement(entity->GetClassName());
            SaveObject(xml, element, entity);
            IXMLElement* user = xml->CreateElement("UserXML");
            entity->SaveUserXML(user);
            // AddChild takes ownership only when it answers true. An empty element is not offered
            // at all, so in both other cases it is deleted here.
            if (user->FirstChildElement(nullptr) == nullptr || !element->AddChild(user))
                delete user;
            if (!document->AddChild(element))
                delete element;
        }
    }
    // The answer is kept before the document is closed, as the document is not to be used after
    // that.
    const bool saved = document->Save();
    xml->CloseDocument(document);
    return saved;
}

void Scene::SaveObject(IXML* xml, IXMLElement* element, Scriptable* object)
{
    // Starts empty for each top-level object, so the check for cycles covers one object's tree and
    // not the whole file.
    std::unordered_set<const Scriptable*> path;
    _SaveObject(xml, element, object, 0, path);
}

void Scene::_SaveObject(IXML* xml, IXMLElement* element, Scriptable* object, int32_t depth,
                        std::unordered_set<const Scriptable*>& path)
{
    if (xml == nullptr || element == nullptr || object == nullptr)
        return;
    path.insert(object);
    WriteAttributeElements(xml, element, object,
                           [&](IXMLElement* child, Scriptable* nested)
                           {
                               // What the loader could not read back is not written: nesting deeper
                               // than it reads, and references back to an object being written.
                               const bool cycle = path.count(nested) != 0;
                               // Uses the limit LoadObject reads with: an object at depth 8 is
                               // written, but what it refers to would be at depth 9 and is left
                               // out.
                               if (cycle || depth + 1 > kMaxObjectDepth)
                               {
                                   KS_LOG(WARNING, Keystone::Scene::SaveObject, 1012, "%s not saved: %s",
                                          child->GetAttributeString("Name", "").c_str(),
                                          cycle ? "reference cycle" : "nested too deep");
                                   return false;
                               }
                               _SaveObject(xml, child, nested, depth + 1, path);
                               return true;
                           });
    // The set holds only the objects on the way down to this one. Taking it out again lets two
    // siblings refer to the same object and both write it.
    path.erase(object);
}

// ---------------------------------------------------------------------------------------
// SceneLoader

SceneLoader::SceneLoader(const char* name) : m_FileName(name != nullptr ? name : "") {}

SceneLoader::~SceneLoader() = default;

namespace
{

// Context handed to LoaderKeepsGoing through the void pointer of LoadElements. It lives on the
// stack of onLoad, which is enough because the callback is used only during that call.
struct LoaderRun
{
    SceneLoader* loader;
    // Points at the atomic rather than at a copy of its value, so a change made while the file is
    // being read is seen at the next element.
    std::atomic<LoadWork*>* work;
};

bool LoaderKeepsGoing(void* context)
{
    // A quit request ends the reading at the next element, which also shortens the wait in
    // onPreUninit.
    Application* application = Application::GetInstance();
    if (application != nullptr && application->IsQuitRequested())
        return false;
    auto* run = static_cast<LoaderRun*>(context);
    LoadWork* work = run->work->load();
    // Having no work item counts as not aborted, so the reading goes on.
    return work == nullptr || !work->aborted;
}

} // namespace

bool SceneLoader::onLoad()
{
    // Load sets the target; a loader created without one falls back to the current scene, and with
    // neither the file is not read.
    Scene* scene = m_Target;
    if (scene == nullptr)
    {
        SceneManager* manager = SceneManager::Get();
        scene = manager != nullptr ? manager->GetCurrentScene() : nullptr;
    }
    if (scene != nullptr)
    {
        if (std::unique_ptr<ITiXMLDoc> document =
                Detail::OpenSceneDocument(Format(kScenePath, m_FileName.c_str())))
        {
            LoaderRun run{this, &m_loadableWork};
            scene->LoadElements(document.get(), true, &LoaderKeepsGoing, &run);
        }
        // Stored even when the file could not be opened, since otherwise Update would never see
        // the load end and later loads would be refused. It must follow LoadElements, because a
        // stored loader is taken to have finished reading.
        scene->SetLoader(this);
    }
    return ILoadable::onLoad();
}

} // namespace Keystone
