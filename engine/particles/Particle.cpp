/*
 * Implements a particle emitter simulated on the CPU. Particle is the shared master holding the
 * attributes; ParticleInstance owns a pool of particle records and reads the master anew at each
 * step. Loading allocates the pool, Update passes the frame time to Simulate, which ages, moves,
 * kills and bears particles, and Render turns the slots below m_liveEnd into world-space quads
 * that DrawGeometry draws. m_liveEnd is one past the highest live slot, so dead slots may lie
 * below it and m_alive has to be checked there.
 */
#include "engine/particles/Particle.h"

#include <algorithm>
#include <cmath>

#include <cstring>

#include "engine/kernel/Application.h"
#include "engine/kernel/FastCast.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Random.h"
#include "engine/kernel/RandomLooks.h"
#include "engine/kernel/ValueType.h"
#include "engine/particles/ParticleManager.h"
#include "engine/render/ParticleMath.h"
#include "engine/render/RenderTypes.h"
#include "engine/render/Renderer.h"
#include "engine/render/VertexFormats.h"

namespace Keystone
{

// Maps each component of the unit vector from -1..1 to 0..1 for the colour and returns the length
// beside it. A zero vector is divided by 1 instead, giving 0.5 in each channel and length 0.
// Without a renderer only the length is filled in here.
PackedDirection PackDirection(const Vector3& vector)
{
    const float length = std::sqrt(vector.x * vector.x + vector.y * vector.y + vector.z * vector.z);
    const float divisor = length > 0.0f ? length : 1.0f;
    const float x = (vector.x / divisor + 1.0f) * 0.5f;
    const float y = (vector.y / divisor + 1.0f) * 0.5f;
    const float z = (vector.z / divisor + 1.0f) * 0.5f;
    PackedDirection packed;
    packed.length = length;
    if (Renderer* renderer = Renderer::Get())
        packed.color = renderer->PackColor(x, y, z, 0.0f);
    return packed;
}

void Particle::Declare(const char* key)
{
    EntityResource::Declare(key);
    Declarator d(this, key);
    d.Attr("Material", &Particle::m_Material, nullptr, &Particle::SetMaterialCB);
    d.Attr("MaxParticles", &Particle::m_MaxParticles, 0, &Particle::SetMaxParticlesCB);
    // Despite its name this is a period: Simulate divides elapsed seconds by it, so 0.5 means two
    // particles a second, and 0 means a single burst.
    d.Attr("EmitRate", &Particle::m_EmitRate, 0.5f);
    d.Attr(VT_ENUM, "Orientation", &Particle::m_Orientation, 0);
    d.Group("Initial Properties");
    d.Attr("Speed", &Particle::m_Speed, Vector3{});
    d.Attr("Acceleration", &Particle::m_Acceleration, Vector3{});
    // LifeTime holds the shortest and longest life in seconds, while Size and Alpha hold the
    // values at the start and the end of a life.
    d.Attr("LifeTime", &Particle::m_LifeTime, Vector2{1, 1});
    d.Attr("Size", &Particle::m_Size, Vector2{1, 1});
    d.Attr("RotSpeed", &Particle::m_RotSpeed, 0.0f);
    d.Attr("OrientationVector", &Particle::m_OrientationVector, Vector3{0, 0, -1});
    d.Group("Colors");
    d.Attr("StartColor", &Particle::m_StartColor, Vector4{1, 1, 1, 1});
    d.Attr("EndColor", &Particle::m_EndColor, Vector4{1, 1, 1, 1});
    d.Attr("Alpha", &Particle::m_Alpha, Vector2{1, 1});
    d.Group("Randomizers");
    d.Attr("CreationRadius", &Particle::m_CreationRadius, 0.0f);
    d.Attr("SpeedRandom", &Particle::m_SpeedRandom, Vector3{});
    d.Attr("AccelerationRandom", &Particle::m_AccelerationRandom, Vector3{});
    d.Attr("ColorRandom", &Particle::m_ColorRandom, Vector4{});
    d.Attr("RotSpeedRand", &Particle::m_RotSpeedRand, 0.0f);
    d.Group("Render");
    d.Attr("LightMask", &Particle::m_LightMask, 1);
    d.Attr("RenderMask", &Particle::m_RenderMask, 1);
}

void Particle::SetMaterialCB(const SValue& value, uint32_t index)
{
    BindMaterial(this, m_Material, value, index);
}

// ParticleInstance::onLoad is where the limit becomes a pool size, so an existing pool keeps its
// old size until that runs again. A limit of 0 is accepted here but still yields a pool of one
// slot there.
void Particle::SetMaxParticlesCB(const SValue& value, uint32_t)
{
    m_MaxParticles = std::clamp(value.ToInt(), 0, kMaxParticles);
    RequestReload();
}

// The emitter is hit as a sphere of radius 1 around its world position, wherever its particles
// have flown. The fraction is written only on a hit.
bool Particle::IntersectRay(EntityResourceInstance* instance, const Vector3& start, const Vector3& end,
                            float* fraction)
{
    if (instance == nullptr)
        return false;
    const Matrix4& world = instance->GetWorldMatrix();
    const Vector3 centre{world.m[3][0], world.m[3][1], world.m[3][2]};
    const float t = RaySphereIntersect(centre, end, start, 1.0f);
    if (t < 0.0f)
        return false;
    if (fraction != nullptr)
        *fraction = t;
    return true;
}

// --- ParticleInstance --------------------------------------------------------------------------

namespace
{

// The shared vertex layout of the emitters' quads (vertex type 4: position, colour, two
// coordinate pairs; the second pair is unused).
struct QuadVertex
{
    Vector3 position;
    uint32_t color;
    float u, v;
    float u1, v1;
};
// Render writes this struct straight into the memory the manager hands out: 12 bytes of position,
// 4 of colour and 16 of coordinates. Any padding would shift the vertices that follow.
static_assert(sizeof(QuadVertex) == 32);

// A random value 0 to 0.99 in steps of 0.01, the emitters' one source of variation.
float Random01()
{
    return static_cast<float>(static_cast<uint32_t>(RandomForLooks()) % 100u) * 0.01f;
}

float Half(uint16_t half)
{
    return HalfToFloat(half);
}

void StoreHalf(uint16_t& field, float value)
{
    FloatToHalfStore(value, &field);
}

// Scaling by 254 rather than 255 lets zero survive the round trip: 0 becomes 127, and
// UnpackDirection turns 127 back into exactly 0. The ends also match, with -1 stored as 0 and 1 as
// 254. Values between are truncated, so 0.6 is stored as 203 and reads back as about 0.598.
void PackUnitDirection(const Vector3& direction, uint8_t out[4])
{
    const float d[3] = {direction.x, direction.y, direction.z};
    for (int i = 0; i < 3; ++i)
        out[i] = static_cast<uint8_t>(std::clamp(d[i] * 0.5f + 0.5f, 0.0f, 1.0f) * 254.0f);
    out[3] = 0;
}

Vector3 UnpackDirection(const uint8_t in[4])
{
    return {in[0] / 127.0f - 1.0f, in[1] / 127.0f - 1.0f, in[2] / 127.0f - 1.0f};
}

// Splits a vector into its packed unit direction and its length.
void StoreVector(const Vector3& v, uint8_t direction[4], float& length)
{
    length = Length(v);
    // A zero vector has no direction, so it is stored as the packed zero vector with length 0, and
    // LoadVector returns zero for it.
    PackUnitDirection(length > 0.0f ? v * (1.0f / length) : Vector3{}, direction);
}

Vector3 LoadVector(const uint8_t direction[4], float length)
{
    return UnpackDirection(direction) * length;
}

void PackColor(const Vector4& color, uint8_t out[4])
{
    const uint32_t packed = PackColorRGBA(color);
    std::memcpy(out, &packed, 4);
}

// Uses the same 254 scale as the directions: a byte of 254 reads as 1.0 and 127 as 0.5.
Vector4 UnpackColor(const uint8_t in[4])
{
    constexpr float k = 1.0f / 254.0f;
    return {in[0] * k, in[1] * k, in[2] * k, in[3] * k};
}

// Row-vector convention, matching the world matrices here, which keep their translation in row 3.
// A 3x3 matrix carries no translation, so this suits directions and not positions.
Vector3 RowTimesMatrix(const Vector3& v, const Matrix3& m)
{
    return {v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0], v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1],
            v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2]};
}

