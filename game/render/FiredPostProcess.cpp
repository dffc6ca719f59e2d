/*
 * Runs the game's full-screen effects over the finished scene and keeps the colour lookup volume
 * they read. Script calls Resolve once the scene is drawn, then Render; between the two the
 * picture sits in the "PP/RT" or "PP/CC" target, and Render passes it through bloom and depth of
 * field before the last draw puts it in the back buffer. The enable flags are shared state: a
 * stage that lacks its targets or shader model clears its flag, and later steps test the flags
 * again. The volume is rebuilt from the current map's preset, at once on the main thread or, after
 * a change on another thread, at the next Render.
 */
#include "game/render/FiredPostProcess.h"

#include <algorithm>
#include <cmath>

#include "engine/render/RenderScene.h"
#include "engine/render/Renderer.h"
#include "engine/render/Shader.h"
#include "engine/render/ShaderManager.h"
#include "engine/render/Texture.h"
#include "engine/render/image/TextureImage.h"
#include "engine/render/texture/DynamicTextures.h"
#include "engine/render/texture/TextureResources.h"
#include "engine/resources/Resource.h"
#include "engine/scene/Camera.h"
#include "game/flow/Config.h"
#include "game/map/Map.h"
#include "game/render/RendererTundra.h"

using namespace Keystone;

// Index n here must name bit n of the Feature enum. BLUR is 1, so Bit(BLUR) is 2 and the name at
// index 1 is "BLUR". A new feature goes in both places at the same position, before the closing
// null.
const char* const FiredPostProcess::kFeatureNames[] = {"THRESHOLD", "BLUR", "FINAL_MIX", "COPY",
                                                       "COLOR_CORRECTION", "AMBIENT_OCCLUSION", "TEST", nullptr};

namespace
{

// One shader to create: its resource name and the "File" and "Type" values set on it. Two rows may
// share a file, as "PP/CC/VS" does with "PP/HDR".
struct ShaderRow
{
    const char* name;
    const char* file;
    // 0 in the vertex rows, 1 in the pixel rows.
    int32_t type;
};

// In the order of FiredPostProcess::ShaderSlot.
constexpr ShaderRow kShaderRows[FiredPostProcess::SHADER_COUNT] = {
    {"PP/HDR/VS", "PP/HDR", 0},          {"PP/HDR/PS", "PP/HDR", 1},
    {"PP/CC/VS", "PP/HDR", 0},           {"PP/CC/PS", "PP/CC", 1},
    {"PP/Comparison/VS", "PP/Comparison", 0}, {"PP/Comparison/PS", "PP/Comparison", 1},
    {"PP/AO/VS", "PP/AO", 0},            {"PP/AO/PS", "PP/AO", 1},
    {"PP/DOF/VS", "PP/DOF", 0},          {"PP/DOF/PS", "PP/DOF", 1},
};

// In the order of FiredPostProcess::TargetSlot.
constexpr const char* kTargetNames[FiredPostProcess::TARGET_COUNT] = {
    "PP/Blur0", "PP/Blur1", "PP/RT", "PP/Bloom", "PP/CC", "PP/Depth", "PP/ColorDepth",
    "PP/ColorDepth2", "PP/ColorDepth3", "PP/Comparison", "PP/CC_Tex"};

// Filter for binding the named targets: a resource of another class under the same name is
// refused.
bool IsRenderTexture(Resource* resource)
{
    return dynamic_cast<RenderTexture*>(resource) != nullptr;
}

// The wider filter, for the "PP/CC_Tex" slot, which holds a DynamicTexture and not a drawn target.
bool IsTexture(Resource* resource)
{
    return dynamic_cast<BaseTexture*>(resource) != nullptr;
}

constexpr uint64_t Bit(FiredPostProcess::Feature feature)
{
    // The 1 is widened before the shift because the feature mask has 64 bits. AMBIENT_OCCLUSION is
    // 5, which gives 32.
    return uint64_t(1) << feature;
}

// The blur and depth-of-field animation thresholds.
constexpr float kFocalPlaneClose = 0.5f;
// Smaller than the focal plane's limit because the factor is compared with 0 and works on a much
// finer scale than a distance such as 16.
constexpr float kFactorClose = 0.01f;
constexpr int32_t kDOFBlurRounds = 3;

} // namespace

