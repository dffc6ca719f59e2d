/*
 * Carries a particle resource through a scene for a limited time. Each update moves the actor by
 * its speed, counts the time down and, while an entity is followed, places the actor at that
 * entity's position plus a stored offset. Once the time falls below zero the actor asks its scene
 * to remove it. The reference on the followed entity is given back on leaving the scene or in the
 * destructor, whichever comes first.
 */
#include "game/combat/BloodParticle.h"

#include "engine/kernel/Plugins.h"
#include "engine/resources/ResourceManager.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "game/flow/Game.h"

using namespace Keystone;

namespace
{

void SwitchOn(ResourceInstance* resource)
{
    if (resource != nullptr && Scriptable::FindAttribute(resource, "Enabled") != nullptr)
        resource->Set("Enabled", SValue::FromBool(true));
}

} // namespace

BloodParticle::~BloodParticle()
{
    Follow(nullptr);
}

void BloodParticle::Declare(const char* key)
{
    Actor::Declare(key);
    Declarator d(this, key);
    d.Attr("Time", &BloodParticle::m_Time, 1.0f);
    d.Attr("Speed", &BloodParticle::m_Speed, Vector3{});
    d.Attr("Particle", &BloodParticle::m_Particle, String(), &BloodParticle::SetParticleCB);
}

void BloodParticle::SetParticleCB(const SValue& value, uint32_t)
{
    m_Particle = value.ToStdString().c_str();
    auto* particles = dynamic_cast<ResourceManager*>(Plugins::Get("ParticleManager"));
    Resource* particle = particles != nullptr ? particles->FindResource(m_Particle.c_str()) : nullptr;
    Set("Resource", SValue::FromObject(particle), 0);
    if (IsInScene())
        SwitchOn(GetResource(0));
}

void BloodParticle::Follow(Entity* entity)
{
    if (m_Followed != nullptr)
        PluginNode::ReleaseNode(m_Followed);
    m_Followed = entity;
    if (entity != nullptr)
        entity->AddRef();
    // The offset is taken from the positions at this moment: an actor at x = 5 and an entity at x
    // = 3 give 2, which onUpdate adds to the entity's position each frame.
    m_Offset = entity != nullptr ? m_Pos - entity->GetPos() : Vector3{};
}

void BloodParticle::onAddToScene(Scene* scene)
{
    SetActivationTypeValue(ACTIVATION_ALWAYS_ACTIVE);
    Actor::onAddToScene(scene);
    SwitchOn(GetResource(0));
}

void BloodParticle::onRemoveFromScene(Scene* scene)
{
    Follow(nullptr);
    Actor::onRemoveFromScene(scene);
}

void BloodParticle::onUpdate()
{
    if (m_Leaving)
        return;
    const float dt = Game::GetFrameSeconds();
    m_Pos = m_Pos + m_Speed * dt;
    m_Dirty |= kDirtyPosition;
    m_Time -= dt;
    if (m_Followed != nullptr)
    {
        if (m_Followed->IsDeleted())
            Follow(nullptr); // stays where it is from now on
        else
            SetPosValue(m_Followed->GetPos() + m_Offset);
    }
    if (m_Time < 0.0f)
    {
        // Set before the removal call, so later updates return at the top and removal is asked for
        // just once.
        m_Leaving = true;
        Scene* scene = GetScene();
        if (scene != nullptr && IsVolatile())
            scene->RemoveVolatileObject(this);
        else if (scene != nullptr)
            scene->RemoveObject(this);
    }
}