// The fallback covers zero-length input, which Render meets when a particle stands still or when
// two vectors it crosses are parallel.
Vector3 UnitOr(const Vector3& v, const Vector3& fallback)
{
    const float length = Length(v);
    return length > 0.0f ? v * (1.0f / length) : fallback;
}

} // namespace

ParticleInstance::ParticleInstance() = default;

ParticleInstance::~ParticleInstance()
{
    FreePool();
}

void ParticleInstance::Declare(const char* key)
{
    RenderableEntityResourceInstance::Declare(key);
    Declarator d(this, key);
    d.Attr("Enabled", &ParticleInstance::m_Enabled, true);
}

void ParticleInstance::onInit()
{
    RenderableEntityResourceInstance::onInit();
    m_liveEnd = 0;
    // Resetting m_liveEnd is not enough: Simulate goes past it while births are owed, and a stale
    // flag there would revive an old particle instead of taking a new one.
    if (m_alive != nullptr)
        std::memset(m_alive, 0, m_poolSize);
    // The random start is drawn at the first step, so that prototypes and instances that never
    // run take nothing from the shared random stream.
    m_accumulatorDrawn = false;
}

// Leaves the instance as if it had never loaded, so calling it twice is harmless. With m_liveEnd
// at 0, Render and DrawGeometry return before touching the freed arrays.
void ParticleInstance::FreePool()
{
    delete[] m_particles;
    delete[] m_alive;
    m_particles = nullptr;
    m_alive = nullptr;
    m_poolSize = 0;
    m_liveEnd = 0;
}