FiredPostProcess::FiredPostProcess()
{
    // The instance built last is the one Get returns.
    s_Instance = this;
}

FiredPostProcess::~FiredPostProcess()
{
    // Normally null by now, since onPreUninit deletes the image; this covers an object destroyed
    // without that step.
    if (m_LookupImage != nullptr)
        m_LookupImage->Delete();
    // A newer instance may have registered itself since, and must stay registered.
    if (s_Instance == this)
        s_Instance = nullptr;
}

void FiredPostProcess::Declare(const char* key)
{
    PostProcess::Declare(key);
    Declarator<FiredPostProcess> d(this, key);
    d.Attr("EnableBloom", &FiredPostProcess::m_EnableBloom, false);
    // The callback makes a script write also rebuild the lookup volume.
    d.Attr("EnableColorCorrection", &FiredPostProcess::m_EnableColorCorrection, false,
           &FiredPostProcess::SetEnableColorCorrectionCB);
    d.Attr("EnableAO", &FiredPostProcess::m_EnableAO, false);
    d.Attr("EnableDOF", &FiredPostProcess::m_EnableDOF, false);
    d.Attr("BloomThreshold", &FiredPostProcess::m_BloomThreshold, 0.4f);
    d.Attr("BloomPersistence", &FiredPostProcess::m_BloomPersistence, 0.4f);
    d.Attr("BloomPasses", &FiredPostProcess::m_BloomPasses, 6);
    d.Attr("BloomFactor", &FiredPostProcess::m_BloomFactor, 1.0f);
    d.Attr("BloomIntensity", &FiredPostProcess::m_BloomIntensity, 1.0f);
    d.Attr("BloomSize", &FiredPostProcess::m_BloomSize, 1.0f);
    d.Attr("DOFFocalPlane", &FiredPostProcess::m_DOFFocalPlane, 16.0f);
    d.Attr("DOFFactor", &FiredPostProcess::m_DOFFactor, 0.0f);
    d.Attr("DOFFocalPlaneFactor", &FiredPostProcess::m_DOFFocalPlaneFactor, 1.0f);
    d.Attr("DOFScreenFactor", &FiredPostProcess::m_DOFScreenFactor, 1.0f);
    // Callable from script but without effect: the passes choose their own targets.
    d.Func<[](FiredPostProcess&) {}>("SetRenderTarget", "()", "VOID");
    d.Func<&FiredPostProcess::Render>("Render", "()", "VOID");
    d.Func<&FiredPostProcess::Resolve>("Resolve", "()", "VOID");
    // With no argument the value is not an object, and TestPS3 then draws with a null texture.
    d.Func<&FiredPostProcess::TestPS3>("TestPS3", "(OBJECT)", "VOID", Defaults(SValue::FromType(VT_NONE)));
    d.Func<&FiredPostProcess::CopyComparison>("CopyComparison", "()", "VOID");
    d.Func<&FiredPostProcess::RenderComparison>("RenderComparison", "()", "VOID");
    // The second number is the speed. Left out it is 0, which sets the value at once.
    d.Func<&FiredPostProcess::SetDOFFocalPlane>("SetDOFFocalPlane", "(FLOAT, FLOAT)", "VOID", Defaults(0.0f));
    d.Func<&FiredPostProcess::SetDOFFactor>("SetDOFFactor", "(FLOAT, FLOAT)", "VOID", Defaults(0.0f));
}

// --- Start and end ---------------------------------------------------------------------------------

