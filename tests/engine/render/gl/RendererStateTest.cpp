#include "tests/engine/render/RenderTestSupport.h"

#include "engine/render/Shader.h"
#include "engine/render/Texture.h"
#include "engine/render/VertexFormats.h"

namespace Keystone::Test
{

TEST_F(RendererFixture, ThreeLayersAreRegisteredOnceAndTheTableStopsAt31)
{
    ASSERT_EQ(Renderer::GetRenderLayerCount(), 3);
    EXPECT_STREQ(Renderer::GetRenderLayerName(2), "Shadowmap");
    renderer->onInit();
    EXPECT_EQ(Renderer::GetRenderLayerCount(), 3);
    for (int i = 3; i < 31; ++i)
        EXPECT_EQ(Renderer::RegisterRenderLayer("Game"), i);
    EXPECT_EQ(Renderer::RegisterRenderLayer("One too many"), -1);
    EXPECT_TRUE(log.Contains("Too many render layers"));
}

TEST_F(RendererFixture, TextureUnitsAndTargets)
{
    struct Tex : RenderTexture
    {
        Tex() { m_Ready = true; }
    } texture;
    renderer->ResetRenderState(true);
    renderer->SetTexture(32, &texture);
    EXPECT_TRUE(log.Contains("Unit >= 32"));
    EXPECT_EQ(renderer->GetState().textureCount, 0);
    renderer->SetTexture(3, &texture);
    EXPECT_EQ(renderer->GetState().textureCount, 4);
    renderer->SetTexture(15, &texture);
    renderer->ClearTextures(0, 0);
    EXPECT_EQ(renderer->GetTexture(3), nullptr);
    EXPECT_EQ(renderer->GetTexture(15), &texture); // unit 15 keeps its texture
    renderer->SetRenderTarget(&texture, 8, 0);
    EXPECT_TRUE(log.Contains("Target >= 8"));
    renderer->SetRenderTarget(Renderer::kBackBufferTarget, 0, 0);
    EXPECT_EQ(renderer->GetState().renderTargets[0], renderer->GetBackBufferTarget());
    renderer->_GetDirty().targets = false;
    renderer->SetRenderTarget(Renderer::kBackBufferTarget, 0, 0);
    EXPECT_FALSE(renderer->GetDirty().targets);
}

TEST_F(RendererFixture, OverridesAndFrontFaceInversion)
{
    renderer->SetAttribute(SValue::FromInt(1), renderer, "ForceWireframe", 0);
    renderer->SetFillMode(0);
    EXPECT_EQ(renderer->GetState().fillMode, 1);
    renderer->SetAttribute(SValue::FromInt(-1), renderer, "ForceWireframe", 0);
    EXPECT_EQ(renderer->GetState().fillMode, 0);

    renderer->SetAttribute(SValue::FromBool(true), renderer, "InvertFrontFace", 0);
    renderer->SetCullMode(1);
    EXPECT_EQ(renderer->GetState().cullMode, 2);
    renderer->SetCullMode(2);
    EXPECT_EQ(renderer->GetState().cullMode, 1);
    renderer->_GetDirty().raster = false;
    renderer->SetAttribute(SValue::FromBool(true), renderer, "InvertFrontFace", 0);
    EXPECT_TRUE(renderer->GetDirty().raster); // re-marked even with the mode unchanged
    renderer->SetAttribute(SValue::FromBool(false), renderer, "InvertFrontFace", 0);
    EXPECT_EQ(renderer->GetState().cullMode, 2); // the caller's mode again

    renderer->SetAttribute(SValue::FromInt(0), renderer, "ForceDepthWrite", 0);
    renderer->SetDepthWrite(true);
    EXPECT_FALSE(renderer->GetState().depthWrite);
    renderer->SetAttribute(SValue::FromInt(-1), renderer, "ForceDepthWrite", 0);
    EXPECT_TRUE(renderer->GetState().depthWrite);
}

TEST_F(RendererFixture, ScriptMethods)
{
    const Scriptable::Function* blend = Scriptable::FindFunction(renderer, "SetBlendMode");
    ASSERT_NE(blend, nullptr);
    SValue result;
    SValue add = SValue::FromString("Add");
    blend->Call(renderer, result, 1, &add);
    EXPECT_EQ(renderer->GetState().blendMode, kBlendAdd);
    SValue other = SValue::FromString("Multiply");
    blend->Call(renderer, result, 1, &other);
    EXPECT_EQ(renderer->GetState().blendMode, kBlendAdd);

    const Scriptable::Function* clear = Scriptable::FindFunction(renderer, "SetClearColor");
    ASSERT_NE(clear, nullptr);
    SValue colour = SValue::FromVector3({1.0f, 0.5f, 2.0f});
    clear->Call(renderer, result, 1, &colour);
    EXPECT_EQ(renderer->GetClearColor(), 0x00FF7FFFu);
}

TEST(ShaderDefinesTest, NamesFollowTheKeyBits)
{
    ShaderDefineName slots[256];
    ShaderFeatureKey key;
    key.vertexElements = VE_POSITION | VE_NORMAL | VE_UV0;
    key.materialDefines = 0b101;
    ASSERT_EQ(WriteShaderDefineNames(key, slots, GetBasicMaterialPixelDefineNames()), 5);
    const char* expected[] = {"POSITION", "NORMAL", "UV0", "TEXTURE", "FOG"};
    for (int i = 0; i < 5; ++i)
        EXPECT_STREQ(slots[i].text, expected[i]);
    EXPECT_EQ(WriteShaderDefineNames(key, slots, nullptr), 3);
    ShaderFeatureKey flagOnly;
    flagOnly.renderFlags = 1;
    ASSERT_EQ(WriteShaderDefineNames(flagOnly, slots, nullptr), 1);
    EXPECT_STREQ(slots[0].text, "");
    flagOnly.renderFlags = 0x8010; // bits without names are skipped
    EXPECT_EQ(WriteShaderDefineNames(flagOnly, slots, nullptr), 0);
}

TEST_F(RendererFixture, GuiCellQuadEmitsSixStripVertices)
{
    immediate->Begin(PRIM_TRIANGLESTRIP);
    EmitGUICellQuad(10, 20, 8, 4, 0, 0.66f);
    ASSERT_EQ(immediate->GetVertexCount(), 6u);
    const auto* v = immediate->GetStaging();
    const float positions[6][2] = {{10, 20}, {10, 20}, {18, 20}, {10, 24}, {18, 24}, {18, 24}};
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ(v[i].x, positions[i][0]);
        EXPECT_EQ(v[i].y, positions[i][1]);
        EXPECT_EQ(v[i].z, 0.5f);
    }
    EXPECT_FLOAT_EQ(v[5].u0, 0.33f);
    EXPECT_FLOAT_EQ(v[5].v0, 0.99f);
    immediate->Begin(PRIM_TRIANGLESTRIP);
}

