// FiredDecal: a short-lived mark on one object of the scene (a scorch on a crate, blood on a
// creature), drawn with its own material over the part of the object within its radius.
//
// What stands so far is the decal's record: its material name, radius and the actor it lies
// on; its drawing joins later.
#pragma once

#include "engine/kernel/String.h"
#include "engine/scene/Entity.h"

class FiredDecal : public Keystone::Entity
{
    KS_PLUGIN_CLASS(FiredDecal, "FiredDecal")
    KS_PROTOTYPE(FiredDecal)

public:
    ~FiredDecal() override;
    const char* GetDescription() const override { return "FiredDecal"; }
    void Declare(const char* key) override;

    // The entity the decal lies on (a counted reference; the previous one released).
    void SetTarget(Keystone::Entity* target);
    Keystone::Entity* GetTarget() const { return m_Target; }
    const Keystone::String& GetMaterialName() const { return m_Material; }
    float GetRadius() const { return m_Radius; }

private:
    Keystone::String m_Material;
    float m_Radius = 1.0f;
    Keystone::Entity* m_Target = nullptr;
};

// A new decal named `name` with the material of that name, queued into the current scene as a
// volatile object; null without a scene or the decal class.
FiredDecal* CreateFiredDecal(const char* name, const char* material);
