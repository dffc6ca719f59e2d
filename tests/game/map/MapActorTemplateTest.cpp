/*
 * Runs the script text stored in actor templates and checks the actors made from them. A template
 * holds an object type and a string of statements; RunTemplateData applies that string to an
 * existing actor, while CreateActorFromTemplate or a template put into an actor's Resource slot
 * makes a new one. The slot then holds an instance that owns the link to the made actor, so the
 * later tests go from holder to instance to actor. Frames must pass between these steps, because
 * scene entry, matrices and the release of an emptied slot follow the frame.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/script/ScriptManager.h"
#include "game/map/MapActorTemplate.h"
#include "tests/game/map/MapObjectsTestSupport.h"
#include "tests/support/LogCapture.h"

namespace Keystone::Test
{

class MapActorTemplateTest : public MapObjectsFixture
{
protected:
    void CreateMorePlugins() override
    {
        MapObjectsFixture::CreateMorePlugins();
        CreatePlugin<MapActorTemplate>(userData);
        CreatePlugin<MapActorTemplateInstance>(userData);
    }

    // Returns null when the resource cannot be made, so callers that go on to use the template's
    // actor depend on it having succeeded. The text is only stored here; nothing runs until the
    // template is applied.
    MapActorTemplate* MakeTemplate(const char* name, const char* type, const std::string& data)
    {
        auto* made = dynamic_cast<MapActorTemplate*>(userData->CreateResource("MapActorTemplate", name));
        if (made != nullptr)
        {
            made->Set("ObjectType", SValue::FromString(type));
            made->Set("Data", SValue::FromString(data));
        }
        return made;
    }
};

TEST_F(MapActorTemplateTest, StatementsRunInOrderAndTemplateOnesAreSkipped)
{
    MapActor* prop = AddProp("MapActor", "Crate", 500, false);
    // The double semicolon makes an empty statement, which must not stop the run or make it fail.
    // The last statement assigns Template and is passed over.
    MapActorTemplate* source = MakeTemplate("Props/Crate", "MapActor",
                                            "this.Health = 5; this.ShowHealth = true;;this.Template = nil");
    ASSERT_NE(source, nullptr);
    EXPECT_TRUE(RunTemplateData(prop, source));
    EXPECT_FLOAT_EQ(prop->GetHealth(), 5.0f);
    EXPECT_TRUE(prop->Get("ShowHealth").ToBool());
}

TEST_F(MapActorTemplateTest, AQuotedSemicolonStaysInsideItsStatement)
{
    MapActor* prop = AddProp("MapActor", "Crate", 501, false);
    // The script function stores its argument in a global, so the test can see exactly which
    // string reached the call.
    scripts->RunNow("got = nil function keep(s) got = s end", nullptr);
    MapActorTemplate* source = MakeTemplate("Props/Quoted", "MapActor", "keep('a;b'); this.Health = 7");
    EXPECT_TRUE(RunTemplateData(prop, source));
    // The quoted semicolon does not split the statement, but it arrives as a blank: 'a;b' is
    // received as "a b". The health below shows that the unquoted one still splits.
    EXPECT_EQ(scripts->Eval("got", nullptr).ToString(), "a b");
    EXPECT_FLOAT_EQ(prop->GetHealth(), 7.0f);
}

TEST_F(MapActorTemplateTest, DataOverTheLimitIsRefused)
{
    MapActor* prop = AddProp("MapActor", "Crate", 502, false);
    // The one statement fills the first 16 characters and blanks bring the text to 16400. Health
    // staying at 100 shows that the text is refused whole, not cut off and run in part.
    MapActorTemplate* source =
        MakeTemplate("Props/Long", "MapActor", "this.Health = 3;" + std::string(16384, ' '));
    LogCapture log;
    EXPECT_FALSE(RunTemplateData(prop, source));
    EXPECT_TRUE(log.Contains("ERROR"));
    EXPECT_FLOAT_EQ(prop->GetHealth(), 100.0f);
}

TEST_F(MapActorTemplateTest, CreatedActorsAreNotSavedAndAnEmptyTypeMakesNone)
{
    MapActorTemplate* none = MakeTemplate("Props/None", "", "");
    EXPECT_EQ(CreateActorFromTemplate(none, "Nobody"), nullptr);
    MapActorTemplate* wrong = MakeTemplate("Props/Wrong", "Character", "");
    EXPECT_EQ(CreateActorFromTemplate(wrong, "Nobody"), nullptr);

    MapActorTemplate* crate = MakeTemplate("Props/Crate2", "PickupsBox", "this.Amount = 3");
    auto* holder = Make<Actor>("Actor", "Holder");
    scene->AddObject(holder);
    Frame();
    // Assigning the template is enough: the slot gets an instance, and that instance has already
    // made its actor when it is read back.
    holder->Set("Resource", SValue::FromObject(crate));
    auto* instance = dynamic_cast<MapActorTemplateInstance*>(holder->GetResource(0));
    ASSERT_NE(instance, nullptr);
    MapActor* made = instance->GetTemplateActor();
    ASSERT_NE(made, nullptr);
    EXPECT_FALSE(made->IsStoreable());
    EXPECT_FLOAT_EQ(made->Get("Amount").ToFloat(), 3.0f);
    Frame();
    EXPECT_TRUE(made->IsInScene());

    // The actor's deletion empties the owner's slot, after the scene's update.
    scene->RemoveObject(made);
    Frame();
    Frame();
    // Update notices that the actor is gone but leaves the slot alone. Only the flush empties it,
    // so the instance is still valid for the rest of the frame in which it was updated.
    instance->Update();
    EXPECT_EQ(holder->GetResource(0), instance); // still there inside the frame
    MapActorTemplateInstance::FlushPendingReleases();
    EXPECT_EQ(holder->GetResource(0), nullptr);
}

TEST_F(MapActorTemplateTest, ARayMeetsAPlacedTemplateWhereItMeetsItsActor)
{
    MapActorTemplate* barrel = MakeTemplate("Props/Barrel", "MapActor", "");
    AddCamera(); // the scene steps its objects: the actor's matrix follows it
    auto* holder = Make<Actor>("Actor", "Holder");
    holder->SetPosValue(Vector3{0, 0, 5});
    scene->AddObject(holder);
    Frame();
    holder->Set("Resource", SValue::FromObject(barrel));
    auto* instance = dynamic_cast<MapActorTemplateInstance*>(holder->GetResource(0));
    ASSERT_NE(instance, nullptr);
    MapActor* made = instance->GetTemplateActor();
    ASSERT_NE(made, nullptr);
    made->Set("BoundingBoxType", SValue::FromInt(Entity::BOUNDINGBOX_MANUAL));
    made->Set("BoundingBox", SValue::FromVector3({-0.5f, 0.0f, -0.5f}), 0);
    made->Set("BoundingBox", SValue::FromVector3({0.5f, 1.0f, 0.5f}), 1);
    Frame();
    Frame();
    // The actor stands where its holder does. The ray figures below rest on this position.
    ASSERT_EQ(made->GetPos(), (Vector3{0, 0, 5}));
    struct Case
    {
        const char* what;
        Vector3 from;
        Vector3 to;
        bool hit;
        float fraction;
    };
    // The box spans z 4.5 to 5.5 around the actor. A ray from z 0 to 9 enters at 4.5, half its
    // length; x = 2 passes outside the half-unit side; a ray ending at z 4 stops before the front
    // face.
    const Case cases[] = {
        {"through the barrel", {0, 0.5f, 0}, {0, 0.5f, 9}, true, 4.5f / 9.0f},
        {"beside it", {2, 0.5f, 0}, {2, 0.5f, 9}, false, 0.0f},
        {"short of it", {0, 0.5f, 0}, {0, 0.5f, 4}, false, 0.0f},
    };
    for (const Case& k : cases)
    {
        float fraction = -1.0f;
        EXPECT_EQ(instance->IntersectRay(k.from, k.to, &fraction), k.hit) << k.what;
        // The fraction is compared on a hit only; a miss promises nothing about it.
        if (k.hit)
        {
            EXPECT_NEAR(fraction, k.fraction, 1e-4f) << k.what;
        }
    }
    // Without its actor, the placed template is never hit.
    auto* empty = dynamic_cast<MapActorTemplateInstance*>(barrel->GetInstance());
    // An instance taken straight from the template has no holder and so no actor. No slot owns it
    // either, which is why the test deletes it.
    ASSERT_NE(empty, nullptr);
    EXPECT_FALSE(empty->IntersectRay(Vector3{0, 0.5f, 0}, Vector3{0, 0.5f, 9}, nullptr));
    empty->Delete();
}

} // namespace Keystone::Test
