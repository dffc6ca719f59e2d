// A camera's view-projection drawn on the graphics device as a row-vector shader takes it: the
// picture must put the world where the camera's own math says, with +X to the right, +Y up,
// depth growing away from the eye and the faces that look at the camera wound as front faces.
// The plugin tree's helpers come first: the device fixture brings the graphics layer's names
// into the test namespace.
#include "engine/scene/Camera.h"
#include "tests/support/PluginTree.h"

#include "tests/support/GfxFixture.h"

#include <algorithm>

namespace Keystone::Test
{
namespace
{

// The face colour comes in u: 0 red (the face towards -Z), 1 green (the sides), 2 blue (+Z).
const std::string kFaceShader = kShaderIo + R"(
float4x4 ViewProj : register(c0);
VSOut VSMain(VSIn i)
{
    VSOut o;
    o.pos = mul(float4(i.pos, 1), ViewProj);
    o.uv = i.uv;
    return o;
}
float4 PSMain(VSOut i) : COLOR
{
    if (i.uv.x < 0.5)
        return float4(1, 0, 0, 1);
    if (i.uv.x < 1.5)
        return float4(0, 1, 0, 1);
    return float4(0, 0, 1, 1);
}
)";

// The twelve triangles of a box, each face wound clockwise as seen from outside (the front
// faces of a left-handed scene); the face towards +Z comes last, so that without a depth test
// it would cover the others.
std::vector<Vertex> BoxTriangles(const Vector3& minimum, const Vector3& maximum)
{
    const Vector3 centre = (minimum + maximum) * 0.5f;
    const Vector3 half = (maximum - minimum) * 0.5f;
    struct Face
    {
        Vector3 normal, up;
        float colour;
    } faces[] = {
        {{0, 0, -1}, {0, 1, 0}, 0}, {{-1, 0, 0}, {0, 1, 0}, 1}, {{1, 0, 0}, {0, 1, 0}, 1},
        {{0, -1, 0}, {0, 0, 1}, 1}, {{0, 1, 0}, {0, 0, 1}, 1},  {{0, 0, 1}, {0, 1, 0}, 2},
    };
    auto scaled = [&](const Vector3& v) { return Vector3{v.x * half.x, v.y * half.y, v.z * half.z}; };
    std::vector<Vertex> out;
    for (const Face& f : faces)
    {
        // Seen from outside the viewer looks along -normal; right = up x forward.
        const Vector3 right = Cross(f.up, -f.normal);
        const Vector3 c = centre + scaled(f.normal);
        const Vector3 r = scaled(right), u = scaled(f.up);
        const Vector3 corners[6] = {c - r + u, c + r + u, c + r - u, c - r + u, c + r - u, c - r - u};
        for (const Vector3& p : corners)
            out.push_back({p.x, p.y, p.z, f.colour, 0});
    }
    return out;
}

class CameraRenderTest : public GfxTest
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
        // At (0, 0, -10) looking down +Z: Fov 90 over a square target, clip 1..101.
        camera->Set("Fov", SValue::FromFloat(90.0f));
        camera->Set("Aspect", SValue::FromFloat(1.0f));
        camera->Set("zNear", SValue::FromFloat(1.0f));
        camera->Set("zFar", SValue::FromFloat(101.0f));
        camera->SetPosValue(Vector3{0, 0, -10});
        camera->Update();

        ASSERT_EQ(device->CreateVertexDeclaration(kElements, decl), Result::Ok);
        ASSERT_EQ(device->SetVertexDeclaration(decl.get()), Result::Ok);
        ASSERT_EQ(device->CreateDepthStencilSurface(kSize, kSize, Format::D24S8, 1, depth), Result::Ok);
        ASSERT_EQ(device->SetDepthStencilSurface(depth.get()), Result::Ok);
        program = MakeProgram(kFaceShader);
        Bind(program);
        const std::vector<float> registers = Transposed(&camera->GetViewProjectionMatrix().m[0][0]);
        ASSERT_EQ(device->SetVertexShaderConstantF(0, registers.data(), 4), Result::Ok);
    }

    void TearDown() override
    {
        if (camera != nullptr)
            camera->Delete();
        GfxTest::TearDown();
    }

    void DrawBox(const Vector3& minimum, const Vector3& maximum)
    {
        box = MakeVertexBuffer(BoxTriangles(minimum, maximum));
        ASSERT_EQ(device->SetStreamSource(0, box.get(), 0, sizeof(Vertex)), Result::Ok);
        ASSERT_EQ(device->DrawPrimitive(PrimitiveType::TriangleList, 0, 12), Result::Ok) << device->GetLastError();
    }

    // The pixel (column, row) a world point lands on by the camera's own matrices.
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
    std::unique_ptr<VertexDeclaration> decl;
    std::unique_ptr<Surface> depth;
    std::unique_ptr<VertexBuffer> box;
    Program program;
};

} // namespace

