/*
 * Places a flat textured rectangle on the terrain and hands it to the frame's ground queue.
 * Joining a scene registers the entity with the renderer and drops it to ground height; each
 * update then refreshes its box and counts down its life, and each colour pass queues one record
 * through QueueRectangle. The record may point at m_Cache, which RenderGroundMeshes later fills or
 * reads, so the queue must drop that pointer before the cache is deleted.
 */
#include "game/map/GroundMesh.h"

#include "engine/kernel/FastCast.h"
#include "engine/kernel/Log.h"
#include "engine/render/Material.h"
#include "engine/render/Renderer.h"
#include "engine/resources/Loadable.h"
#include "engine/resources/Resource.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "game/flow/Game.h"
#include "game/map/Map.h"
#include "game/render/RendererTundra.h"

using Keystone::Quaternion;
using Keystone::ResourceInstance;
using Keystone::Scene;
using Keystone::SValue;
using Keystone::Vector2;
using Keystone::Vector3;
using Keystone::Vector4;

GroundMesh::~GroundMesh()
{
    // Queued records hold the address of m_Cache, so they are detached first; otherwise a later
    // draw would read or write through a destroyed entity.
    Keystone::GroundMesh::ForgetCacheSlot(&m_Cache);
    delete m_Cache;
    Keystone::ILoadable::SetInstance(this, m_Material, 0, 0, nullptr);
}

void GroundMesh::Declare(const char* key)
{
    Entity::Declare(key);
    Declarator d(this, key);
    d.Hide("Scale");
    d.Attr("Size", &GroundMesh::m_Size, Vector2{1.0f, 1.0f});
    d.Attr("Material", &GroundMesh::m_Material, nullptr, &GroundMesh::SetMaterialCB);
    d.Attr("LifeTime", &GroundMesh::m_LifeTime, -1.0f, &GroundMesh::SetLifeTimeCB);
    d.Attr("Attach", &GroundMesh::m_Attach, false);
    d.Attr("Color", &GroundMesh::m_Color, Vector4{1.0f, 1.0f, 1.0f, 1.0f});
    d.Attr("AutoBanish", &GroundMesh::m_AutoBanish, true);
}

void GroundMesh::SetMaterialCB(const SValue& value, uint32_t index)
{
    const Attribute* attribute = Keystone::Scriptable::FindAttribute(this, "Material");
    // A value that is not an object passes null, which clears the material.
    Keystone::ILoadable::SetInstance(this, m_Material, attribute != nullptr ? attribute->serial : 0,
                                     static_cast<int32_t>(index),
                                     value.GetType() == Keystone::VT_OBJECT ? value.AsObject() : nullptr);
}

void GroundMesh::SetLifeTimeCB(const SValue& value, uint32_t)
{
    SetLifeTimeValue(value.ToFloat());
}

void GroundMesh::SetLifeTimeValue(float seconds)
{
    m_LifeTime = seconds;
    // GetAge divides by this: a life of 10 with 4 left gives age 0.6.
    m_TotalLife = seconds;
}

void GroundMesh::onAddToScene(Scene* scene)
{
    SetCalculateBoundingBoxValue(false);
    SetBoundingBoxTypeValue(BOUNDINGBOX_MANUAL);
    SetActivationTypeValue(ACTIVATION_ALWAYS_ACTIVE);
    m_RenderMask = 1; // the "Default" layer
    // Overrides the declared false, so QueueRectangle passes no fixed height and the grid follows
    // the terrain.
    m_Attach = true;
    if (Keystone::Renderer* renderer = Keystone::Renderer::Get())
        if (Keystone::RenderScene* renderScene = renderer->GetDefaultRenderScene())
            renderScene->AddObject(this);
    if (Keystone::Map::GetCurrentMap() != nullptr)
    {
        Vector3 pos = m_Pos;
        pos.y = Keystone::Map::GetTerrainHeight(pos.x, pos.z);
        SetPosValue(pos);
    }
    Entity::onAddToScene(scene);
}

