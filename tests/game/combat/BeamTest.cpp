/*
 * Fires beams and sprays into a small world and checks who loses health, where a beam ends and
 * what gets drawn. The tests build a weapon from attributes, get a record from the shoot manager,
 * set its owner and then step the manager, reading the record as its time runs down. The drawing
 * tests set the time left by hand instead and render into a recording sink. The chain-lightning
 * test goes through a character's weapon instance, so it steps whole frames and not the manager
 * alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/render/RenderTypes.h"
#include "tests/game/combat/WeaponTestSupport.h"

namespace Keystone::Test
{

// Beams and sprays over characters and walls of the 2D world.
class BeamTest : public ShotWorldFixture
{
protected:
    Weapon* BeamWeapon(const char* name, bool continuous)
    {
        Weapon* weapon = MakeWeapon(name);
        weapon->Set("WeaponType", SValue::FromString("Beam"));
        weapon->Set("Range", SValue::FromFloat(50.0f));
        weapon->Set("Damage", SValue::FromFloat(10.0f));
        weapon->Set("BeamDuration", SValue::FromFloat(0.5f));
        weapon->Set("BeamWidth", SValue::FromVector2(Vector2{0.4f, 0.4f}));
        // This is what makes a beam a held one: AddBeam then starts it at kContinuousTime instead
        // of the 0.5 s of BeamDuration.
        if (continuous)
            weapon->Set("TriggerType", SValue::FromString("Continuos"));
        return weapon;
    }

    Weapon* SprayWeapon(const char* name)
    {
        Weapon* weapon = MakeWeapon(name);
        weapon->Set("WeaponType", SValue::FromString("Spray"));
        weapon->Set("Damage", SValue::FromFloat(10.0f));
        weapon->Set("SprayDuration", SValue::FromFloat(0.5f));
        weapon->Set("Dispersion", SValue::FromFloat(10.0f));
        return weapon;
    }

    // Runs the shoot manager alone for n frames of 1/60 s.
    void Updates(int n)
    {
        // Only the shots advance; the world's own frame is not run, so the characters stay where
        // the test put them.
        for (int i = 0; i < n; ++i)
            shots->Update();
    }

    void SetUp() override
    {
        ShotWorldFixture::SetUp();
        // A failed ASSERT in the base SetUp only leaves that function, so without this check the
        // lines below would run on a half-built world.
        if (::testing::Test::HasFatalFailure())
            return;
        // Shots of nobody are on the creatures' side: these are a player's.
        hero = Body("Hero", 96, kHero, 0, Vector3{60, 0, -60});
    }

    // Health lost since it was made (characters start at 100).
    static float Lost(Character* character) { return 100.0f - character->GetHealth(); }

    // The id the tests write into a record's owner to make the shot the hero's.
    static constexpr int32_t kHero = 10;
    Character* hero = nullptr;
};

TEST_F(BeamTest, ANonContinuousBeamHitsOnce)
{
    Character* enemy = Body("Enemy", 5, 20, 1, Vector3{0, 0, 6});
    Weapon* laser = BeamWeapon("Laser", false);
    // AddBeam takes the far end first and the source second: this beam runs from z = 0 to z = 12,
    // with the enemy halfway along.
    BeamRecord* beam = shots->AddBeam(Vector3{0, 1, 12}, Vector3{0, 1, 0}, laser, 0.0f);
    ASSERT_NE(beam, nullptr);
    beam->owner = kHero;
    // 40 frames are about 0.67 s. The damage must come once for the whole beam, not once a frame.
    Updates(40); // the whole 0.5 s and past it
    EXPECT_FLOAT_EQ(Lost(enemy), 10.0f);
    EXPECT_LT(beam->timeLeft, 0.0f); // freed
}

TEST_F(BeamTest, AContinuousBeamHurtsOnItsTicks)
{
    Character* enemy = Body("Enemy", 5, 20, 1, Vector3{0, 0, 6});
    Weapon* ray = BeamWeapon("Ray", true);
    BeamRecord* beam = shots->AddBeam(Vector3{0, 1, 12}, Vector3{0, 1, 0}, ray, 0.0f);
    ASSERT_NE(beam, nullptr);
    beam->owner = kHero;
    EXPECT_FLOAT_EQ(beam->timeLeft, ShootManager::kContinuousTime);
    // A continuous weapon deals a quarter of its damage a tick.
    Updates(24); // 0.4 s of firing
    // Ticks are 0.25 s apart, so 0.4 s holds one or two of them, depending on where the first
    // falls: 2.5 or 5 lost.
    const float lost = Lost(enemy);
    EXPECT_TRUE(lost == 2.5f || lost == 5.0f) << lost;
    // 24 + 36 frames make 60, one second: 4 ticks of 2.5 are 10.
    Updates(36); // a whole second: four ticks in all
    EXPECT_FLOAT_EQ(Lost(enemy), 10.0f);
}

TEST_F(BeamTest, ThreeRaysOverOneCharacterHitItOnce)
{
    Character* enemy = Body("Enemy", 5, 20, 1, Vector3{0, 0, 6});
    Weapon* wide = BeamWeapon("Wide", false);
    wide->Set("BeamWidth", SValue::FromVector2(Vector2{0.3f, 0.3f})); // all three rays cross it
    BeamRecord* beam = shots->AddBeam(Vector3{0, 1, 12}, Vector3{0, 1, 0}, wide, 0.0f);
    ASSERT_NE(beam, nullptr);
    beam->owner = kHero;
    // One update is enough for all three rays to cross the enemy. Counting each ray would cost 30
    // health instead of 10.
    shots->Update();
    EXPECT_FLOAT_EQ(Lost(enemy), 10.0f);
}

TEST_F(BeamTest, AWallStopsAContinuousBeamJustShort)
{
    Wall(nullptr, 0.0f, 10.0f, 3.0f, 0.5f); // its face at z = 9.5
    Weapon* ray = BeamWeapon("Ray", true);
    // The beam starts at z = 0 and aims at z = 20, so it meets the near face of the wall first.
    BeamRecord* beam = shots->AddBeam(Vector3{0, 1, 20}, Vector3{0, 1, 0}, ray, 0.0f);
    ASSERT_NE(beam, nullptr);
    shots->Update();
    // The end is pulled back to nine tenths of the way from the source to the hit, here 8.55. The
    // height stays 1 because the scaling is along the beam, not towards the world's origin.
    EXPECT_NEAR(beam->end.z, 9.5f * 0.9f, 1e-3f);
    EXPECT_NEAR(beam->end.y, 1.0f, 1e-4f);
}

TEST_F(BeamTest, NoRaysWhilePhysicsIsOff)
{
    Character* enemy = Body("Enemy", 5, 20, 1, Vector3{0, 0, 6});
    // With physics off the rays find nothing, so neither beam may hurt, though the enemy stands in
    // both.
    physics->SetEnabledCB(SValue::FromBool(false), 0);
    Weapon* laser = BeamWeapon("Laser", false);
    BeamRecord* beam = shots->AddBeam(Vector3{0, 1, 12}, Vector3{0, 1, 0}, laser, 0.0f);
    ASSERT_NE(beam, nullptr);
    beam->owner = kHero;
    Weapon* ray = BeamWeapon("Ray", true);
    BeamRecord* held = shots->AddBeam(Vector3{0, 1, 12}, Vector3{0, 1, 0}, ray, 0.0f);
    ASSERT_NE(held, nullptr);
    held->owner = kHero;
    // Long enough for the laser's 0.5 s to run out, so any damage after physics returns comes from
    // the held beam alone.
    Updates(40);
    EXPECT_FLOAT_EQ(Lost(enemy), 0.0f);
    EXPECT_NE(held->weapon, nullptr); // still held
    physics->SetEnabledCB(SValue::FromBool(true), 0);
    // Ten frames are shorter than the 15 between ticks, so no more than one tick can fall within
    // them.
    Updates(10); // the next tick hurts (a quarter of the damage)
    EXPECT_FLOAT_EQ(Lost(enemy), 2.5f);
}

TEST_F(BeamTest, ASprayedWallShieldsTheCharactersBehindIt)
{
    // The crate notes the kind of each hit it takes, which shows that the spray reached the wall
    // and did not just miss everything.
    auto* wallActor = AddGameActor<HitCounter>("HitCounter", "Crate", 40);
    wallActor->Set("Pos", SValue::FromVector3(Vector3{0, 0, 5}));
    Wall(wallActor, 0.0f, 5.0f, 3.0f, 0.25f);
    // Characters are kinematic bodies and would stop the spray themselves: the one in front
    // stands aside, in the fan but off its middle.
    Character* near = Body("Near", 5, 20, 1, Vector3{1.5f, 0, 3});
    Character* behind = Body("Behind", 5, 21, 1, Vector3{0, 0, 8});
    Weapon* flame = SprayWeapon("Flame");
    flame->Set("Dispersion", SValue::FromFloat(60.0f)); // half-width 5 at the target
    SprayRecord* spray = shots->AddSpray(flame);
    ASSERT_NE(spray, nullptr);
    spray->owner = kHero;
    const Vector3 source{0, 1, 0};
    const Vector3 target{0, 1, 10};
    // The record keeps pointers, not copies, so both vectors must stay alive while the manager
    // updates the spray.
    spray->source = &source;
    spray->target = &target;
    shots->Update();
    EXPECT_FLOAT_EQ(Lost(near), 10.0f);
    EXPECT_FLOAT_EQ(Lost(behind), 0.0f);
    EXPECT_EQ(wallActor->kinds, (std::vector<int32_t>{HIT_SPRAY})); // the wall itself is reached
    // The record outlives this function's locals, so its pointers are cleared before those go out
    // of scope.
    spray->source = nullptr;
    spray->target = nullptr;
}

// --- Drawing ------------------------------------------------------------------------------------

class BeamDrawTest : public BeamTest
{
protected:
    void SetUp() override
    {
        BeamTest::SetUp();
        if (::testing::Test::HasFatalFailure())
            return;
        // Has to follow the base SetUp, which makes the shoot manager.
        shots->SetGeometrySink(&sink);
    }
    void TearDown() override
    {
        // The manager points at a member of this fixture, so it lets go of the sink before the
        // base takes the world down.
        shots->SetGeometrySink(nullptr);
        BeamTest::TearDown();
    }

    // A beam with round numbers for the checks: 1 wide on each side, 4 steps, 0.1 s of fading in
    // and 0.2 s of fading out within its 0.5 s.
    Weapon* DrawnBeam(const char* name)
    {
        Weapon* weapon = BeamWeapon(name, false);
        weapon->Set("BeamWidth", SValue::FromVector2(Vector2{1.0f, 1.0f}));
        weapon->Set("BeamMaterial", SValue::FromObject(MakeMaterial("BeamLook")));
        weapon->Set("BeamSteps", SValue::FromInt(4));
        weapon->Set("BeamBlendTimes", SValue::FromVector2(Vector2{0.1f, 0.2f}));
        return weapon;
    }

    // The vertices of the beam pass (the run that is a strip).
    std::vector<RecordingSink::Point> BeamVertices() const
    {
        // The two lists run in parallel, one primitive for each run, so a test that empties one
        // must empty the other. The first strip wins, and no strip gives an empty result.
        for (std::size_t i = 0; i < sink.runs.size(); ++i)
        {
            if (sink.primitives[i] == PRIM_TRIANGLESTRIP)
                return sink.runs[i];
        }
        return {};
    }

    RecordingSink sink;
};

TEST_F(BeamDrawTest, AStraightBeamIsAStripOfItsSteps)
{
    Weapon* weapon = DrawnBeam("Plain");
    BeamRecord* beam = shots->AddBeam(Vector3{0, 1, 8}, Vector3{0, 1, 0}, weapon, 0.0f);
    ASSERT_NE(beam, nullptr);
    // 0.3 s left of 0.5 means 0.2 s have passed.
    beam->timeLeft = 0.3f; // past the fade-in, before the fade-out
    shots->Render();
    const std::vector<RecordingSink::Point> strip = BeamVertices();
    ASSERT_EQ(strip.size(), 10u); // five cross sections of two vertices
    EXPECT_EQ(sink.breaks, 1);
    for (std::size_t i = 0; i < strip.size(); i += 2)
    {
        // The 8 units in 4 steps put a cross section every 2 units. The integer division gives
        // both vertices of a pair the same section: vertices 4 and 5 belong to section 2, at z =
        // 4.
        const float z = 2.0f * static_cast<float>(i / 2);
        EXPECT_NEAR(strip[i].p.z, z, 1e-4f);
        EXPECT_NEAR(strip[i].p.x, -1.0f, 1e-4f); // width 1 each side
        EXPECT_NEAR(strip[i + 1].p.x, 1.0f, 1e-4f);
        EXPECT_NEAR(strip[i].p.y, 1.0f, 1e-4f);
        EXPECT_FLOAT_EQ(strip[i].alpha, 1.0f);
    }
}

TEST_F(BeamDrawTest, ShortOrBrokenBeamsAreSkipped)
{
    Weapon* weapon = DrawnBeam("Short");
    // Only 0.05 long, too short to draw.
    BeamRecord* shortBeam = shots->AddBeam(Vector3{0, 1, 0.05f}, Vector3{0, 1, 0}, weapon, 0.0f);
    BeamRecord* broken = shots->AddBeam(Vector3{0, 1, 5}, Vector3{0, 1, 0}, weapon, 0.0f);
    ASSERT_NE(shortBeam, nullptr);
    ASSERT_NE(broken, nullptr);
    // Set after AddBeam, so only the drawing meets the bad value. Comparisons such as "shorter
    // than" are false for NaN, so a length check written that way would let this beam through.
    broken->end.z = std::nanf("");
    shots->Render();
    EXPECT_TRUE(BeamVertices().empty());
}

TEST_F(BeamDrawTest, ABeamFadesInAndOut)
{
    Weapon* weapon = DrawnBeam("Fading");
    BeamRecord* beam = shots->AddBeam(Vector3{0, 1, 8}, Vector3{0, 1, 0}, weapon, 0.0f);
    ASSERT_NE(beam, nullptr);
    const struct
    {
        float timeLeft;
        // The strength is the time passed over 0.1 while fading in and the time left over 0.2
        // while fading out. With 0.45 left, 0.05 / 0.1 gives 0.5; with 0.1 left, 0.1 / 0.2 gives
        // 0.5 again.
        float alpha;
    } cases[] = {{0.5f, 0.0f}, {0.45f, 0.5f}, {0.4f, 1.0f}, {0.2f, 1.0f}, {0.1f, 0.5f}, {0.0f, 0.0f}};
    for (const auto& c : cases)
    {
        beam->timeLeft = c.timeLeft;
        // The sink keeps adding runs and BeamVertices returns the first strip, so without
        // clearing, each case would read the first case's vertices.
        sink.runs.clear();
        sink.primitives.clear();
        shots->Render();
        const std::vector<RecordingSink::Point> strip = BeamVertices();
        // Even at 0 seconds left the strip is still drawn, fully transparent: a beam counts as
        // freed only below zero.
        ASSERT_FALSE(strip.empty()) << c.timeLeft;
        EXPECT_NEAR(strip[0].alpha, c.alpha, 1e-4f) << c.timeLeft;
    }
    // A continuous beam shows at full strength at once.
    beam->timeLeft = ShootManager::kContinuousTime;
    sink.runs.clear();
    sink.primitives.clear();
    shots->Render();
    ASSERT_FALSE(BeamVertices().empty());
    EXPECT_FLOAT_EQ(BeamVertices()[0].alpha, 1.0f);
}

TEST(LaserColourTest, PlayableTypesHaveTheirColours)
{
    EXPECT_EQ(ShootManager::LaserColour(96), (Vector4{1, 0, 0, 1}));
    EXPECT_EQ(ShootManager::LaserColour(97), (Vector4{0, 0, 1, 1}));
    EXPECT_EQ(ShootManager::LaserColour(98), (Vector4{0, 1, 0, 1}));
    EXPECT_EQ(ShootManager::LaserColour(99), (Vector4{1, 1, 0, 1}));
    // Byte values scaled to 0 to 1. The comparison is exact, so the function's result must match
    // these quotients to the bit.
    EXPECT_EQ(ShootManager::LaserColour(101), (Vector4{44.0f / 255.0f, 144.0f / 255.0f, 202.0f / 255.0f, 1}));
    EXPECT_EQ(ShootManager::LaserColour(104), (Vector4{1, 0, 0, 1}));
}

} // namespace Keystone::Test

namespace Keystone::Test
{

// The chain-lightning gun: its held beam strikes a creature, and four beams of its sub-weapon
// leap from there to the creatures around.
TEST_F(BeamTest, ChainLightningStartsOnceTheHeldBeamStrikes)
{
    Weapon* spark = BeamWeapon("Spark", true);
    // The gun has to carry this very name, and its SubWeapon is the weapon that the leaping beams
    // use.
    Weapon* tesla = BeamWeapon(WeaponInstance::kChainWeaponName, true);
    tesla->Set("SubWeapon", SValue::FromObject(spark));
    Character* holder = Body("Holder", 97, 11, 0, Vector3{0, 0, 0});
    holder->SetYaw(0.0f);
    holder->Set("Weapon", SValue::FromObject(tesla));
    // Reading the attribute back gives the holder's own weapon instance, not the Weapon that was
    // set, hence the cast and the check.
    auto* gun = dynamic_cast<WeaponInstance*>(Scriptable::GetAttribute(holder, "Weapon", 0).AsObject());
    ASSERT_NE(gun, nullptr);
    // The gun needs the world's frame as well as the manager's update, so Updates would not do
    // here.
    const auto step = [this]
    {
        Frame();
        shots->Update();
    };
    // One step before firing, so that the holder and its gun have been through a frame when the
    // origin is read.
    step();
    ASSERT_TRUE(gun->Shoot(gun->GetOrigin() + Vector3{0, 1, 8}, nullptr, 0, 1, false));
    ASSERT_EQ(gun->GetHeldBeams().size(), 1u);
    const BeamRecord& held = *gun->GetHeldBeams()[0];
    // A tracked source, where there is one, takes the place of the stored point.
    const Vector3 source = held.trackedSource != nullptr ? *held.trackedSource : held.source;
    // Flattened to the ground plane, so the creatures placed along it stay at the height of the
    // source.
    const Vector3 along = Vector3Normalized(Vector3{held.end.x - source.x, 0, held.end.z - source.z});
    // Nobody on the beam yet: no chain.
    for (int frame = 0; frame < 20; ++frame)
        step();
    EXPECT_FALSE(gun->IsChainActive());
    Character* struck = Body("Struck", 5, 20, 1, source + along * 6.0f);
    Body("Near", 5, 21, 1, source + along * 9.0f);
    int frames = 0;
    // The chain starts on a damage tick, whose moment is not fixed. The limit of 40 frames, over
    // two ticks, keeps a failure from looping forever.
    while (!gun->IsChainActive() && frames < 40)
    {
        step();
        ++frames;
    }
    ASSERT_TRUE(gun->IsChainActive());
    // Centred on the struck creature (where it stood at the tick; the body settles meanwhile).
    const Vector3 off = gun->GetChainCentre() - struck->GetPos();
    // A squared distance on the ground plane: within 1 unit, with the height left out.
    EXPECT_LT(off.x * off.x + off.z * off.z, 1.0f);
    for (int32_t i = 0; i < 4; ++i)
    {
        BeamRecord* beam = gun->GetChainBeam(i);
        ASSERT_NE(beam, nullptr) << i;
        EXPECT_EQ(beam->weapon, spark);
        // Compares addresses, not values: the beams follow the gun's own centre through a pointer,
        // so they move with it.
        EXPECT_EQ(beam->trackedSource, &gun->GetChainCentre());
        EXPECT_EQ(beam->owner, -1); // the holder is no player
    }
    // Letting go of the trigger must end the chain as well as the held beam, and leave no beam
    // pointer behind.
    gun->StopShooting();
    EXPECT_FALSE(gun->IsChainActive());
    EXPECT_EQ(gun->GetChainBeam(0), nullptr);
}

} // namespace Keystone::Test
