// A mission frame of the game's renderer on the headless device (llvmpipe through EGL) at 320 x 180,
// "GfxQuality" 4: a 256 x 256 terrain made by the terrain tool, 300 skinned characters of 500
// triangles and 30 bones, animated in their places, drawn with GPU palettes through the game
// material, 2,000 game particles written as quads into the renderer's shared buffer, the map's sun with both shadow
// splits, 8 point lights, bloom and colour correction; the game's own frame, ended by a read-back.
// Beside it in every iteration, the plain draw of the same geometry: every draw the game frame
// made (its buffers, targets, matrices and bone palettes, written down once after warm-up) drawn
// again by one fixed skinning shader pair, with no materials, sorting or other state changes.
// Limits (medians): the frame at most 50 ms of wall time, within 1.5x the plain draw. The software
// rasteriser runs its vertex work inside the draw calls on the calling thread, so the same frame
// is also measured with the device calls recorded instead of executed: the game's own share of
// the frame, held to the same 50 ms (95th percentile). The 50 ms of wall time is a graphics card's
// budget: on a device that rasterises on the processor (llvmpipe, softpipe) it is printed and
// marked not checked, while the ratio and the recorded frame's budget are checked everywhere.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/BenchShaderPair.h"
#include "bench/support/BenchSupport.h"
#include "engine/geometry/SkinModel.h"
#include "engine/geometry/SkinModelInstance.h"
#include "engine/geometry/SkinModelManager.h"
#include "engine/particles/ParticleManager.h"
#include "engine/render/PostProcess.h"
#include "game/flow/Config.h"
#include "engine/render/Light.h"
#include "game/render/FiredMaterial.h"
#include "game/render/FiredParticle.h"
#include "game/render/FiredPostProcess.h"
#include "game/render/ParticleMaterial.h"
#include "game/render/RendererTundra.h"
#include "platform/gfx/Device.h"
#include "tests/engine/geometry/SkinTestModels.h"
#include "tests/engine/render/MaterialTestSupport.h"
#include "tests/engine/render/RecordingDevice.h"
#include "tests/game/GamePictureSupport.h"
#include "tests/game/render/gl/GameLevelFixture.h"
#include "bench/game/BenchToolTerrain.h"

using namespace Keystone;
using namespace Keystone::Test;

namespace
{

constexpr uint16_t kMissionWidth = 320;
constexpr uint16_t kMissionHeight = 180;
constexpr uint32_t kMissionCells = 256;
constexpr int kMissionCharacters = 300;
constexpr int kMissionParticles = 2000;
constexpr int kMissionLamps = 8;
constexpr float kMissionStep = 1.0f / 60.0f;

// The plain side's pair: positions skinned by the palette where the layout carries weights (a
// layout without them reads weights (0, 0, 0, 1) and stands unskinned), then world, view and
// projection, in the prelude's registers; one colour.
const char* kPlainSkinShader = R"(
float4x4 View : register(c5);
float4x4 Projection : register(c9);
float4x4 World : register(c13);
float4 Palette[144] : register(c111);
struct VSOut { float4 pos : POSITION; };
VSOut VSMain(float3 position : POSITION, float4 indices : BLENDINDICES, float4 weights : BLENDWEIGHT)
{
    float4 p = float4(position, 1);
    if (dot(weights.xyz, float3(1, 1, 1)) > 0.001)
    {
        float3 skinned = float3(0, 0, 0);
        for (int i = 0; i < 4; ++i)
        {
            int index = (int)indices[i] * 3;
            skinned += mul(float3x4(Palette[index], Palette[index + 1], Palette[index + 2]), p) * weights[i];
        }
        p = float4(skinned, 1);
    }
    VSOut o;
    o.pos = mul(mul(mul(p, World), View), Projection);
    return o;
}
float4 PSMain() : COLOR { return float4(0.5, 0.5, 0.5, 1); }
)";

