#include "game/render/RendererTundra.h"

#include <algorithm>
#include <cmath>

#include "engine/kernel/Application.h"
#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Plugins.h"
#include "engine/render/GUIRenderHook.h"
#include "engine/render/Material.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/RenderScene.h"
#include "engine/render/ShaderManager.h"
#include "engine/render/Texture.h"
#include "engine/render/VertexFormats.h"
#include "engine/render/texture/DynamicTextures.h"
#include "engine/render/texture/TextureResources.h"
#include "engine/resources/Resource.h"
#include "engine/scene/Camera.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "game/flow/Config.h"
#include "game/flow/Game.h"
#include "game/frontend/MenuFont.h"
#include "ui/gui/GUIBase.h"
#include "game/map/FiredHeightmap.h"
#include "game/map/Map.h"
#include "game/render/FiredPostProcess.h"
#include "game/render/GrassMaterial.h"
#include "game/render/HeightmapMaterial.h"

using Keystone::Camera;
using Keystone::Matrix4;
using Keystone::Quaternion;
using Keystone::RenderTexture;
using Keystone::ScopedLock;
using Keystone::SValue;
using Keystone::Vector3;
using Keystone::Vector4;

namespace
{

constexpr const char* kShadowTargetNames[RendererTundra::kShadowTargetCount] = {"Shadowmap", "ShadowmapLQ",
                                                                                   "ShadowmapColor"};
constexpr const char* kColorTextureNames[3] = {"_colorTex/black", "_colorTex/white", "_colorTex/normal"};
const Vector4 kColorTextureColors[3] = {{0, 0, 0, 1}, {1, 1, 1, 1}, {0.5f, 0.5f, 1, 0}};

// Depth of the near face of the view volume the shadow fit starts from (normalised depth).
constexpr float kShadowNearDepth = 0.01f;
// How far behind the slice's centre the light camera stands.
constexpr float kShadowCameraDistance = 128.0f;
// The split table, in world units along the view.
constexpr float kNearSplit[2] = {0.0f, 32.0f};
constexpr float kFarSplit[2] = {24.0f, 96.0f};
constexpr float kOnlySplit[2] = {0.0f, 64.0f};

// Billboard and world-GUI units per font or GUI unit.
constexpr float kBillboardScale = 0.05f;
constexpr float kWorldGUIScale = 0.02f;
constexpr int32_t kBillboardFontSize = 40;

bool IsRenderTexture(Keystone::Resource* resource)
{
    return dynamic_cast<RenderTexture*>(resource) != nullptr;
}

bool IsTexture(Keystone::Resource* resource)
{
    return dynamic_cast<Keystone::BaseTexture*>(resource) != nullptr;
}

bool IsFinite(const Vector3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

bool IsFinite(const Vector4& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w);
}

// The settings the renderer reads; without a configuration, the configuration's defaults.
int32_t GfxQuality()
{
    const Config* config = Config::Get();
    return config != nullptr ? config->GetGfxQuality() : 5;
}

Keystone::Scene* CurrentScene()
{
    Keystone::SceneManager* scenes = Keystone::SceneManager::Get();
    return scenes != nullptr ? scenes->GetCurrentScene() : nullptr;
}

Matrix4 Translation(const Vector3& position)
{
    Matrix4 m = Matrix4::Identity();
    Keystone::Matrix4SetTranslation(m, position);
    return m;
}

} // namespace

RendererTundra::RendererTundra()
{
    s_Instance = this;
}

RendererTundra::~RendererTundra()
{
    ClearShadowInputs();
    DeleteShadowCameras();
    if (s_Instance == this)
        s_Instance = nullptr;
}

