/*
 * Draws the GPU particle systems. Loading a master makes sure the two built-in shaders exist,
 * attaches them and allocates a constant buffer. Each instance only advances its own clock and
 * passes itself to the master's Render, which packs the attributes and that clock into registers,
 * picks the shader variants and draws from the buffers ParticleManager shares.
 */
#include "engine/particles/dx9/ShaderParticleDX.h"

#include <cstring>
#include <mutex>

#include "engine/kernel/Application.h"
#include "engine/kernel/FastCast.h"
#include "engine/kernel/Log.h"
#include "engine/particles/ParticleManager.h"
#include "engine/render/Material.h"
#include "engine/render/RenderTypes.h"
#include "engine/render/Renderer.h"
#include "engine/render/Shader.h"
#include "engine/render/ShaderManager.h"
#include "engine/render/ShaderParams.h"
#include "engine/render/VertexFormats.h"
#include "engine/resources/CompressedBlock.h"

namespace Keystone::ShaderData
{
extern const unsigned char kParticle[];
extern const unsigned int kParticleSize;
} // namespace Keystone::ShaderData

namespace Keystone::DX9
{

namespace
{

// Null-terminated because the getters hand out only a pointer, without a count.
const char* const kVertexFeatureNames[] = {"BILLBOARD_Y", nullptr};
const char* const kPixelFeatureNames[] = {"TEXTURE", nullptr};

// Serialises the check-and-create of the built-in shaders between loader threads.
std::mutex& BuiltinShaderMutex()
{
    static std::mutex mutex;
    return mutex;
}

void Store(float out[4], float x, float y, float z, float w)
{
    out[0] = x;
    out[1] = y;
    out[2] = z;
    out[3] = w;
}

} // namespace

const char* const* ShaderParticleDX::GetVertexFeatureNames()
{
    return kVertexFeatureNames;
}

const char* const* ShaderParticleDX::GetPixelFeatureNames()
{
    return kPixelFeatureNames;
}

std::string ShaderParticleDX::GetBuiltinSource()
{
    void* buffer = nullptr;
    uint32_t length = 0;
    if (!UncompressBlockAlloc(ShaderData::kParticle, ShaderData::kParticleSize, &buffer, &length))
        return {};
    // The explicit length means the text needs no terminator, and the copy lets the block be freed
    // at once.
    std::string text(static_cast<const char*>(buffer), length);
    FreeBlockBuffer(buffer);
    return text;
}

ShaderParticleDX::~ShaderParticleDX()
{
    ReleaseConstants();
}

void ShaderParticleDX::ReleaseConstants()
{
    // Clearing the pointer lets both onUnload and the destructor call this, and makes the next
    // onLoad allocate afresh.
    if (m_Constants != nullptr)
    {
        m_Constants->ReleaseBuffer();
        m_Constants = nullptr;
    }
}

void ShaderParticleDX::CreateBuiltinShaders()
{
    ShaderManager* manager = ShaderManager::Get();
    if (manager == nullptr)
        return;
    // The lock spans lookup and creation; otherwise two loader threads could both find a name
    // missing and create it twice. A thread that waited here finds both shaders and skips the
    // decompression.
    std::lock_guard<std::mutex> guard(BuiltinShaderMutex());
    if (manager->FindResource(kVertexShaderName) != nullptr && manager->FindResource(kPixelShaderName) != nullptr)
        return;
    const std::string source = GetBuiltinSource();
    const struct
    {
        const char* name;
        int32_t type;
    } stages[] = {{kVertexShaderName, Shader::SHADER_VERTEX}, {kPixelShaderName, Shader::SHADER_PIXEL}};
    for (const auto& stage : stages)
    {
        if (manager->FindResource(stage.name) != nullptr)
            continue;
        if (auto* shader = dynamic_cast<Shader*>(manager->CreateResource(Shader::ClassKey, stage.name)))
        {
            shader->SetSource(source.c_str());
            shader->SetType(stage.type);
        }
    }
}

bool ShaderParticleDX::onLoad()
{
    // Has to come before the lookups below, which find the shaders by name. A missing shader or
    // constant buffer does not fail the load; Render checks for each and logs it.
    CreateBuiltinShaders();
    if (ShaderManager* manager = ShaderManager::Get())
    {
        // onUnload keeps the shader instances, so a slot that is already filled is left alone on a
        // reload.
        const auto attach = [&](ShaderInstance*& slot, const char* name) {
            if (slot == nullptr)
                if (Resource* shader = manager->FindResource(name))
                    ILoadable::SetInstance(this, slot, 0, 0, shader);
        };
        attach(m_VertexShader, kVertexShaderName);
        attach(m_PixelShader, kPixelShaderName);
    }
    if (m_Constants == nullptr)
    {
        m_Constants = ShaderConstantBuffer::New();
        if (m_Constants != nullptr)
            m_Constants->Allocate(kConstantBufferSize);
    }
    if (ResourceManager* manager = GetManager())
        manager->AddToUpdateList(this);
    _TrimInstanceCache();
    return ShaderParticle::onLoad();
}

bool ShaderParticleDX::onUnload()
{
    ReleaseConstants();
    return ShaderParticle::onUnload();
}

// Registers are four floats wide, so scalars fill the w of a three-part vector: Size (2, 3) puts 2
// in out[7][3] and 3 in out[8][3]. The layout must agree with what the shader source reads, and
// kConstantRegisters must be at least 10. Only the time differs between instances of one master.
void ShaderParticleDX::FillConstants(float time, float out[kConstantRegisters][4]) const
{
    Store(out[0], m_UVOffset.x, m_UVOffset.y, m_UVScale.x, m_UVScale.y);
    Store(out[1], m_Speed.x, m_Speed.y, m_Speed.z, m_LifeTime.x);
    Store(out[2], m_Acceleration.x, m_Acceleration.y, m_Acceleration.z, m_RotSpeed);
    Store(out[3], m_CreationRange.x, m_CreationRange.y, m_CreationRange.z, time);
    Store(out[4], m_StartColor.x, m_StartColor.y, m_StartColor.z, m_StartColor.w);
    Store(out[5], m_EndColor.x, m_EndColor.y, m_EndColor.z, m_EndColor.w);
    Store(out[6], m_ColorRandom.x, m_ColorRandom.y, m_ColorRandom.z, m_ColorRandom.w);
    Store(out[7], m_SpeedRandom.x, m_SpeedRandom.y, m_SpeedRandom.z, m_Size.x);
    Store(out[8], m_AccelerationRandom.x, m_AccelerationRandom.y, m_AccelerationRandom.z, m_Size.y);
    Store(out[9], m_RotSpeedRand, 0.0f, 0.0f, 0.0f);
}

void ShaderParticleDX::Render(ShaderParticleInstanceDX* instance)
{
    Renderer* renderer = Renderer::Get();
    if (renderer == nullptr || instance == nullptr)
        return;
    if (m_VertexShader == nullptr)
    {
        KS_LOG(ERROR, Keystone::DX9::ShaderParticleDX::Render, 130, "%s", "Vertex Shader is NULL");
        return;
    }
    if (m_PixelShader == nullptr)
    {
        KS_LOG(ERROR, Keystone::DX9::ShaderParticleDX::Render, 130, "%s", "Pixel Shader is NULL");
        return;
    }
    if (m_Constants == nullptr)
    {
        KS_LOG(ERROR, Keystone::DX9::ShaderParticleDX::Render, 136, "%s", "Constant buffer is NULL");
        return;
    }
    float registers[kConstantRegisters][4];
    // The constant buffer belongs to the master, so it is refilled with this instance's time
    // before each draw.
    FillConstants(instance->GetTime(), registers);
    m_Constants->Update(registers, static_cast<int32_t>(sizeof registers));
    renderer->SetShaderConstants(kStageVertex, kConstantRegister, m_Constants->GetData(), m_Constants->GetByteSize());

    Shader* vertex = m_VertexShader->GetShader();
    Shader* pixel = m_PixelShader->GetShader();
    if (vertex == nullptr || pixel == nullptr)
        return;
    ShaderFeatureKey vertexKey;
    // The variant is keyed on the elements of the shared buffer's vertex type, so the shader's
    // input matches the vertices bound below.
    vertexKey.vertexElements = VertexFormats::GetVertexTypeFlags(ParticleManager::kShaderParticleVertexType);
    SetShaderFlag(m_BillboardY, vertexKey, kFeatureBillboardY);
    ShaderFeatureKey pixelKey;
    BaseTexture* texture = GetReadyTexture();
    // Until a texture is ready the TEXTURE feature stays off and the system is drawn with the
    // untextured variant.
    SetShaderFlag(texture != nullptr, pixelKey, kFeatureTexture);
    if (texture != nullptr)
        renderer->SetTexture(0, texture);
    if (!vertex->Bind(vertexKey, kVertexFeatureNames) || !pixel->Bind(pixelKey, kPixelFeatureNames))
        return;

    ParticleManager* particles = ParticleManager::Get();
    if (particles == nullptr)
        return;
    // Set only after both shaders are bound, so a failed bind leaves these states alone. Nothing
    // is restored afterwards, so a later draw must set its own. CMP_ALWAYS lets every pixel pass
    // when alpha testing is off.
    renderer->SetBlendMode(m_BlendMode);
    renderer->SetDepthWrite(m_ZWrite);
    renderer->SetAlphaFunc(m_AlphaTest ? CMP_GREATER : CMP_ALWAYS);
    renderer->SetPrimitiveType(PRIM_TRIANGLELIST);
    renderer->SetVertexType(ParticleManager::kShaderParticleVertexType, 0, 0);
    renderer->SetVertexBuffer(particles->GetShaderParticleVertexBuffer(), 0);
    renderer->SetIndexBuffer(particles->GetQuadIndexBuffer());
    // The index buffer covers fewer quads than a system may have: one draw per covered run.
    ParticleManager::DrawQuads(static_cast<uint32_t>(m_NumParticles));
}

// --- ShaderParticleInstanceDX ----------------------------------------------------------------------

void ShaderParticleInstanceDX::onInit()
{
    ShaderParticleInstance::onInit();
    // Instances are reusable, and without this a reused one would resume at its old time.
    m_Time = 0.0f;
}

void ShaderParticleInstanceDX::Update()
{
    // The frame time is in microseconds: 16,667 adds about 0.0167 s. Without an application the
    // clock stands still.
    if (Application* app = Application::GetInstance())
        m_Time += static_cast<float>(app->GetFrameTimeUs()) * 1e-6f;
    if (auto* particle = FastCast<ShaderParticle>(GetMaster()))
    {
        // Copied on each update so that mask changes on the master reach existing instances, and
        // ahead of the base Update so that it runs with the new values.
        m_RenderMask = static_cast<uint32_t>(particle->GetRenderMask());
        m_LightMask = static_cast<uint32_t>(particle->GetLightMask());
    }
    ShaderParticleInstance::Update();
}

void ShaderParticleInstanceDX::Render()
{
    if (!IsLoaded())
        return;
    if (auto* particle = FastCast<ShaderParticleDX>(GetMaster()))
        particle->Render(this);
}

} // namespace Keystone::DX9