bool ParticleInstance::onLoad()
{
    auto* master = FastCast<Particle>(GetMaster());
    if (master == nullptr)
    {
        KS_LOG(ERROR, Keystone::ParticleInstance::onLoad, 97, "%s", "Invalid Master");
        return false;
    }
    if (master->GetLoadingState() != LS_LOADED)
        return RenderableEntityResourceInstance::onLoad(); // waits for the master
    // A reload may arrive with a pool still allocated and with a different limit, so the old
    // arrays go first. The new ones are zeroed, which marks all slots dead.
    FreePool();
    m_poolSize = static_cast<uint32_t>(std::clamp(master->GetMaxParticles(), 1, Particle::kMaxParticles));
    m_particles = new ParticleRecord[m_poolSize]();
    m_alive = new uint8_t[m_poolSize]();
    m_transformDirty.store(kDirtyAll);
    return RenderableEntityResourceInstance::onLoad();
}

bool ParticleInstance::onUnload()
{
    FreePool();
    return RenderableEntityResourceInstance::onUnload();
}

void ParticleInstance::Update()
{
    RenderableEntityResourceInstance::Update();
    auto* master = FastCast<Particle>(GetMaster());
    if (master == nullptr)
    {
        KS_LOG(ERROR, Keystone::ParticleInstance::Update, 98, "%s", "Invalid Master");
        return;
    }
    if (GetLoadingState() != LS_LOADED)
        return;
    // Copied at each update, so a mask changed on the master reaches its instances without a
    // reload.
    m_RenderMask = static_cast<uint32_t>(master->GetRenderMask());
    m_LightMask = static_cast<uint32_t>(master->GetLightMask());
    float dt = 0.0f;
    if (Application* app = Application::GetInstance())
        dt = static_cast<float>(static_cast<double>(app->GetFrameTimeUs()) * 1e-6);
    Simulate(dt);
}

