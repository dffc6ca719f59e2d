/*
 * Keeps a short history of where an entity has been and draws it as textured ribbons that fade
 * with age. FiredTrails holds the settings shared by its instances; each FiredTrailsInstance owns
 * a ring of points, sized from those settings in onLoad. Update then feeds Step with the frame
 * time and the world transform, and Step ages the points and adds or drags the newest one. Render
 * only reads the ring, walking it from oldest to newest and skipping pairs with a spent point.
 * Points are stored in world space, so drawing uses an identity world matrix.
 */
#include "game/render/FiredTrails.h"

#include <algorithm>
#include <cmath>

#include "engine/kernel/Application.h"
#include "engine/kernel/FastCast.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/ValueType.h"
#include "engine/render/ImmediateRenderer.h"
#include "engine/render/Material.h"
#include "engine/render/RenderTypes.h"
#include "engine/render/Renderer.h"
#include "engine/scene/Entity.h"
#include "game/render/FiredParticle.h"

using namespace Keystone;

// --- FiredTrails -------------------------------------------------------------------------------

FiredTrails::FiredTrails()
{
    FiredParticleDetail::ResetColorCurve(m_Curve);
}

void FiredTrails::Declare(const char* key)
{
    EntityResource::Declare(key);
    Declarator d(this, key);
    d.Group("Visual");
    d.Attr("Material", &FiredTrails::m_Material, nullptr, &FiredTrails::SetMaterialCB);
    d.Attr("MaxPoints", &FiredTrails::m_MaxPoints, 128, &FiredTrails::SetMaxPointsCB);
    // Registered without a callback: points already in a ring keep the time they were given, and a
    // ring size derived from the lifetime stays until the next onLoad.
    d.Attr("LifeTime", &FiredTrails::m_LifeTime, 1.0f);
    d.Attr("MinEmitSpeed", &FiredTrails::m_MinEmitSpeed, 0.0f);
    d.Attr("AnimSpeed", &FiredTrails::m_AnimSpeed, 0.0f);
    d.Attr("Size", &FiredTrails::m_Size, Vector2{1, 1});
    d.Group("Colors");
    d.Attr("StartColor", &FiredTrails::m_StartColor, Vector4{1, 1, 1, 1});
    d.Attr("MidColor", &FiredTrails::m_MidColor, Vector4{1, 1, 1, 1});
    d.Attr("EndColor", &FiredTrails::m_EndColor, Vector4{1, 1, 1, 1});
    d.Attr("Colors", &FiredTrails::m_Colors, Vector4{1, 1, 1, 1}, &FiredTrails::IgnoreCB);
    d.Attr("ColorsCurve", &FiredTrails::m_ColorsCurve, String(""), &FiredTrails::SetColorsCurveCB);
    d.Attr("Alpha", &FiredTrails::m_Alpha, Vector2{1, 1});
    d.Group("Render");
    d.Attr("RenderMask", &FiredTrails::m_RenderMask, 1);
}

void FiredTrails::SetMaterialCB(const SValue& value, uint32_t index)
{
    BindMaterial(this, m_Material, value, index);
}

void FiredTrails::SetMaxPointsCB(const SValue& value, uint32_t)
{
    // Both 0 and -1 pass the clamp, and both make GetRingSize derive the size from the lifetime.
    m_MaxPoints = std::clamp(value.ToInt(), -1, kMaxPoints);
    // The ring is sized only in onLoad, so a new count takes effect through a reload.
    RequestReload();
}

void FiredTrails::SetColorsCurveCB(const SValue& value, uint32_t)
{
    FiredParticleDetail::ParseColorCurve(*this, m_Curve, m_ColorsCurve, value);
}

void FiredTrails::GetBoundingBox(float box[6])
{
    box[0] = box[1] = box[2] = -0.1f;
    box[3] = box[4] = box[5] = 0.1f;
}

// With MaxPoints below 1, a lifetime of 2.5 rounds to 2 and gives 120 points, 0.4 rounds to 0 and
// gives 1, and 9 would need 540 and gets 512.
uint32_t FiredTrails::GetRingSize() const
{
    if (m_MaxPoints >= 1)
        return static_cast<uint32_t>(std::min(m_MaxPoints, kMaxPoints));
    // Sixty points a second of life, but never unbounded: a long-lived trail keeps its newest
    // kMaxPoints points, as an explicit "MaxPoints" would.
    const float seconds = std::nearbyint(m_LifeTime);
    // Written as a negated comparison so that a NaN lifetime also ends here, before the cast to an
    // unsigned integer.
    if (!(seconds * 60.0f >= 1.0f))
        return 1;
    if (!(seconds * 60.0f <= static_cast<float>(kMaxPoints)))
        return kMaxPoints;
    return static_cast<uint32_t>(seconds) * 60u;
}

