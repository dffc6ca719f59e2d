// Blood particles: drift, life, following an entity, and the particle name.
#include "game/combat/BloodParticle.h"

#include <gtest/gtest.h>

#include "tests/game/GameTestSupport.h"

namespace Keystone::Test
{
namespace
{

// A quarter second is exact in binary, so adding up frames brings no rounding error: four of them
// make exactly 1.0.
constexpr float kBloodFrame = 0.25f;

class BloodParticleTest : public FixedFrameGameFixture
{
protected:
    BloodParticleTest() : FixedFrameGameFixture(kBloodFrame) {}
    void CreateMorePlugins() override
    {
        FixedFrameGameFixture::CreateMorePlugins();
        CreatePlugin<BloodParticle>(root);
    }
    // A test that looks at the particle after it may have left the scene takes its own reference
    // first.
    BloodParticle* Spawn(const Vector3& pos)
    {
        auto* particle = Make<BloodParticle>("BloodParticle", "Blood");
        particle->SetVolatile(true);
        particle->SetPosValue(pos);
        scene->AddVolatileObject(particle);
        return particle;
    }
};

TEST_F(BloodParticleTest, DriftsAndLeavesOnceItsTimeIsUsedUp)
{
    BloodParticle* particle = Spawn(Vector3{0, 1, 0});
    particle->Set("Speed", SValue::FromVector3({2, 0, 0}));
    // Keeps the particle alive past its removal, so IsInScene can still be asked; the Release at
    // the end pairs with it.
    particle->AddRef();
    Frame(); // joins and steps 0.25 s
    EXPECT_NEAR(particle->GetPos().x, 0.5f, 1e-5f);
    Frame();
    Frame();
    Frame(); // 1.0 s used: not yet below 0
    EXPECT_TRUE(particle->IsInScene());
    // The fifth frame takes the time below 0; the sixth leaves room for the removal before the
    // check.
    Frame(); // 1.25 s
    Frame();
    EXPECT_FALSE(particle->IsInScene());
    particle->Release();
}

TEST_F(BloodParticleTest, AFollowedEntityOverridesTheDrift)
{
    auto* wounded = AddGameActor("GameActor", "Wounded", 4);
    wounded->SetPosValue(Vector3{10, 0, 0});
    BloodParticle* particle = Spawn(Vector3{10, 1, 0});
    particle->Set("Speed", SValue::FromVector3({5, 0, 5}));
    // Outlasts the four frames run here, one second in all.
    particle->Set("Time", SValue::FromFloat(10.0f));
    particle->Follow(wounded);
    // Moved only after Follow: the particle must keep its offset of (0, 1, 0), while two frames of
    // drift alone would give x = 12.5.
    wounded->SetPosValue(Vector3{12, 0, 3});
    Frame();
    Frame();
    EXPECT_EQ(particle->GetPos(), (Vector3{12, 1, 3}));
    // A deleted entity is let go; the particle stays where it is from then on.
    scene->RemoveObject(wounded);
    Frame();
    Frame();
    EXPECT_EQ(particle->GetFollowed(), nullptr);
}

TEST_F(BloodParticleTest, AnUnknownParticleLeavesTheSlotEmpty)
{
    BloodParticle* particle = Spawn(Vector3{});
    particle->Set("Particle", SValue::FromString("FX/NoSuchBlood"));
    EXPECT_EQ(particle->Get("Particle").ToStdString(), "FX/NoSuchBlood");
    EXPECT_EQ(particle->GetResource(0), nullptr);
    // Nothing is checked afterwards: the step only has to get through with slot 0 empty.
    Frame();
}

} // namespace
} // namespace Keystone::Test
