// The ground-mesh entity: a textured rectangle of "Size" laid on the terrain around its
// position, turned by its heading and tinted by "Color" (blood pools, marks that effects leave,
// rings placed by designers). Each frame it is drawn it queues its rectangle with the map's
// one-frame ground quads (Keystone::GroundMesh::Create, game/map/Map.h); with a "LifeTime" it
// fades in, fades out over its last second and leaves the scene when the life is used up.
#pragma once

#include <cstdint>

#include "engine/kernel/ClassKeys.h"
#include "engine/scene/Entity.h"

class GroundMesh : public Keystone::Entity
{
    KS_PLUGIN_CLASS(GroundMesh, Keystone::ClassKeys::GroundMesh)
    KS_PROTOTYPE(GroundMesh)

public:
    ~GroundMesh() override;
    const char* GetDescription() const override { return "GroundMesh"; }
    bool IsStoreable() const override { return false; }
    void Declare(const char* key) override;
    void onAddToScene(Keystone::Scene* scene) override;
    void onUpdate() override;

    void SetLifeTimeCB(const Keystone::SValue& value, uint32_t index);
    void SetMaterialCB(const Keystone::SValue& value, uint32_t index);
    // "LifeTime" and the whole life := seconds.
    void SetLifeTimeValue(float seconds);
    // Queues this frame's rectangle; false when nothing was queued (no material).
    bool Render();

    const Keystone::Vector4& GetColor() const { return m_Color; }
    float GetLifeTime() const { return m_LifeTime; }
    float GetAge() const { return m_TotalLife > 0.0f ? 1.0f - m_LifeTime / m_TotalLife : 0.0f; }

private:
    Keystone::ResourceInstance* m_Material = nullptr;
    Keystone::Vector2 m_Size{1.0f, 1.0f};
    Keystone::Vector4 m_Color{1.0f, 1.0f, 1.0f, 1.0f};
    float m_LifeTime = 0.0f;
    float m_TotalLife = 0.0f;
    bool m_AutoBanish = false;
    bool m_Attach = true;
    bool m_Leaving = false;
};