// --- The point ring ----------------------------------------------------------------------------

void FiredTrailsInstance::PointRing::Resize(uint32_t count)
{
    // At least one slot, because Push and At take a remainder by the size. Every slot starts as an
    // empty point, with remaining at -1.
    m_Points.assign(std::max(count, 1u), Point{});
    m_Head = 0;
}

void FiredTrailsInstance::PointRing::Clear()
{
    m_Points.clear();
    m_Head = 0;
}

// Overwrites the oldest point once the ring is full. In a ring of 4 with the head at 3, the point
// goes to slot 3 and the head wraps to 0. The ring must have been resized first: after Clear the
// size is 0 and there is no slot to write.
uint32_t FiredTrailsInstance::PointRing::Push(const Point& point)
{
    const uint32_t slot = m_Head;
    m_Points[slot] = point;
    m_Head = (m_Head + 1) % static_cast<uint32_t>(m_Points.size());
    return slot;
}

// --- FiredTrailsInstance -----------------------------------------------------------------------

void FiredTrailsInstance::Declare(const char* key)
{
    RenderableEntityResourceInstance::Declare(key);
    Declarator d(this, key);
    d.Attr("Enabled", &FiredTrailsInstance::m_Enabled, true);
}

void FiredTrailsInstance::onInit()
{
    RenderableEntityResourceInstance::onInit();
    _ForgetPoints();
    m_radius = 0.0f;
    m_LightMask = 0; // trails are unlit
}

FiredTrails* FiredTrailsInstance::_Master() const
{
    return FastCast<FiredTrails>(GetMaster());
}

// Empties the slots without changing the ring's size or head; with all of them spent, it does not
// matter where the next point goes. Setting m_newest to -1 makes the next enabled Step add a point
// however little the owner has moved.
void FiredTrailsInstance::_ForgetPoints()
{
    for (uint32_t slot = 0; slot < m_ring.Size(); ++slot)
        m_ring.Slot(slot).remaining = -1.0f;
    m_newest = -1;
}

bool FiredTrailsInstance::onLoad()
{
    Resource* master = GetMaster();
    if (master != nullptr && master->GetLoadingState() != LS_LOADED)
        return RenderableEntityResourceInstance::onLoad(); // waits for the master
    // A null master reaches this cast too, so a missing master and one of the wrong type both fail
    // the load here.
    FiredTrails* trails = dynamic_cast<FiredTrails*>(master);
    if (trails == nullptr)
    {
        KS_LOG(ERROR, FiredTrailsInstance::onLoad, 169, "%s", "Invalid Master");
        return false;
    }
    m_ring.Resize(trails->GetRingSize());
    m_newest = -1;
    m_transformDirty.store(kDirtyAll);
    return RenderableEntityResourceInstance::onLoad();
}

bool FiredTrailsInstance::onUnload()
{
    // A ring of size 0 makes Step and Render return early, so neither indexes into it until the
    // next onLoad.
    m_ring.Clear();
    m_newest = -1;
    return RenderableEntityResourceInstance::onUnload();
}

void FiredTrailsInstance::onAttach(PluginNode* entity)
{
    auto* loadable = dynamic_cast<ILoadable*>(entity);
    IAttachHost* host = loadable != nullptr ? loadable->AsAttachHost() : nullptr;
    // Attaching to a host that is not in a scene leaves the active state as it was.
    if (host != nullptr && host->IsInScene())
        SetActive(true);
    RenderableEntityResourceInstance::onAttach(entity);
}

void FiredTrailsInstance::onDetach(PluginNode* entity)
{
    SetActive(false);
    // Forgetting the points keeps a later attachment from drawing a band between the old place and
    // the new one.
    if (_Master() != nullptr)
        _ForgetPoints();
    else
        KS_LOG(ERROR, FiredTrailsInstance::onDetach, 35, "%s", "Invalid Master");
    RenderableEntityResourceInstance::onDetach(entity);
}

void FiredTrailsInstance::SetActive(bool active)
{
    _SetActiveInScene(active);
}

void FiredTrailsInstance::UpdateWorldBounds()
{
    // The owner recomputes its box from its resources, this trail's among them.
    if (auto* owner = dynamic_cast<Entity*>(GetOwner()))
        owner->SetCalculateBoundingBoxValue(true);
}