// The game renderer, able to write down one frame's draws (and clears) with what each drew
// from: buffers, layout, targets, matrices and the bone palette last uploaded.
class MissionRenderer : public RendererTundra
{
    KS_PLUGIN_CLASS(MissionRenderer, "Renderer")

public:
    enum Kind : uint8_t
    {
        kClearOnly,
        kList,
        kIndexed,
        kInstanced
    };
    struct Record
    {
        Kind kind = kList;
        bool clearColor = false;
        bool clearDepth = false;
        bool clearStencil = false;
        uint32_t count = 0;
        uint32_t start = 0;
        int32_t baseVertex = 0;
        uint32_t instances = 0;
        RenderBuffer* vertices[2] = {};
        RenderBuffer* indices = nullptr;
        uint32_t vertexType = 0;
        int32_t primitive = 0;
        RenderTexture* target = nullptr;
        RenderTexture* depth = nullptr;
        Matrix4 world, view, projection;
        int32_t palette = -1; // into palettes
    };

    void StartRecording()
    {
        records.clear();
        palettes.clear();
        m_Recording = true;
        m_PaletteBytes.clear();
        m_PaletteChanged = false;
    }
    void StopRecording() { m_Recording = false; }

    void SetMatrix(int32_t type, const Matrix4& matrix) override
    {
        RendererTundra::SetMatrix(type, matrix);
        if (type == MATRIX_WORLD)
            m_World = matrix;
        else if (type == MATRIX_VIEW)
            m_View = matrix;
        else if (type == MATRIX_PROJECTION)
            m_Projection = matrix;
    }
    void SetShaderConstants(int32_t stage, int32_t reg, const void* data, uint32_t bytes) override
    {
        RendererTundra::SetShaderConstants(stage, reg, data, bytes);
        if (m_Recording && reg == kPaletteRegister && data != nullptr)
        {
            m_PaletteBytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + bytes);
            m_PaletteChanged = true;
        }
    }
    void SetVertexBuffer(RenderBuffer* buffer, uint32_t stream) override
    {
        RendererTundra::SetVertexBuffer(buffer, stream);
        if (stream < 2)
            m_Vertices[stream] = buffer;
    }
    void SetIndexBuffer(RenderBuffer* buffer) override
    {
        RendererTundra::SetIndexBuffer(buffer);
        m_Indices = buffer;
    }
    void ClearTarget(uint8_t index) override
    {
        RendererTundra::ClearTarget(index);
        if (m_Recording && index == 0)
        {
            Record record = Current(kClearOnly);
            record.clearColor = true;
            records.push_back(record);
        }
    }
    void Clear(bool depth, bool stencil) override
    {
        RendererTundra::Clear(depth, stencil);
        if (m_Recording)
        {
            Record record = Current(kClearOnly);
            record.clearDepth = depth;
            record.clearStencil = stencil;
            records.push_back(record);
        }
    }
    void Draw(uint32_t vertexCount, uint32_t startVertex) override
    {
        RendererTundra::Draw(vertexCount, startVertex);
        if (m_Recording)
        {
            Record record = Current(kList);
            record.count = vertexCount;
            record.start = startVertex;
            records.push_back(record);
        }
    }
    void DrawIndexed(uint32_t indexCount, uint32_t startIndex, int32_t baseVertex) override
    {
        // The device back end draws an indexed draw as one instance of an instanced draw: written
        // down once, as the call made here.
        const bool outer = !m_InDraw;
        m_InDraw = true;
        RendererTundra::DrawIndexed(indexCount, startIndex, baseVertex);
        m_InDraw = !outer;
        if (m_Recording && outer)
        {
            Record record = Current(kIndexed);
            record.count = indexCount;
            record.start = startIndex;
            record.baseVertex = baseVertex;
            records.push_back(record);
        }
    }
    void DrawIndexedInstanced(uint32_t instanceCount, uint32_t indexCount, uint32_t startIndex,
                              int32_t baseVertex) override
    {
        const bool outer = !m_InDraw;
        m_InDraw = true;
        RendererTundra::DrawIndexedInstanced(instanceCount, indexCount, startIndex, baseVertex);
        m_InDraw = !outer;
        if (m_Recording && outer)
        {
            Record record = Current(kInstanced);
            record.instances = instanceCount;
            record.count = indexCount;
            record.start = startIndex;
            record.baseVertex = baseVertex;
            records.push_back(record);
        }
    }

    // The palette register as the skinned instances upload it.
    static constexpr int32_t kPaletteRegister = -3;

    std::vector<Record> records;
    std::vector<std::vector<uint8_t>> palettes;

