// The game material drawing meshes on the headless GL device (llvmpipe through EGL), with the base
// folder's "Fired" shaders: crates lit by the sun and a lamp, a decal held to its sphere, a
// freeze overlay over a model, and the bloom layer showing only what glows. The pictures are
// saved under the build folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/render/dx9/DynamicTexturesDX.h"
#include "game/actors/GameActor.h"
#include "game/flow/Config.h"
#include "game/map/Map.h"
#include "game/net/NetworkManager.h"
#include "game/render/FiredMaterial.h"
#include "game/render/HeightmapMaterial.h"
#include "game/render/ParticleMaterial.h"
#include "game/render/RendererTundra.h"
#include "tests/engine/render/lit/LitScene.h"
#include "tests/game/render/gl/OccludedSilhouette.h"

namespace Keystone::Test
{
namespace
{

std::string BaseShaderText(const char* name)
{
    std::ifstream in(std::string(KS_TEST_DATA_DIR) + "/../../data/base/shaders/" + name + ".cgfx", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class GameMaterialPictureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        scene.addPlugins = [this](Plugins* root)
        {
            if (withMap)
            {
                CreatePlugin<NetworkManager>(root);
                CreatePlugin<GameActor>(root);
                CreatePlugin<Map>(root);
                CreatePlugin<Config>(root);
            }
            PluginNode* materials = Plugins::Get(MaterialManager::ClassKey);
            CreatePlugin<FiredMaterial>(materials);
            CreatePlugin<FiredMaterialInstance>(materials);
            CreatePlugin<ParticleMaterial>(materials);
            CreatePlugin<ParticleMaterialInstance>(materials);
            CreatePlugin<DX9::ColorTextureDX>(Plugins::Get(TextureManager::ClassKey));
        };
        scene.Start();
        // The game's shaders, from the base folder's text.
        ShaderManager* shaders = ShaderManager::Get();
        for (auto [name, type] : {std::pair{F::kVertexShaderName, Shader::SHADER_VERTEX},
                                  std::pair{F::kPixelShaderName, Shader::SHADER_PIXEL}})
        {
            auto* shader = dynamic_cast<Shader*>(shaders->CreateResource("Shader", name));
            ASSERT_NE(shader, nullptr);
            shader->SetType(type);
            shader->SetSource(BaseShaderText(name).c_str());
        }
        // The built-in colours the game material falls back on.
        const std::pair<const char*, Vector4> colours[] = {{"_colorTex/white", {1, 1, 1, 1}},
                                                           {"_colorTex/black", {0, 0, 0, 1}},
                                                           {"_colorTex/normal", {0.5f, 0.5f, 1, 1}}};
        for (const auto& [name, colour] : colours)
        {
            auto* texture = scene.Make<Resource>(scene.textures, "ColorTexture", name);
            texture->Set("Color", SValue::FromVector4(colour));
            scene.Load(texture);
        }
        scene.renderer->Set("FogEnabled", SValue::FromBool(false));
    }

    using F = FiredMaterial;

    F* Game(const char* name, const Vector4& diffuse)
    {
        auto* material = scene.Make<F>(scene.materials, "FiredMaterial", name);
        material->Set("Diffuse", SValue::FromVector4(diffuse));
        material->Set("Specular", SValue::FromVector4({0, 0, 0, 8}));
        material->Set("RimColor", SValue::FromVector3({0, 0, 0}));
        scene.Load(material);
        return material;
    }
    // A box mesh of the material, drawn in the layers of mask, loaded (not yet placed).
    MeshPrimitive* Box(const char* name, const Vector3& size, Resource* material, int32_t mask = 1)
    {
        auto* box = scene.Make<MeshPrimitive>(scene.meshes, "MeshPrimitive", name);
        box->Set("Shape", SValue::FromInt(MeshPrimitive::Box));
        box->Set("Size", SValue::FromVector3(size));
        box->Set("Material", SValue::FromObject(material));
        box->Set("RenderMask", SValue::FromInt(mask));
        scene.Load(box);
        return box;
    }
    // A 2-unit crate of the material standing on the ground at (x, z), drawn in the layers of mask.
    FiredMaterialInstance* Crate(const char* name, Resource* material, float x, float z, int32_t mask = 1)
    {
        MeshPrimitive* box = Box(name, {2, 2, 2}, material, mask);
        SceneHost* host = scene.Place(box, LitScene::Translation({x, 1, z}));
        return FiredMaterialInstance::ForObject(host->GetBody(), true);
    }
    // Frames of the layer mask until the variants are built; the last read back as the picture.
    std::vector<Rgba> Draw(const char* picture, int32_t mask = 1)
    {
        if (mask != 1)
            scene.afterScene = {[this, mask]
                                {
                                    scene.renderer->ClearTarget(0);
                                    scene.renderer->Clear(true, true);
                                    scene.renderer->SetMask(mask);
                                    scene.renderer->GetDefaultRenderScene()->Render(&scene.camera);
                                }};
        for (int i = 0; i < 6; ++i)
            scene.Frame(false);
        scene.afterScene.clear();
        return scene.ReadBack(picture);
    }
    static float BlueShare(const Rgba& p) { return float(p.b) / float(std::max(1, p.r + p.g + p.b)); }

    // Whether the scene gets the game's map classes (a test that reads the map's colours).
    bool withMap = false;
    LitScene scene;
};

// A current map (the sky material reads its colours on every draw), the configuration (the
// particle material's soft edges follow "GfxQuality") and the particle shaders.
class GameMaterialMapPictureTest : public GameMaterialPictureTest
{
protected:
    void SetUp() override
    {
        withMap = true;
        GameMaterialPictureTest::SetUp();
        map = static_cast<Map*>(scene.root->FindChild("Map")->Create());
        map->onAddToScene(nullptr);
        ASSERT_EQ(Map::GetCurrentMap(), map);
        ASSERT_NE(Config::Get(), nullptr);
        for (auto [name, type] : {std::pair{ParticleMaterial::kVertexShaderName, Shader::SHADER_VERTEX},
                                  std::pair{ParticleMaterial::kPixelShaderName, Shader::SHADER_PIXEL}})
        {
            auto* shader = dynamic_cast<Shader*>(ShaderManager::Get()->CreateResource("Shader", name));
            ASSERT_NE(shader, nullptr);
            shader->SetType(type);
            shader->SetSource(BaseShaderText(name).c_str());
        }
    }
    void TearDown() override
    {
        // The shadow maps the renderer hands over are process-wide: none stay for the next test.
        HeightmapMaterial::SetShadowInputs({});
        if (map != nullptr)
        {
            map->onRemoveFromScene(nullptr);
            map->Delete();
        }
        scene.Stop();
    }

