/*
 * Exercises actor templates and the script interface of the scene manager, with the script bridge,
 * loader and scene all running. Scripts and tests ask for objects to be added or removed, and a
 * call to Frame carries the requests out, so checks made before and after a frame can differ on
 * purpose. The definition files must exist before the engine tree starts, because the managers
 * read them during its lifecycle. Values pass between separate script runs through script globals,
 * which Eval then reads back.
 */
#include "SceneTestSupport.h"

namespace Keystone::Test
{

namespace
{

// No Min or Max is given, so the crate keeps the declared defaults, a box from -1 to 1 on each
// axis.
const char* const kManagerBoxes =
    "<BoxResource><Att Name=\"Name\" Val=\"Crate\"/><Att Name=\"TypeName\" Val=\"BoxResource\"/>"
    "</BoxResource>";

// The index picks the element of the Resource array that the instance goes into, while the name
// and the manager together pick its master. One crate can therefore fill several elements.
std::string CrateElement(int index)
{
    return "<Att Name=\"Resource\" Index=\"" + std::to_string(index) +
           "\"><Att Name=\"Name\" Val=\"Crate\"/><Att Name=\"TypeName\" Val=\"BoxResourceInstance\"/>"
           "<Att Name=\"InstanceManager\" Val=\"BoxManager\"/></Att>";
}

class SceneManagerTest : public SceneFixture
{
protected:
    void WriteData() override
    {
        WriteFile("resources/Box.xml", kManagerBoxes);
        // The indices leave a gap on purpose: 0 and 1 get crates, 2 stays free, and 5 is beyond
        // what an actor can hold.
        WriteFile("resources/EntityTemplate.xml",
                  "<ActorTemplate><Att Name=\"Name\" Val=\"CrateTemplate\"/>"
                  "<Att Name=\"TypeName\" Val=\"ActorTemplate\"/>"
                  "<Att Name=\"ActivationType\" Val=\"1\"/><Att Name=\"UnloadTime\" Val=\"7.5\"/>" +
                      CrateElement(0) + CrateElement(1) + CrateElement(5) + "</ActorTemplate>");
    }

    Resource* Template() { return templates->FindResource("CrateTemplate"); }