private:
    Record Current(Kind kind)
    {
        Record record;
        record.kind = kind;
        record.vertices[0] = m_Vertices[0];
        record.vertices[1] = m_Vertices[1];
        record.indices = m_Indices;
        const PipelineState& state = GetState();
        record.vertexType = state.vertexType;
        record.primitive = state.primitiveType;
        record.target = state.renderTargets[0];
        record.depth = state.depthTarget;
        record.world = m_World;
        record.view = m_View;
        record.projection = m_Projection;
        if (kind != kClearOnly && m_PaletteChanged)
        {
            palettes.push_back(m_PaletteBytes);
            m_PaletteChanged = false;
        }
        // A skinned layout draws with the palette standing (the latest written down).
        if (kind != kClearOnly && !palettes.empty() && (state.vertexType & 0xFFu) == kSkinnedVertexType)
            record.palette = int32_t(palettes.size()) - 1;
        return record;
    }

    static constexpr uint32_t kSkinnedVertexType = 9;

    bool m_Recording = false;
    bool m_InDraw = false;
    bool m_PaletteChanged = false;
    std::vector<uint8_t> m_PaletteBytes;
    RenderBuffer* m_Vertices[2] = {};
    RenderBuffer* m_Indices = nullptr;
    Matrix4 m_World = Matrix4::Identity();
    Matrix4 m_View = Matrix4::Identity();
    Matrix4 m_Projection = Matrix4::Identity();
};

double WallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The level, its crowd and its effects, on the game's own plugin tree.
class MissionLevel : public GameLevelFixture
{
public:
    MissionLevel() : GameLevelFixture(std::filesystem::path(KS_SOURCE_DIR) / "data" / "base") {}
    void TestBody() override {}

    // Empty when the level stands; otherwise what failed.
    std::string Build()
    {
        SetUp();
        if (scene == nullptr || renderer == nullptr)
            return "the game's plugin tree did not start";
        if (auto* shaders = dynamic_cast<DX9::ShaderManagerDX*>(Plugins::Get(ShaderManager::ClassKey)))
            shaders->SetCacheWritePath((BasePath() / "shadercache_tmp.bin").string());
        renderer->SetAppliedWindowState(kMissionWidth, kMissionHeight, 0, false);
        renderer->SetVSync(false);
        renderer->CreateDevice();
        renderer->ProcessMainThreadCalls(true);
        if (!renderer->IsDeviceReady())
            return "no headless device";
        config->Set("GfxQuality", SValue::FromInt(4));
        config->Set("EnableShadowmaps", SValue::FromBool(true));
        config->Set("EnableShadowSplits", SValue::FromBool(true));
        config->Set("EnableGrass", SValue::FromBool(false));
        post->Set("EnableBloom", SValue::FromBool(true));
        post->Set("EnableColorCorrection", SValue::FromBool(true));
        if (std::string error = BuildTerrain(); !error.empty())
            return error;
        if (std::string error = BuildCrowd(); !error.empty())
            return error;
        BuildLamps();
        BuildParticles();
        // Frames until every shader, variant and target the frame draws with is built and loaded.
        for (int i = 0; i < 24; ++i)
            GameFrame();
        if (!renderer->IsDrawValid())
            return "the frame's draws stay invalid after warm-up";
        for (const char* profile : {"vs_3_0", "ps_3_0"})
        {
            Gfx::CompiledShader code;
            if (Gfx::CompileShader(kPlainSkinShader, {}, profile[0] == 'v' ? "VSMain" : "PSMain", profile, code) !=
                Gfx::Result::Ok)
                return "the plain pair does not compile: " + code.messages;
        }
        plain = std::make_unique<KeystoneBench::BenchShaderPair>(renderer, kPlainSkinShader);
        // One frame written down for the plain side.
        recorder->StartRecording();
        GameFrame();
        recorder->StopRecording();
        return {};
    }

    void Teardown()
    {
        plain.reset();
        for (SceneHost* host : hosts)
            host->Remove();
        hosts.clear();
        for (SceneHost* walker : characterHosts)
            walker->Remove();
        characterHosts.clear();
        TearDown();
    }

