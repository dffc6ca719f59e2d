// A fresh engine tree for the scene tests: XML, file system over a temporary base folder,
// resource loader (threads paused: tests drive loads with RunLoads), script manager with the
// Lua bridge, the scene manager and its scene with entity, actor, tree and a test camera, the
// template manager, the path and user-data managers, and a small family of box resources
// that attach to entities. Data files a test needs are written before the lifecycle starts.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Plugins.h"
#include "engine/resources/EntityResource.h"
#include "engine/resources/FileSystem.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/resources/ResourceManager.h"
#include "engine/resources/StringResource.h"
#include "engine/resources/XML.h"
#include "engine/scene/Actor.h"
#include "engine/scene/Entity.h"
#include "engine/scene/EntityTemplate.h"
#include "engine/scene/Path.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "engine/scene/SceneTree.h"
#include "engine/scene/UserData.h"
#include "engine/script/ScriptKernel.h"
#include "engine/script/ScriptManagerLUA.h"
#include "tests/engine/resources/ResourceTestAccess.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PluginTree.h"
#include "tests/support/TempFolder.h"

namespace Keystone::Test
{

inline void ExpectNear(const Vector3& a, const Vector3& b, float tolerance = 1e-5f)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

// A camera that sees what its flag says and records being made active.
class TestCamera : public Entity, public ISceneCamera
{
    KS_PLUGIN_CLASS(TestCamera, "TestCamera")
    KS_PROTOTYPE(TestCamera)

public:
    bool IsBoxVisible(const Vector3 corners[8]) override
    {
        ++tests;
        return seesAll;
    }
    void SetCameraActive(bool active) override { cameraActive = active; }

    bool seesAll = true;
    bool cameraActive = false;
    int tests = 0;
};

// A tree whose cells a test sets by hand.
class TestTree : public SceneTree
{
    KS_PLUGIN_CLASS(TestTree, "SceneTree")
    KS_PROTOTYPE(TestTree)

public:
    void SetCells(std::vector<uint8_t> cells)
    {
        m_VisibleCells = std::move(cells);
        m_CellCount = static_cast<uint32_t>(m_VisibleCells.size());
    }
    void BeginFrame() override { ++frames; }
    int frames = 0;
};

// A master with a box of its own, and its transformable instance.
class BoxResource : public EntityResource
{
    KS_PLUGIN_CLASS(BoxResource, "BoxResource")
    KS_PROTOTYPE(BoxResource)

public:
    int32_t GetPluginKind() const override { return kPluginKindPassive; }
    const char* GetInstanceClassKey() const override { return "BoxResourceInstance"; }
    void Declare(const char* key) override
    {
        EntityResource::Declare(key);
        Declarator d(this, key);
        d.Attr("Min", &BoxResource::m_Min, Vector3{-1.0f, -1.0f, -1.0f});
        d.Attr("Max", &BoxResource::m_Max, Vector3{1.0f, 1.0f, 1.0f});
    }
    void GetBoundingBox(float box[6]) override
    {
        const float values[6] = {m_Min.x, m_Min.y, m_Min.z, m_Max.x, m_Max.y, m_Max.z};
        std::copy(values, values + 6, box);
    }
    bool IntersectRay(EntityResourceInstance* instance, const Vector3& start, const Vector3& end,
                      float* fraction) override
    {
        Matrix4 inverse = instance->GetWorldMatrix();
        Matrix4Invert(inverse);
        return SegmentBoxIntersect(m_Min, m_Max, Matrix4TransformPoint(inverse, start),
                                   Matrix4TransformPoint(inverse, end), fraction);
    }

