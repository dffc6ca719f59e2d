// What the materials share: the texture behind a texture slot, readiness, the UV texture matrix of
// the fixed-function path, the shader slots, the constant buffers they own, and the vertex types
// their precompilation walks.
#pragma once

#include <cstdint>

#include "engine/kernel/Math.h"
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

// Binds the value (an object, or nothing) into the owner's slot through the owner's attribute of
// that name, as every object-valued material attribute does.
void BindSlot(ILoadable* owner, ILoadable** slot, const char* attribute, const SValue& value, uint32_t index);
template <class T>
void BindSlot(ILoadable* owner, T*& slot, const char* attribute, const SValue& value, uint32_t index)
{
    BindSlot(owner, reinterpret_cast<ILoadable**>(&slot), attribute, value, index);
}

// The texture a slot holds (the slot itself or its master), or null.
BaseTexture* TextureOfSlot(ResourceInstance* slot);
// The slot's texture when it is uploaded and ready to sample, else null.
BaseTexture* ReadyTextureOfSlot(ResourceInstance* slot);
// The shader of a shader slot, or null.
Shader* ShaderOfSlot(ShaderInstance* slot);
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
