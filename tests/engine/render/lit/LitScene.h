// A lit scene drawn end to end on the headless device, shared by the lit-scene tests and the
// render benchmark: a textured ground and two textured boxes with the Blinn material, a small box
// with the basic material, a directional light with a shadow map and a point light, seen from a
// perspective camera. A frame runs the shadow pass (when asked), the scene pass, and then the
// passes a test adds after the scene (the place for more renderables and post-processing). The
// scene pass draws into the back buffer, or into `sceneTarget` when a post-process is to take
// the picture from there (the depth stays the back buffer's).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/geometry/MeshGenerator.h"
#include "engine/geometry/MeshPrimitive.h"
#include "engine/geometry/MeshResource.h"
#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Plugins.h"
#include "engine/render/BasicMaterial.h"
#include "engine/render/BlinnMaterial.h"
#include "engine/render/Light.h"
#include "engine/render/LightCamera.h"
#include "engine/render/Material.h"
#include "engine/render/ShaderMaterial.h"
#include "engine/render/ShadowPass.h"
#include "engine/render/dx9/RenderTextureDX.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/render/dx9/ShaderManagerDX.h"
#include "engine/render/dx9/TextureDX.h"
#include "engine/render/image/ImageManager.h"
#include "engine/render/texture/TextureResources.h"
#include "engine/resources/FileSystem.h"
#include "engine/resources/XML.h"
#include "tests/engine/render/MaterialTestSupport.h"
#include "tests/engine/render/RenderTestSupport.h"
#include "tests/support/PluginTree.h"
#include "tests/support/PngWriter.h"
#include "tests/support/TempFolder.h"

namespace Keystone::Test
{

// Rows x, y, z of a placement looking along `forward` (left-handed, y up).
inline Matrix4 LookAlong(const Vector3& position, const Vector3& forward)
{
    const Vector3 z = Vector3Normalized(forward);
    const Vector3 x = Vector3Normalized(Cross(Vector3{0, 1, 0}, z));
    const Vector3 y = Cross(z, x);
    Matrix4 m;
    m.m[0][0] = x.x, m.m[0][1] = x.y, m.m[0][2] = x.z;
    m.m[1][0] = y.x, m.m[1][1] = y.y, m.m[1][2] = y.z;
    m.m[2][0] = z.x, m.m[2][1] = z.y, m.m[2][2] = z.z;
    Matrix4SetTranslation(m, position);
    return m;
}

// The plugins a lit drawing needs, as the engine's plugin set makes them: the renderer with its
// device back end, the constant buffers, the material manager with the materials, the light
// manager.
struct LitPlugins
{
    MaterialManager* materials = nullptr;
    DX9::RendererDX* renderer = nullptr;
    LightManager* lights = nullptr;
};

inline LitPlugins CreateLitPlugins(Plugins* root)
{
    LitPlugins made;
    CreatePlugin<Renderer>(root);
    CreatePlugin<ShaderConstantBuffer>(root);
    made.materials = CreatePlugin<MaterialManager>(root);
    CreatePlugin<Material>(made.materials);
    CreatePlugin<BasicMaterial>(made.materials);
    CreatePlugin<BlinnMaterial>(made.materials);
    CreatePlugin<ShaderMaterial>(made.materials); // the device back end's takes its place
    made.renderer = CreatePlugin<DX9::RendererDX>(root);
    made.lights = CreatePlugin<LightManager>(root);
    return made;
}

class LitScene
{
public:
    static constexpr uint16_t kSize = 128;
    static constexpr const char* kShadowTemplate = "sunShadow";

    // Passes run after the scene pass, in order, every frame (renderables of their own, a
    // post-process over the back buffer, ...).
    std::vector<std::function<void()>> afterScene;
    // Creates a test's further plugins under the root after the scene's, before registration
    // closes.
    std::function<void(Plugins*)> addPlugins;
    // Where the scene pass draws its colour; null for the back buffer.
    RenderTexture* sceneTarget = nullptr;

