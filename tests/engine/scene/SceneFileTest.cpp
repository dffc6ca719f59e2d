/*
 * Tests reading and writing scene files: loads at once and on loader threads, broken or random
 * input, nesting limits, reference cycles and an exact round trip. Tests build XML text with small
 * helpers, write it under scenes/, call Load and then run frames, because loaded objects wait in a
 * queue until a frame lets them join. Log captures are created before the load whose messages they
 * check. A second fixture adds a template that contains itself and feeds randomly edited files
 * through load and save.
 */
#include "SceneTestSupport.h"
#include "tests/support/LogCapture.h"

#include <random>
#include <thread>

namespace Keystone::Test
{

namespace
{

// The resource that scene objects refer to by the name Crate. It has to be defined, or references
// to it would fail like the unknown one in the broken file test.
const char* const kBoxes =
    "<BoxResource><Att Name=\"Name\" Val=\"Crate\"/><Att Name=\"TypeName\" Val=\"BoxResource\"/>"
    "</BoxResource>";

// An object element of the class key and name with extra children.
std::string Object(const std::string& key, const std::string& name, const std::string& children = "")
{
    // The key serves as both the tag and the TypeName, and children go in as raw XML. There is no
    // enclosing root element, so a scene is simply several of these strings joined together.
    return "<" + key + ">" + Att("Name", name) + Att("TypeName", key) + children + "</" + key + ">";
}

// A chain of Holders nested through "Child", `levels` below the top one.
std::string Chain(int levels)
{
    // Built from the inside out: Chain(2) makes L2 first, wraps it in L1 and puts both inside Top.
    // With 0 levels only Top remains.
    std::string inner;
    for (int level = levels; level >= 1; --level)
        inner = "<Att Name=\"Child\">" + Att("Name", "L" + std::to_string(level)) +
                Att("TypeName", "Holder") + inner + "</Att>";
    return Object("Holder", "Top", inner);
}

class SceneFileTest : public SceneFixture
{
protected:
    void WriteData() override { WriteFile("resources/Box.xml", kBoxes); }

