/*
 * Steps entities and their attached box instances through a test scene and checks matrices,
 * bounds, activation, ray tests, deletion and scripts. Setting a property marks the entity dirty;
 * Frame advances the scene, which rebuilds the world matrix and passes it on to attached
 * instances, while RunLoads completes pending resource loads. Removals wait for the next Frame, so
 * an entity can still be found right after it is deleted or removed. Counters on the test instance
 * (attaches, detaches, updates, boundsMade) show how often work was done, which the final
 * positions alone would not reveal.
 */
#include "SceneTestSupport.h"

#include <cmath>

#include "engine/scene/EntityRef.h"

namespace Keystone::Test
{

namespace
{

// Shares one crate resource and one camera with the tests. The crate is defined by data written to
// disk and looked up by name, so a test that changes it changes the resource itself and not a
// private copy.
class EntityTest : public SceneFixture
{
protected:
    void WriteData() override
    {
        // The Name attribute, not the file name, is what Crate() looks up. The box reaches from
        // (-1, 0, -1) to (1, 2, 1), and the bounds and ray fractions expected below are worked out
        // from these corners.
        WriteFile("resources/Box.xml",
                  "<BoxResource><Att Name=\"Name\" Val=\"Crate\"/>"
                  "<Att Name=\"TypeName\" Val=\"BoxResource\"/>"
                  "<Att Name=\"Min\" Val=\"(-1,0,-1)\"/><Att Name=\"Max\" Val=\"(1,2,1)\"/>"
                  "</BoxResource>");
    }
    void SetUp() override
    {
        SceneFixture::SetUp();
        camera = AddCamera();
    }
    Resource* Crate() { return boxes->FindResource("Crate"); }

    // Null until SetUp has run. Clearing its seesAll flag is how a test takes entities out of
    // view.
    TestCamera* camera = nullptr;
};

// Compares one matrix row within 1e-6. Rows 0 to 2 are the images of the local axes, with scale
// included, and row 3 holds the translation.
void ExpectRow(const Matrix4& m, int row, Vector4 expected)
{
    EXPECT_NEAR(m[row][0], expected.x, 1e-6f) << "row " << row;
    EXPECT_NEAR(m[row][1], expected.y, 1e-6f) << "row " << row;
    EXPECT_NEAR(m[row][2], expected.z, 1e-6f) << "row " << row;
    EXPECT_NEAR(m[row][3], expected.w, 1e-6f) << "row " << row;
}

} // namespace

TEST_F(EntityTest, DefaultBoxCollapsesEveryCornerOntoPos)
{
    Entity* entity = Make("Entity", "E");
    entity->Set("Pos", SValue::FromVector3({3, 4, 5}));
    entity->Set("Rot", SValue::FromFloat(37.0f));
    entity->Set("Scale", SValue::FromVector3({2, 3, 4}));
    scene->AddObject(entity);
    Frame();
    // Minimum and maximum are both zero, so all eight corners are the local origin. Rotation and
    // scale leave the origin where it is, and only Pos moves it.
    EXPECT_EQ(entity->GetBoundingBoxMin(), (Vector3{}));
    EXPECT_EQ(entity->GetBoundingBoxMax(), (Vector3{}));
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_NEAR(entity->GetWorldCorners()[i].x, 3.0f, 1e-5f);
        EXPECT_NEAR(entity->GetWorldCorners()[i].y, 4.0f, 1e-5f);
        EXPECT_NEAR(entity->GetWorldCorners()[i].z, 5.0f, 1e-5f);
    }
    // With nothing attached there are no corners to gather, and the box stays at zero.
    entity->Set("CalculateBoundingBox", SValue::FromBool(true));
    EXPECT_EQ(entity->GetBoundingBoxMax(), (Vector3{}));
}

