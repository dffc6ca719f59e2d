/*
 * Builds UV matrices, manages constant buffers and requests shader variants ahead of use.
 * PrecompileShader takes its vertex types from GetPrecompileVertexTypes and turns each into
 * element flags for the variant key. A null shader, buffer or renderer is tolerated and gives 0 or
 * no action.
 */
#include "engine/render/detail/MaterialSupport.h"

#include "engine/render/Material.h"
#include "engine/render/Renderer.h"
#include "engine/render/Shader.h"
#include "engine/render/Texture.h"
#include "engine/render/VertexFormats.h"

namespace Keystone::Detail
{

bool UVTextureMatrix(const Vector2& offset, const Vector2& scale, Matrix4& out)
{
    if (offset.x == 0.0f && offset.y == 0.0f && scale.x == 1.0f && scale.y == 1.0f)
        return false;
    out = Matrix4{};
    out.m[0][0] = scale.x;
    out.m[1][1] = scale.y;
    // The offset is scaled too because it is added before scaling: u 0.25 with offset 0.5 and
    // scale 2 gives 0.5 + 1 = 1.5, the same as (0.25 + 0.5) x 2.
    out.m[3][0] = offset.x * scale.x;
    out.m[3][1] = offset.y * scale.y;
    return true;
}

ShaderConstantBuffer* NewConstantBuffer(int32_t bytes)
{
    ShaderConstantBuffer* buffer = ShaderConstantBuffer::New();
    if (buffer != nullptr)
        buffer->Allocate(bytes);
    return buffer;
}

void ReleaseConstantBuffer(ShaderConstantBuffer*& buffer)
{
    if (buffer != nullptr)
        buffer->ReleaseBuffer();
    // A second call then finds null and does nothing.
    buffer = nullptr;
}

uint8_t CurrentShaderModel()
{
    Renderer* renderer = Renderer::Get();
    return renderer != nullptr && renderer->GetCaps() != nullptr ? renderer->GetCaps()->GetEffectiveShaderModel() : 0;
}

void GetPrecompileVertexTypes(uint32_t out[kPrecompileVertexTypeCount])
{
    // Registering the same flags again returns the existing type, so repeated calls do not fill
    // the user table.
    out[0] = VertexFormats::RegisterVertexType(VE_POSITION | VE_COLOR | VE_UV0);
    out[1] = 4;
    out[2] = 8;
    out[3] = 9;
    out[4] = 10;
}

int32_t PrecompileShader(Shader* shader, uint64_t flagValues, const char* const* featureNames)
{
    if (shader == nullptr)
        return 0;
    uint32_t types[kPrecompileVertexTypeCount];
    GetPrecompileVertexTypes(types);
    const ShaderVariantKey tables[] = {{2, 0}, {3, 0}, {3, 1}, {3, 2}};
    int32_t started = 0;
    // Makes 3 passes x 4 tables x 5 types = 60 requests for each flag value, so 16 values make
    // 960. The result counts only those that returned true.
    for (uint16_t pass : {uint16_t(0), uint16_t(2), uint16_t(4)})
        for (const ShaderVariantKey& table : tables)
            for (uint64_t flags = 0; flags < flagValues; ++flags)
                for (uint32_t type : types)
                {
                    ShaderFeatureKey key;
                    key.vertexElements = VertexFormats::GetVertexTypeFlags(type);
                    key.renderFlags = pass;
                    key.materialDefines = flags;
                    if (shader->RequestVariant(key, featureNames, &table))
                        ++started;
                }
    return started;
}

} // namespace Keystone::Detail