void GroundMesh::onRemoveFromScene(Scene* scene)
{
    if (IRenderable::m_Scene != nullptr)
        IRenderable::m_Scene->RemoveObject(this);
    Entity::onRemoveFromScene(scene);
}

const Keystone::Matrix4* GroundMesh::GetWorldMatrix(Keystone::Matrix4&)
{
    return &m_WorldMatrix;
}

void GroundMesh::onUpdate()
{
    if (m_Leaving)
        return;
    // The box: "Size" around the position, in the world by the entity's matrix.
    m_BoundingBox[0].x = -m_Size.x * 0.5f;
    m_BoundingBox[0].z = -m_Size.y * 0.5f;
    m_BoundingBox[1].x = m_Size.x * 0.5f;
    m_BoundingBox[1].z = m_Size.y * 0.5f;
    _RebuildCorners();
    // Zero or a negative life, such as the default -1, never runs out.
    if (m_LifeTime > 0.0f)
    {
        m_LifeTime -= Game::GetFrameSeconds();
        if (m_LifeTime <= 0.0f)
        {
            // Set before the removal, so a further update returns early and cannot remove the
            // entity twice.
            m_Leaving = true;
            if (Scene* scene = GetScene())
            {
                if (IsVolatile())
                    scene->RemoveVolatileObject(this);
                else
                    scene->RemoveObject(this);
            }
            return;
        }
        // Alpha closes a tenth of its gap to 1 each frame (0, 0.1, 0.19), then equals the seconds
        // left, so 0.25 s gives 0.25.
        if (m_LifeTime > 1.0f)
            m_Color.w += (1.0f - m_Color.w) * 0.1f;
        else if (m_LifeTime < 1.0f)
            m_Color.w = m_LifeTime;
        else
            m_Color.w = 1.0f;
    }
}

void GroundMesh::Render()
{
    QueueRectangle();
}

bool GroundMesh::QueueRectangle()
{
    // The "Default" layer is drawn again in depth passes: the rectangle is asked for once, by
    // the colour pass.
    if (m_Material == nullptr || !m_Visible || RendererTundra::GetPassKind() != RendererTundra::kPassColor)
        return false;
    // Records are keyed by the master's serial, which RenderGroundMeshes uses to find the material
    // again, so an instance without a master cannot be queued.
    auto* instance = dynamic_cast<Keystone::MaterialInstance*>(m_Material);
    Keystone::Resource* master =
        instance != nullptr ? FastCast<Keystone::Resource>(instance->GetMaster()) : nullptr;
    if (master == nullptr)
    {
        KS_LOG(ERROR, GroundMesh::Render, 575, "%s", "Invalid material");
        return false;
    }
    float yaw = 0.0f, pitch = 0.0f, roll = 0.0f;
    Keystone::QuaternionToEuler(m_Rot, &yaw, &pitch, &roll);
    Keystone::GroundMesh::MeshCache** slot = &m_Cache;
    if (IsTransformChanged())
    {
        // Moved: the grid is sampled again (and kept once the entity rests).
        Keystone::GroundMesh::ForgetCacheSlot(&m_Cache);
        delete m_Cache;
        m_Cache = nullptr;
        // Without a slot the grid is built for this draw alone; the first resting frame passes the
        // empty slot, which the draw fills.
        slot = nullptr;
    }
    // Size.y runs along world z: size 4 by 2 at x 10, z 5 spans (8, 4) to (12, 6). The yaw turns
    // only the texture, not these corners.
    const Vector2 half{m_Size.x * 0.5f, m_Size.y * 0.5f};
    const float height = m_Pos.y;
    return Keystone::GroundMesh::Create(Vector2{m_Pos.x - half.x, m_Pos.z - half.y},
                                        Vector2{m_Pos.x + half.x, m_Pos.z + half.y}, master->GetSerial(), yaw,
                                        GetAge(), m_Attach ? nullptr : &height, slot, m_Color);
}
