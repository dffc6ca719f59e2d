// Keystone::RenderableEntityResourceInstance: an entity resource instance that is drawn object by
// object through the render scene. It keeps the eight world corners the scene culls with, and
// joins or leaves the renderer's current render scene.
#pragma once

#include "engine/render/RenderScene.h"
#include "engine/resources/EntityResource.h"

namespace Keystone
{

// What every "Material" setter of the mesh family does: binds the value (a material) into the
// slot through the owner's attribute of that name.
void BindMaterial(ILoadable* owner, ILoadable*& slot, const SValue& value, uint32_t index);

// Draws one part through the material a slot holds (a material instance or a material): the
// material sets its pass up and calls the renderable's DrawGeometry back. Anything else draws the
// part with the renderer's current state.
void RenderPartWithMaterial(ILoadable* material, IRenderable* renderable, int32_t part);

class RenderableEntityResourceInstance : public TransformableEntityResourceInstance, public IRenderable
{
    KS_PLUGIN_CLASS(RenderableEntityResourceInstance, "RenderableEntityResourceInstance")

public:
    ~RenderableEntityResourceInstance() override;

    const char* GetDescription() const override { return "RenderableEntityResourceInstanceBase"; }

    // IRenderable
    const Matrix4* GetWorldMatrix(Matrix4& scratch) override { return &m_worldMatrix; }
    void Render() override {}
    void DrawGeometry(int32_t part) override {}
    const Vector3* GetBoundingBox() override { return m_Corners; }
    using EntityResourceInstance::GetBoundingBox; // the local box, beside the world corners

    void GetWorldCorners(Vector3 out[8]) const;

protected:
    // Corner k of the box (max x with bit 0, y bit 1, z bit 2) through the world matrix.
    void _SetCorners(const float box[6]);
    // All eight corners at the instance's origin.
    void _SetCornersToOrigin();
    // The owner entity's "BoundingBox" through its world matrix (effects that fly free of their
    // emitter are bounded by the box designers give the entity); the origin without an entity.
    void _SetCornersFromOwnerBox();
    // Into the renderer's current render scene with the sort key (nothing without a renderer).
    void _JoinScene(uint64_t sortKey);
    void _LeaveScene();
    // The active flag, with the render scene membership following it (sorted by the master's
    // serial); nothing when the flag does not change.
    void _SetActiveInScene(bool active);

    Vector3 m_Corners[8] = {};
};

} // namespace Keystone
