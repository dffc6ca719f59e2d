/*
 * Describes a particle effect as a shared resource and manages the particle storage of each placed
 * instance. The resource declares the designer's attributes, and its callbacks clamp values, bind
 * sub-resources and request a reload where needed. An instance sizes its pool from the resource's
 * particle limit when it loads. The records, the alive flags and the effect list run in parallel,
 * one entry per slot. Effects have to be stopped before the pool is freed or its flags are wiped,
 * because only the stop call releases them.
 */
#include "game/render/FiredParticle.h"

#include <algorithm>
#include <cstring>

#include "engine/kernel/FastCast.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Random.h"
#include "engine/kernel/ValueType.h"
#include "engine/render/ParticleMath.h"
#include "engine/render/VertexFormats.h"
#include "game/combat/EffectEntity.h"

using namespace Keystone;

// --- Colour curves -----------------------------------------------------------------------------

namespace FiredParticleDetail
{

// Leaves the curve flat white: two linear keys of (1, 1, 1, 1) at t = 0 and t = 1. The same key
// object is added twice with only its time changed.
void ResetColorCurve(Curve4& curve)
{
    curve.Clear();
    Curve4::Key key;
    key.mode = Curve4::MODE_LINEAR;
    key.value = Vector4{1, 1, 1, 1};
    key.t = 0.0f;
    curve.AddKey(key);
    key.t = 1.0f;
    curve.AddKey(key);
}

// Keeps the text in the attribute and builds the curve from it. The text may be emptied only after
// the parse, which reads from that same string; the parsed keys stay in the curve either way.
void ParseColorCurve(const PluginNode& owner, Curve4& curve, String& text, const SValue& value)
{
    text = value.ToStdString().c_str();
    curve.Parse(text.c_str());
    // The class prototype only lends its declarations: it keeps no designer text.
    if (owner.GetName().IsEmpty())
        text = "";
}

} // namespace FiredParticleDetail

// --- FiredParticle -----------------------------------------------------------------------------

FiredParticle::FiredParticle()
{
    FiredParticleDetail::ResetColorCurve(m_Curve);
}

void FiredParticle::Declare(const char* key)
{
    EntityResource::Declare(key);
    Declarator d(this, key);
    d.Group("Visual");
    d.Attr("MaxParticles", &FiredParticle::m_MaxParticles, 128, &FiredParticle::SetMaxParticlesCB);
    d.Attr("Material", &FiredParticle::m_Material, nullptr, &FiredParticle::SetMaterialCB);
    d.Attr("AnimSpeed", &FiredParticle::m_AnimSpeed, 0.0f);
    d.Attr("MeshEffect", &FiredParticle::m_MeshEffect, nullptr, &FiredParticle::SetMeshEffectCB);
    d.Group("Paths");
    d.Attr("PathFactor", &FiredParticle::m_PathFactor, 0.0f);
    d.Attr("Path", &FiredParticle::m_Path, nullptr, &FiredParticle::SetPathCB);
    d.Group("Emitter");
    d.Attr("RelativePos", &FiredParticle::m_RelativePos, false);
    d.Attr(VT_ENUM, "EmitterType", &FiredParticle::m_EmitterType, 0);
    d.Attr("EmitterSize", &FiredParticle::m_EmitterSize, Vector3{});
    d.Attr("EmitRate", &FiredParticle::m_EmitRate, 8.0f);
    d.Attr("LifeTime", &FiredParticle::m_LifeTime, Vector2{1, 1});
    d.Attr(VT_ENUM, "Orientation", &FiredParticle::m_Orientation, 0);
    d.Attr("OrientationVector", &FiredParticle::m_OrientationVector, Vector3{0, 0, -1});
    d.Group("Initial Properties");
    d.Attr("InitialSpeed", &FiredParticle::m_InitialSpeed, Vector3{});
    d.Attr("InitialAcceleration", &FiredParticle::m_InitialAcceleration, Vector3{});
    d.Attr("Size", &FiredParticle::m_Size, Vector2{1, 1});
    d.Attr("InitialRotSpeed", &FiredParticle::m_InitialRotSpeed, 0.0f);
    d.Group("Colors");
    d.Attr("StartColor", &FiredParticle::m_StartColor, Vector4{1, 1, 1, 1});
    d.Attr("MidColor", &FiredParticle::m_MidColor, Vector4{1, 1, 1, 1});
    d.Attr("EndColor", &FiredParticle::m_EndColor, Vector4{1, 1, 1, 1});
    d.Attr("Colors", &FiredParticle::m_Colors, Vector4{1, 1, 1, 1}, &FiredParticle::IgnoreCB);
    d.Attr("ColorsCurve", &FiredParticle::m_ColorsCurve, String(""), &FiredParticle::SetColorsCurveCB);
    d.Attr("ColorSamples", &FiredParticle::m_ColorSamples, 0, &FiredParticle::SetColorSamplesCB);
    d.Attr("Alpha", &FiredParticle::m_Alpha, Vector2{1, 1});
    d.Group("Randomizers");
    d.Attr("SpeedRandom", &FiredParticle::m_SpeedRandom, Vector3{});
    d.Attr("AccelerationRandom", &FiredParticle::m_AccelerationRandom, Vector3{});
    d.Attr("SizeRandom", &FiredParticle::m_SizeRandom, Vector2{});
    d.Attr("RotSpeedRandom", &FiredParticle::m_RotSpeedRandom, 0.0f);
    d.Attr("ColorRandom", &FiredParticle::m_ColorRandom, Vector4{});
    d.Group("Noise");
    d.Attr("SpeedNoise", &FiredParticle::m_SpeedNoise, false);
    d.Attr("NoiseScale", &FiredParticle::m_NoiseScale, Vector4{});
    d.Attr("NoiseFreq", &FiredParticle::m_NoiseFreq, Vector4{1, 1, 1, 1});
    d.Group("Dynamics");
    d.Attr("SpeedInherit", &FiredParticle::m_SpeedInherit, false);
    d.Attr("EmitterAttraction", &FiredParticle::m_EmitterAttraction, Vector3{});
    d.Attr("VelocityDamp", &FiredParticle::m_VelocityDamp, Vector3{});
    d.Group("Trails");
    d.Attr("EnableTrails", &FiredParticle::m_EnableTrails, false, &FiredParticle::SetEnableTrailsCB);
    d.Attr("TrailLife", &FiredParticle::m_TrailLife, 0.25f);
    d.Attr("TrailAcceleration", &FiredParticle::m_TrailAcceleration, Vector3{});
    d.Attr("TrailSize", &FiredParticle::m_TrailSize, Vector2{0.25f, 0.25f});
    d.Attr("TrailStartColor", &FiredParticle::m_TrailStartColor, Vector4{1, 1, 1, 1});
    d.Attr("TrailEndColor", &FiredParticle::m_TrailEndColor, Vector4{1, 1, 1, 1});
    d.Group("Render");
    d.Attr("LightMask", &FiredParticle::m_LightMask, 1);
    d.Attr("RenderMask", &FiredParticle::m_RenderMask, 1);
    d.Group("Collisions");
    d.Attr("Collision", &FiredParticle::m_Collision, false);
    d.Attr("ColGroup", &FiredParticle::m_ColGroup, 1);
    d.Attr("ColMask", &FiredParticle::m_ColMask, 1);
}

