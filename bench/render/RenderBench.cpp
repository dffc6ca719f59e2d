// Draw submission: 10,000 small draws per frame issued three ways in the same program and the same
// GL context: raw GL calls, the device layer, and the renderer's state setters with DrawIndexed.
// Each comes bare (same state every draw) and with a world matrix per draw; every draw is a real
// triangle that covers pixels of the target, the world matrices spreading them over it, and a side
// whose batch covered no pixel fails. The sides of each ratio run one batch each, one after the
// other, in every iteration. Raw GL runs two ways, the world matrix as a plain uniform and as 64
// bytes written into a uniform buffer of registers (what the layer does); which one is faster
// depends on the driver, so the layer is held against the faster of the two and the program says
// which that was. Also the immediate renderer's vertex rate. Limits: the layer within 1.1x of raw
// GL with unchanged state and 1.3x with a world matrix per draw, the renderer within 1.3x of the
// layer.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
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

// The world registers, c13..c16, and the colour, c20, as the layer's shader reads them.
constexpr int kWorldRegister = 13;
constexpr int kColourRegister = 20;
constexpr int kRegisters = kColourRegister + 1;
// The raw side's block takes a binding point of its own, past the layer's (one per stage).
constexpr GLuint kRawBinding = 2;

GLuint LinkProgram(const char* vsText, const char* psText)
{
    GLuint vs = glCreateShader(GL_VERTEX_SHADER);
    glShaderSource(vs, 1, &vsText, nullptr);
    glCompileShader(vs);
    GLuint ps = glCreateShader(GL_FRAGMENT_SHADER);
    glShaderSource(ps, 1, &psText, nullptr);
    glCompileShader(ps);
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, ps);
    glLinkProgram(program);
    glDeleteShader(vs);
    glDeleteShader(ps);
    return program;
}

// The same draws straight on GL, in the device's context, two ways: the world matrix and colour as
// plain uniforms, or as registers in a uniform buffer the way the layer keeps them.
struct RawGl
{
    GLuint uniformProgram = 0, bufferProgram = 0, vao = 0, vbo = 0, ibo = 0, registers = 0;
    GLint worldLoc = -1, colourLoc = -1;

