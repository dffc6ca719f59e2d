// Draw submission: 10,000 small draws per frame issued three ways in the same program and the same
// GL context: raw GL calls, the device layer, and the renderer's state setters with DrawIndexed.
// Each comes bare (same state every draw) and with a world matrix per draw; every draw is a real
// triangle that covers pixels of the target, the world matrices spreading them over it, and a side
// whose batch covered no pixel fails. The two sides of each ratio run one batch each, one after
// the other, in every iteration. Also the immediate renderer's vertex rate. Limits: renderer
// within 1.3x of the layer, layer within 1.5x of raw GL.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Plugins.h"
#include "engine/render/ImmediateRenderer.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/dx9/RenderBufferDX.h"
#include "engine/render/dx9/RendererDX.h"
#include "platform/gfx/ShaderCompiler.h"
#include "platform/gfx/detail/DeviceGL.h"
#include "tests/engine/render/RendererTree.h"

using namespace Keystone;

namespace
{

constexpr int kDraws = 10000;

// A right triangle with legs of a sixteenth of the target (about 8 pixels each way at 64 x 64).
const float kTriangle[] = {0, 0, 0.5f, 0.25f, 0, 0.5f, 0, 0.25f, 0.5f};
const uint16_t kOrder[] = {0, 1, 2};

const char* kShader = R"(
float4x4 World : register(c13);
float4 Colour : register(c20);
struct VSOut { float4 pos : POSITION; float4 c : COLOR0; };
VSOut VSMain(float3 pos : POSITION)
{
    VSOut o;
    o.pos = mul(float4(pos, 1), World);
    o.c = Colour;
    return o;
}
float4 PSMain(float4 c : COLOR0) : COLOR { return c; }
)";

struct VertexShaderIShader : IShader
{
    Gfx::VertexShader* vs;
    explicit VertexShaderIShader(Gfx::VertexShader* s) : vs(s) {}
    void* GetDeviceShader(const ShaderFeatureKey&, const char* const*) override { return vs; }
};
struct PixelShaderIShader : IShader
{
    Gfx::PixelShader* ps;
    explicit PixelShaderIShader(Gfx::PixelShader* s) : ps(s) {}
    void* GetDeviceShader(const ShaderFeatureKey&, const char* const*) override { return ps; }
};

// The renderer on a headless 64 x 64 device, with one small indexed triangle.
struct Scene
{
    Test::RendererTree tree;
    Plugins* root = nullptr;
    DX9::RendererDX* renderer = nullptr;
    RenderBuffer* vertices = nullptr;
    RenderBuffer* indices = nullptr;
    std::unique_ptr<Gfx::VertexShader> vs;
    std::unique_ptr<Gfx::PixelShader> ps;
    std::unique_ptr<VertexShaderIShader> vsShader;
    std::unique_ptr<PixelShaderIShader> psShader;

    Scene()
    {
        tree.Start(64, 64, false);
        root = tree.root;
        renderer = tree.renderer;
        vertices = renderer->CreateVertexBuffer(3, 1, 0, kTriangle);
        indices = renderer->CreateIndexBuffer(3, 0, kOrder);
        renderer->ProcessMainThreadCalls(true);
        Gfx::CompiledShader code;
        Gfx::CompileShader(kShader, {}, "VSMain", "vs_3_0", code);
        renderer->GetDevice()->CreateVertexShader(code.code, vs);
        Gfx::CompileShader(kShader, {}, "PSMain", "ps_3_0", code);
        renderer->GetDevice()->CreatePixelShader(code.code, ps);
        vsShader = std::make_unique<VertexShaderIShader>(vs.get());
        psShader = std::make_unique<PixelShaderIShader>(ps.get());
        // One draw through the renderer leaves the device (and GL) drawing into the back buffer
        // without depth test or culling; every benchmark draws into that same target.
        SetRendererState();
        renderer->DrawIndexed(3, 0, 0);
        glFinish();
    }

