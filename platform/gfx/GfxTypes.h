#pragma once
// Value types of the graphics device layer. The device is shaped after the Direct3D 9 calls the
// renderer makes (states by name, constants by register, surfaces and locks), and runs on OpenGL 3.3
// core underneath. Enumeration values that the renderer passes straight through (compare functions,
// stencil operations, blend factors, cull and fill modes, lock and usage bits) keep the numbers the
// renderer's own enumerations use, so no translation table is needed above this layer.

#include <cstdint>
#include <string>

namespace Keystone::Gfx
{

enum class Result
{
    Ok = 0,
    InvalidCall, // a bad argument or a call in the wrong state; nothing was done
    OutOfMemory,
    NotAvailable, // format, feature or sample count the device cannot provide
    WrongThread,  // called from a thread that does not own the GL context
    Failed,       // the driver refused (shader link, framebuffer incomplete, ...)
};

const char* ResultName(Result r);

enum class LogLevel
{
    Error,
    Warning,
    Info,
    Debug,
};

enum class Format : uint8_t
{
    Unknown,
    A8R8G8B8,      // 32-bit colour, bytes B, G, R, A in memory
    X8R8G8B8,      // as A8R8G8B8, alpha ignored (back buffers)
    DXT1,          // 8-byte 4x4 blocks, 1-bit alpha
    DXT5,          // 16-byte 4x4 blocks, interpolated alpha
    R16F,          // one half float
    G16R16F,       // two half floats, red first in memory
    A16B16G16R16F, // four half floats, R, G, B, A in memory
    R32F,
    G32R32F,
    A32B32G32R32F, // four floats, R, G, B, A in memory
    D16,
    D24S8,
};

bool IsCompressedFormat(Format f);
bool IsDepthFormat(Format f);
// Bytes per pixel of an uncompressed format, bytes per 4x4 block of a compressed one, 0 for Unknown.
uint32_t FormatUnitBytes(Format f);
// Bytes of one row of pixels (of blocks for compressed formats) of the given width.
uint32_t FormatRowPitch(Format f, uint32_t width);
// Number of rows (block rows for compressed formats) of the given height.
uint32_t FormatRowCount(Format f, uint32_t height);
const char* FormatName(Format f);

// Usage bits (CreateTexture, CreateVertexBuffer, ...).
enum : uint32_t
{
    UsageRenderTarget = 0x1,
    UsageDepthStencil = 0x2,
    UsageWriteOnly = 0x8,
    UsageDynamic = 0x200,
};

// Lock bits.
enum : uint32_t
{
    LockReadOnly = 0x10,
    LockNoSysLock = 0x800,
    LockNoOverwrite = 0x1000,
    LockDiscard = 0x2000,
    LockDoNotWait = 0x4000,
};

// Clear bits.
enum : uint32_t
{
    ClearTarget = 0x1,
    ClearZBuffer = 0x2,
    ClearStencil = 0x4,
};

enum class ResourceType : uint8_t
{
    Surface,
    Texture,
    CubeTexture,
    VolumeTexture,
};

enum class CubeFace : uint8_t
{
    PositiveX,
    NegativeX,
    PositiveY,
    NegativeY,
    PositiveZ,
    NegativeZ,
};

enum class IndexFormat : uint8_t
{
    Index16,
    Index32,
};

enum class PrimitiveType : uint8_t
{
    PointList = 1,
    LineList = 2,
    LineStrip = 3,
    TriangleList = 4,
    TriangleStrip = 5,
    TriangleFan = 6,
};

enum class TextureFilter : uint8_t
{
    None = 0,
    Point = 1,
    Linear = 2,
    Anisotropic = 3,
};

// Values of the render states, numbered as the renderer's enumerations.
enum Cmp : uint32_t
{
    CmpNever = 1,
    CmpLess,
    CmpEqual,
    CmpLessEqual,
    CmpGreater,
    CmpNotEqual,
    CmpGreaterEqual,
    CmpAlways,
};

enum StencilOpValue : uint32_t
{
    StencilKeep = 1,
    StencilZero,
    StencilReplace,
    StencilIncrSat,
    StencilDecrSat,
    StencilInvert,
    StencilIncr,
    StencilDecr,
};

enum Blend : uint32_t
{
    BlendZero = 1,
    BlendOne,
    BlendSrcColor,
    BlendInvSrcColor,
    BlendSrcAlpha,
    BlendInvSrcAlpha,
    BlendDestAlpha,
    BlendInvDestAlpha,
    BlendDestColor,
    BlendInvDestColor,
    BlendSrcAlphaSat,
    BlendBlendFactor = 14,
    BlendInvBlendFactor = 15,
};

enum BlendOpValue : uint32_t
{
    BlendOpAdd = 1,
    BlendOpSubtract,
    BlendOpRevSubtract,
    BlendOpMin,
    BlendOpMax,
};

enum CullValue : uint32_t
{
    CullNone = 1,
    CullCW = 2,  // cull triangles that appear clockwise on screen
    CullCCW = 3, // cull triangles that appear counter-clockwise on screen (the default)
};

enum FillValue : uint32_t
{
    FillPoint = 1,
    FillWireframe = 2,
    FillSolid = 3,
};

enum AddressValue : uint32_t
{
    AddressWrap = 1,
    AddressMirror,
    AddressClamp,
    AddressBorder,
    AddressMirrorOnce,
};

// Colour write bits.
enum : uint32_t
{
    ColorWriteRed = 1,
    ColorWriteGreen = 2,
    ColorWriteBlue = 4,
    ColorWriteAlpha = 8,
    ColorWriteAll = 15,
};

// Stream frequency bits (SetStreamSourceFreq): geometry stream repeated count times, instance streams
// advanced once per instance.
enum : uint32_t
{
    StreamIndexedData = 1u << 30,
    StreamInstanceData = 2u << 30,
};

enum class RenderState : uint16_t
{
    ZEnable,
    ZFunc,
    ZWriteEnable,
    FillMode,
    CullMode,
    AlphaBlendEnable,
    SrcBlend,
    DestBlend,
    BlendOp,
    SeparateAlphaBlendEnable,
    SrcBlendAlpha,
    DestBlendAlpha,
    BlendOpAlpha,
    BlendFactor, // packed A8R8G8B8
    ColorWriteEnable,
    ColorWriteEnable1,
    ColorWriteEnable2,
    ColorWriteEnable3,
    StencilEnable,
    TwoSidedStencilMode,
    StencilFunc,
    StencilRef,
    StencilMask,
    StencilWriteMask,
    StencilFail,
    StencilZFail,
    StencilPass,
    CcwStencilFunc,
    CcwStencilFail,
    CcwStencilZFail,
    CcwStencilPass,
    ScissorTestEnable,
    MultisampleAntialias,
    DepthBias,           // float bits, in units of the depth range
    SlopeScaleDepthBias, // float bits
    // Stored only: the layer draws through shaders, so these have no effect on the picture.
    AlphaTestEnable,
    AlphaFunc,
    AlphaRef,
    Lighting,
    Ambient,
    ColorVertex,
    SpecularEnable,
    NormalizeNormals,
    FogEnable,
    FogColor,
    FogTableMode,
    FogVertexMode,
    FogStart,
    FogEnd,
    FogDensity,
    RangeFogEnable,
    ShadeMode,
    Count
};

enum class SamplerState : uint8_t
{
    AddressU,
    AddressV,
    AddressW,
    BorderColor, // packed A8R8G8B8
    MagFilter,
    MinFilter,
    MipFilter,
    MipMapLodBias, // float bits
    MaxMipLevel,
    MaxAnisotropy,
    SrgbTexture, // stored only
    Count
};

// Texture-stage states are stored only (fixed-function texturing is not drawn by this layer).
constexpr uint32_t kTextureStageStateCount = 33;
constexpr uint32_t kMaxTextureStages = 8;

enum class TransformType : uint8_t
{
    World,
    View,
    Projection,
    Texture0,
    Count = Texture0 + 8
};

constexpr uint32_t kMaxRenderTargets = 4;
constexpr uint32_t kMaxSamplers = 16;        // pixel-stage samplers s0..s15
constexpr uint32_t kVertexSamplerBase = 257; // sampler numbers of the vertex stage (s0..s3 of a vs_3_0)
constexpr uint32_t kMaxVertexSamplers = 4;
constexpr uint32_t kFloatRegisters = 256; // four-float constant registers per stage
constexpr uint32_t kIntRegisters = 16;    // four-int constant registers per stage
constexpr uint32_t kBoolRegisters = 16;
constexpr uint32_t kMaxStreams = 2;
constexpr uint32_t kMaxLights = 8;

struct Rect
{
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct Box
{
    uint32_t left = 0, top = 0, right = 0, bottom = 0, front = 0, back = 0;
};

struct LockedRect
{
    int32_t pitch = 0;
    void* bits = nullptr;
};

struct LockedBox
{
    int32_t rowPitch = 0;
    int32_t slicePitch = 0;
    void* bits = nullptr;
};

// x, y are the top-left corner in pixels of the bound target, rows counted from the top.
struct Viewport
{
    uint32_t x = 0, y = 0, width = 0, height = 0;
    float minZ = 0.0f, maxZ = 1.0f;
};

struct SurfaceDesc
{
    Format format = Format::Unknown;
    uint32_t usage = 0;
    uint32_t width = 0, height = 0;
    uint32_t multiSampleCount = 1; // 1 = single sample
};

struct VolumeDesc
{
    Format format = Format::Unknown;
    uint32_t width = 0, height = 0, depth = 0;
};

enum class DeclType : uint8_t
{
    Float1,
    Float2,
    Float3,
    Float4,
    Color,   // 4 bytes B, G, R, A; the shader reads (R, G, B, A) in 0..1
    UByte4,  // 4 bytes read as 0..255
    UByte4N, // 4 bytes read as 0..1
    Short2,
    Short4,
    Short2N,
    Short4N,
    Half2,
    Half4,
};

enum class DeclUsage : uint8_t
{
    Position,
    BlendWeight,
    BlendIndices,
    Normal,
    PSize,
    TexCoord,
    Tangent,
    Binormal,
    TessFactor,
    PositionT,
    Color,
    Fog,
    Depth,
    Sample,
};

struct VertexElement
{
    uint16_t stream = 0;
    uint16_t offset = 0;
    DeclType type = DeclType::Float4;
    DeclUsage usage = DeclUsage::Position;
    uint8_t usageIndex = 0;
};

uint32_t DeclTypeSize(DeclType t);

struct Color4
{
    float r = 0, g = 0, b = 0, a = 0;
};

// Stored for the renderer's shadow copy; not drawn.
struct Light
{
    uint32_t type = 1; // 1 point, 2 spot, 3 directional
    Color4 diffuse, specular, ambient;
    float position[3] = {0, 0, 0};
    float direction[3] = {0, 0, 1};
    float range = 0, falloff = 0, attenuation0 = 0, attenuation1 = 0, attenuation2 = 0, theta = 0, phi = 0;
};

struct Material
{
    Color4 diffuse, ambient, specular, emissive;
    float power = 0;
};

struct PresentParams
{
    uint32_t backBufferWidth = 0; // 0 takes the window's size (window devices) or 1
    uint32_t backBufferHeight = 0;
    uint32_t multiSampleCount = 1; // 0 or 1: no multisampling
    bool vsync = true;
};

struct DeviceCaps
{
    uint32_t maxSimultaneousTextures = 16;
    uint32_t maxTextureWidth = 0, maxTextureHeight = 0;
    uint32_t maxVolumeExtent = 0;
    bool cubeMaps = true, volumeMaps = true;
    uint32_t maxAnisotropy = 1;
    uint32_t numSimultaneousRTs = 1;
    uint32_t maxMultiSample = 0; // highest supported sample count, 0 without multisampling
    uint32_t vertexShaderMajor = 3, pixelShaderMajor = 3;
    uint32_t maxVertexShaderConst = kFloatRegisters;
    bool halfPixelOffset = false;    // pixel centres lie at +0.5 (no D3D9-style half-pixel shift)
    bool compressedTextures = true;  // DXT1/DXT5 accepted (uploaded as S3TC or decoded on the CPU)
    bool s3tcInHardware = false;     // the driver takes S3TC blocks itself
    bool depthTextures = true;       // D16 / D24S8 textures can be rendered into and sampled (no compare)
    bool hardwareShadowMaps = false; // no depth-compare sampling of depth textures from D3D9-style shaders
    bool fp16RenderTargets = true;
    bool fp16Blending = true;
    bool vertexTextures = true;
    bool instancing = true;
    std::string renderer; // GL_RENDERER
    std::string version;  // GL_VERSION
    // The driver rasterises on the processor (Mesa's llvmpipe or softpipe, read from the renderer
    // string): frame times then measure the processor, not a graphics card.
    bool softwareRasterizer = false;
};

} // namespace Keystone::Gfx