void FiredParticle::SetMaxParticlesCB(const SValue& value, uint32_t)
{
    // Zero is accepted here, but an instance still allocates at least one slot. The pool takes its
    // size only in the instance's onLoad, hence the reload request.
    m_MaxParticles = std::clamp(value.ToInt(), 0, kMaxParticles);
    RequestReload();
}

void FiredParticle::SetMaterialCB(const SValue& value, uint32_t index)
{
    BindMaterial(this, m_Material, value, index);
}

void FiredParticle::SetMeshEffectCB(const SValue& value, uint32_t index)
{
    // The attribute is looked up by name to get its serial, which SetInstance takes along with the
    // field being set; 0 is passed when the lookup fails.
    const Attribute* attribute = FindAttribute(this, "MeshEffect");
    ILoadable::SetInstance(this, m_MeshEffect, attribute != nullptr ? attribute->serial : 0,
                           static_cast<int32_t>(index), value.AsObject());
}

void FiredParticle::SetPathCB(const SValue& value, uint32_t index)
{
    // Path has four slots, so an index of 4 or more is dropped before it can reach past the array.
    if (index >= 4)
        return;
    const Attribute* attribute = FindAttribute(this, "Path");
    ILoadable::SetInstance(this, m_Path[index], attribute != nullptr ? attribute->serial : 0,
                           static_cast<int32_t>(index), value.AsObject());
}

void FiredParticle::SetColorsCurveCB(const SValue& value, uint32_t)
{
    FiredParticleDetail::ParseColorCurve(*this, m_Curve, m_ColorsCurve, value);
}

void FiredParticle::SetColorSamplesCB(const SValue& value, uint32_t)
{
    // The count is clamped before the comparison, so a request above the limit does not bake again
    // when the curve already has kMaxColorSamples samples.
    const int32_t samples = std::clamp(value.ToInt(), 0, kMaxColorSamples);
    if (static_cast<uint32_t>(samples) != m_Curve.GetSampleCount())
    {
        // A new sample count makes the old bake stale, so the curve is prepared and baked again.
        // Setting the same count skips this work.
        m_Curve.SetSampleCount(static_cast<uint32_t>(samples));
        m_Curve.Prepare();
        m_Curve.Bake();
    }
    m_ColorSamples = samples;
}