    void SetRendererState()
    {
        renderer->SetRenderTarget(Renderer::kBackBufferTarget, 0, 0);
        renderer->SetDepthTarget(Renderer::kBackBufferTarget, 0);
        renderer->SetDepthFunc(CMP_ALWAYS);
        renderer->SetDepthWrite(false);
        renderer->SetCullMode(0);
        renderer->SetBlendMode(kBlendReplace);
        renderer->SetShader(kStageVertex, vsShader.get(), nullptr, nullptr);
        renderer->SetShader(kStagePixel, psShader.get(), nullptr, nullptr);
        renderer->SetVertexType(1, 0, 0);
        renderer->SetVertexBuffer(vertices, 0);
        renderer->SetIndexBuffer(indices);
    }

    ~Scene()
    {
        vertices->Destroy();
        indices->Destroy();
        vs.reset();
        ps.reset();
        tree.Stop();
    }

    Gfx::Device* Device() { return renderer->GetDevice(); }
};

Scene& GetScene()
{
    static Scene scene;
    return scene;
}

void Finish()
{
    glFinish();
}

// Clears the device's target (outside the timing) so that Covered counts what the draws drew.
void ClearBackBuffer()
{
    GetScene().Device()->Clear(Gfx::ClearTarget, 0, 1.0f, 0);
    glFinish();
}

// The same draws straight on GL, in the device's context.
struct RawGl
{
    GLuint program = 0, vao = 0, vbo = 0, ibo = 0;
    GLint worldLoc = -1, colourLoc = -1;

    RawGl()
    {
        const char* vsText =
            "#version 330\nlayout(location=0) in vec3 p; uniform mat4 W; uniform vec4 C; out vec4 c;\n"
            "void main(){ gl_Position = W * vec4(p, 1.0); c = C; }\n";
        const char* psText = "#version 330\nin vec4 c; out vec4 o; void main(){ o = c; }\n";
        GLuint vs = glCreateShader(GL_VERTEX_SHADER);
        glShaderSource(vs, 1, &vsText, nullptr);
        glCompileShader(vs);
        GLuint ps = glCreateShader(GL_FRAGMENT_SHADER);
        glShaderSource(ps, 1, &psText, nullptr);
        glCompileShader(ps);
        program = glCreateProgram();
        glAttachShader(program, vs);
        glAttachShader(program, ps);
        glLinkProgram(program);
        glDeleteShader(vs);
        glDeleteShader(ps);
        worldLoc = glGetUniformLocation(program, "W");
        colourLoc = glGetUniformLocation(program, "C");
        glGenVertexArrays(1, &vao);
        glBindVertexArray(vao);
        glGenBuffers(1, &vbo);
        glBindBuffer(GL_ARRAY_BUFFER, vbo);
        glBufferData(GL_ARRAY_BUFFER, sizeof kTriangle, kTriangle, GL_STATIC_DRAW);
        glGenBuffers(1, &ibo);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof kOrder, kOrder, GL_STATIC_DRAW);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
        glEnableVertexAttribArray(0);
    }
    ~RawGl()
    {
        glDeleteBuffers(1, &vbo);
        glDeleteBuffers(1, &ibo);
        glDeleteVertexArrays(1, &vao);
        glDeleteProgram(program);
    }
};

float g_World[kDraws][16];
float g_WorldRegisters[kDraws][16]; // the transpose, as a row-vector engine uploads it

void FillWorlds()
{
    for (int i = 0; i < kDraws; ++i)
    {
        float* m = g_World[i];
        std::memset(m, 0, 64);
        m[0] = m[5] = m[10] = m[15] = 1;
        m[12] = float(i % 100) / 50.0f - 1.0f;
        m[13] = float(i / 100) / 50.0f - 1.0f;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                g_WorldRegisters[i][c * 4 + r] = m[r * 4 + c];
    }
}

const float kColour[4] = {1, 0, 0, 1};

