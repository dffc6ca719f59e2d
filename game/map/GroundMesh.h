// The ground-mesh entity: a textured rectangle of "Size" laid on the terrain around its
// position, turned by its heading and tinted by "Color" (blood pools, marks that effects leave,
// rings placed by designers). Each frame the colour pass draws it in the "Default" layer it
// queues its rectangle with the map's one-frame ground quads (Keystone::GroundMesh::Create,
// game/map/Map.h), reusing its grid while it does not move; with a "LifeTime" it fades in,
// fades out over its last second and leaves the scene when the life is used up.
#pragma once

#include <cstdint>

#include "engine/kernel/ClassKeys.h"
#include "engine/render/RenderScene.h"
#include "engine/scene/Entity.h"
#include "game/map/Map.h"

class GroundMesh : public Keystone::Entity, public Keystone::IRenderable
{
    KS_PLUGIN_CLASS(GroundMesh, Keystone::ClassKeys::GroundMesh)
    KS_PROTOTYPE(GroundMesh)

public:
    ~GroundMesh() override;
    const char* GetDescription() const override { return "GroundMesh"; }
    bool IsStoreable() const override { return false; }
    void Declare(const char* key) override;
    void onAddToScene(Keystone::Scene* scene) override;
    void onRemoveFromScene(Keystone::Scene* scene) override;
    void onUpdate() override;

    // IRenderable: the entity's matrix and corners; drawing queues the rectangle.
    const Keystone::Matrix4* GetWorldMatrix(Keystone::Matrix4& scratch) override;
    using Entity::GetWorldMatrix;
    void Render() override;
    void DrawGeometry(int32_t) override {}
    const Keystone::Vector3* GetBoundingBox() override { return m_WorldCorners; }

    void SetLifeTimeCB(const Keystone::SValue& value, uint32_t index);
    void SetMaterialCB(const Keystone::SValue& value, uint32_t index);
    // "LifeTime" and the whole life := seconds.
    void SetLifeTimeValue(float seconds);
    // Queues this frame's rectangle; false when nothing was queued (no material, hidden, or
    // outside the colour pass).
    bool QueueRectangle();
    bool HasMeshCache() const { return m_Cache != nullptr; }

    const Keystone::Vector4& GetColor() const { return m_Color; }
    float GetLifeTime() const { return m_LifeTime; }
    float GetAge() const { return m_TotalLife > 0.0f ? 1.0f - m_LifeTime / m_TotalLife : 0.0f; }

private:
    Keystone::ResourceInstance* m_Material = nullptr;
    Keystone::Vector2 m_Size{1.0f, 1.0f};
    Keystone::Vector4 m_Color{1.0f, 1.0f, 1.0f, 1.0f};
    float m_LifeTime = -1.0f;
    float m_TotalLife = -1.0f;
    Keystone::GroundMesh::MeshCache* m_Cache = nullptr;
    bool m_AutoBanish = true;
    bool m_Attach = false;
    bool m_Leaving = false;
};