void FiredPostProcess::onAllPluginsInit()
{
    PostProcess::onAllPluginsInit();
    // UpdateColorCorrection compares against this id to decide whether it may build at once, so
    // this start-up step has to run on the main thread.
    m_MainThread = std::this_thread::get_id();
    // Does nothing if the device is not ready yet. Resolve, Render and the development methods
    // call it again, so the shaders are then made on first use.
    EnsureShaders();
    if (m_LookupImage == nullptr)
    {
        m_LookupImage = TextureImage::New();
        m_LookupImage->Create(kTableSide, kTableSide, kTableSide, PF_BGRA, TT_3D, 1);
    }
    TextureManager* textures = TextureManager::Get();
    if (textures != nullptr && m_LookupTexture == nullptr)
    {
        // Created under the same name that kTargetNames gives the CC_TEX slot, which is how the
        // slot and this pointer come to mean one texture.
        m_LookupTexture = dynamic_cast<DynamicTexture*>(textures->CreateResource(DynamicTexture::ClassKey, "PP/CC_Tex"));
        if (m_LookupTexture != nullptr)
        {
            m_LookupTexture->SetStoreable(false);
            m_LookupTexture->Set("Addressing", SValue::FromEnum(1)); // clamp
            m_LookupTexture->SetSize(kTableSide, kTableSide, kTableSide);
            m_LookupTexture->LoadIfNeeded();
            m_LookupTexture->SetKeepLoaded(true);
            m_LookupTexture->SetIdleTime(0.0f);
        }
    }
    // Comes after the lookup texture is created, so that its name exists when the last slot is
    // bound.
    for (int32_t i = 0; i < TARGET_COUNT; ++i)
        m_Targets[i].Rebind(kTargetNames[i], textures, i == CC_TEX ? &IsTexture : &IsRenderTexture);
    // Until this is set UpdateColorCorrection drops requests. None is lost, because the build that
    // follows reads the current preset afresh.
    m_Initialized = true;
    BuildColorCorrection();
}

void FiredPostProcess::EnsureShaders()
{
    // Made once the device stands: a shader asked to load before would wait for a compile that
    // never comes.
    Renderer* renderer = Renderer::Get();
    // Leaves the slots empty, so a later call tries again.
    if (renderer == nullptr || !renderer->IsDeviceReady())
        return;
    if (ShaderManager* shaders = ShaderManager::Get())
    {
        for (int32_t i = 0; i < SHADER_COUNT; ++i)
        {
            // Only empty slots are filled, which makes repeated calls cheap and gives a shader
            // that failed earlier another chance.
            if (m_Shaders[i] != nullptr)
                continue;
            auto* shader = dynamic_cast<Shader*>(shaders->CreateResource(Shader::ClassKey, kShaderRows[i].name));
            if (shader == nullptr)
                continue;
            shader->Set("File", SValue::FromString(kShaderRows[i].file));
            shader->Set("Type", SValue::FromInt(kShaderRows[i].type));
            // Our own reference, given back by ReleaseNode in onPreUninit.
            shader->AddRef();
            m_Shaders[i] = shader;
        }
    }
}

// Gives back what start-up took. The shaders are released, while the lookup texture is only
// detached from the renderer and forgotten, and its pointer is checked for being live before it is
// touched.
void FiredPostProcess::onPreUninit()
{
    for (Shader*& shader : m_Shaders)
    {
        if (shader != nullptr)
            PluginNode::ReleaseNode(shader);
        shader = nullptr;
    }
    // The lookup texture (held by its named target) is ended by the texture manager after the
    // renderer: it leaves the renderer's device objects now.
    if (m_LookupTexture != nullptr && PluginNode::IsLive(m_LookupTexture))
        RendererTundra::ForgetDeviceObject(m_LookupTexture);
    for (ResourceRef& target : m_Targets)
        target.Reset();
    // The texture manager owns the lookup texture and ends it with its other resources, after the
    // renderer: it leaves the renderer's device objects now.
    m_LookupTexture = nullptr;
    if (m_LookupImage != nullptr)
        m_LookupImage->Delete();
    // Cleared so that the destructor does not delete the image a second time.
    m_LookupImage = nullptr;
    // Colour-correction changes that arrive from here on are ignored.
    m_Initialized = false;
    PostProcess::onPreUninit();
}

// --- Colour correction --------------------------------------------------------------------------------

void FiredPostProcess::UpdateColorCorrection()
{
    if (!m_Initialized)
        return;
    // Marked before the thread test: on another thread the mark is the whole result, and Render
    // picks it up through RebuildColorCorrectionIfChanged.
    m_VolumeChanged = true;
    if (std::this_thread::get_id() == m_MainThread)
        BuildColorCorrection();
}

void FiredPostProcess::RebuildColorCorrectionIfChanged()
{
    if (m_Initialized && m_VolumeChanged.load())
        BuildColorCorrection();
}