// One batch of kDraws draws each way. A batch clears the target first and counts the pixels it
// covered afterwards, both outside its timing, and answers the processor seconds of its draws.
struct Batches
{
    Scene& scene = GetScene();
    RawGl gl;
    std::unique_ptr<Gfx::VertexDeclaration> decl;
    int fewestCovered = 64 * 64;

    Batches()
    {
        FillWorlds();
        const Gfx::VertexElement elements[] = {{0, 0, Gfx::DeclType::Float3, Gfx::DeclUsage::Position, 0}};
        scene.Device()->CreateVertexDeclaration(elements, decl);
        ResynchroniseRenderer();
    }

    ~Batches() { ResynchroniseRenderer(); }

    // The device layer set behind the renderer's back: the renderer sets everything again.
    void ResynchroniseRenderer()
    {
        scene.renderer->ResetRenderState(true);
        scene.SetRendererState();
        scene.renderer->DrawIndexed(3, 0, 0);
        glFinish();
    }

    void Covered()
    {
        std::vector<uint8_t> pixels(64 * 64 * 4);
        glReadPixels(0, 0, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        int covered = 0;
        for (std::size_t i = 0; i < pixels.size(); i += 4)
            covered += pixels[i] > 128 ? 1 : 0;
        fewestCovered = std::min(fewestCovered, covered);
    }

    // The same draws straight on GL, in the device's context and into its target.
    double Raw(bool perDrawMatrix)
    {
        ClearBackBuffer();
        // The device keeps its own vertex array and program bound; they are put back afterwards.
        GLint layerVao = 0, layerProgram = 0;
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &layerVao);
        glGetIntegerv(GL_CURRENT_PROGRAM, &layerProgram);
        const double start = KeystoneBench::ThreadSeconds();
        glUseProgram(gl.program); // the device's framebuffer and states stay as its last draw left them
        glBindVertexArray(gl.vao);
        glUniform4fv(gl.colourLoc, 1, kColour);
        glUniformMatrix4fv(gl.worldLoc, 1, GL_FALSE, g_World[0]);
        for (int i = 0; i < kDraws; ++i)
        {
            if (perDrawMatrix)
                glUniformMatrix4fv(gl.worldLoc, 1, GL_FALSE, g_World[i]);
            glDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, nullptr);
        }
        Finish();
        const double spent = KeystoneBench::ThreadSeconds() - start;
        Covered();
        glBindVertexArray(GLuint(layerVao));
        glUseProgram(GLuint(layerProgram));
        return spent;
    }

    double Layer(bool perDrawMatrix)
    {
        ClearBackBuffer();
        Gfx::Device* device = scene.Device();
        auto* vb = static_cast<DX9::RenderBufferDX*>(scene.vertices);
        auto* ib = static_cast<DX9::RenderBufferDX*>(scene.indices);
        const double start = KeystoneBench::ThreadSeconds();
        device->SetVertexDeclaration(decl.get());
        device->SetStreamSource(0, vb->GetDeviceVertexBuffer(), 0, 12);
        device->SetIndices(ib->GetDeviceIndexBuffer());
        device->SetVertexShader(scene.vs.get());
        device->SetPixelShader(scene.ps.get());
        device->SetVertexShaderConstantF(20, kColour, 1);
        device->SetVertexShaderConstantF(13, g_WorldRegisters[0], 4);
        for (int i = 0; i < kDraws; ++i)
        {
            if (perDrawMatrix)
                device->SetVertexShaderConstantF(13, g_WorldRegisters[i], 4);
            device->DrawIndexedPrimitive(Gfx::PrimitiveType::TriangleList, 0, 0, 3, 0, 1);
        }
        Finish();
        const double spent = KeystoneBench::ThreadSeconds() - start;
        Covered();
        return spent;
    }

    double Renderer(bool perDrawMatrix)
    {
        ResynchroniseRenderer();
        ClearBackBuffer();
        DX9::RendererDX* r = scene.renderer;
        Matrix4 world;
        const double start = KeystoneBench::ThreadSeconds();
        r->ResetRenderState(false);
        scene.SetRendererState();
        r->SetShaderConstantsF(kStageVertex, 20, kColour, 1);
        for (int i = 0; i < kDraws; ++i)
        {
            if (perDrawMatrix || i == 0)
            {
                // A row-vector matrix: the renderer uploads its transpose, as the layer bench does.
                std::memcpy(&world.m[0][0], g_World[perDrawMatrix ? i : 0], 64);
                r->SetMatrix(MATRIX_WORLD, world);
            }
            r->DrawIndexed(3, 0, 0);
        }
        Finish();
        const double spent = KeystoneBench::ThreadSeconds() - start;
        Covered();
        return spent;
    }
};

