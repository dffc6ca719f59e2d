// Drawing of game particle effects where the shared buffer or the owner decide: an effect granted
// no block of the shared buffer writes and draws nothing, and an effect in relative mode draws
// its particles where its owner stands now, moving with it.
#include <gtest/gtest.h>

#include "engine/kernel/Application.h"
#include "engine/kernel/Math.h"
#include "engine/scene/Entity.h"
#include "tests/game/render/ParticleFixture.h"
#include "tests/support/BindInstance.h"

namespace Keystone::Test
{
namespace
{

// An entity carrying a particle effect in one of its attributes, as effect entities do.
class ParticleOwnerEntity : public Entity
{
    KS_PLUGIN_CLASS(ParticleOwnerEntity, "ParticleOwnerEntity")
    KS_PROTOTYPE(ParticleOwnerEntity)

public:
    void Declare(const char* key) override
    {
        Entity::Declare(key);
        Declarator d(this, key);
        d.Attr("Effect", &ParticleOwnerEntity::m_Effect, nullptr, &ParticleOwnerEntity::SetEffectCB);
    }
    void SetEffectCB(const SValue& value, uint32_t index) { BindInstance(this, m_Effect, "Effect", value, index); }
    FiredParticleInstance* GetEffect() const { return dynamic_cast<FiredParticleInstance*>(m_Effect); }

private:
    ResourceInstance* m_Effect = nullptr;
};

class FiredParticleDrawTest : public ParticleFixture
{
protected:
    void AddPlugins() override
    {
        application = tree.Create<Application>();
        tree.Create<ParticleOwnerEntity>();
    }

    // The centre of quad `slot` (its four corners averaged).
    static Vector3 QuadCentre(const Vertex* v, uint32_t slot)
    {
        Vector3 sum;
        for (uint32_t corner = 0; corner < 4; ++corner)
            sum += v[slot * 4 + corner].position;
        return sum * 0.25f;
    }

    Application* application = nullptr;
};

TEST_F(FiredParticleDrawTest, WithoutABlockOfTheSharedBufferNothingIsWrittenOrDrawn)
{
    // The low-memory profile makes no shared buffer: no block is ever granted.
    application->SetLowMemoryProfile(true);
    FiredParticleInstance* instance = Effect("Starved", [&](FiredParticle& e) {
        e.Set("EmitRate", SValue::FromFloat(0));
        e.Set("MaxParticles", SValue::FromInt(4));
        e.Set("Material", SValue::FromObject(PlainMaterial()));
    });
    Run(*instance, 1);
    ASSERT_EQ(instance->GetHighWater(), 4u);
    ASSERT_EQ(renderer->GetDynamicBuffer(), nullptr);
    instance->Render();
    EXPECT_TRUE(renderer->draws.empty());
    EXPECT_EQ(renderer->GetNextDynamicVertex(), 0u);
    // It goes on simulating meanwhile.
    Run(*instance, 1);
    EXPECT_EQ(instance->CountAlive(), 4u);
}

TEST_F(FiredParticleDrawTest, InRelativeModeTheQuadsFollowTheOwnerAsItMoves)
{
    Effect("Carried", [&](FiredParticle& e) {
        e.Set("EmitRate", SValue::FromFloat(0));
        e.Set("MaxParticles", SValue::FromInt(1));
        e.Set("RelativePos", SValue::FromBool(true));
        e.Set("Size", SValue::FromVector2({0.5f, 0.5f}));
    });
    auto* owner = static_cast<ParticleOwnerEntity*>(tree.Root()->FindChild("ParticleOwnerEntity")->Create());
    owner->Set("Effect", SValue::FromObject(effect));
    FiredParticleInstance* carried = owner->GetEffect();
    ASSERT_NE(carried, nullptr);
    carried->onLoad();
    Run(*carried, 1);
    // The particle stands one unit ahead of its emitter, in the emitter's space.
    FiredParticleRecord* p = carried->_GetRecord(0);
    p->position[0] = 0.0f;
    p->position[1] = 0.0f;
    p->position[2] = 1.0f;

    owner->SetPosValue(Vector3{10, 0, 0});
    carried->Render();
    const Vector3 first = QuadCentre(Vertices(*carried), 0);
    EXPECT_NEAR(Length(first - Vector3{10, 0, 1}), 0.0f, 1e-4f) << first.x << ", " << first.y << ", " << first.z;

    // Moved and turned a quarter about the vertical: ahead is now along x.
    owner->SetPosValue(Vector3{-4, 2, 0});
    owner->SetRotValue(QuaternionFromEulerDegrees(90.0f, 0.0f, 0.0f));
    carried->Render();
    const Vector3 second = QuadCentre(Vertices(*carried), 0);
    const Vector3 ahead = Matrix4TransformPoint(
        Matrix4FromRotationTranslation(QuaternionFromEulerDegrees(90.0f, 0.0f, 0.0f), Vector3{-4, 2, 0}),
        Vector3{0, 0, 1});
    EXPECT_NEAR(Length(second - ahead), 0.0f, 1e-4f) << second.x << ", " << second.y << ", " << second.z;
    EXPECT_GT(Length(ahead - Vector3{-4, 2, 1}), 0.5f); // the turn counts, not the move alone
    owner->Set("Effect", SValue::FromObject(nullptr));
    owner->Delete();
}

} // namespace
} // namespace Keystone::Test
