/*
 * Checks how a scene queues and applies additions and removals, keeps names unique, searches its
 * objects and decides what is visible. Requests take effect at the scene's update, so tests ask,
 * step a frame and then compare. A tracing entity writes its callbacks into one shared journal,
 * which makes their order and their absence testable. Within a frame the loader updates before the
 * scene, and this decides what becomes of entities that are deleted while a request for them is
 * still queued.
 */
#include "SceneTestSupport.h"

namespace Keystone::Test
{

namespace
{

// Records the scene callbacks it receives, in order, into a shared journal.
class Tracer : public Entity
{
    KS_PLUGIN_CLASS(Tracer, "Tracer")
    KS_PROTOTYPE(Tracer)

public:
    // The static vector outlives the fixture and is shared by all tracers, so entries stay until
    // SetUp clears them.
    static std::vector<std::string>& Journal()
    {
        static std::vector<std::string> journal;
        return journal;
    }
    void onAddToScene(Scene* scene) override
    {
        Journal().push_back(std::string("add ") + GetName().c_str());
        Entity::onAddToScene(scene);
    }
    void onRemoveFromScene(Scene* scene) override
    {
        Journal().push_back(std::string("remove ") + GetName().c_str());
        Entity::onRemoveFromScene(scene);
    }
    void onUninit() override
    {
        Journal().push_back(std::string("uninit ") + GetName().c_str());
        Entity::onUninit();
    }
    void Update() override
    {
        Journal().push_back(std::string("update ") + GetName().c_str());
        Entity::Update();
    }
};

class SceneTest : public SceneFixture
{
protected:
    // Runs inside the fixture's SetUp, before registration closes and the lifecycle starts, so
    // both classes go through it with the others. The tree class uses the same key as the engine's
    // SceneTree, which lets it stand in for that class.
    void CreateMorePlugins() override
    {
        CreatePlugin<Tracer>(root->FindChild("Scene"));
        tree = CreatePlugin<TestTree>(root->FindChild("Scene"));
    }
    void SetUp() override
    {
        SceneFixture::SetUp();
        // Cleared after the base setup, so that entries from an earlier test or from startup do
        // not count.
        Tracer::Journal().clear();
    }
    // Asks the scene for the tree it really uses, and gives null when that tree is of another
    // class.
    TestTree* Tree() { return dynamic_cast<TestTree*>(scene->GetSceneTree()); }

