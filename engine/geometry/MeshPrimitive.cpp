/*
 * Offers generated shapes as mesh resources and draws their instances. Attribute setters store a
 * value and request a reload; those that change the extent also update the bounding box at once.
 * Loading asks MeshGenerator for the shape, takes over its two buffers and records a single part
 * covering them. An instance copies the masks from its resource on update, binds the buffers in
 * Render and draws the whole index buffer in DrawGeometry. The source positions are dropped with
 * the generated mesh.
 */
#include "engine/geometry/MeshPrimitive.h"

#include <algorithm>
#include <memory>

#include "engine/geometry/MeshGenerator.h"
#include "engine/kernel/FastCast.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/Renderer.h"

namespace Keystone
{

namespace
{
// Entries must keep the order of the Shape enum, because the position of a name becomes m_Shape.
// The null ends the list.
const char* const kShapeNames[] = {"Box",     "Sphere",  "HemiSphere", "Cylinder", "Pyramid",
                                   "Capsule", "Cone",    "Plane",      nullptr};
} // namespace

MeshPrimitive::MeshPrimitive()
{
    m_Scale = 0.0f;
}

void MeshPrimitive::Declare(const char* key)
{
    // Only the resource base's attributes: a primitive has no file, scale or slots of its own.
    EntityResource::Declare(key);
    Declarator d(this, key);
    d.Attr(VT_ENUM, "Shape", &MeshPrimitive::m_Shape, int32_t(Box), &MeshPrimitive::SetShapeCB);
    // Goes to the primitive's single material, not to the slot array of MeshResource.
    d.Attr("Material", &MeshPrimitive::m_PrimitiveMaterial, nullptr, &MeshPrimitive::SetPrimitiveMaterialCB);
    d.Attr("Size", &MeshPrimitive::m_Size, Vector3{1, 1, 1}, &MeshPrimitive::SetSizeCB);
    d.Attr("InvertNormals", &MeshPrimitive::m_InvertNormals, false, &MeshPrimitive::SetInvertNormalsCB);
    d.Attr("Tesselation", &MeshPrimitive::m_Tesselation, 5, &MeshPrimitive::SetTesselationCB);
    d.Group("Render");
    // The masks are declared here again because the inherited Declare is bypassed and instances
    // read both by name.
    d.Attr("LightMask", &MeshPrimitive::m_LightMask, 1);
    d.Attr("RenderMask", &MeshPrimitive::m_RenderMask, 1);
}

// The box depends only on the attributes, so it is refreshed now and need not wait for the reload.
void MeshPrimitive::SetShapeCB(const SValue& value, uint32_t index)
{
    m_Shape = value.ToEnum(kShapeNames);
    _ComputeBox();
    RequestReload();
}

void MeshPrimitive::SetSizeCB(const SValue& value, uint32_t index)
{
    value.ToVector3(m_Size);
    _ComputeBox();
    RequestReload();
}

void MeshPrimitive::SetInvertNormalsCB(const SValue& value, uint32_t index)
{
    m_InvertNormals = value.ToBool();
    RequestReload();
}

void MeshPrimitive::SetTesselationCB(const SValue& value, uint32_t index)
{
    // The upper limit of 16 also keeps the later cast to uint8_t lossless.
    m_Tesselation = std::clamp(value.ToInt(), 2, 16);
    RequestReload();
}

// Needs no reload, since no geometry depends on the material.
void MeshPrimitive::SetPrimitiveMaterialCB(const SValue& value, uint32_t index)
{
    BindMaterial(this, m_PrimitiveMaterial, value, index);
}

// Fills m_Box as minimum x, y, z, then maximum x, y, z. A capsule of size (1, 2, 1) spans y from
// -1 to 3: radius x below zero, and height y plus the radius above.
void MeshPrimitive::_ComputeBox()
{
    const Vector3& s = m_Size;
    Vector3 lo, hi = s;
    switch (m_Shape)
    {
    case Box: lo = s * -0.5f, hi = s * 0.5f; break;
    case Sphere: lo = s * -1.0f; break;
    case HemiSphere:
    case Cylinder:
    case Cone: lo = {-s.x, 0, -s.x}; break;
    case Pyramid: lo = {-s.x / 2, 0, -s.z / 2}, hi = {s.x / 2, s.y, s.z / 2}; break;
    case Capsule: lo = {-s.x, -s.x, -s.x}, hi = {s.x, s.y + s.x, s.x}; break;
    // A plane gets a small thickness so that its box is not completely flat in y.
    case Plane: lo = {-s.x / 2, -0.0001f, -s.z / 2}, hi = {s.x / 2, 0.0001f, s.z / 2}; break;
    default: lo = hi = {0, 0, 0}; break;
    }
    m_Box[0] = lo.x, m_Box[1] = lo.y, m_Box[2] = lo.z;
    m_Box[3] = hi.x, m_Box[4] = hi.y, m_Box[5] = hi.z;
}

bool MeshPrimitive::onLoad()
{
    // Drops the geometry of an earlier load first, or its buffers would leak and a second part
    // would be appended.
    _ReleaseGeometry();
    const uint32_t flags = MeshGenSolid | (m_InvertNormals ? MeshGenInverted : 0u);
    const Vector3& s = m_Size;
    const int32_t t = m_Tesselation;
    // Owns the mesh on the way out: buffers not handed over below are destroyed with it.
    std::unique_ptr<GeneratedMesh> mesh;
    switch (m_Shape)
    {
    case Box: mesh.reset(MeshGenerator::CreateBox(s.x, s.y, s.z, flags)); break;
    // The generators limit this further: 16 becomes level 5 for a sphere, and 2 becomes 3 sides
    // for a cylinder.
    case Sphere: mesh.reset(MeshGenerator::CreateSphere(s.x, std::min(t, 5), flags)); break;
    case HemiSphere: mesh.reset(MeshGenerator::CreateHemiSphere(t == 0 ? 5 : t, nullptr, s.x, flags)); break;
    case Cylinder: mesh.reset(MeshGenerator::CreateCylinder(s.x, s.z, s.y, static_cast<uint8_t>(t), flags)); break;
    case Pyramid: mesh.reset(MeshGenerator::CreatePyramid(s.x, s.z, s.y, flags)); break;
    case Capsule: mesh.reset(MeshGenerator::CreateCapsule(s.x, s.y, static_cast<uint8_t>(t), flags)); break;
    case Cone: mesh.reset(MeshGenerator::CreateCone(s.x, s.y, static_cast<uint8_t>(t), flags)); break;
    case Plane: mesh.reset(MeshGenerator::CreatePlane(s.x, s.z, flags)); break;
    default: break;
    }
    if (mesh != nullptr && mesh->vertexBuffer != nullptr && mesh->indexBuffer != nullptr)
    {
        // The resource takes the buffers over and releases them on unload.
        m_VertexBuffer = mesh->vertexBuffer;
        m_IndexBuffer = mesh->indexBuffer;
        m_Index32 = (m_IndexBuffer->GetCreateFlags() & CF_INDEX32) != 0;
        // Must follow the two pointer copies and come before the mesh is destroyed, otherwise its
        // destructor would release buffers this resource now uses.
        mesh->ReleaseBuffers();
        // The starts and the material index stay 0, so the one part covers the buffers from their
        // beginning.
        SubMesh part;
        part.vertexCount = m_VertexBuffer->GetCount();
        part.indexCount = m_IndexBuffer->GetCount();
        m_SubMeshes.push_back(part);
        m_DrawList.push_back(part);
    }
    // No positions are kept: the triangle ray test has nothing to read.
    return EntityResource::onLoad();
}

// --- MeshPrimitiveInstance -----------------------------------------------------------------------

bool MeshPrimitiveInstance::onLoad()
{
    // Primitives never build sub-mesh matrices.
    return TransformableEntityResourceInstance::onLoad();
}

// Masks are refreshed before the base update, so that call already sees the resource's current
// values.
void MeshPrimitiveInstance::Update()
{
    if (MeshResource* mesh = _Mesh())
    {
        m_RenderMask = static_cast<uint32_t>(mesh->Get("RenderMask").AsInt());
        m_LightMask = static_cast<uint32_t>(mesh->Get("LightMask").AsInt());
    }
    TransformableEntityResourceInstance::Update();
}

// Draws nothing until both instance and resource are loaded and the buffers exist. A material on
// the instance takes precedence over the primitive's; with neither, the state is set but no part
// is drawn.
void MeshPrimitiveInstance::Render()
{
    auto* primitive = FastCast<MeshPrimitive>(GetMaster());
    Renderer* renderer = Renderer::Get();
    if (!IsLoaded() || primitive == nullptr || !primitive->IsLoaded() || renderer == nullptr ||
        primitive->GetVertexBuffer() == nullptr || primitive->GetIndexBuffer() == nullptr)
        return;
    renderer->SetPrimitiveType(3);
    renderer->SetVertexBuffer(primitive->GetVertexBuffer(), 0);
    renderer->SetIndexBuffer(primitive->GetIndexBuffer());
    renderer->SetVertexType(static_cast<uint8_t>(primitive->GetVertexBuffer()->GetVertexType()), 0, 0);
    ILoadable* material = m_Material != nullptr ? m_Material : primitive->GetPrimitiveMaterial();
    if (material != nullptr)
        RenderPartWithMaterial(material, this, 0);
}

// The part number is ignored because the index buffer holds just one part. It binds nothing itself
// and relies on the state Render has set.
void MeshPrimitiveInstance::DrawGeometry(int32_t part)
{
    MeshResource* mesh = _Mesh();
    Renderer* renderer = Renderer::Get();
    if (!IsLoaded() || mesh == nullptr || renderer == nullptr || mesh->GetIndexBuffer() == nullptr)
        return;
    renderer->DrawIndexed(mesh->GetIndexBuffer()->GetCount(), 0, 0);
}

} // namespace Keystone