void FiredTrailsInstance::GetBoundingBox(float box[6])
{
    box[0] = box[1] = box[2] = -m_radius;
    box[3] = box[4] = box[5] = m_radius;
}

const Matrix4* FiredTrailsInstance::GetWorldMatrix(Matrix4& scratch)
{
    // The recorded points are already in world space; the owner's matrix would transform them a
    // second time.
    scratch = Matrix4::Identity();
    return &scratch;
}

void FiredTrailsInstance::Update()
{
    // Without a loaded state or a host entity only the base update runs, so the points neither age
    // nor move.
    if (GetLoadingState() != LS_LOADED || _HostEntity() == nullptr)
    {
        RenderableEntityResourceInstance::Update();
        return;
    }
    UpdateWorldBounds();
    if (Resource* master = GetMaster())
        m_SortKey = master->GetSerial();
    // Copied on every update, so a changed mask on the master reaches its instances without a
    // reload.
    if (FiredTrails* trails = _Master())
        m_RenderMask = static_cast<uint32_t>(trails->m_RenderMask);
    m_LightMask = 0;
    RenderableEntityResourceInstance::Update();
    if (_Master() == nullptr)
    {
        KS_LOG(ERROR, FiredTrailsInstance::Update, 229, "%s", "Invalid Master");
        return;
    }
    float dt = 0.0f;
    // Microseconds to seconds, multiplied in double before narrowing: 16667 becomes about 0.0167.
    // Without an application dt stays 0 and Step leaves the trail frozen.
    if (Application* app = Application::GetInstance())
        dt = static_cast<float>(static_cast<double>(app->GetFrameTimeUs()) * 1e-6);
    Step(dt, Matrix4GetTranslation(m_worldMatrix), MatrixToQuaternion(m_worldMatrix));
}

void FiredTrailsInstance::Step(float dt, const Vector3& p, const Quaternion& q)
{
    FiredTrails* master = _Master();
    if (master == nullptr || m_ring.Size() == 0)
        return;
    // A paused game freezes the trail: no ageing, no new point.
    if (dt == 0.0f)
        return;
    m_radius = 0.0f;
    const uint32_t size = m_ring.Size();
    // The threshold is on the squared distance, so a new point needs a move of about 0.316 units:
    // 0.3 gives 0.09 and adds none, 0.32 gives 0.1024 and adds one.
    if (m_Enabled && (m_newest < 0 || LengthSquared(p - m_emission) > 0.1f))
    {
        const Matrix3 axes = QuaternionToMatrix3(q);
        // Render offsets each edge by this much to both sides, so a Size.x of 0.5 gives edges 0.25
        // either side of the path and a band 0.5 wide.
        const float half = master->m_Size.x * 0.5f;
        Point point;
        point.position = p;
        // Local Z, X and Y in that order: the rows of the rotation.
        point.axes[0] = Vector3{axes.m[2][0], axes.m[2][1], axes.m[2][2]} * half;
        point.axes[1] = Vector3{axes.m[0][0], axes.m[0][1], axes.m[0][2]} * half;
        point.axes[2] = Vector3{axes.m[1][0], axes.m[1][1], axes.m[1][2]} * half;
        point.remaining = master->m_LifeTime;
        m_newest = static_cast<int32_t>(m_ring.Push(point));
        // Kept apart from the point itself, whose position is dragged along with the emitter
        // below. Measured against that dragged position, slow movement would never add up to the
        // threshold.
        m_emission = p;
        Vector3 low{100000, 100000, 100000};
        Vector3 high{-100000, -100000, -100000};
        for (uint32_t i = 0; i < size; ++i)
        {
            Point& at = m_ring.At(i);
            low = Vector3{std::min(low.x, at.position.x), std::min(low.y, at.position.y),
                          std::min(low.z, at.position.z)};
            high = Vector3{std::max(high.x, at.position.x), std::max(high.y, at.position.y),
                           std::max(high.z, at.position.z)};
            // The point just pushed ages in this same step: with a lifetime of 1 and a dt of 0.02
            // it ends the step at 0.98.
            at.remaining -= dt;
            // Spent and empty slots are left out, so the radius reaches only to the farthest live
            // point from the emitter.
            if (at.remaining > 0.0f)
                m_radius = std::max(m_radius, Length(at.position - p));
        }
        ComputeBoxCorners(low, high, m_Corners);
        return;
    }
    for (uint32_t i = 0; i < size; ++i)
        m_ring.At(i).remaining -= dt;
    // The head stays glued to the emitter until it has moved far enough for a new point.
    if (m_Enabled && m_newest >= 0)
        m_ring.Slot(static_cast<uint32_t>(m_newest)).position = p;
}