    // Evaluates a script expression with no context.
    SValue Eval(const char* text) { return scripts->Eval(text, nullptr); }
};

} // namespace

TEST_F(SceneManagerTest, TemplateCopiesSettingsAndResourcesOntoTheActor)
{
    ASSERT_NE(Template(), nullptr);
    auto* actor = Join<Actor>("Actor", "A");
    // One assignment does all the work: it puts the template's instance into element 3 and copies
    // the settings and the crates onto the actor. No frame is needed before the checks.
    actor->Set("Resource", SValue::FromObject(Template()), 3);
    EXPECT_EQ(actor->GetActivationType(), Entity::ACTIVATION_MANUAL);
    EXPECT_EQ(actor->Get("UnloadTime").ToFloat(), 7.5f);
    for (uint32_t i : {0u, 1u})
    {
        ASSERT_NE(actor->GetResource(i), nullptr) << i;
        EXPECT_EQ(actor->GetResource(i)->GetMaster(), boxes->FindResource("Crate"));
    }
    EXPECT_EQ(actor->GetResource(2), nullptr);
    EXPECT_NE(dynamic_cast<ActorTemplateInstance*>(actor->GetResource(3)), nullptr);
    // Two crates in elements 0 and 1 plus the template's own instance in element 3 make three.
    EXPECT_EQ(actor->GetAttachedCount(), 3u);
    // The template's own element 5 lies beyond the actor's four.
    EXPECT_NE(static_cast<ActorTemplate*>(Template())->GetResource(5), nullptr);
}

TEST_F(SceneManagerTest, TemplateInAnElementItWouldOverwriteKeepsRunning)
{
    auto* actor = Join<Actor>("Actor", "A");
    actor->Set("Resource", SValue::FromObject(Template()), 1);
    // Element 1 holds the template's instance, not the crate the template carries there.
    EXPECT_NE(dynamic_cast<ActorTemplateInstance*>(actor->GetResource(1)), nullptr);
    ASSERT_NE(actor->GetResource(0), nullptr);
    EXPECT_EQ(actor->GetResource(0)->GetMaster(), boxes->FindResource("Crate"));
    // No expectation follows. These frames show that the actor can be stepped and then removed
    // while the template's instance sits in an element that the template also fills.
    Frame();
    scene->RemoveObject(actor);
    Frame();
}

TEST_F(SceneManagerTest, CreateFindAndDeleteThroughTheScriptInterface)
{
    LogLines log;
    AddCamera();
    EXPECT_EQ(Eval("gSceneManager.Create()").ToInt(), 0);
    for (const char* call : {"gSceneManager.Load()", "gSceneManager.Delete()", "gSceneManager.List('all')"})
    {
        const SValue nothing = Eval(call);
        EXPECT_TRUE(nothing.GetType() == VT_INT || nothing.GetType() == VT_FLOAT)
            << call; // a number, not nil
        EXPECT_EQ(nothing.ToInt(), 0) << call;
    }
    EXPECT_FALSE(scene->IsLoading());
    EXPECT_EQ(Eval("gSceneManager.Create('X', 'NoSuchType')").ToInt(), 0);
    // The whole logged text is matched, including the number after the function name, so a change
    // to any part of it fails here.
    EXPECT_TRUE(log.Contains("Keystone::SceneManager::Create_f(274)->ERROR: Type NoSuchType not found"));
    // Naming a class that exists is not enough: the scene manager's own class cannot be created as
    // a scene object, and the call gives 0.
    EXPECT_EQ(Eval("gSceneManager.Create('X', 'SceneManager')").ToInt(), 0);

    // With only a name given, Create makes an Actor. The result goes into a global so that later
    // script runs can reach it.
    scripts->RunNow("made = gSceneManager.Create('Crate')", nullptr);
    auto* made = dynamic_cast<Actor*>(Eval("made").AsObject());
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(scene->GetObjects().empty()); // the camera and the actor join at the update
    Frame();
    EXPECT_EQ(scene->FindObject("Crate"), made);

    // With an ID of 12 the script below asks for 11.6, which rounds to 12. Cutting the fraction
    // off would search for 11 instead.
    const uint32_t id = made->GetSerial();
    // A float ID is rounded to the nearest integer.
    scripts->RunNow(("byId = gSceneManager.Find(" + std::to_string(id - 1) + ".6)").c_str(), nullptr);
    EXPECT_EQ(Eval("byId").AsObject(), made);
    EXPECT_EQ(Eval("gSceneManager.Find('*rat')").AsObject(), made);
    // A member name that matches an object of the scene gives that object.
    EXPECT_EQ(Eval("gSceneManager.Crate").AsObject(), made);
    EXPECT_EQ(Eval("this").GetType(), VT_VOID);

    // A volatile object is kept in a list of its own, and its name gets the prefix ZTemp/ when it
    // is created through the script.
    scripts->RunNow("gSceneManager.CreateVolatile('Spark', 'Entity')", nullptr);
    Frame();
    ASSERT_EQ(scene->GetVolatileObjects().size(), 1u);
    EXPECT_STREQ(scene->GetVolatileObjects()[0]->GetName().c_str(), "ZTemp/Spark");
    EXPECT_EQ(Eval("gSceneManager.Find('ZTemp/Spark')").AsObject(), nullptr);
    // Deleting by name misses volatile objects just as Find does, so the count is still one after
    // the frame.
    scripts->RunNow("gSceneManager.Delete('ZTemp/Spark')", nullptr);
    Frame();
    EXPECT_EQ(scene->GetVolatileObjects().size(), 1u);

    // Delete only queues the removal: the crate can still be found until the next frame.
    scripts->RunNow("gSceneManager.Delete('Crate')", nullptr);
    EXPECT_NE(scene->FindObject("Crate"), nullptr);
    Frame();
    EXPECT_EQ(scene->FindObject("Crate"), nullptr);
    EXPECT_EQ(Eval("gSceneManager.Find()").ToInt(), 0);
}

TEST_F(SceneManagerTest, CameraIsADynamicMember)
{
    EXPECT_EQ(Eval("gSceneManager.Camera").ToInt(), 0);
    scripts->RunNow("cam = gSceneManager.Create('Eye', 'TestCamera')", nullptr);
    Frame();
    // Assigning the member does more than store a value: the camera is told that it is now the
    // active one.
    scripts->RunNow("gSceneManager.Camera = cam", nullptr);
    auto* camera = dynamic_cast<TestCamera*>(scene->GetCamera());
    ASSERT_NE(camera, nullptr);
    EXPECT_TRUE(camera->cameraActive);
    EXPECT_EQ(Eval("gSceneManager.Camera").AsObject(), camera);
    // Assigning nil leaves the scene without a camera and tells the old one that it is no longer
    // active.
    scripts->RunNow("gSceneManager.Camera = nil", nullptr);
    EXPECT_EQ(scene->GetCamera(), nullptr);
    EXPECT_FALSE(camera->cameraActive);
}

TEST_F(SceneManagerTest, ScriptBuildsMovesAndFindsAnActorAndTheSceneSavesAndLoadsBack)
{
    // The locals end with this script, so the ID is left in a global and the next script looks the
    // hero up again.
    scripts->RunNow("local cam = gSceneManager.Create('Eye', 'TestCamera')\n"
                    "gSceneManager.Camera = cam\n"
                    "local hero = gSceneManager.Create('Hero')\n"
                    "hero.Resource[3] = gEntityTemplateManager.CrateTemplate\n"
                    "heroId = hero.GetID()",
                    nullptr);
    Frame();
    // Always Active replaces the manual activation that the template copied onto the hero.
    scripts->RunNow("local hero = gSceneManager.Find('Hero')\n"
                    "hero.Pos = Vector3(5, 0, 2.5)\n"
                    "hero.Rot = 90\n"
                    "hero.ActivationType = 'Always Active'\n"
                    "found = gSceneManager.Find(heroId)",
                    nullptr);
    Frame();
    auto* hero = dynamic_cast<Actor*>(scene->FindObject("Hero"));
    ASSERT_NE(hero, nullptr);
    EXPECT_EQ(Eval("found").AsObject(), hero);
    EXPECT_EQ(Matrix4GetTranslation(hero->GetWorldMatrix()), (Vector3{5, 0, 2.5f}));
    ASSERT_NE(hero->GetResource(0), nullptr);
    // This crate came from the template and has no position of its own set, so its world position
    // must equal the actor's.
    auto* crate = dynamic_cast<EntityResourceInstance*>(hero->GetResource(0));
    EXPECT_EQ(Matrix4GetTranslation(crate->GetWorldMatrix()), (Vector3{5, 0, 2.5f}));
    EXPECT_EQ(Eval("gSceneManager.GetName()").ToStdString(), "");

    ASSERT_TRUE(scene->Save("level1.scene"));
    const std::string saved = ReadFile("scenes/level1.scene");
    scripts->RunNow("gSceneManager.Load('level1.scene')", nullptr);
    // The name is the file name without its extension, and it is set before any frame has run.
    EXPECT_EQ(Eval("gSceneManager.GetName()").ToStdString(), "level1");
    Frame();
    Frame();
    Frame(); // the box settles once the crate's master has loaded again
    EXPECT_FALSE(scene->IsLoading());
    auto* loaded = dynamic_cast<Actor*>(scene->FindObject("Hero"));
    ASSERT_NE(loaded, nullptr);
    EXPECT_NE(loaded, hero);
    EXPECT_EQ(loaded->GetPos(), (Vector3{5, 0, 2.5f}));
    ASSERT_TRUE(scene->Save("level1-again.scene"));
    // Saving the loaded scene must give the same text again, so anything lost, added or reordered
    // on the way through the file shows up here.
    EXPECT_EQ(ReadFile("scenes/level1-again.scene"), saved);
}

} // namespace Keystone::Test
