// 20,000 live game particles (ten effects of 2,000: orientations 0 to 3, half with noise, half
// with a colour curve) stepped and written as quads every frame into the game renderer's shared
// buffer on a renderer without a rasteriser (memory buffers, draws record nothing), against a
// plain loop over 20,000 float records doing the same integration, colours, sizes and corners.
// The effects pay for their packed records (half floats, byte colours); the ratio is what that
// packing may cost, and the frame must stay within its budget.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "bench/support/BenchEngine.h"
#include "bench/support/BenchSupport.h"
#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Noise.h"
#include "engine/kernel/Plugins.h"
#include "engine/kernel/Random.h"
#include "engine/particles/ParticleManager.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/VertexFormats.h"
#include "game/render/FiredParticle.h"
#include "game/render/RendererTundra.h"

namespace
{

using namespace Keystone;

// Effects 0, 4 and 8 get orientation 0, effects 1, 5 and 9 orientation 1, 2 and 6 orientation 2, 3
// and 7 orientation 3. Noise goes to the even ones, so it only ever meets orientations 0 and 2.
// The labels in main spell out 20000 and must follow a change of either count.
constexpr int kEffects = 10;
constexpr int kParticles = 2000;
constexpr float kFrame = 1.0f / 60.0f;
constexpr double kFrameBudgetMs = 3.0;

// The game renderer with memory-only buffers and no device behind them.
class NullGameRenderer : public RendererTundra
{
    KS_PLUGIN_CLASS(NullGameRenderer, "Renderer")

public:
    void onAllPluginsInit() override
    {
        RendererTundra::onAllPluginsInit();
        // Set after the base class has initialised, so that this value is the one that stays.
        m_DeviceReady = true;
    }
    RenderBuffer* CreateVertexBuffer(uint32_t count, uint32_t vertexType, int32_t flags, const void* data) override
    {
        return new RenderBuffer(RenderBuffer::kVertexBuffer, count, vertexType, flags, data);
    }
    RenderBuffer* CreateIndexBuffer(uint32_t count, int32_t flags, const void* data) override
    {
        // The qualified call runs Renderer's own implementation, whatever RendererTundra may
        // override.
        return Renderer::CreateIndexBuffer(count, flags, data);
    }
    // Binding, matrices and indexed draws end in these empty bodies, so what Render costs here is
    // the work done before them, chiefly filling the vertices.
    void SetVertexBuffer(RenderBuffer*, uint32_t) override {}
    void SetIndexBuffer(RenderBuffer*) override {}
    void SetMatrix(int32_t, const Matrix4&) override {}
    void DrawIndexed(uint32_t, uint32_t, int32_t) override {}
};

// The baseline's particle: everything as floats.
struct FloatParticle
{
    Vector3 position, velocity, acceleration, noise, noiseTarget;
    float remaining, life, size, sizeOffset, angle, spin;
    Vector4 color, offset;
    bool alive;
};

struct FloatVertex
{
    // u0 and v0 are the quad's corner coordinates; u1 carries the particle's age as a fraction of
    // its life and v1 is a constant 1.
    Vector3 position;
    uint32_t color;
    float u0, v0, u1, v1;
};

// Gives 0 to 0.99 in steps of 0.01, never 1: a draw of 1237 leaves 37 and returns 0.37. The
// unsigned cast comes before the modulo so that a negative draw cannot give a negative result.
float R100()
{
    return static_cast<float>(static_cast<uint32_t>(Random()) % 100u) * 0.01f;
}

// A zero vector has no direction, so +Z stands in for it; without that, a cross product of
// parallel vectors would divide by zero and spread NaNs into the corners.
Vector3 Unit(const Vector3& v)
{
    const float length = Length(v);
    return length > 0.0f ? v * (1.0f / length) : Vector3{0, 0, 1};
}

Vector4 Lerp4(const Vector4& a, const Vector4& b, float t)
{
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t};
}

