// The ground-mesh entity: its life, its alpha climbing and fading, and the rectangle it queues.
#include "game/map/GroundMesh.h"

#include <gtest/gtest.h>

#include "engine/render/Material.h"
#include "game/map/Map.h"
#include "game/render/RendererTundra.h"
#include "tests/game/GameTestSupport.h"
#include "tests/support/LogCapture.h"

namespace Keystone::Test
{
namespace
{

// A quarter second is exact in binary, so twelve frames use up a 3 s life with no rounding drift.
constexpr float kGroundFrame = 0.25f;

class GroundMeshTest : public FixedFrameGameFixture
{
protected:
    GroundMeshTest() : FixedFrameGameFixture(kGroundFrame) {}
    void SetUp() override
    {
        FixedFrameGameFixture::SetUp();
        // The queues are static and outlive any one test, so they are emptied on both sides of it.
        // A rectangle left over would spoil the counts.
        Keystone::GroundMesh::ClearQueues();
    }
    void TearDown() override
    {
        Keystone::GroundMesh::ClearQueues();
        FixedFrameGameFixture::TearDown();
    }
    void CreateMorePlugins() override
    {
        FixedFrameGameFixture::CreateMorePlugins();
        materials = CreatePlugin<MaterialManager>(root);
        CreatePlugin<Material>(materials);
        // The leading :: picks the global entity class. Inside Keystone::Test the bare name would
        // find Keystone::GroundMesh, which holds the queues.
        CreatePlugin<::GroundMesh>(root);
    }
    MaterialManager* materials = nullptr;
};

TEST_F(GroundMeshTest, ClimbsFadesOverTheLastSecondAndLeaves)
{
    Resource* splat = materials->CreateResource("Material", "FX/Splat");
    auto* pool = Make<::GroundMesh>("GroundMesh", "FX/groundblood");
    pool->SetVolatile(true);
    pool->Set("Material", SValue::FromObject(splat));
    pool->Set("Size", SValue::FromVector2({2.0f, 2.0f}));
    pool->Set("Color", SValue::FromVector4({1.0f, 0.0f, 0.0f, 0.5f}));
    pool->Set("LifeTime", SValue::FromFloat(3.0f));
    pool->SetPosValue(Vector3{10, 0, 20});
    scene->AddVolatileObject(pool);
    // The entity leaves the scene when its life ends, and the test reads it after that. This
    // reference keeps it alive until the Release at the end.
    pool->AddRef();
    Frame(); // 2.75 s left: a tenth of the way to 1
    EXPECT_NEAR(pool->GetColor().w, 0.55f, 1e-5f);
    pool->SetVisibleValue(true);
    RendererTundra::SetStage(1, RendererTundra::kPassColor);
    EXPECT_TRUE(pool->QueueRectangle());
    // The stage is static as well, so it is set back before anything else can run under the colour
    // pass.
    RendererTundra::SetStage(0, 0);
    const std::vector<Keystone::GroundMesh::Quad> quads = Keystone::GroundMesh::GetQueued(splat);
    ASSERT_EQ(quads.size(), 1u);
    // The 2 x 2 size is centred on the position's x and z: 10 - 1 and 20 - 1 here, 10 + 1 and 20 +
    // 1 for the maximum. The height takes no part.
    EXPECT_EQ(quads[0].minimum, (Vector2{9, 19}));
    EXPECT_EQ(quads[0].maximum, (Vector2{11, 21}));
    for (int i = 0; i < 8; ++i)
        Frame(); // 0.75 s left
    // In the last second alpha equals the seconds left. Nine climbs of a tenth would have given
    // about 0.81 instead.
    EXPECT_FLOAT_EQ(pool->GetColor().w, 0.75f);
    EXPECT_TRUE(pool->IsInScene());
    for (int i = 0; i < 4; ++i)
        Frame();
    // Thirteen frames make 3.25 s, one frame past the end of the life.
    EXPECT_FALSE(pool->IsInScene());
    EXPECT_FALSE(pool->IsStoreable());
    pool->Release();
}

TEST_F(GroundMeshTest, DeclaredDefaultsAndWhatItQueues)
{
    auto* mark = Make<::GroundMesh>("GroundMesh", "Mark");
    EXPECT_EQ(mark->GetLifeTime(), -1.0f);
    EXPECT_FALSE(mark->Get("Attach").ToBool());
    EXPECT_TRUE(mark->Get("AutoBanish").ToBool());
    Resource* splat = materials->CreateResource("Material", "FX/Mark");
    mark->Set("Material", SValue::FromObject(splat));
    scene->AddObject(mark);
    Frame();
    // Attach read false before the mark entered the scene; its first frame there turns it on.
    EXPECT_TRUE(mark->Get("Attach").ToBool());
    // Hidden, or a depth pass: nothing; the colour pass queues it once.
    RendererTundra::SetStage(1, RendererTundra::kPassColor);
    mark->SetVisibleValue(false);
    EXPECT_FALSE(mark->QueueRectangle());
    mark->SetVisibleValue(true);
    RendererTundra::SetStage(1, RendererTundra::kPassColor + 1);
    EXPECT_FALSE(mark->QueueRectangle());
    RendererTundra::SetStage(1, RendererTundra::kPassColor);
    EXPECT_TRUE(mark->QueueRectangle());
    // The count is one because the two refused calls above left nothing behind.
    EXPECT_EQ(Keystone::GroundMesh::GetQueuedCount(splat), 1u);
    // A resting mark hands its cache slot over.
    EXPECT_FALSE(Keystone::GroundMesh::GetQueued(splat)[0].hasFixedHeight);
    // Something that is not a material instance.
    Resource* words = userData->CreateResource("StringResource", "Words");
    // A string resource is accepted by the attribute, and the refusal comes only when the
    // rectangle is queued, with a log line.
    mark->Set("Material", SValue::FromObject(words));
    {
        LogCapture log;
        EXPECT_FALSE(mark->QueueRectangle());
        EXPECT_TRUE(log.Contains("Invalid material"));
    }
    RendererTundra::SetStage(0, 0);
}

} // namespace
} // namespace Keystone::Test