    void WriteScene(const std::string& name, const std::string& objects)
    {
        WriteFile("scenes/" + name, objects);
    }
};

} // namespace

TEST_F(SceneFileTest, SynchronousLoadQueuesEveryObject)
{
    WriteScene("farm.scene", Object("Actor", "Barn", Att("Pos", "(1,2,3)")) + Object("Entity", "Gate"));
    scene->Load("farm.scene", true);
    EXPECT_EQ(scene->GetSceneName(), "farm");
    // A synchronous load returns with its objects still queued, so they can be looked up only
    // after the next frame.
    EXPECT_EQ(scene->GetAdditionQueueSize(), 2u);
    Frame();
    Entity* barn = scene->FindObject("Barn");
    ASSERT_NE(barn, nullptr);
    EXPECT_EQ(barn->GetPos(), (Vector3{1, 2, 3}));
    EXPECT_NE(dynamic_cast<Actor*>(barn), nullptr);
}

TEST_F(SceneFileTest, MissingFileLeavesASynchronousLoadUnchanged)
{
    Join("Entity", "Stays");
    LogCapture log;
    scene->Load("missing", true);
    Frame();
    // A load that finds no file must not clear the scene first, so the object that was there
    // before survives.
    EXPECT_NE(scene->FindObject("Stays"), nullptr);
    EXPECT_TRUE(log.Contains("Warning: Scene file 'scenes/missing' is missing or unreadable"));
}

TEST_F(SceneFileTest, AnEmptySceneFileIsAWarningNamingIt)
{
    // Both ways of loading: at once and on the loader thread.
    for (bool synchronous : {true, false})
    {
        WriteFile("scenes/void", "");
        LogCapture log;
        scene->Load("void", synchronous);
        RunLoads();
        // An exact count of 1 catches both a silent failure and a warning that is given twice.
        Frame();
        // The file system may answer an empty file as none: either way one warning names it.
        EXPECT_EQ(log.Count("Warning: Scene file 'scenes/void'"), 1) << synchronous;
    }
}

TEST_F(SceneFileTest, AsynchronousLoadCountsAndRefusesASecondLoad)
{
    LogLines log;
    WriteScene("a", Object("Entity", "One"));
    Join("Entity", "Old");
    scene->Load("a", false);
    EXPECT_TRUE(scene->IsLoading());
    EXPECT_EQ(root->GetSceneLoadCount(), 1);
    // The refused call must not disturb the load in progress: the count still returns to 0 below,
    // and One still arrives.
    scene->Load("a", false);
    // The number in brackets is part of the expected text, so the message has to match character
    // for character.
    EXPECT_TRUE(log.Contains("Keystone::Scene::Load(924)->ERROR: Already loading a scene"));
    Frame(); // runs the loader's work, applies the clear
    Frame(); // deletes the finished loader
    EXPECT_FALSE(scene->IsLoading());
    EXPECT_EQ(root->GetSceneLoadCount(), 0);
    EXPECT_EQ(scene->FindObject("Old"), nullptr);
    EXPECT_NE(scene->FindObject("One"), nullptr);
}

TEST_F(SceneFileTest, BrokenElementsAreSkippedAndTheRestLoads)
{
    LogLines log;
    WriteScene("broken",
               Object("Entity", "First") +                            //
                   "<Entity>" + Att("Name", "NoType") + "</Entity>" + //
                   Object("NoSuchClass", "Ghost") +                   //
                   Object("SceneManager", "Hijack") +                 // a singleton, never reached
                   Object("BoxResourceInstance", "Crate") +           // not an entity
                   Object("Actor", "Lost",                            //
                          "<Att Name=\"Resource\" Index=\"0\">" + Att("Name", "Nope") +
                              Att("TypeName", "BoxResourceInstance") + Att("InstanceManager", "BoxManager") +
                              "</Att>" + Att("Pos", "(5,5,5)")) +
                   Object("Entity", "Odd",
                          Att("NotAnAttribute", "1") +
                              "<Att Name=\"BoundingBox\" Index=\"7\" Val=\"(1,1,1)\"/>"
                              "<Att Name=\"BoundingBox\" Index=\"-1\" Val=\"(1,1,1)\"/>") +
                   Object("Entity", "Last"));
    scene->Load("broken", true);
    Frame();
    // Eight elements go in and four are dropped: the one without a type, the unknown class, the
    // singleton and the resource instance. Lost and Odd stay, because a bad attribute costs only
    // itself and not its object.
    EXPECT_EQ(scene->GetObjects().size(), 4u);
    for (const char* name : {"First", "Lost", "Odd", "Last"})
        EXPECT_NE(scene->FindObject(name), nullptr) << name;
    // Pos comes after the failed resource in the file, so this shows that reading goes on past the
    // error within the same element.
    EXPECT_EQ(scene->FindObject("Lost")->GetPos(), (Vector3{5, 5, 5}));
    EXPECT_TRUE(log.Contains("Keystone::Scene::LoadObject(866)->ERROR: Resource not found"));
    EXPECT_TRUE(log.Contains("Keystone::Scene::Load(961)->ERROR: Invalid object"));
    // Had the Hijack element been applied to the existing singleton, its Name attribute would have
    // renamed the manager.
    EXPECT_STREQ(sceneManager->GetName().c_str(), "SceneManager");
}

TEST_F(SceneFileTest, TruncatedAndGarbledFilesNeverCrash)
{
    const std::string whole = Object("Entity", "A") + Object("Actor", "B", Att("Pos", "(1,2,3)"));
    // The cuts give an empty file, a tag broken off as "<Enti", a break in the middle, and a last
    // closing tag that lacks its final three characters.
    for (std::size_t cut : {std::size_t(0), std::size_t(5), whole.size() / 2, whole.size() - 3})
    {
        WriteFile("scenes/cut", whole.substr(0, cut));
        scene->Load("cut", true);
        Frame();
    }
    // The length is passed because the text begins with a zero byte, where the plain string
    // constructor would stop. The 11 bytes are the ten written characters and the closing zero.
    WriteFile("scenes/junk", std::string("\0\x01\xff<<>>&&;", 11));
    scene->Load("junk", true);
    Frame();
    // Reaching this line is the whole check; what was loaded from the damaged files is left open.
    SUCCEED();
}

TEST_F(SceneFileTest, NestingStopsAtTheEighthLevel)
{
    LogLines log;
    WriteScene("eight", Chain(8));
    scene->Load("eight", true);
    Frame();
    auto* top = dynamic_cast<Holder*>(scene->FindObject("Top"));
    ASSERT_NE(top, nullptr);
    // Depth counts the levels below Top, so Chain(8) gives 8 and is the deepest chain that loads
    // without an error.
    EXPECT_EQ(top->Depth(), 8);
    EXPECT_FALSE(log.Contains("Invalid object"));

    WriteScene("nine", Chain(9) + Object("Entity", "After"));
    scene->Load("nine", true);
    Frame();
    // The second load creates a new Top, so the pointer from the first one must not be reused.
    top = dynamic_cast<Holder*>(scene->FindObject("Top"));
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->Depth(), 8); // the ninth level is refused, its parent loads without it
    EXPECT_NE(scene->FindObject("After"), nullptr);
    EXPECT_TRUE(log.Contains("Keystone::Scene::LoadObject(823)->ERROR: Invalid object"));
}

