/*
 * Draws a small yard of OBJ meshes through the Direct3D 9 renderer and checks a few pixels of the
 * picture. The base fixture writes the meshes, the sun and a scene file, and its test makes
 * materials and meshes in code. The derived fixture also writes definitions for shaders, materials
 * and meshes, so its test only looks them up. Both tests start the device, set the ambient light,
 * load the scene and draw with a camera of their own. They then project known world points to
 * pixels and compare colours, and end by checking that the log holds no error.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "engine/geometry/MeshResource.h"
#include "engine/render/BasicMaterial.h"
#include "engine/render/BlinnMaterial.h"
#include "engine/render/Light.h"
#include "engine/render/LightCamera.h"
#include "engine/render/Shader.h"
#include "engine/render/ShaderManager.h"
#include "engine/render/ShaderMaterial.h"
#include "engine/render/dx9/RendererDX.h"
#include "tests/engine/render/RenderTestSupport.h"
#include "tests/engine/render/lit/LitScene.h"
#include "tests/engine/scene/SceneTestSupport.h"

namespace Keystone::Test
{
namespace
{

// A unit cube centred on the origin: four corners, a normal and UVs per face, each face wound
// both ways so that it shows whatever the culling.
std::string CubeObj()
{
    std::ostringstream obj;
    const Vector3 normals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    // The four texture corners are written once and shared by the six faces; positions and normals
    // are written per face.
    obj << "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n";
    // OBJ indices count from 1 and run on through the whole file, so this is the index of the
    // current face's first corner.
    int first = 1;
    for (int face = 0; face < 6; ++face)
    {
        const Vector3& n = normals[face];
        // u and v are two axes at right angles to the normal, so together they span the face. A
        // face along x takes z and y, a face along y takes x and z, and a face along z takes x and
        // y.
        const Vector3 u = n.x != 0 ? Vector3{0, 0, 1} : Vector3{1, 0, 0};
        const Vector3 v = n.y != 0 ? Vector3{0, 0, 1} : Vector3{0, 1, 0};
        const float corners[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
        for (const auto& c : corners)
        {
            // Half a unit out along the normal, then half a unit each way along u and v. For the
            // first face, with normal (1,0,0), the first corner is (0.5,0,0) + (0,0,-0.5) +
            // (0,-0.5,0) = (0.5,-0.5,-0.5).
            const Vector3 p = n * 0.5f + u * c[0] + v * c[1];
            obj << "v " << p.x << " " << p.y << " " << p.z << "\n";
        }
        obj << "vn " << n.x << " " << n.y << " " << n.z << "\n";
        // Writes one triangle from corner numbers 0 to 3, each as position/uv/normal. The position
        // index moves on with the face, the uv index is the corner's own, and the normal is the
        // face's. For the third face, where first is 9, f(0, 1, 2) gives "f 9/1/3 10/2/3 11/3/3".
        auto f = [&](int i, int j, int k) {
            obj << "f " << first + i << "/" << i + 1 << "/" << face + 1 << " " << first + j << "/" << j + 1 << "/"
                << face + 1 << " " << first + k << "/" << k + 1 << "/" << face + 1 << "\n";
        };
        // Two triangles share the diagonal from corner 0 to corner 2; the last two calls are the
        // same triangles in the opposite order.
        f(0, 1, 2);
        f(0, 2, 3);
        f(0, 2, 1);
        f(0, 3, 2);
        // Corners are not shared between faces, since each face needs its own normal, so the next
        // face starts four positions on: 1, 5, 9 and so forth.
        first += 4;
    }
    return obj.str();
}

// A 6 x 6 floor at height 0 facing up, wound both ways.
const char* const kFloorObj = "v -3 0 -3\nv 3 0 -3\nv 3 0 3\nv -3 0 3\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 1 0\n"
                              "f 1/1/1 2/2/1 3/3/1\nf 1/1/1 3/3/1 4/4/1\nf 1/1/1 3/3/1 2/2/1\nf 1/1/1 4/4/1 3/3/1\n";

// Fixture that holds the yard's data, its managers and the drawing and pixel helpers. A derived
// fixture extends WriteData and CreateMorePlugins by calling these versions first.
class MeshSceneTest : public SceneFixture
{
protected:
    void WriteData() override
    {
        WriteFile("meshes/cube.obj", CubeObj());
        WriteFile("meshes/floor.obj", kFloorObj);
        // The sun comes from the light definitions.
        WriteFile("resources/Light.xml", "<Light>" + Att("Name", "sun") + Att("TypeName", "Light") +
                                             Att("Color", "(1,1,0.9)") + "</Light>");
        WriteFile("scenes/yard.scene", YardScene());
    }
    // The floor, the two crates and the sun, and the further actors given.
    static std::string YardScene(const std::string& more = "")
    {
        // The resource names here (floor, litCrate, redCrate, sun) must match those the meshes and
        // the light are made under. The crates stand at height 0.5 so that the unit cubes rest on
        // the floor at 0. The sun's rotation is a quarter turn about x, which turns its direction
        // from along z to straight down.
        return PlacedActor("Floor", "(0,0,0)", "floor", "MeshResourceInstance", "MeshResourceManager") +
               PlacedActor("LitCrate", "(-0.8,0.5,0)", "litCrate", "MeshResourceInstance",
                           "MeshResourceManager") +
               PlacedActor("RedCrate", "(0.9,0.5,0.2)", "redCrate", "MeshResourceInstance",
                           "MeshResourceManager") +
               PlacedActor("Sun", "(0,10,0)", "sun", "LightInstance", "LightManager",
                           "(0.7071068,0,0,0.7071068)") +
               more;
    }
    void CreateMorePlugins() override
    {
        const LitPlugins lit = CreateLitPlugins(root);
        materials = lit.materials;
        renderer = lit.renderer;
        lights = lit.lights;
        meshes = CreatePlugin<MeshResourceManager>(root);
    }
    void TearDown() override
    {
        // Only materials made through MaterialNamed are in this list; it stays empty when the
        // materials come from definitions. They are unloaded while their manager and the renderer
        // still exist, before the base fixture's teardown.
        for (Material* material : loadedMaterials)
            material->onUnload();
        materials->onPreUninit();
        SceneFixture::TearDown();
    }

    // Makes a mesh resource and loads it at once. The OBJ file must have been written already and
    // the material must exist, because both are set before onLoad runs.
    MeshResource* Mesh(const char* name, const char* file, Resource* material)
    {
        auto* mesh = dynamic_cast<MeshResource*>(meshes->CreateResource("MeshResource", name));
        mesh->Set("FileName", SValue::FromString(file));
        mesh->Set("Material", SValue::FromObject(material), 0);
        EXPECT_TRUE(mesh->onLoad());
        return mesh;
    }
    // The key must name a resource type that is a T, or the cast yields null. The material is not
    // loaded here: the caller sets its attributes first and then calls onLoad, while TearDown does
    // the unloading.
    template <class T>
    T* MaterialNamed(const char* key, const char* name)
    {
        auto* material = dynamic_cast<T*>(materials->CreateResource(key, name));
        loadedMaterials.push_back(material);
        return material;
    }

    void StartDevice()
    {
        renderer->SetAppliedWindowState(kSize, kSize, 0, false);
        renderer->SetVSync(false);
        renderer->CreateDevice();
        // A fatal assertion returns from the function it stands in, which is why this helper
        // returns void.
        ASSERT_TRUE(renderer->IsDeviceReady());
        renderer->ProcessMainThreadCalls(true);
    }

    // The camera that looks at the yard from the front, above the floor.
    static void PlaceCamera(LightCamera& camera)
    {
        const Vector3 eye{0, 2.5f, -4};
        // The second point minus the eye is the view direction, here (0,-2.2,4): forward and down
        // to a point just above the middle of the floor.
        camera.Place(eye, LookAlong(eye, Vector3{0, 0.3f, 0} - eye));
        camera.SetFov(60);
        camera.SetZFar(50);
        camera.Update();
    }

    // A few frames of the scene seen by the camera; the back buffer of the last (saved under the
    // picture's name).
    std::vector<Rgba> DrawFrames(LightCamera& camera, const char* picture)
    {
        for (int frame = 0; frame < 4; ++frame)
        {
            Frame();
            renderer->Update();
            // The targets are chosen before the clears, so that colour and depth are cleared on
            // the back buffer that is drawn to and read back.
            renderer->SetRenderTarget(Renderer::kBackBufferTarget, 0, 0);
            renderer->SetDepthTarget(Renderer::kBackBufferTarget, 0);
            // Black matches none of the colours the tests look for, so an object that was not
            // drawn cannot pass.
            renderer->SetClearColor(0xFF000000u);
            renderer->ClearTarget(0);
            renderer->Clear(true, true);
            renderer->SetMask(1);
            renderer->GetDefaultRenderScene()->Render(&camera);
            // Runs the calls queued for the main thread in every frame, so that they are done
            // before the next frame and before the pixels are read.
            renderer->ProcessMainThreadCalls(true);
        }
        return ReadBackBuffer(renderer, picture);
    }

    // The pixel where the camera sees the world point.
    static Rgba At(const std::vector<Rgba>& pixels, const LightCamera& camera, const Vector3& world)
    {
        const Matrix4& vp = camera.GetViewProjection();
        float clip[4];
        // The point is a row vector with w = 1, multiplied from the left, so the matrix's last row
        // holds the translation.
        for (int c = 0; c < 4; ++c)
            clip[c] = world.x * vp.m[0][c] + world.y * vp.m[1][c] + world.z * vp.m[2][c] + vp.m[3][c];
        // Dividing by w gives -1 to 1 across the picture, which is scaled to 0 to kSize. A point
        // on the view axis gives 0, so x and y are both 48 and the index is 48 * 96 + 48 = 4656.
        const int x = static_cast<int>((clip[0] / clip[3] * 0.5f + 0.5f) * kSize);
        // Clip space has y pointing up while rows count from the top, hence the subtraction.
        const int y = static_cast<int>((0.5f - clip[1] / clip[3] * 0.5f) * kSize);
        return pixels[static_cast<std::size_t>(y * kSize + x)];
    }

    // The unlit red crate, the lit crate brighter on top than in front, the green floor.
    static void ExpectTheYard(const std::vector<Rgba>& pixels, const LightCamera& camera)
    {
        // The middle of the red crate's top. Its material takes no light, so the colour must be
        // exactly the diffuse colour.
        EXPECT_EQ(At(pixels, camera, {0.9f, 1.0f, 0.2f}), (Rgba{255, 0, 0, 255}));
        const Rgba top = At(pixels, camera, {-0.8f, 1.0f, 0.0f});
        // The middle of the side that faces the camera. The sun shines straight down, along this
        // side, so it gets no direct sunlight, while the top gets it in full.
        const Rgba front = At(pixels, camera, {-0.8f, 0.5f, -0.5f});
        EXPECT_GT(top.b, front.b + 60) << top << " " << front;
        // The diffuse colour has 0.9 blue against 0.2 red, far more than the sun's slightly weaker
        // blue can even out.
        EXPECT_GT(top.b, top.r);
        // A spot of floor nearer to the camera than either crate, so neither covers it.
        const Rgba ground = At(pixels, camera, {0.0f, 0.0f, -2.0f});
        EXPECT_GT(ground.g, ground.r + 40) << ground;
    }

    // Width and height of the square back buffer; At also uses it as the row length of the pixels.
    static constexpr int kSize = 96;
    MaterialManager* materials = nullptr;
    DX9::RendererDX* renderer = nullptr;
    LightManager* lights = nullptr;
    MeshResourceManager* meshes = nullptr;
    std::vector<Material*> loadedMaterials;
    // As a member it is built before SetUp runs, so the error check at the end of a test covers
    // the setup too.
    LogCapture log{LogCapture::Levels::AsSet};
};

TEST_F(MeshSceneTest, ASceneFilePlacesObjMeshesThatDrawWithBasicAndBlinnMaterials)
{
    StartDevice();

    auto* blinn = MaterialNamed<BlinnMaterial>("BlinnMaterial", "stone");
    blinn->Set("Diffuse", SValue::FromVector4({0.2f, 0.5f, 0.9f, 1}));
    // A black specular colour removes the highlight, so the brightness differences checked later
    // come from diffuse and ambient light.
    blinn->Set("Specular", SValue::FromVector4({0, 0, 0, 1}));
    auto* floor = MaterialNamed<BlinnMaterial>("BlinnMaterial", "grass");
    floor->Set("Diffuse", SValue::FromVector4({0.3f, 0.8f, 0.3f, 1}));
    floor->Set("Specular", SValue::FromVector4({0, 0, 0, 1}));
    auto* basic = MaterialNamed<BasicMaterial>("BasicMaterial", "paint");
    basic->Set("Diffuse", SValue::FromVector4({1, 0, 0, 1}));
    for (Material* material : loadedMaterials)
        ASSERT_TRUE(material->onLoad());
    Mesh("floor", "meshes/floor.obj", floor);
    Mesh("litCrate", "meshes/cube.obj", blinn);
    Mesh("redCrate", "meshes/cube.obj", basic);
    // The sun was not made in this test: it comes from resources/Light.xml. That definition gives
    // a name, a type name and a colour, so the directional type checked below is the default.
    auto* sun = dynamic_cast<Light*>(lights->FindResource("sun"));
    ASSERT_NE(sun, nullptr);
    EXPECT_EQ(sun->GetType(), LIGHT_DIRECTIONAL);
    EXPECT_EQ(sun->GetColor(), (Vector3{1, 1, 0.9f}));
    lights->SetAmbient({0.2f, 0.2f, 0.2f});
    renderer->ProcessMainThreadCalls(true);

    scene->Load("yard.scene", true);
    AddCamera(); // the scene steps its objects only while it has a camera
    Frame();
    ASSERT_NE(scene->FindObject("LitCrate"), nullptr);
    ASSERT_NE(scene->FindObject("Sun"), nullptr);

    LightCamera camera;
    PlaceCamera(camera);
    const std::vector<Rgba> pixels = DrawFrames(camera, "mesh-scene-from-file");
    // The floor and two crates; the sun is not counted among the render scene's objects.
    EXPECT_EQ(renderer->GetDefaultRenderScene()->GetObjectCount(), 3u);
    auto* sunInstance = dynamic_cast<LightInstance*>(dynamic_cast<Actor*>(scene->FindObject("Sun"))->GetResource(0));
    ASSERT_NE(sunInstance, nullptr);
    EXPECT_TRUE(sunInstance->IsInUse());
    EXPECT_LT(sunInstance->GetLightData()->direction[1], -0.99f); // shining down
    ExpectTheYard(pixels, camera);
    EXPECT_FALSE(log.Contains("ERROR")) << ::testing::PrintToString(log.Lines());
}

// A shader of both stages: the position through the renderer's transforms, the colour from the
// shader material's first constant.
const char* const kFlatShader =
    "float4 FlatColor : register(c16);\n"
    "struct FlatVaryings\n{\n    float4 Position : POSITION;\n};\n"
    "#ifdef _VERTEX_SHADER\n"
    "FlatVaryings main(VertexInput input)\n{\n    FlatVaryings output;\n"
    "    output.Position = ClipPosition(WorldPosition(input));\n    return output;\n}\n"
    "#endif\n"
    "#ifdef _PIXEL_SHADER\n"
    "float4 main(FlatVaryings input) : COLOR\n{\n    return FlatColor;\n}\n"
    "#endif\n";

// The same yard as a level designer writes it: the meshes, their materials and the shaders of a
// shader material come from the definitions of their sections, and nothing is made in code.
class DefinedMeshSceneTest : public MeshSceneTest
{
protected:
    // The base version writes the OBJ files, the light and a yard of three meshes; the scene file
    // is then written again at the end with a fourth crate.
    void WriteData() override
    {
        MeshSceneTest::WriteData();
        WriteFile("shaders/flat.cgfx", kFlatShader);
        // Both shaders name the same file. Type 0 is the vertex stage and type 1 the pixel stage,
        // and the #ifdef blocks in the source give each its own main.
        WriteFile("resources/Shader.xml",
                  ObjectElement("Shader", "flatVS", "Shader", Att("File", "flat") + Att("Type", "0")) +
                      ObjectElement("Shader", "flatPS", "Shader", Att("File", "flat") + Att("Type", "1")));
        const std::string noShine = Att("Specular", "(0,0,0,1)");
        WriteFile(
            "resources/Material.xml",
            ObjectElement("BlinnMaterial", "stone", "BlinnMaterial",
                          Att("Diffuse", "(0.2,0.5,0.9,1)") + noShine) +
                ObjectElement("BlinnMaterial", "grass", "BlinnMaterial",
                              Att("Diffuse", "(0.3,0.8,0.3,1)") + noShine) +
                ObjectElement("BasicMaterial", "paint", "BasicMaterial", Att("Diffuse", "(1,0,0,1)")) +
                ObjectElement("ShaderMaterial", "flat", "ShaderMaterial",
                              InstanceAtt("VertexShader", "flatVS", "ShaderInstance", "ShaderManager") +
                                  InstanceAtt("PixelShader", "flatPS", "ShaderInstance", "ShaderManager") +
                                  "<Att Name=\"Constants\" Index=\"0\" Val=\"(1,0,1,1)\"/>"));
        auto mesh = [](const char* name, const char* file, const char* material)
        {
            return ObjectElement("MeshResource", name, "MeshResource",
                                 Att("FileName", file) + InstanceAtt("Material", material, "MaterialInstance",
                                                                     "MaterialManager"));
        };
        WriteFile("resources/Mesh.xml", mesh("floor", "meshes/floor.obj", "grass") +
                                            mesh("litCrate", "meshes/cube.obj", "stone") +
                                            mesh("redCrate", "meshes/cube.obj", "paint") +
                                            mesh("flatCrate", "meshes/cube.obj", "flat"));
        // The fourth crate stands further back at x = 0. The others span x from -1.3 to -0.3 and
        // from 0.4 to 1.4, so the camera sees it between them.
        WriteFile("scenes/yard.scene", YardScene(PlacedActor("FlatCrate", "(0,0.5,1.8)", "flatCrate",
                                                             "MeshResourceInstance", "MeshResourceManager")));
    }
    void CreateMorePlugins() override
    {
        MeshSceneTest::CreateMorePlugins();
        moreManagers = {materials, meshes, lights};
    }
};

TEST_F(DefinedMeshSceneTest, MeshesMaterialsAndShadersDefinedInTheirSectionsDrawFromASceneFile)
{
    StartDevice();
    ShaderManager* shaders = ShaderManager::Get();
    ASSERT_NE(shaders, nullptr);
    // The shader manager is looked up once the device is ready, so it joins the list here rather
    // than in CreateMorePlugins, and before the scene file is loaded.
    moreManagers.push_back(shaders);
    auto* flat = dynamic_cast<ShaderMaterial*>(materials->FindResource("flat"));
    ASSERT_NE(flat, nullptr);
    ASSERT_NE(flat->GetVertexShader(), nullptr);
    ASSERT_NE(flat->GetPixelShader(), nullptr);
    // The material holds instances of its shaders; comparing their masters shows that each stage
    // was resolved to the right definition and that the two were not swapped.
    EXPECT_EQ(flat->GetVertexShader()->GetMaster(), shaders->FindResource("flatVS"));
    EXPECT_EQ(flat->GetPixelShader()->GetMaster(), shaders->FindResource("flatPS"));
    EXPECT_NE(dynamic_cast<BlinnMaterial*>(materials->FindResource("stone")), nullptr);
    EXPECT_NE(dynamic_cast<MeshResource*>(meshes->FindResource("flatCrate")), nullptr);
    lights->SetAmbient({0.2f, 0.2f, 0.2f});

    LoadSceneFile("yard.scene");
    // The sun is left out because its actor holds a LightInstance, not a mesh instance.
    for (const char* actor : {"Floor", "LitCrate", "RedCrate", "FlatCrate"})
    {
        auto* instance = PlacedInstance<MeshResourceInstance>(actor);
        ASSERT_NE(instance, nullptr) << actor;
        EXPECT_TRUE(instance->IsLoaded()) << actor;
        EXPECT_TRUE(instance->IsActive()) << actor;
    }

    LightCamera camera;
    PlaceCamera(camera);
    const std::vector<Rgba> pixels = DrawFrames(camera, "mesh-scene-from-definitions");
    EXPECT_EQ(renderer->GetDefaultRenderScene()->GetObjectCount(), 4u);
    ExpectTheYard(pixels, camera);
    // The shader material's crate, behind the gap between the two others, in its constant's colour.
    EXPECT_EQ(At(pixels, camera, {0.0f, 1.0f, 1.8f}), (Rgba{255, 0, 255, 255}));
    EXPECT_FALSE(log.Contains("ERROR")) << ::testing::PrintToString(log.Lines());
}

} // namespace
} // namespace Keystone::Test