void FiredPostProcess::BuildColorCorrection()
{
    // Cleared before the preset is read. A change that arrives during the build sets the mark
    // again and causes one more build; clearing at the end would lose it.
    m_VolumeChanged = false;
    // Layers of the previous preset must not linger. With no map or no preset they stay off, and
    // the table is built without them.
    for (ColorCorrectionLayer& layer : m_Layers)
        layer.enabled = false;
    Map* map = Map::GetCurrentMap();
    Scriptable* preset = map != nullptr ? map->GetColorCorrectionPreset() : nullptr;
    // A placed instance stands for its master resource, which carries the correction values.
    if (auto* instance = dynamic_cast<ResourceInstance*>(preset))
        preset = instance->GetMaster();
    // The preset overwrites the bloom attributes, including values set by script. Without a preset
    // the bloom values stay as they were.
    if (const auto* correction = dynamic_cast<ColorCorrection*>(preset))
    {
        m_BloomFactor = correction->GetBloomFullscreenFactor();
        m_BloomIntensity = correction->GetBloomIntensity();
        m_BloomSize = correction->GetBloomSize();
        m_BloomThreshold = correction->GetBloomThreshold();
        // A disabled layer keeps its old numbers in m_Layers, but its enabled flag is already
        // false.
        for (int32_t i = 0; i < kColorCorrectionLayers; ++i)
            if (correction->GetLayer(i).enabled)
                m_Layers[i] = correction->GetLayer(i);
    }
    if (m_LookupImage == nullptr || m_LookupImage->GetData() == nullptr)
        return;
    BuildColorCorrectionTable(m_Layers, m_LookupImage->GetData());
    {
        // Held only while the image is handed to the texture, not while the table is computed.
        ScopedLock guard(m_UploadLock);
        if (m_LookupTexture != nullptr)
            m_LookupTexture->SetImage(*m_LookupImage);
    }
    // Counts finished tables, also when there is no texture to receive them; the early return
    // above is not counted.
    ++m_Builds;
}

std::vector<uint8_t> FiredPostProcess::GetColorCorrectionTable() const
{
    // Before start-up and after onPreUninit the result is an empty vector.
    if (m_LookupImage == nullptr || m_LookupImage->GetData() == nullptr)
        return {};
    const uint8_t* data = m_LookupImage->GetData();
    // The braces hold a begin and an end pointer. With a side of 32 the copy is 32 * 32 * 32 * 4 =
    // 131072 bytes, and the caller owns it.
    return {data, data + std::size_t(kTableSide) * kTableSide * kTableSide * 4};
}

void FiredPostProcess::SetEnableColorCorrection(bool on)
{
    // Set before the update and kept even when the update is dropped because start-up has not run.
    m_EnableColorCorrection = on;
    UpdateColorCorrection();
}

void FiredPostProcess::SetEnableColorCorrectionCB(const SValue& value, uint32_t)
{
    SetEnableColorCorrection(value.ToBool());
}

// --- Chain helpers -------------------------------------------------------------------------------------

RenderTexture* FiredPostProcess::ResolveTarget(TargetSlot slot)
{
    // Null both for an empty slot and for a resource of another class, so callers test the result.
    // CC_TEX accepts other texture classes and is read from m_Targets directly.
    return dynamic_cast<RenderTexture*>(m_Targets[slot].Get());
}

uint8_t FiredPostProcess::GetShaderModel() const
{
    Renderer* renderer = Renderer::Get();
    // Without a renderer or its caps the answer is 0, which fails the tests for models 2 and 3.
    return renderer != nullptr && renderer->GetCaps() != nullptr ? renderer->GetCaps()->GetEffectiveShaderModel() : 0;
}

void FiredPostProcess::SwitchOffForMissingTargets()
{
    // The flags stay off after this: the chain does not turn them on again when the targets
    // appear.
    m_EnableBloom = false;
    SetEnableColorCorrection(false);
}

void FiredPostProcess::FullScreenDraw()
{
    DrawQuad();
}

void FiredPostProcess::Bind(ShaderSlot slot, uint64_t features)
{
    // An empty slot leaves the shader that was bound before in place.
    if (m_Shaders[slot] == nullptr)
        return;
    ShaderFeatureKey key;
    key.materialDefines = features;
    m_Shaders[slot]->Bind(key, kFeatureNames);
}

