// The game's default frame on the headless GL device (llvmpipe through EGL) drawing overlapping
// quads by their layers: an opaque red quad in the scene layer, a half-transparent blue quad in
// the transparent layer and a green quad in the additive layer, the last two put into the scene
// before the opaque one. The frame draws layer by layer, so the blue is blended over the red and
// the green brightens it; with every quad in the scene layer alone they are drawn in the order
// they were put in and the opaque quad covers both. The pictures are saved under the build
// folder (test-pictures/render/layers_*.png).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/render/RenderScene.h"
#include "engine/render/VertexFormats.h"
#include "platform/gfx/ShaderCompiler.h"
#include "tests/game/GamePictureSupport.h"
#include "tests/game/render/RendererTundraFixture.h"

namespace Keystone::Test
{
namespace
{

constexpr uint16_t kLayerPictureSize = 64;

// Clip-space positions straight through, the vertex colour out.
const char* kLayerQuadShader = R"(
struct VSOut { float4 pos : POSITION; float4 c : COLOR0; };
VSOut VSMain(float3 pos : POSITION, float4 c : COLOR0)
{
    VSOut o;
    o.pos = float4(pos, 1);
    o.c = c;
    return o;
}
float4 PSMain(float4 c : COLOR0) : COLOR { return c; }
)";

// A device shader handed to the renderer as it stands.
struct LayerFixedShader : IShader
{
    void* shader;
    explicit LayerFixedShader(void* s) : shader(s) {}
    void* GetDeviceShader(const ShaderFeatureKey&, const char* const*) override { return shader; }
};

// The vertex of the renderer's shared buffer.
struct LayerQuadVertex
{
    Vector3 position;
    uint32_t color;
    float u0, v0, u1, v1;
};

// A rectangle of the picture (clip space) in one colour and blend mode, drawn through the game
// renderer's shared buffer in the layers of its mask.
class LayerQuad : public IRenderable
{
public:
    LayerQuad(float left, float right, const Vector4& colour, BlendMode blend, uint32_t mask, IShader* vertex,
              IShader* pixel)
        : m_Left(left), m_Right(right), m_Colour(colour), m_Blend(blend), m_Vertex(vertex), m_Pixel(pixel)
    {
        m_RenderMask = mask;
        for (Vector3& corner : m_Box)
            corner = Vector3{};
    }
    const Matrix4* GetWorldMatrix(Matrix4& scratch) override
    {
        scratch = Matrix4::Identity();
        return &scratch;
    }
    void Render() override
    {
        auto* renderer = RendererTundra::Get();
        uint32_t first = 0;
        auto* v = static_cast<LayerQuadVertex*>(renderer->AllocDynamicVertices(6, first));
        if (v == nullptr)
            return;
        // The shared buffer's colours are read blue first.
        const uint32_t colour = PackColorBytes(m_Colour.z, m_Colour.y, m_Colour.x, m_Colour.w);
        const Vector3 corners[6] = {{m_Left, -0.8f, 0.5f}, {m_Right, -0.8f, 0.5f}, {m_Left, 0.8f, 0.5f},
                                    {m_Left, 0.8f, 0.5f},  {m_Right, -0.8f, 0.5f}, {m_Right, 0.8f, 0.5f}};
        for (int i = 0; i < 6; ++i)
            v[i] = {corners[i], colour, 0, 0, 0, 0};
        renderer->GetDynamicBuffer()->Unmap();
        renderer->SetShader(kStageVertex, m_Vertex, nullptr, nullptr);
        renderer->SetShader(kStagePixel, m_Pixel, nullptr, nullptr);
        renderer->SetBlendMode(m_Blend);
        renderer->SetDepthFunc(CMP_ALWAYS);
        renderer->SetDepthWrite(false);
        renderer->SetCullMode(0);
        renderer->SetPrimitiveType(PRIM_TRIANGLELIST);
        renderer->SetVertexType(uint8_t(VertexFormats::RegisterVertexType(RendererTundra::kDynamicVertexMask)), 0, 0);
        renderer->SetVertexBuffer(renderer->GetDynamicBuffer(), 0);
        renderer->Draw(6, first);
        renderer->SetBlendMode(kBlendReplace);
    }
    void DrawGeometry(int32_t) override {}
    const Vector3* GetBoundingBox() override { return m_Box; }

private:
    float m_Left;
    float m_Right;
    Vector4 m_Colour;
    BlendMode m_Blend;
    IShader* m_Vertex;
    IShader* m_Pixel;
    Vector3 m_Box[8];
};

class LayerPictureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        tree.Create<Renderer>();
        renderer = tree.Create<RendererTundra>();
        tree.Create<PostProcess>();
        tree.Create<FiredPostProcess>();
        tree.Create<Config>();
        tree.Create<Camera>();
        TextureManager* textures = tree.Create<TextureManager>();
        CreatePlugin<DX9::RenderTextureDX>(textures);
        CreatePlugin<DX9::ColorTextureDX>(textures);
        CreatePlugin<DX9::DynamicTextureDX>(textures);
        tree.Start();
        ASSERT_NO_FATAL_FAILURE(StartPictureDevice(renderer, kLayerPictureSize, "ks-layer-picture-shadercache.bin"));
        // No depth pass, no bloom: the colour layers alone.
        Config::Get()->Set("GfxQuality", SValue::FromInt(3));
        Gfx::CompiledShader code;
        ASSERT_EQ(Gfx::CompileShader(kLayerQuadShader, {}, "VSMain", "vs_3_0", code), Gfx::Result::Ok) << code.messages;
        ASSERT_EQ(renderer->GetDevice()->CreateVertexShader(code.code, m_VS), Gfx::Result::Ok);
        ASSERT_EQ(Gfx::CompileShader(kLayerQuadShader, {}, "PSMain", "ps_3_0", code), Gfx::Result::Ok) << code.messages;
        ASSERT_EQ(renderer->GetDevice()->CreatePixelShader(code.code, m_PS), Gfx::Result::Ok);
        vertex = std::make_unique<LayerFixedShader>(m_VS.get());
        pixel = std::make_unique<LayerFixedShader>(m_PS.get());
        RenderScene::SetCameraSource(&camera);
    }

    void TearDown() override
    {
        for (auto& quad : quads)
            if (quad->m_Scene != nullptr)
                quad->m_Scene->RemoveObject(quad.get());
        RenderScene::SetCameraSource(nullptr);
        vertex.reset();
        pixel.reset();
        m_VS.reset();
        m_PS.reset();
        tree.Stop();
        tree.Sweep();
        RendererTundra::SetStage(0, 0);
    }

    // The three quads, the blue and green ones put in first; layered: in their own layers, or
    // all in the scene layer.
    void AddQuads(bool layered)
    {
        const uint32_t transparent = layered ? uint32_t(RendererTundra::kLayerTransparent) : 1u;
        const uint32_t additive = layered ? uint32_t(RendererTundra::kLayerAdditive) : 1u;
        quads.push_back(std::make_unique<LayerQuad>(-0.2f, 0.9f, Vector4{0, 0, 1, 0.5f}, kBlendBlend, transparent,
                                                    vertex.get(), pixel.get()));
        quads.push_back(std::make_unique<LayerQuad>(0.45f, 0.9f, Vector4{0, 1, 0, 1}, kBlendAdd, additive,
                                                    vertex.get(), pixel.get()));
        quads.push_back(std::make_unique<LayerQuad>(-0.9f, 0.7f, Vector4{1, 0, 0, 1}, kBlendReplace, 1u, vertex.get(),
                                                    pixel.get()));
        for (auto& quad : quads)
            renderer->GetDefaultRenderScene()->AddObject(quad.get());
    }

    std::vector<Rgba> Picture(const char* name)
    {
        renderer->SetClearColor(0xFF000000u);
        for (int i = 0; i < 2; ++i)
            renderer->Update();
        return ReadBackBuffer(renderer, name);
    }

    // Pixel at clip-space x (the middle row).
    static Rgba AtClipX(const std::vector<Rgba>& pixels, float x)
    {
        const auto column = uint32_t((x * 0.5f + 0.5f) * kLayerPictureSize);
        return pixels[std::size_t(kLayerPictureSize / 2) * kLayerPictureSize + column];
    }

    ScopedPluginTree tree;
    RendererTundra* renderer = nullptr;
    OpenCamera camera;
    std::unique_ptr<Gfx::VertexShader> m_VS;
    std::unique_ptr<Gfx::PixelShader> m_PS;
    std::unique_ptr<LayerFixedShader> vertex, pixel;
    std::vector<std::unique_ptr<LayerQuad>> quads;
};

} // namespace