// Fills a record for a new particle; the caller sets the alive flag. Needs the emitter's current
// rotation, which Simulate prepares only for steps that bear particles.
void ParticleInstance::Birth(ParticleRecord& p, const Particle& master, const Matrix3& rotation) const
{
    // Random01 ends at 0.99, so this yields -1 to 0.98 in steps of 0.02.
    auto spread = [] { return 2.0f * Random01() - 1.0f; };
    const float radius = master.GetCreationRadius();
    const Vector3 origin{m_worldMatrix.m[3][0], m_worldMatrix.m[3][1], m_worldMatrix.m[3][2]};
    // The three axes are drawn independently, so particles start in a cube reaching one radius to
    // either side of the emitter, not in a sphere.
    const float px = spread() * radius;
    const float py = spread() * radius;
    const float pz = spread() * radius;
    p.position = origin + Vector3{px, py, pz};

    const Vector3& speed = master.GetSpeed();
    const Vector3& speedRandom = master.GetSpeedRandom();
    const float vx = speed.x + spread() * speedRandom.x;
    const float vy = speed.y + spread() * speedRandom.y;
    const float vz = speed.z + spread() * speedRandom.z;
    // Speed is given in the emitter's own axes and turned with it. The acceleration below is
    // stored unrotated, so it keeps its world direction, as gravity needs, however the emitter is
    // turned.
    StoreVector(RowTimesMatrix({vx, vy, vz}, rotation), p.velocityDirection, p.speed);

    const Vector3& acceleration = master.GetAcceleration();
    const Vector3& accelerationRandom = master.GetAccelerationRandom();
    const float ax = acceleration.x + spread() * accelerationRandom.x;
    const float ay = acceleration.y + spread() * accelerationRandom.y;
    const float az = acceleration.z + spread() * accelerationRandom.z;
    StoreVector({ax, ay, az}, p.accelerationDirection, p.acceleration);

    const Vector4& colorRandom = master.GetColorRandom();
    const float cr = (Random01() - 0.5f) * colorRandom.x;
    const float cg = (Random01() - 0.5f) * colorRandom.y;
    const float cb = (Random01() - 0.5f) * colorRandom.z;
    const float ca = (Random01() - 0.5f) * colorRandom.w;
    PackColor({cr, cg, cb, ca}, p.colorOffset);

    // One draw serves both the starting angle and the spin variation, so the two are linked. With
    // RotSpeedRand 0 all particles start at angle 0 and spin alike.
    const float k = (Random01() - 0.5f) * master.GetRotSpeedRand();
    StoreHalf(p.angle, k * 3.1415927f);
    // Simulate adds this times dt to an angle that Render passes to cos and sin, so it is in
    // radians per second: a RotSpeed of 90 gives about 1.53.
    StoreHalf(p.rotationSpeed, (master.GetRotSpeed() + k) * 0.017f);

    const Vector2& life = master.GetLifeTime();
    StoreHalf(p.size, master.GetParticleSize().x);
    // Starting part-way through the longest life makes each particle live between the two.
    p.age = Random01() * (life.y - life.x);

    const Vector4& start = master.GetStartColor();
    PackColor({start.x, start.y, start.z, start.w * master.GetAlpha().x}, p.color);
}