TEST_F(EntityTest, PosAloneRewritesOnlyTheTranslationRow)
{
    Entity* entity = Join("Entity", "E");
    // Manual activation keeps the entity active whatever the camera sees, so the flags checked
    // below come from the property changes alone.
    entity->Set("ActivationType", SValue::FromString("Manual"));
    entity->Set("Active", SValue::FromBool(true));
    entity->Set("Scale", SValue::FromVector3({2, 2, 2}));
    Frame();
    ExpectRow(entity->GetWorldMatrix(), 0, {2, 0, 0, 0});
    entity->Set("Pos", SValue::FromVector3({1, 2, 3}));
    // The Frame before this has used up the flags from joining, activating and scaling; otherwise
    // they would still be mixed in with the position flag.
    EXPECT_EQ(entity->GetDirtyFlags(), Entity::kDirtyPosition);
    Frame();
    ExpectRow(entity->GetWorldMatrix(), 0, {2, 0, 0, 0});
    ExpectRow(entity->GetWorldMatrix(), 3, {1, 2, 3, 1});
    // GetDirtyFlags holds what is waiting for an update, GetLastDirtyFlags what the latest update
    // worked on. A further Frame without changes brings the latter to zero.
    EXPECT_EQ(entity->GetLastDirtyFlags(), Entity::kDirtyPosition);
    Frame();
    EXPECT_EQ(entity->GetLastDirtyFlags(), 0);
}

TEST_F(EntityTest, RotFromAFloatIsAQuarterTurnAboutY)
{
    Entity* entity = Join("Entity", "E");
    entity->SetActivationTypeValue(Entity::ACTIVATION_ALWAYS_ACTIVE);
    entity->Set("Rot", SValue::FromFloat(90.0f));
    entity->Set("Scale", SValue::FromVector3({2, 2, 2}));
    Frame();
    // A quarter turn takes the local x axis to -z and the local z axis to +x; the scale of 2 gives
    // the rows their length.
    ExpectRow(entity->GetWorldMatrix(), 0, {0, 0, -2, 0});
    ExpectRow(entity->GetWorldMatrix(), 2, {2, 0, 0, 0});
}

TEST_F(EntityTest, ActivationTypes)
{
    Entity* entity = Make("Entity", "E");
    // Visibility: Active follows every change of Visible.
    entity->SetVisibleValue(true);
    EXPECT_TRUE(entity->IsActive());
    entity->SetVisibleValue(false);
    EXPECT_FALSE(entity->IsActive());
    // Manual: it does not.
    entity->Set("ActivationType", SValue::FromString("Manual"));
    entity->SetVisibleValue(true);
    EXPECT_FALSE(entity->IsActive());
    // Always Active switches it on; going back does not switch it off.
    entity->Set("ActivationType", SValue::FromString("Always Active"));
    EXPECT_TRUE(entity->IsActive());
    // The type can be set by number as well as by name: 1 is Manual, as the check of
    // GetActivationType confirms.
    entity->Set("ActivationType", SValue::FromInt(1));
    EXPECT_TRUE(entity->IsActive());
    EXPECT_EQ(entity->GetActivationType(), Entity::ACTIVATION_MANUAL);
    // The entity never joined a scene, so Delete applies directly and no removal is queued.
    entity->Delete();
}

TEST_F(EntityTest, SettingActiveToItsValueChangesNothing)
{
    Entity* entity = Make("Entity", "E");
    entity->SetActivationTypeValue(Entity::ACTIVATION_MANUAL);
    scene->AddObject(entity);
    // Two frames let the flags set at creation work through, so that the zero read after the first
    // SetActiveValue means that the call itself marked nothing.
    Frame();
    Frame();
    ASSERT_FALSE(entity->IsActive());
    ASSERT_EQ(entity->GetDirtyFlags(), 0);
    entity->SetActiveValue(false);
    EXPECT_EQ(entity->GetLastDirtyFlags(), 0);
    // A real change from false to true marks everything at once: the flags are read without a
    // Frame in between.
    entity->SetActiveValue(true);
    EXPECT_EQ(entity->GetLastDirtyFlags(), Entity::kDirtyAll);
}

TEST_F(EntityTest, VisibilityActivationFollowsTheCamera)
{
    Entity* entity = Join("Entity", "E");
    Frame();
    EXPECT_TRUE(entity->IsActive());
    // The activation type is left at its default, under which Active follows Visible. Losing sight
    // of the entity therefore switches it off at the next Frame.
    camera->seesAll = false;
    Frame();
    EXPECT_FALSE(entity->IsActive());
}