void FiredPostProcess::UnbindTextures()
{
    // Run before a stage sets its inputs, so that a texture read by the previous stage is not
    // still bound when it becomes a target.
    if (Renderer* renderer = Renderer::Get())
        renderer->ClearTextures(0, 0);
}

void FiredPostProcess::SetRegister(int32_t reg, float x, float y, float z, float w)
{
    // One register is four floats, and unused parts are passed as 0. The 1 in the call below is
    // the same number as the type of the pixel rows; TestPS3 writes 0 as well.
    const float values[4] = {x, y, z, w};
    if (Renderer* renderer = Renderer::Get())
        renderer->SetShaderConstantsF(1, reg, values, 1);
}

void FiredPostProcess::LoadShaders(ShaderSlot vertex, ShaderSlot pixel)
{
    for (Shader* shader : {m_Shaders[vertex], m_Shaders[pixel]})
        if (shader != nullptr)
            shader->LoadIfNeeded();
}

// --- "Resolve" and "Render" ---------------------------------------------------------------------------

void FiredPostProcess::Resolve()
{
    EnsureShaders();
    Renderer* renderer = Renderer::Get();
    // With ambient occlusion alone the final pass still reads "PP/CC": it gets this frame's scene.
    if (renderer == nullptr || !(m_EnableBloom || m_EnableColorCorrection || m_EnableDOF || m_EnableAO))
        return;
    if (ResolveTarget(RT) == nullptr || ResolveTarget(CC) == nullptr || !m_Targets[CC_TEX].Resolve() ||
        ResolveTarget(COLOR_DEPTH) == nullptr)
    {
        SwitchOffForMissingTargets();
        return;
    }
    if (GetShaderModel() < 3)
        m_EnableBloom = false; // bloom needs shader model 3 in both stages
    // With bloom the scene goes to "PP/RT", which BloomPasses reads before it writes its mix to
    // "PP/CC". Without bloom it goes straight to "PP/CC", where Render expects its source.
    renderer->ResolveTo(ResolveTarget(m_EnableBloom ? RT : CC));
    // Opaque black. What is drawn between this clear and Render is what BloomPasses collects as
    // the "Bloom" layer, so the clear has to follow the copy.
    renderer->SetClearColor(0xFF000000u);
    renderer->ClearTarget(0);
}

void FiredPostProcess::Render()
{
    EnsureShaders();
    Renderer* renderer = Renderer::Get();
    if (renderer == nullptr)
        return;
    // The start-up build used whatever map was current then, so the first run builds once more.
    if (!m_ChainRan)
    {
        m_ChainRan = true;
        UpdateColorCorrection();
    }
    // Placed before the flag test so that the volume stays current with the effects off, and
    // before BloomPasses so that the preset's bloom values apply in this run.
    RebuildColorCorrectionIfChanged();
    if (!(m_EnableBloom || m_EnableColorCorrection || m_EnableAO || m_EnableDOF))
        return;
    if (GetShaderModel() < 2 || ResolveTarget(RT) == nullptr || ResolveTarget(CC) == nullptr ||
        !m_Targets[CC_TEX].Resolve() || ResolveTarget(COLOR_DEPTH) == nullptr)
    {
        SwitchOffForMissingTargets();
        m_EnableAO = false;
        return;
    }
    // A script value of 2 becomes 4 and 12 becomes 8, and the attribute keeps the new number. The
    // range also keeps the division by the pass count in BloomPasses away from zero.
    m_BloomPasses = std::clamp(m_BloomPasses, 4, 8);
    BaseTexture* source = ResolveTarget(CC);

    renderer->SetRenderTarget(Renderer::kBackBufferTarget, 0, 0);
    renderer->SetDepthTarget(nullptr, 0);
    // Depth writing and the depth function are set back after the final draw. A return added in
    // between would leave them changed for whatever is drawn next.
    renderer->SetDepthWrite(false);
    renderer->SetDepthFunc(8);
    renderer->SetBlendMode(kBlendReplace);
    // The two effects share this test, so one missing target switches off both.
    if ((m_EnableAO || m_EnableDOF) &&
        (ResolveTarget(COLOR_DEPTH) == nullptr || ResolveTarget(COLOR_DEPTH2) == nullptr ||
         ResolveTarget(COLOR_DEPTH3) == nullptr))
    {
        m_EnableAO = false;
        m_EnableDOF = false;
    }
    // The bloom result is written back into source, so the variable stays the same; DepthOfField
    // instead returns the texture to go on with.
    if (m_EnableBloom)
        BloomPasses(source);
    if (m_EnableDOF)
        source = DepthOfField(source);

    // The final pass: colour correction and the ambient-occlusion input, into the back buffer.
    UnbindTextures();
    Bind(CC_VS, 0);
    // With both effects on the mask is 16 + 32 = 48; with neither it is 0. The textures bound
    // below follow the same two flags.
    Bind(CC_PS, (m_EnableColorCorrection ? Bit(COLOR_CORRECTION) : 0) | (m_EnableAO ? Bit(AMBIENT_OCCLUSION) : 0));
    if (auto* cc = dynamic_cast<Resource*>(ResolveTarget(CC)))
        cc->LoadIfNeeded();
    // Set again because bloom and depth of field leave one of their own targets bound.
    renderer->SetRenderTarget(Renderer::kBackBufferTarget, 0, 0);
    renderer->SetTexture(0, source);
    if (m_EnableColorCorrection)
        renderer->SetTexture(1, dynamic_cast<BaseTexture*>(m_Targets[CC_TEX].Get()));
    if (m_EnableAO)
        renderer->SetTexture(2, ResolveTarget(COLOR_DEPTH2));
    FullScreenDraw();
    renderer->SetDepthWrite(true);
    renderer->SetDepthFunc(4);
}

