// The game's particle effects: the resource's settings and box, the ray test, the frame step and
// the quads an instance writes into the game renderer's shared buffer.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/physics/PhysicManager.h"
#include "engine/scene/Path.h"
#include "engine/render/ParticleMath.h"
#include "engine/render/VertexFormats.h"
#include "tests/game/render/ParticleFixture.h"

namespace Keystone::Test
{
namespace
{

// Adds nothing to ParticleFixture but a suite name, and serves as the base of the path and
// collision fixtures below.
class FiredParticleTest : public ParticleFixture
{
};

// Positions are held as full floats, so they can be compared exactly where the arithmetic is
// exact.
Vector3 PositionOf(const FiredParticleRecord& p)
{
    return {p.position[0], p.position[1], p.position[2]};
}

// Velocities are held as half floats and have to be widened first. Small powers of two such as 4,
// 2 and 0.5 survive the trip unchanged.
Vector3 VelocityOf(const FiredParticleRecord& p)
{
    return {HalfToFloat(p.velocity[0]), HalfToFloat(p.velocity[1]), HalfToFloat(p.velocity[2])};
}

// --- The resource ---------------------------------------------------------------------------------

TEST_F(FiredParticleTest, MaxParticlesIsClampedAndAPoolHasAtLeastOneSlot)
{
    FiredParticleInstance* big = Effect("Big", [](FiredParticle& e) { e.Set("MaxParticles", SValue::FromInt(5000)); });
    // The fixture's effect member is the resource made last, so the checks on "Big" have to come
    // before "None" is made.
    EXPECT_EQ(effect->Get("MaxParticles").ToInt(), 2048);
    EXPECT_EQ(big->GetPoolSize(), 2048u);
    FiredParticleInstance* none = Effect("None", [](FiredParticle& e) { e.Set("MaxParticles", SValue::FromInt(-3)); });
    EXPECT_EQ(effect->Get("MaxParticles").ToInt(), 0);
    // The attribute clamps -3 to 0, but the pool still gets one slot, so code that indexes the
    // pool has something to index.
    EXPECT_EQ(none->GetPoolSize(), 1u);
}

TEST_F(FiredParticleTest, TwoCurveKeysAreDroppedAtLoadAndThreeDriveTheColour)
{
    // Red as the start colour against a curve that begins in blue: the stored colour tells which
    // of the two was used.
    const Vector4 red{1, 0, 0, 1};
    FiredParticleInstance* two = Effect("Two", [&](FiredParticle& e) {
        e.Set("ColorsCurve", SValue::FromString("{0, (0,0,1,1), 2} {1, (0,0,1,1), 2}"));
        e.Set("StartColor", SValue::FromVector4(red));
        // A rate of 0 releases the whole pool at once, so slot 0 is already alive after a single
        // frame.
        e.Set("EmitRate", SValue::FromFloat(0));
    });
    EXPECT_EQ(effect->GetCurve().GetKeyCount(), 0u);
    Run(*two, 1);
    // A full channel is stored as 254, not 255.
    EXPECT_EQ(two->GetRecord(0)->color[0], 254);
    EXPECT_EQ(two->GetRecord(0)->color[2], 0);

    FiredParticleInstance* three = Effect("Three", [&](FiredParticle& e) {
        e.Set("ColorsCurve", SValue::FromString("{0, (0,0,1,1), 2} {0.5, (0,1,0,1), 2} {1, (0,0,1,1), 2}"));
        e.Set("StartColor", SValue::FromVector4(red));
        e.Set("EmitRate", SValue::FromFloat(0));
    });
    EXPECT_EQ(effect->GetCurve().GetKeyCount(), 3u);
    Run(*three, 1);
    // With three keys the curve wins: red is 0 and blue is full, although the start colour is red.
    EXPECT_EQ(three->GetRecord(0)->color[0], 0);
    EXPECT_EQ(three->GetRecord(0)->color[2], 254);
}

TEST_F(FiredParticleTest, ColorSamplesAreClampedAndBakedAndColorsIgnoresAssignments)
{
    Effect("Samples", [](FiredParticle& e) {
        e.Set("ColorsCurve", SValue::FromString("{0, (1,0,0,1), 2} {0.5, (0,1,0,1), 2} {1, (0,0,1,1), 2}"));
        e.Set("ColorSamples", SValue::FromInt(300));
        e.Set("Colors", SValue::FromVector4({0.1f, 0.2f, 0.3f, 0.4f}));
    });
    EXPECT_EQ(effect->Get("ColorSamples").ToInt(), 256);
    // The curve is baked into as many samples as the clamped count, 256 for the 300 asked for.
    EXPECT_EQ(effect->GetCurve().GetSamples().size(), 256u);
    // Reads back white, not the colour assigned above, and the curve's three keys are untouched.
    EXPECT_EQ(effect->Get("Colors").ToVector4(), (Vector4{1, 1, 1, 1}));
    EXPECT_EQ(effect->GetCurve().GetKeyCount(), 3u);
}

TEST_F(FiredParticleTest, TheResourceBoxReachesTheFarthestParticle)
{
    struct Case
    {
        Vector3 speed, speedRandom, acceleration, size;
        float life;
        // The expected half edge of the box. One number is enough because the box is a cube.
        float half;
    };
    const Case cases[] = {
        {{}, {}, {}, {}, 1.0f, 0.0f},                          // all defaults: a point
        {{1, 2, 0}, {0, 1, 0}, {0, 0, 0}, {0, 0, 0}, 2.0f, 6.0f}, // y: (2 + 1) x 2
        {{0, 0, 0}, {}, {0, -1, 2}, {0, 0, 0.5f}, 2.0f, 8.5f},  // z: 2 x 2 x 2 + 0.5, not halved
    };
    int n = 0;
    for (const Case& c : cases)
    {
        // A running number keeps the resource names apart: "Box0", "Box1", "Box2".
        Effect(("Box" + std::to_string(n++)).c_str(), [&](FiredParticle& e) {
            e.Set("InitialSpeed", SValue::FromVector3(c.speed));
            e.Set("SpeedRandom", SValue::FromVector3(c.speedRandom));
            e.Set("InitialAcceleration", SValue::FromVector3(c.acceleration));
            e.Set("EmitterSize", SValue::FromVector3(c.size));
            // The case's life is the upper bound of the range, and the box has to allow for the
            // longest life a particle can get.
            e.Set("LifeTime", SValue::FromVector2({1, c.life}));
        });
        float box[6];
        effect->GetBoundingBox(box);
        // The lowest x and the highest z both use the largest reach of the three axes. In the
        // second case x travels just 1 x 2 = 2, yet the box extends 6 there too, because y does.
        EXPECT_FLOAT_EQ(box[0], -c.half);
        EXPECT_FLOAT_EQ(box[5], c.half);
    }
}

TEST_F(FiredParticleTest, TheRayMeetsTheNearestLiveParticle)
{
    FiredParticleInstance* instance = Effect("Ray", [](FiredParticle& e) {
        e.Set("EmitRate", SValue::FromFloat(0));
        e.Set("MaxParticles", SValue::FromInt(3));
        e.Set("InitialSpeed", SValue::FromVector3({10, 10, 10}));
    });
    Run(*instance, 1);
    // The particle nearest the ray's start is in the middle slot, so returning the first or last
    // hit would fail. The one at 6 lies beyond the ray's end, as its sphere starts at 5.5.
    const float xs[3] = {3.0f, -2.0f, 6.0f};
    for (uint32_t slot = 0; slot < 3; ++slot)
    {
        FiredParticleRecord* p = instance->_GetRecord(slot);
        p->position[0] = xs[slot];
        p->position[1] = 0.0f;
        p->position[2] = 0.0f;
        // The ray test takes the size as the sphere's radius.
        FloatToHalfStore(0.5f, &p->size);
    }
    float t = -1.0f;
    // From x = -5 to x = 5: the particle at -2 is nearest (its sphere starts at -2.5).
    ASSERT_TRUE(effect->IntersectRay(instance, {-5, 0, 0}, {5, 0, 0}, &t));
    // The result is a fraction of the segment, not a distance: from -5 to -2.5 is 2.5 of 10 units.
    EXPECT_NEAR(t, 0.25f, 1e-4f);
    // Passing beside them all: no hit.
    EXPECT_FALSE(effect->IntersectRay(instance, {-5, 3, 0}, {5, 3, 0}, &t));
}

TEST_F(FiredParticleTest, AWrongMasterIsReportedAndNothingRuns)
{
    FiredParticleInstance* instance = Effect("Right", [](FiredParticle& e) { e.Set("EmitRate", SValue::FromFloat(0)); });
    Run(*instance, 1);
    FiredTrails* wrong = dynamic_cast<FiredTrails*>(particles->CreateResource(FiredTrails::ClassKey, "Wrong"));
    ASSERT_TRUE(wrong->onLoad());
    // Swaps in a resource of another class, so the instance's cast of its master fails in
    // whichever method runs next.
    instance->SetMaster(wrong);
    instance->Render();
    instance->onDetach(nullptr);
    EXPECT_TRUE(renderer->draws.empty());
    EXPECT_EQ(instance->CountAlive(), 128u); // the pool is left as it was
    // Loading reports failure to its caller, whereas Render and onDetach above can merely log and
    // return.
    EXPECT_FALSE(instance->onLoad());
    // The match covers the method name and the number in brackets, so these log texts are fixed
    // and must be kept when the methods are edited.
    EXPECT_TRUE(log.Contains("FiredParticleInstance::onLoad(332)->ERROR: Invalid Master"));
    EXPECT_TRUE(log.Contains("FiredParticleInstance::Render(139)->ERROR: Invalid Master"));
    EXPECT_TRUE(log.Contains("FiredParticleInstance::onDetach(86)->ERROR: Invalid Master"));
    // The proper master goes back before the fixture shuts down, so that the shutdown works with a
    // matching pair again.
    instance->SetMaster(effect);
}

TEST_F(FiredParticleTest, ACachedCopyStartsEmptyWithANewRunningTime)
{
    FiredParticleInstance* instance = Effect("Cached", [](FiredParticle& e) { e.Set("EmitRate", SValue::FromFloat(0)); });
    Run(*instance, 3);
    ASSERT_EQ(instance->CountAlive(), 128u);
    // A second onInit has to reset what the three frames left behind: the live particles, the
    // high-water mark and the emission debt.
    instance->onInit(); // as an effect template takes it from the cache
    EXPECT_EQ(instance->CountAlive(), 0u);
    EXPECT_EQ(instance->GetHighWater(), 0u);
    EXPECT_EQ(instance->GetEmitAccumulator(), 0.0f);
    // A step of no length, so the start value is read before any frame time is added to it.
    instance->Simulate(0.0f, Vector3{});
    const float start = instance->GetRunningTime();
    EXPECT_GE(start, 0.0f);
    // The start differs from copy to copy, so the test checks its range and not a value.
    EXPECT_LE(start, 9.9f + 1e-4f);
}

// --- The frame step -------------------------------------------------------------------------------

TEST_F(FiredParticleTest, EmissionFollowsTheRate)
{
    struct Case
    {
        const char* name;
        float rate;
        int maxParticles;
        int frames;
        uint32_t alive;
        bool enabledAfter;
    };
    // At 8 a second, 60 frames owe 8 births, while 7 frames owe 8 x 7 / 60 = 0.93, not yet a whole
    // particle. A rate of 0 fills the pool once and then switches the effect off, so four more
    // frames add nothing.
    const Case cases[] = {
        {"EightASecond", 8.0f, 128, 60, 8, true},
        {"EightASecondFirstFrames", 8.0f, 128, 7, 0, true},
        {"Burst", 0.0f, 50, 1, 50, false},
        {"BurstOnlyOnce", 0.0f, 50, 5, 50, false},
    };
    for (const Case& c : cases)
    {
        FiredParticleInstance* instance = Effect(c.name, [&](FiredParticle& e) {
            e.Set("EmitRate", SValue::FromFloat(c.rate));
            e.Set("MaxParticles", SValue::FromInt(c.maxParticles));
            // A life far longer than the run, so the live count equals the number of births.
            e.Set("LifeTime", SValue::FromVector2({100, 100}));
        });
        Run(*instance, c.frames);
        EXPECT_EQ(instance->CountAlive(), c.alive) << c.name;
        EXPECT_EQ(instance->IsEnabled(), c.enabledAfter) << c.name;
    }
}

TEST_F(FiredParticleTest, ANegativeRateRefillsFreedSlotsTheNextFrame)
{
    FiredParticleInstance* instance = Effect("Refill", [](FiredParticle& e) {
        // A negative rate keeps the pool full and the effect enabled, unlike 0, which fills it
        // once.
        e.Set("EmitRate", SValue::FromFloat(-1));
        e.Set("MaxParticles", SValue::FromInt(10));
        // Slightly more than one frame of 1/60 s, so a particle outlives the first step after its
        // birth and runs out in the second.
        e.Set("LifeTime", SValue::FromVector2({0.02f, 0.02f}));
    });
    Run(*instance, 1);
    EXPECT_EQ(instance->CountAlive(), 10u);
    Run(*instance, 2); // their life runs out: still drawn once more
    EXPECT_EQ(instance->CountAlive(), 10u);
    Run(*instance, 1); // freed
    EXPECT_EQ(instance->CountAlive(), 0u);
    // The mark does not fall in the frame that frees the slots, so it cannot be used as a live
    // count.
    EXPECT_EQ(instance->GetHighWater(), 10u);
    Run(*instance, 1); // refilled
    EXPECT_EQ(instance->CountAlive(), 10u);
}

TEST_F(FiredParticleTest, ADisabledEffectOwesAtMostOnePool)
{
    FiredParticleInstance* instance = Effect("Paused", [](FiredParticle& e) {
        // The pool size is left at its default of 128, which the 80 births owed below do not
        // reach, so the cap plays no part in this half of the test.
        e.Set("LifeTime", SValue::FromVector2({100, 100}));
    });
    instance->SetEnabled(false);
    Run(*instance, 600); // ten seconds at 8 a second
    // Emission is still counted while the effect is off. The tolerance covers the rounding of 600
    // small additions.
    EXPECT_NEAR(instance->GetEmitAccumulator(), 80.0f, 0.05f);
    instance->SetEnabled(true);
    Run(*instance, 1);
    EXPECT_GE(instance->CountAlive(), 80u);
    // The frame that pays the debt adds 8 / 60 of a birth itself, so rounding may yield one more
    // than 80.
    EXPECT_LE(instance->CountAlive(), 81u);

    // Hours switched off: the debt stops at the pool, and re-enabling fills the pool once.
    FiredParticleInstance* idle = Effect("Idle", [](FiredParticle& e) {
        e.Set("MaxParticles", SValue::FromInt(20));
        e.Set("LifeTime", SValue::FromVector2({100, 100}));
    });
    idle->SetEnabled(false);
    // Three steps of an hour would owe 3 x 3600 x 8 = 86400 births without the cap.
    for (int hour = 0; hour < 3; ++hour)
        Run(*idle, 1, 3600.0f);
    EXPECT_LE(idle->GetEmitAccumulator(), 20.0f);
    idle->SetEnabled(true);
    Run(*idle, 1);
    EXPECT_EQ(idle->CountAlive(), 20u);
}

TEST_F(FiredParticleTest, BirthsOfOneFrameSpreadAlongTheEmittersPath)
{
    FiredParticleInstance* instance = Effect("Spread", [](FiredParticle& e) {
        e.Set("EmitRate", SValue::FromFloat(0));
        e.Set("MaxParticles", SValue::FromInt(2));
    });
    // The emitter moved from A = (4, 0, 0) to B = the origin this frame.
    instance->Simulate(kParticleFrame, Vector3{4, 0, 0});
    EXPECT_EQ(PositionOf(*instance->GetRecord(0)), (Vector3{0, 0, 0}));
    // The second of two births lies half of the way back to the emitter's former place: 4 x 1/2 =
    // 2. Without the spread both would sit on one point.
    EXPECT_EQ(PositionOf(*instance->GetRecord(1)), (Vector3{2, 0, 0}));

    FiredParticleInstance* relative = Effect("Relative", [](FiredParticle& e) {
        e.Set("EmitRate", SValue::FromFloat(0));
        e.Set("MaxParticles", SValue::FromInt(2));
        e.Set("RelativePos", SValue::FromBool(true));
    });
    relative->Simulate(kParticleFrame, Vector3{40, 0, 0});
    // In relative mode positions are in the emitter's own space, so its movement of 40 units must
    // not enter them.
    EXPECT_EQ(PositionOf(*relative->GetRecord(1)), (Vector3{0, 0, 0}));
}

TEST_F(FiredParticleTest, DampingRunsInFixedSixtiethsOfASecond)
{
    FiredParticleInstance* instance = Effect("Damped", [](FiredParticle& e) {
        e.Set("EmitRate", SValue::FromFloat(0));
        e.Set("MaxParticles", SValue::FromInt(1));
        e.Set("LifeTime", SValue::FromVector2({10, 10}));
        e.Set("InitialSpeed", SValue::FromVector3({8, 0, 0}));
        // Halves the speed at each fixed step, which makes the number of steps readable from the
        // result.
        e.Set("VelocityDamp", SValue::FromVector3({0.5f, 0.5f, 0.5f}));
    });
    Run(*instance, 1, 1.0f / 30.0f); // born
    Run(*instance, 1, 1.0f / 30.0f); // two steps: 1/60 left over and 2/60 new
    // The frame of birth does not damp. This one takes two steps, 8 to 4 to 2, and the next takes
    // 2 to 1 to 0.5, so the result depends on elapsed time and not on the frame rate.
    EXPECT_FLOAT_EQ(VelocityOf(*instance->GetRecord(0)).x, 2.0f);
    Run(*instance, 1, 1.0f / 30.0f);
    EXPECT_FLOAT_EQ(VelocityOf(*instance->GetRecord(0)).x, 0.5f);
}

TEST_F(FiredParticleTest, DataWithoutDivisorsStaysFinite)
{
    // A lifetime of 0 is over at once; a noise alpha of 0 drops the second octave.
    FiredParticleInstance* instance = Effect("Zeros", [](FiredParticle& e) {
        e.Set("EmitRate", SValue::FromFloat(0));
        e.Set("MaxParticles", SValue::FromInt(4));
        e.Set("LifeTime", SValue::FromVector2({0, 0}));
        // Start and end sizes differ, so the size tells which age fraction was used.
        e.Set("Size", SValue::FromVector2({1, 3}));
        e.Set("NoiseScale", SValue::FromVector4({1, 1, 1, 0.5f}));
        e.Set("NoiseFreq", SValue::FromVector4({1, 1, 1, 0}));
        e.Set("EmitterSize", SValue::FromVector3({2, 2, 2}));
    });
    Run(*instance, 1);
    for (uint32_t slot = 0; slot < 4; ++slot)
    {
        const FiredParticleRecord& p = *instance->GetRecord(slot);
        // An infinity or NaN from a division by zero would still be stored in the half, so the
        // stored value is what gets checked.
        for (uint16_t half : p.noiseTarget)
            EXPECT_TRUE(std::isfinite(HalfToFloat(half)));
    }
    FiredParticleInstance* aged = Effect("Aged", [](FiredParticle& e) {
        e.Set("EmitRate", SValue::FromFloat(0));
        e.Set("MaxParticles", SValue::FromInt(1));
        e.Set("LifeTime", SValue::FromVector2({0, 0}));
        e.Set("Size", SValue::FromVector2({1, 3}));
    });
    Run(*aged, 1);
    // Forces a state in which the age fraction would divide by a lifetime of 0. It has to count as
    // fully aged instead, which gives the end size of 3.
    FloatToHalfStore(0.5f, &aged->_GetRecord(0)->remaining); // alive with no lifetime
    Run(*aged, 1);
    EXPECT_FLOAT_EQ(HalfToFloat(aged->GetRecord(0)->size), 3.0f); // age fraction 1
}

class FiredParticlePathTest : public FiredParticleTest
{
protected:
    // Adds the path manager through the fixture's hook, so the test can make a path by class key.
    void AddPlugins() override { paths = tree.Create<PathManager>(); }
    PathManager* paths = nullptr;
};

TEST_F(FiredParticlePathTest, ThePathFactorPullsParticlesAlongTheFirstPath)
{
    auto* path = dynamic_cast<Path*>(paths->CreateResource(Path::ClassKey, "Line"));
    ASSERT_NE(path, nullptr);
    // A straight line along x, so movement in y would have to come from something other than the
    // path.
    path->SetPoints({{0, 0, 0}, {10, 0, 0}});
    // The same effect with the pull off and on: the run with 0 shows that nothing else moves the
    // particle.
    for (float factor : {0.0f, 1.0f})
    {
        FiredParticleInstance* instance = Effect(factor > 0.0f ? "Pulled" : "Free", [&](FiredParticle& e) {
            e.Set("EmitRate", SValue::FromFloat(0));
            e.Set("MaxParticles", SValue::FromInt(1));
            e.Set("PathFactor", SValue::FromFloat(factor));
            e.Set("Path", SValue::FromObject(path), 0);
        });
        // One frame for the birth and 30 frames of 1/60 s for half a second. Halfway along the 10
        // units is about 5, and the bounds of 3 and 7 leave room for how the pull is applied.
        Run(*instance, 31); // born, then half its life along the path
        const Vector3 at = PositionOf(*instance->GetRecord(0));
        if (factor > 0.0f)
        {
            EXPECT_GT(at.x, 3.0f);
            EXPECT_LT(at.x, 7.0f);
        }
        else
        {
            EXPECT_EQ(at.x, 0.0f);
        }
        EXPECT_EQ(at.y, 0.0f);
    }
}

// A world with one wall: rays crossing x = wallX hit it, facing -x.
class WallPhysics : public PhysicManager
{
    // Registered under the engine's own physics key, so code that looks the physics manager up by
    // that key gets this one.
    KS_PLUGIN_CLASS(WallPhysics, ClassKeys::PhysicManager)

public:
    // The hit is reported through the result while the returned entity is null, so a caller has to
    // read the hit flag and not the pointer. On a miss the result is left as it was passed in.
    Entity* RaycastClosest(const Vector3& from, const Vector3& to, uint32_t group, uint32_t mask,
                           RaycastResult* result, const Entity*) override
    {
        lastGroup = group;
        lastMask = mask;
        // Only rays running towards +x can hit. A ray that starts exactly on the wall counts too,
        // which the birth in the wall below depends on.
        if (from.x <= wallX && to.x >= wallX && result != nullptr)
        {
            // The fraction of the ray before the wall: from x = 0 to x = 4 with the wall at 2 it
            // is 0.5.
            const float t = (wallX - from.x) / (to.x - from.x);
            result->hit = true;
            result->point = from + (to - from) * t;
            result->normal = {-1, 0, 0};
        }
        return nullptr;
    }
    float wallX = 2.0f;
    // Kept from the latest ray so that a test can see which word arrived in which argument.
    uint32_t lastGroup = 0;
    uint32_t lastMask = 0;
};

class FiredParticleCollisionTest : public FiredParticleTest
{
protected:
    void AddPlugins() override { physics = tree.Create<WallPhysics>(); }
    // A single particle born at the origin, moving at 4 units a second straight at the wall.
    FiredParticleInstance* Spark(const char* name)
    {
        return Effect(name, [](FiredParticle& e) {
            e.Set("EmitRate", SValue::FromFloat(0));
            e.Set("MaxParticles", SValue::FromInt(1));
            e.Set("InitialSpeed", SValue::FromVector3({4, 0, 0}));
            e.Set("Collision", SValue::FromBool(true));
            // The two values differ, so exchanging group and mask on the way to the ray test is
            // visible.
            e.Set("ColGroup", SValue::FromInt(2));
            e.Set("ColMask", SValue::FromInt(5));
        });
    }
    WallPhysics* physics = nullptr;
};

TEST_F(FiredParticleCollisionTest, AParticleBouncesOffAWallAhead)
{
    FiredParticleInstance* instance = Spark("Bounce");
    Run(*instance, 1);
    const FiredParticleRecord& p = *instance->GetRecord(0);
    // Two units at speed 4: half a second, then 0.2 s more.
    EXPECT_NEAR(HalfToFloat(p.lifetime), 0.7f, 1e-3f);
    // No acceleration was set, so the -4 comes from the bounce and pushes back along the wall's
    // normal.
    EXPECT_NEAR(HalfToFloat(p.acceleration[0]), -4.0f, 1e-2f);
    EXPECT_EQ(physics->lastMask, 2u); // "ColMask" then "ColGroup": group word first
    EXPECT_EQ(physics->lastGroup, 5u);
}

TEST_F(FiredParticleCollisionTest, AHitAtTheStartOrAFlightOfNoLengthDoesNotBounce)
{
    physics->wallX = 0.0f; // the particle is born in the wall
    FiredParticleInstance* instance = Spark("InTheWall");
    Run(*instance, 1);
    const FiredParticleRecord& p = *instance->GetRecord(0);
    // The hit is at fraction 0 of the ray, so no flight time can be derived from it. The particle
    // keeps its default life of 1, its speed and its zero acceleration.
    EXPECT_FLOAT_EQ(HalfToFloat(p.lifetime), 1.0f);
    EXPECT_FLOAT_EQ(VelocityOf(p).x, 4.0f);
    EXPECT_FLOAT_EQ(HalfToFloat(p.acceleration[0]), 0.0f);
}

// --- Drawing -----------------------------------------------------------------------------------------

TEST_F(FiredParticleTest, FreeSlotsBelowTheHighWaterMarkDrawAsCollapsedQuads)
{
    FiredParticleInstance* instance = Effect("Gaps", [&](FiredParticle& e) {
        e.Set("EmitRate", SValue::FromFloat(0));
        e.Set("MaxParticles", SValue::FromInt(3));
        e.Set("InitialSpeed", SValue::FromVector3({0, 0, 1}));
        e.Set("Material", SValue::FromObject(PlainMaterial()));
    });
    Run(*instance, 1);
    // Ends the life of the middle particle by hand. The next frame frees its slot, and since the
    // burst has switched the effect off, nothing fills it again.
    FloatToHalfStore(0.0f, &instance->_GetRecord(1)->remaining);
    Run(*instance, 1);
    ASSERT_FALSE(instance->IsAlive(1));
    ASSERT_EQ(instance->GetHighWater(), 3u);
    instance->Render();
    ASSERT_EQ(renderer->draws.size(), 1u);
    // Six indices for each of three quads: the draw runs up to the high-water mark and includes
    // the free slot in the middle.
    EXPECT_EQ(renderer->draws[0].indexCount, 18u);
    EXPECT_EQ(renderer->draws[0].baseVertex, static_cast<int32_t>(instance->GetFirstVertex()));
    const Vertex* v = Vertices(*instance);
    // Vertices 4 to 7 belong to slot 1. With the four corners on one point the quad covers no
    // area, and stale vertices from earlier use of the buffer cannot show.
    for (int corner = 4; corner < 8; ++corner)
        EXPECT_EQ(v[corner].position, (Vector3{}));
    // The collapse must not spread to live slots: slot 0 still has distinct corners.
    EXPECT_NE(v[0].position, v[3].position);
}

TEST_F(FiredParticleTest, EachOrientationTurnsTheQuad)
{
    struct Case
    {
        int orientation;
        Vector3 at;     // where the particle stands (the camera is at the origin)
        Vector3 facing; // the quad's normal
    };
    // Each case puts the particle 5 units from the camera, with a facing direction that both quad
    // edges must be perpendicular to.
    const Case cases[] = {
        {0, {0, 0, 5}, {0, 0, 1}},
        {0, {0, 5, 0}, {0, 1, 0}}, // straight overhead: the up hint switches instead of degenerating
        {2, {0, 0, 5}, {1, 0, 0}}, // flat to its motion along x
        {3, {0, 0, 5}, {0, 1, 0}}, // the fixed "OrientationVector"
        {9, {0, 0, 5}, {0, 0, 1}}, // unknown values face the camera
    };
    int n = 0;
    for (const Case& c : cases)
    {
        FiredParticleInstance* instance = Effect(("Facing" + std::to_string(n++)).c_str(), [&](FiredParticle& e) {
            e.Set("EmitRate", SValue::FromFloat(0));
            e.Set("MaxParticles", SValue::FromInt(1));
            e.Set("Orientation", SValue::FromEnum(c.orientation));
            e.Set("OrientationVector", SValue::FromVector3({0, 1, 0}));
            // Motion along x gives the motion-aligned case its normal. The other orientations have
            // to ignore it.
            e.Set("InitialSpeed", SValue::FromVector3({3, 0, 0}));
            e.Set("Size", SValue::FromVector2({2, 2}));
        });
        Run(*instance, 1);
        // The position is overwritten after the step, so the quad's place depends on the case and
        // not on birth or motion.
        FiredParticleRecord* p = instance->_GetRecord(0);
        p->position[0] = c.at.x;
        p->position[1] = c.at.y;
        p->position[2] = c.at.z;
        instance->Render();
        const Vertex* v = Vertices(*instance);
        const Vector3 right = v[1].position - v[0].position;
        const Vector3 up = v[2].position - v[0].position;
        // A dot product of 0 accepts the normal in either direction, so the test fixes the quad's
        // plane but not its winding.
        EXPECT_NEAR(Dot(right, c.facing), 0.0f, 1e-4f) << c.orientation;
        EXPECT_NEAR(Dot(up, c.facing), 0.0f, 1e-4f) << c.orientation;
        // Both edges measure the full size of 2, so turning the quad must not stretch it.
        EXPECT_NEAR(Length(right), 2.0f, 1e-3f) << c.orientation;
        EXPECT_NEAR(Length(up), 2.0f, 1e-3f) << c.orientation;
        for (int corner = 0; corner < 4; ++corner)
            EXPECT_TRUE(std::isfinite(v[corner].position.x)) << c.orientation;
    }
}

TEST_F(FiredParticleTest, VelocityAlignedQuadsFollowTheMotionOnScreen)
{
    FiredParticleInstance* instance = Effect("Spark", [](FiredParticle& e) {
        e.Set("EmitRate", SValue::FromFloat(0));
        e.Set("MaxParticles", SValue::FromInt(1));
        e.Set("Orientation", SValue::FromEnum(1));
        e.Set("InitialSpeed", SValue::FromVector3({3, 0, 0}));
    });
    Run(*instance, 1);
    FiredParticleRecord* p = instance->_GetRecord(0);
    p->position[2] = 5.0f;
    instance->Render();
    const Vertex* v = Vertices(*instance);
    // One axis lies along the motion (x), the other across it.
    const Vector3 up = v[2].position - v[0].position;
    const Vector3 right = v[1].position - v[0].position;
    // Edges of length 1 give a sum of 1 along each axis when one lies along x and the other along
    // y. The absolute values leave open which edge is which and which way it points.
    EXPECT_NEAR(std::fabs(up.y) + std::fabs(right.y), 1.0f, 1e-4f);
    EXPECT_NEAR(std::fabs(up.x) + std::fabs(right.x), 1.0f, 1e-4f);
}

TEST_F(FiredParticleTest, TheAnimationCoordinateIsRunningTimeTimesAnimSpeed)
{
    FiredParticleInstance* instance = Effect("Animated", [](FiredParticle& e) {
        e.Set("EmitRate", SValue::FromFloat(0));
        e.Set("MaxParticles", SValue::FromInt(2));
        e.Set("AnimSpeed", SValue::FromFloat(2));
    });
    Run(*instance, 1);
    // Set after the step, so the frame's own time is not added: 1.5 x 2 = 3 at each corner.
    instance->SetRunningTime(1.5f);
    instance->Render();
    const Vertex* v = Vertices(*instance);
    // Eight corners are two quads, so the coordinate is shown to be shared by the whole effect and
    // not set per particle.
    for (int corner = 0; corner < 8; ++corner)
    {
        EXPECT_FLOAT_EQ(v[corner].u1, 3.0f);
        EXPECT_FLOAT_EQ(v[corner].v1, 1.0f);
    }
}

TEST_F(FiredParticleTest, WithoutAMaterialQuadsAreWrittenButNotDrawn)
{
    FiredParticleInstance* instance = Effect("Bare", [](FiredParticle& e) {
        e.Set("EmitRate", SValue::FromFloat(0));
        e.Set("MaxParticles", SValue::FromInt(2));
    });
    Run(*instance, 1);
    // Compared as a difference, so the test does not depend on where the shared buffer's write
    // position stands.
    const uint32_t before = renderer->GetNextDynamicVertex();
    instance->Render();
    // Two particles of four vertices each take their space in the buffer even though no draw
    // follows.
    EXPECT_EQ(renderer->GetNextDynamicVertex(), before + 8);
    EXPECT_TRUE(renderer->draws.empty());
}

} // namespace
} // namespace Keystone::Test