void RendererTundra::Declare(const char* key)
{
    RendererDX::Declare(key);
    Declarator<RendererTundra> d(this, key);
    d.Group("Rendering");
    d.Func<&RendererTundra::RenderGUI>("RenderGUI", "()", "VOID");
    d.Func<&RendererTundra::RenderShadowmaps>("RenderShadowmaps", "()", "VOID");
    d.Func<&RendererTundra::SetShadowmapCamera>("SetShadowmapCamera", "(INT)", "VOID");
    d.Func<&RendererTundra::SetSceneStencil>("SetSceneStencil", "()", "VOID");
    d.Func<&RendererTundra::SetOccludedStencil>("SetOccludedStencil", "()", "VOID");
    d.Func<&RendererTundra::RestoreStencil>("RestoreStencil", "()", "VOID");
    d.Func<&RendererTundra::DrawBillboards>("RenderBillboards", "()", "VOID");
    d.Group("Dev");
    d.Attr("EnableComparison", &RendererTundra::m_EnableComparison, false);
    d.Attr("CompShaderModel", &RendererTundra::m_CompShaderModel, 3);
    d.Attr("CompShaderQuality", &RendererTundra::m_CompShaderQuality, 2);
    d.Attr("CompEnableBloom", &RendererTundra::m_CompEnableBloom, false);
    d.Attr("CompEnableColorCorrection", &RendererTundra::m_CompEnableColorCorrection, false);
    d.Attr("CompEnableOutlines", &RendererTundra::m_CompEnableOutlines, false);
    d.Attr("CompEnableShadows", &RendererTundra::m_CompEnableShadows, false);
    d.Attr("CompEnableShadowSplits", &RendererTundra::m_CompEnableShadowSplits, false);
    d.Attr("CompEnableGrass", &RendererTundra::m_CompEnableGrass, false);
    d.Func<&RendererTundra::ComparisonCopy>("ComparisonCopy", "()", "VOID");
}

// --- Start and end -------------------------------------------------------------------------------

void RendererTundra::onInit()
{
    // Once: the device back end's start (engine layers, device object) is not run again on a node
    // already started. The main thread is the one that starts the node.
    if (!IsInitialised() || !IsMainThread())
        RendererDX::onInit();
}

void RendererTundra::onAllPluginsInit()
{
    RendererDX::onAllPluginsInit();
    ProcessMainThreadCalls(true);
    Set("RenderScript", SValue::FromString("Render/Default"));

    // The game's layers follow the engine's three, once.
    if (GetRenderLayerCount() == 3)
        for (const char* name : {"Additive", "Occluded", "Post-Additive", "Minimap", "Bloom", "Depth"})
            RegisterRenderLayer(name);

    // Each request of the camera class makes a new camera, apart from the scene's.
    for (int32_t i = 0; i < kShadowCameraCount; ++i)
    {
        if (m_ShadowCameras[i] == nullptr)
            m_ShadowCameras[i] = Keystone::FindPlugin<Camera>();
        if (Camera* camera = m_ShadowCameras[i])
        {
            camera->Set("Fov", SValue::FromFloat(0.0f));
            camera->Set("zNear", SValue::FromFloat(1.0f));
            camera->Set("zFar", SValue::FromFloat(500.0f));
            camera->SetCentered(true);
            const float size = i == 0 ? 64.0f : 256.0f;
            camera->SetOrthographicSize(size, size);
        }
    }

    Keystone::VertexFormats::RegisterVertexType(kDynamicVertexMask);
    Keystone::VertexFormats::RegisterVertexType(kExtraVertexMask);
    EnsureDynamicBuffer();
    m_NextDynamicVertex = 0;
    m_Initialised = true;

    Keystone::TextureManager* textures = Keystone::TextureManager::Get();
    ClearShadowInputs(); // they name the targets bound before, if any
    for (int32_t i = 0; i < kShadowTargetCount; ++i)
        m_ShadowTargets[i].Rebind(kShadowTargetNames[i], textures, &IsRenderTexture);
    m_ColorDepthTarget.Rebind("PP/ColorDepth", textures, &IsRenderTexture);
    m_RefractionTarget.Rebind("RT/Refraction", textures, &IsRenderTexture);
    CreateColorTextures();
}