// Reads the scene from "PP/RT" and leaves scene plus glow in source, which must be a render
// texture, as "PP/CC" is.
void FiredPostProcess::BloomPasses(BaseTexture* source)
{
    Renderer* renderer = Renderer::Get();
    RenderTexture* blur0 = ResolveTarget(BLUR0);
    RenderTexture* blur1 = ResolveTarget(BLUR1);
    RenderTexture* rt = ResolveTarget(RT);
    if (blur0 == nullptr || blur1 == nullptr)
    {
        m_EnableBloom = false;
        return;
    }
    // The target holds the "Bloom" layer drawn on black.
    RenderTexture* bloom = ResolveTarget(BLOOM);
    // Copied while the back buffer is still the target chosen by Render, before the first blur
    // target replaces it.
    renderer->ResolveTo(bloom);
    renderer->SetBlendMode(kBlendReplace);
    LoadShaders(HDR_VS, HDR_PS);
    UnbindTextures();
    Bind(HDR_VS, 0);
    // The blur loop reuses this register and puts its sample offset in the third number, where the
    // bloom factor stands here.
    SetRegister(kBloomRegister, m_BloomThreshold, m_BloomIntensity, m_BloomFactor, 0.0f);

    // The bright pass fills "PP/Blur0", the first input of the blur loop.
    Bind(HDR_PS, Bit(THRESHOLD));
    renderer->SetRenderTarget(blur0, 0, 0);
    renderer->SetTexture(0, rt);
    renderer->SetTexture(1, bloom);
    FullScreenDraw();

    // The sample offset grows linearly over the passes, between the two targets in turn; the
    // result ends in "PP/Blur0".
    Bind(HDR_PS, Bit(BLUR));
    // With size 1 and 6 passes the step is about 0.167. The 12 draws use offsets 0, 0.167, 0.333
    // and so on up to 11 / 6, about 1.83, so the widest offset stays just below twice the size
    // whatever the pass count.
    const float step = m_BloomSize / float(m_BloomPasses);
    for (int32_t i = 0; i < m_BloomPasses; ++i)
    {
        SetRegister(kBloomRegister, m_BloomThreshold, m_BloomIntensity, float(2 * i) * step, 0.0f);
        renderer->SetRenderTarget(blur1, 0, 0);
        renderer->SetTexture(0, blur0);
        FullScreenDraw();
        SetRegister(kBloomRegister, m_BloomThreshold, m_BloomIntensity, float(2 * i + 1) * step, 0.0f);
        renderer->SetRenderTarget(blur0, 0, 0);
        renderer->SetTexture(0, blur1);
        FullScreenDraw();
    }

    Bind(HDR_PS, Bit(BLUR) | Bit(FINAL_MIX));
    // The mix may read "PP/RT" because it writes to another texture, the "PP/CC" target handed in
    // as source.
    renderer->SetRenderTarget(dynamic_cast<RenderTexture*>(source), 0, 0);
    renderer->SetTexture(0, rt);
    renderer->SetTexture(1, blur0);
    renderer->SetTexture(2, bloom);
    FullScreenDraw();
}