    Vector3 m_Min;
    Vector3 m_Max;
};

class BoxResourceInstance : public TransformableEntityResourceInstance
{
    KS_PLUGIN_CLASS(BoxResourceInstance, "BoxResourceInstance")
    KS_PROTOTYPE(BoxResourceInstance)

public:
    int32_t GetPluginKind() const override { return kPluginKindPassive; }
    void onAttach(PluginNode* entity) override
    {
        ++attaches;
        TransformableEntityResourceInstance::onAttach(entity);
    }
    void onDetach(PluginNode* entity) override
    {
        ++detaches;
        TransformableEntityResourceInstance::onDetach(entity);
    }
    // Where the world bounds were made, and how many times.
    void UpdateWorldBounds() override
    {
        ++boundsMade;
        boundsAt = Matrix4GetTranslation(m_worldMatrix);
    }
    // How many updates the instance had, and where its world matrix stood at the last one's end.
    void Update() override
    {
        TransformableEntityResourceInstance::Update();
        ++updates;
        updatedAt = Matrix4GetTranslation(m_worldMatrix);
    }
    int attaches = 0;
    int detaches = 0;
    int boundsMade = 0;
    Vector3 boundsAt;
    int updates = 0;
    Vector3 updatedAt;
    // Whether the instance rests between changes (left out of its owner's steps while nothing
    // changes), as a particle system or an unlit light does.
    bool rests = false;

protected:
    bool _RestsBetweenChanges() const override { return rests; }
};

class BoxManager : public EntityResourceManager
{
    KS_PLUGIN_CLASS(BoxManager, "BoxManager")

public:
    int32_t GetPluginKind() const override { return kPluginKindLifecycle; }
    const char* GetSectionName() const override { return "Box"; }
    bool HasDefinitions() const override { return true; }
    void onCreate() override
    {
        CreatePlugin<BoxResourceInstance>(this);
        CreatePlugin<BoxResource>(this);
    }
};

// An entity that owns one nested object ("Child") and refers to another without owning it
// ("Link"), with a float, an int array and a text to round-trip.
class Holder : public Entity
{
    KS_PLUGIN_CLASS(Holder, "Holder")
    KS_PROTOTYPE(Holder)

public:
    void Declare(const char* key) override
    {
        Entity::Declare(key);
        Declarator d(this, key);
        d.Attr("Child", &Holder::m_Child, nullptr, &Holder::SetChildCB);
        d.Attr("Link", &Holder::m_Link, nullptr);
        d.Attr("Weight", &Holder::m_Weight, 0.0f);
        d.Attr("Slots", &Holder::m_Slots, 0);
        d.Attr("Label", &Holder::m_Label, "");
    }
    void SetChildCB(const SValue& value, uint32_t)
    {
        Holder* child = value.GetType() == VT_OBJECT ? dynamic_cast<Holder*>(value.AsObject()) : nullptr;
        if (child == m_Child)
            return;
        if (m_Child != nullptr)
            m_Child->Delete();
        m_Child = child;
    }
    void Delete() override
    {
        if (m_Child != nullptr && !(m_InScene && !m_Removed))
        {
            m_Child->Delete();
            m_Child = nullptr;
        }
        Entity::Delete();
    }
    int Depth() const { return m_Child != nullptr ? 1 + m_Child->Depth() : 0; }

    Holder* m_Child = nullptr;
    Entity* m_Link = nullptr;
    float m_Weight = 0.0f;
    int32_t m_Slots[3] = {};
    String m_Label;
};

// Collects every log line while it lives.
using LogLines = LogCapture;

// No error was logged, and every reference of the definitions and the scene files found its master.
inline void ExpectNoLoadErrors(const LogCapture& log)
{
    EXPECT_FALSE(log.Contains("ERROR")) << ::testing::PrintToString(log.Lines());
    EXPECT_EQ(log.Count("Resource not found") + log.Count("ResourceManager not found") +
                  log.Count("Instance master is NULL"),
              0)
        << ::testing::PrintToString(log.Lines());
}

// One attribute element of a definitions or scene file.
inline std::string Att(const std::string& name, const std::string& value)
{
    return "<Att Name=\"" + name + "\" Val=\"" + value + "\"/>";
}

// An object element: its name, its class key and its other attribute elements.
inline std::string ObjectElement(const std::string& tag, const std::string& name, const std::string& typeName,
                                 const std::string& attributes = "")
{
    return "<" + tag + ">" + Att("Name", name) + Att("TypeName", typeName) + attributes + "</" + tag + ">";
}

// An object-typed attribute holding an instance of the named master of the manager, with the
// instance's own attribute elements.
inline std::string InstanceAtt(const std::string& attribute, const std::string& master,
                               const std::string& instanceKey, const std::string& manager,
                               const std::string& attributes = "")
{
    return "<Att Name=\"" + attribute + "\" Index=\"0\">" + Att("Name", master) +
           Att("TypeName", instanceKey) + Att("InstanceManager", manager) + attributes + "</Att>";
}

// An always-active actor of a scene file carrying one resource instance of the manager's master,
// placed by the instance's own position (and rotation, when given), with further attribute
// elements of the instance.
inline std::string PlacedActor(const std::string& name, const std::string& pos, const std::string& master,
                               const std::string& instanceKey, const std::string& manager,
                               const std::string& rot = "", const std::string& attributes = "")
{
    return ObjectElement(
        "Actor", name, "Actor",
        Att("ActivationType", "Always Active") +
            InstanceAtt("Resource", master, instanceKey, manager,
                        Att("Pos", pos) + (rot.empty() ? "" : Att("Rot", rot)) + attributes));
}

class SceneFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Temp.emplace(std::initializer_list<const char*>{"base"});
        WriteData();

