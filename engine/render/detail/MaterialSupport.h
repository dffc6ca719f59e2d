// What the engine's materials share besides their slots (engine/render/MaterialSlots.h): the UV
// texture matrix of the fixed-function path, the constant buffers they own, and the vertex types
// their precompilation walks.
#pragma once

#include <cstdint>

#include "engine/kernel/Math.h"
#include "engine/render/MaterialSlots.h"
#include "engine/resources/Loadable.h"

namespace Keystone
{

class BaseTexture;
class Material;
class ResourceInstance;
class ShaderConstantBuffer;
class ShaderInstance;
class Shader;
struct ShaderFeatureKey;
struct ShaderVariantKey;

namespace Detail
{

// The fixed-function texture matrix that gives uv' = (uv + offset) x scale; false (no matrix)
// for offset (0, 0) and scale (1, 1).
bool UVTextureMatrix(const Vector2& offset, const Vector2& scale, Matrix4& out);
// A new buffer of the given size (null without a registered prototype).
ShaderConstantBuffer* NewConstantBuffer(int32_t bytes);
// Releases the buffer (when there is one) and empties the pointer.
void ReleaseConstantBuffer(ShaderConstantBuffer*& buffer);
// The renderer's effective shader model (0 without a renderer).
uint8_t CurrentShaderModel();

// The vertex types a material precompiles: POSITION+COLOR+UV0 (registered on first use), then the
// predefined types 4, 8, 9 and 10.
constexpr int32_t kPrecompileVertexTypeCount = 5;
void GetPrecompileVertexTypes(uint32_t out[kPrecompileVertexTypeCount]);

// Requests one shader's variants for every pass flag (0, 2, 4), shader model 2 (quality 0) and
// shader model 3 (qualities 0-2), material flag value 0 .. flagValues-1 and precompile vertex
// type; the number of requests that started a compilation.
int32_t PrecompileShader(Shader* shader, uint64_t flagValues, const char* const* featureNames);

} // namespace Detail

} // namespace Keystone