    TestTree* tree = nullptr;
};

// Keeps the order of the list, so tests can also check where an object is stored.
std::vector<std::string> Names(const std::vector<Entity*>& entities)
{
    std::vector<std::string> names;
    for (Entity* entity : entities)
        names.push_back(entity->GetName().c_str());
    return names;
}

} // namespace

TEST_F(SceneTest, WithoutACameraTheQueuesApplyButNothingUpdates)
{
    Entity* entity = Join<Entity>("Tracer", "T");
    Frame();
    EXPECT_EQ(scene->GetObjects().size(), 1u);
    // The entity joined, but there is no update entry because no camera is active.
    EXPECT_EQ(Tracer::Journal(), (std::vector<std::string>{"add T"}));
    EXPECT_FALSE(entity->IsVisible());
}

TEST_F(SceneTest, AddAndRemoveInOneUpdateJoinThenLeave)
{
    Entity* entity = Make("Tracer", "T");
    scene->AddObject(entity);
    scene->RemoveObject(entity);
    scene->RemoveObject(entity); // asked twice, carried out once
    Frame();
    // Additions are applied before removals, so the entity joins and leaves within a single
    // update, and the scene then ends it once.
    EXPECT_EQ(Tracer::Journal(), (std::vector<std::string>{"add T", "remove T", "uninit T"}));
    EXPECT_TRUE(scene->GetObjects().empty());
}

TEST_F(SceneTest, EntityDeletedWhileQueuedNeverJoins)
{
    Entity* entity = Make("Tracer", "T");
    scene->AddObject(entity);
    entity->Delete();
    Frame();
    EXPECT_TRUE(Tracer::Journal().empty());
    EXPECT_TRUE(scene->GetObjects().empty());
}

TEST_F(SceneTest, EntityDeletedWhileQueuedNeverJoinsEvenWhenTheLoaderKeepsItAFrame)
{
    // A load still queued keeps the loader from ending the entity at its next update.
    Entity* entity = Make("Tracer", "T");
    scene->AddObject(entity);
    // The load must be queued before the deletion, since it is what makes the loader hold on to
    // the entity.
    entity->RequestLoad();
    entity->Delete();
    // The two updates are called directly because Frame would first run the queued load, and the
    // loader would then no longer have a reason to keep the entity.
    loader->Update();
    sceneManager->Update();
    EXPECT_TRUE(Tracer::Journal().empty());
    EXPECT_TRUE(scene->GetObjects().empty());
    // These frames run the load, so the entity can be let go. It must still not join.
    Frame();
    Frame();
    EXPECT_TRUE(Tracer::Journal().empty());
    EXPECT_TRUE(scene->GetObjects().empty());
}

TEST_F(SceneTest, ClearDropsAQueuedObjectThatWasDeleted)
{
    Entity* entity = Make("Tracer", "T");
    scene->AddObject(entity);
    entity->Delete();
    loader->Update(); // the loader ends the object: only the queue's reference is left
    // Clear meets a queue entry whose object has already ended. The frame that follows shows that
    // nothing was left to join.
    scene->Clear();
    Frame();
    EXPECT_TRUE(Tracer::Journal().empty());
}

TEST_F(SceneTest, ObjectEndedByItsOwnerAfterItsRemovalWasAskedIsOnlyLetGo)
{
    Entity* entity = Join<Entity>("Tracer", "T");
    scene->RemoveObject(entity);
    entity->Delete(); // no longer in the scene: the loader ends it before the scene's update
    Frame();
    // There is no uninit entry here, unlike after a removal that the scene completes by itself.
    EXPECT_EQ(Tracer::Journal(), (std::vector<std::string>{"add T", "remove T"}));
    EXPECT_TRUE(scene->GetObjects().empty());
}

TEST_F(SceneTest, UniqueNames)
{
    // The order matters. The second Crate becomes Crate_0, so the object that asks for Crate_0
    // finds it taken and becomes Crate_1. A clash replaces whatever follows the underscore, so the
    // second Big_Crate becomes Big_0.
    for (const char* name : {"Crate", "Crate", "Crate_0", "Big_Crate", "Big_Crate"})
        scene->AddObject(Make("Entity", name));
    Frame();
    EXPECT_EQ(Names(scene->GetObjects()),
              (std::vector<std::string>{"Crate", "Crate_0", "Crate_1", "Big_Crate", "Big_0"}));
}

TEST_F(SceneTest, StarSearchFindsSubstringsButNotInTheAdditionQueue)
{
    Join("Entity", "Pirate");
    scene->AddObject(Make("Entity", "Rat"));
    EXPECT_STREQ(scene->FindObject("*rat")->GetName().c_str(), "Pirate");
    // The search is case-sensitive: Pirate contains "ra" but not "Ra", and Rat is still in the
    // queue, where a star search does not look.
    EXPECT_EQ(scene->FindObject("*Ra"), nullptr);
    ASSERT_NE(scene->FindObject("Rat"), nullptr); // exact names reach the queue
    Frame();
    EXPECT_STREQ(scene->FindObject("*Ra")->GetName().c_str(), "Rat");
}

TEST_F(SceneTest, RemovalSwapsTheLastObjectIntoTheHole)
{
    Entity* a = Make("Entity", "A");
    for (Entity* entity : {a, Make("Entity", "B"), Make("Entity", "C")})
        scene->AddObject(entity);
    Frame();
    scene->RemoveObject(a);
    Frame();
    // C, the last object, moves into the place of A while B stays where it was. The order of the
    // list is therefore not kept across removals.
    EXPECT_EQ(Names(scene->GetObjects()), (std::vector<std::string>{"C", "B"}));
}

TEST_F(SceneTest, VolatileObjectsAreNotFoundRenamedOrRemovedAsOrdinary)
{
    LogLines log;
    AddCamera();
    Entity* first = Make("Entity", "Fx");
    Entity* second = Make("Entity", "Fx");
    scene->AddVolatileObject(first);
    scene->AddVolatileObject(second);
    Frame();
    // Both keep the name Fx: unique names are made only for ordinary objects.
    EXPECT_EQ(Names(scene->GetVolatileObjects()), (std::vector<std::string>{"Fx", "Fx"}));
    EXPECT_EQ(scene->FindObject("Fx"), nullptr);
    // Removal by ID passes over volatile objects too, so nothing is queued.
    sceneManager->Remove(first->GetSerial());
    EXPECT_EQ(scene->GetRemovalQueueSize(), 0u);

    Entity* plain = Join("Entity", "Plain");
    scene->RemoveVolatileObject(plain);
    EXPECT_TRUE(log.Contains("Trying to remove a non volatile object"));

    scene->RemoveVolatileObject(first);
    Frame();
    scene->RemoveVolatileObject(first); // gone already: nothing happens
    Frame();
    EXPECT_EQ(scene->GetVolatileObjects().size(), 1u);
    Entity* third = Make("Entity", "Fx3");
    scene->AddVolatileObject(third);
    // An addition and a removal of different objects are pending together, and one update applies
    // both, leaving only the new one.
    scene->RemoveVolatileObject(second);
    Frame();
    EXPECT_EQ(Names(scene->GetVolatileObjects()), (std::vector<std::string>{"Fx3"}));
}

TEST_F(SceneTest, HiddenCellHidesWithoutAskingTheCamera)
{
    TestCamera* camera = AddCamera();
    Entity* inHidden = Join("Entity", "Hidden");
    Entity* manual = Join("Entity", "Manual");
    manual->SetActivationTypeValue(Entity::ACTIVATION_MANUAL);
    ASSERT_NE(Tree(), nullptr);
    // Cell 0 is visible and cell 1 is hidden.
    Tree()->SetCells({1, 0});
    inHidden->SetCellIndex(1);
    manual->SetCellIndex(0);
    // The camera now rejects every box, so the manual entity can be visible only because its cell
    // is.
    camera->seesAll = false;
    Frame();
    EXPECT_FALSE(inHidden->IsVisible());
    EXPECT_TRUE(manual->IsVisible()); // a visible cell is enough without box activation
    EXPECT_GT(Tree()->frames, 0);
}

TEST_F(SceneTest, UpdateThatClearsTheSceneEndsThePass)
{
    AddCamera();
    Entity* clearer = Join("Entity", "Clearer");
    Join("Entity", "Other");
    clearer->SetActivationTypeValue(Entity::ACTIVATION_ALWAYS_ACTIVE);
    // The text runs as a script during the entity's own update. It starts a load that clears the
    // scene while the scene is still going through its objects, with Other still in the list.
    clearer->Set("OnUpdate", SValue::FromString("gSceneManager.Load('nothing-here')"));
    Frame();
    // Either state is accepted here, because the load may still be pending after this frame.
    EXPECT_TRUE(scene->IsLoading() || scene->GetObjects().empty());
    Frame();
    Frame();
    EXPECT_TRUE(scene->GetObjects().empty());
    EXPECT_FALSE(scene->IsLoading());
    // The file does not exist, yet the count must return to zero, so a failed load has to be
    // closed like any other.
    EXPECT_EQ(root->GetSceneLoadCount(), 0);
}

TEST_F(SceneTest, ActiveCameraMarksAndRemoval)
{
    TestCamera* first = AddCamera();
    EXPECT_TRUE(first->cameraActive);
    auto* second = Join<TestCamera>("TestCamera", "Cam2");
    scene->SetActiveCamera(second);
    EXPECT_FALSE(first->cameraActive);
    EXPECT_TRUE(second->cameraActive);
    // Removing the active camera leaves the scene with none. It does not fall back to the first
    // camera, although that one is still in the scene.
    scene->RemoveObject(second);
    Frame();
    EXPECT_EQ(scene->GetCamera(), nullptr);
}

} // namespace Keystone::Test