// Returns the texture the final pass should read: source untouched when the effect is skipped,
// otherwise "PP/RT" with the mixed picture.
BaseTexture* FiredPostProcess::DepthOfField(BaseTexture* source)
{
    // Once a chain run, not scaled by time.
    if (m_FocalPlaneSpeed > 0.0f)
    {
        // Each run covers the same share of the remaining distance. From 16 toward 26 at speed 0.1
        // it gives 17, then 17.9, and stops after 29 runs near 25.53, within 0.5 of the target but
        // not on it.
        m_DOFFocalPlane += (m_FocalPlaneTarget - m_DOFFocalPlane) * m_FocalPlaneSpeed;
        if (std::fabs(m_FocalPlaneTarget - m_DOFFocalPlane) < kFocalPlaneClose)
            m_FocalPlaneSpeed = 0.0f;
    }
    if (m_FactorSpeed > 0.0f)
    {
        // From 0 toward 1 at speed 0.5 this takes 7 runs and rests at about 0.992.
        m_DOFFactor += (m_FactorTarget - m_DOFFactor) * m_FactorSpeed;
        if (std::fabs(m_FactorTarget - m_DOFFactor) < kFactorClose)
            m_FactorSpeed = 0.0f;
    }
    const Config* config = Config::Get();
    // Without a config the quality counts as 5, enough for the effect.
    const int32_t quality = config != nullptr ? config->GetGfxQuality() : 5;
    RenderTexture* blur0 = ResolveTarget(BLUR0);
    RenderTexture* blur1 = ResolveTarget(BLUR1);
    RenderTexture* rt = ResolveTarget(RT);
    // Tested after the animation steps, so the values keep moving while nothing is drawn. The
    // negated comparison also rejects a NaN factor.
    if (quality < 4 || !(m_DOFFactor > 0.0f) || blur0 == nullptr || blur1 == nullptr)
        return source;
    Renderer* renderer = Renderer::Get();
    LoadShaders(DOF_VS, DOF_PS);
    UnbindTextures();
    Bind(DOF_VS, 0);
    Bind(DOF_PS, Bit(BLUR));
    // The first round reads the sharp source and later ones read "PP/Blur1", where the result ends
    // after 6 draws. The source itself is never drawn to and stays sharp for the mix.
    for (int32_t round = 0; round < kDOFBlurRounds; ++round)
    {
        renderer->SetRenderTarget(blur0, 0, 0);
        renderer->SetTexture(0, round == 0 ? source : blur1);
        FullScreenDraw();
        renderer->SetRenderTarget(blur1, 0, 0);
        renderer->SetTexture(0, blur0);
        FullScreenDraw();
    }
    SetRegister(kDOFRegister, m_DOFFocalPlane, m_DOFFactor, m_DOFFocalPlaneFactor, m_DOFScreenFactor);
    // The depth pass leaves clip depth: the mix turns it back into view depth with the near plane.
    float zNear = 1.0f;
    RenderScene* scene = renderer->GetCurrentRenderScene();
    // Outside a scene's own drawing there may be no current scene; if the default one has no
    // camera either, the near plane stays 1.
    if (scene == nullptr)
        scene = renderer->GetDefaultRenderScene();
    if (const auto* camera = dynamic_cast<const Camera*>(scene != nullptr ? scene->GetCamera() : nullptr))
        zNear = camera->GetZNear();
    SetRegister(kDOFRegister + 1, zNear, 0.0f, 0.0f, 0.0f);
    Bind(DOF_PS, Bit(FINAL_MIX));
    // The source is "PP/CC" and cannot be read and written at once. "PP/RT" is free again, since
    // bloom has finished with it.
    renderer->SetRenderTarget(rt, 0, 0);
    renderer->SetTexture(0, source);
    renderer->SetTexture(1, blur1);
    renderer->SetTexture(2, ResolveTarget(COLOR_DEPTH));
    FullScreenDraw();
    return rt;
}