void RendererTundra::CreateColorTextures()
{
    Keystone::TextureManager* textures = Keystone::TextureManager::Get();
    if (textures == nullptr)
        return;
    for (int32_t i = 0; i < 3; ++i)
    {
        auto* texture = dynamic_cast<Keystone::ColorTexture*>(textures->CreateResource("ColorTexture", kColorTextureNames[i]));
        if (texture == nullptr)
            continue;
        texture->Set("Color", SValue::FromVector4(kColorTextureColors[i]));
        texture->LoadIfNeeded();
        // Persistent: the manager never unloads them.
        texture->SetKeepLoaded(true);
        texture->SetIdleTime(0.0f);
        m_ColorTextures[i].Rebind(kColorTextureNames[i], textures, &IsTexture);
        m_ColorTextures[i].Resolve();
    }
}

void RendererTundra::onPreUninit()
{
    // Floating texts still rising hold fonts that go with the engine: a game started again in
    // the same process would draw them with fonts already freed.
    ClearBillboards();
    // Terrain, grass and game materials read the maps through the inputs; the maps may end with
    // the references let go below.
    ClearShadowInputs();
    for (Keystone::ResourceRef& target : m_ShadowTargets)
        target.Reset();
    m_ColorDepthTarget.Reset();
    m_RefractionTarget.Reset();
    // The colour textures outlive the renderer in their manager; they stop being its device
    // objects now, which they could not do once it is gone (and it would stay alive for them).
    for (Keystone::ResourceRef& texture : m_ColorTextures)
    {
        ForgetDeviceObject(texture.Get()); // held with a count: still there
        texture.Reset();
    }
    if (m_DynamicBuffer != nullptr)
        m_DynamicBuffer->Destroy();
    m_DynamicBuffer = nullptr;
    RendererDX::onPreUninit(); // no frame is drawn from here on
    // The render script ran with the renderer as its context, which the script manager's state
    // may still hold: letting go of the script now breaks that ring before the managers end.
    SetRenderScriptCB(SValue::FromString(""), 0);
    DeleteShadowCameras();
}

void RendererTundra::ForgetDeviceObject(Keystone::PluginNode* node)
{
    Keystone::Renderer* renderer = Keystone::Renderer::Get();
    if (renderer == nullptr || node == nullptr)
        return;
    if (auto* notify = dynamic_cast<Keystone::INotify*>(node))
        renderer->RemoveFromMainThread(notify);
    if (auto* resource = dynamic_cast<Keystone::IRendererResource*>(node))
        renderer->UnregisterDeviceObject(resource);
}

void RendererTundra::DeleteShadowCameras()
{
    for (Camera*& camera : m_ShadowCameras)
    {
        if (camera == nullptr)
            continue;
        // The loader may end the camera after the renderer: it stops being a device object of
        // this renderer (which it would otherwise keep alive) now.
        camera->onUninitHook();
        camera->Delete();
        camera = nullptr;
    }
}

Camera* RendererTundra::GetActiveCamera(int32_t index) const
{
    return index == 0 || index == 1 ? m_ShadowCameras[index] : nullptr;
}

// --- Frame -----------------------------------------------------------------------------------------

void RendererTundra::CullActiveTerrain()
{
    if (Keystone::Map* map = Keystone::Map::GetCurrentMap())
        Keystone::FiredHeightmap::CullBlocks(map->GetTerrain());
}

void RendererTundra::Update()
{
    if (!IsInitialised())
        return;
    EnsureDynamicBuffer();
    for (Camera* camera : m_ShadowCameras)
        if (camera != nullptr)
            camera->Update();
    CullActiveTerrain();
    // Billboards age once a frame, drawn or not.
    Keystone::Application* application = Keystone::Application::GetInstance();
    AgeBillboards(application != nullptr ? static_cast<float>(application->GetFrameTimeUs()) * 1e-6f : 0.0f);
    RendererDX::Update();

    // The display aspect from the setting: 0 automatic (back buffer in full screen, desktop in a
    // window), 1 4:3, 2 16:9, 3 16:10; other values leave it.
    const Config* config = Config::Get();
    switch (config != nullptr ? config->GetAspectRatio() : 0)
    {
        case 0:
        {
            int32_t width = 0;
            int32_t height = 0;
            if (IsAppliedFullscreen())
            {
                width = GetBackBufferWidth();
                height = GetBackBufferHeight();
            }
            else if (application != nullptr)
            {
                application->GetDesktopSize(width, height);
            }
            if (width > 0 && height > 0)
                SetDisplayAspectRatio(float(width) / float(height));
            break;
        }
        case 1: SetDisplayAspectRatio(1.3333334f); break;
        case 2: SetDisplayAspectRatio(1.7777778f); break;
        case 3: SetDisplayAspectRatio(1.6f); break;
        default: break;
    }
    if (const Game* game = Game::Get())
        if (Camera* camera = game->GetGameCamera())
            camera->Set("Aspect", SValue::FromFloat(-1.0f));
    m_NextDynamicVertex = 0;
}

