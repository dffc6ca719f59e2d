// The lit scene with the game's post-process chain behind it on the headless device: the chain's
// plugins, its shaders as the base folder ships them (copied into the scene's own base folder),
// its named targets (full size, the blurs and the depth copies at half size, the depth target),
// and a frame that draws the scene and runs "Resolve" and the chain. The render benchmark runs it
// on the recording device; pictures of it on the GL device are for the post-process tests.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/render/Shader.h"
#include "engine/render/dx9/DynamicTexturesDX.h"
#include "game/flow/Config.h"
#include "game/render/FiredPostProcess.h"
#include "tests/engine/render/lit/LitScene.h"

namespace Keystone::Test
{

struct PostChainScene
{
    LitScene scene;
    FiredPostProcess* post = nullptr;
    std::vector<RenderTexture*> targets;
    // The scene's clear colour, set again every frame ("Resolve" leaves black behind).
    uint32_t clearColor = 0xFF101828u;
    // Plugins a test adds beside the chain's (a map to carry a colour-correction preset).
    std::function<void(Plugins*)> addPlugins;

    // sourceDir: the source tree, whose data/base/shaders/PP holds the chain's shaders.
    void Start(const std::string& sourceDir, uint16_t size)
    {
        scene.addPlugins = [this](Plugins* root)
        {
            if (addPlugins)
                addPlugins(root);
            CreatePlugin<PostProcess>(root);
            CreatePlugin<FiredPostProcess>(root);
            CreatePlugin<Config>(root);
            PluginNode* textures = Plugins::Get(TextureManager::ClassKey);
            CreatePlugin<DX9::ColorTextureDX>(textures);
            CreatePlugin<DX9::DynamicTextureDX>(textures);
        };
        scene.Start(size);
        const std::filesystem::path shaders = std::filesystem::current_path() / "base" / "shaders" / "PP";
        std::filesystem::create_directories(shaders);
        for (const char* name : {"HDR", "CC", "DOF", "AO", "Comparison"})
            std::filesystem::copy_file(sourceDir + "/data/base/shaders/PP/" + name + ".cgfx",
                                       shaders / (std::string(name) + ".cgfx"),
                                       std::filesystem::copy_options::overwrite_existing);
        const struct
        {
            const char* name;
            float scale;
            int32_t format;
        } rows[] = {{"PP/RT", 1, RTF_Color},           {"PP/CC", 1, RTF_Color},
                    {"PP/Bloom", 1, RTF_Color},        {"PP/Blur0", 0.5f, RTF_Color},
                    {"PP/Blur1", 0.5f, RTF_Color},     {"PP/ColorDepth", 1, RTF_Float_32},
                    {"PP/ColorDepth2", 0.5f, RTF_Float_32}, {"PP/ColorDepth3", 0.5f, RTF_Float_32},
                    {"PP/Comparison", 1, RTF_Color},   {"PP/Depth", 1, RTF_DepthStencil}};
        for (const auto& row : rows)
        {
            auto* target = scene.Make<DX9::RenderTextureDX>(scene.textures, "RenderTexture", row.name);
            target->Set("SizeType", SValue::FromInt(1));
            target->Set("Width", SValue::FromFloat(row.scale));
            target->Set("Height", SValue::FromFloat(row.scale));
            target->Set("Format", SValue::FromInt(row.format));
            scene.Load(target);
            if (row.format != RTF_DepthStencil)
                targets.push_back(target);
        }
        post = FiredPostProcess::Get();
    }

    void Stop() { scene.Stop(); }

    // The scene, then the chain over it.
    void Frame()
    {
        scene.renderer->SetClearColor(clearColor);
        scene.Frame(false);
        RunChain();
    }

    void RunChain()
    {
        post->Resolve();
        post->Render();
        scene.renderer->ProcessMainThreadCalls(true);
    }

    // Frames until the chain's shaders are built. The scene has no resource loader: the lookup
    // volume and the shaders the chain made at its first run are loaded here, as the loader would.
    void WarmUp()
    {
        if (auto* lookup = dynamic_cast<Resource*>(post->GetLookupTexture()); lookup != nullptr && !lookup->IsLoaded())
        {
            scene.Load(lookup);
            post->UpdateColorCorrection(); // the volume's bytes into the loaded texture
        }
        Frame();
        for (int32_t slot = 0; slot < FiredPostProcess::SHADER_COUNT; ++slot)
            if (Shader* shader = post->GetShader(FiredPostProcess::ShaderSlot(slot)); shader != nullptr && !shader->IsLoaded())
                scene.Load(shader);
        for (int i = 0; i < 8; ++i)
            Frame();
    }
};

} // namespace Keystone::Test