    void Start(uint16_t size = kSize)
    {
        m_Size = size;
        m_Folder.emplace(std::initializer_list<const char*>{"base", "base/textures"});
        WriteChecker("textures/checker.png", 200, 150);
        ScopedPluginTree::ResetGlobals();
        root = new Plugins();
        Plugins::SetRoot(root);
        CreatePlugin<IXML>(root);
        CreatePlugin<FileSystem>(root);
        const LitPlugins lit = CreateLitPlugins(root);
        materials = lit.materials;
        renderer = lit.renderer;
        lights = lit.lights;
        CreatePlugin<ImageManager>(root);
        textures = CreatePlugin<TextureManager>(root);
        CreatePlugin<DX9::TextureDX>(textures);
        CreatePlugin<DX9::RenderTextureDX>(textures);
        CreatePlugin<MeshGenerator>(root);
        meshes = CreatePlugin<MeshResourceManager>(root);
        CreatePlugin<SceneHost>(root);
        if (addPlugins)
            addPlugins(root);
        Scriptable::CloseRegistration();
        root->onRegister();
        root->onInit();
        renderer->SetAppliedWindowState(size, size, 0, false);
        renderer->SetVSync(false);
        if (auto* shaders = dynamic_cast<DX9::ShaderManagerDX*>(Plugins::Get(ShaderManager::ClassKey)))
            shaders->SetCacheWritePath((m_Folder->Path() / "shadercache_tmp.bin").string());
        root->onAllPluginsInit();
        renderer->CreateDevice();
        renderer->ProcessMainThreadCalls(true);
        renderer->SetClearColor(0xFF101828u);
        Build();
    }

    void Stop()
    {
        if (root == nullptr)
            return;
        for (SceneHost* host : m_Hosts)
            host->Remove();
        m_Hosts.clear();
        for (Resource* resource : m_Loaded)
            if (auto* material = dynamic_cast<Material*>(resource))
                material->onUnload();
        materials->onPreUninit();
        StopPluginTree(root);
        root = nullptr;
        m_Folder.reset();
    }

    ~LitScene() { Stop(); }

    // One frame: the shadow pass (or none: the sun's shadow is off), then the scene and the passes
    // added after it. Variants still compiling make their draws skip; warm-up frames fill them in.
    void Frame(bool shadows)
    {
        renderer->Update();
        for (SceneHost* host : m_Hosts)
            host->GetBody()->Update();
        RenderScene* scene = renderer->GetDefaultRenderScene();
        if (shadows)
            ShadowPass::Render(sun, scene, m_ShadowDepth);
        else
            sun->ClearShadow();
        renderer->SetRenderTarget(sceneTarget != nullptr ? sceneTarget : Renderer::kBackBufferTarget, 0, 0);
        renderer->SetDepthTarget(Renderer::kBackBufferTarget, 0);
        renderer->ClearTarget(0);
        renderer->Clear(true, true);
        renderer->SetMask(1);
        scene->Render(&camera);
        for (auto& pass : afterScene)
            pass();
        renderer->ProcessMainThreadCalls(true);
    }

    // Frames until every variant of the scene is built (a few suffice: each compiles what it met).
    void WarmUp(bool shadows)
    {
        for (int i = 0; i < 4; ++i)
            Frame(shadows);
    }