// The effects' frame over plain floats: age, integrate, noise on half of them, the gradient
// colour, size, refill of the dead, then the quads of the four orientations.
class PlainLoop
{
public:
    // Both arrays get their full size here, four vertices to a particle, so Frame allocates
    // nothing while it is timed.
    PlainLoop() : m_Particles(kEffects * kParticles), m_Vertices(4 * kEffects * kParticles)
    {
        // With each slot dead, the first Frame emits the whole pool and integrates nothing.
        for (FloatParticle& p : m_Particles)
            p.alive = false;
    }

    // Works in two passes, first ageing or refilling each slot, then writing its quad. A slot
    // refilled in the first pass is drawn in the second, so a frame writes all 20,000 quads.
    void Frame(const Vector3& eye)
    {
        for (int e = 0; e < kEffects; ++e)
        {
            // Must pick the same effects as the NoiseScale branch in BM_GameParticles, or the two
            // sides do different work.
            const bool noisy = e % 2 == 0;
            for (int i = 0; i < kParticles; ++i)
            {
                FloatParticle& p = m_Particles[static_cast<std::size_t>(e * kParticles + i)];
                // A slot that is dead or has run out falls through to the emission below in this
                // same pass; a live one is updated and leaves by the continue.
                if (p.alive && p.remaining > 0.0f)
                {
                    p.angle += p.spin * kFrame;
                    // Velocity moves before position, so the new velocity is what carries the
                    // particle: 3 upwards with acceleration -1 becomes about 2.983, a rise of
                    // about 0.0497 this frame.
                    p.velocity = p.velocity + p.acceleration * kFrame;
                    p.position = p.position + p.velocity * kFrame;
                    p.remaining -= kFrame;
                    if (noisy)
                    {
                        p.position = p.position + p.noise * kFrame;
                        // Closes a tenth of the gap to the target each frame. A gap of 1 shrinks
                        // to about 0.314 after 11 frames, whose square is below 0.1, and a new
                        // target is then taken from the current position.
                        p.noise = p.noise + (p.noiseTarget - p.noise) * 0.1f;
                        if (LengthSquared(p.noise - p.noiseTarget) < 0.1f)
                            p.noiseTarget = {PerlinNoise1DFractal(p.position.x, 2.0f),
                                             PerlinNoise1DFractal(p.position.y, 2.0f),
                                             PerlinNoise1DFractal(p.position.z, 2.0f)};
                    }
                    // Runs from 0 at birth towards 1. The time left was checked before it was
                    // reduced, so t can end slightly above 1 on a particle's last frame; the slot
                    // is refilled on the next.
                    const float t = 1.0f - p.remaining / p.life;
                    p.size = (p.sizeOffset + 0.2f) * (1.0f - t) + 1.0f * t;
                    // Two straight segments meet at t = 0.5. At t = 0.25 the first gives (1, 0.75,
                    // 0, 1); at t = 0.75 the second gives (1, 0.25, 0, 0.5).
                    const Vector4 base = t < 0.5f ? Lerp4({1, 1, 0, 1}, {1, 0.5f, 0, 1}, 2.0f * t)
                                                  : Lerp4({1, 0.5f, 0, 1}, {1, 0, 0, 0}, (t - 0.5f) * 2.0f);
                    // Alpha fades a second time by 1 - t: at t = 0.75 with no offset it is 0.25 *
                    // 0.5 = 0.125.
                    p.color = {base.x + p.offset.x, base.y + p.offset.y, base.z + p.offset.z,
                               (1.0f - t) * (base.w + p.offset.w)};
                    continue;
                }
                p.alive = true;
                // One draw sets both life and size offset, so longer-lived particles are also
                // larger: 0.5 gives a life of 1.5 s and an offset of 0.05.
                const float r0 = R100();
                p.position = {2.0f * R100() - 1.0f, 2.0f * R100() - 1.0f, 2.0f * R100() - 1.0f};
                p.velocity = Unit({RandomSigned(), RandomSigned(), RandomSigned()}) + Vector3{0, 3, 0};
                p.acceleration = {2.0f * R100() - 1.0f, -1.0f, 2.0f * R100() - 1.0f};
                p.offset = {R100() - 0.5f, R100() - 0.5f, R100() - 0.5f, R100() - 0.5f};
                // Shared by the starting angle, within a quarter turn either way, and the spin,
                // which stays near 0.51 radians a second.
                const float q = R100() - 0.5f;
                p.angle = q * 3.1415927f;
                p.spin = (30.0f + q) * 0.017f;
                p.life = 2.0f * r0 + 1.0f * (1.0f - r0);
                p.remaining = p.life;
                p.size = 0.2f;
                p.sizeOffset = 0.1f * r0;
                // The target is not reset on emission, so a slot's new particle starts from a
                // tenth of the one its predecessor left.
                p.noise = p.noiseTarget * 0.1f;
                p.color = {1, 1, 0, 1};
            }
        }
        FloatVertex* out = m_Vertices.data();
        for (int e = 0; e < kEffects; ++e)
        {
            const int orientation = e % 4;
            for (int i = 0; i < kParticles; ++i)
            {
                const FloatParticle& p = m_Particles[static_cast<std::size_t>(e * kParticles + i)];
                const Vector3 view = p.position - eye;
                Vector3 n = view;
                Vector3 w{0, 1, 0};
                // Being perpendicular to the view, this makes right follow the velocity as seen
                // from the eye, which aligns the quad with its motion.
                if (orientation == 1)
                    w = Unit(Cross(view, p.velocity));
                else if (orientation == 2)
                    n = p.velocity;
                else if (orientation == 3)
                    n = {0, 0, -1};
                n = Unit(n);
                // Within about 8 degrees of parallel, the cross product below would be too short
                // to give a steady direction, so another reference axis is used.
                if (std::fabs(Dot(w, n)) > 0.99f)
                    w = {0, 0, 1};
                Vector3 right = Unit(Cross(w, n));
                Vector3 up = Unit(Cross(right, n));
                if (orientation == 0 || orientation == 3)
                {
                    const float c = std::cos(p.angle);
                    const float s = std::sin(p.angle);
                    // Kept apart because up must be turned with the old right. At 90 degrees right
                    // becomes the old up, and up becomes the old right negated.
                    const Vector3 turned = right * c + up * s;
                    up = up * c - right * s;
                    right = turned;
                }
                const float h = (p.size + p.sizeOffset) * 0.5f;
                const uint32_t color = PackColorBytes(p.color.x, p.color.y, p.color.z, p.color.w);
                // Worked out again rather than kept from the first pass, since a particle emitted
                // this frame never computed it; for that one it is 0.
                const float a = 1.0f - p.remaining / p.life;
                out[0] = {p.position - right * h - up * h, color, 0, 0, a, 1};
                out[1] = {p.position + right * h - up * h, color, 1, 0, a, 1};
                out[2] = {p.position - right * h + up * h, color, 0, 1, a, 1};
                out[3] = {p.position + right * h + up * h, color, 1, 1, a, 1};
                out += 4;
            }
        }
        // Nothing else reads the vertices, so this keeps the compiler from dropping the writes
        // being timed.
        benchmark::DoNotOptimize(m_Vertices.data());
    }

private:
    std::vector<FloatParticle> m_Particles;
    std::vector<FloatVertex> m_Vertices;
};

