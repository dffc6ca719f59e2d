// Entity resources: box helpers, ray tests through an instance's placement, and attached
// instances following the entity that holds them.
#include "ResourceTestSupport.h"

#include "engine/resources/EntityResource.h"

#include <thread>

namespace Keystone::Test
{

namespace
{

// A unit box around the origin.
class BoxResource : public EntityResource
{
    KS_PLUGIN_CLASS(BoxResource, "BoxResource")
    KS_PROTOTYPE(BoxResource)

public:
    int32_t GetPluginKind() const override { return kPluginKindPassive; }
    // Must match the name an instance class gives in KS_PLUGIN_CLASS, since binding this resource
    // to an entity makes the instance from that class.
    const char* GetInstanceClassKey() const override { return "BoxInstance"; }
    void GetBoundingBox(float box[6]) override
    {
        const float unit[6] = {-1, -1, -1, 1, 1, 1};
        std::copy(unit, unit + 6, box);
    }
};

class BoxInstance : public TransformableEntityResourceInstance
{
    KS_PLUGIN_CLASS(BoxInstance, "BoxInstance")
    KS_PROTOTYPE(BoxInstance)

public:
    int32_t GetPluginKind() const override { return kPluginKindPassive; }
    // Counts calls instead of computing bounds, so a test can tell whether a step recomputed the
    // placement or skipped it.
    void UpdateWorldBounds() override { ++boundsUpdates; }
    int boundsUpdates = 0;
};

// A box that rests between changes, counting its steps.
class RestingBoxInstance : public BoxInstance
{
    KS_PLUGIN_CLASS(RestingBoxInstance, "RestingBoxInstance")
    KS_PROTOTYPE(RestingBoxInstance)

public:
    // Counts the step, then hands over to the inherited update. A step that the entity passes over
    // never gets here, so the counter stays as it was.
    void Update() override
    {
        ++steps;
        BoxInstance::Update();
    }
    int steps = 0;

protected:
    bool _RestsBetweenChanges() const override { return true; }
};

class RestingBoxResource : public BoxResource
{
    KS_PLUGIN_CLASS(RestingBoxResource, "RestingBoxResource")
    KS_PROTOTYPE(RestingBoxResource)

public:
    const char* GetInstanceClassKey() const override { return "RestingBoxInstance"; }
};

// Holds the resource and instance prototypes as its own children. A new box class for these tests
// has to be added in onCreate before CreateResource can make it.
class BoxManager : public EntityResourceManager
{
    KS_PLUGIN_CLASS(BoxManager, "BoxManager")

public:
    int32_t GetPluginKind() const override { return kPluginKindLifecycle; }
    void onCreate() override
    {
        CreatePlugin<BoxInstance>(this);
        CreatePlugin<BoxResource>(this);
        CreatePlugin<RestingBoxInstance>(this);
        CreatePlugin<RestingBoxResource>(this);
    }
};

// A stand-in entity: a loadable with a world matrix and a "Body" attribute.
class HostEntity : public ILoadable, public IAttachHost
{
    KS_PLUGIN_CLASS(HostEntity, "HostEntity")
    KS_PROTOTYPE(HostEntity)

public:
    IAttachHost* AsAttachHost() override { return this; }
    HostEntity() { m_KindFlags |= KIND_ENTITY; }
    void Declare(const char* key) override
    {
        ILoadable::Declare(key);
        Declarator d(this, key);
        // Body is set through SetBodyCB and not straight into the field, because the value handed
        // in is a resource while the field holds an instance.
        d.Attr("Body", &HostEntity::m_Body, nullptr, &HostEntity::SetBodyCB);
    }
    // BindInstance makes an instance from the resource in value and leaves it in m_Body, so Body()
    // gives an object other than the one that was set.
    void SetBodyCB(const SValue& value, uint32_t index) { BindInstance(this, m_Body, "Body", value, index); }
    void Update() override
    {
        // moved is cleared only after this call. The attached instance is updated inside it and
        // learns of a move through IsTransformChanged, so clearing first would leave the body at
        // its old place.
        _UpdateLoadable();
        moved = false;
    }
    const Matrix4& GetWorldMatrix() const override { return world; }
    bool IsTransformChanged() const override { return moved; }
    bool IsInScene() const override { return inScene; }