    // The back buffer, saved as <name>.png under the build folder.
    std::vector<Rgba> ReadBack(const std::string& name) { return ReadBackBuffer(renderer, name); }
    Rgba At(const std::vector<Rgba>& pixels, const Vector3& world) const
    {
        const auto [x, y] = PixelOf(world);
        return pixels[static_cast<std::size_t>(y) * m_Size + static_cast<std::size_t>(x)];
    }
    // Where a world point lands in the picture (rows top first).
    std::pair<uint32_t, uint32_t> PixelOf(const Vector3& world) const
    {
        const Matrix4& vp = camera.GetViewProjection();
        float clip[4];
        for (int c = 0; c < 4; ++c)
            clip[c] = world.x * vp.m[0][c] + world.y * vp.m[1][c] + world.z * vp.m[2][c] + vp.m[3][c];
        const float x = (clip[0] / clip[3] * 0.5f + 0.5f) * m_Size;
        const float y = (0.5f - clip[1] / clip[3] * 0.5f) * m_Size;
        return {static_cast<uint32_t>(std::clamp(x, 0.0f, m_Size - 1.0f)),
                static_cast<uint32_t>(std::clamp(y, 0.0f, m_Size - 1.0f))};
    }

    static int Brightness(const Rgba& p) { return p.r + p.g + p.b; }

    // A resource of the manager, loaded (Load) with its device objects made; placed in the scene
    // as an instance at the world placement (Place), removed again by Stop.
    template <class T>
    T* Make(ResourceManager* manager, const char* key, const char* name)
    {
        auto* resource = dynamic_cast<T*>(manager->CreateResource(key, name));
        EXPECT_NE(resource, nullptr) << key << " " << name;
        return resource;
    }

    void Load(Resource* resource)
    {
        EXPECT_TRUE(resource->onLoad()) << resource->GetName().c_str();
        renderer->ProcessMainThreadCalls(true);
        m_Loaded.push_back(resource);
    }

    SceneHost* Place(Resource* master, const Matrix4& world)
    {
        auto* host = static_cast<SceneHost*>(root->FindChild("SceneHost")->Create());
        host->world = world;
        EXPECT_NE(host->Attach(master), nullptr);
        m_Hosts.push_back(host);
        return host;
    }

    static Matrix4 Translation(const Vector3& position)
    {
        Matrix4 m;
        Matrix4SetTranslation(m, position);
        return m;
    }

    Plugins* root = nullptr;
    DX9::RendererDX* renderer = nullptr;
    MaterialManager* materials = nullptr;
    LightManager* lights = nullptr;
    TextureManager* textures = nullptr;
    MeshResourceManager* meshes = nullptr;
    LightCamera camera;
    LightInstance* sun = nullptr;
    LightInstance* lamp = nullptr;
    // The sun travels along +x and down: the big box's shadow falls on the ground at x > 1.
    const Vector3 sunDirection{0.6f, -1.0f, 0.0f};

private:
    void WriteChecker(const std::string& name, uint8_t light, uint8_t dark)
    {
        std::vector<uint8_t> rgba;
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 8; ++x)
            {
                const uint8_t v = ((x / 2 + y / 2) % 2) == 0 ? light : dark;
                rgba.insert(rgba.end(), {v, v, v, 255});
            }
        const std::vector<uint8_t> png = EncodePng(8, 8, rgba);
        m_Folder->Write("base/" + name, std::string(png.begin(), png.end()));
    }

    MeshPrimitive* Box(const char* name, const Vector3& size, Resource* material)
    {
        auto* box = Make<MeshPrimitive>(meshes, "MeshPrimitive", name);
        box->Set("Shape", SValue::FromInt(MeshPrimitive::Box));
        box->Set("Size", SValue::FromVector3(size));
        box->Set("Material", SValue::FromObject(material));
        Load(box);
        return box;
    }