TEST_F(SceneFileTest, SaveThenLoadGivesEveryObjectBackExactly)
{
    AddCamera();
    auto* actor = Join<Actor>("Actor", "Barn");
    // These values have no short exact decimal form. The file has to carry enough digits to bring
    // back the very same floats, since the checks below compare without a tolerance.
    actor->Set("Pos", SValue::FromVector3({0.1f, 1e-7f, 123456.789f}));
    actor->Set("Rot", SValue::FromQuaternion(QuaternionFromEulerDegrees(33.3f, 12.1f, -7.7f)));
    actor->Set("Scale", SValue::FromVector3({1.0f / 3.0f, 2.0f / 7.0f, 1.0f}));
    actor->Set("ActivationType", SValue::FromString("Manual"));
    // The less-than sign and the quotes would break an XML attribute value unless they are escaped
    // on saving and restored on loading.
    actor->Set("OnUpdate", SValue::FromString("x = 1 < 2 and \"quoted\""));
    // Only index 2 is set here, so the saved element must keep its index for the resource to
    // return to the same slot.
    actor->Set("Resource", SValue::FromObject(boxes->FindResource("Crate")), 2);
    actor->GetResource(2)->Set("Pos", SValue::FromVector3({0.3f, -0.7f, 1e10f}));
    auto* holder = Join<Holder>("Holder", "Nest");
    holder->Set("Weight", SValue::FromFloat(0.1f + 0.2f));
    holder->Set("Slots", SValue::FromInt(-7), 2);
    holder->Set("Label", SValue::FromString("a & b"));
    auto* child = Make<Holder>("Holder", "Inner");
    child->Set("Weight", SValue::FromFloat(-0.0f));
    // The child is never added to the scene itself. It reaches the file only nested inside its
    // holder.
    holder->Set("Child", SValue::FromObject(child));
    Frame();

    ASSERT_TRUE(scene->Save("round.scene"));
    const std::string first = ReadFile("scenes/round.scene");
    EXPECT_EQ(scene->GetSceneName(), "round");
    scene->Load("round.scene", true);
    Frame();
    ASSERT_TRUE(scene->Save("again.scene"));
    // Comparing the two saved texts covers each attribute that is written, including those with no
    // check of their own below. A value that changed on the way through would alter the second
    // file.
    EXPECT_EQ(ReadFile("scenes/again.scene"), first);

    auto* loaded = dynamic_cast<Actor*>(scene->FindObject("Barn"));
    ASSERT_NE(loaded, nullptr);
    // The old pointer is used only as an address here. The load made a new object, and the old one
    // must not be read any more.
    EXPECT_NE(loaded, actor);
    EXPECT_EQ(loaded->GetPos(), (Vector3{0.1f, 1e-7f, 123456.789f}));
    ASSERT_NE(loaded->GetResource(2), nullptr);
    EXPECT_EQ(loaded->GetResource(2)->GetMaster(), boxes->FindResource("Crate"));
    EXPECT_EQ(loaded->GetResource(2)->Get("Pos").ToVector3(), (Vector3{0.3f, -0.7f, 1e10f}));
    auto* nest = dynamic_cast<Holder*>(scene->FindObject("Nest"));
    ASSERT_NE(nest, nullptr);
    ASSERT_NE(nest->m_Child, nullptr);
    EXPECT_STREQ(nest->m_Child->GetName().c_str(), "Inner");
    EXPECT_EQ(nest->m_Weight, 0.1f + 0.2f);
    // Attribute elements are written in ascending name order.
    EXPECT_LT(first.find("\"ActivationType\""),
              first.find("\"Active\"") == std::string::npos ? 0 : first.size());
    EXPECT_LT(first.find("\"BoundingBox\""), first.find("\"Pos\""));
    EXPECT_LT(first.find("\"Pos\""), first.find("\"Resource\""));
}