TEST_F(EntityTest, AttachedInstanceFollowsAndGivesTheBox)
{
    auto* actor = Join<Actor>("Actor", "A");
    // The last argument is the slot. The value is the resource itself, and what GetResource
    // returns for that slot is an instance of it.
    actor->Set("Resource", SValue::FromObject(Crate()), 0);
    RunLoads();
    auto* instance = dynamic_cast<BoxResourceInstance*>(actor->GetResource(0));
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->attaches, 1);
    EXPECT_EQ(actor->GetAttachedCount(), 1u);
    instance->Set("Pos", SValue::FromVector3({0, 1, 0}));
    Frame(); // the instance takes its new local matrix in its update
    actor->Set("CalculateBoundingBox", SValue::FromBool(true));
    // The box is in the entity's local space: the crate's corners (-1, 0, -1) and (1, 2, 1),
    // raised by the instance's own offset of (0, 1, 0).
    EXPECT_EQ(actor->GetBoundingBoxMin(), (Vector3{-1, 1, -1}));
    EXPECT_EQ(actor->GetBoundingBoxMax(), (Vector3{1, 3, 1}));

    actor->SetActivationTypeValue(Entity::ACTIVATION_ALWAYS_ACTIVE);
    actor->SetPosValue({10, 0, 0});
    Frame();
    EXPECT_EQ(Matrix4GetTranslation(instance->GetWorldMatrix()), (Vector3{10, 1, 0}));
    // The entity's own box is never tested while instances are attached.
    float fraction = -1.0f;
    // The instance now covers x from 9 to 11 and y from 1 to 3. The ray runs 10 units from z = -5
    // and meets the near face at z = -1, so the fraction is 4 / 10.
    EXPECT_TRUE(actor->IntersectRay({10, 2, -5}, {10, 2, 5}, &fraction));
    EXPECT_NEAR(fraction, 0.4f, 1e-5f);
    // The place the actor has left is no longer hit. A null fraction pointer is accepted when just
    // the answer is wanted.
    EXPECT_FALSE(actor->IntersectRay({0, 2, -5}, {0, 2, 5}, nullptr));
}

TEST_F(EntityTest, AnInstanceMakesItsBoundsOnceForEachMatrixItsEntityMakes)
{
    auto* actor = Join<Actor>("Actor", "A");
    actor->SetActivationTypeValue(Entity::ACTIVATION_ALWAYS_ACTIVE);
    actor->Set("Resource", SValue::FromObject(Crate()), 0);
    RunLoads();
    auto* instance = dynamic_cast<BoxResourceInstance*>(actor->GetResource(0));
    ASSERT_NE(instance, nullptr);
    for (int i = 0; i < 3; ++i)
        Frame();
    // Counts are compared with this baseline because attaching and loading make bounds of their
    // own, in a number the test does not fix.
    const int settled = instance->boundsMade;
    Frame();
    EXPECT_EQ(instance->boundsMade, settled) << "nothing moved";

    // The entity says it moved for two frames; its matrix is made once, and so are the bounds.
    actor->SetPosValue({4, 0, 2});
    Frame();
    EXPECT_EQ(instance->boundsMade, settled + 1);
    EXPECT_EQ(instance->boundsAt, (Vector3{4, 0, 2}));
    EXPECT_EQ(Matrix4GetTranslation(instance->GetWorldMatrix()), (Vector3{4, 0, 2}));
    Frame();
    EXPECT_EQ(instance->boundsMade, settled + 1);
    EXPECT_EQ(Matrix4GetTranslation(instance->GetWorldMatrix()), (Vector3{4, 0, 2}));

    // Moves in consecutive frames, to the same place again, and of the instance itself: each is
    // followed.
    actor->SetPosValue({5, 0, 2});
    Frame();
    EXPECT_EQ(instance->boundsAt, (Vector3{5, 0, 2}));
    actor->SetPosValue({5, 0, 2});
    Frame();
    // Setting the same position again still counts as a move: one for reaching x = 5 and one for
    // the repeat, on top of the first move, make three.
    EXPECT_EQ(instance->boundsMade, settled + 3);
    instance->Set("Pos", SValue::FromVector3({0, 1, 0}));
    Frame();
    EXPECT_EQ(instance->boundsMade, settled + 4);
    EXPECT_EQ(instance->boundsAt, (Vector3{5, 1, 2}));
    // Rotation and position change before the same Frame, so one matrix and one set of bounds
    // cover both. The turn is about y and leaves the offset (0, 1, 0) alone, hence (6, 1, 2).
    actor->SetRotValue(QuaternionFromEulerDegrees(90.0f, 0.0f, 0.0f));
    actor->SetPosValue({6, 0, 2});
    Frame();
    EXPECT_EQ(instance->boundsAt, (Vector3{6, 1, 2}));
    Frame();
    EXPECT_EQ(Matrix4GetTranslation(instance->GetWorldMatrix()), (Vector3{6, 1, 2}));
    EXPECT_EQ(instance->boundsMade, settled + 5);
}