Vector4 FiredTrailsInstance::ColorAt(FiredTrails& master, float h)
{
    Curve4& curve = master.GetCurve();
    if (FiredParticleDetail::CurveDrives(curve))
        return curve.Evaluate(std::clamp(h, 0.01f, 0.99f));
    // The three weights sum to 1 for any h. A new point (h = 1) takes the start colour alone, h =
    // 0.5 mixes 0.25 start, 0.5 middle and 0.25 end, and a spent one takes the end colour alone.
    return FiredParticleDetail::Blend(master.m_StartColor, h * h, master.m_MidColor, 2.0f * h * (1.0f - h),
                                      master.m_EndColor, (1.0f - h) * (1.0f - h));
}

void FiredTrailsInstance::Render()
{
    if (GetLoadingState() != LS_LOADED)
        return;
    FiredTrails* master = _Master();
    if (master == nullptr)
    {
        KS_LOG(ERROR, FiredTrailsInstance::Render, 70, "%s", "Invalid Master");
        return;
    }
    Renderer* renderer = Renderer::Get();
    ImmediateRenderer* immediate = ImmediateRenderer::Get();
    // A segment joins two points, so a ring of one slot has nothing to draw.
    if (renderer == nullptr || immediate == nullptr || m_ring.Size() < 2)
        return;
    renderer->SetMatrix(MATRIX_WORLD, Matrix4::Identity());
    renderer->SetPrimitiveType(PRIM_TRIANGLELIST);
    if (master->m_Material == nullptr)
        return;
    Material* material = dynamic_cast<Material*>(master->m_Material);
    // A material instance is drawn with the pass of its master material.
    if (material == nullptr)
        if (auto* instance = dynamic_cast<MaterialInstance*>(master->m_Material))
            material = FastCast<Material>(instance->GetMaster());
    if (material == nullptr || !material->SetupPass(nullptr))
        return;
    // All the early returns come before this line, so the override is always set to -1 again at
    // the end of the method.
    renderer->Set("ForceCullMode", SValue::FromInt(0));
    immediate->Begin(PRIM_TRIANGLELIST);
    immediate->Color(1.0f, 1.0f, 1.0f, 1.0f);
    // A zero lifetime would divide by zero; with 0 here, any point still alive gets h = 0.
    const float invLife = master->m_LifeTime != 0.0f ? 1.0f / master->m_LifeTime : 0.0f;
    const uint32_t size = m_ring.Size();
    // One ribbon for each stored axis, all through the same points. The walk runs in ring order
    // and stops at the newest point, so the newest is never joined back to the oldest.
    for (int ribbon = 0; ribbon < 3; ++ribbon)
    {
        const Point* a = &m_ring.At(0);
        float va = 0.0f;
        for (uint32_t i = 1; i < size; ++i)
        {
            const Point* b = &m_ring.At(i);
            if (a->remaining > 0.0f && b->remaining > 0.0f)
            {
                const Vector4 ca = ColorAt(*master, a->remaining * invLife);
                const Vector4 cb = ColorAt(*master, b->remaining * invLife);
                // The v coordinate is the length travelled along the band, so the texture does not
                // stretch with the spacing: live points at 0, 2 and 5 units along a line get v =
                // 0, 2 and 5. Skipped segments add nothing.
                const float vb = va + Length(a->position - b->position);
                const Vector3& ea = a->axes[ribbon];
                const Vector3& eb = b->axes[ribbon];
                auto emit = [immediate](const Vector4& color, float u, float v, const Vector3& at)
                {
                    immediate->Color(color);
                    immediate->TexCoord0(u, v);
                    immediate->Vertex3(at);
                };
                // Two triangles fill the quad between the points, sharing the edge from b's u = 0
                // side to a's u = 1 side. They wind in opposite directions, so culling by facing
                // would drop one of them.
                emit(ca, 0, va, a->position - ea);
                emit(ca, 1, va, a->position + ea);
                emit(cb, 0, vb, b->position - eb);
                emit(cb, 0, vb, b->position - eb);
                emit(cb, 1, vb, b->position + eb);
                emit(ca, 1, va, a->position + ea);
                va = vb;
            }
            // Advances even when the segment was skipped, so a drawn segment always joins
            // neighbouring slots and never bridges a spent point.
            a = b;
        }
    }
    immediate->End();
    renderer->Set("ForceCullMode", SValue::FromInt(-1));
}