TEST_F(SceneFileTest, NestedObjectAnAttributeCannotOwnIsDropped)
{
    LogLines log;
    // Link, unlike Child, does not accept a nested object. Stray is therefore refused with a
    // message, while the holder around it still loads.
    WriteScene("link",
               Object("Holder", "H",
                      "<Att Name=\"Link\">" + Att("Name", "Stray") + Att("TypeName", "Entity") + "</Att>"));
    scene->Load("link", true);
    Frame();
    auto* holder = dynamic_cast<Holder*>(scene->FindObject("H"));
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->m_Link, nullptr);
    EXPECT_TRUE(log.Contains("Link[0] does not take the object Stray"));
}

TEST_F(SceneFileTest, ReferenceCyclesAreWrittenOnce)
{
    LogLines log;
    auto* a = Join<Holder>("Holder", "A");
    auto* b = Join<Holder>("Holder", "B");
    // Links the two directly into a loop, A to B to A. Save must notice the way back, or its
    // descent would never end.
    a->m_Link = b;
    b->m_Link = a;
    ASSERT_TRUE(scene->Save("cycle"));
    EXPECT_TRUE(log.Contains("reference cycle"));
    const std::string text = ReadFile("scenes/cycle");
    // Each object writes the other once, nested one level, and stops at the way back.
    std::size_t links = 0;
    // Under A there is one link holding B, and under B one holding A, which makes 2. Each search
    // starts one character past the last match, so the loop moves on.
    for (std::size_t at = text.find("\"Link\""); at != std::string::npos; at = text.find("\"Link\"", at + 1))
        ++links;
    EXPECT_EQ(links, 2u);
}