    // What the game does between frames, outside the time: the crowd animates, its places
    // written again, the effect steps, loads and the managers run. The characters keep their
    // places, so that every frame of either side draws the crowd the written-down frame drew: a
    // crowd walking on takes characters in and out of the view, a step can take one across the
    // edge, and the game's frame would draw more or fewer than the plain one by chance.
    void StepWorld()
    {
        for (std::size_t i = 0; i < characters.size(); ++i)
        {
            const float angle = float(i) * 0.021f;
            const float radius = 8.0f + float(i % 20) * 2.5f;
            const Vector3 at{radius * std::cos(angle), 0, radius * std::sin(angle)};
            Matrix4 world = LookAlongGround({-std::sin(angle), 0, std::cos(angle)});
            Matrix4SetTranslation(world, {at.x, Ground(at.x, at.z), at.z});
            characterHosts[i]->world = world;
            characters[i]->_UpdateAnimation(kMissionStep);
            characters[i]->Update();
        }
        if (effect != nullptr)
            effect->Simulate(kMissionStep, Matrix4GetTranslation(effectHost->world));
        RunLoads();
        renderer->ProcessMainThreadCalls(true);
        Frame();
    }

    // The game's frame, finished by reading the picture back; its wall seconds.
    double GameFrame()
    {
        StepWorld();
        const uint64_t before = renderer->GetDeviceDrawCount();
        const double start = WallSeconds();
        renderer->Update();
        ReadBack();
        const double spent = WallSeconds() - start;
        gameDeviceDraws = renderer->GetDeviceDrawCount() - before;
        return spent;
    }

    // The written-down draws again by the fixed pair; its wall seconds.
    double PlainFrame()
    {
        StepWorld();
        const uint64_t before = renderer->GetDeviceDrawCount();
        const double start = WallSeconds();
        plain->Bind();
        renderer->SetDepthFunc(CMP_LESSEQUAL);
        renderer->SetDepthWrite(true);
        renderer->SetColorWrite(1);
        renderer->SetBlendMode(kBlendReplace);
        renderer->SetStencilEnable(false, false);
        RenderTexture* target = nullptr;
        RenderTexture* depth = nullptr;
        bool first = true;
        for (const MissionRenderer::Record& r : recorder->records)
        {
            if (first || r.target != target || r.depth != depth)
            {
                renderer->SetRenderTarget(r.target, 0, 0);
                renderer->SetDepthTarget(r.depth, 0);
                target = r.target;
                depth = r.depth;
                first = false;
            }
            if (r.kind == MissionRenderer::kClearOnly)
            {
                if (r.clearColor)
                    renderer->ClearTarget(0);
                else
                    renderer->Clear(r.clearDepth, r.clearStencil);
                continue;
            }
            renderer->SetVertexType(uint8_t(r.vertexType), uint8_t(r.vertexType >> 8), uint8_t(r.vertexType >> 16));
            renderer->SetPrimitiveType(r.primitive);
            renderer->SetVertexBuffer(r.vertices[0], 0);
            if (r.vertices[1] != nullptr)
                renderer->SetVertexBuffer(r.vertices[1], 1);
            if (r.indices != nullptr)
                renderer->SetIndexBuffer(r.indices);
            renderer->SetMatrix(MATRIX_WORLD, r.world);
            renderer->SetMatrix(MATRIX_VIEW, r.view);
            renderer->SetMatrix(MATRIX_PROJECTION, r.projection);
            if (r.palette >= 0)
            {
                const std::vector<uint8_t>& bytes = recorder->palettes[std::size_t(r.palette)];
                renderer->SetShaderConstants(kStageVertex, MissionRenderer::kPaletteRegister, bytes.data(),
                                             uint32_t(bytes.size()));
            }
            switch (r.kind)
            {
                case MissionRenderer::kList: renderer->Draw(r.count, r.start); break;
                case MissionRenderer::kIndexed: renderer->DrawIndexed(r.count, r.start, r.baseVertex); break;
                case MissionRenderer::kInstanced:
                    renderer->DrawIndexedInstanced(r.instances, r.count, r.start, r.baseVertex);
                    break;
                default: break;
            }
        }
        renderer->SetRenderTarget(Renderer::kBackBufferTarget, 0, 0);
        renderer->SetDepthTarget(Renderer::kBackBufferTarget, 0);
        renderer->ProcessMainThreadCalls(true);
        ReadBack();
        const double spent = WallSeconds() - start;
        plainDeviceDraws = renderer->GetDeviceDrawCount() - before;
        return spent;
    }