    // The scene's depth as the game's renderer leaves it for the materials, in "PP/ColorDepth":
    // clip depth in red, 1 (nothing behind) where nothing was drawn. Made on first use.
    void DepthPass()
    {
        Renderer* renderer = scene.renderer;
        if (m_ColorDepth == nullptr)
        {
            m_ColorDepth = scene.Make<DX9::RenderTextureDX>(scene.textures, "RenderTexture", "PP/ColorDepth");
            m_ColorDepth->Set("SizeType", SValue::FromInt(0));
            m_ColorDepth->Set("Width", SValue::FromFloat(float(LitScene::kSize)));
            m_ColorDepth->Set("Height", SValue::FromFloat(float(LitScene::kSize)));
            m_ColorDepth->Set("Format", SValue::FromInt(RTF_Float_32));
            scene.Load(m_ColorDepth);
        }
        renderer->SetRenderTarget(m_ColorDepth, 0, 0);
        renderer->SetDepthTarget(Renderer::kBackBufferTarget, 0);
        renderer->SetClearColor(0xFFFFFFFFu);
        renderer->ClearTarget(0);
        renderer->Clear(true, true);
        renderer->SetColorWrite(2);
        renderer->SetMask(1);
        renderer->GetDefaultRenderScene()->Render(&scene.camera);
        renderer->SetColorWrite(1);
        renderer->SetClearColor(0xFF101828u);
        renderer->SetRenderTarget(Renderer::kBackBufferTarget, 0, 0);
    }
    // Frames of the depth pass, the scene, then the layer drawn over it; the last read back.
    std::vector<Rgba> DrawOver(int32_t layer, const char* picture)
    {
        for (int i = 0; i < 6; ++i)
        {
            DepthPass();
            scene.afterScene = {[this, layer]
                                {
                                    scene.renderer->SetMask(layer);
                                    scene.renderer->GetDefaultRenderScene()->Render(&scene.camera);
                                }};
            scene.Frame(false);
            scene.afterScene.clear();
        }
        return scene.ReadBack(picture);
    }