TEST_F(EntityTest, AMovedEntityVisitsItsRestingInstancesOnceWithItsNewMatrix)
{
    // Active and inactive entities: an active one makes its matrix at the end of its update and
    // visits its instances at the next, an inactive one makes it at once.
    for (const bool active : {true, false})
    {
        SCOPED_TRACE(active ? "active" : "inactive");
        // Both passes put their actor in the same scene, so the names differ.
        auto* actor = Join<Actor>("Actor", active ? "Shown" : "Hidden");
        actor->SetActivationTypeValue(active ? Entity::ACTIVATION_ALWAYS_ACTIVE : Entity::ACTIVATION_MANUAL);
        if (!active)
            actor->SetActiveValue(false);
        actor->Set("Resource", SValue::FromObject(Crate()), 0);
        RunLoads();
        auto* instance = dynamic_cast<BoxResourceInstance*>(actor->GetResource(0));
        ASSERT_NE(instance, nullptr);
        // A resting instance asks for no updates of its own, so any visit counted from here on was
        // caused by its entity.
        instance->rests = true;
        for (int i = 0; i < 4; ++i)
            Frame();
        const int settled = instance->updates;
        Frame();
        ASSERT_EQ(instance->updates, settled) << "a resting instance is left out while nothing changes";

        actor->SetPosValue({3, 0, -2});
        // One Frame would be too few for the active entity, whose visit comes an update later. The
        // third gives a second, unwanted visit the chance to show up in the count.
        Frame();
        Frame();
        Frame();
        EXPECT_EQ(instance->updates, settled + 1) << "one visit for one move";
        EXPECT_EQ(instance->updatedAt, (Vector3{3, 0, -2})) << "the visit saw the new matrix";
        EXPECT_EQ(Matrix4GetTranslation(instance->GetWorldMatrix()), (Vector3{3, 0, -2}));

        // Moved in consecutive frames: each move is followed.
        actor->SetPosValue({4, 0, -2});
        Frame();
        actor->SetPosValue({5, 0, -2});
        Frame();
        Frame();
        // Here the count is left open and just the outcome is fixed: the last visit must have seen
        // the second position, not the first.
        EXPECT_EQ(instance->updatedAt, (Vector3{5, 0, -2}));
        EXPECT_EQ(Matrix4GetTranslation(instance->GetWorldMatrix()), (Vector3{5, 0, -2}));
    }
}

TEST_F(EntityTest, InstancesAttachedInABatchBeforeTheSceneAreUpdatedThereOnceAtTheirPlace)
{
    // With the resource loaded beforehand, setting it attaches an instance at once, and the update
    // counts below are not disturbed by a load that finishes later.
    Crate()->KeepLoaded();
    RunLoads();
    ASSERT_TRUE(Crate()->IsLoaded());

    // Outside a batch an attach updates the instance at once, in a scene or not.
    auto* single = Make<Actor>("Actor", "Single");
    single->SetPosValue({1, 0, 0});
    single->Set("Resource", SValue::FromObject(Crate()), 0);
    auto* first = dynamic_cast<BoxResourceInstance*>(single->GetResource(0));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->updates, 1);
    single->Delete();

    // In a batch, before the entity joins a scene, the update waits for the scene's first step
    // of the entity, after the batch has placed it.
    auto* batched = Make<Actor>("Actor", "Batched");
    batched->SetActivationTypeValue(Entity::ACTIVATION_ALWAYS_ACTIVE);
    scene->AddObject(batched);
    batched->BeginAttachBatch();
    batched->Set("Resource", SValue::FromObject(Crate()), 0);
    batched->EndAttachBatch();
    auto* instance = dynamic_cast<BoxResourceInstance*>(batched->GetResource(0));
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->attaches, 1);
    // Attached but not yet updated: an update here would run with the entity still at the origin,
    // since Pos is set after the batch ends.
    EXPECT_EQ(instance->updates, 0);
    batched->SetPosValue({0, 0, 6});
    Frame();
    EXPECT_GE(instance->updates, 1);
    // The active entity finishes its matrix at the end of its update, so the instance is checked
    // after one more Frame.
    Frame();
    EXPECT_EQ(instance->updatedAt, (Vector3{0, 0, 6}));
    EXPECT_EQ(Matrix4GetTranslation(instance->GetWorldMatrix()), (Vector3{0, 0, 6}));
    // The box has been worked out without CalculateBoundingBox being set. It is local, so the
    // entity's z of 6 does not appear in it.
    EXPECT_EQ(batched->GetBoundingBoxMin(), (Vector3{-1, 0, -1}));
    EXPECT_EQ(batched->GetBoundingBoxMax(), (Vector3{1, 2, 1}));
}