        ScopedPluginTree::ResetGlobals();
        root = new Plugins();
        Plugins::SetRoot(root);
        CreatePlugin<IXML>(root);
        files = CreatePlugin<FileSystem>(root);
        loader = CreatePlugin<ResourceLoader>(root);
        CreatePlugin<ScriptManager>(root);
        CreatePlugin<ScriptKernel>(root);
        scripts = CreatePlugin<ScriptManagerLUA>(root);
        CreatePlugin<Resource>(root);
        CreatePlugin<ResourceInstance>(root);
        CreatePlugin<EntityResource>(root);
        CreatePlugin<EntityResourceInstance>(root);
        CreatePlugin<PathManager>(root);
        sceneManager = CreatePlugin<SceneManager>(root);
        Scene* scenePrototype = CreatePlugin<Scene>(root);
        CreatePlugin<Entity>(scenePrototype);
        CreatePlugin<Actor>(scenePrototype);
        CreatePlugin<SceneTree>(scenePrototype);
        CreatePlugin<TestCamera>(scenePrototype);
        CreatePlugin<Holder>(scenePrototype);
        templates = CreatePlugin<EntityTemplateManager>(root);
        CreatePlugin<ActorTemplate>(templates);
        CreatePlugin<ActorTemplateInstance>(templates);
        boxes = CreatePlugin<BoxManager>(root);
        userData = CreatePlugin<UserDataManager>(root);
        CreatePlugin<StringResource>(userData);
        CreateMorePlugins();
        Scriptable::CloseRegistration();
        root->onRegister();
        root->onInit();
        // Loads run on the test thread unless a test starts threads itself.
        ResourceLoader::SetNumThreads(0, loader);
        loader->SetLoadDelay(0);
        root->onAllPluginsInit();
        scene = sceneManager->GetMainScene();
        ASSERT_NE(scene, nullptr);
    }

    void TearDown() override
    {
        root->onPreUninit();
        root->onUninit();
        root->onAllPluginsUninit();
        root->Delete();
        ScopedPluginTree::ResetGlobals();
        m_Temp.reset();
    }

    // Files the lifecycle reads (definitions), written into the base folder before it starts.
    virtual void WriteData() {}
    virtual void CreateMorePlugins() {}

    void WriteFile(const std::string& name, const std::string& content)
    {
        const std::filesystem::path path = m_Temp->Path() / "base" / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        out << content;
    }

    // The base folder the engine reads from.
    std::filesystem::path BasePath() const { return m_Temp->Path() / "base"; }

    std::string ReadFile(const std::string& name)
    {
        std::ifstream in(m_Temp->Path() / "base" / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Runs queued loads on this thread until none is left (bounded).
    int RunLoads(int limit = 10000)
    {
        int runs = 0;
        while (runs < limit && ResourceLoaderTestAccess::RunOneLoad(*loader))
            ++runs;
        return runs;
    }

    // One frame of the parts under test: the loader, then the scene manager and the managers.
    void Frame()
    {
        RunLoads();
        loader->Update();
        sceneManager->Update();
        boxes->Update();
        templates->Update();
        for (ResourceManager* manager : moreManagers)
            manager->Update();
    }

    // Loads the scene file at once and runs frames (with a camera, so that the scene steps its
    // objects) until the loads it queued are done.
    void LoadSceneFile(const char* name, int frames = 3)
    {
        scene->Load(name, true);
        AddCamera();
        for (int frame = 0; frame < frames; ++frame)
            Frame();
    }

    // The resource instance that the named actor of the scene carries in its first slot, as T.
    template <class T>
    T* PlacedInstance(const char* actor)
    {
        auto* found = dynamic_cast<Actor*>(scene->FindObject(actor));
        return found != nullptr ? dynamic_cast<T*>(found->GetResource(0)) : nullptr;
    }

    // A camera that sees everything, made active and added to the scene (joins at the next
    // update).
    TestCamera* AddCamera()
    {
        auto* camera = static_cast<TestCamera*>(CreateByClassKey("TestCamera"));
        camera->SetName("Cam");
        scene->AddObject(camera);
        scene->SetActiveCamera(camera);
        return camera;
    }

    template <class T = Entity>
    T* Make(const char* key, const char* name)
    {
        auto* object = dynamic_cast<T*>(CreateByClassKey(key));
        object->SetName(name);
        return object;
    }

    // An entity made, queued and joined (one frame).
    template <class T = Entity>
    T* Join(const char* key, const char* name)
    {
        T* object = Make<T>(key, name);
        scene->AddObject(object);
        Frame();
        return object;
    }

    Plugins* root = nullptr;
    FileSystem* files = nullptr;
    ResourceLoader* loader = nullptr;
    ScriptManagerLUA* scripts = nullptr;
    SceneManager* sceneManager = nullptr;
    EntityTemplateManager* templates = nullptr;
    BoxManager* boxes = nullptr;
    UserDataManager* userData = nullptr;
    Scene* scene = nullptr;
    // The managers a test adds, updated by Frame after the fixture's own.
    std::vector<ResourceManager*> moreManagers;

private:
    std::optional<TempFolder> m_Temp;
};

} // namespace Keystone::Test
