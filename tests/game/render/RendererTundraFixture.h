// The game renderer on the recording device, for the frame tests: a tree with the engine and
// game renderers, the post-process, the configuration, a camera and the texture manager; a
// renderable of every layer that writes down each pass it is drawn in (layer, colour write,
// stencil, the stage the map reads) and the passes of the default frame.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Plugins.h"
#include "engine/render/ColorCorrection.h"
#include "engine/render/PostProcess.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/RenderScene.h"
#include "engine/render/ShaderManager.h"
#include "engine/render/dx9/DynamicTexturesDX.h"
#include "engine/render/dx9/RenderTextureDX.h"
#include "engine/render/texture/DynamicTextures.h"
#include "engine/render/texture/TextureResources.h"
#include "engine/scene/Camera.h"
#include "game/flow/Config.h"
#include "ui/gui/GUIBase.h"
#include "game/render/FiredPostProcess.h"
#include "game/render/RendererTundra.h"
#include "tests/engine/render/RecordingDevice.h"
#include "tests/support/PluginTree.h"

namespace Keystone::Test
{

// An attribute's value (the classes' own static Get hides the attribute one).
inline SValue Attr(Scriptable* object, const char* name)
{
    return object->Get(name);
}

// What one "Render" of the default scene found the renderer set to.
struct Pass
{
    int32_t mask;
    int32_t colorWrite;
    bool stencil;
    int32_t stencilFunc;
    int32_t stencilPass;
    uint32_t stencilRef;
    uint32_t stage;
    int32_t passKind;

    bool operator==(const Pass&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Pass& p)
{
    return out << "{mask " << p.mask << ", write " << p.colorWrite << ", stencil " << p.stencil << " "
               << p.stencilFunc << "/" << p.stencilPass << "/" << p.stencilRef << ", stage " << p.stage << "/"
               << p.passKind << "}";
}

// A renderable of every layer that writes down each pass it is drawn in.
class PassRecorder : public IRenderable
{
public:
    PassRecorder()
    {
        m_RenderMask = 0xFFFFFFFFu;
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
        const Renderer* renderer = Renderer::Get();
        const PipelineState& s = renderer->GetState();
        // The stencil values count only while the stencil test is on.
        const bool on = s.stencilEnable;
        passes.push_back(Pass{renderer->GetMask(), int32_t(s.colorWrite), on, on ? s.stencilFunc[0] : 0,
                              on ? s.stencilPass[0] : 0, on ? s.stencilRef : 0, RendererTundra::GetStageBits(),
                              RendererTundra::GetPassKind()});
        const ShaderManager* shaders = ShaderManager::Get();
        qualities.push_back(shaders != nullptr ? shaders->GetQuality() : -1);
        depthTargets.push_back(s.depthTarget);
        inverted.push_back(Attr(Renderer::Get(), "InvertFrontFace").ToBool());
    }
    void DrawGeometry(int32_t) override {}
    const Vector3* GetBoundingBox() override { return m_Box; }

    std::vector<Pass> passes;
    // The shader manager's quality at each pass.
    std::vector<int32_t> qualities;
    // The depth target and whether front faces were inverted at each pass.
    std::vector<RenderTexture*> depthTargets;
    std::vector<bool> inverted;

private:
    Vector3 m_Box[8];
};

// A camera that sees everything.
class OpenCamera : public ICamera, public ICameraSource
{
public:
    const Matrix4& GetViewMatrix() const override { return m_Identity; }
    const Matrix4& GetProjectionMatrix() const override { return m_Identity; }
    float GetZFar() const override { return 100.0f; }
    bool IsBoxVisible(const Vector3*) const override { return true; }
    ICamera* AcquireCamera() override { return this; }
    void ReleaseCamera() override {}

private:
    Matrix4 m_Identity = Matrix4::Identity();
};

class RendererTundraFrameTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UseRecordingDevice();
        CreateMorePlugins();
        tree.Create<Renderer>();
        renderer = tree.Create<RendererTundra>();
        tree.Create<PostProcess>();
        post = tree.Create<FiredPostProcess>();
        config = tree.Create<Config>();
        tree.Create<Camera>();
        textures = tree.Create<TextureManager>();
        CreatePlugin<DX9::RenderTextureDX>(textures);
        CreatePlugin<DX9::ColorTextureDX>(textures);
        CreatePlugin<DX9::DynamicTextureDX>(textures);
        tree.Start();
        renderer->SetAppliedWindowState(64, 64, 0, false);
        renderer->SetVSync(false);
        renderer->CreateDevice();
        renderer->ProcessMainThreadCalls(true);
        ASSERT_TRUE(renderer->IsDeviceReady());
        RenderScene::SetCameraSource(&camera);
        renderer->GetDefaultRenderScene()->AddObject(&recorder);
    }

    void TearDown() override
    {
        if (recorder.m_Scene != nullptr)
            recorder.m_Scene->RemoveObject(&recorder);
        RenderScene::SetCameraSource(nullptr);
        tree.Stop();
        tree.Sweep();
        DX9::RendererDX::ResetDeviceFactory();
        RendererTundra::SetStage(0, 0);
    }

    // Plugins of a test's own, made before the renderer's while registration is open.
    virtual void CreateMorePlugins() {}

    // A render target of the texture manager, made and loaded.
    void MakeTarget(const char* name, int32_t format = 0)
    {
        Resource* target = textures->CreateResource("RenderTexture", name);
        ASSERT_NE(target, nullptr) << name;
        target->Set("Format", SValue::FromEnum(format));
        target->LoadIfNeeded();
        renderer->ProcessMainThreadCalls(true);
    }
    void MakeChainTargets()
    {
        for (const char* name : {"PP/RT", "PP/CC", "PP/ColorDepth", "PP/Blur0", "PP/Blur1", "PP/Bloom"})
            MakeTarget(name);
        MakeTarget("PP/Depth", 1);
    }

    std::vector<Pass> Frame()
    {
        recorder.passes.clear();
        recorder.qualities.clear();
        recorder.depthTargets.clear();
        recorder.inverted.clear();
        renderer->Update();
        return recorder.passes;
    }

    ScopedPluginTree tree;
    RendererTundra* renderer = nullptr;
    FiredPostProcess* post = nullptr;
    Config* config = nullptr;
    TextureManager* textures = nullptr;
    PassRecorder recorder;
    OpenCamera camera;
};

// The passes of the default frame, one per layer drawn.
const Pass kDepthPass{1, 2, false, 0, 0, 0, 1, RendererTundra::kPassDepth};
const Pass kScenePass{1, 1, true, 8, 2, 296, 1, RendererTundra::kPassColor};
const Pass kOccludedPass{16, 1, true, 5, 3, 296, 16, RendererTundra::kPassColor};
const Pass kTransparentPass{2, 1, false, 0, 0, 0, 2, RendererTundra::kPassColor};
const Pass kAdditivePass{8, 1, false, 0, 0, 0, 8, RendererTundra::kPassColor};
const Pass kPostAdditivePass{32, 1, false, 0, 0, 0, 32, RendererTundra::kPassColor};
const Pass kBloomPass{128, 1, false, 0, 0, 0, 128, RendererTundra::kPassColor};

} // namespace Keystone::Test