    // The draws the device took in the last frame of each side.
    uint64_t gameDeviceDraws = 0;
    uint64_t plainDeviceDraws = 0;

    // Draws written down of each kind: skinned, the particles' quads, the rest.
    struct Census
    {
        std::size_t draws = 0;
        std::size_t skinned = 0;
        uint32_t particleIndices = 0;
    };
    Census Count() const
    {
        Census census;
        const RenderBuffer* shared = renderer->GetDynamicBuffer();
        for (const MissionRenderer::Record& r : recorder->records)
        {
            if (r.kind == MissionRenderer::kClearOnly)
                continue;
            ++census.draws;
            census.skinned += r.palette >= 0 ? 1 : 0;
            if (shared != nullptr && r.vertices[0] == shared && r.kind == MissionRenderer::kIndexed)
                census.particleIndices += r.count;
        }
        return census;
    }

    MissionRenderer* recorder = nullptr;
    Config* config = nullptr;
    FiredPostProcess* post = nullptr;
    std::unique_ptr<KeystoneBench::BenchShaderPair> plain;

protected:
    RendererTundra* CreateGameRenderer() override
    {
        recorder = CreatePlugin<MissionRenderer>(root);
        return recorder;
    }

    void CreateMorePlugins() override
    {
        GameLevelFixture::CreateMorePlugins();
        CreatePlugin<ParticleMaterial>(materials);
        CreatePlugin<ParticleMaterialInstance>(materials);
        CreatePlugin<PostProcess>(root);
        post = CreatePlugin<FiredPostProcess>(root);
        config = CreatePlugin<Config>(root);
        skins = CreatePlugin<SkinModelManager>(root);
        CreatePlugin<SkinModelCal>(skins);
        CreatePlugin<SkinModelInstanceCal>(skins);
        particles = CreatePlugin<ParticleManager>(root);
        CreatePlugin<FiredParticle>(particles);
        CreatePlugin<FiredParticleInstance>(particles);
        CreatePlugin<SceneHost>(root);
    }

private:
    // Rolling hills over the whole level, from the height picture.
    static float HillHeight(float x, float z) { return 6.0f * std::sin(x * 0.05f) * std::cos(z * 0.04f); }
    float Ground(float x, float z) const
    {
        return map != nullptr && map->GetTerrain() != nullptr ? map->GetTerrain()->GetHeight(x, z) : HillHeight(x, z);
    }
    // Turned about y to face along the ground direction (x, z).
    static Matrix4 LookAlongGround(const Vector3& forward)
    {
        Matrix4 m = Matrix4::Identity();
        m.m[0][0] = forward.z, m.m[0][2] = -forward.x;
        m.m[2][0] = forward.x, m.m[2][2] = forward.z;
        return m;
    }

    void ReadBack()
    {
        Gfx::Device* device = renderer->GetDevice();
        Gfx::Surface* back = renderer->GetBackBufferSurface();
        if (m_ReadBack == nullptr)
        {
            const Gfx::SurfaceDesc desc = back->GetDesc();
            device->CreateOffscreenPlainSurface(desc.width, desc.height, Gfx::Format::A8R8G8B8, m_ReadBack);
        }
        device->GetRenderTargetData(back, m_ReadBack.get());
        Gfx::LockedRect locked;
        if (m_ReadBack->LockRect(locked, nullptr, Gfx::LockReadOnly) == Gfx::Result::Ok)
        {
            benchmark::DoNotOptimize(*static_cast<const uint8_t*>(locked.bits));
            m_ReadBack->UnlockRect();
        }
    }