    RawGl()
    {
        const char* psText = "#version 330\nin vec4 c; out vec4 o; void main(){ o = c; }\n";
        uniformProgram = LinkProgram(
            "#version 330\nlayout(location=0) in vec3 p; uniform mat4 W; uniform vec4 C; out vec4 c;\n"
            "void main(){ gl_Position = W * vec4(p, 1.0); c = C; }\n",
            psText);
        worldLoc = glGetUniformLocation(uniformProgram, "W");
        colourLoc = glGetUniformLocation(uniformProgram, "C");
        bufferProgram = LinkProgram(
            "#version 330\nlayout(location=0) in vec3 p;\n"
            "layout(std140) uniform Registers { vec4 r[21]; };\nout vec4 c;\n"
            "void main(){ gl_Position = vec4(p, 1.0) * mat4(r[13], r[14], r[15], r[16]); c = r[20]; }\n",
            psText);
        glUniformBlockBinding(bufferProgram, glGetUniformBlockIndex(bufferProgram, "Registers"), kRawBinding);
        GLint previousBuffer = 0;
        glGetIntegerv(GL_UNIFORM_BUFFER_BINDING, &previousBuffer);
        glGenBuffers(1, &registers);
        glBindBuffer(GL_UNIFORM_BUFFER, registers);
        glBufferData(GL_UNIFORM_BUFFER, kRegisters * 16, nullptr, GL_DYNAMIC_DRAW);
        glBindBufferRange(GL_UNIFORM_BUFFER, kRawBinding, registers, 0, kRegisters * 16);
        glBindBuffer(GL_UNIFORM_BUFFER, GLuint(previousBuffer));
        GLint previousVao = 0;
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &previousVao);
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
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glBindVertexArray(GLuint(previousVao));
    }
    ~RawGl()
    {
        // Deleting a buffer bound to an indexed binding point also unbinds GL_UNIFORM_BUFFER's
        // generic binding on Mesa, where the device keeps its register buffer.
        GLint layerBuffer = 0;
        glGetIntegerv(GL_UNIFORM_BUFFER_BINDING, &layerBuffer);
        glDeleteBuffers(1, &vbo);
        glDeleteBuffers(1, &ibo);
        glDeleteBuffers(1, &registers);
        glBindBuffer(GL_UNIFORM_BUFFER, GLuint(layerBuffer));
        glDeleteVertexArrays(1, &vao);
        glDeleteProgram(uniformProgram);
        glDeleteProgram(bufferProgram);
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
    std::map<std::string, int> fewestCovered; // by side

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

    // The pixels the side's batch covered; the fewest over every batch of that side is kept.
    void Covered(const char* side)
    {
        std::vector<uint8_t> pixels(64 * 64 * 4);
        glReadPixels(0, 0, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        int covered = 0;
        for (std::size_t i = 0; i < pixels.size(); i += 4)
            covered += pixels[i] > 128 ? 1 : 0;
        auto [it, added] = fewestCovered.try_emplace(side, covered);
        if (!added)
            it->second = std::min(it->second, covered);
    }

    // The same draws straight on GL, in the device's context and into its target: the world matrix
    // as a plain uniform (inBuffer false) or as the 64 bytes of its registers written into the
    // uniform buffer the program reads, one glBufferSubData a draw.
    double Raw(bool perDrawMatrix, bool inBuffer)
    {
        ClearBackBuffer();
        // The device keeps its own vertex array, program and uniform buffer bound; they are put
        // back afterwards.
        GLint layerVao = 0, layerProgram = 0, layerBuffer = 0;
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &layerVao);
        glGetIntegerv(GL_CURRENT_PROGRAM, &layerProgram);
        glGetIntegerv(GL_UNIFORM_BUFFER_BINDING, &layerBuffer);
        const double start = KeystoneBench::ThreadSeconds();
        // The device's framebuffer and states stay as its last draw left them.
        glBindVertexArray(gl.vao);
        if (inBuffer)
        {
            glUseProgram(gl.bufferProgram);
            glBindBuffer(GL_UNIFORM_BUFFER, gl.registers);
            glBufferSubData(GL_UNIFORM_BUFFER, kColourRegister * 16, 16, kColour);
            glBufferSubData(GL_UNIFORM_BUFFER, kWorldRegister * 16, 64, g_WorldRegisters[0]);
            for (int i = 0; i < kDraws; ++i)
            {
                if (perDrawMatrix)
                    glBufferSubData(GL_UNIFORM_BUFFER, kWorldRegister * 16, 64, g_WorldRegisters[i]);
                glDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, nullptr);
            }
        }
        else
        {
            glUseProgram(gl.uniformProgram);
            glUniform4fv(gl.colourLoc, 1, kColour);
            glUniformMatrix4fv(gl.worldLoc, 1, GL_FALSE, g_World[0]);
            for (int i = 0; i < kDraws; ++i)
            {
                if (perDrawMatrix)
                    glUniformMatrix4fv(gl.worldLoc, 1, GL_FALSE, g_World[i]);
                glDrawElements(GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, nullptr);
            }
        }
        Finish();
        const double spent = KeystoneBench::ThreadSeconds() - start;
        Covered(inBuffer ? "raw GL, uniform buffer" : "raw GL, plain uniform");
        glBindBuffer(GL_UNIFORM_BUFFER, GLuint(layerBuffer));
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
        Covered("device layer");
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
        Covered("renderer");
        return spent;
    }
};

// A side that drew nothing measured nothing: the benchmark fails.
void Report(benchmark::State& state, const Batches& batches)
{
    int fewest = 64 * 64;
    for (const auto& [side, covered] : batches.fewestCovered)
    {
        fewest = std::min(fewest, covered);
        if (covered == 0)
            state.SkipWithError((side + ": the draws covered no pixel").c_str());
    }
    state.counters["pixels"] = fewest;
    state.SetItemsProcessed(state.iterations() * kDraws);
}