void FiredParticle::SetEnableTrailsCB(const SValue& value, uint32_t)
{
    m_EnableTrails = value.ToBool();
    RequestReload();
}

bool FiredParticle::onLoad()
{
    // Only a curve with three or more keys survives loading. The two white keys set by the
    // constructor are dropped here, leaving an empty curve.
    if (m_Curve.GetKeyCount() <= 2)
        m_Curve.Clear();
    return EntityResource::onLoad();
}

// Builds a cube centred on the origin from the furthest reach of the three axes. Each axis adds
// speed times t, acceleration times t squared (not halved) and the emitter size, with the random
// parts added in full. With speed 2, acceleration 1, emitter size 0.5 and t = 3, the reach is 6 +
// 9 + 0.5 = 15.5, so the box runs from -15.5 to 15.5 if no other axis reaches further.
void FiredParticle::GetBoundingBox(float box[6])
{
    const float t = m_LifeTime.y;
    float b = 0.0f;
    for (int axis = 0; axis < 3; ++axis)
    {
        const float e = (Axis(m_InitialSpeed, axis) + Axis(m_SpeedRandom, axis)) * t +
                        (Axis(m_InitialAcceleration, axis) + Axis(m_AccelerationRandom, axis)) * t * t +
                        Axis(m_EmitterSize, axis);
        b = axis == 0 ? e : std::max(b, e);
    }
    box[0] = box[1] = box[2] = -b;
    box[3] = box[4] = box[5] = b;
}

// Narrows the base class's hit down to single particles, each tested as a sphere whose radius is
// its stored size. The smallest non-negative result wins: 0.6, 0.3 and -1 give 0.3. When no sphere
// is hit the result is false, and fraction stays as the base test left it.
bool FiredParticle::IntersectRay(EntityResourceInstance* instance, const Vector3& start, const Vector3& end,
                                 float* fraction)
{
    if (!EntityResource::IntersectRay(instance, start, end, fraction))
        return false;
    auto* particles = dynamic_cast<FiredParticleInstance*>(instance);
    // An instance of another type has no particle pool, so the base test's answer and fraction
    // stand.
    if (particles == nullptr)
        return true;
    float best = 100000.0f;
    bool hit = false;
    // Slots at or above the high-water mark are not tested, so a live particle has to lie below it
    // to be hit.
    for (uint32_t slot = 0; slot < particles->m_highWater; ++slot)
    {
        if (particles->m_alive[slot] == 0)
            continue;
        const FiredParticleRecord& p = particles->m_pool[slot];
        const Vector3 centre{p.position[0], p.position[1], p.position[2]};
        const float t = RaySphereIntersect(centre, end, start, HalfToFloat(p.size));
        // A negative result counts as a miss; it would otherwise win as the smallest value.
        if (t >= 0.0f && t < best)
        {
            best = t;
            hit = true;
        }
    }
    if (hit && fraction != nullptr)
        *fraction = best;
    return hit;
}

// --- FiredParticleInstance: life cycle ----------------------------------------------------------

FiredParticleInstance::FiredParticleInstance() = default;

FiredParticleInstance::~FiredParticleInstance()
{
    _StopEffects();
    _FreePool();
}

void FiredParticleInstance::Declare(const char* key)
{
    RenderableEntityResourceInstance::Declare(key);
    Declarator d(this, key);
    d.Hide("Scale");
    d.Attr("Enabled", &FiredParticleInstance::m_Enabled, true);
    d.Attr("Priority", &FiredParticleInstance::m_Priority, 0);
}

void FiredParticleInstance::onInit()
{
    RenderableEntityResourceInstance::onInit();
    // A spare from the cache is a new effect: nothing of the last one stays visible, and its
    // running time is drawn again at its first step (prototypes never draw one).
    _StopEffects();
    // The pool exists only once onLoad has run, so a new instance skips the wipe. Filling with
    // zero bytes relies on an all-zero record being a valid empty one.
    if (m_alive != nullptr)
    {
        std::memset(m_alive, 0, m_poolSize);
        std::memset(static_cast<void*>(m_pool), 0, sizeof(FiredParticleRecord) * m_poolSize);
    }
    _ResetCounters();
    m_runningTime = 0.0f;
    m_runningTimeDrawn = false;
}

FiredParticle* FiredParticleInstance::_Master() const
{
    return FastCast<FiredParticle>(GetMaster());
}

// Scans the whole pool, not just the part below the high-water mark. Without a pool the size is 0,
// so the null flag array is never read.
uint32_t FiredParticleInstance::CountAlive() const
{
    uint32_t alive = 0;
    for (uint32_t slot = 0; slot < m_poolSize; ++slot)
        alive += m_alive[slot] != 0 ? 1u : 0u;
    return alive;
}