void* RendererTundra::AllocDynamicVertices(uint32_t count, uint32_t& first)
{
    EnsureDynamicBuffer();
    // A block larger than the buffer could never be handed out whole.
    if (m_DynamicBuffer == nullptr || count == 0 || count > m_DynamicBuffer->GetCount())
        return nullptr;
    int32_t flags = Keystone::kMapNooverwrite;
    if (m_DynamicBuffer->GetCount() < m_NextDynamicVertex + count || m_NextDynamicVertex == 0)
    {
        m_NextDynamicVertex = 0;
        flags = Keystone::kMapDiscard;
    }
    void* data = m_DynamicBuffer->Map(m_NextDynamicVertex, m_NextDynamicVertex + count, flags | Keystone::kMapWrite);
    if (data == nullptr)
        return nullptr;
    first = m_NextDynamicVertex;
    m_NextDynamicVertex += count;
    return data;
}

void RendererTundra::EnsureDynamicBuffer()
{
    // A buffer made before the device would wait for an upload that never comes and outlive the
    // renderer: it is made once the device stands (at start in the game, at the first frame or
    // allocation otherwise).
    const Keystone::Application* application = Keystone::Application::GetInstance();
    const bool lowMemory = application != nullptr && application->IsLowMemoryProfile();
    if (lowMemory || m_DynamicBuffer != nullptr || !IsDeviceReady())
        return;
    const uint32_t vertexType = Keystone::VertexFormats::RegisterVertexType(kDynamicVertexMask);
    m_DynamicBuffer = CreateVertexBuffer(kDynamicVertexCount, vertexType, Keystone::CF_DYNAMIC, nullptr);
}

RenderTexture* RendererTundra::ResolveTarget(Keystone::ResourceRef& target)
{
    return dynamic_cast<RenderTexture*>(target.Get());
}

RenderTexture* RendererTundra::GetShadowmapTarget(int32_t index)
{
    const auto slot = static_cast<uint8_t>(index);
    return slot < kShadowTargetCount ? ResolveTarget(m_ShadowTargets[slot]) : nullptr;
}

uint32_t RendererTundra::GetStageBits()
{
    if (const Keystone::Renderer* renderer = Keystone::Renderer::Get(); renderer != nullptr && renderer->IsInFrame())
        return static_cast<uint32_t>(renderer->GetMask());
    return s_StageBits;
}

int32_t RendererTundra::GetPassKind()
{
    if (const Keystone::Renderer* renderer = Keystone::Renderer::Get(); renderer != nullptr && renderer->IsInFrame())
    {
        const auto write = static_cast<int32_t>(renderer->GetState().colorWrite);
        return write == 0 ? kPassNone : (write == 1 ? kPassColor : kPassDepth);
    }
    return s_PassKind;
}

uint8_t RendererTundra::GetShaderModel() const
{
    return m_Caps != nullptr ? m_Caps->GetEffectiveShaderModel() : 0;
}