// Which raw GL way was the faster in each run of a LayerAgainstRaw benchmark, printed after the
// limits. The library's first runs only find the iteration count; the repetitions are the last.
constexpr int kRepetitions = KeystoneBench::kMinRepetitions;
// The layer's seconds per repetition (three times that in all): the smaller of two raw ways in a
// repetition is the luckier one, by more the fewer iterations there are to even out the noise of a
// shared machine.
constexpr double kLayerAgainstRawSeconds = 1.5;
std::map<std::string, std::vector<const char*>> g_FasterRaw;

// The layer against both raw GL ways, the three batches one after the other in every iteration (in
// turn first); the ratio is the layer's time over the faster raw way's in the repetition.
void LayerAgainstRaw(benchmark::State& state, bool perDrawMatrix)
{
    Batches batches;
    double layer = 0.0, uniform = 0.0, buffer = 0.0;
    int first = 0;
    for (auto _ : state)
    {
        double layerSpent = 0.0;
        for (int k = 0; k < 3; ++k)
            switch ((first + k) % 3)
            {
                case 0:
                    layerSpent = batches.Layer(perDrawMatrix);
                    break;
                case 1:
                    uniform += batches.Raw(perDrawMatrix, false);
                    break;
                default:
                    buffer += batches.Raw(perDrawMatrix, true);
                    break;
            }
        state.SetIterationTime(layerSpent);
        layer += layerSpent;
        first = (first + 1) % 3;
    }
    const bool bufferFaster = buffer < uniform;
    const char* faster = bufferFaster ? "uniform buffer" : "plain uniform";
    g_FasterRaw[perDrawMatrix ? "world matrix per draw" : "same state"].push_back(faster);
    state.SetLabel(std::string("faster raw GL: ") + faster);
    KeystoneBench::PairTotals totals;
    totals.Add(layer, std::min(uniform, buffer));
    totals.Report(state);
    const double iterations = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["uniform_ns"] = uniform / iterations * 1e9;
    state.counters["buffer_ns"] = buffer / iterations * 1e9;
    Report(state, batches);
}

void PrintFasterRaw()
{
    for (const auto& [draws, runs] : g_FasterRaw)
    {
        const auto repetitions = std::min<std::ptrdiff_t>(std::ptrdiff_t(runs.size()), kRepetitions);
        const auto buffer = std::count_if(runs.end() - repetitions, runs.end(),
                                          [](const char* f) { return std::string(f) == "uniform buffer"; });
        std::printf("%s: the faster raw GL way was the uniform buffer in %ld of %ld repetitions, the plain "
                    "uniform in %ld\n",
                    draws.c_str(), long(buffer), long(repetitions), long(repetitions - buffer));
    }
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
    ->MinTime(kLayerAgainstRawSeconds)
    ->Repetitions(kRepetitions);
BENCHMARK_CAPTURE(LayerAgainstRaw, world_per_draw, true)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(kLayerAgainstRawSeconds)
    ->Repetitions(kRepetitions);
BENCHMARK_CAPTURE(RendererAgainstLayer, bare, false)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Repetitions(kRepetitions);
BENCHMARK_CAPTURE(RendererAgainstLayer, world_per_draw, true)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Repetitions(kRepetitions);
BENCHMARK(ImmediateVertices);

int main(int argc, char** argv)
{
    const int status = KeystoneBench::RunAndReport(
        argc, argv,
        {.counters = {
             {"10,000 draws, same state: device layer / faster raw GL", "LayerAgainstRaw/bare", "ratio", 1.1},
             {"10,000 draws, world matrix per draw: device layer / faster raw GL",
              "LayerAgainstRaw/world_per_draw", "ratio", 1.3},
             {"10,000 draws, same state: renderer / device layer", "RendererAgainstLayer/bare", "ratio", 1.3},
             {"10,000 draws, world matrix per draw: renderer / device layer",
              "RendererAgainstLayer/world_per_draw", "ratio", 1.3},
         }});
    PrintFasterRaw();
    return status;
}
