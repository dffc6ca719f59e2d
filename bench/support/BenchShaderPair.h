// A vertex and pixel shader pair compiled from HLSL text ("VSMain", "PSMain") on a device renderer,
// handed to the renderer as fixed shaders, and the state the device benchmarks draw with: the back
// buffer, no depth test, no culling, the pair bound.
#pragma once

#include <memory>

#include "engine/render/Renderer.h"
#include "engine/render/dx9/RendererDX.h"
#include "platform/gfx/ShaderCompiler.h"

namespace KeystoneBench
{

class BenchShaderPair
{
public:
    BenchShaderPair(Keystone::DX9::RendererDX* renderer, const char* source) : m_Renderer(renderer)
    {
        Keystone::Gfx::CompiledShader code;
        Keystone::Gfx::CompileShader(source, {}, "VSMain", "vs_3_0", code);
        renderer->GetDevice()->CreateVertexShader(code.code, m_VS);
        Keystone::Gfx::CompileShader(source, {}, "PSMain", "ps_3_0", code);
        renderer->GetDevice()->CreatePixelShader(code.code, m_PS);
        m_Vertex = std::make_unique<Fixed>(m_VS.get());
        m_Pixel = std::make_unique<Fixed>(m_PS.get());
    }

    // Back buffer, depth always passing, no culling, the pair bound.
    void Bind()
    {
        m_Renderer->SetRenderTarget(Keystone::Renderer::kBackBufferTarget, 0, 0);
        m_Renderer->SetDepthTarget(Keystone::Renderer::kBackBufferTarget, 0);
        m_Renderer->SetDepthFunc(Keystone::CMP_ALWAYS);
        m_Renderer->SetCullMode(0);
        m_Renderer->SetShader(Keystone::kStageVertex, m_Vertex.get(), nullptr, nullptr);
        m_Renderer->SetShader(Keystone::kStagePixel, m_Pixel.get(), nullptr, nullptr);
    }

private:
    struct Fixed : Keystone::IShader
    {
        void* shader;
        explicit Fixed(void* s) : shader(s) {}
        void* GetDeviceShader(const Keystone::ShaderFeatureKey&, const char* const*) override { return shader; }
    };

    Keystone::DX9::RendererDX* m_Renderer;
    std::unique_ptr<Keystone::Gfx::VertexShader> m_VS;
    std::unique_ptr<Keystone::Gfx::PixelShader> m_PS;
    std::unique_ptr<Fixed> m_Vertex, m_Pixel;
};

} // namespace KeystoneBench