TEST_F(EntityTest, AnInstanceMovedToAnotherEntityFollowsItsNewOwner)
{
    auto* first = Join<Actor>("Actor", "A");
    auto* second = Join<Actor>("Actor", "B");
    first->Set("Resource", SValue::FromObject(Crate()), 0);
    RunLoads();
    // The two owners stand at different places, so an instance still tied to the first would show
    // (1, 0, 0) and not (0, 0, 7).
    first->SetPosValue({1, 0, 0});
    second->SetPosValue({0, 0, 7});
    Frame();
    Frame();
    ResourceInstance* instance = first->GetResource(0);
    ASSERT_NE(instance, nullptr);
    second->Set("Resource", SValue::FromObject(instance), 0);
    Frame();
    Frame();
    // The slot is read again and the old pointer is not reused, because handing over an instance
    // may put a different object in the new owner's slot.
    auto* copy = dynamic_cast<BoxResourceInstance*>(second->GetResource(0));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(Matrix4GetTranslation(copy->GetWorldMatrix()), (Vector3{0, 0, 7}));
    EXPECT_EQ(copy->boundsAt, (Vector3{0, 0, 7}));
}

TEST_F(EntityTest, SameInstanceGivenAgainAttachesACopy)
{
    auto* actor = Join<Actor>("Actor", "A");
    actor->Set("Resource", SValue::FromObject(Crate()), 0);
    ResourceInstance* first = actor->GetResource(0);
    first->Set("Pos", SValue::FromVector3({0, 5, 0}));
    actor->Set("Resource", SValue::FromObject(first), 0);
    // The copy takes over slot 0 and brings the Pos of the original with it, so the attached count
    // stays at one. The first pointer is now just compared, not dereferenced.
    ResourceInstance* second = actor->GetResource(0);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->Get("Pos").ToVector3(), (Vector3{0, 5, 0}));
    EXPECT_EQ(actor->GetAttachedCount(), 1u);
}

TEST_F(EntityTest, ActorRefusesAnObjectThatIsNoResource)
{
    LogLines log;
    auto* actor = Join<Actor>("Actor", "A");
    Entity* plain = Join("Entity", "Plain");
    // The refused object leaves the slot empty, and the message names the actor, not the object
    // that was offered.
    actor->Set("Resource", SValue::FromObject(plain), 1);
    EXPECT_TRUE(log.Contains("Trying to set a non EntityResource to an Entity (A)"));
    EXPECT_EQ(actor->GetResource(1), nullptr);
}

TEST_F(EntityTest, OwnBoxRayTestWithoutInstances)
{
    Entity* entity = Join("Entity", "E");
    // Index 0 sets the lower corner and index 1 the upper one; any effect of index 2 would show in
    // the maximum checked at the end.
    entity->Set("BoundingBox", SValue::FromVector3({-1, -1, -1}), 0);
    entity->Set("BoundingBox", SValue::FromVector3({1, 1, 1}), 1);
    entity->Set("BoundingBox", SValue::FromVector3({9, 9, 9}), 2); // ignored
    entity->SetPosValue({0, 0, 10});
    entity->SetActivationTypeValue(Entity::ACTIVATION_ALWAYS_ACTIVE);
    Frame();
    float fraction = 0.0f;
    EXPECT_TRUE(entity->IntersectRay({0, 0, 0}, {0, 0, 20}, &fraction));
    // The near face lies at z = 10 - 1 = 9 on a ray 20 units long: 9 / 20 = 0.45.
    EXPECT_NEAR(fraction, 0.45f, 1e-5f);
    EXPECT_EQ(entity->GetBoundingBoxMax(), (Vector3{1, 1, 1}));
}