namespace
{

// A value set at once (speed 0), or a target the chain moves it toward by speed a run.
void SetOrAnimate(float& attribute, float& target, float& speed, float value, float newSpeed)
{
    if (newSpeed != 0.0f)
    {
        // The attribute itself does not change yet; the next DepthOfField call takes the first
        // step from its present value.
        target = value;
        speed = newSpeed;
        return;
    }
    attribute = value;
    // Ends a running animation, which would otherwise pull the new value back toward its old
    // target.
    speed = 0.0f;
}

} // namespace

void FiredPostProcess::SetDOFFocalPlane(float value, float speed)
{
    // From 16, a value of 30 with speed 0.25 gives 19.5 after one run. The steps happen only while
    // depth of field is enabled, because Render calls DepthOfField only then.
    SetOrAnimate(m_DOFFocalPlane, m_FocalPlaneTarget, m_FocalPlaneSpeed, value, speed);
}

void FiredPostProcess::SetDOFFactor(float value, float speed)
{
    // The factor must be above 0 for DepthOfField to draw at all.
    SetOrAnimate(m_DOFFactor, m_FactorTarget, m_FactorSpeed, value, speed);
}

// --- Development -------------------------------------------------------------------------------------

void FiredPostProcess::TestPS3(const SValue& texture)
{
    EnsureShaders();
    Renderer* renderer = Renderer::Get();
    if (renderer == nullptr)
        return;
    const float values[4] = {0.25f, 0.25f, 0.0f, 0.0f};
    // Written to both stages by hand, since SetRegister reaches only stage 1.
    renderer->SetShaderConstantsF(0, kBloomRegister, values, 1);
    renderer->SetShaderConstantsF(1, kBloomRegister, values, 1);
    Bind(HDR_VS, Bit(TEST));
    Bind(HDR_PS, Bit(TEST));
    renderer->SetTexture(0, texture.GetType() == VT_OBJECT ? Renderer::TextureFromScript(texture) : nullptr);
    FullScreenDraw();
}

void FiredPostProcess::CopyComparison()
{
    EnsureShaders();
    Renderer* renderer = Renderer::Get();
    RenderTexture* comparison = ResolveTarget(COMPARISON);
    // The copy is of use only to RenderComparison, so it is not made when the shaders to show it
    // are absent.
    if (renderer == nullptr || m_Shaders[COMPARISON_VS] == nullptr || m_Shaders[COMPARISON_PS] == nullptr ||
        comparison == nullptr)
        return;
    // The target has to be loaded before the picture can be copied into it.
    comparison->MakeLoaded();
    renderer->ResolveTo(comparison);
}

void FiredPostProcess::RenderComparison()
{
    EnsureShaders();
    Renderer* renderer = Renderer::Get();
    if (renderer == nullptr || m_Shaders[COMPARISON_VS] == nullptr || m_Shaders[COMPARISON_PS] == nullptr)
        return;
    renderer->SetRenderTarget(nullptr, 1, 0);
    RenderTexture* comparison = ResolveTarget(COMPARISON);
    if (comparison == nullptr)
        return;
    renderer->SetDepthWrite(false);
    renderer->SetDepthFunc(8);
    renderer->SetBlendMode(kBlendReplace);
    LoadShaders(COMPARISON_VS, COMPARISON_PS);
    UnbindTextures();
    Bind(COMPARISON_VS, 0);
    Bind(COMPARISON_PS, 0);
    // The bloom register carries the back buffer's size in pixels here: 1280 by 720 gives (1280,
    // 720, 0, 0).
    SetRegister(kBloomRegister, float(renderer->GetBackBufferWidth()), float(renderer->GetBackBufferHeight()), 0.0f,
                0.0f);
    renderer->SetRenderTarget(Renderer::kBackBufferTarget, 0, 0);
    // The picture kept by the last CopyComparison, drawn over the whole back buffer.
    renderer->SetTexture(0, comparison);
    FullScreenDraw();
}