// Advances the pool by dt seconds: first works out how many births are due, then walks the slots
// once, moving the living and filling dead slots with the new. A disabled emitter bears nothing,
// but its living particles go on until they expire.
void ParticleInstance::Simulate(float dt)
{
    auto* master = FastCast<Particle>(GetMaster());
    if (master == nullptr || m_particles == nullptr)
        return;
    if (!m_accumulatorDrawn)
    {
        // Emitters placed together should not all fire on the same frame.
        m_accumulator = static_cast<float>(static_cast<uint32_t>(RandomForLooks()) % 100u) * 0.1f;
        m_accumulatorDrawn = true;
    }
    const float rate = master->GetEmitRate();
    float count = 0.0f;
    Matrix3 rotation;
    m_accumulator += dt;
    if (!m_Enabled)
    {
        // A paused emitter should resume at its rate, not with a burst of everything it would
        // have emitted meanwhile: at most one pool's worth stays owed.
        if (rate > 0.0f)
            m_accumulator = std::min(m_accumulator, rate * static_cast<float>(m_poolSize));
    }
    else if (rate > 0.0f)
    {
        // With 1.3 seconds gathered and a rate of 0.5, count is 2.6 and 0.3 seconds stay in the
        // accumulator. The loop below bears particles at 2.6 and 1.6 and stops at 0.6. The time is
        // spent here whether or not slots are free, so births that find no room are dropped, not
        // postponed.
        count = m_accumulator / rate;
        const float whole = std::floor(count);
        if (whole != 0.0f)
        {
            // What is left is the part of a period not yet spent, in seconds.
            m_accumulator -= whole * rate;
            rotation = Matrix3FromMatrix4(m_worldMatrix);
        }
    }
    else
    {
        // Asks for a whole pool at once; slots still holding a living particle are left alone, so
        // the burst fills just the dead ones.
        count = static_cast<float>(m_poolSize);
        m_accumulator = 0.0f;
        rotation = Matrix3FromMatrix4(m_worldMatrix);
    }

    const Vector2& life = master->GetLifeTime();
    const Vector2& size = master->GetParticleSize();
    const Vector2& alpha = master->GetAlpha();
    const Vector4& startColor = master->GetStartColor();
    const Vector4& endColor = master->GetEndColor();
    const uint32_t previousEnd = m_liveEnd;
    m_liveEnd = 0;
    // Slots past the previous end hold nothing alive and are visited only while births are owed.
    // m_liveEnd is rebuilt on the way: with slots 0 and 3 alive it ends as 4.
    for (uint32_t slot = 0; slot < m_poolSize && (slot < previousEnd || count >= 1.0f); ++slot)
    {
        ParticleRecord& p = m_particles[slot];
        if (m_alive[slot] != 0)
        {
            const float age = p.age;
            if (age < life.y)
            {
                // Velocity is advanced first and the new value moves the particle. The position
                // uses the full-precision velocity, while the record keeps the rounded, packed
                // one.
                const Vector3 velocity = LoadVector(p.velocityDirection, p.speed) +
                                         LoadVector(p.accelerationDirection, p.acceleration) * dt;
                StoreVector(velocity, p.velocityDirection, p.speed);
                p.position = p.position + velocity * dt;
                StoreHalf(p.angle, Half(p.angle) + Half(p.rotationSpeed) * dt);
                const float newAge = age + dt;
                p.age = newAge;
                // Looks are computed from the master's start and end values at each step, so edits
                // to the master show on living particles. At age 1 of a longest life of 4, s is
                // 0.25: a quarter of the end value and three quarters of the start value. The
                // particle's own colour offset is added afresh and does not build up.
                const float s = newAge / life.y;
                const float r = 1.0f - s;
                StoreHalf(p.size, size.x * r + size.y * s);
                const Vector4 offset = UnpackColor(p.colorOffset);
                PackColor({startColor.x * r + endColor.x * s + offset.x, startColor.y * r + endColor.y * s + offset.y,
                           startColor.z * r + endColor.z * s + offset.z,
                           (alpha.x * r + alpha.y * s) * (startColor.w * r + endColor.w * s + offset.w)},
                          p.color);
                m_liveEnd = slot + 1;
                continue;
            }
            // There is no continue here: the freed slot falls through to the birth test and can
            // hold a new particle in the same step.
            m_alive[slot] = 0;
            p.size = 0;
            std::memset(p.color, 0, sizeof p.color);
        }
        // Only whole particles are born: a fraction waits in the accumulator.
        if (count >= 1.0f)
        {
            Birth(p, *master, rotation);
            m_alive[slot] = 1;
            count -= 1.0f;
            m_liveEnd = slot + 1;
        }
    }
    // Setting Enabled again fires another burst. Only an exact 0 switches the emitter off; a
    // negative rate also takes the whole-pool branch above, but refills dead slots at each step.
    if (rate == 0.0f)
        m_Enabled = false; // a burst emitter fires once
}