TEST_F(CameraRenderTest, ABoxLandsWhereTheCameraProjectsIt)
{
    // A 2 x 2 x 2 box right of and above the line of sight. Its face towards the camera spans
    // x, y from 2 to 4 at z = -1, nine units ahead: columns and rows 39..46 and 17..24 of 64.
    device->SetRenderState(RenderState::ZEnable, 1);
    device->SetRenderState(RenderState::ZFunc, CmpLess);
    device->SetRenderState(RenderState::CullMode, CullNone);
    device->Clear(ClearTarget | ClearZBuffer, 0xFF000000u, 1.0f, 0);
    DrawBox(Vector3{2, 2, -1}, Vector3{4, 4, 1});
    const std::vector<Pixel> pixels = ReadBack(device->GetBackBuffer());
    auto at = [&](int column, int row) { return pixels[row * kSize + column]; };

    const auto [column, row] = PixelOf(Vector3{3, 3, -1});
    EXPECT_EQ(column, 42);
    EXPECT_EQ(row, 21);
    // The near face covers the far one drawn after it: depth grows away from the eye.
    EXPECT_TRUE(Near(at(column, row), 255, 0, 0, 255));
    EXPECT_TRUE(Near(at(40, 18), 255, 0, 0, 255));
    EXPECT_TRUE(Near(at(45, 24), 255, 0, 0, 255));
    // +X is right and +Y is up: the mirrored places stay empty, as does the line of sight.
    EXPECT_TRUE(Near(at(64 - column, row), 0, 0, 0, 255));
    EXPECT_TRUE(Near(at(column, 64 - row), 0, 0, 0, 255));
    EXPECT_TRUE(Near(at(32, 32), 0, 0, 0, 255));
    // Outside the projected face only the box's own sides may show, never beyond its far face.
    EXPECT_TRUE(Near(at(38, 21), 0, 255, 0, 255)); // its -X side, seen from the left
    EXPECT_TRUE(Near(at(50, 21), 0, 0, 0, 255));
    EXPECT_TRUE(Near(at(42, 14), 0, 0, 0, 255));
    // Every coloured pixel is inside the box's projected outline.
    int minColumn = kSize, maxColumn = -1, minRow = kSize, maxRow = -1;
    for (int y = 0; y < int(kSize); ++y)
        for (int x = 0; x < int(kSize); ++x)
            if (at(x, y).r != 0 || at(x, y).g != 0 || at(x, y).b != 0)
            {
                minColumn = std::min(minColumn, x);
                maxColumn = std::max(maxColumn, x);
                minRow = std::min(minRow, y);
                maxRow = std::max(maxRow, y);
            }
    const PixelPos backTopLeft = PixelOf(Vector3{2, 4, 1});
    const PixelPos frontTopLeft = PixelOf(Vector3{2, 4, -1});
    const PixelPos frontBottomRight = PixelOf(Vector3{4, 2, -1});
    EXPECT_GE(minColumn, backTopLeft.column - 1);
    EXPECT_LE(maxColumn, frontBottomRight.column + 1);
    EXPECT_GE(minRow, frontTopLeft.row - 1);
    EXPECT_LE(maxRow, frontBottomRight.row + 1);
}

TEST_F(CameraRenderTest, FacesTowardsTheCameraAreFrontFaces)
{
    // Without a depth test only culling decides: the default culls counter-clockwise triangles,
    // so the face towards the camera must be clockwise on screen and the far face must not be.
    device->SetRenderState(RenderState::ZEnable, 0);
    device->SetRenderState(RenderState::CullMode, CullCCW);
    device->Clear(ClearTarget, 0xFF000000u, 1.0f, 0);
    DrawBox(Vector3{-1, -1, -1}, Vector3{1, 1, 1});
    EXPECT_TRUE(Near(At(device->GetBackBuffer(), 32, 32), 255, 0, 0, 255));
}

} // namespace Keystone::Test
