// Four engine emitters of 8,192 particles, simulated and written as quads every frame on a
// renderer without a rasteriser (the buffers are memory only, draws record nothing), against a
// plain loop over float records doing the same integration, size, colour and quad corners. The
// emitters pay for their packed records (half floats, byte directions and colours): the limit
// is what that packing may cost.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "bench/support/BenchEngine.h"
#include "bench/support/BenchSupport.h"
#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Plugins.h"
#include "engine/kernel/Random.h"
#include "engine/particles/Particle.h"
#include "engine/particles/ParticleManager.h"
#include "engine/render/Renderer.h"

namespace
{

using namespace Keystone;

constexpr int kEmitters = 4;
constexpr int kParticles = 8192;
constexpr float kFrame = 1.0f / 60.0f;

// A renderer with memory-only buffers and no device: what the emitters write is kept, nothing
// is drawn.
class NullRenderer : public Renderer
{
    KS_PLUGIN_CLASS(NullRenderer, "Renderer")
};

// The baseline's particle: everything as floats.
struct FloatParticle
{
    Vector3 position, velocity, acceleration;
    float age, life, size, angle, rotationSpeed;
    Vector4 color, offset;
    bool alive;
};

struct FloatVertex
{
    Vector3 position;
    uint32_t color;
    float u, v, u1, v1;
};

float Random01()
{
    return static_cast<float>(static_cast<uint32_t>(Random()) % 100u) * 0.01f;
}

Vector3 Unit(const Vector3& v)
{
    const float length = Length(v);
    return length > 0.0f ? v * (1.0f / length) : Vector3{0, 0, 1};
}

// The same frame as the emitters' over plain floats: age, integrate, fade, refill the dead,
// then camera-facing quads with turned corners.
class PlainLoop
{
public:
    PlainLoop() : m_Particles(kEmitters * kParticles), m_Vertices(4 * kParticles * kEmitters)
    {
        for (FloatParticle& p : m_Particles)
            p.alive = false;
    }