void ParticleInstance::onAttach(PluginNode* entity)
{
    auto* loadable = dynamic_cast<ILoadable*>(entity);
    IAttachHost* host = loadable != nullptr ? loadable->AsAttachHost() : nullptr;
    // An entity outside a scene, or one that offers no attach host, does not activate the emitter
    // here.
    if (host != nullptr && host->IsInScene())
        SetActive(true);
    m_transformDirty.store(kDirtyAll);
    RenderableEntityResourceInstance::onAttach(entity);
}

void ParticleInstance::onDetach(PluginNode* entity)
{
    SetActive(false);
    // Stops drawing at once, as Render skips an instance whose m_liveEnd is 0. The pool stays
    // allocated.
    m_liveEnd = 0;
    RenderableEntityResourceInstance::onDetach(entity);
}

void ParticleInstance::SetActive(bool active)
{
    _SetActiveInScene(active);
}

void ParticleInstance::UpdateWorldBounds()
{
    // Particles fly free of the emitter, so the owner entity's box (which level designers size
    // to the effect) bounds them rather than anything the emitter could compute.
    _SetCornersFromOwnerBox();
}

// Builds one camera-dependent quad per slot below m_liveEnd, then sets the render state and hands
// over to the material. Nothing is drawn if the instance is not loaded, has no living particle or
// gets no vertex memory.
void ParticleInstance::Render()
{
    auto* master = FastCast<Particle>(GetMaster());
    if (master == nullptr)
    {
        KS_LOG(ERROR, Keystone::ParticleInstance::Render, 99, "%s", "Invalid Master");
        return;
    }
    Renderer* renderer = Renderer::Get();
    ParticleManager* manager = ParticleManager::Get();
    if (GetLoadingState() != LS_LOADED || m_liveEnd == 0 || renderer == nullptr || manager == nullptr)
        return;

    // The camera position is the translation row of the inverted view matrix. Without a scene or
    // camera, or if the inversion fails, the eye stays at the origin.
    Vector3 eye;
    if (RenderScene* scene = renderer->GetCurrentRenderScene())
        if (ICamera* camera = scene->GetCamera())
        {
            Matrix4 inverse = camera->GetViewMatrix();
            if (Matrix4Invert(inverse))
                eye = {inverse.m[3][0], inverse.m[3][1], inverse.m[3][2]};
        }

    // m_firstVertex receives the place of this block in the shared buffer; DrawGeometry needs it
    // as base vertex.
    auto* vertices = static_cast<QuadVertex*>(manager->AllocCpuVertices(4 * m_liveEnd, &m_firstVertex));
    if (vertices == nullptr)
        return;
    const int32_t orientation = master->GetOrientation();
    const Vector3 fixedFacing = master->GetOrientationVector();
    for (uint32_t slot = 0; slot < m_liveEnd; ++slot)
    {
        QuadVertex* quad = vertices + 4 * slot;
        if (m_alive[slot] == 0)
        {
            // A dead slot keeps its place in the draw, collapsed to nothing.
            std::fill(quad, quad + 4, QuadVertex{});
            continue;
        }
        const ParticleRecord& p = m_particles[slot];
        const Vector3 velocity = LoadVector(p.velocityDirection, p.speed);
        Vector3 facing = p.position - eye;
        Vector3 hint{0, 1, 0};
        // This hint makes the quad's right axis follow the velocity as seen from the eye, so the
        // texture's u direction runs along the flight path. Mode 2 instead sets the quad across
        // the velocity, and mode 3 uses the master's fixed vector.
        if (orientation == 1)
            hint = -UnitOr(Cross(velocity, facing), Vector3{0, 1, 0});
        else if (orientation == 2)
            facing = velocity;
        else if (orientation == 3)
            facing = fixedFacing;
        facing = UnitOr(facing, Vector3{0, 0, 1});
        // A hint nearly parallel to the facing would make the cross product below almost zero and
        // the axes unstable. Looking straight down, facing is (0, -1, 0) and the dot product -1,
        // so the z axis takes over.
        if (std::fabs(Dot(hint, facing)) > 0.9f)
            hint = {0, 0, 1};
        Vector3 right = UnitOr(Cross(hint, facing), Vector3{1, 0, 0});
        // For hint (0, 1, 0) and facing (0, 0, 1), right is (1, 0, 0), w is (0, 0, -1) and up is
        // (0, 1, 0). Up comes out equal to the hint because right is perpendicular to it.
        const Vector3 w = UnitOr(Cross(hint, right), Vector3{0, 0, 1});
        Vector3 up = UnitOr(Cross(right, w), Vector3{0, 1, 0});
        if (orientation == 0)
        {
            const float a = Half(p.angle);
            const float c = std::cos(a);
            const float s = std::sin(a);
            // Both axes must turn from the same old pair, so the new right is held back until up
            // is done. At a quarter turn right becomes the old up, and up the old right reversed.
            const Vector3 turnedRight = right * c + up * s;
            up = up * c - right * s;
            right = turnedRight;
        }
        // Size is the full edge length, and corners lie half of it from the centre along each
        // axis.
        const float h = Half(p.size) * 0.5f;
        const Vector4 color = UnpackColor(p.color);
        const uint32_t deviceColor = renderer->PackColor(color.x, color.y, color.z, color.w);
        const Vector3 r = right * h;
        const Vector3 u = up * h;
        // The corner order has to agree with the manager's quad index buffer, which supplies six
        // indices for these four vertices.
        quad[0] = {p.position - r - u, deviceColor, 0, 0, 0, 0};
        quad[1] = {p.position + r - u, deviceColor, 1, 0, 0, 0};
        quad[2] = {p.position - r + u, deviceColor, 0, 1, 0, 0};
        quad[3] = {p.position + r + u, deviceColor, 1, 1, 0, 0};
    }
    manager->EndCpuVertices();

    // The vertices are already in world space, so the emitter's own matrix must not be applied
    // again.
    renderer->SetMatrix(MATRIX_WORLD, Matrix4::Identity());
    renderer->SetPrimitiveType(PRIM_TRIANGLELIST);
    renderer->SetVertexBuffer(manager->GetCpuParticleVertexBuffer(), 0);
    renderer->SetIndexBuffer(manager->GetQuadIndexBuffer());
    renderer->SetVertexType(ParticleManager::kCpuParticleVertexType, 0, 0);
    renderer->SetCullMode(0);
    RenderPartWithMaterial(master->GetMaterial(), this, 0);
}

// Draws six indices per slot, dead ones included: an m_liveEnd of 3 gives 18 indices over 12
// vertices. m_liveEnd and m_firstVertex must still be those Render filled the buffer with, so
// Simulate must not run in between.
void ParticleInstance::DrawGeometry(int32_t)
{
    Renderer* renderer = Renderer::Get();
    if (renderer != nullptr && m_liveEnd != 0)
        renderer->DrawIndexed(m_liveEnd * 6, 0, static_cast<int32_t>(m_firstVertex));
}

} // namespace Keystone