void RendererTundra::RenderDefault()
{
    FiredPostProcess* post = FiredPostProcess::Get();

    SetInvertFrontFaceCB(SValue::FromBool(true), 0);
    RenderShadowmaps();
    SetInvertFrontFaceCB(SValue::FromBool(false), 0);

    // The depth pass at the highest quality, into the post-process's colour-depth target. Without
    // its targets it would draw into whatever target stands: it is skipped.
    if (GfxQuality() > 3)
    {
        RenderTexture* colorDepth = ResolveTarget(m_ColorDepthTarget);
        RenderTexture* depth = post != nullptr ? post->GetDepthTarget() : nullptr;
        if (colorDepth != nullptr && depth != nullptr)
        {
            SetRenderTarget(colorDepth, 0, 0);
            SetDepthTarget(depth, 0);
            ClearTarget(0);
            Clear(true, true);
            SetColorWrite(2);
            SetMask(kLayerDefault);
            RenderDefaultScene();
        }
    }
    SetColorWrite(1);

    const Vector4& fog = GetVerticalFogColor();
    SetClearColor(PackColor(fog.x, fog.y, fog.z, fog.w));
    SetRenderTarget(kBackBufferTarget, 0, 0);
    SetDepthTarget(kBackBufferTarget, 0);
    ClearTarget(0);
    Clear(true, true);

    SetSceneStencil();
    SetMask(kLayerDefault);
    RenderDefaultScene();
    ResolveTo(ResolveTarget(m_RefractionTarget));

    SetOccludedStencil();
    SetMask(kLayerOccluded);
    RenderDefaultScene();
    RestoreStencil();

    SetMask(kLayerTransparent);
    RenderDefaultScene();
    SetMask(kLayerAdditive);
    RenderDefaultScene();
    ResolveTo(ResolveTarget(m_RefractionTarget));
    SetMask(kLayerPostAdditive);
    RenderDefaultScene();

    DrawBillboards();
    if (post != nullptr)
    {
        post->Resolve();
        if (post->IsBloomEnabled())
        {
            SetMask(kLayerBloom);
            RenderDefaultScene();
        }
        post->Render();
    }
    RenderGUI();
}

// --- "Rendering" --------------------------------------------------------------------------------

void RendererTundra::RenderGUI()
{
    // The engine GUI over the frame, as the engine's default frame ends.
    Keystone::RenderGUI();
}

void RendererTundra::ApplyStencilPreset(Keystone::Renderer& renderer, int32_t frontFunc, int32_t passOp)
{
    renderer.SetStencilEnable(true, false);
    renderer.SetStencilMask(0xFFFFFFFFu, 0xFFFFFFFFu);
    renderer.SetStencilFunc(frontFunc, Keystone::CMP_ALWAYS);
    renderer.SetStencilRef(kSceneStencilRef);
    renderer.SetStencilOp(Keystone::STENCILOP_KEEP, Keystone::STENCILOP_KEEP, passOp, 0);
}

void RendererTundra::ApplySceneStencil(Keystone::Renderer& renderer)
{
    // Not keep on a pass: the scene is drawn in the order of its sort keys, not front to back,
    // and a marked character drawn before the wall that hides it would keep its mark under the
    // wall, so the occluded pass would leave it out. Whatever covers a mark later clears it.
    ApplyStencilPreset(renderer, Keystone::CMP_ALWAYS, Keystone::STENCILOP_ZERO);
}

void RendererTundra::ApplyOccludedStencil(Keystone::Renderer& renderer)
{
    ApplyStencilPreset(renderer, Keystone::CMP_GREATER, Keystone::STENCILOP_REPLACE);
}

void RendererTundra::SetSceneStencil()
{
    ApplySceneStencil(*this);
}

void RendererTundra::SetOccludedStencil()
{
    ApplyOccludedStencil(*this);
}

void RendererTundra::RestoreStencil()
{
    SetStencilEnable(false, false);
}

void RendererTundra::ComparisonCopy()
{
    m_CompShaderModel = m_MaxShaderModel;
    if (const Keystone::ShaderManager* shaders = Keystone::ShaderManager::Get())
        m_CompShaderQuality = shaders->GetQuality();
    if (const FiredPostProcess* post = FiredPostProcess::Get())
    {
        m_CompEnableBloom = post->IsBloomEnabled();
        m_CompEnableColorCorrection = post->IsColorCorrectionEnabled();
    }
    if (const Config* config = Config::Get())
    {
        m_CompEnableShadows = config->GetEnableShadowmaps();
        m_CompEnableShadowSplits = config->GetEnableShadowSplits();
        m_CompEnableGrass = config->GetEnableGrass();
    }
}