TEST_F(LayerPictureTest, TransparentAndAdditiveLayersAreDrawnOverTheOpaqueOne)
{
    AddQuads(true);
    const std::vector<Rgba> pixels = Picture("layers_drawn_by_layer");
    // Red alone on the left.
    const Rgba red = AtClipX(pixels, -0.6f);
    EXPECT_GT(red.r, 240) << red;
    EXPECT_LT(red.b, 20) << red;
    // The blue blended half over the red.
    const Rgba blended = AtClipX(pixels, 0.1f);
    EXPECT_NEAR(int(blended.r), 127, 20) << blended;
    EXPECT_NEAR(int(blended.b), 127, 20) << blended;
    // Where the green is added as well: brightened.
    const Rgba brightened = AtClipX(pixels, 0.6f);
    EXPECT_GT(brightened.g, 240) << brightened;
    EXPECT_GT(brightened.r, 100) << brightened;
    EXPECT_GT(brightened.r + brightened.g + brightened.b, blended.r + blended.g + blended.b + 200) << brightened;
}

TEST_F(LayerPictureTest, InTheSceneLayerAloneTheOpaqueQuadCoversTheOthers)
{
    AddQuads(false);
    const std::vector<Rgba> pixels = Picture("layers_scene_only");
    for (float x : {0.1f, 0.6f})
    {
        const Rgba p = AtClipX(pixels, x);
        EXPECT_GT(p.r, 240) << x << ": " << p;
        EXPECT_LT(p.g, 20) << x << ": " << p;
        EXPECT_LT(p.b, 20) << x << ": " << p;
    }
}

} // namespace Keystone::Test
