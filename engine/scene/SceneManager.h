// Keystone::SceneManager: the lifecycle plugin through which the rest of the system reaches
// the scene. It makes the main scene at start-up from the "Scene" prototype, steps it every
// frame, shuts it down, serves the current scene's active camera to the render scene (see
// RenderScene::SetCameraSource) from start-up to shutdown, and gives scripts a small interface to it: "Create", "CreateVolatile",
// "Find", "Delete", "Load", "GetName", and every object of the current scene (and "Camera", the
// active camera) as a member by name. It is also the parent of the game's entity prototypes.
//
// The manager lock guards the list of scenes (every scene made after registration closed).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/kernel/CurrentInstance.h"
#include "engine/kernel/Lock.h"
#include "engine/kernel/PluginNode.h"

namespace Keystone
{

class Entity;
class Scene;
class SceneCameraSource;

class SceneManager : public PluginNode, public ICriticalSection
{
    KS_PLUGIN_CLASS(SceneManager, "SceneManager")

public:
    // The process-wide scene manager; null while none exists.
    static SceneManager* Get() { return CurrentInstance<SceneManager>::Get(); }

    int32_t GetPluginKind() const override { return kPluginKindLifecycle; }
    const char* GetDescription() const override { return "SceneManager"; }
    void Declare(const char* key) override;
    void onAllPluginsInit() override;
    void onPreUninit() override;
    void onInit() override {}
    SceneManager();
    ~SceneManager() override;
    void Update() override;
    void onUninit() override;

    Scene* GetMainScene() const { return m_MainScene; }
    Scene* GetCurrentScene() const { return m_CurrentScene; }

    // --- Scene list -----------------------------------------------------------------------------
    void _RegisterScene(Scene* scene);
    void _UnregisterScene(Scene* scene);
    // The first scene that knows the ID (the object goes to `object` when given), or null.
    Scene* FindObjectByID(uint32_t id, Entity** object = nullptr);
    // Queues the removal of a listed (not volatile) object from its scene.
    void Remove(Entity* entity);
    void Remove(uint32_t id);

    // --- Object creation ------------------------------------------------------------------------
    // A new object of the class key, named and queued for the current scene; null when no
    // plugin has that key.
    Entity* CreateObject(const char* name, const char* type);
    // The same as a volatile object named "ZTemp/<name>".
    Entity* CreateVolatileObject(const char* name, const char* type);

    // --- Dynamic attributes: "Camera" and the current scene's objects by name ---------------
    bool HasDynamicAttributes() const override { return true; }
    const Attribute& GetDynamicAttribute(uint32_t serial) override;
    const Attribute& FindDynamicAttribute(const char* name) override;
    SValue GetDynamicValue(uint32_t serial, uint32_t index) override;
    void SetDynamicValue(uint32_t serial, const SValue& value, uint32_t index) override;

    // --- Script functions -----------------------------------------------------------------------
    // "Load": an asynchronous load of the current scene; 1 when one started.
    int32_t LoadFromScript(const std::string& name);
    // "GetName": the current scene's name, or true without a current scene.
    SValue GetNameForScript();
    // "Delete": the removal of the object given by ID, name (main scene) or itself.
    void DeleteFromScript(const SValue& argument);
    // "Create", "CreateVolatile": the new object, or the integer 0 when none was made.
    SValue CreateForScript(const std::string& name, const std::string& type, bool isVolatile);
    // "Find": the current scene's object given by ID or name, or null.
    Entity* FindFromScript(const SValue& argument);

    // The dynamic attribute ID of "Camera" while the scene has no camera.
    static constexpr uint32_t kNoCameraID = 0xFFFFFFFFu;

private:
    // Withdraws the render scene's camera source when it is this manager's.
    void _RemoveCameraSource();
    Entity* _MakeObject(const char* name, const char* type, bool isVolatile);
    // The descriptor scripts read an object through, kept per object ID.
    const Attribute& _Describe(uint32_t id, const char* name);
    Entity* _FindListed(uint32_t id);

    std::unique_ptr<SceneCameraSource> m_CameraSource;
    Scene* m_MainScene = nullptr;
    Scene* m_CurrentScene = nullptr;
    std::vector<Scene*> m_Scenes;
    float m_NodeSize = 4.0f;

    std::mutex m_DescribeMutex;
    std::map<uint32_t, std::unique_ptr<Attribute>> m_Descriptors;
    CurrentInstance<SceneManager> m_Current{this};
};

} // namespace Keystone