    std::string BuildTerrain()
    {
        constexpr uint32_t side = kMissionCells + 1;
        constexpr float low = -8.0f;
        constexpr float high = 8.0f;
        const std::string error = Keystone::Bench::RunToolTerrain(BasePath(), "mission", side, low, high, HillHeight);
        if (!error.empty())
            return error;
        if (!scene->Save("mission"))
            return "the scene file was not saved";

        camera = Make<GameCamera>("GameCamera", "GameCam");
        PlacePictureCamera(camera, scene, game, 35.0f, Vector3{0.0f, 30.0f, -45.0f});
        camera->Set("Aspect", SValue::FromFloat(float(kMissionWidth) / float(kMissionHeight)));

        map = Make<Map>("Map", "Level");
        map->Set("Size", SValue::FromVector2({float(kMissionCells), float(kMissionCells)}));
        map->Set("BlockSize", SValue::FromInt(16));
        map->Set("Material", SValue::FromObject(Definition("Fired/Terrain")));
        map->Set("EnableWater", SValue::FromBool(false));
        map->Set("LightColor", SValue::FromVector3({1.0f, 0.95f, 0.9f}));
        map->Set("Ambient", SValue::FromVector4({0.2f, 0.2f, 0.2f, 1.0f}));
        map->Set("HemiSphereSky", SValue::FromVector3({0.3f, 0.3f, 0.35f}));
        map->Set("HemiSphereGround", SValue::FromVector3({0.1f, 0.1f, 0.1f}));
        scene->AddObject(map);
        Settle();
        camera->Update();
        if (map->GetTerrain() == nullptr || !map->GetTerrain()->IsLoaded() || map->GetTerrain()->GetDimX() != kMissionCells)
            return "the tool's terrain did not load at 256 x 256";
        return {};
    }

    std::string BuildCrowd()
    {
        // 30 bones along a strip of 6 x 51 vertices: 500 triangles.
        SkinTest::ChainShape shape;
        shape.bones = 30;
        shape.columns = 6;
        shape.rows = 51;
        shape.height = 1.8f;
        SkinTest::WriteChain(BasePath() / "chain", shape);
        WriteFile("chain/chain.txt", SkinTest::ChainDescription());
        auto* skin = dynamic_cast<FiredMaterial*>(materials->CreateResource("FiredMaterial", "Mission/Skin"));
        if (skin == nullptr)
            return "no game material";
        skin->Set("Diffuse", SValue::FromVector4({0.7f, 0.5f, 0.4f, 1}));
        skin->Set("TwoSided", SValue::FromBool(true));
        skin->RequestLoad();
        Settle();
        auto* model = dynamic_cast<SkinModelCal*>(skins->CreateResource("SkinModel", "chain/chain.txt"));
        if (model == nullptr)
            return "no skinned model class";
        model->Set("File", SValue::FromString("chain/chain.txt"));
        model->Set("Material", SValue::FromObject(skin));
        // Through the loader, as the game loads it (a model loaded by hand would be loaded again
        // under its instances by the first queued request).
        model->RequestLoad();
        Settle();
        if (!model->IsLoaded() || !model->HasLod(0))
            return "the skinned model did not load";
        renderer->ProcessMainThreadCalls(true);
        const int bend = model->GetAnimationId(0, "bend");
        if (bend < 0)
            return "the skinned model has no walk";
        for (int i = 0; i < kMissionCharacters; ++i)
        {
            auto* host = static_cast<SceneHost*>(root->FindChild("SceneHost")->Create());
            auto* instance = dynamic_cast<SkinModelInstanceCal*>(host->Attach(model));
            if (instance == nullptr)
                return "no skinned instance";
            instance->SetActive(true);
            instance->PlayAnim(bend, 0.0f, 1, 0.0f);
            characters.push_back(instance);

            characterHosts.push_back(host);
        }
        return {};
    }

    void BuildLamps()
    {
        for (int i = 0; i < kMissionLamps; ++i)
        {
            auto* lamp = dynamic_cast<Light*>(lights->CreateResource("Light", ("lamp" + std::to_string(i)).c_str()));
            lamp->Set("Type", SValue::FromInt(LIGHT_POINT));
            lamp->Set("Color", SValue::FromVector3({0.9f, 0.6f, 0.3f}));
            lamp->Set("Range", SValue::FromFloat(30));
            lamp->onLoad();
            auto* host = static_cast<SceneHost*>(root->FindChild("SceneHost")->Create());
            const float angle = float(i) * 0.785f;
            const Vector3 at{20.0f * std::cos(angle), 0, 20.0f * std::sin(angle)};
            Matrix4SetTranslation(host->world, {at.x, Ground(at.x, at.z) + 3.0f, at.z});
            host->Attach(lamp);
            hosts.push_back(host);
        }
    }