// --- Shadow maps -----------------------------------------------------------------------------------

void RendererTundra::SetShadowmapCamera(int32_t index)
{
    if (Keystone::Scene* scene = CurrentScene())
        scene->SetActiveCamera(m_ShadowCameras[index != 0 ? 1 : 0]);
}

void RendererTundra::ClearShadowInputs()
{
    Keystone::HeightmapMaterial::SetShadowInputs(Keystone::TerrainShadowInputs{});
    Keystone::GrassMaterial::SetFarShadow(nullptr, Matrix4::Identity());
}

void RendererTundra::RenderShadowmaps()
{
    // Whatever the maps held last frame is not offered to terrain and grass unless drawn again.
    ClearShadowInputs();
    Keystone::TerrainShadowInputs inputs;

    const Config* config = Config::Get();
    const bool enabled = config == nullptr || config->GetEnableShadowmaps();
    const uint8_t model = GetShaderModel();
    if (!enabled || model < 2)
        return;
    RenderTexture* targets[kShadowTargetCount] = {};
    for (int32_t i = 0; i < kShadowTargetCount; ++i)
        if ((targets[i] = ResolveTarget(m_ShadowTargets[i])) == nullptr)
            return;
    Keystone::Scene* scene = CurrentScene();
    Keystone::Entity* sun = scene != nullptr ? scene->FindObject("SunLight") : nullptr;
    Keystone::Entity* sceneCameraEntity = scene != nullptr ? scene->GetCamera() : nullptr;
    auto* sceneCamera = dynamic_cast<Camera*>(sceneCameraEntity);
    if (sun == nullptr || sceneCamera == nullptr || m_ShadowCameras[0] == nullptr || m_ShadowCameras[1] == nullptr)
        return;
    const float zFar = sceneCamera->GetZFar();
    if (!(zFar > 0.0f) || !std::isfinite(zFar))
        return;
    // Maps still being made on the device: this frame draws without shadows and the next ones
    // with them, through other shader variants, so it is not yet the frame as it will be drawn
    // (the loading screen waits for that one); their making goes first.
    bool waiting = false;
    for (RenderTexture* target : targets)
        waiting = (!target->IsReady() && target->Hurry()) || waiting;
    if (waiting)
        NoteWaitingDraw();
    const float k = 1.0f / zFar;
    const bool splits = (config == nullptr || config->GetEnableShadowSplits()) && model >= 3;
    const Quaternion light = sun->GetRot();
    if (splits)
    {
        FitShadowCamera(*sceneCamera, *m_ShadowCameras[0], light, kNearSplit[0] * k, kNearSplit[1] * k);
        FitShadowCamera(*sceneCamera, *m_ShadowCameras[1], light, kFarSplit[0] * k, kFarSplit[1] * k);
    }
    else
    {
        FitShadowCamera(*sceneCamera, *m_ShadowCameras[1], light, kOnlySplit[0] * k, kOnlySplit[1] * k);
    }

    SetMask(kLayerShadowmap);
    SetColorWrite(0);
    SetRenderTarget(targets[2], 0, 0);
    Keystone::RenderScene* renderScene = GetCurrentRenderScene();
    auto pass = [&](int32_t index, RenderTexture* depth)
    {
        scene->SetActiveCamera(m_ShadowCameras[index]);
        SetDepthTarget(depth, 0);
        Clear(true, false);
        if (renderScene != nullptr)
            renderScene->Render();
    };
    if (splits)
        pass(0, targets[0]);
    pass(1, targets[1]);
    scene->SetActiveCamera(sceneCameraEntity);
    SetColorWrite(1);

    inputs.enabled = true;
    inputs.splits = splits;
    inputs.maps[0] = splits ? targets[0] : nullptr;
    inputs.maps[1] = targets[1];
    inputs.viewProjection[0] = m_ShadowCameras[0]->GetViewProjectionMatrix();
    inputs.viewProjection[1] = m_ShadowCameras[1]->GetViewProjectionMatrix();
    Keystone::HeightmapMaterial::SetShadowInputs(inputs);
    Keystone::GrassMaterial::SetFarShadow(targets[1], inputs.viewProjection[1]);
}