    void Build()
    {
        auto* checker = Make<DX9::TextureDX>(textures, "Texture", "checker");
        checker->Set("FileName", SValue::FromString("textures/checker.png"));
        checker->Set("AllowCompression", SValue::FromString("false"));
        checker->Set("Filtering", SValue::FromString("Point"));
        Load(checker);

        auto* lit = Make<BlinnMaterial>(materials, "BlinnMaterial", "litChecker");
        lit->Set("Albedo", SValue::FromObject(checker));
        lit->Set("Specular", SValue::FromVector4({0.2f, 0.2f, 0.2f, 16.0f}));
        Load(lit);
        auto* ground = Make<BlinnMaterial>(materials, "BlinnMaterial", "ground");
        ground->Set("Diffuse", SValue::FromVector4({0.8f, 0.8f, 0.8f, 1.0f}));
        ground->Set("Specular", SValue::FromVector4({0, 0, 0, 1}));
        Load(ground);
        auto* unlit = Make<BasicMaterial>(materials, "BasicMaterial", "unlitChecker");
        unlit->Set("Texture", SValue::FromObject(checker));
        unlit->Set("Diffuse", SValue::FromVector4({1.0f, 0.6f, 0.3f, 1.0f}));
        Load(unlit);

        Place(Box("groundBox", {20, 0.2f, 20}, ground), Translation({0, -0.1f, 0}));
        Place(Box("bigBox", {2, 2, 2}, lit), Translation({0, 1, 0}));
        Place(Box("smallLitBox", {1, 1, 1}, lit), Translation({-3, 0.5f, 2.5f}));
        Place(Box("unlitBox", {1, 1, 1}, unlit), Translation({2.5f, 0.5f, -3.5f}));

        lights->SetAmbient({0.15f, 0.15f, 0.15f});
        auto* shadowTemplate = Make<DX9::RenderTextureDX>(textures, "RenderTexture", kShadowTemplate);
        shadowTemplate->Set("SizeType", SValue::FromInt(0));
        shadowTemplate->Set("Width", SValue::FromFloat(512));
        shadowTemplate->Set("Height", SValue::FromFloat(512));
        shadowTemplate->Set("Format", SValue::FromInt(RTF_Float_32));
        shadowTemplate->Set("Filtering", SValue::FromString("Point"));
        m_ShadowDepth = Make<DX9::RenderTextureDX>(textures, "RenderTexture", "sunShadowDepth");
        m_ShadowDepth->Set("SizeType", SValue::FromInt(0));
        m_ShadowDepth->Set("Width", SValue::FromFloat(512));
        m_ShadowDepth->Set("Height", SValue::FromFloat(512));
        m_ShadowDepth->Set("Format", SValue::FromInt(RTF_DepthStencil));
        Load(m_ShadowDepth);

        auto* sunLight = Make<Light>(lights, "Light", "sun");
        sunLight->Set("Type", SValue::FromInt(LIGHT_DIRECTIONAL));
        sunLight->Set("Color", SValue::FromVector3({0.9f, 0.85f, 0.8f}));
        sunLight->Set("Range", SValue::FromFloat(60));
        sunLight->Set("ShadowTemplate", SValue::FromObject(shadowTemplate));
        sun = static_cast<LightInstance*>(
            Place(sunLight, LookAlong(Vector3Normalized(sunDirection) * -30.0f, sunDirection))->GetBody());
        if (auto* map = dynamic_cast<Resource*>(sun->GetShadowTexture()))
            Load(map);

        auto* lampLight = Make<Light>(lights, "Light", "lamp");
        lampLight->Set("Type", SValue::FromInt(LIGHT_POINT));
        lampLight->Set("Color", SValue::FromVector3({0.9f, 0.6f, 0.3f}));
        lampLight->Set("Range", SValue::FromFloat(10));
        lamp = static_cast<LightInstance*>(Place(lampLight, Translation({-4, 2, -4}))->GetBody());

        const Vector3 eye{6, 8, -10};
        camera.Place(eye, LookAlong(eye, Vector3{0, 0, 0} - eye));
        camera.SetFov(60.0f);
        camera.SetZFar(100.0f);
        camera.Update();
    }

    uint16_t m_Size = kSize;
    std::optional<TempFolder> m_Folder;
    std::vector<SceneHost*> m_Hosts;
    std::vector<Resource*> m_Loaded;
    DX9::RenderTextureDX* m_ShadowDepth = nullptr;
};

} // namespace Keystone::Test