    BoxInstance* Body() { return m_Body; }
    // Tests write this matrix directly, so they must also set moved; a new matrix alone is not
    // reported as a change.
    Matrix4 world;
    bool moved = false;
    bool inScene = true;

private:
    BoxInstance* m_Body = nullptr;
};

class EntityResourceTest : public ResourceFixture
{
protected:
    void CreateMorePlugins() override
    {
        boxes = CreatePlugin<BoxManager>(root);
        CreatePlugin<HostEntity>(root);
    }
    void SetUp() override
    {
        ResourceFixture::SetUp();
        // boxes is assigned in CreateMorePlugins, so the fixture's SetUp has to come first.
        boxes->onInit();
    }
    void TearDown() override
    {
        boxes->onPreUninit();
        ResourceFixture::TearDown();
    }
    HostEntity* MakeEntity() { return static_cast<HostEntity*>(root->FindChild("HostEntity")->Create()); }

    BoxManager* boxes = nullptr;
};

// Builds a placement with an offset only. The offset lands in row 3: Translation(10, 0, 0) has 10
// in m[3][0], which is where the tests look for it.
Matrix4 Translation(float x, float y, float z)
{
    Matrix4 m;
    Matrix4SetTranslation(m, Vector3{x, y, z});
    return m;
}

TEST(BoxHelpers, BoxesOverlapPerAxis)
{
    // Boxes overlap when their ranges meet on all three axes, ends included. A gap on one axis is
    // enough to part them: in the second case x runs 0 to 1 and 2 to 3, while y and z coincide.
    const struct
    {
        float a[6];
        float b[6];
        bool overlap;
    } cases[] = {
        // Two slabs crossing like a plus sign: no corner of either lies inside the other.
        {{-5, -1, -1, 5, 1, 1}, {-1, -5, -1, 1, 5, 1}, true},
        {{0, 0, 0, 1, 1, 1}, {2, 0, 0, 3, 1, 1}, false},
        {{0, 0, 0, 1, 1, 1}, {0, 0, 2, 1, 1, 3}, false},
        {{0, 0, 0, 1, 1, 1}, {1, 1, 1, 2, 2, 2}, true}, // touching at a corner
        {{0, 0, 0, 10, 10, 10}, {2, 2, 2, 3, 3, 3}, true},
        {{2, 2, 2, 3, 3, 3}, {0, 0, 0, 10, 10, 10}, true},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(BoxesOverlap(c.a, c.b), c.overlap);
        EXPECT_EQ(BoxesOverlap(c.b, c.a), c.overlap);
    }
}

TEST(BoxHelpers, PointsCornersAndBoundingBoxes)
{
    const float box[6] = {-1, -2, -3, 1, 2, 3};
    EXPECT_TRUE(PointInBox(Vector3{1, 2, 3}, box));
    EXPECT_TRUE(PointInBox(Vector3{0, 0, 0}, box));
    EXPECT_FALSE(PointInBox(Vector3{0, 2.5f, 0}, box));

    Vector3 corners[8];
    BoxCorners(box, corners);
    // Bit 0 of the index picks the maximum x, bit 1 the maximum y and bit 2 the maximum z. Corner
    // 3 is binary 011, hence (1, 2, -3), and corner 7 is (1, 2, 3).
    EXPECT_EQ(corners[0].x, -1.0f);
    EXPECT_EQ(corners[1].x, 1.0f);
    EXPECT_EQ(corners[2].y, 2.0f);
    EXPECT_EQ(corners[3].x, 1.0f);
    EXPECT_EQ(corners[3].z, -3.0f);
    EXPECT_EQ(corners[7].z, 3.0f);

    const float points[15] = {0, 0, 0, 4, -1, 2, -3, 5, 1, 2, 2, 2, 1, 1, -6};
    float packed[6];
    // The x range comes from the third and second points (-3 and 4), the y range from the second
    // and third (-1 and 5), and the lowest z from the fifth (-6).
    BoundingBoxOfPoints(5, points, packed);
    const float expected[6] = {-3, -1, -6, 4, 5, 2};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(packed[i], expected[i]);

    // The uv pair lies between one position and the next and is left unset, so a stride that
    // failed to skip it would read values that belong to no point.
    struct Vertex
    {
        float position[3];
        float uv[2];
    };
    Vertex vertices[5];
    for (int i = 0; i < 5; ++i)
        std::copy(points + 3 * i, points + 3 * i + 3, vertices[i].position);
    float strided[6];
    BoundingBoxOfPoints(5, vertices, sizeof(Vertex), strided);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(strided[i], expected[i]);

    float empty[6];
    // With no points the minimum stays above the maximum, so the result is an inverted box and not
    // a real extent.
    BoundingBoxOfPoints(0, points, empty);
    EXPECT_EQ(empty[0], 100000.0f);
    EXPECT_EQ(empty[3], -100000.0f);
}

TEST_F(EntityResourceTest, RaysAreTestedInTheInstancesLocalSpace)
{
    auto* master = static_cast<BoxResource*>(boxes->CreateResource("BoxResource", "Crate"));
    ASSERT_NE(master, nullptr);
    EXPECT_NE(master->GetKindFlags() & KIND_ATTACHABLE, 0u);
    HostEntity* entity = MakeEntity();
    entity->Set("Body", SValue::FromObject(master));
    BoxInstance* body = entity->Body();
    ASSERT_NE(body, nullptr);
    entity->world = Translation(10, 0, 0);
    entity->moved = true;
    // Updated directly and not through the entity, so moved is still true when the body asks for
    // it.
    body->Update();
    Matrix4 world;
    body->GetMatrix(world);
    EXPECT_EQ(world[3][0], 10.0f);

    float fraction = -1;
    EXPECT_TRUE(body->IntersectRay(Vector3{5, 0, 0}, Vector3{15, 0, 0}, &fraction));
    // At x = 10 the box spans 9 to 11. The ray runs from 5 to 15 and enters at 9, so the fraction
    // is (9 - 5) / 10 = 0.4.
    EXPECT_FLOAT_EQ(fraction, 0.4f);
    // This ray starts inside the box, so it hits at once with fraction 0.
    EXPECT_TRUE(body->IntersectRay(Vector3{10, 0, 0}, Vector3{20, 0, 0}, &fraction));
    EXPECT_EQ(fraction, 0.0f);
    EXPECT_FALSE(body->IntersectRay(Vector3{5, 3, 0}, Vector3{15, 3, 0}, &fraction));
    float box[6];
    // The box is in local space: its maximum x stays 1 although the body stands at 10.
    body->GetBoundingBox(box);
    EXPECT_EQ(box[3], 1.0f);
    entity->Delete();
}

TEST_F(EntityResourceTest, AnAttachedInstanceFollowsItsEntityEveryFrame)
{
    auto* master = static_cast<BoxResource*>(boxes->CreateResource("BoxResource", "Crate"));
    HostEntity* entity = MakeEntity();
    entity->Set("Body", SValue::FromObject(master));
    BoxInstance* body = entity->Body();
    body->Set("Pos", SValue::FromVector3(Vector3{1, 0, 0}));
    body->Set("Scale", SValue::FromString("(2,2,2)"));
    entity->world = Translation(0, 5, 0);
    entity->moved = true;
    entity->Update(); // the owner updates the attached instance
    Matrix4 world;
    body->GetMatrix(world);
    // x comes from the body's own Pos, y from the entity's matrix, and the diagonal from Scale.
    EXPECT_EQ(world[3][0], 1.0f);
    EXPECT_EQ(world[3][1], 5.0f);
    EXPECT_EQ(world[0][0], 2.0f);
    EXPECT_EQ(body->GetTransformDirty(), 0);
    // Pos, Scale and the entity's matrix all changed, yet one step recomputes the bounds once.
    EXPECT_EQ(body->boundsUpdates, 1);

    // Nothing moved: nothing recomputed.
    entity->Update();
    EXPECT_EQ(body->boundsUpdates, 1);

    // Only the position changed: the translation row moves, the scale stays.
    body->Set("Pos", SValue::FromVector3(Vector3{3, 0, 0}));
    EXPECT_EQ(body->GetTransformDirty(), TransformableEntityResourceInstance::kDirtyPosition);
    entity->Update();
    body->GetMatrix(world);
    EXPECT_EQ(world[3][0], 3.0f);
    EXPECT_EQ(world[0][0], 2.0f);

    // The entity moves: the instance follows.
    entity->world = Translation(0, -1, 0);
    entity->moved = true;
    entity->Update();
    body->GetMatrix(world);
    EXPECT_EQ(world[3][1], -1.0f);

    body->onAttach(entity);
    EXPECT_TRUE(body->IsActive());
    body->onDetach(entity);
    EXPECT_FALSE(body->IsActive());
    entity->Delete();
}

// A loaded entity whose loaded instance rests: the entity's steps pass it over until a change
// wakes it, also when the change comes from another thread between two steps.
TEST_F(EntityResourceTest, AWokenRestingInstanceIsSteppedByItsEntityOnce)
{
    auto* master = static_cast<BoxResource*>(boxes->CreateResource("RestingBoxResource", "Crate"));
    HostEntity* entity = MakeEntity();
    entity->Set("Body", SValue::FromObject(master));
    auto* body = static_cast<RestingBoxInstance*>(entity->Body());
    ASSERT_NE(body, nullptr);
    entity->RequestLoad();
    RunLoads();
    ASSERT_TRUE(master->IsLoaded());
    ASSERT_TRUE(body->IsLoaded());
    // The body may need some steps to settle, so its count is taken afterwards and the later
    // checks compare against that.
    for (int i = 0; i < 3; ++i)
        entity->Update();
    ASSERT_FALSE(body->HasFrameWork());
    const int rested = body->steps;
    entity->Update();
    entity->Update();
    EXPECT_EQ(body->steps, rested);
    EXPECT_FALSE(entity->_WillUpdateChildren());

    // Moved by another thread: woken, stepped at the entity's next step, then resting again.
    std::thread mover([body] { body->Set("Pos", SValue::FromVector3(Vector3{4, 0, 0})); });
    // Joining orders the thread's writes before the checks below, so plain reads of the body are
    // enough.
    mover.join();
    EXPECT_TRUE(body->HasFrameWork());
    EXPECT_TRUE(entity->_WillUpdateChildren());
    entity->Update();
    EXPECT_EQ(body->steps, rested + 1);
    Matrix4 world;
    body->GetMatrix(world);
    EXPECT_EQ(world[3][0], 4.0f);
    EXPECT_FALSE(body->HasFrameWork());
    entity->Update();
    entity->Update();
    EXPECT_EQ(body->steps, rested + 1);

    // Woken twice before a step: stepped once.
    body->Set("Pos", SValue::FromVector3(Vector3{5, 0, 0}));
    body->Set("Pos", SValue::FromVector3(Vector3{6, 0, 0}));
    entity->Update();
    entity->Update();
    // Both changes fall into one step, so the count rises by one from rested + 1, and the later
    // position, 6, is the one that shows.
    EXPECT_EQ(body->steps, rested + 2);
    body->GetMatrix(world);
    EXPECT_EQ(world[3][0], 6.0f);
    entity->Delete();
}

// An instance bound to a loaded entity from another thread after the entity's last step is
// stepped (and asked to load) at the next.
TEST_F(EntityResourceTest, AnInstanceBoundByAnotherThreadIsSteppedAtTheNextStep)
{
    auto* master = static_cast<BoxResource*>(boxes->CreateResource("RestingBoxResource", "Crate"));
    HostEntity* entity = MakeEntity();
    entity->RequestLoad();
    RunLoads();
    ASSERT_TRUE(entity->IsLoaded());
    entity->Update();
    entity->Update();

    std::thread binder([entity, master] { entity->Set("Body", SValue::FromObject(master)); });
    binder.join();
    auto* body = static_cast<RestingBoxInstance*>(entity->Body());
    ASSERT_NE(body, nullptr);
    EXPECT_TRUE(entity->_WillUpdateChildren());
    const int before = body->steps;
    entity->Update();
    EXPECT_EQ(body->steps, before + 1);
    // The step itself asks for the load, since the entity had finished loading before the body
    // existed.
    EXPECT_TRUE(body->IsLoadRequested());
    RunLoads();
    EXPECT_TRUE(body->IsLoaded());
    // Loaded: stepped until it rests, then passed over.
    for (int i = 0; i < 3; ++i)
        entity->Update();
    EXPECT_FALSE(body->HasFrameWork());
    const int rested = body->steps;
    entity->Update();
    EXPECT_EQ(body->steps, rested);
    entity->Delete();
}

} // namespace

} // namespace Keystone::Test