    void Frame(const Vector3& eye)
    {
        for (FloatParticle& p : m_Particles)
        {
            if (p.alive && p.age < p.life)
            {
                p.velocity = p.velocity + p.acceleration * kFrame;
                p.position = p.position + p.velocity * kFrame;
                p.angle += p.rotationSpeed * kFrame;
                p.age += kFrame;
                const float s = p.age / p.life;
                p.size = 0.2f * (1.0f - s) + 1.0f * s;
                p.color = Vector4{1.0f - s + p.offset.x, 0.5f + p.offset.y, s + p.offset.z,
                                  (1.0f - s) * (1.0f + p.offset.w)};
                continue;
            }
            p.alive = true;
            p.position = {2.0f * Random01() - 1.0f, 2.0f * Random01() - 1.0f, 2.0f * Random01() - 1.0f};
            p.velocity = {2.0f * Random01() - 1.0f, 3.0f + 2.0f * Random01() - 1.0f, 2.0f * Random01() - 1.0f};
            p.acceleration = {2.0f * Random01() - 1.0f, -1.0f, 2.0f * Random01() - 1.0f};
            p.offset = {Random01() - 0.5f, Random01() - 0.5f, Random01() - 0.5f, Random01() - 0.5f};
            p.angle = (Random01() - 0.5f) * 3.1415927f;
            p.rotationSpeed = 0.5f;
            p.size = 0.2f;
            p.age = Random01();
            p.life = 2.0f;
            p.color = {1, 0.5f, 0, 1};
        }
        Renderer* renderer = Renderer::Get();
        FloatVertex* out = m_Vertices.data();
        for (const FloatParticle& p : m_Particles)
        {
            const Vector3 n = Unit(p.position - eye);
            Vector3 hint{0, 1, 0};
            if (std::fabs(Dot(hint, n)) > 0.9f)
                hint = {0, 0, 1};
            Vector3 right = Unit(Cross(hint, n));
            Vector3 up = Unit(Cross(right, Unit(Cross(hint, right))));
            const float c = std::cos(p.angle);
            const float s = std::sin(p.angle);
            const Vector3 turned = right * c + up * s;
            up = up * c - right * s;
            right = turned;
            const float h = p.size * 0.5f;
            const uint32_t color = renderer->PackColor(p.color.x, p.color.y, p.color.z, p.color.w);
            out[0] = {p.position - right * h - up * h, color, 0, 0, 0, 0};
            out[1] = {p.position + right * h - up * h, color, 1, 0, 0, 0};
            out[2] = {p.position - right * h + up * h, color, 0, 1, 0, 0};
            out[3] = {p.position + right * h + up * h, color, 1, 1, 0, 0};
            out += 4;
        }
        benchmark::DoNotOptimize(m_Vertices.data());
    }

private:
    std::vector<FloatParticle> m_Particles;
    std::vector<FloatVertex> m_Vertices;
};

void BM_FourEmitters(benchmark::State& state)
{
    KeystoneBench::BenchEngine engine("particles");
    CreatePlugin<NullRenderer>(engine.Root());
    auto* manager = CreatePlugin<ParticleManager>(engine.Root());
    engine.Start(0);
    SeedRandom(3);

    std::vector<ParticleInstance*> emitters;
    for (int i = 0; i < kEmitters; ++i)
    {
        auto* master = dynamic_cast<Particle*>(manager->CreateResource(Particle::ClassKey, "Emitter"));
        master->Set("MaxParticles", SValue::FromInt(kParticles));
        master->Set("EmitRate", SValue::FromFloat(0.0001f)); // refills every dead slot at once
        master->Set("LifeTime", SValue::FromVector2({1, 2}));
        master->Set("Size", SValue::FromVector2({0.2f, 1.0f}));
        master->Set("Speed", SValue::FromVector3({0, 3, 0}));
        master->Set("SpeedRandom", SValue::FromVector3({1, 1, 1}));
        master->Set("Acceleration", SValue::FromVector3({0, -1, 0}));
        master->Set("AccelerationRandom", SValue::FromVector3({1, 0, 1}));
        master->Set("CreationRadius", SValue::FromFloat(1));
        master->Set("ColorRandom", SValue::FromVector4({1, 1, 1, 1}));
        master->Set("RotSpeed", SValue::FromFloat(30));
        master->Set("RotSpeedRand", SValue::FromFloat(1));
        master->onLoad();
        auto* instance = dynamic_cast<ParticleInstance*>(master->GetInstance());
        instance->onLoad();
        emitters.push_back(instance);
    }
    PlainLoop plain;
    // Without a camera the emitters face the origin; the loop does too. Settle both sides into a steady pool first.
    for (int frame = 0; frame < 130; ++frame)
    {
        for (ParticleInstance* emitter : emitters)
            emitter->Simulate(kFrame);
        plain.Frame({});
    }

    // A frame that wrote nothing would make the emitters look cheap: check they draw.
    manager->Update();
    uint32_t live = 0;
    for (ParticleInstance* emitter : emitters)
    {
        emitter->Render();
        live += emitter->GetLiveEnd();
    }
    if (live < kEmitters * kParticles / 2 || manager->GetCpuVertexCursor() == 0)
    {
        state.SkipWithError("the emitters drew nothing");
        return;
    }

    KeystoneBench::MeasurePair(
        state,
        [&]
        {
            manager->Update();
            for (ParticleInstance* emitter : emitters)
            {
                emitter->Simulate(kFrame);
                emitter->Render();
            }
        },
        [&] { plain.Frame({}); });
    state.SetItemsProcessed(state.iterations() * kEmitters * kParticles);
}
BENCHMARK(BM_FourEmitters)->UseManualTime()->Repetitions(KeystoneBench::kMinRepetitions)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return KeystoneBench::RunAndReport(
        argc, argv,
        {.counters = {
             {"four engine emitters of 8192 / plain float loop", "BM_FourEmitters", "ratio", 2.5},
         }});
}