TEST_F(EntityTest, DeleteWhileInASceneBecomesARemoval)
{
    LogLines log;
    Entity* entity = Join("Entity", "E");
    entity->Delete();
    EXPECT_TRUE(log.Contains("Trying to delete an entity before removing it from the scene - E"));
    // The call is turned into a queued removal, so the entity stays valid and can be found until
    // the scene's next step.
    EXPECT_FALSE(entity->IsDeleted());
    EXPECT_EQ(scene->GetRemovalQueueSize(), 1u);
    EXPECT_EQ(scene->FindObject("E"), entity); // still listed until the update
    Frame();
    EXPECT_EQ(scene->FindObject("E"), nullptr);
}

TEST_F(EntityTest, DeleteOutsideASceneDetachesTheInstancesItGivesBack)
{
    // The master loaded, so that a released instance goes back to its cache (and on to the
    // next holder) rather than away.
    Crate()->KeepLoaded();
    RunLoads();
    ASSERT_TRUE(Crate()->IsLoaded());
    auto* first = Make<Actor>("Actor", "First");
    first->Set("Resource", SValue::FromObject(Crate()), 0);
    auto* instance = dynamic_cast<BoxResourceInstance*>(first->GetResource(0));
    ASSERT_NE(instance, nullptr);
    ASSERT_EQ(instance->attaches, 1);
    // This extra reference keeps the instance readable after its holder is destroyed, and the
    // Release at the end balances it.
    instance->AddRef(); // read after the actor is gone

    first->Delete();
    // Given back to the master by the delete: detached then, not at the destruction frames later,
    // when another holder may have it (or its master may have unloaded what it was built on).
    EXPECT_EQ(instance->detaches, 1);
    EXPECT_EQ(first->GetAttachedCount(), 0u);
    EXPECT_TRUE(instance->IsInCache());
    Frame(); // the loader destroys the actor
    Frame();
    // Destroying the actor must not detach a second time, as the instance has already been given
    // back.
    EXPECT_EQ(instance->detaches, 1);
    instance->Release();
}

TEST_F(EntityTest, DeleteOfAVolatileInASceneBecomesAVolatileRemoval)
{
    Entity* spark = Make("Entity", "Spark");
    scene->AddVolatileObject(spark);
    Frame();
    ASSERT_EQ(scene->GetVolatileObjects().size(), 1u);
    // Volatile objects have a list of their own, so Delete has to queue the removal that belongs
    // to that list. The pointer is not used after the next Frame.
    spark->Delete();
    Frame();
    EXPECT_TRUE(scene->GetVolatileObjects().empty());
}

TEST_F(EntityTest, OnUpdateRunsWithTheEntityAsContext)
{
    Entity* entity = Join("Entity", "Runner");
    entity->SetActivationTypeValue(Entity::ACTIVATION_ALWAYS_ACTIVE);
    entity->Set("OnUpdate", SValue::FromString("this.Pos = Vector3(this.Pos.x + 1, 0, 0)"));
    Frame();
    Frame();
    EXPECT_EQ(entity->GetPos().x, 2.0f);
    // The script adds 1 in each Frame. The matrix already shows 2 after the second one, so the
    // script runs before the matrix is made within the same update.
    EXPECT_EQ(Matrix4GetTranslation(entity->GetWorldMatrix()).x, 2.0f);
}

TEST_F(EntityTest, CloneQueuesACopyUnderAUniqueName)
{
    Entity* entity = Join("Entity", "Crate");
    entity->SetPosValue({1, 2, 3});
    // The returned ID is the handle to the copy, with zero meaning that none was made. The copy is
    // looked up after a Frame, once the queue has been worked through.
    const uint32_t id = entity->Clone();
    ASSERT_NE(id, 0u);
    Frame();
    Entity* copy = scene->FindObjectByID(id);
    ASSERT_NE(copy, nullptr);
    // The original still holds the name Crate, so the copy gets a number added to it.
    EXPECT_STREQ(copy->GetName().c_str(), "Crate_0");
    EXPECT_EQ(copy->GetPos(), (Vector3{1, 2, 3}));
}