void RendererTundra::FitShadowCamera(const Camera& sceneCamera, Camera& shadowCamera, const Quaternion& lightRotation,
                                     float a, float b)
{
    Matrix4 inverseProjection = sceneCamera.GetProjectionMatrix();
    Matrix4 inverseView = sceneCamera.GetViewMatrix();
    if (!Keystone::Matrix4Invert(inverseProjection) || !Keystone::Matrix4Invert(inverseView))
        return;
    Vector3 points[8];
    Vector3 centre{};
    int32_t n = 0;
    for (const float y : {-1.0f, 1.0f})
        for (const float x : {-1.0f, 1.0f})
        {
            const Vector3 nearCorner = Keystone::Matrix4TransformPoint(inverseProjection, Vector3{x, y, kShadowNearDepth});
            const Vector3 farCorner = Keystone::Matrix4TransformPoint(inverseProjection, Vector3{x, y, 1.0f});
            for (const float t : {a, b})
            {
                points[n] = Keystone::Matrix4TransformPoint(inverseView, nearCorner + (farCorner - nearCorner) * t);
                centre = centre + points[n];
                ++n;
            }
        }
    centre = centre * 0.125f;
    const Vector3 forward = Keystone::Matrix4TransformVector(Keystone::QuaternionToMatrix4(lightRotation), Vector3{0, 0, 1});
    shadowCamera.SetCentered(true);
    shadowCamera.SetPosValue(centre - forward * kShadowCameraDistance);
    shadowCamera.SetRotValue(lightRotation);
    shadowCamera.SetOrthographicSize(1.0f, 1.0f);
    shadowCamera.Update();
    const Matrix4 viewProjection = Keystone::Matrix4Multiply(shadowCamera.GetViewMatrix(), shadowCamera.GetProjectionMatrix());
    // The bounds start from the first point, so a slice of any width is taken whole.
    Vector3 first = Keystone::Matrix4TransformPoint(viewProjection, points[0]);
    float minX = first.x, maxX = first.x, minY = first.y, maxY = first.y;
    for (int32_t i = 1; i < 8; ++i)
    {
        const Vector3 p = Keystone::Matrix4TransformPoint(viewProjection, points[i]);
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    shadowCamera.SetOrthographicSize((maxX - minX) * 0.5f, (maxY - minY) * 0.5f);
    shadowCamera.Update();
}

// --- Billboards and world GUI ---------------------------------------------------------------------

Keystone::Font* RendererTundra::AddBillboard(const Vector3& position, const char* text, const Vector4& colour,
                                             float duration, float size)
{
    Keystone::Font* font = Keystone::GetMenuFont(kBillboardFontSize, 0);
    // A text that could never be seen, or one whose values would spread NaNs into the drawing.
    if (text == nullptr || !(duration > 0.0f) || !std::isfinite(duration) || !std::isfinite(size) ||
        !IsFinite(position) || !IsFinite(colour))
        return font;
    ScopedLock guard(s_BillboardLock);
    s_Billboards.push_back(Billboard{position, duration, size, colour, font, text});
    return font;
}

std::vector<RendererTundra::Billboard> RendererTundra::GetBillboards()
{
    ScopedLock guard(s_BillboardLock);
    return s_Billboards;
}

void RendererTundra::ClearBillboards()
{
    ScopedLock guard(s_BillboardLock);
    s_Billboards.clear();
}

void RendererTundra::AgeBillboards(float dt)
{
    if (!(dt >= 0.0f) || !std::isfinite(dt))
        dt = 0.0f;
    ScopedLock guard(s_BillboardLock);
    for (std::size_t i = 0; i < s_Billboards.size();)
    {
        Billboard& billboard = s_Billboards[i];
        billboard.position.y += dt;
        billboard.remaining -= dt;
        if (billboard.remaining <= 0.0f)
            s_Billboards.erase(s_Billboards.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
}

void RendererTundra::AddWorldGUI(const Vector3& position, Keystone::GUIBase* element)
{
    if (element == nullptr)
        return;
    // A listed element that goes away takes its entries with it.
    Keystone::GUIBase::s_DestroyHook = &RendererTundra::OnElementDestroyed;
    s_WorldGUI.push_back(WorldGUIEntry{element, position, 1.0f});
}

void RendererTundra::SetWorldGUIPosition(Keystone::GUIBase* element, const Vector3& position)
{
    auto found = std::find_if(s_WorldGUI.begin(), s_WorldGUI.end(),
                              [element](const WorldGUIEntry& entry) { return entry.element == element; });
    if (found != s_WorldGUI.end())
        found->position = position;
}

void RendererTundra::RemoveWorldGUI(Keystone::GUIBase* element)
{
    auto found = std::find_if(s_WorldGUI.begin(), s_WorldGUI.end(),
                              [element](const WorldGUIEntry& entry) { return entry.element == element; });
    if (found != s_WorldGUI.end())
        s_WorldGUI.erase(found);
}

void RendererTundra::OnElementDestroyed(Keystone::GUIBase* element)
{
    std::erase_if(s_WorldGUI, [element](const WorldGUIEntry& entry) { return entry.element == element; });
}

void RendererTundra::DrawBillboards()
{
    Keystone::Scene* scene = CurrentScene();
    Keystone::Entity* camera = scene != nullptr ? scene->GetCamera() : nullptr;
    Keystone::MaterialManager* materials = Keystone::MaterialManager::Get();
    auto* material = dynamic_cast<Keystone::Material*>(
        materials != nullptr ? materials->FindResource("_infoBillboard") : nullptr);
    if (camera == nullptr || material == nullptr)
        return;
    material->LoadIfNeeded();
    material->SetupPass(nullptr);
    SetBlendMode(1);
    SetDepthFunc(4);
    SetDepthWrite(false);
    SetAlphaFunc(8);
    SetCullMode(0);
    const Quaternion facing = camera->GetRot();
    {
        ScopedLock guard(s_BillboardLock);
        for (const Billboard& billboard : s_Billboards)
        {
            const float scale = billboard.size * kBillboardScale;
            m_LastBillboardWorld = Keystone::ComposeTransform(facing, Vector3{scale, -scale, 1.0f}, billboard.position);
            SetMatrix(Keystone::MATRIX_WORLD, m_LastBillboardWorld);
            const float width = Keystone::MeasureMenuText(billboard.font, billboard.text.c_str());
            Vector4 colour = billboard.colour;
            colour.w *= billboard.GetFade();
            Keystone::DrawMenuText(billboard.font, billboard.text.c_str(), -width * 0.5f, 0.0f, colour);
        }
    }
    // An element's step may remove entries, even destroy other elements: each is run only while
    // it is still listed.
    const std::vector<WorldGUIEntry> entries = s_WorldGUI;
    for (const WorldGUIEntry& entry : entries)
    {
        if (std::none_of(s_WorldGUI.begin(), s_WorldGUI.end(),
                         [&entry](const WorldGUIEntry& listed) { return listed.element == entry.element; }))
            continue;
        const float scale = entry.scale * kWorldGUIScale;
        const Vector3 centre{-0.5f * float(entry.element->GetWidth()), -0.5f * float(entry.element->GetHeight()), 0.0f};
        m_LastBillboardWorld = Keystone::Matrix4Multiply(
            Translation(centre), Keystone::ComposeTransform(facing, Vector3{scale, -scale, scale}, entry.position));
        SetMatrix(Keystone::MATRIX_WORLD, m_LastBillboardWorld);
        entry.element->Update();
        entry.element->Draw();
    }
}
