// FiredDecal: a short-lived mark on the surface of one object (blood on a creature, a scorch on
// a crate). When it joins the scene it picks its target (the one its creator named, else the
// nearest map actor with a mesh or character with a skin within its radius) and selects the
// triangles of the target's mesh that come within its radius of its centre, once. From then on
// it redraws just those triangles from the target's own vertex buffer with its own material (the
// target's motion and animation carry it along), ages, fades in over half a second and out over
// its last second, follows a moving target when asked and leaves the scene when its life ends or
// its target goes away.
//
// CreateFiredDecal and SpawnScriptedEffect make a decal or an effect from their prototypes,
// name it, run a short Lua text on it and queue it into the current scene.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/kernel/ClassKeys.h"
#include "engine/render/RenderScene.h"
#include "engine/scene/Entity.h"

class EffectEntity;

namespace Keystone
{
class MeshResourceInstance;
class SkinModelInstance;
} // namespace Keystone

// The squared distance from p to the closest point of the triangle abc, its inside included; a
// degenerate triangle (a segment or a point) answers the distance to what it collapsed to.
float PointTriangleDistanceSquared(const Keystone::Vector3& p, const Keystone::Vector3& a,
                                   const Keystone::Vector3& b, const Keystone::Vector3& c);

class FiredDecal : public Keystone::Entity, public Keystone::IRenderable
{
    KS_PLUGIN_CLASS(FiredDecal, Keystone::ClassKeys::FiredDecal)
    KS_PROTOTYPE(FiredDecal)

public:
    // Selection limits: a plain mesh, a mesh drawn through per-piece matrices, a skin.
    static constexpr uint32_t kMeshTriangles = 512;
    static constexpr uint32_t kPieceMeshTriangles = 2048;
    static constexpr uint32_t kSkinTriangles = 4096;

    // A run of selected triangles drawn in one call: a skin's triangles are grouped by the
    // hardware mesh they belong to (its first vertex and its bone palette); a mesh has one run.
    struct Run
    {
        uint32_t firstTriangle = 0;
        uint32_t triangleCount = 0;
        int32_t baseVertex = 0;
        int32_t hardwareMesh = -1;
    };

    FiredDecal();
    ~FiredDecal() override;
    const char* GetDescription() const override { return "FiredDecal"; }
    void Declare(const char* key) override;
    void onAddToScene(Keystone::Scene* scene) override;
    void onRemoveFromScene(Keystone::Scene* scene) override;
    void onUpdate() override;

    // IRenderable: drawn in the world's frame (identity) from a box that always passes culling.
    using Keystone::Entity::GetWorldMatrix; // the entity's own matrix beside the render part's
    const Keystone::Matrix4* GetWorldMatrix(Keystone::Matrix4& scratch) override;
    void Render() override;
    void DrawGeometry(int32_t part) override;
    const Keystone::Vector3* GetBoundingBox() override { return m_RenderBox; }

    void SetMaterialCB(const Keystone::SValue& value, uint32_t index);
    void SetMaterial(Keystone::Scriptable* material);
    // The entity the creator wants it on (null: the nearest candidate when it joins).
    void SetTarget(Keystone::Entity* target);
    // Chooses the target and selects its triangles (see the class comment).
    void Generate();

    // Seconds left and the whole life (for the fades).
    void SetTimes(float lifeLeft, float lifeTime)
    {
        m_LifeLeft = lifeLeft;
        m_LifeTime = lifeTime;
    }
    void SetFollow(bool follow) { m_Follow = follow; }
    float GetLifeLeft() const { return m_LifeLeft; }
    float GetLifeTime() const { return m_LifeTime; }
    float GetRadius() const { return m_Radius; }
    Keystone::Entity* GetTarget() const { return m_Target; }
    Keystone::ResourceInstance* GetMaterial() const { return m_Material; }
    Keystone::MeshResourceInstance* GetTargetMesh() const { return m_TargetMesh; }
    Keystone::SkinModelInstance* GetTargetSkin() const { return m_TargetSkin; }
    uint32_t GetTriangleCount() const { return static_cast<uint32_t>(m_Indices.size() / 3); }
    // The selected triangles: three indices each, into the target's vertices (a skin's relative
    // to its run's first vertex).
    const std::vector<uint16_t>& GetIndices() const { return m_Indices; }
    const std::vector<Run>& GetRuns() const { return m_Runs; }
    // The decal's centre as its material receives it: the world position on a mesh, the
    // position in the skin's own vertex space on a skin.
    Keystone::Vector3 GetMaterialCentre() const;
    // The decal's own fade: in over the first half second, out over the last second.
    float GetFade() const;

private:
    void _ReleaseTarget();
    void _Leave();
    void _SelectMesh(Keystone::MeshResourceInstance* mesh, bool pieces);
    void _SelectSkin(Keystone::SkinModelInstance* skin);
    // Binds the target's vertices, vertex type, world matrix and matrices for the run; false
    // when the target cannot be drawn now.
    bool _BindRun(const Run& run);

    float m_Radius = 1.0f;
    Keystone::ResourceInstance* m_Material = nullptr;
    Keystone::Entity* m_ChosenTarget = nullptr; // counted
    Keystone::Entity* m_Target = nullptr;       // counted
    Keystone::MeshResourceInstance* m_TargetMesh = nullptr; // counted
    Keystone::SkinModelInstance* m_TargetSkin = nullptr;    // counted
    bool m_PieceMatrices = false; // the mesh is drawn through its per-piece matrices
    int32_t m_SkinLod = 0;        // the skin's level the selection indexes
    std::vector<uint16_t> m_Indices;
    std::vector<Run> m_Runs;
    Keystone::Vector3 m_RenderBox[8];
    float m_LifeLeft = 5.0f;
    float m_LifeTime = 5.0f;
    bool m_Follow = false;
    Keystone::Vector3 m_LocalPosition;
    bool m_Leaving = false;
};

// A new decal from its prototype named `name`, the Lua text run on it (none when empty), queued
// into the current scene; null without a prototype or a scene.
FiredDecal* CreateFiredDecal(const char* name, const char* luaText);
// A decal made at run time ("ZTemp/_decal/<ms>_<random>", never saved) of the material; null
// when the decal prototype is missing.
FiredDecal* CreateTempDecal(Keystone::Scriptable* material);
// The same for an effect entity.
EffectEntity* SpawnScriptedEffect(const char* name, const char* luaText);