    void BuildParticles()
    {
        auto* sparks = dynamic_cast<ParticleMaterial*>(materials->CreateResource("ParticleMaterial", "Mission/Sparks"));
        if (sparks != nullptr)
        {
            sparks->Set("Diffuse", SValue::FromVector3({1.0f, 0.6f, 0.2f}));
            sparks->Set("BlendMode", SValue::FromInt(kBlendAdd));
            sparks->RequestLoad();
            Settle();
        }
        auto* master = dynamic_cast<FiredParticle*>(particles->CreateResource(FiredParticle::ClassKey, "Mission/Embers"));
        if (master == nullptr)
            return;
        master->Set("MaxParticles", SValue::FromInt(kMissionParticles));
        master->Set("EmitRate", SValue::FromFloat(4000.0f));
        master->Set("LifeTime", SValue::FromVector2({1.0f, 1.0f}));
        master->Set("EmitterSize", SValue::FromVector3({30.0f, 2.0f, 30.0f}));
        master->Set("Size", SValue::FromVector2({0.4f, 0.4f}));
        master->Set("InitialSpeed", SValue::FromVector3({0, 1.0f, 0}));
        master->Set("RenderMask", SValue::FromInt(8));
        if (sparks != nullptr)
            master->Set("Material", SValue::FromObject(sparks));
        master->onLoad();
        effectHost = static_cast<SceneHost*>(root->FindChild("SceneHost")->Create());
        Matrix4SetTranslation(effectHost->world, {0, Ground(0, 0) + 2.0f, 0});
        effect = dynamic_cast<FiredParticleInstance*>(effectHost->Attach(master));
        hosts.push_back(effectHost);
        // Two seconds of embers before the first frame: the effect stands at its full count.
        if (effect != nullptr)
        {
            effect->SetRunningTime(0.0f);
            for (int i = 0; i < 120; ++i)
                effect->Simulate(kMissionStep, Matrix4GetTranslation(effectHost->world));
        }
    }

    SkinModelManager* skins = nullptr;
    ParticleManager* particles = nullptr;
    GameCamera* camera = nullptr;
    std::vector<SceneHost*> hosts;
    std::vector<SceneHost*> characterHosts;
    std::vector<SkinModelInstanceCal*> characters;
    SceneHost* effectHost = nullptr;
    FiredParticleInstance* effect = nullptr;
    std::unique_ptr<Gfx::Surface> m_ReadBack;
};

// The level is built once for every repetition (its warm-up compiles every shader variant); one
// level stands at a time: the recorded frames' level takes the place of the headless device's,
// and the last is taken down after the report.
std::unique_ptr<MissionLevel> g_MissionLevel;
std::string g_MissionError;
bool g_MissionRecorded = false;

void DropMissionLevel()
{
    if (g_MissionLevel != nullptr && g_MissionError.empty())
        g_MissionLevel->Teardown();
    g_MissionLevel.reset();
    g_MissionError.clear();
    DX9::RendererDX::ResetDeviceFactory();
}

MissionLevel* GetMissionLevel(bool recorded)
{
    if (g_MissionLevel != nullptr && g_MissionRecorded != recorded)
        DropMissionLevel();
    if (g_MissionLevel == nullptr)
    {
        if (recorded)
            UseRecordingDevice();
        g_MissionRecorded = recorded;
        g_MissionLevel = std::make_unique<MissionLevel>();
        g_MissionError = g_MissionLevel->Build();
    }
    return g_MissionError.empty() ? g_MissionLevel.get() : nullptr;
}

void MissionFrameAgainstPlainDraw(benchmark::State& state)
{
    MissionLevel* built = GetMissionLevel(false);
    if (built == nullptr)
    {
        state.SkipWithError(g_MissionError.c_str());
        return;
    }
    MissionLevel& level = *built;
    // A frame that dropped its crowd or its effect would look fast: the frame written down must
    // hold a skinned draw for each character at least (the far shadow split sees the whole crowd;
    // the view, the depth pass and the near split those in front) and the effect's quads.
    const MissionLevel::Census census = level.Count();
    static bool printed = false;
    if (!printed)
        std::printf("mission frame: %zu draws, %zu of them skinned, %u particle quads\n", census.draws, census.skinned,
                    census.particleIndices / 6);
    printed = true;
    if (census.skinned < std::size_t(kMissionCharacters) ||
        census.particleIndices < uint32_t(6 * kMissionParticles * 9 / 10))
    {
        state.SkipWithError(("the frame drew " + std::to_string(census.skinned) + " skinned parts and " +
                             std::to_string(census.particleIndices / 6) + " particle quads")
                                .c_str());
        return;
    }
    KeystoneBench::MeasurePair(state, [&] { return level.GameFrame(); }, [&] { return level.PlainFrame(); });
    state.counters["frame_ms"] = state.counters["ours_ns"].value / 1e6;
    // Each side's device draws: a game frame whose draws were refused would look fast.
    state.counters[KeystoneBench::kOursWork] = double(level.gameDeviceDraws);
    state.counters[KeystoneBench::kBaselineWork] = double(level.plainDeviceDraws);
    state.SetLabel("320 x 180, quality 4: tool terrain, 300 skinned walkers, 2,000 particles, sun in two splits, "
                   "8 lamps, bloom, colour correction");
}
BENCHMARK(MissionFrameAgainstPlainDraw)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(1.0)
    ->Repetitions(KeystoneBench::kMinRepetitions);