    Map* map = nullptr;

private:
    DX9::RenderTextureDX* m_ColorDepth = nullptr;
};

TEST_F(GameMaterialPictureTest, CratesAreBrighterOnTheSunlitFaceAndNearTheLamp)
{
    F* wood = Game("wood", {0.8f, 0.6f, 0.4f, 1});
    Crate("nearLamp", wood, -3, -1.5f);
    Crate("farFromLamp", wood, 4, -2);
    const std::vector<Rgba> pixels = Draw("game-material-crates");
    // The sun shines down and along +x: the top is lit, the face towards +x is not.
    const Rgba top = scene.At(pixels, {4, 2, -2});
    const Rgba side = scene.At(pixels, {5, 1, -2});
    EXPECT_GT(LitScene::Brightness(top), LitScene::Brightness(side) + 60) << top << " against " << side;
    // The lamp stands before the first crate: the face towards it is brighter where it comes
    // closest (the point lights are summed at the corners) than the same place on the far crate.
    const Rgba near = scene.At(pixels, {-3.8f, 1.6f, -2.5f});
    const Rgba far = scene.At(pixels, {3.2f, 1.6f, -3});
    EXPECT_GT(LitScene::Brightness(near), LitScene::Brightness(far) + 40) << near << " against " << far;
    // Lit warm wood, not a fallback grey.
    EXPECT_GT(int(top.r), int(top.b) + 30) << top;
}

TEST_F(GameMaterialPictureTest, ADecalShowsOnlyWithinItsSphere)
{
    F* paint = Game("paint", {1, 0.1f, 0.1f, 1});
    FiredMaterialInstance* decal = Crate("marked", paint, 3, -5);
    ASSERT_NE(decal, nullptr);
    decal->SetDecal({3, 2, -5}, 0.6f, false);
    const std::vector<Rgba> pixels = Draw("game-material-decal");
    const Rgba inside = scene.At(pixels, {3, 2, -5});
    const Rgba outside = scene.At(pixels, {3.85f, 2, -5.85f});
    EXPECT_GT(int(inside.r), int(inside.g) + 60) << inside;
    // Beyond the radius nothing of the decal is drawn: the ground behind shows, grey.
    EXPECT_LT(int(outside.r), int(outside.g) + 30) << outside;
}

TEST_F(GameMaterialPictureTest, AFreezeOverlayTintsTheModelByItsFactor)
{
    F* skin = Game("skin", {0.8f, 0.5f, 0.3f, 1});
    F* frost = Game("frost", {0.4f, 0.7f, 1.0f, 1});
    frost->Set("AlphaBlend", SValue::FromInt(1));
    frost->Set("Lighting", SValue::FromBool(false));
    FiredMaterialInstance* creature = Crate("creature", skin, 4, -2);
    ASSERT_NE(creature, nullptr);
    creature->SetBlendMaterial(frost);
    const Rgba plain = scene.At(Draw("game-material-overlay-off"), {4, 2, -2});
    creature->SetBlendFactor(0.5f);
    const Rgba frozen = scene.At(Draw("game-material-overlay"), {4, 2, -2});
    EXPECT_GT(BlueShare(frozen), BlueShare(plain) + 0.1f) << frozen << " against " << plain;
}

TEST_F(GameMaterialPictureTest, TheBloomLayerShowsOnlyWhatGlows)
{
    F* lamp = Game("glowing", {1, 0.9f, 0.5f, 1});
    FiredMaterialInstance* glowing = Crate("glowing", lamp, 4, -2, 1 | 128);
    FiredMaterialInstance* dull = Crate("dull", lamp, -3, -3, 1 | 128);
    ASSERT_NE(glowing, nullptr);
    ASSERT_NE(dull, nullptr);
    dull->Set("BloomFactor", SValue::FromFloat(0.0f));
    const std::vector<Rgba> scenePixels = Draw("game-material-bloom-scene");
    EXPECT_GT(LitScene::Brightness(scene.At(scenePixels, {-3, 2, -3})), 60);
    const std::vector<Rgba> bloom = Draw("game-material-bloom", 128);
    EXPECT_GT(LitScene::Brightness(scene.At(bloom, {4, 2, -2})), 3 * 150);
    EXPECT_LT(LitScene::Brightness(scene.At(bloom, {-3, 2, -3})), 30);
    // The ground (Blinn, never in the bloom layer) is not drawn there: the clear colour shows.
    const Rgba ground = scene.At(bloom, {0, 0, -6});
    EXPECT_EQ(ground, (Rgba{16, 24, 40, 255})) << ground;
}

TEST_F(GameMaterialPictureTest, AMarkedCharacterShowsThroughAWallInItsOccludedColour)
{
    F* skin = Game("heroSkin", {0.8f, 0.5f, 0.3f, 1});
    // Marked characters: one behind the wall drawn before it (the scene draws by mesh, in the
    // order the meshes were made), one behind it drawn after it, one in plain view.
    const SilhouetteBox hiddenFirst{{-3, 1, 3}, {2, 2, 2}};
    const SilhouetteBox hiddenLast{{-7.5f, 1, 9.5f}, {2, 2, 2}};
    const SilhouetteBox inView{{4.5f, 0.6f, 0.5f}, {1.2f, 1.2f, 1.2f}};
    std::vector<FiredMaterialInstance*> heroes;
    const auto character = [&](const char* name, const SilhouetteBox& placed)
    {
        MeshPrimitive* box = Box(name, placed.size, skin, 1 | 16);
        SceneHost* host = scene.Place(box, LitScene::Translation(placed.centre));
        heroes.push_back(FiredMaterialInstance::ForObject(host->GetBody(), true));
    };
    character("hiddenFirst", hiddenFirst);
    MeshPrimitive* wall = Box("wall", {4, 9, 0.3f}, scene.materials->FindResource("ground"));
    scene.Place(wall, LitScene::Translation({1.5f, 4.5f, -3.5f}));
    character("hiddenLast", hiddenLast);
    character("inView", inView);
    ASSERT_EQ(std::count(heroes.begin(), heroes.end(), nullptr), 0);
    // The game's frame: the scene pass under the scene stencil, then the occluded layer under the
    // occluded stencil, as the game's renderer sets them.
    Renderer* renderer = scene.renderer;
    scene.afterScene = {[&]
                        {
                            renderer->ClearTarget(0);
                            renderer->Clear(true, true);
                            RendererTundra::ApplySceneStencil(*renderer);
                            renderer->SetMask(1);
                            renderer->GetDefaultRenderScene()->Render(&scene.camera);
                            RendererTundra::ApplyOccludedStencil(*renderer);
                            renderer->SetMask(16);
                            renderer->GetDefaultRenderScene()->Render(&scene.camera);
                            renderer->SetStencilEnable(false, false);
                        }};
    const auto picture = [&](bool marked, const char* name)
    {
        for (FiredMaterialInstance* hero : heroes)
        {
            hero->Set("RenderOccluded", SValue::FromBool(marked));
            hero->Set("RenderOccludedColor", SValue::FromVector3({0, 1, 0}));
        }
        for (int i = 0; i < 6; ++i)
            scene.Frame(false);
        return scene.ReadBack(name);
    };
    const std::vector<Rgba> off = picture(false, "game-material-occluded-off");
    const std::vector<Rgba> on = picture(true, "game-material-occluded");
    scene.afterScene.clear();
    // The character in view is drawn as itself, in its skin's colours.
    const Rgba seen = scene.At(on, inView.centre + Vector3{0, 0.6f, 0});
    EXPECT_GT(int(seen.r), int(seen.b) + 40) << seen;
    // Behind the wall, whichever was drawn first, both show in green at half alpha over the
    // wall; nothing else changes, the character in view included.
    const SilhouetteCount count = CountSilhouette(off, on, LitScene::kSize, scene.camera.GetViewProjection(),
                                                  {hiddenFirst, hiddenLast}, {0, 1, 0});
    EXPECT_GT(count.inside, 100);
    EXPECT_EQ(count.tinted, count.inside) << count.firstUntinted;
    EXPECT_EQ(count.changed, 0) << count.firstChanged;
}

TEST_F(GameMaterialMapPictureTest, TheSkyRunsFromTheHorizonColourUpToTheZenithColour)
{
    map->Set("SkyHorizon", SValue::FromVector3({1.0f, 0.55f, 0.2f}));
    map->Set("SkyZenith", SValue::FromVector3({0.1f, 0.2f, 0.9f}));
    F* sky = Game("sky", {1, 1, 1, 1});
    sky->Set("IsSky", SValue::FromBool(true));
    // Seen from inside: both sides drawn.
    sky->Set("TwoSided", SValue::FromBool(true));
    MeshPrimitive* dome = Box("skyDome", {80, 80, 80}, sky);
    const Vector3 eye{0, 5, -15};
    scene.Place(dome, LitScene::Translation(eye));
    // Looking up at 30 degrees with a 60-degree view: the bottom row sees the horizon, the top
    // row 60 degrees above it.
    const Vector3 forward{0, 0.5f, 0.8660254f};
    scene.camera.Place(eye, LookAlong(eye, forward));
    scene.camera.Update();
    const std::vector<Rgba> pixels = Draw("game-material-sky");
    const Rgba low = scene.At(pixels, eye + Vector3{0, 0.02f, 1} * 30.0f);
    const Rgba high = scene.At(pixels, eye + Vector3{0, 1.6f, 1} * 30.0f);
    // Near the horizon the warm horizon colour; high up the blue of the zenith.
    EXPECT_GT(int(low.r), int(low.b) + 80) << low;
    EXPECT_GT(int(high.b), int(high.r) + 80) << high;
    EXPECT_GT(BlueShare(high), BlueShare(low) + 0.3f) << high << " against " << low;
    // Without the map's colours the sky is not the same picture: the colours come from the map.
    map->Set("SkyZenith", SValue::FromVector3({1.0f, 0.55f, 0.2f}));
    const Rgba flat = scene.At(Draw("game-material-sky-flat"), eye + Vector3{0, 1.6f, 1} * 30.0f);
    EXPECT_GT(int(flat.r), int(flat.b) + 80) << flat;
}

TEST_F(GameMaterialMapPictureTest, SoftParticleEdgesFadeWhereTheyCutTheGroundAtQualityFourOnly)
{
    constexpr int32_t kSmokeLayer = 4;
    auto* smoke = scene.Make<ParticleMaterial>(scene.materials, "ParticleMaterial", "smoke");
    smoke->Set("Diffuse", SValue::FromVector3({0.1f, 0.2f, 1.0f}));
    smoke->Set("Lighting", SValue::FromBool(false));
    smoke->Set("SoftParticles", SValue::FromBool(true));
    smoke->Set("BlendMode", SValue::FromInt(kBlendBlend));
    scene.Load(smoke);
    // A block of smoke standing half in the ground, left of the scene's boxes.
    MeshPrimitive* puff = Box("puff", {3, 3, 3}, smoke, kSmokeLayer);
    scene.Place(puff, LitScene::Translation({-3, 0, -3}));
    auto picture = [&](int32_t quality, const char* name)
    {
        Config::Get()->Set("GfxQuality", SValue::FromInt(quality));
        return DrawOver(kSmokeLayer, name);
    };
    const std::vector<Rgba> hard = picture(3, "particle-soft-off");
    const std::vector<Rgba> soft = picture(4, "particle-soft");
    // Just above where the smoke's front face meets the ground it fades at quality 4; higher up
    // (the ground far behind) it does not.
    const Vector3 edge{-3, 0.05f, -4.5f};
    const Vector3 high{-3, 1.3f, -4.5f};
    const float hardEdge = BlueShare(scene.At(hard, edge));
    const float softEdge = BlueShare(scene.At(soft, edge));
    EXPECT_GT(hardEdge, softEdge + 0.15f) << scene.At(hard, edge) << " against " << scene.At(soft, edge);
    // The ground is a light grey: the smoke's blue is told by its share.
    EXPECT_GT(BlueShare(scene.At(soft, high)), 0.6f) << scene.At(soft, high);
    EXPECT_GT(BlueShare(scene.At(hard, high)), 0.6f) << scene.At(hard, high);
}

TEST_F(GameMaterialMapPictureTest, WaterIsBluerOverTheDeepEndOfASlope)
{
    constexpr int32_t kWaterLayer = 8;
    map->Set("WaterLevel", SValue::FromFloat(2.0f));
    // A ramp under the water, from 0.2 below the surface at x = -7 to the ground at x = -1.
    MeshPrimitive* ramp = Box("ramp", {6.3f, 0.2f, 4}, scene.materials->FindResource("ground"));
    const float angle = -std::atan(1.8f / 6.0f);
    Matrix4 tilt = LitScene::Translation({-4, 0.8f, -5});
    tilt.m[0][0] = std::cos(angle), tilt.m[0][1] = std::sin(angle);
    tilt.m[1][0] = -std::sin(angle), tilt.m[1][1] = std::cos(angle);
    scene.Place(ramp, tilt);
    // The surface: any geometry of the water material lies flat at the map's water level.
    F* water = Game("water", {0.7f, 0.75f, 0.7f, 1});
    water->Set("IsWater", SValue::FromBool(true));
    water->Set("Lighting", SValue::FromBool(false));
    MeshPrimitive* surface = Box("waterSurface", {6, 0.2f, 4}, water, kWaterLayer);
    scene.Place(surface, LitScene::Translation({-4, 2, -5}));
    const std::vector<Rgba> pixels = DrawOver(kWaterLayer, "game-material-water");
    const Rgba shallow = scene.At(pixels, {-6.5f, 2, -5});
    const Rgba deep = scene.At(pixels, {-1.6f, 2, -5});
    EXPECT_GT(BlueShare(deep), BlueShare(shallow) + 0.05f) << deep << " against " << shallow;
    EXPECT_LT(LitScene::Brightness(deep), LitScene::Brightness(shallow)) << deep << " against " << shallow;
}

TEST_F(GameMaterialMapPictureTest, ACrateCastsItsShadowInEachSplit)
{
    // Dim sky light, so that the sun's share shows.
    map->Set("HemiSphereGround", SValue::FromVector3({0.05f, 0.05f, 0.05f}));
    map->Set("HemiSphereSky", SValue::FromVector3({0.1f, 0.1f, 0.1f}));
    F* stone = Game("stone", {0.5f, 0.5f, 0.5f, 1});
    MeshPrimitive* floor = Box("floor", {16, 0.1f, 16}, stone);
    scene.Place(floor, LitScene::Translation({0, 0.05f, 0}));
    Crate("nearCrate", stone, -3, -4);
    Crate("farCrate", stone, 3.5f, 2);
    // The sun's two shadow cameras as the renderer sets them: the near one close around the
    // first crate, the far one over the whole scene; each map holds clip depth in red.
    auto map = [&](const char* name, int32_t format)
    {
        auto* target = scene.Make<DX9::RenderTextureDX>(scene.textures, "RenderTexture", name);
        target->Set("SizeType", SValue::FromInt(0));
        target->Set("Width", SValue::FromFloat(512));
        target->Set("Height", SValue::FromFloat(512));
        target->Set("Format", SValue::FromInt(format));
        scene.Load(target);
        return target;
    };
    DX9::RenderTextureDX* maps[2] = {map("nearShadow", RTF_Float_32), map("farShadow", RTF_Float_32)};
    DX9::RenderTextureDX* depth = map("splitShadowDepth", RTF_DepthStencil);
    LightCamera cameras[2];
    const Vector3 centres[2] = {{-3, 1, -4}, {0, 1, 0}};
    const float sizes[2] = {7, 30};
    for (int i = 0; i < 2; ++i)
    {
        const Vector3 eye = centres[i] - Vector3Normalized(scene.sunDirection) * 30.0f;
        cameras[i].Place(eye, LookAlong(eye, scene.sunDirection));
        cameras[i].SetFov(0);
        cameras[i].SetOrthoSize(sizes[i], sizes[i]);
        cameras[i].SetZFar(60);
        cameras[i].Update();
    }
    Renderer* renderer = scene.renderer;
    // Each frame draws the maps asked for; a map not drawn holds "nothing nearer" everywhere.
    auto shadowPass = [&](bool nearDrawn, bool farDrawn)
    {
        for (int i = 0; i < 2; ++i)
        {
            renderer->SetRenderTarget(maps[i], 0, 0);
            renderer->SetDepthTarget(depth, 0);
            renderer->SetClearColor(0xFFFFFFFFu);
            renderer->ClearTarget(0);
            renderer->Clear(true, true);
            if (i == 0 ? nearDrawn : farDrawn)
            {
                renderer->SetColorWrite(2);
                renderer->SetMask(1);
                renderer->GetDefaultRenderScene()->Render(&cameras[i]);
                renderer->SetColorWrite(1);
            }
        }
        renderer->SetClearColor(0xFF101828u);
        renderer->SetRenderTarget(Renderer::kBackBufferTarget, 0, 0);
        TerrainShadowInputs inputs;
        inputs.enabled = inputs.splits = true;
        for (int i = 0; i < 2; ++i)
        {
            inputs.maps[i] = maps[i];
            inputs.viewProjection[i] = cameras[i].GetViewProjection();
        }
        HeightmapMaterial::SetShadowInputs(inputs);
    };
    auto picture = [&](bool nearDrawn, bool farDrawn, const char* name)
    {
        for (int i = 0; i < 6; ++i)
        {
            shadowPass(nearDrawn, farDrawn);
            scene.Frame(false);
        }
        return scene.ReadBack(name);
    };
    // Where each crate's shadow falls (the sun travels along +x), and floor beside it in the sun.
    const Vector3 nearShade{-1.7f, 0.1f, -4}, nearSun{-1.7f, 0.1f, -5.6f};
    const Vector3 farShade{4.8f, 0.1f, 2}, farSun{4.8f, 0.1f, 0.4f};
    auto shaded = [&](const std::vector<Rgba>& pixels, const Vector3& shade, const Vector3& sun)
    { return LitScene::Brightness(scene.At(pixels, shade)) + 60 < LitScene::Brightness(scene.At(pixels, sun)); };
    const std::vector<Rgba> both = picture(true, true, "game-material-shadow-splits");
    EXPECT_TRUE(shaded(both, nearShade, nearSun)) << scene.At(both, nearShade) << " against " << scene.At(both, nearSun);
    EXPECT_TRUE(shaded(both, farShade, farSun)) << scene.At(both, farShade) << " against " << scene.At(both, farSun);
    // The near crate's shadow comes from the near map (inside it the far one is not read), the
    // far crate's from the far map.
    const std::vector<Rgba> farOnly = picture(false, true, "game-material-shadow-far-only");
    EXPECT_FALSE(shaded(farOnly, nearShade, nearSun)) << scene.At(farOnly, nearShade);
    EXPECT_TRUE(shaded(farOnly, farShade, farSun)) << scene.At(farOnly, farShade);
    const std::vector<Rgba> nearOnly = picture(true, false, "game-material-shadow-near-only");
    EXPECT_TRUE(shaded(nearOnly, nearShade, nearSun)) << scene.At(nearOnly, nearShade);
    EXPECT_FALSE(shaded(nearOnly, farShade, farSun)) << scene.At(nearOnly, farShade);
}

} // namespace
} // namespace Keystone::Test