void BM_GameParticles(benchmark::State& state)
{
    KeystoneBench::BenchEngine engine("game-particles");
    auto* renderer = CreatePlugin<NullGameRenderer>(engine.Root());
    auto* manager = CreatePlugin<ParticleManager>(engine.Root());
    CreatePlugin<FiredParticle>(manager);
    CreatePlugin<FiredParticleInstance>(manager);
    engine.Start(0);
    // Seeded after Start, so that random numbers drawn during start-up cannot shift the sequence.
    SeedRandom(3);

    std::vector<FiredParticleInstance*> effects;
    for (int i = 0; i < kEffects; ++i)
    {
        auto* master = dynamic_cast<FiredParticle*>(
            manager->CreateResource(FiredParticle::ClassKey, ("Effect" + std::to_string(i)).c_str()));
        // These settings have their counterparts as literals in PlainLoop::Frame (life 1 to 2,
        // size 0.2 to 1, speed 3 upwards, the three colours); change both together or the ratio
        // compares different work.
        master->Set("MaxParticles", SValue::FromInt(kParticles));
        master->Set("EmitRate", SValue::FromFloat(-1)); // refills every freed slot
        master->Set("LifeTime", SValue::FromVector2({1, 2}));
        master->Set("Size", SValue::FromVector2({0.2f, 1.0f}));
        master->Set("SizeRandom", SValue::FromVector2({0, 0.1f}));
        master->Set("InitialSpeed", SValue::FromVector3({0, 3, 0}));
        master->Set("SpeedRandom", SValue::FromVector3({1, 1, 1}));
        master->Set("InitialAcceleration", SValue::FromVector3({0, -1, 0}));
        master->Set("AccelerationRandom", SValue::FromVector3({1, 0, 1}));
        master->Set("EmitterSize", SValue::FromVector3({1, 1, 1}));
        master->Set("ColorRandom", SValue::FromVector4({1, 1, 1, 1}));
        master->Set("InitialRotSpeed", SValue::FromFloat(30));
        master->Set("RotSpeedRandom", SValue::FromFloat(1));
        master->Set("Orientation", SValue::FromEnum(i % 4));
        master->Set("StartColor", SValue::FromVector4({1, 1, 0, 1}));
        master->Set("MidColor", SValue::FromVector4({1, 0.5f, 0, 1}));
        master->Set("EndColor", SValue::FromVector4({1, 0, 0, 0}));
        if (i % 2 == 0)
            master->Set("NoiseScale", SValue::FromVector4({1, 1, 1, 0.1f}));
        else
        {
            // The keys at 0, 0.5 and 1 repeat the start, middle and end colours, so one gradient
            // in the plain loop serves both kinds of effect.
            master->Set("ColorsCurve", SValue::FromString("{0, (1,1,0,1), 2} {0.5, (1,0.5,0,1), 2} {1, (1,0,0,0), 2}"));
            master->Set("ColorSamples", SValue::FromInt(64)); // baked, as effects that run often are
        }
        master->onLoad();
        auto* instance = dynamic_cast<FiredParticleInstance*>(master->GetInstance());
        instance->onLoad();
        effects.push_back(instance);
    }
    PlainLoop plain;
    // Without a camera the quads face the origin; the loop's do too. Both settle into a steady
    // pool first.
    for (int frame = 0; frame < 130; ++frame)
    {
        // 130 frames are about 2.17 s, more than the longest life of 2 s, so the first generation
        // has died out and refills are spread over the frames before timing starts.
        for (FiredParticleInstance* effect : effects)
            effect->Simulate(kFrame, Vector3{});
        plain.Frame({});
    }

    // A frame that wrote nothing would make the effects look cheap: check they are alive and draw.
    uint32_t live = 0;
    for (FiredParticleInstance* effect : effects)
        live += effect->CountAlive();
    // Rendered once before the check, because the vertex position tested below only tells
    // something after a draw.
    for (FiredParticleInstance* effect : effects)
        effect->Render();
    // The product is taken before the division: 20,000 * 9 / 10 asks for at least 18,000 live
    // particles.
    if (live < kEffects * kParticles * 9 / 10 || renderer->GetNextDynamicVertex() == 0)
    {
        state.SkipWithError("the effects drew nothing");
        return;
    }

    KeystoneBench::MeasurePair(
        state,
        [&]
        {
            // Each effect is stepped and drawn before the next, while the plain loop steps all its
            // particles and then writes all the quads.
            for (FiredParticleInstance* effect : effects)
            {
                effect->Simulate(kFrame, Vector3{});
                effect->Render();
            }
        },
        [&] { plain.Frame({}); });
    // Counts one side's particles, 20,000 an iteration, although both sides run in it.
    state.SetItemsProcessed(state.iterations() * kEffects * kParticles);
}
BENCHMARK(BM_GameParticles)->UseManualTime()->Repetitions(KeystoneBench::kMinRepetitions)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Entries find their figures by the benchmark function's name, so renaming it means changing
    // both strings. The ratio limit lets the effects take up to three times the plain loop's time.
    return KeystoneBench::RunAndReport(
        argc, argv,
        {.counters = {{"20000 game particles / plain float loop", "BM_GameParticles", "ratio", 3.0}},
         .frames = {{"20000 game particles, a frame", "BM_GameParticles", kFrameBudgetMs, kFrameBudgetMs}}});
}