TEST_F(SceneFileTest, LoaderThreadQueuesObjectsWhileTheMainThreadUpdates)
{
    std::string objects;
    for (int i = 0; i < 200; ++i)
    {
        const std::string pos = Att("Pos", "(" + std::to_string(i) + ",0,0)");
        // Every tenth object carries a resource, bound and attached on the loader thread.
        objects += i % 10 != 0 ? Object("Entity", "E" + std::to_string(i), pos)
                               : Object("Actor", "E" + std::to_string(i),
                                        pos + "<Att Name=\"Resource\" Index=\"0\">" + Att("Name", "Crate") +
                                            Att("TypeName", "BoxResourceInstance") +
                                            Att("InstanceManager", "BoxManager") + "</Att>");
    }
    WriteScene("big", objects);
    // Two worker threads let the load run truly beside the main thread.
    ResourceLoader::SetNumThreads(2, loader);
    scene->Load("big", false);
    // The limit on rounds turns a load that never finishes into a failed check below instead of a
    // hanging test.
    for (int frame = 0; frame < 1000000 && scene->IsLoading(); ++frame)
    {
        loader->Update();
        sceneManager->Update();
        std::this_thread::yield();
    }
    // Returns to no worker threads before the results are read. The frame that follows lets in
    // objects queued after the last update in the loop.
    ResourceLoader::SetNumThreads(0, loader);
    Frame();
    EXPECT_FALSE(scene->IsLoading());
    EXPECT_EQ(scene->GetObjects().size(), 200u);
    EXPECT_EQ(scene->FindObject("E199")->GetPos(), (Vector3{199, 0, 0}));
    // E190 is the last of the 20 actors, as only multiples of ten carry a resource.
    auto* actor = dynamic_cast<Actor*>(scene->FindObject("E190"));
    ASSERT_NE(actor, nullptr);
    ASSERT_NE(actor->GetResource(0), nullptr);
    EXPECT_EQ(actor->GetResource(0)->GetMaster(), boxes->FindResource("Crate"));
}

TEST_F(SceneFileTest, ShutdownDuringALoadEndsIt)
{
    WriteScene("pending", Object("Entity", "P"));
    // No frame runs between this load and the shutdown call, so the load is still pending when it
    // has to be cancelled. The count must drop back to 0 even though the load never completed.
    scene->Load("pending", false);
    EXPECT_EQ(root->GetSceneLoadCount(), 1);
    scene->onPreUninit(); // the loader threads are paused: the load is cancelled
    EXPECT_FALSE(scene->IsLoading());
    EXPECT_EQ(root->GetSceneLoadCount(), 0);
}

// Keeps the box resource of the base fixture and adds the template T, whose first resource is an
// instance of T itself and whose second is a Crate. Creating an instance of T must therefore stop
// its own expansion at some point, or a load that uses it would not return.
class SceneFileMutationTest : public SceneFileTest
{
protected:
    void WriteData() override
    {
        SceneFileTest::WriteData();
        WriteFile(
            "resources/EntityTemplate.xml",
            "<ActorTemplate><Att Name=\"Name\" Val=\"T\"/><Att Name=\"TypeName\" Val=\"ActorTemplate\"/>"
            "<Att Name=\"Resource\" Index=\"0\"><Att Name=\"Name\" Val=\"T\"/>"
            "<Att Name=\"TypeName\" Val=\"ActorTemplateInstance\"/>"
            "<Att Name=\"InstanceManager\" Val=\"EntityTemplateManager\"/></Att>"
            "<Att Name=\"Resource\" Index=\"1\"><Att Name=\"Name\" Val=\"Crate\"/>"
            "<Att Name=\"TypeName\" Val=\"BoxResourceInstance\"/>"
            "<Att Name=\"InstanceManager\" Val=\"BoxManager\"/></Att></ActorTemplate>");
    }
};