TEST_F(EntityTest, InstanceWithoutMasterIsReportedAndLeftOutOfTheBox)
{
    LogLines log;
    auto* actor = Join<Actor>("Actor", "A");
    actor->Set("Resource", SValue::FromObject(Crate()), 0);
    actor->Set("Resource", SValue::FromObject(Crate()), 1);
    actor->GetResource(1)->SetMaster(nullptr);
    actor->GetResource(0)->Set("Pos", SValue::FromVector3({5, 0, 0}));
    Frame();
    actor->Set("CalculateBoundingBox", SValue::FromBool(true));
    EXPECT_TRUE(log.Contains("has an invalid Master"));
    // Slot 0 alone counts: 5 - 1 = 4 on x. Had the instance in slot 1, still at the origin, been
    // included, the minimum would be -1.
    EXPECT_EQ(actor->GetBoundingBoxMin(), (Vector3{4, 0, -1}));
    // The master is put back before the test ends, because a holder gives its instances back to
    // their master when it goes.
    actor->GetResource(1)->SetMaster(Crate());
}

TEST_F(EntityTest, InstanceBoxFarOutIsClampedByTheStartValues)
{
    auto* actor = Join<Actor>("Actor", "A");
    actor->Set("Resource", SValue::FromObject(Crate()), 0);
    RunLoads();
    actor->GetResource(0)->Set("Pos", SValue::FromVector3({300000, 0, -300000}));
    Frame();
    // The search starts with the minimum at +100000 and the maximum at -100000, and corners can
    // lower the one or raise the other. The x corners at 299999 and 300001 never lower the
    // minimum, and the z corners at -300001 and -299999 never raise the maximum.
    actor->Set("CalculateBoundingBox", SValue::FromBool(true));
    // Every corner lies above +100000 on x and below -100000 on z.
    EXPECT_EQ(actor->GetBoundingBoxMin().x, 100000.0f);
    EXPECT_EQ(actor->GetBoundingBoxMax().z, -100000.0f);
}

TEST_F(EntityTest, UnturnedInstanceAtTheOriginGivesItsBoxAsItsCornersWould)
{
    // An instance at its owner's origin, unturned and unscaled: its corners pass through the
    // identity. Their box starts at +-100000 (a box wholly beyond it is clamped on that side),
    // a lower corner above the upper one still gives a box, and a negative zero comes out as
    // zero as it does through the matrix.
    auto* actor = Join<Actor>("Actor", "A");
    actor->Set("Resource", SValue::FromObject(Crate()), 0);
    RunLoads();
    // On x both corners exceed 100000, so the minimum keeps its start value while the maximum
    // reaches 300000. On z the corners are swapped, 1 and -1, and still give -1 to 1.
    Crate()->Set("Min", SValue::FromVector3({200000, -0.0f, 1}));
    Crate()->Set("Max", SValue::FromVector3({300000, 2, -1}));
    Frame();
    actor->Set("CalculateBoundingBox", SValue::FromBool(true));
    EXPECT_EQ(actor->GetBoundingBoxMin(), (Vector3{100000, 0, -1}));
    EXPECT_EQ(actor->GetBoundingBoxMax(), (Vector3{300000, 2, 1}));
    // Negative zero compares equal to zero, so the equality check above cannot tell them apart and
    // the sign bit is tested separately.
    EXPECT_FALSE(std::signbit(actor->GetBoundingBoxMin().y));
    // The corners were changed on the resource itself, so they are set back to the values from its
    // data file.
    Crate()->Set("Min", SValue::FromVector3({-1, 0, -1}));
    Crate()->Set("Max", SValue::FromVector3({1, 2, 1}));
}

TEST_F(EntityTest, EntityRefLooksTheNameUpAgainOnceTheEntityIsGone)
{
    Entity* first = Join("Entity", "Target");
    EntityRef ref;
    ref.Assign(first);
    EXPECT_EQ(ref.Get(), first);
    EXPECT_EQ(ref.GetName(), "Target");
    scene->RemoveObject(first);
    // The frames carry out the removal and let the first entity go before another takes its name.
    Frame();
    Frame();
    Entity* second = Join("Entity", "Target");
    // The reference was never assigned again: it kept the name Target and found the new holder of
    // that name by itself.
    EXPECT_EQ(ref.Get(), second);

    EntityRef other;
    other.Assign(Crate()); // not an entity: nothing is held
    EXPECT_EQ(other.Get(), nullptr);
}

} // namespace Keystone::Test