// A side that drew nothing measured nothing: the pair fails.
void Report(benchmark::State& state, const Batches& batches)
{
    state.counters["pixels"] = batches.fewestCovered;
    if (batches.fewestCovered == 0)
        state.SkipWithError("a side's draws covered no pixel");
    state.SetItemsProcessed(state.iterations() * kDraws);
}

// The layer against raw GL, and the renderer against the layer, one batch of each side after
// the other in every iteration.
void LayerAgainstRaw(benchmark::State& state, bool perDrawMatrix)
{
    Batches batches;
    KeystoneBench::MeasurePair(
        state, [&] { return batches.Layer(perDrawMatrix); }, [&] { return batches.Raw(perDrawMatrix); });
    Report(state, batches);
}

void RendererAgainstLayer(benchmark::State& state, bool perDrawMatrix)
{
    Batches batches;
    KeystoneBench::MeasurePair(
        state, [&] { return batches.Renderer(perDrawMatrix); }, [&] { return batches.Layer(perDrawMatrix); });
    Report(state, batches);
}

void ImmediateVertices(benchmark::State& state)
{
    Scene& scene = GetScene();
    ImmediateRenderer* im = ImmediateRenderer::Get();
    DX9::RendererDX* r = scene.renderer;
    r->ResetRenderState(true);
    r->SetRenderTarget(Renderer::kBackBufferTarget, 0, 0);
    r->SetDepthFunc(CMP_ALWAYS);
    r->SetScreenSpace2D(true);
    int64_t vertices = 0;
    for (auto _ : state)
    {
        im->Begin(PRIM_TRIANGLELIST);
        im->Color(1, 1, 1, 1);
        for (int i = 0; i < 3000; ++i)
            im->Vertex3(float(i % 64), float((i / 3) % 64), 0.5f);
        im->End();
        vertices += 3000;
    }
    Finish();
    state.SetItemsProcessed(vertices);
}

} // namespace

BENCHMARK_CAPTURE(LayerAgainstRaw, bare, false)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Repetitions(KeystoneBench::kMinRepetitions);
BENCHMARK_CAPTURE(LayerAgainstRaw, world_per_draw, true)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Repetitions(KeystoneBench::kMinRepetitions);
BENCHMARK_CAPTURE(RendererAgainstLayer, bare, false)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Repetitions(KeystoneBench::kMinRepetitions);
BENCHMARK_CAPTURE(RendererAgainstLayer, world_per_draw, true)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Repetitions(KeystoneBench::kMinRepetitions);
BENCHMARK(ImmediateVertices);

int main(int argc, char** argv)
{
    return KeystoneBench::RunAndReport(
        argc, argv,
        {.counters = {
             {"10,000 draws, same state: device layer / raw GL", "LayerAgainstRaw/bare", "ratio", 1.5},
             {"10,000 draws, world matrix per draw: device layer / raw GL", "LayerAgainstRaw/world_per_draw",
              "ratio", 1.5},
             {"10,000 draws, same state: renderer / device layer", "RendererAgainstLayer/bare", "ratio", 1.3},
             {"10,000 draws, world matrix per draw: renderer / device layer",
              "RendererAgainstLayer/world_per_draw", "ratio", 1.3},
         }});
}