// Random edits of a file with every kind of element (templates that hold themselves, resource
// references, owned and unowned nested objects, a singleton key): nothing crashes or leaks.
TEST_F(SceneFileMutationTest, EditedFilesNeverCrashOrLeak)
{
    LogLines quiet;
    AddCamera();
    // The last two elements have a tag that disagrees with their TypeName, naming a singleton and
    // a path resource where an entity is expected.
    std::string seed =
        "<Actor><Att Name=\"Name\" Val=\"A\"/><Att Name=\"TypeName\" Val=\"Actor\"/><Att Name=\"Pos\" "
        "Val=\"(1,2,3)\"/>"
        "<Att Name=\"Resource\" Index=\"1\"><Att Name=\"Name\" Val=\"T\"/><Att Name=\"TypeName\" "
        "Val=\"ActorTemplateInstance\"/><Att Name=\"InstanceManager\" Val=\"EntityTemplateManager\"/></Att>"
        "<Att Name=\"Resource\" Index=\"2\"><Att Name=\"Name\" Val=\"Crate\"/><Att Name=\"TypeName\" "
        "Val=\"BoxResourceInstance\"/><Att Name=\"InstanceManager\" Val=\"BoxManager\"/><Att Name=\"Pos\" "
        "Val=\"(1,1,1)\"/></Att>"
        "<UserXML/></Actor>"
        "<Holder><Att Name=\"Name\" Val=\"H\"/><Att Name=\"TypeName\" Val=\"Holder\"/><Att "
        "Name=\"Child\"><Att Name=\"Name\" Val=\"C\"/><Att Name=\"TypeName\" Val=\"Holder\"/><Att "
        "Name=\"Link\"><Att Name=\"Name\" Val=\"L\"/><Att Name=\"TypeName\" Val=\"Entity\"/></Att></Att><Att "
        "Name=\"Slots\" Index=\"2\" Val=\"9\"/></Holder>"
        "<Entity><Att Name=\"Name\" Val=\"E\"/><Att Name=\"TypeName\" Val=\"SceneManager\"/></Entity>"
        "<Entity><Att Name=\"Name\" Val=\"P\"/><Att Name=\"TypeName\" Val=\"Path\"/></Entity>";
    // The fixed seed gives the same number sequence on each run, so a failing round can be
    // repeated with the same build.
    std::mt19937 rng(12345);
    // The list has 17 entries, and the insert case below picks with the literal 17. Both must
    // change together.
    const char* tokens[] = {"Actor",
                            "Holder",
                            "Entity",
                            "TestCamera",
                            "BoxResourceInstance",
                            "ActorTemplate",
                            "Resource",
                            "Index",
                            "-1",
                            "99",
                            "Child",
                            "Link",
                            "<",
                            ">",
                            "\"",
                            "/",
                            "Att"};
    for (int round = 0; round < 150; ++round)
    {
        // Each round starts again from the unedited text, so damage builds up only within a round,
        // over one to six edits.
        std::string text = seed;
        const int edits = 1 + rng() % 6;
        for (int e = 0; e < edits; ++e)
        {
            // The position may equal the length, which is valid for erase and insert and then
            // means the end of the text.
            const std::size_t at = rng() % (text.size() + 1);
            switch (rng() % 4)
            {
                case 0:
                    text.erase(at, rng() % 12);
                    break;
                case 1:
                    text.insert(at, tokens[rng() % 17]);
                    break;
                case 2:
                    // The guard is needed because at the end there is no character to replace,
                    // only the string's terminator, which must not be overwritten.
                    if (at < text.size())
                        text[at] = static_cast<char>(rng());
                    break;
                case 3:
                    // substr returns a copy, so the string can be inserted into itself. The modulo
                    // needs text that is not empty, which holds because six erases remove at most
                    // 66 characters of a far longer seed.
                    text.insert(at, text.substr(rng() % text.size(), rng() % 80));
                    break;
            }
        }
        WriteFile("scenes/fuzz", text);
        scene->Load("fuzz", true);
        Frame();
        // Saving whatever survived the load also puts the writer through odd object graphs, not
        // just the reader.
        scene->Save("out");
        // Rounds 0, 7 and so on up to 147, 22 in all, repeat the file asynchronously. Two frames
        // are needed: the first does the loading and the second removes the finished loader, so
        // the next load is not refused.
        if (round % 7 == 0)
        {
            scene->Load("fuzz", false);
            Frame();
            Frame();
        }
    }
    AddCamera();
    Frame();
}

} // namespace Keystone::Test
