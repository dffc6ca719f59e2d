// A terrain the terrain tool made, drawn on the headless GL device with the terrain's own shaders
// ("Fired/HeightmapVS" and "Fired/HeightmapPS", three layers, the sun) through the camera's
// matrices, with water standing in its valley and grass blades on its plateau. The picture is
// saved under the build folder.
#include "engine/scene/Camera.h"
#include "tests/support/PluginTree.h"

#include "tests/support/GfxFixture.h"

#include "engine/render/Shader.h"
#include "engine/render/VertexFormats.h"
#include "engine/render/dx9/ShaderDX.h"
#include "engine/render/dx9/ShaderManagerDX.h"
#include "game/render/HeightmapMaterial.h"
#include "tools/terrain/TerrainTool.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

namespace Keystone::Test
{
namespace
{

using H = HeightmapMaterial;

// The terrain: 17 x 17 vertices one unit apart, centred on the origin. Along x: a valley floor
// (x <= -4), a slope rising to the east (facing west, towards the sun), a plateau (-1..2), a
// slope falling to the east (facing away from the sun) and a low shelf again.
constexpr uint32_t kSide = 17;
constexpr float kLow = -8.0f;
constexpr float kHigh = 8.0f;
constexpr float kWaterLevel = -3.0f;

float ProfileHeight(uint32_t i)
{
    const float x = float(i) - 8.0f;
    if (x <= -4.0f)
        return -6.0f;
    if (x <= -1.0f)
        return -6.0f + (x + 4.0f) * (10.0f / 3.0f); // up to 4
    if (x <= 2.0f)
        return 4.0f;
    if (x <= 5.0f)
        return 4.0f - (x - 2.0f) * (10.0f / 3.0f); // down to -6
    return -6.0f;
}

uint8_t Grey(float height)
{
    return uint8_t(std::lround((height - kLow) / (kHigh - kLow) * 255.0f));
}

// The height picture and the splat picture the tool reads: sand (layer 0) on the low ground,
// rock (layer 1) on the slopes, grass (layer 2) on the plateau.
void MakePictures(TerrainTool::Picture& heights, TerrainTool::Picture& splat)
{
    heights.width = heights.height = splat.width = splat.height = kSide;
    heights.rgba.assign(kSide * kSide * 4, 255);
    splat.rgba.assign(kSide * kSide * 4, 0);
    for (uint32_t j = 0; j < kSide; ++j)
        for (uint32_t i = 0; i < kSide; ++i)
        {
            const uint32_t p = (j * kSide + i) * 4;
            const float h = ProfileHeight(i);
            heights.rgba[p] = heights.rgba[p + 1] = heights.rgba[p + 2] = Grey(h);
            const float x = float(i) - 8.0f;
            const int layer = h <= -6.0f ? 0 : (x > -1.0f && x < 2.0f ? 2 : 1);
            splat.rgba[p + layer] = 255;
        }
}

std::string ReadShader(const char* name)
{
    std::ifstream in(std::string(KS_TEST_DATA_DIR) + "/../../data/base/shaders/" + name + ".cgfx",
                     std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One variant of the terrain shader, the way the shader manager builds it.
std::vector<uint32_t> CompileTerrain(const char* name, int32_t type, uint64_t features)
{
    ShaderFeatureKey key;
    key.vertexElements = VE_POSITION | VE_NORMAL | VE_UV0;
    if (type == Shader::SHADER_PIXEL)
        key.vertexElements &= kPixelShaderElementMask;
    key.materialDefines = features;
    const char* const* names =
        type == Shader::SHADER_VERTEX ? H::GetVertexFeatureNames() : H::GetPixelFeatureNames();
    const std::vector<ShaderMacro> macros =
        DX9::ShaderDX::BuildMacros(key, names, ShaderVariantKey{3, 2}, type, false);
    const std::string text = ReadShader(name);
    EXPECT_FALSE(text.empty()) << name;
    return Compile(DX9::ShaderManagerDX::GetBuiltinPrelude() + text, "main",
                   type == Shader::SHADER_VERTEX ? "vs_3_0" : "ps_3_0", macros);
}

constexpr uint64_t Bit(uint32_t bit)
{
    return uint64_t{1} << bit;
}

struct TerrainVertex
{
    float x, y, z;
    float nx, ny, nz;
    float u, v;
};

const VertexElement kTerrainElements[] = {
    {0, 0, DeclType::Float3, DeclUsage::Position, 0},
    {0, 12, DeclType::Float3, DeclUsage::Normal, 0},
    {0, 24, DeclType::Float2, DeclUsage::TexCoord, 0},
};

// Water and grass: one flat colour each, placed by the view-projection in c0..c3.
const std::string kFlatShader = R"(
float4x4 ViewProj : register(c0);
float4 Colour : register(c0);
struct VSIn { float3 pos : POSITION; float2 uv : TEXCOORD0; };
struct VSOut { float4 pos : POSITION; };
VSOut VSMain(VSIn i) { VSOut o; o.pos = mul(float4(i.pos, 1), ViewProj); return o; }
float4 PSMain(VSOut i) : COLOR { return Colour; }
)";

class TerrainPictureTest : public GfxTest
{
protected:
    void SetUp() override
    {
        GfxTest::SetUp();
        if (HasFatalFailure())
            return;
        tree.Create<Camera>();
        Scriptable::CloseRegistration();
        camera = dynamic_cast<Camera*>(Plugins::Get("Camera")->Create());
        ASSERT_NE(camera, nullptr);
        camera->Set("Fov", SValue::FromFloat(60.0f));
        camera->Set("Aspect", SValue::FromFloat(1.0f));
        camera->Set("zNear", SValue::FromFloat(1.0f));
        camera->Set("zFar", SValue::FromFloat(100.0f));
        // From the south, above, looking north and down.
        Quaternion rotation = QuaternionFromEulerDegrees(0.0f, 35.0f, 0.0f);
        if (QuaternionToMatrix3(rotation).m[2][1] > 0.0f)
            rotation = QuaternionFromEulerDegrees(0.0f, -35.0f, 0.0f);
        camera->SetRotValue(rotation);
        camera->SetPosValue(Vector3{0.0f, 13.0f, -20.0f});
        camera->Update();
        ASSERT_EQ(device->CreateDepthStencilSurface(kSize, kSize, Format::D24S8, 1, depth), Result::Ok);
        ASSERT_EQ(device->SetDepthStencilSurface(depth.get()), Result::Ok);
    }

    void TearDown() override
    {
        if (camera != nullptr)
            camera->Delete();
        GfxTest::TearDown();
    }

    std::unique_ptr<Texture> SolidTexture(uint32_t width, uint32_t height, const std::vector<uint8_t>& bgra)
    {
        std::unique_ptr<Texture> texture;
        EXPECT_EQ(device->CreateTexture(width, height, 1, 0, Format::A8R8G8B8, texture), Result::Ok);
        LockedRect locked{};
        EXPECT_EQ(texture->LockRect(0, locked, nullptr, 0), Result::Ok);
        for (uint32_t y = 0; y < height; ++y)
            std::memcpy(static_cast<uint8_t*>(locked.bits) + y * locked.pitch, bgra.data() + y * width * 4,
                        width * 4);
        EXPECT_EQ(texture->UnlockRect(0), Result::Ok);
        return texture;
    }

    std::unique_ptr<Texture> Colour(uint8_t r, uint8_t g, uint8_t b)
    {
        return SolidTexture(1, 1, {b, g, r, 255});
    }

    void SetVertexMatrix(uint32_t reg, const Matrix4& m)
    {
        const std::vector<float> registers = Transposed(&m.m[0][0]);
        ASSERT_EQ(device->SetVertexShaderConstantF(reg, registers.data(), 4), Result::Ok);
    }
    void SetVertex(uint32_t reg, float x, float y, float z, float w)
    {
        const float v[4] = {x, y, z, w};
        ASSERT_EQ(device->SetVertexShaderConstantF(reg, v, 1), Result::Ok);
    }
    void SetPixel(uint32_t reg, float x, float y, float z, float w)
    {
        const float v[4] = {x, y, z, w};
        ASSERT_EQ(device->SetPixelShaderConstantF(reg, v, 1), Result::Ok);
    }

    // The tool's terrain with the terrain shaders, three layers and the sun from the west.
    void DrawTerrain(const TerrainTool::Terrain& terrain)
    {
        std::vector<TerrainVertex> vertices;
        auto height = [&](int32_t i, int32_t j)
        {
            i = std::clamp(i, 0, int32_t(terrain.width) - 1);
            j = std::clamp(j, 0, int32_t(terrain.depth) - 1);
            return terrain.heights[size_t(j) * terrain.width + size_t(i)];
        };
        for (uint32_t j = 0; j < terrain.depth; ++j)
            for (uint32_t i = 0; i < terrain.width; ++i)
            {
                const Vector3 normal = Vector3Normalized(
                    Vector3{height(int32_t(i) - 1, int32_t(j)) - height(int32_t(i) + 1, int32_t(j)), 2.0f,
                            height(int32_t(i), int32_t(j) - 1) - height(int32_t(i), int32_t(j) + 1)});
                vertices.push_back({float(i) - 8.0f, height(int32_t(i), int32_t(j)), float(j) - 8.0f,
                                    normal.x, normal.y, normal.z, (float(i) + 0.5f) / float(terrain.width),
                                    (float(j) + 0.5f) / float(terrain.depth)});
            }
        std::vector<TerrainVertex> triangles;
        for (uint32_t j = 0; j + 1 < terrain.depth; ++j)
            for (uint32_t i = 0; i + 1 < terrain.width; ++i)
            {
                const uint32_t a = j * terrain.width + i, b = a + 1, c = a + terrain.width, d = c + 1;
                for (uint32_t index : {a, c, b, b, c, d})
                    triangles.push_back(vertices[index]);
            }
        // The splat texture: the tool's weights of layers 0..3 in r, g, b, a.
        std::vector<uint8_t> splat;
        for (uint32_t v = 0; v < terrain.width * terrain.depth; ++v)
        {
            const float* w = &terrain.weights[size_t(v) * 4];
            auto byte = [](float f) { return uint8_t(std::lround(std::clamp(f, 0.0f, 1.0f) * 255.0f)); };
            splat.insert(splat.end(), {byte(w[2]), byte(w[1]), byte(w[0]), byte(w[3])});
        }
        std::unique_ptr<Texture> splatTexture = SolidTexture(terrain.width, terrain.depth, splat);
        std::unique_ptr<Texture> sand = Colour(200, 180, 120);
        std::unique_ptr<Texture> rock = Colour(150, 150, 150);
        std::unique_ptr<Texture> grass = Colour(60, 160, 40);
        device->SetTexture(0, splatTexture.get());
        device->SetTexture(1, sand.get());
        device->SetTexture(2, rock.get());
        device->SetTexture(3, grass.get());

        std::unique_ptr<VertexShader> vs;
        std::unique_ptr<PixelShader> ps;
        ASSERT_EQ(device->CreateVertexShader(CompileTerrain("Fired/HeightmapVS", Shader::SHADER_VERTEX,
                                                            Bit(H::kVertexLight0Directional)),
                                             vs),
                  Result::Ok)
            << device->GetLastError();
        ASSERT_EQ(
            device->CreatePixelShader(CompileTerrain("Fired/HeightmapPS", Shader::SHADER_PIXEL,
                                                     Bit(H::kPixelLight0Directional) | Bit(H::PixelLayer(0)) |
                                                         Bit(H::PixelLayer(1)) | Bit(H::PixelLayer(2))),
                                      ps),
            Result::Ok)
            << device->GetLastError();
        ASSERT_EQ(device->SetVertexShader(vs.get()), Result::Ok);
        ASSERT_EQ(device->SetPixelShader(ps.get()), Result::Ok);

        const Vector3& eye = camera->GetPos();
        SetVertex(4, eye.x, eye.y, eye.z, 1.0f);
        SetVertexMatrix(5, camera->GetViewMatrix());
        SetVertexMatrix(9, camera->GetProjectionMatrix());
        SetVertexMatrix(13, Matrix4{});
        const Vector3 sun = Vector3Normalized(Vector3{1.0f, -1.0f, 0.0f}); // shining eastwards and down
        SetVertex(21, sun.x, sun.y, sun.z, 0.0f);
        SetVertex(22, 0.8f, 0.8f, 0.8f, 1.0f);
        SetVertex(35, 0.0f, 0.0f, 1.0f, 1.0f);
        SetVertex(36, kWaterLevel, 16.0f, 16.0f, 0.0f);
        SetVertex(42, 0.3f, 0.3f, 0.3f, 1.0f); // sky colour, hemisphere factor
        SetVertex(43, 0.1f, 0.1f, 0.1f, 0.0f); // ground colour
        const int32_t noLights[4] = {0, 0, 0, 0};
        ASSERT_EQ(device->SetVertexShaderConstantI(0, noLights, 1), Result::Ok);
        SetPixel(6, 1.0f, 1.0f, 1.0f, 1.0f); // diffuse
        SetPixel(7, 0.0f, 0.0f, 0.0f, 0.0f);
        SetPixel(8, 0.0f, 0.0f, 0.0f, 0.0f); // emissive and ambient
        SetPixel(9, 1.0f, 1.0f, 1.0f, 1.0f);
        SetPixel(11, 0.8f, 0.8f, 0.8f, 1.0f); // sun colour

        std::unique_ptr<VertexDeclaration> decl;
        ASSERT_EQ(device->CreateVertexDeclaration(kTerrainElements, decl), Result::Ok);
        ASSERT_EQ(device->SetVertexDeclaration(decl.get()), Result::Ok);
        std::unique_ptr<VertexBuffer> vb = MakeVertexBuffer(triangles);
        ASSERT_EQ(device->SetStreamSource(0, vb.get(), 0, sizeof(TerrainVertex)), Result::Ok);
        ASSERT_EQ(device->DrawPrimitive(PrimitiveType::TriangleList, 0, uint32_t(triangles.size() / 3)),
                  Result::Ok)
            << device->GetLastError();
        for (uint32_t stage = 0; stage < 4; ++stage)
            device->SetTexture(stage, nullptr);
    }

    // Flat-coloured triangles (the water plane, the grass blades).
    void DrawFlat(const std::vector<Vertex>& triangles, float r, float g, float b)
    {
        Program program = MakeProgram(kFlatShader);
        Bind(program);
        std::unique_ptr<VertexDeclaration> decl;
        ASSERT_EQ(device->CreateVertexDeclaration(kElements, decl), Result::Ok);
        ASSERT_EQ(device->SetVertexDeclaration(decl.get()), Result::Ok);
        SetVertexMatrix(0, camera->GetViewProjectionMatrix());
        SetPixel(0, r, g, b, 1.0f);
        std::unique_ptr<VertexBuffer> vb = MakeVertexBuffer(triangles);
        ASSERT_EQ(device->SetStreamSource(0, vb.get(), 0, sizeof(Vertex)), Result::Ok);
        ASSERT_EQ(device->DrawPrimitive(PrimitiveType::TriangleList, 0, uint32_t(triangles.size() / 3)),
                  Result::Ok)
            << device->GetLastError();
    }

    struct PixelPos
    {
        int column, row;
    };
    PixelPos PixelOf(const Vector3& world) const
    {
        const Vector3 ndc = Matrix4TransformPoint(camera->GetViewProjectionMatrix(), world);
        return {int((ndc.x + 1.0f) * 0.5f * kSize), int((1.0f - ndc.y) * 0.5f * kSize)};
    }

    ScopedPluginTree tree;
    Camera* camera = nullptr;
    std::unique_ptr<Surface> depth;
};

int Brightness(const Pixel& p)
{
    return int(p.r) + int(p.g) + int(p.b);
}

} // namespace

TEST_F(TerrainPictureTest, AHillAndValleyLitByTheSunWithWaterAndGrass)
{
    TerrainTool::Picture heightPicture, splatPicture;
    MakePictures(heightPicture, splatPicture);
    TerrainTool::Options options;
    options.name = "picture";
    options.low = kLow;
    options.high = kHigh;
    TerrainTool::Terrain terrain;
    std::string error;
    ASSERT_TRUE(TerrainTool::BuildTerrain(options, heightPicture, &splatPicture, terrain, error)) << error;
    ASSERT_EQ(terrain.width, kSide);
    ASSERT_EQ(terrain.depth, kSide);

    device->SetRenderState(RenderState::ZEnable, 1);
    device->SetRenderState(RenderState::ZFunc, CmpLess);
    device->SetRenderState(RenderState::CullMode, CullNone);
    device->Clear(ClearTarget | ClearZBuffer, 0xFF000000u, 1.0f, 0);
    DrawTerrain(terrain);
    if (HasFatalFailure())
        return;
    // Water over the western valley, below the slope's foot.
    std::vector<Vertex> water;
    for (const auto& [x, z] : std::initializer_list<std::pair<float, float>>{
             {-8, -8}, {-8, 8}, {-4, -8}, {-4, -8}, {-8, 8}, {-4, 8}})
        water.push_back({x, kWaterLevel, z, 0, 0});
    DrawFlat(water, 0.1f, 0.3f, 0.7f);
    // Grass blades on the plateau's southern half, rows of thin upright triangles facing the camera.
    std::vector<Vertex> grass;
    for (float x = -0.8f; x < 1.9f; x += 0.3f)
        for (float z = -6.0f; z < -1.5f; z += 1.0f)
        {
            grass.push_back({x - 0.12f, 4.0f, z, 0, 0});
            grass.push_back({x + 0.12f, 4.0f, z, 0, 0});
            grass.push_back({x, 5.5f, z, 0, 0});
        }
    DrawFlat(grass, 0.1f, 0.9f, 0.1f);
    if (HasFatalFailure())
        return;

    const std::vector<Pixel> pixels = ReadBack(device->GetBackBuffer());
    auto at = [&](const Vector3& world)
    {
        const PixelPos p = PixelOf(world);
        EXPECT_TRUE(p.column >= 0 && p.column < int(kSize) && p.row >= 0 && p.row < int(kSize))
            << p.column << ", " << p.row;
        return pixels[size_t(std::clamp(p.row, 0, int(kSize) - 1)) * kSize +
                      size_t(std::clamp(p.column, 0, int(kSize) - 1))];
    };
    // The valley shows the water's colour.
    EXPECT_TRUE(Near(at(Vector3{-6.0f, kWaterLevel, 0.0f}), 26, 77, 179, 255, 2));
    // Just above the plateau stand the blades.
    EXPECT_TRUE(Near(at(Vector3{0.5f, 4.6f, -6.0f}), 26, 230, 26, 255, 2));
    // The slope facing the sun is brighter than the one facing away; both are rock.
    const Pixel sunlit = at(Vector3{-2.5f, -1.0f, 0.0f});
    const Pixel shaded = at(Vector3{3.5f, -1.0f, 0.0f});
    EXPECT_GT(Brightness(sunlit), Brightness(shaded) + 60) << sunlit << " against " << shaded;
    EXPECT_NEAR(int(sunlit.r), int(sunlit.b), 8) << sunlit; // grey rock, not sand or grass
    // The plateau beyond the blades is grass-layer green.
    const Pixel plateau = at(Vector3{0.5f, 4.0f, 6.0f});
    EXPECT_GT(int(plateau.g), int(plateau.r) + 20) << plateau;
}

} // namespace Keystone::Test