TEST_F(RendererFixture, ImmediateColourPackingAndStripRepeats)
{
    immediate->Color(-1, 2, 0.999f, 1);
    EXPECT_EQ(immediate->GetCurrent().color, 0xFF00FFFEu);
    immediate->Begin(PRIM_TRIANGLESTRIP);
    immediate->Vertex3(0, 0, 0);
    const uint32_t before = immediate->GetVertexCount();
    immediate->BreakStrip();
    immediate->Vertex3(1, 1, 0);
    EXPECT_EQ(immediate->GetVertexCount(), before + 3);
    immediate->Begin(PRIM_TRIANGLESTRIP);
}

TEST_F(RendererFixture, RenderSceneMembershipAndSort)
{
    struct Thing : IRenderable
    {
        Vector3 box[8];
        Matrix4 world;
        const Matrix4* GetWorldMatrix(Matrix4&) override { return &world; }
        void Render() override {}
        void DrawGeometry(int32_t) override {}
        const Vector3* GetBoundingBox() override { return box; }
    };
    RenderScene* scene = renderer->GetDefaultRenderScene();
    Thing a, b, c;
    a.m_SortKey = 3;
    b.m_SortKey = 1;
    c.m_SortKey = 2;
    scene->AddObject(&a);
    scene->AddObject(&b);
    scene->AddObject(&c);
    scene->RemoveObject(&a);
    EXPECT_EQ(scene->GetObject(0), &c); // the last one moved into the gap
    scene->AddObject(&a);
    scene->Update();
    EXPECT_EQ(scene->GetObject(0), &b);
    EXPECT_EQ(scene->GetObject(2), &a);
    {
        Thing listed;
        scene->AddObject(&listed);
    }
    EXPECT_TRUE(log.Contains("Trying to remove an object while it's in a render scene"));
    EXPECT_EQ(scene->GetObjectCount(), 3u);
    scene->onUninit();
    EXPECT_EQ(scene->GetObjectCount(), 0u);
    EXPECT_EQ(a.m_Scene, nullptr);
}

} // namespace Keystone::Test