// Resets only the counters. The alive flags and records are left alone, so onInit and onDetach
// wipe them separately.
void FiredParticleInstance::_ResetCounters()
{
    m_emitAccumulator = 0.0f;
    m_highWater = 0;
    m_fixedAccumulator = 0.0f;
}

// Can be called with no pool, since deleting null does nothing and the sizes are already 0.
// Clearing the list does not release the effects in it, so every caller runs _StopEffects first.
void FiredParticleInstance::_FreePool()
{
    delete[] m_pool;
    delete[] m_alive;
    m_pool = nullptr;
    m_alive = nullptr;
    m_poolSize = 0;
    m_highWater = 0;
    m_effects.clear();
}

// Ends the effect held by one slot and gives up the slot's reference. An empty or out-of-range
// slot is ignored, so repeated calls do no harm.
void FiredParticleInstance::_StopEffect(uint32_t slot)
{
    if (slot >= m_effects.size() || m_effects[slot] == nullptr)
        return;
    EffectEntity* effect = m_effects[slot];
    // The slot is emptied before the effect is stopped, so a nested call for the same slot finds
    // nothing and cannot release it twice.
    m_effects[slot] = nullptr;
    effect->_Stop(0.0f);
    effect->Release();
}

void FiredParticleInstance::_StopEffects()
{
    for (uint32_t slot = 0; slot < m_effects.size(); ++slot)
        _StopEffect(slot);
}

bool FiredParticleInstance::onLoad()
{
    Resource* master = GetMaster();
    if (master != nullptr && master->GetLoadingState() != LS_LOADED)
        return RenderableEntityResourceInstance::onLoad(); // waits for the master
    // A null master also ends up here: it passes the loading check above, fails the cast and makes
    // the load fail with the logged error.
    auto* particle = dynamic_cast<FiredParticle*>(master);
    if (particle == nullptr)
    {
        KS_LOG(ERROR, FiredParticleInstance::onLoad, 332, "%s", "Invalid Master");
        return false;
    }
    // A reload may find a pool from the previous load, so its effects are released and its arrays
    // freed before new ones are allocated.
    _StopEffects();
    _FreePool();
    // The lower bound is 1, so a limit of 0 still gives one slot and the arrays are never empty
    // after a successful load.
    m_poolSize = static_cast<uint32_t>(std::clamp(particle->m_MaxParticles, 1, FiredParticle::kMaxParticles));
    // The trailing parentheses zero both arrays, so every slot starts out dead.
    m_pool = new FiredParticleRecord[m_poolSize]();
    m_alive = new uint8_t[m_poolSize]();
    m_effects.assign(m_poolSize, nullptr);
    m_highWater = 0;
    m_transformDirty.store(kDirtyAll);
    return RenderableEntityResourceInstance::onLoad();
}

bool FiredParticleInstance::onUnload()
{
    _StopEffects();
    _FreePool();
    return RenderableEntityResourceInstance::onUnload();
}

void FiredParticleInstance::onAttach(PluginNode* entity)
{
    auto* loadable = dynamic_cast<ILoadable*>(entity);
    IAttachHost* host = loadable != nullptr ? loadable->AsAttachHost() : nullptr;
    // The instance becomes active only when its host is already in a scene. An entity that is not
    // loadable or offers no attach host leaves it as it was.
    if (host != nullptr && host->IsInScene())
        SetActive(true);
    RenderableEntityResourceInstance::onAttach(entity);
    _ResetCounters();
}

void FiredParticleInstance::onDetach(PluginNode* entity)
{
    // The instance leaves the scene before its particles are wiped. The pool is emptied but stays
    // allocated, so attaching again can reuse it without another load.
    SetActive(false);
    if (m_pool != nullptr)
    {
        if (_Master() == nullptr)
        {
            KS_LOG(ERROR, FiredParticleInstance::onDetach, 86, "%s", "Invalid Master");
        }
        else
        {
            _StopEffects();
            std::memset(m_alive, 0, m_poolSize);
            std::memset(static_cast<void*>(m_pool), 0, sizeof(FiredParticleRecord) * m_poolSize);
            _ResetCounters();
        }
    }
    RenderableEntityResourceInstance::onDetach(entity);
}

void FiredParticleInstance::SetActive(bool active)
{
    _SetActiveInScene(active);
}

void FiredParticleInstance::UpdateWorldBounds()
{
    _SetCornersFromOwnerBox();
}

// Writes identity into the caller's scratch matrix, so the owner's transform is not passed on
// here. The returned pointer is valid only as long as that scratch matrix.
const Matrix4* FiredParticleInstance::GetWorldMatrix(Matrix4& scratch)
{
    scratch = Matrix4::Identity();
    return &scratch;
}