// The same frames with the device calls recorded instead of executed: the game's own main-thread
// processor time of the frame (layers, shadow passes, materials, lights, particles' quads, the
// chain), without the software rasteriser's vertex work that runs inside the draw calls. The
// record of calls is the device's memory: emptied between frames, outside the time.
void MissionFrameRecorded(benchmark::State& state)
{
    MissionLevel* level = GetMissionLevel(true);
    if (level == nullptr)
    {
        state.SkipWithError(g_MissionError.c_str());
        return;
    }
    RecordingDevice* device = LastRecordingDevice();
    KeystoneBench::FrameTimes frames;
    uint64_t draws = 0;
    for (auto _ : state)
    {
        level->StepWorld();
        device->calls.clear();
        const uint64_t before = level->recorder->GetDeviceDrawCount();
        const double start = KeystoneBench::ThreadSeconds();
        level->recorder->Update();
        const double spent = KeystoneBench::ThreadSeconds() - start;
        draws = level->recorder->GetDeviceDrawCount() - before;
        state.SetIterationTime(spent);
        frames.Add(spent);
    }
    frames.Report(state);
    state.counters["draws"] = double(draws);
    // A frame that skipped its passes would look fast: it must make the draws the frame written
    // down made (within a few: characters walk in and out of the view and the splits).
    const std::size_t expected = level->Count().draws * 95 / 100;
    if (draws < expected)
        state.SkipWithError(("the recorded frame made " + std::to_string(draws) + " draws of " +
                             std::to_string(expected))
                                .c_str());
    state.SetLabel("the same mission frame, device calls recorded: the game's own main-thread time");
}
BENCHMARK(MissionFrameRecorded)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(1.0)
    ->Repetitions(KeystoneBench::kMinRepetitions);

// The headless device's renderer string and whether it rasterises on the processor; empty when
// no device starts (the benchmarks then report why themselves).
std::string ProbeMissionDevice(bool& software)
{
    software = false;
    Gfx::PresentParams params;
    params.backBufferWidth = 16;
    params.backBufferHeight = 16;
    params.vsync = false;
    std::unique_ptr<Gfx::Device> device;
    if (Gfx::Device::CreateHeadless(params, device) != Gfx::Result::Ok || device == nullptr)
        return {};
    software = device->GetCaps().softwareRasterizer;
    return device->GetCaps().renderer;
}

} // namespace

int main(int argc, char** argv)
{
    bool software = false;
    const std::string device = ProbeMissionDevice(software);
    KeystoneBench::Limits limits{
        .counters = {{"the mission frame against the plain draw of its geometry", "MissionFrameAgainstPlainDraw",
                      "ratio", 1.5}},
        .frames = {{"the mission frame, main-thread processor time with the device calls recorded",
                    "MissionFrameRecorded", 50.0}}};
    if (software)
    {
        std::printf("the device (%s) rasterises on the processor: the frame's 50 ms of wall time is printed, "
                    "not checked\n",
                    device.c_str());
        limits.figures.push_back({"the mission frame, wall time ended by a read-back (NOT CHECKED here)",
                                  "MissionFrameAgainstPlainDraw"});
    }
    else
    {
        limits.counters.push_back({"the mission frame, wall time ended by a read-back", "MissionFrameAgainstPlainDraw",
                                   "frame_ms", 50.0, "ms"});
    }
    const int status = KeystoneBench::RunAndReport(argc, argv, limits);
    DropMissionLevel();
    return status;
}
