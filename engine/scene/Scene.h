// Keystone::Scene: the objects of a level, stepped once per frame, and the scene files they
// are read from and written to.
//
// Objects never enter or leave the lists directly: additions and removals are queued (from
// any thread) and applied at the start of the scene's own update, so the update walks stable
// lists. Ordinary objects are found by name and ID and saved; volatile objects (effects,
// temporary actors) live in a list of their own and are neither found nor saved.
//
// Scene files "scenes/<name>" are documents in the element form of the definition files: one
// top-level element per object, "Att" children with "Name", "Val" and an optional "Index",
// nested elements for object-valued attributes, an optional "UserXML" child. They are outside
// input: a broken element, an unknown class or a missing resource skips that object or
// attribute with a log line, and the rest loads.
//
// Locks: the scene itself (object list), the queue lock (addition and removal queues), the
// volatile queue lock and the volatile list lock. The update takes the queue lock before the
// object-list lock and the volatile queue lock before the volatile list lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/kernel/Lock.h"
#include "engine/kernel/PluginNode.h"
#include "engine/resources/Loadable.h"

namespace Keystone
{

class Entity;
class IXML;
class IXMLElement;
class ISceneCamera;
class SceneLoader;
class SceneTree;

class Scene : public PluginNode, public ICriticalSection
{
    KS_PLUGIN_CLASS(Scene, "Scene")
    KS_PROTOTYPE(Scene)

public:
    // Deepest nesting of objects inside a top-level object, for reading and writing.
    static constexpr int32_t kMaxObjectDepth = 8;

    Scene();
    ~Scene() override;

    const char* GetDescription() const override { return "Scene"; }
    void onAllPluginsInit() override;
    // Waits for a running load, then deletes every object.
    void onPreUninit() override;
    void Update() override;
    void onUninit() override;

    // --- Queues (any thread) ------------------------------------------------------------------
    void AddObject(Entity* object);
    void RemoveObject(Entity* object);
    void AddVolatileObject(Entity* object);
    void RemoveVolatileObject(Entity* object);

    // --- Lookups --------------------------------------------------------------------------------
    // "*text": the first listed object whose Name contains text (the addition queue is not
    // searched); any other name: the first listed object of exactly that Name, else the first
    // queued one.
    Entity* FindObject(const char* name);
    Entity* FindObjectByID(uint32_t id);

    // --- Camera -------------------------------------------------------------------------------
    // Makes the object the active camera (null allowed). Objects are updated only while the
    // scene has a camera; one that is not an ISceneCamera sees every box.
    void SetActiveCamera(Entity* camera);
    Entity* GetCamera() const { return m_Camera; }

    // --- Scene files ----------------------------------------------------------------------------
    // Synchronous: read now on this thread (a missing file leaves the scene as it is).
    // Asynchronous: the scene is cleared and a loader thread queues the objects as it reads.
    virtual void Load(const char* name, bool synchronous);
    // Writes every storeable listed object to "scenes/<name>"; false when it cannot be written.
    virtual bool Save(const char* name);
    // Every object leaves at the next update.
    void Clear();
    // One object element (and its nested objects); null for a broken or unknown element.
    virtual PluginNode* LoadObject(IXMLElement* element, int32_t& depth);
    // Writes the object's attributes as "Att" children of the element, in ascending name order.
    virtual void SaveObject(IXML* xml, IXMLElement* element, Scriptable* object);
    // Reads every top-level element of a scene document and queues the objects; stops early
    // when keepGoing answers false. Answers the number of objects queued.
    int32_t LoadElements(IXMLElement* document, bool onLoaderThread = false,
                         bool (*keepGoing)(void*) = nullptr, void* context = nullptr);
    virtual void SetLoader(SceneLoader* loader);

    // --- State ----------------------------------------------------------------------------------
    const std::string& GetSceneName() const { return m_SceneName; }
    bool IsLoading() const { return m_Loading.load(); }
    // Updates begun so far: what an object's update reads to know its frame (work a class does
    // once a frame for all its objects, at the first of them the scene updates).
    uint64_t GetUpdateCount() const { return m_UpdateCount; }
    SceneTree* GetSceneTree() const { return m_Tree; }
    // Snapshots for tests and tools (main thread).
    std::vector<Entity*> GetObjects();
    std::vector<Entity*> GetVolatileObjects();
    std::size_t GetAdditionQueueSize();
    std::size_t GetRemovalQueueSize();

    // The object's name made unique among the listed and queued objects.
    std::string MakeUniqueName(const char* name, Entity* object);

protected:
    // The first listed object that matches, then (when asked) the first queued one.
    Entity* _FindListedOrQueued(const std::function<bool(Entity*)>& matches, bool searchQueue);
    // Removal queues hold one reference per entry (with the queue's lock held), so an object
    // whose owner ends it before the update stays valid until the update lets it go.
    static void _QueueRemoval(std::vector<Entity*>& queue, Entity* entity);
    // The queue's reference dropped; false for an object deleted while it waited.
    bool _TakeQueued(Entity* entity);
    void _Join(Entity* entity);
    void _Leave(Entity* entity);
    void _ApplyQueues();
    void _ApplyVolatileQueues();
    // Prefetching for the updates a few entities after list[at] (below count).
    static void _PrefetchAhead(const std::vector<Entity*>& list, std::size_t at, std::size_t count);
    void _UpdateObjects();
    bool _IsVisible(Entity* entity);
    void _SaveObject(IXML* xml, IXMLElement* element, Scriptable* object, int32_t depth,
                     std::unordered_set<const Scriptable*>& path);
    // Deletes the finished (or cancelled) loader and leaves the loading state.
    void _EndLoad();
    void _AssignNested(PluginNode* object, const char* attribute, uint32_t index, PluginNode* nested);

    std::string m_SceneName;
    Entity* m_Camera = nullptr;
    ISceneCamera* m_CameraView = nullptr;
    std::vector<Entity*> m_Objects;
    std::vector<Entity*> m_Volatiles;
    std::vector<Entity*> m_Removals;
    std::vector<Entity*> m_Additions;
    ICriticalSection m_QueueLock;
    std::vector<Entity*> m_VolatileRemovals;
    std::vector<Entity*> m_VolatileAdditions;
    ICriticalSection m_VolatileQueueLock;
    ICriticalSection m_VolatileListLock;
    SceneTree* m_Tree = nullptr;
    std::atomic<bool> m_Loading{false};
    std::atomic<SceneLoader*> m_Loader{nullptr}; // set by the loader thread when it is done
    SceneLoader* m_Running = nullptr;            // the loader of the running load (main thread)
    bool m_Registered = false;
    uint64_t m_UpdateCount = 0;
};

// Reads a scene file on a loader thread into the scene manager's current scene.
class SceneLoader : public ILoadable
{
public:
    explicit SceneLoader(const char* name);
    ~SceneLoader() override;

    bool onLoad() override;
    const std::string& GetFileName() const { return m_FileName; }
    // The scene the objects go to (the current scene when none is set).
    void SetTarget(Scene* scene) { m_Target = scene; }

private:
    std::string m_FileName;
    Scene* m_Target = nullptr;
};

} // namespace Keystone
