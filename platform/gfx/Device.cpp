/*
 * Implements a Direct3D 9 style drawing device on OpenGL 3.3 or newer. Setters check and record
 * values and mark what changed; a draw then goes through PrepareDraw, which checks the vertex
 * streams and brings framebuffer, states, program, constants, textures and attributes up to date
 * in that order. m_Ready remembers what earlier draws checked and applied, so a run of draws with
 * nothing changed skips that work, and a setter that affects drawing has to clear it. Resources
 * leave the device's bindings and caches through Forget. GL work belongs to the thread that
 * constructed the device.
 */
#include "platform/gfx/detail/DeviceGL.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>

namespace Keystone::Gfx
{

using namespace Detail;

namespace
{

// Common end of both factories. A null backend leaves the result at NotAvailable with the
// backend's own message; otherwise Init runs on the new device and may replace that message. The
// device moves to out only once Init has succeeded, so after a failure out is null and the
// half-made device is destroyed here. On success the caller's error string is left as it was.
Result Finish(std::unique_ptr<Detail::ContextBackend> backend, const std::string& backendError,
              const PresentParams& params, std::unique_ptr<Device>& out, std::string* error)
{
    out.reset();
    std::string message = backendError;
    Result r = Result::NotAvailable;
    if (backend)
    {
        auto device = std::make_unique<DeviceGL>(std::move(backend));
        r = device->Init(params, message);
        if (r == Result::Ok)
            out = std::move(device);
    }
    if (r != Result::Ok && error)
        *error = message;
    return r;
}

} // namespace

Result Device::CreateHeadless(const PresentParams& params, std::unique_ptr<Device>& out, std::string* error)
{
    std::string message;
    auto backend = CreateEglBackend(message);
    return Finish(std::move(backend), message, params, out, error);
}

bool Device::IsHeadlessDisplayOpen()
{
    return IsSurfacelessDisplayOpen();
}

bool Device::IsSoftwareRenderer(const std::string& rendererName)
{
    // Mesa names its processor rasterisers in the renderer string: "llvmpipe (LLVM 15.0.6, 256
    // bits)", "softpipe", and the older "Software Rasterizer".
    std::string lower = rendererName;
    // Folds ASCII letters by hand, so the match does not depend on the locale. The names searched
    // for below must therefore be in lower case.
    for (char& c : lower)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (const char* name : {"llvmpipe", "softpipe", "software rasterizer"})
        if (lower.find(name) != std::string::npos)
            return true;
    return false;
}

Result Device::CreateForWindow(SDL_Window* window, const PresentParams& params, std::unique_ptr<Device>& out,
                               std::string* error)
{
    std::string message;
    auto backend = CreateSdlBackend(window, message);
    return Finish(std::move(backend), message, params, out, error);
}

namespace Detail
{
namespace
{

size_t Idx(RenderState s)
{
    return static_cast<size_t>(s);
}

// Render and sampler states are stored as 32-bit integers, and those that mean a fraction carry
// the float's bit pattern: 1.0f is kept as 0x3F800000 and comes back exactly. A plain numeric cast
// would give a quite different value.
float AsFloat(uint32_t bits)
{
    return std::bit_cast<float>(bits);
}

uint32_t FloatBits(float f)
{
    return std::bit_cast<uint32_t>(f);
}

// The comparison values run from 1 to 8, so 4 picks t[3], GL_LEQUAL. Anything outside that range,
// 0 included, passes every test instead of reading beyond the table.
GLenum CmpGl(uint32_t v)
{
    static const GLenum t[] = {GL_NEVER,   GL_LESS,     GL_EQUAL,  GL_LEQUAL,
                               GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
    return v >= 1 && v <= 8 ? t[v - 1] : GL_ALWAYS;
}

// Counted from 1 like CmpGl: 3 picks t[2], GL_REPLACE. A value out of range keeps the stencil as
// it is. GL_INCR and GL_DECR stop at the ends of the range, while the two WRAP forms run round.
GLenum StencilOpGl(uint32_t v)
{
    static const GLenum t[] = {GL_KEEP, GL_ZERO,   GL_REPLACE,   GL_INCR,
                               GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP};
    return v >= 1 && v <= 8 ? t[v - 1] : GL_KEEP;
}

// Takes one factor at a time, so the two values that set source and destination together (12 and
// 13) have to be replaced by ApplyRenderStates beforehand; here they would fall to the default,
// GL_ONE.
GLenum BlendGl(uint32_t v)
{
    switch (v)
    {
        case BlendZero:
            return GL_ZERO;
        case BlendOne:
            return GL_ONE;
        case BlendSrcColor:
            return GL_SRC_COLOR;
        case BlendInvSrcColor:
            return GL_ONE_MINUS_SRC_COLOR;
        case BlendSrcAlpha:
            return GL_SRC_ALPHA;
        case BlendInvSrcAlpha:
            return GL_ONE_MINUS_SRC_ALPHA;
        case BlendDestAlpha:
            return GL_DST_ALPHA;
        case BlendInvDestAlpha:
            return GL_ONE_MINUS_DST_ALPHA;
        case BlendDestColor:
            return GL_DST_COLOR;
        case BlendInvDestColor:
            return GL_ONE_MINUS_DST_COLOR;
        case BlendSrcAlphaSat:
            return GL_SRC_ALPHA_SATURATE;
        case BlendBlendFactor:
            return GL_CONSTANT_COLOR;
        case BlendInvBlendFactor:
            return GL_ONE_MINUS_CONSTANT_COLOR;
        default:
            return GL_ONE;
    }
}

GLenum BlendOpGl(uint32_t v)
{
    switch (v)
    {
        case BlendOpSubtract:
            return GL_FUNC_SUBTRACT;
        case BlendOpRevSubtract:
            return GL_FUNC_REVERSE_SUBTRACT;
        case BlendOpMin:
            return GL_MIN;
        case BlendOpMax:
            return GL_MAX;
        default:
            return GL_FUNC_ADD;
    }
}

// A value without a case of its own, AddressWrap included, repeats the texture.
GLint AddressGl(uint32_t v)
{
    switch (v)
    {
        case AddressMirror:
            return GL_MIRRORED_REPEAT;
        case AddressClamp:
            return GL_CLAMP_TO_EDGE;
        case AddressBorder:
            return GL_CLAMP_TO_BORDER;
        case AddressMirrorOnce:
            return GL_MIRROR_CLAMP_TO_EDGE;
        default:
            return GL_REPEAT;
    }
}

// Splits a colour packed as alpha, red, green, blue from the top byte down into GL's order of red,
// green, blue, alpha. For example 0x80FF0000 gives 1, 0, 0 and about 0.502.
void ArgbToFloats(uint32_t c, float out[4])
{
    out[0] = ((c >> 16) & 255) / 255.0f;
    out[1] = ((c >> 8) & 255) / 255.0f;
    out[2] = (c & 255) / 255.0f;
    out[3] = ((c >> 24) & 255) / 255.0f;
}

// How many vertices or indices a draw consumes: 10 triangles take 30 as a list and 12 as a strip
// or fan. The sum is made in 64 bits, so that a primitive count near the 32-bit limit does not
// wrap before the callers compare it with GL's signed range. An unknown type gives 0, which the
// draw calls refuse.
uint64_t VertexCount(PrimitiveType type, uint64_t primitives)
{
    switch (type)
    {
        case PrimitiveType::PointList:
            return primitives;
        case PrimitiveType::LineList:
            return primitives * 2;
        case PrimitiveType::LineStrip:
            return primitives + 1;
        case PrimitiveType::TriangleList:
            return primitives * 3;
        case PrimitiveType::TriangleStrip:
        case PrimitiveType::TriangleFan:
            return primitives + 2;
    }
    return 0;
}

GLenum ModeGl(PrimitiveType type)
{
    switch (type)
    {
        case PrimitiveType::PointList:
            return GL_POINTS;
        case PrimitiveType::LineList:
            return GL_LINES;
        case PrimitiveType::LineStrip:
            return GL_LINE_STRIP;
        case PrimitiveType::TriangleList:
            return GL_TRIANGLES;
        case PrimitiveType::TriangleStrip:
            return GL_TRIANGLE_STRIP;
        case PrimitiveType::TriangleFan:
            return GL_TRIANGLE_FAN;
    }
    return GL_TRIANGLES;
}

// The arguments glVertexAttribPointer needs for one element type. The size is a component count
// from 1 to 4, or the special value GL_BGRA for packed colours.
struct AttribFormat
{
    GLint size;
    GLenum type;
    GLboolean normalized;
};

// Normalized types reach the shader as fractions, the others as their whole value in a float: a
// byte of 255 arrives as 1.0 from UByte4N and as 255.0 from UByte4.
AttribFormat AttribGl(DeclType t)
{
    switch (t)
    {
        case DeclType::Float1:
            return {1, GL_FLOAT, GL_FALSE};
        case DeclType::Float2:
            return {2, GL_FLOAT, GL_FALSE};
        case DeclType::Float3:
            return {3, GL_FLOAT, GL_FALSE};
        case DeclType::Float4:
            return {4, GL_FLOAT, GL_FALSE};
        case DeclType::Color:
            // A packed colour lies in memory as blue, green, red, alpha on a little-endian
            // machine. GL_BGRA in place of the size makes GL swap red and blue, and GL accepts it
            // only together with normalization.
            return {GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE};
        case DeclType::UByte4:
            return {4, GL_UNSIGNED_BYTE, GL_FALSE};
        case DeclType::UByte4N:
            return {4, GL_UNSIGNED_BYTE, GL_TRUE};
        case DeclType::Short2:
            return {2, GL_SHORT, GL_FALSE};
        case DeclType::Short4:
            return {4, GL_SHORT, GL_FALSE};
        case DeclType::Short2N:
            return {2, GL_SHORT, GL_TRUE};
        case DeclType::Short4N:
            return {4, GL_SHORT, GL_TRUE};
        case DeclType::Half2:
            return {2, GL_HALF_FLOAT, GL_FALSE};
        case DeclType::Half4:
            return {4, GL_HALF_FLOAT, GL_FALSE};
    }
    return {4, GL_FLOAT, GL_FALSE};
}

// Walks the list by index, because a core profile context does not answer
// glGetString(GL_EXTENSIONS). Whole names are compared, so an extension is not taken for a longer
// one that begins the same way.
bool HasExtension(const char* name)
{
    GLint n = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &n);
    for (GLint i = 0; i < n; ++i)
    {
        const char* e = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
        if (e && std::strcmp(e, name) == 0)
            return true;
    }
    return false;
}

// Levels down to 1x1x1, decided by the largest edge: 256x64 gives 9 and 5x5 gives 3, since halving
// rounds down (5, 2, 1). A zero size would give 1, so callers refuse it first.
uint32_t FullMipCount(uint32_t w, uint32_t h, uint32_t d)
{
    uint32_t m = std::max({w, h, d});
    uint32_t levels = 1;
    while (m > 1)
    {
        m >>= 1;
        ++levels;
    }
    return levels;
}

// The cast checks nothing at run time, so the surface must come from this back end; null stays
// null. Callers then compare s->device with this, which turns away a surface of another DeviceGL.
SurfaceGL* AsSurface(Surface* s)
{
    return static_cast<SurfaceGL*>(s);
}

// D24S8 goes to the combined attachment point; on the plain depth point its stencil half would not
// be attached and stencil tests would have nothing to work on.
GLenum DepthAttachment(Format f)
{
    return f == Format::D24S8 ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
}

} // namespace

// The constructing thread is recorded as the owner, so a device has to be built on the thread that
// will draw with it.
DeviceGL::DeviceGL(std::unique_ptr<ContextBackend> backend)
    : m_Backend(std::move(backend)), m_Owner(std::this_thread::get_id())
{
}

// Takes the GL objects down while the backend still holds the context. On a foreign thread no GL
// call is made here: objects are still detached and the tables cleared, but the GL names stay
// behind until the context goes.
DeviceGL::~DeviceGL()
{
    const bool canCallGl = IsOwnerThread();
    if (!canCallGl)
        Fail(Result::WrongThread, "~Device: destroyed off its thread; GL objects are left to the context");
    else
        EnsureCurrent();
    m_BackBuffer.reset();
    m_PresentResolve.reset();
    {
        std::lock_guard lock(m_RegistryMutex);
        // Set under the registry lock, so that a Forget arriving from now on returns early and
        // does not work on tables that are being taken down.
        m_Destroying = true;
        for (GlResource* r : m_Live)
        {
            // DropGl must not add to or remove from m_Live, which is being walked here.
            if (canCallGl)
                r->DropGl();
            // An object may outlive its device. With the pointer cleared, the owner checks in the
            // setters of another device refuse it instead of following a dead address.
            r->device = nullptr;
        }
        m_Live.clear();
    }
    if (canCallGl)
    {
        // Framebuffers and linked programs are not registered resources, so the loop over m_Live
        // does not cover them and they are deleted from their caches.
        for (auto& [key, fbo] : m_Fbos)
            glDeleteFramebuffers(1, &fbo);
        for (auto& [key, p] : m_Programs)
            if (p.program)
                glDeleteProgram(p.program);
        glDeleteFramebuffers(2, m_ScratchFbo);
        glDeleteSamplers(kUnits, m_Samplers);
        glDeleteBuffers(2, m_RegisterBuffers);
        glDeleteVertexArrays(1, &m_Vao);
    }
    // The context is about to go with the backend, so this thread's record must stop naming it as
    // the current one.
    ForgetKnownCurrent();
    m_Backend.reset();
}

void DeviceGL::InitCaps()
{
    GLint v = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &v);
    m_Caps.maxTextureWidth = m_Caps.maxTextureHeight = static_cast<uint32_t>(v);
    glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &v);
    m_Caps.maxVolumeExtent = static_cast<uint32_t>(v);
    GLint drawBuffers = 0, attachments = 0;
    glGetIntegerv(GL_MAX_DRAW_BUFFERS, &drawBuffers);
    glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS, &attachments);
    // A render target needs both a draw buffer and an attachment point, so the smaller of the two
    // limits counts, cut to kMaxRenderTargets.
    m_Caps.numSimultaneousRTs =
        std::min<uint32_t>(kMaxRenderTargets, static_cast<uint32_t>(std::min(drawBuffers, attachments)));
    GLint samples = 0;
    glGetIntegerv(GL_MAX_SAMPLES, &samples);
    // A value of 0 makes CheckMultiSample refuse any count above one. A driver that reports 32
    // samples is offered as 16, and one that reports 1 as 0.
    m_Caps.maxMultiSample = samples >= 2 ? std::min(16u, static_cast<uint32_t>(samples)) : 0;
    GLint units = 0, vertexUnits = 0;
    glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &units);
    glGetIntegerv(GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS, &vertexUnits);
    m_Caps.maxSimultaneousTextures = std::min<uint32_t>(kMaxSamplers, static_cast<uint32_t>(units));
    // All or nothing: vertex textures are reported only when the driver has a unit for each of the
    // kMaxVertexSamplers samplers.
    m_Caps.vertexTextures = vertexUnits >= static_cast<GLint>(kMaxVertexSamplers);
    m_Caps.maxAnisotropy = 1;
    // Stays at 1 without the extension, and UpdateSampler then leaves the anisotropy parameter
    // alone, since setting it on such a driver is a GL error.
    if (HasExtension("GL_EXT_texture_filter_anisotropic") ||
        HasExtension("GL_ARB_texture_filter_anisotropic"))
    {
        GLfloat a = 1;
        glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY, &a);
        m_Caps.maxAnisotropy = static_cast<uint32_t>(std::max(1.0f, a));
    }
    m_Caps.s3tcInHardware = HasExtension("GL_EXT_texture_compression_s3tc");
    m_Caps.compressedTextures = true; // decoded on the CPU when the driver lacks S3TC
    m_Caps.renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    m_Caps.version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    m_Caps.softwareRasterizer = Device::IsSoftwareRenderer(m_Caps.renderer);
    // No anisotropic filtering on a processor rasteriser: its anisotropic path takes as many taps
    // as the coordinates' change across a pixel asks, and on a surface reaching to the horizon (the
    // water plane under a distant far plane) one draw of a few hundred triangles ran for minutes.
    if (m_Caps.softwareRasterizer)
        m_Caps.maxAnisotropy = 1;
}

Result DeviceGL::Init(const PresentParams& params, std::string& error)
{
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    // Joins the version into one number: 3.2 gives 32 and is refused, 4.1 gives 41 and passes.
    if (major * 10 + minor < 33)
    {
        error =
            "OpenGL 3.3 is needed, the context has " + std::to_string(major) + "." + std::to_string(minor);
        return Result::NotAvailable;
    }
    // The limits have to be known first, as MakeBackBuffer measures its size and sample count
    // against m_Caps and the anisotropy limit steers the samplers.
    InitCaps();
    // A core profile context does not draw without a vertex array object. One is bound here once,
    // and PrepareDraw writes the attributes into it; it also holds the index buffer binding.
    glGenVertexArrays(1, &m_Vao);
    glBindVertexArray(m_Vao);
    glGenSamplers(kUnits, m_Samplers);
    glGenFramebuffers(2, m_ScratchFbo);
    // Each stage's float registers: a uniform buffer on binding point 0 (vertex) or 1 (pixel). The
    // vertex stage's holds the whole register file, bound once and written in place; the pixel
    // stage's streams (see WriteRegisterSlice).
    glGenBuffers(2, m_RegisterBuffers);
    GLint align = 0;
    glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &align);
    // A bound range of a uniform buffer may start only at a multiple of the driver's alignment.
    // The floor of 16 is the size of one register, four floats.
    m_RegisterAlign = std::max<GLintptr>(align, 16);
    glBindBuffer(GL_UNIFORM_BUFFER, m_RegisterBuffers[kVertexRegisterStage]);
    // Filled from the current register values, so the buffer and m_Constants agree before the
    // first draw and later updates may send just the changed range.
    glBufferData(GL_UNIFORM_BUFFER, sizeof(StageConstants::f), m_Constants[kVertexRegisterStage].f,
                 GL_DYNAMIC_DRAW);
    glBindBufferRange(GL_UNIFORM_BUFFER, kVertexRegisterStage, m_RegisterBuffers[kVertexRegisterStage], 0,
                      sizeof(StageConstants::f));
    glBindBuffer(GL_UNIFORM_BUFFER, m_RegisterBuffers[kPixelRegisterStage]);
    glBufferData(GL_UNIFORM_BUFFER, kRegisterRingBytes, nullptr, GL_STREAM_DRAW);
    // The pixel buffer was bound last and is what GL's general uniform buffer target holds now.
    // BindUniformBuffer skips the GL call on the strength of this record, so it has to be true
    // from the start.
    m_BoundUniformBuffer = m_RegisterBuffers[kPixelRegisterStage];
    m_RegisterHead = 0;
    m_RegisterSlice = 0;
    // D3D's clockwise front faces are counter-clockwise in GL's window space (see ShaderTranslate.cpp).
    glFrontFace(GL_CCW);
    // Lets the vertex shader set the size of points; otherwise GL uses the fixed glPointSize.
    glEnable(GL_PROGRAM_POINT_SIZE);
    m_Params = params;
    // Must come before ResetStates, which takes the viewport, the scissor rectangle and the first
    // target from the back buffer.
    Result r = MakeBackBuffer();
    if (r != Result::Ok)
    {
        // MakeBackBuffer reports through Fail, so the reason is found in m_LastError.
        error = m_LastError;
        return r;
    }
    m_Backend->SetVsync(m_Params.vsync);
    ResetStates();
    return Result::Ok;
}

// Writes the state arrays directly instead of going through the setters, so it has to mark
// everything as changed itself at the end. Shader constants, lights, the material and the texture
// stage states are not touched and keep their values over a Reset. It needs a live back buffer.
void DeviceGL::ResetStates()
{
    auto set = [&](RenderState s, uint32_t v) { m_RenderStates[Idx(s)] = v; };
    std::fill(std::begin(m_RenderStates), std::end(m_RenderStates), 0u);
    set(RenderState::ZEnable, 0); // no automatic depth buffer, as a swap chain without one
    set(RenderState::ZFunc, CmpLessEqual);
    set(RenderState::ZWriteEnable, 1);
    set(RenderState::FillMode, FillSolid);
    set(RenderState::CullMode, CullCCW);
    set(RenderState::SrcBlend, BlendOne);
    set(RenderState::DestBlend, BlendZero);
    set(RenderState::BlendOp, BlendOpAdd);
    set(RenderState::SrcBlendAlpha, BlendOne);
    set(RenderState::DestBlendAlpha, BlendZero);
    set(RenderState::BlendOpAlpha, BlendOpAdd);
    set(RenderState::BlendFactor, 0xFFFFFFFFu);
    set(RenderState::ColorWriteEnable, ColorWriteAll);
    set(RenderState::ColorWriteEnable1, ColorWriteAll);
    set(RenderState::ColorWriteEnable2, ColorWriteAll);
    set(RenderState::ColorWriteEnable3, ColorWriteAll);
    for (RenderState s : {RenderState::StencilFunc, RenderState::CcwStencilFunc})
        set(s, CmpAlways);
    for (RenderState s :
         {RenderState::StencilFail, RenderState::StencilZFail, RenderState::StencilPass,
          RenderState::CcwStencilFail, RenderState::CcwStencilZFail, RenderState::CcwStencilPass})
        set(s, StencilKeep);
    set(RenderState::StencilMask, 0xFFFFFFFFu);
    set(RenderState::StencilWriteMask, 0xFFFFFFFFu);
    set(RenderState::MultisampleAntialias, 1);
    set(RenderState::AlphaFunc, CmpAlways);
    set(RenderState::Lighting, 1);
    set(RenderState::ColorVertex, 1);
    set(RenderState::FogEnd, FloatBits(1.0f));
    set(RenderState::FogDensity, FloatBits(1.0f));
    set(RenderState::ShadeMode, 2);
    // Runs over units rather than sampler numbers, so the vertex samplers, which lie after the
    // pixel ones, are covered by the same loop. Fields not named here start at 0.
    for (uint32_t u = 0; u < kUnits; ++u)
    {
        uint32_t* s = m_SamplerStates[u];
        std::fill(s, s + static_cast<size_t>(SamplerState::Count), 0u);
        s[static_cast<size_t>(SamplerState::AddressU)] = AddressWrap;
        s[static_cast<size_t>(SamplerState::AddressV)] = AddressWrap;
        s[static_cast<size_t>(SamplerState::AddressW)] = AddressWrap;
        s[static_cast<size_t>(SamplerState::MagFilter)] = static_cast<uint32_t>(TextureFilter::Point);
        s[static_cast<size_t>(SamplerState::MinFilter)] = static_cast<uint32_t>(TextureFilter::Point);
        s[static_cast<size_t>(SamplerState::MaxAnisotropy)] = 1;
        m_SamplerDirty[u] = true;
        m_Textures[u] = nullptr;
        m_TextureStorage[u] = nullptr;
    }
    // An identity matrix: in a 4x4 array the diagonal is at 0, 5, 10 and 15, the multiples of 5.
    for (auto& t : m_Transforms)
        for (int i = 0; i < 16; ++i)
            t[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    std::fill(std::begin(m_Targets), std::end(m_Targets), nullptr);
    m_Targets[0] = m_BackBuffer.get();
    m_Depth = nullptr;
    m_Viewport = {0, 0, m_BackBuffer->desc.width, m_BackBuffer->desc.height, 0.0f, 1.0f};
    m_Scissor = {0, 0, static_cast<int32_t>(m_BackBuffer->desc.width),
                 static_cast<int32_t>(m_BackBuffer->desc.height)};
    m_Decl = nullptr;
    for (Stream& s : m_Streams)
        s = Stream{};
    m_IndexApi = nullptr;
    m_IndexBuffer = nullptr;
    m_Vs = m_Ps = nullptr;
    m_Program = nullptr;
    // GL's copy counts as stale on all levels: fixed states and framebuffer through their flags,
    // the memo of checked draws through Unready, and the vertex attributes through InputChanged.
    m_StatesDirty = m_TargetsDirty = true;
    Unready();
    InputChanged();
}

void DeviceGL::SetLogCallback(LogCallback callback)
{
    m_Log = std::move(callback);
}

// Gives r back unchanged, so a caller can report and return in one statement. m_LastError is
// written only on the owner thread, which keeps a call refused on another thread from changing the
// string under the owner; the log callback, when set, gets the message on either thread.
Result DeviceGL::Fail(Result r, const std::string& message)
{
    if (IsOwnerThread())
        m_LastError = message;
    if (m_Log)
        m_Log(r == Result::Ok ? LogLevel::Warning : LogLevel::Error, message);
    return r;
}

namespace
{
// The context this thread last found or made current through a device. Only devices switch
// contexts, so while it is unchanged no query is needed (asking the context layer costs a system
// call per GL entry point).
thread_local uint64_t t_KnownCurrent = 0;
// Starts at 1 because 0 means both a device without a serial and a thread with no known context.
// It is atomic since devices on different threads draw from it.
std::atomic<uint64_t> g_NextContextSerial{1};
} // namespace

void DeviceGL::EnsureCurrent()
{
    // Several devices may share a thread (each has its own context); GL calls go to the current one.
    if (m_Ready.contextSerial == 0)
        m_Ready.contextSerial = g_NextContextSerial.fetch_add(1);
    if (t_KnownCurrent == m_Ready.contextSerial)
        return;
    // Switches only when the backend says another context is current. The thread's record is
    // written in both cases, so the next call ends at the comparison above.
    if (!m_Backend->IsCurrent())
        m_Backend->MakeCurrent();
    t_KnownCurrent = m_Ready.contextSerial;
}

// Clears the record only when it names this device; the context of another device on the same
// thread stays known.
void DeviceGL::ForgetKnownCurrent()
{
    if (t_KnownCurrent == m_Ready.contextSerial)
        t_KnownCurrent = 0;
}

// Puts the device's context in place as well as checking the thread, so a draw that gets Ok from
// here may call GL at once.
Result DeviceGL::CheckDrawThread(const char* call)
{
    if (IsOwnerThread())
    {
        EnsureCurrent();
        return Result::Ok;
    }
    return Fail(Result::WrongThread,
                std::string(call) + ": GL calls are only allowed on the device's thread");
}

// Takes the lock because objects may be added and released on different threads. The destructor
// uses this set to reach objects that are still alive.
void DeviceGL::Register(GlResource* r)
{
    std::lock_guard lock(m_RegistryMutex);
    m_Live.insert(r);
}

// Cuts a released object out of the registry, the current bindings and the caches, and then drops
// its GL data. The caches are keyed by address, so an entry left behind would be matched by a new
// object that happens to get the same address. On a foreign thread the tables are still cleaned,
// but GL is not called and the object's GL data leaks.
void DeviceGL::Forget(GlResource* r)
{
    {
        std::lock_guard lock(m_RegistryMutex);
        if (m_Destroying)
            return;
        m_Live.erase(r);
    }
    Unready();
    const bool gl = IsOwnerThread();
    if (gl)
        EnsureCurrent();
    // An emptied slot does not fall back to the back buffer. A draw or clear may therefore find
    // nothing bound afterwards and be refused until a target is set again.
    for (auto& t : m_Targets)
        if (t && static_cast<GlResource*>(t) == r)
        {
            t = nullptr;
            m_TargetsDirty = true;
        }
    if (m_Depth && static_cast<GlResource*>(m_Depth) == r)
    {
        m_Depth = nullptr;
        m_TargetsDirty = true;
    }
    // One surface can be part of many cached framebuffers, with different partners, so the whole
    // cache is searched. The keys are the surfaces' addresses.
    for (auto it = m_Fbos.begin(); it != m_Fbos.end();)
    {
        bool uses = false;
        for (const SurfaceGL* s : it->first)
            uses = uses || (s && static_cast<const GlResource*>(s) == r);
        if (uses)
        {
            if (gl)
                glDeleteFramebuffers(1, &it->second);
            it = m_Fbos.erase(it);
            m_TargetsDirty = true;
        }
        else
            ++it;
    }
    // Storage and public pointer go together, so GetTexture does not return a released texture.
    // The same texture may sit on several units, hence no early end.
    for (uint32_t u = 0; u < kUnits; ++u)
        if (m_TextureStorage[u] && static_cast<GlResource*>(m_TextureStorage[u]) == r)
        {
            m_TextureStorage[u] = nullptr;
            m_Textures[u] = nullptr;
        }
    // The stream keeps its offset, stride and frequency; CheckStreams refuses a draw that reads it
    // until a new buffer is set.
    for (Stream& s : m_Streams)
        if (s.buffer && static_cast<GlResource*>(s.buffer) == r)
        {
            s.buffer = nullptr;
            InputChanged();
        }
    if (m_IndexBuffer && static_cast<GlResource*>(m_IndexBuffer) == r)
    {
        // Deleting a buffer also undoes its binding in GL. Clearing the record makes the next
        // indexed draw bind again, even if GL gives a new buffer the same name.
        m_BoundIndexBuffer = 0;
        m_IndexBuffer = nullptr;
        m_IndexApi = nullptr;
    }
    if (m_Decl && static_cast<GlResource*>(m_Decl) == r)
    {
        m_Decl = nullptr;
        InputChanged();
    }
    if (m_Vs && static_cast<GlResource*>(m_Vs) == r)
    {
        // The program kept for the current pair was linked from this stage, so it is dropped too
        // and GetProgram has to look again.
        m_Vs = nullptr;
        m_Program = nullptr;
    }
    if (m_Ps && static_cast<GlResource*>(m_Ps) == r)
    {
        m_Ps = nullptr;
        m_Program = nullptr;
    }
    // A shader may be linked with several partners, and each such program goes. Failed pairs go as
    // well: they are kept under the same kind of key, and a new shader at this address would
    // otherwise inherit the failure.
    for (auto it = m_Programs.begin(); it != m_Programs.end();)
    {
        if (static_cast<const GlResource*>(it->first.first) == r ||
            static_cast<const GlResource*>(it->first.second) == r)
        {
            if (gl && it->second.program)
                glDeleteProgram(it->second.program);
            // With the record at 0, the next draw binds its program instead of relying on a
            // deleted name.
            if (m_BoundProgram == it->second.program)
                m_BoundProgram = 0;
            // m_Program points into the map entry that is erased next.
            if (m_Program == &it->second)
                m_Program = nullptr;
            it = m_Programs.erase(it);
            InputChanged();
        }
        else
            ++it;
    }
    // Comes last, when the framebuffers and programs that used the object have already been
    // deleted.
    if (gl)
        r->DropGl();
    else
        Fail(Result::WrongThread, "an object was released off the device's thread; its GL data is leaked");
}

GLuint DeviceGL::ScratchFramebuffer(int which)
{
    return m_ScratchFbo[which];
}

bool DeviceGL::CheckFormat(Format format, uint32_t usage, ResourceType type) const
{
    if (format == Format::Unknown)
        return false;
    const bool depthUsage = (usage & UsageDepthStencil) != 0;
    // Depth formats and depth usage go strictly together: D24S8 without UsageDepthStencil is
    // refused, and so is a colour format with it.
    if (IsDepthFormat(format) != depthUsage)
        return false;
    if ((usage & UsageRenderTarget) && depthUsage)
        return false;
    // Volumes can be sampled only: no depth, no rendering into slices and no block compression.
    if (type == ResourceType::VolumeTexture &&
        (depthUsage || (usage & UsageRenderTarget) || IsCompressedFormat(format)))
        return false;
    if ((usage & UsageRenderTarget) && IsCompressedFormat(format))
        return false;
    if (type == ResourceType::Surface && IsCompressedFormat(format))
        return false;
    return true;
}

bool DeviceGL::CheckMultiSample(Format format, uint32_t samples) const
{
    // Counts of 0 and 1 both mean no multisampling and pass whatever the format is.
    if (samples <= 1)
        return true;
    if (IsCompressedFormat(format) || format == Format::Unknown)
        return false;
    return samples <= m_Caps.maxMultiSample;
}

// ---- Swap chain ----

Result DeviceGL::CreateRenderbufferSurface(uint32_t w, uint32_t h, Format format, uint32_t samples,
                                           uint32_t usage, std::unique_ptr<SurfaceGL>& out)
{
    // Cleared at once, so each early return below leaves the caller with null. The surface is
    // handed over only after GL has accepted the storage.
    out.reset();
    if (w == 0 || h == 0 || w > m_Caps.maxTextureWidth || h > m_Caps.maxTextureHeight)
        return Fail(Result::InvalidCall,
                    "surface size " + std::to_string(w) + "x" + std::to_string(h) + " out of range");
    if (!CheckFormat(format, usage, ResourceType::Surface))
        return Fail(Result::NotAvailable,
                    std::string("format ") + FormatName(format) + " is not usable for this surface");
    if (samples <= 1)
        samples = 1;
    if (!CheckMultiSample(format, samples))
        return Fail(Result::NotAvailable, "sample count " + std::to_string(samples) + " is not supported");
    GlFormat gf = GetGlFormat(format, false);
    auto s = std::make_unique<SurfaceGL>(this, SurfaceGL::Kind::Renderbuffer,
                                         SurfaceDesc{format, usage, w, h, samples});
    // GL keeps errors until they are read. Old ones are drained here, so the check after the
    // allocation reports that allocation alone.
    while (glGetError() != GL_NO_ERROR)
    {
    }
    glGenRenderbuffers(1, &s->renderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, s->renderbuffer);
    // A count of 0 asks GL for ordinary storage; the surface's description still says 1, so
    // comparisons of sample counts treat both the same way.
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples > 1 ? static_cast<GLsizei>(samples) : 0,
                                     gf.internalFormat, static_cast<GLsizei>(w), static_cast<GLsizei>(h));
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    // The surface object is still local at this point and is destroyed on return, taking its
    // renderbuffer name along.
    if (glGetError() != GL_NO_ERROR)
        return Fail(Result::OutOfMemory,
                    "cannot allocate a " + std::to_string(w) + "x" + std::to_string(h) + " surface");
    out = std::move(s);
    return Result::Ok;
}

// Makes the surface that is drawn to and, where needed, a single-sample one for Present. Both are
// built in locals and replace the members at the end, so a failure leaves the former back buffer
// in use, which Reset depends on.
Result DeviceGL::MakeBackBuffer()
{
    uint32_t w = m_Params.backBufferWidth, h = m_Params.backBufferHeight;
    if (w == 0 || h == 0)
    {
        // A width or height of 0 takes the window's value, each on its own: 0x600 in a window of
        // 800x700 gives 800x600. Without a window the missing edge becomes 1.
        uint32_t ww = 1, wh = 1;
        if (m_Backend->HasWindow())
            m_Backend->GetWindowSize(ww, wh);
        if (w == 0)
            w = ww;
        if (h == 0)
            h = wh;
    }
    uint32_t samples = std::max(1u, m_Params.multiSampleCount);
    if (!CheckMultiSample(Format::X8R8G8B8, samples))
        return Fail(Result::NotAvailable, "sample count " + std::to_string(samples) + " is not supported");
    // Nobody sees the back buffer of a window without a display (the off-screen and dummy video
    // drivers): smoothing its edges would only cost the rasteriser four times the work per frame,
    // so it keeps one sample whatever was asked. Its description tells the count it has, and
    // it can be read back as it is.
    const uint32_t backSamples = m_Backend->HasWindow() && !m_Backend->IsShown() ? 1u : samples;
    std::unique_ptr<SurfaceGL> bb, resolve;
    Result r = CreateRenderbufferSurface(w, h, Format::X8R8G8B8, backSamples, UsageRenderTarget, bb);
    if (r != Result::Ok)
        return r;
    // GL can neither scale nor flip while it resolves samples, and Present has to flip. A
    // multisampled back buffer with a window therefore gets a plain copy to go through.
    if (backSamples > 1 && m_Backend->HasWindow())
    {
        r = CreateRenderbufferSurface(w, h, Format::X8R8G8B8, 1, UsageRenderTarget, resolve);
        if (r != Result::Ok)
            return r;
    }
    m_BackBuffer = std::move(bb);
    m_PresentResolve = std::move(resolve);
    // Stores the size that was really used, so zeros in the request do not remain. The sample
    // count kept is the one asked for, which can differ from the back buffer's own.
    m_Params.backBufferWidth = w;
    m_Params.backBufferHeight = h;
    m_Params.multiSampleCount = samples;
    return Result::Ok;
}

// Rebuilds the back buffer and puts the states back to their start values. Textures, buffers and
// shaders stay alive but are no longer bound, so the caller sets them again. If the new back
// buffer cannot be made, the old parameters return and neither bindings nor states are changed.
Result DeviceGL::Reset(const PresentParams& params)
{
    if (Result r = CheckThread("Reset"); r != Result::Ok)
        return r;
    PresentParams old = m_Params;
    m_Params = params;
    Result r = MakeBackBuffer();
    if (r != Result::Ok)
    {
        m_Params = old;
        return r;
    }
    m_Backend->SetVsync(m_Params.vsync);
    ResetStates();
    return Result::Ok;
}

// Checks the thread and nothing else. No scene is tracked, so pairs of BeginScene and EndScene
// need not match.
Result DeviceGL::BeginScene()
{
    return CheckThread("BeginScene");
}

Result DeviceGL::EndScene()
{
    return CheckThread("EndScene");
}

Result DeviceGL::Present()
{
    if (Result r = CheckThread("Present"); r != Result::Ok)
        return r;
    if (!m_Backend->HasWindow() || !m_Backend->IsShown())
    {
        // Without a display the window's own surface is never seen: the frame stays in the back
        // buffer (where a reader finds it) and is not copied there, nor swapped.
        glFlush();
        return Result::Ok;
    }
    SurfaceGL* src = m_BackBuffer.get();
    const GLint w = static_cast<GLint>(src->desc.width), h = static_cast<GLint>(src->desc.height);
    // A blit is cut by the scissor test, and a rectangle left from the last draw would show only
    // part of the frame.
    glDisable(GL_SCISSOR_TEST);
    // First step for a multisampled back buffer: resolve it at equal size and orientation into the
    // plain copy. The flipped and perhaps scaled blit to the window then reads from that copy.
    if (m_PresentResolve)
    {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, m_ScratchFbo[0]);
        src->Attach(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_ScratchFbo[1]);
        m_PresentResolve->Attach(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0);
        glDrawBuffer(GL_COLOR_ATTACHMENT0);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        src = m_PresentResolve.get();
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_ScratchFbo[0]);
    src->Attach(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    // Framebuffer 0 is the window itself, whose drawing buffer is the back one until Swap.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDrawBuffer(GL_BACK);
    uint32_t ww = 1, wh = 1;
    m_Backend->GetWindowSize(ww, wh);
    // The back buffer holds the top row first; the window shows GL's row 0 at the bottom.
    glBlitFramebuffer(0, 0, w, h, 0, static_cast<GLint>(wh), static_cast<GLint>(ww), 0, GL_COLOR_BUFFER_BIT,
                      (static_cast<GLint>(ww) == w && static_cast<GLint>(wh) == h) ? GL_NEAREST : GL_LINEAR);
    m_Backend->Swap();
    // The scissor test and the framebuffer bindings were changed behind the recorded state, so the
    // next draw has to apply both again.
    m_StatesDirty = m_TargetsDirty = true;
    return Result::Ok;
}

// ---- Resources ----

Result DeviceGL::CreateStorage(ResourceType type, uint32_t w, uint32_t h, uint32_t d, uint32_t levels,
                               uint32_t usage, Format format, std::unique_ptr<TextureStorage>& out)
{
    out.reset();
    if (Result r = CheckThread("CreateTexture"); r != Result::Ok)
        return r;
    // Volumes have a limit of their own in GL. The depth is compared with it too, while the 2D and
    // cube callers pass a depth of 1.
    uint32_t maxSize = type == ResourceType::VolumeTexture ? m_Caps.maxVolumeExtent : m_Caps.maxTextureWidth;
    if (w == 0 || h == 0 || d == 0 || w > maxSize || h > maxSize || d > maxSize)
        return Fail(Result::InvalidCall, "CreateTexture: size " + std::to_string(w) + "x" +
                                             std::to_string(h) + "x" + std::to_string(d) + " out of range");
    if (usage & ~(UsageRenderTarget | UsageDepthStencil | UsageDynamic))
        return Fail(Result::InvalidCall, "CreateTexture: unknown usage bits");
    if (!CheckFormat(format, usage, type))
        return Fail(Result::NotAvailable, std::string("CreateTexture: format ") + FormatName(format) +
                                              " is not available for this use");
    // A block covers 4x4 pixels. Only the top level has to fit whole blocks: 64x32 is accepted and
    // 66x32 is refused.
    if (IsCompressedFormat(format) && (w % 4 || h % 4))
        return Fail(Result::InvalidCall,
                    "CreateTexture: block-compressed textures need sizes that are multiples of 4");
    // The depth counts towards the chain only for a volume: 16x16x64 has 7 levels, a flat 16x16
    // has 5. Asking for 0 levels means the full chain, and asking for more than fit is refused,
    // not cut.
    uint32_t full = FullMipCount(w, h, type == ResourceType::VolumeTexture ? d : 1);
    if (levels == 0)
        levels = full;
    if (levels > full)
        return Fail(Result::InvalidCall, "CreateTexture: " + std::to_string(levels) +
                                             " levels asked, at most " + std::to_string(full) + " fit");
    // Made in a local and handed over after Init, so a texture whose storage failed does not reach
    // the caller.
    auto s = std::make_unique<TextureStorage>(this, type, w, h, d, levels, usage, format);
    Result r = s->Init();
    if (r != Result::Ok)
        return r;
    out = std::move(s);
    return Result::Ok;
}

// Wraps storage shared in kind with the cube and volume versions, which differ only in type and
// extents. When CreateStorage refuses, out stays null and its result is passed on.
Result DeviceGL::CreateTexture(uint32_t width, uint32_t height, uint32_t levels, uint32_t usage,
                               Format format, std::unique_ptr<Texture>& out)
{
    out.reset();
    std::unique_ptr<TextureStorage> s;
    Result r = CreateStorage(ResourceType::Texture, width, height, 1, levels, usage, format, s);
    if (r == Result::Ok)
        out = std::make_unique<TextureGL>(std::move(s));
    return r;
}

Result DeviceGL::CreateCubeTexture(uint32_t edge, uint32_t levels, uint32_t usage, Format format,
                                   std::unique_ptr<CubeTexture>& out)
{
    out.reset();
    std::unique_ptr<TextureStorage> s;
    Result r = CreateStorage(ResourceType::CubeTexture, edge, edge, 1, levels, usage, format, s);
    if (r == Result::Ok)
        out = std::make_unique<CubeTextureGL>(std::move(s));
    return r;
}

Result DeviceGL::CreateVolumeTexture(uint32_t width, uint32_t height, uint32_t depth, uint32_t levels,
                                     uint32_t usage, Format format, std::unique_ptr<VolumeTexture>& out)
{
    out.reset();
    std::unique_ptr<TextureStorage> s;
    Result r = CreateStorage(ResourceType::VolumeTexture, width, height, depth, levels, usage, format, s);
    if (r == Result::Ok)
        out = std::make_unique<VolumeTextureGL>(std::move(s));
    return r;
}

Result DeviceGL::CreateRenderTarget(uint32_t width, uint32_t height, Format format, uint32_t samples,
                                    std::unique_ptr<Surface>& out)
{
    out.reset();
    if (Result r = CheckThread("CreateRenderTarget"); r != Result::Ok)
        return r;
    std::unique_ptr<SurfaceGL> s;
    Result r = CreateRenderbufferSurface(width, height, format, samples, UsageRenderTarget, s);
    // After a failure s is null, so this leaves out null as well and needs no test.
    out = std::move(s);
    return r;
}

Result DeviceGL::CreateDepthStencilSurface(uint32_t width, uint32_t height, Format format, uint32_t samples,
                                           std::unique_ptr<Surface>& out)
{
    out.reset();
    if (Result r = CheckThread("CreateDepthStencilSurface"); r != Result::Ok)
        return r;
    std::unique_ptr<SurfaceGL> s;
    Result r = CreateRenderbufferSurface(width, height, format, samples, UsageDepthStencil, s);
    out = std::move(s);
    return r;
}

// Makes a surface whose pixels live in ordinary memory, as the destination for
// GetRenderTargetData. It has usage 0, so SetRenderTarget refuses it, and StretchRect turns it
// away by its kind.
Result DeviceGL::CreateOffscreenPlainSurface(uint32_t width, uint32_t height, Format format,
                                             std::unique_ptr<Surface>& out)
{
    out.reset();
    if (width == 0 || height == 0 || width > m_Caps.maxTextureWidth || height > m_Caps.maxTextureHeight)
        return Fail(Result::InvalidCall, "CreateOffscreenPlainSurface: size out of range");
    if (format == Format::Unknown || IsDepthFormat(format))
        return Fail(Result::NotAvailable, "CreateOffscreenPlainSurface: format not available");
    auto s =
        std::make_unique<SurfaceGL>(this, SurfaceGL::Kind::Plain, SurfaceDesc{format, 0, width, height, 1});
    // Sized by rows of the format, which for block-compressed formats are rows of blocks. The
    // first factor is widened before multiplying so a large surface does not overflow 32 bits, and
    // the pixels start as zeros.
    s->memory.assign(static_cast<size_t>(FormatRowPitch(format, width)) * FormatRowCount(format, height), 0);
    out = std::move(s);
    return Result::Ok;
}

Result DeviceGL::CreateVertexBuffer(uint32_t bytes, uint32_t usage, std::unique_ptr<VertexBuffer>& out)
{
    out.reset();
    if (Result r = CheckThread("CreateVertexBuffer"); r != Result::Ok)
        return r;
    if (bytes == 0)
        return Fail(Result::InvalidCall, "CreateVertexBuffer: size 0");
    // The same buffer class serves vertices and indices; the target given to Init tells them
    // apart.
    auto b = std::make_unique<BufferGL>(this, bytes, usage);
    Result r = b->Init(GL_ARRAY_BUFFER);
    if (r == Result::Ok)
        out = std::make_unique<VertexBufferGL>(std::move(b));
    return r;
}

Result DeviceGL::CreateIndexBuffer(uint32_t bytes, uint32_t usage, IndexFormat format,
                                   std::unique_ptr<IndexBuffer>& out)
{
    out.reset();
    if (Result r = CheckThread("CreateIndexBuffer"); r != Result::Ok)
        return r;
    if (bytes == 0)
        return Fail(Result::InvalidCall, "CreateIndexBuffer: size 0");
    auto b = std::make_unique<BufferGL>(this, bytes, usage);
    Result r = b->Init(GL_ELEMENT_ARRAY_BUFFER);
    // The index width is kept in the wrapper and not in the buffer. SetIndices reads it from there
    // to work out byte offsets.
    if (r == Result::Ok)
        out = std::make_unique<IndexBufferGL>(std::move(b), format);
    return r;
}

Result DeviceGL::CreateVertexDeclaration(std::span<const VertexElement> elements,
                                         std::unique_ptr<VertexDeclaration>& out)
{
    out.reset();
    // An empty declaration (a vertex type without elements) is accepted; it feeds no attribute.
    for (size_t i = 0; i < elements.size(); ++i)
    {
        const VertexElement& e = elements[i];
        if (e.stream >= kMaxStreams)
            return Fail(Result::InvalidCall,
                        "CreateVertexDeclaration: stream " + std::to_string(e.stream) + " out of range");
        // Checked here once, so the draw path can use the element's type and usage without looking
        // again.
        if (DeclTypeSize(e.type) == 0 || e.usageIndex > 15 ||
            static_cast<uint32_t>(e.usage) > static_cast<uint32_t>(DeclUsage::Sample))
            return Fail(Result::InvalidCall, "CreateVertexDeclaration: bad element type or usage");
        // Draws match elements to shader inputs by usage and usage index. Two elements with the
        // same pair would both claim one input and the later would silently win, so the pair has
        // to be unique. Comparing all pairs is fine for so short a list.
        for (size_t j = 0; j < i; ++j)
            if (elements[j].usage == e.usage && elements[j].usageIndex == e.usageIndex)
                return Fail(Result::InvalidCall, "CreateVertexDeclaration: usage given twice");
    }
    out = std::make_unique<VertexDeclarationGL>(this, elements);
    return Result::Ok;
}

Result DeviceGL::CreateShaderStage(const PreparedShader& prepared, bool vertex,
                                   std::unique_ptr<ShaderStageGL>& out)
{
    out.reset();
    const char* call = vertex ? "CreateVertexShader" : "CreatePixelShader";
    if (Result r = CheckThread(call); r != Result::Ok)
        return r;
    // An empty prepared shader has no stage to ask, so this test has to come before IsVertex.
    if (prepared.IsEmpty())
        return Fail(Result::InvalidCall, std::string(call) + ": no shader");
    if (prepared.IsVertex() != vertex)
        return Fail(Result::InvalidCall, std::string(call) + ": the code is of the other stage");
    auto s = std::make_unique<ShaderStageGL>(this);
    // Shares the translation: a stage read from a cache or made on a worker is not copied.
    s->stage = prepared.GetStage();
    // Compiled here, on the device's thread, rather than at the stage's first link: a stage first
    // compiled in the middle of a frame drew nothing in a clipped GUI pass (the GUI clip picture).
    // The translation still comes from the workers or the cache, so only the driver's compile is
    // left on this thread.
    CompileStage(*s);
    out = std::move(s);
    return Result::Ok;
}

// Compiles at most once per stage. The outcome is kept in the stage, either as a shader name or as
// compileFailed, so later calls answer at once and a bad shader logs its error a single time.
bool DeviceGL::CompileStage(ShaderStageGL& s)
{
    if (s.shader != 0)
        return true;
    if (s.compileFailed)
        return false;
    s.shader = glCreateShader(s.stage->vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
    const char* text = s.stage->glsl.c_str();
    glShaderSource(s.shader, 1, &text, nullptr);
    glCompileShader(s.shader);
    GLint ok = 0;
    glGetShaderiv(s.shader, GL_COMPILE_STATUS, &ok);
    if (ok)
        return true;
    GLint len = 0;
    glGetShaderiv(s.shader, GL_INFO_LOG_LENGTH, &len);
    // At least one character, so there is valid memory even when the driver reports a log of
    // length 0. The message is built from c_str(), which ends the text at GL's terminator.
    std::string log(static_cast<size_t>(std::max(len, 1)), '\0');
    glGetShaderInfoLog(s.shader, len, nullptr, log.data());
    glDeleteShader(s.shader);
    s.shader = 0;
    // Only the flag remains of a failed compile. It makes GetProgram give up on pairs with this
    // stage without calling the compiler again.
    s.compileFailed = true;
    Fail(Result::Failed, std::string(s.stage->vertex ? "CreateVertexShader" : "CreatePixelShader") +
                             ": GLSL compile failed: " + log.c_str());
    return false;
}

// SPIR-V given directly (tests, the back end's own shaders) is validated and translated here, and
// compiled at once, so that a failure comes back from the call that made it.
Result DeviceGL::PrepareFromCode(std::span<const uint32_t> code, bool vertex, PreparedShader& prepared)
{
    const char* call = vertex ? "CreateVertexShader" : "CreatePixelShader";
    if (Result r = CheckThread(call); r != Result::Ok)
        return r;
    std::string error;
    if (PrepareShader(code, prepared, &error) != Result::Ok)
        return Fail(Result::InvalidCall, std::string(call) + ": " + error);
    return Result::Ok;
}

// Creates from raw code by way of the prepared form. The shader stays in a local until its compile
// result is known, so a failure leaves out null; the form that takes a PreparedShader returns Ok
// even when the GLSL does not compile, and the failure then shows at the first draw.
Result DeviceGL::CreateVertexShader(std::span<const uint32_t> code, std::unique_ptr<VertexShader>& out)
{
    out.reset();
    PreparedShader prepared;
    std::unique_ptr<VertexShader> made;
    if (Result r = PrepareFromCode(code, true, prepared); r != Result::Ok)
        return r;
    if (Result r = CreateVertexShader(prepared, made); r != Result::Ok)
        return r;
    // Creation has already tried to compile, so this call just reads back the stored outcome.
    if (!CompileStage(*static_cast<VertexShaderGL&>(*made).stage))
        return Result::Failed;
    out = std::move(made);
    return Result::Ok;
}

Result DeviceGL::CreatePixelShader(std::span<const uint32_t> code, std::unique_ptr<PixelShader>& out)
{
    out.reset();
    PreparedShader prepared;
    std::unique_ptr<PixelShader> made;
    if (Result r = PrepareFromCode(code, false, prepared); r != Result::Ok)
        return r;
    if (Result r = CreatePixelShader(prepared, made); r != Result::Ok)
        return r;
    if (!CompileStage(*static_cast<PixelShaderGL&>(*made).stage))
        return Result::Failed;
    out = std::move(made);
    return Result::Ok;
}

Result DeviceGL::CreateVertexShader(const PreparedShader& prepared, std::unique_ptr<VertexShader>& out)
{
    out.reset();
    std::unique_ptr<ShaderStageGL> s;
    Result r = CreateShaderStage(prepared, true, s);
    if (r == Result::Ok)
        out = std::make_unique<VertexShaderGL>(std::move(s));
    return r;
}

Result DeviceGL::CreatePixelShader(const PreparedShader& prepared, std::unique_ptr<PixelShader>& out)
{
    out.reset();
    std::unique_ptr<ShaderStageGL> s;
    Result r = CreateShaderStage(prepared, false, s);
    if (r == Result::Ok)
        out = std::make_unique<PixelShaderGL>(std::move(s));
    return r;
}

// ---- States ----

Result DeviceGL::SetRenderState(RenderState state, uint32_t value)
{
    if (Idx(state) >= Idx(RenderState::Count))
        return Fail(Result::InvalidCall, "SetRenderState: unknown state");
    // Setting the value that is already there costs nothing and leaves prepared draws valid, so
    // callers may repeat states freely.
    if (m_RenderStates[Idx(state)] != value)
    {
        m_RenderStates[Idx(state)] = value;
        m_StatesDirty = true;
        Unready();
    }
    return Result::Ok;
}

// Answers 0 for an unknown state, which cannot be told from a state that really holds 0.
uint32_t DeviceGL::GetRenderState(RenderState state) const
{
    return Idx(state) < Idx(RenderState::Count) ? m_RenderStates[Idx(state)] : 0;
}

namespace
{
// Maps the caller's two sampler ranges to one run of units. Pixel samplers keep their number, and
// vertex samplers, counted from kVertexSamplerBase, follow after the kMaxSamplers pixel ones:
// vertex sampler 2 gets unit kMaxSamplers + 2. A number in neither range gives false and leaves
// unit unset.
bool SamplerUnit(uint32_t sampler, uint32_t& unit)
{
    if (sampler < kMaxSamplers)
        unit = sampler;
    else if (sampler >= kVertexSamplerBase && sampler < kVertexSamplerBase + kMaxVertexSamplers)
        unit = kMaxSamplers + (sampler - kVertexSamplerBase);
    else
        return false;
    return true;
}
} // namespace

Result DeviceGL::SetSamplerState(uint32_t sampler, SamplerState state, uint32_t value)
{
    uint32_t unit;
    if (!SamplerUnit(sampler, unit) || static_cast<size_t>(state) >= static_cast<size_t>(SamplerState::Count))
        return Fail(Result::InvalidCall,
                    "SetSamplerState: sampler " + std::to_string(sampler) + " or state out of range");
    // Only this unit is marked; its GL sampler object is rewritten when a draw next samples the
    // unit.
    uint32_t& slot = m_SamplerStates[unit][static_cast<size_t>(state)];
    if (slot != value)
    {
        slot = value;
        m_SamplerDirty[unit] = true;
        Unready();
    }
    return Result::Ok;
}

uint32_t DeviceGL::GetSamplerState(uint32_t sampler, SamplerState state) const
{
    uint32_t unit;
    if (!SamplerUnit(sampler, unit) || static_cast<size_t>(state) >= static_cast<size_t>(SamplerState::Count))
        return 0;
    return m_SamplerStates[unit][static_cast<size_t>(state)];
}

Result DeviceGL::SetTexture(uint32_t sampler, BaseTexture* texture)
{
    uint32_t unit;
    if (!SamplerUnit(sampler, unit))
        return Fail(Result::InvalidCall, "SetTexture: sampler " + std::to_string(sampler) + " out of range");
    TextureStorage* s = StorageOf(texture);
    // A null texture is allowed and empties the unit. A non-null one must have storage that
    // belongs to this very device.
    if (texture && (!s || s->device != this))
        return Fail(Result::InvalidCall, "SetTexture: the texture belongs to no live device of this kind");
    // Stored even when the storage is the same, so GetTexture returns the pointer last given.
    // Draws look at the storage alone, which is why Unready depends only on that.
    m_Textures[unit] = texture;
    if (m_TextureStorage[unit] != s)
    {
        m_TextureStorage[unit] = s;
        Unready();
    }
    return Result::Ok;
}

BaseTexture* DeviceGL::GetTexture(uint32_t sampler) const
{
    uint32_t unit;
    return SamplerUnit(sampler, unit) ? m_Textures[unit] : nullptr;
}

Result DeviceGL::SetTextureStageState(uint32_t stage, uint32_t type, uint32_t value)
{
    if (stage >= kMaxTextureStages || type >= kTextureStageStateCount)
        return Fail(Result::InvalidCall, "SetTextureStageState: stage or state out of range");
    // Kept for GetTextureStageState. Drawing goes through shaders and PrepareDraw does not read
    // these values, so nothing is marked as changed.
    m_StageStates[stage][type] = value;
    return Result::Ok;
}

uint32_t DeviceGL::GetTextureStageState(uint32_t stage, uint32_t type) const
{
    return stage < kMaxTextureStages && type < kTextureStageStateCount ? m_StageStates[stage][type] : 0;
}

Result DeviceGL::SetTransform(TransformType type, const float matrix[16])
{
    if (static_cast<size_t>(type) >= static_cast<size_t>(TransformType::Count) || !matrix)
        return Fail(Result::InvalidCall, "SetTransform: bad arguments");
    // The sixteen floats are copied, so the caller's matrix may go away after the call.
    std::memcpy(m_Transforms[static_cast<size_t>(type)], matrix, sizeof(float) * 16);
    return Result::Ok;
}

Result DeviceGL::SetLight(uint32_t index, const Light& light)
{
    if (index >= kMaxLights)
        return Fail(Result::InvalidCall, "SetLight: index out of range");
    m_Lights[index] = light;
    return Result::Ok;
}

Result DeviceGL::LightEnable(uint32_t index, bool enable)
{
    if (index >= kMaxLights)
        return Fail(Result::InvalidCall, "LightEnable: index out of range");
    m_LightEnabled[index] = enable;
    return Result::Ok;
}

Result DeviceGL::SetMaterial(const Material& material)
{
    m_Material = material;
    return Result::Ok;
}

Result DeviceGL::SetFVF(uint32_t fvf)
{
    m_Fvf = fvf;
    return Result::Ok;
}

Result DeviceGL::SetRenderTarget(uint32_t index, Surface* surface)
{
    if (index >= m_Caps.numSimultaneousRTs)
        return Fail(Result::InvalidCall, "SetRenderTarget: index " + std::to_string(index) + " out of range");
    SurfaceGL* s = AsSurface(surface);
    // Null is allowed and empties the slot. Whether the targets fit each other in size and samples
    // is not checked until BindTargets builds the framebuffer, so they may be set in any order.
    if (s && (s->device != this || s->kind == SurfaceGL::Kind::Plain || !(s->desc.usage & UsageRenderTarget)))
        return Fail(Result::InvalidCall,
                    "SetRenderTarget: the surface is not a render target of this device");
    m_Targets[index] = s;
    m_TargetsDirty = true;
    Unready();
    // A new first target resets viewport and scissor rectangle to its full size, as in Direct3D 9.
    // A caller who wants a smaller viewport has to set it after the target, not before.
    if (index == 0 && s)
    {
        m_Viewport = {0, 0, s->desc.width, s->desc.height, 0.0f, 1.0f};
        m_Scissor = {0, 0, static_cast<int32_t>(s->desc.width), static_cast<int32_t>(s->desc.height)};
        m_StatesDirty = true;
    }
    return Result::Ok;
}

Surface* DeviceGL::GetRenderTarget(uint32_t index) const
{
    return index < kMaxRenderTargets ? m_Targets[index] : nullptr;
}

Result DeviceGL::SetDepthStencilSurface(Surface* surface)
{
    SurfaceGL* s = AsSurface(surface);
    if (s && (s->device != this || !IsDepthFormat(s->desc.format)))
        return Fail(Result::InvalidCall,
                    "SetDepthStencilSurface: not a depth-stencil surface of this device");
    m_Depth = s;
    m_TargetsDirty = true;
    m_StatesDirty = true; // the depth bias scale follows the depth format
    Unready();
    return Result::Ok;
}

Surface* DeviceGL::GetDepthStencilSurface() const
{
    return m_Depth;
}

Result DeviceGL::SetViewport(const Viewport& v)
{
    // Measured against the first colour target, or the depth surface when there is none. With
    // neither bound just the depth range and a non-zero size are checked.
    const SurfaceGL* t = m_Targets[0] ? m_Targets[0] : m_Depth;
    // The sums are made in 64 bits: x of 0xFFFFFFFF with width 2 would wrap to 1 in 32 bits and
    // seem to fit.
    if (v.width == 0 || v.height == 0 || v.minZ < 0.0f || v.maxZ > 1.0f || v.minZ > v.maxZ ||
        (t && (static_cast<uint64_t>(v.x) + v.width > t->desc.width ||
               static_cast<uint64_t>(v.y) + v.height > t->desc.height)))
        return Fail(Result::InvalidCall,
                    "SetViewport: the viewport does not fit the render target (" + std::to_string(v.x) + "," +
                        std::to_string(v.y) + " " + std::to_string(v.width) + "x" + std::to_string(v.height) +
                        (t ? " on " + std::to_string(t->desc.width) + "x" + std::to_string(t->desc.height) : "") +
                        ")");
    m_Viewport = v;
    m_StatesDirty = true;
    Unready();
    return Result::Ok;
}

Result DeviceGL::SetScissorRect(const Rect& rect)
{
    // An empty rectangle is allowed and simply lets nothing through. Unlike the viewport, the
    // rectangle may reach past the target.
    if (rect.left < 0 || rect.top < 0 || rect.right < rect.left || rect.bottom < rect.top)
        return Fail(Result::InvalidCall, "SetScissorRect: bad rectangle");
    m_Scissor = rect;
    m_StatesDirty = true;
    Unready();
    return Result::Ok;
}

Result DeviceGL::SetVertexDeclaration(VertexDeclaration* declaration)
{
    auto* d = static_cast<VertexDeclarationGL*>(declaration);
    if (d && d->device != this)
        return Fail(Result::InvalidCall, "SetVertexDeclaration: not a declaration of this device");
    // A new declaration changes which attributes are fed from where, so the stream check and the
    // attribute setup both have to be done again.
    if (m_Decl != d)
    {
        m_Decl = d;
        InputChanged();
    }
    return Result::Ok;
}

Result DeviceGL::SetStreamSource(uint32_t stream, VertexBuffer* buffer, uint32_t offset, uint32_t stride)
{
    if (stream >= kMaxStreams)
    {
        // Unbinding a stream this device does not have changes nothing (a full state reset
        // unbinds every stream a Direct3D 9 device has).
        if (buffer == nullptr && stream < 16)
            return Result::Ok;
        return Fail(Result::InvalidCall, "SetStreamSource: stream out of range");
    }
    BufferGL* b = buffer ? static_cast<VertexBufferGL*>(buffer)->buf.get() : nullptr;
    // An offset equal to the buffer's size is accepted here; whether the vertices lie inside is
    // decided per draw by CheckStreams.
    if (b && (b->device != this || offset > b->bytes))
        return Fail(Result::InvalidCall, "SetStreamSource: bad buffer or offset");
    Stream& s = m_Streams[stream];
    if (s.buffer != b || s.offset != offset || s.stride != stride)
    {
        s.buffer = b;
        s.offset = offset;
        s.stride = stride;
        InputChanged();
    }
    return Result::Ok;
}

Result DeviceGL::SetStreamSourceFreq(uint32_t stream, uint32_t setting)
{
    if (stream >= kMaxStreams)
        return Fail(Result::InvalidCall, "SetStreamSourceFreq: stream out of range");
    // The setting holds two flag bits and a count in the low 30 bits. For indexed data the count
    // is the number of instances, for instance data it is how many instances share one element.
    if ((setting & StreamIndexedData) && (setting & StreamInstanceData))
        return Fail(Result::InvalidCall, "SetStreamSourceFreq: both indexed and instance data");
    // A count of 0 would mean no instances in one case and a divisor that stops the stream from
    // advancing in the other.
    if ((setting & 0x3FFFFFFFu) == 0)
        return Fail(Result::InvalidCall, "SetStreamSourceFreq: count 0");
    if (m_Streams[stream].freq != setting)
    {
        m_Streams[stream].freq = setting;
        InputChanged();
    }
    return Result::Ok;
}

Result DeviceGL::SetIndices(IndexBuffer* buffer)
{
    BufferGL* b = buffer ? static_cast<IndexBufferGL*>(buffer)->buf.get() : nullptr;
    if (b && b->device != this)
        return Fail(Result::InvalidCall, "SetIndices: not a buffer of this device");
    m_IndexApi = buffer;
    m_IndexBuffer = b;
    // Only the index part of the memo is dropped. The streams and states were not touched, so the
    // next indexed draw checks and binds the new index buffer but need not prepare the rest again.
    m_Ready.indices = false;
    m_IndexFormat = buffer ? buffer->GetFormat() : IndexFormat::Index16;
    return Result::Ok;
}

Result DeviceGL::SetVertexShader(VertexShader* shader)
{
    ShaderStageGL* s = shader ? static_cast<VertexShaderGL*>(shader)->stage.get() : nullptr;
    if (s && s->device != this)
        return Fail(Result::InvalidCall, "SetVertexShader: not a shader of this device");
    if (m_Vs != s)
    {
        m_Vs = s;
        // The kept program belongs to the old pair. Attribute locations come from the vertex
        // shader's inputs, so the attribute setup is stale too; a new pixel shader leaves it valid
        // and calls Unready alone.
        m_Program = nullptr;
        InputChanged();
    }
    return Result::Ok;
}

Result DeviceGL::SetPixelShader(PixelShader* shader)
{
    ShaderStageGL* s = shader ? static_cast<PixelShaderGL*>(shader)->stage.get() : nullptr;
    if (s && s->device != this)
        return Fail(Result::InvalidCall, "SetPixelShader: not a shader of this device");
    if (m_Ps != s)
    {
        m_Ps = s;
        m_Program = nullptr;
        Unready();
    }
    return Result::Ok;
}

// One routine behind the six constant setters: stage 0 is vertex and 1 pixel, set 0 is float, 1
// integer and 2 boolean. It changes only the copy in m_Constants; UploadConstants sends it to GL
// at the next prepared draw. Start and count are in registers of four components, except that a
// boolean register takes one value.
Result DeviceGL::SetConstants(int stage, int set, uint32_t start, const void* data, uint32_t count)
{
    static const char* names[2][3] = {
        {"SetVertexShaderConstantF", "SetVertexShaderConstantI", "SetVertexShaderConstantB"},
        {"SetPixelShaderConstantF", "SetPixelShaderConstantI", "SetPixelShaderConstantB"}};
    const uint32_t limit = set == 0 ? kFloatRegisters : set == 1 ? kIntRegisters : kBoolRegisters;
    // Written so that nothing wraps: start is known to be within the limit before it is
    // subtracted. With a limit of 16, start 12 takes 4 registers and refuses 5.
    if (start > limit || count > limit - start || (count && !data))
        return Fail(Result::InvalidCall, std::string(names[stage][set]) + ": registers " +
                                             std::to_string(start) + "+" + std::to_string(count) +
                                             " out of range");
    if (count == 0)
        return Result::Ok;
    StageConstants& c = m_Constants[stage];
    if (set == 0)
    {
        // Compares bits, not numbers: an unchanged NaN counts as equal, and 0.0 against -0.0
        // counts as a change. Equal data returns before Unready, so repeating a constant keeps the
        // fast draw path.
        if (std::memcmp(c.f[start], data, sizeof(float) * 4 * count) == 0)
            return Result::Ok;
        Unready();
        std::memcpy(c.f[start], data, sizeof(float) * 4 * count);
        // One half-open range covers everything written since the last upload. Writing registers 4
        // and 5 and then 10 gives 4 to 11, which also sends the untouched ones between.
        c.floatDirtyLo = std::min(c.floatDirtyLo, start);
        c.floatDirtyHi = std::max(c.floatDirtyHi, start + count);
    }
    else if (set == 1)
    {
        std::memcpy(c.i[start], data, sizeof(int32_t) * 4 * count);
        // Integer and boolean registers are plain uniforms, whose values GL keeps per program. A
        // counter is compared with the one each program last uploaded, as a single dirty flag
        // would be cleared by the first program and leave the others behind.
        ++c.intGen;
        Unready();
    }
    else
    {
        Unready();
        // One input integer per register, where the integer registers take four. Any non-zero
        // value becomes 1 and is stored in the first component.
        const auto* b = static_cast<const int32_t*>(data);
        for (uint32_t i = 0; i < count; ++i)
            c.b[start + i][0] = b[i] != 0 ? 1 : 0;
        ++c.boolGen;
    }
    return Result::Ok;
}

Result DeviceGL::SetVertexShaderConstantF(uint32_t start, const float* data, uint32_t count)
{
    return SetConstants(0, 0, start, data, count);
}
Result DeviceGL::SetVertexShaderConstantI(uint32_t start, const int32_t* data, uint32_t count)
{
    return SetConstants(0, 1, start, data, count);
}
Result DeviceGL::SetVertexShaderConstantB(uint32_t start, const int32_t* data, uint32_t count)
{
    return SetConstants(0, 2, start, data, count);
}
Result DeviceGL::SetPixelShaderConstantF(uint32_t start, const float* data, uint32_t count)
{
    return SetConstants(1, 0, start, data, count);
}
Result DeviceGL::SetPixelShaderConstantI(uint32_t start, const int32_t* data, uint32_t count)
{
    return SetConstants(1, 1, start, data, count);
}
Result DeviceGL::SetPixelShaderConstantB(uint32_t start, const int32_t* data, uint32_t count)
{
    return SetConstants(1, 2, start, data, count);
}

// ---- Applying state ----

Result DeviceGL::BindTargets()
{
    if (!m_TargetsDirty)
        return Result::Ok;
    // The framebuffer cache is keyed by the exact set of surfaces, with the depth surface in the
    // last place and null for empty slots. Switching back to a set used before is then a lookup
    // and one bind.
    std::array<const SurfaceGL*, kMaxRenderTargets + 1> key{};
    bool any = false;
    for (uint32_t i = 0; i < kMaxRenderTargets; ++i)
    {
        key[i] = m_Targets[i];
        any = any || m_Targets[i];
    }
    key[kMaxRenderTargets] = m_Depth;
    if (!any && !m_Depth)
        return Fail(Result::InvalidCall, "no render target or depth surface is bound");
    auto it = m_Fbos.find(key);
    if (it == m_Fbos.end())
    {
        GLuint fbo = 0;
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        GLenum buffers[kMaxRenderTargets];
        for (uint32_t i = 0; i < kMaxRenderTargets; ++i)
        {
            // An empty slot must be GL_NONE, so that a shader output without a target is discarded
            // and the outputs after it still reach their own targets.
            buffers[i] = m_Targets[i] ? GL_COLOR_ATTACHMENT0 + i : GL_NONE;
            if (m_Targets[i])
                m_Targets[i]->Attach(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i);
        }
        if (m_Depth)
            m_Depth->Attach(GL_FRAMEBUFFER, DepthAttachment(m_Depth->desc.format));
        glDrawBuffers(kMaxRenderTargets, buffers);
        // Without a first colour target the read buffer must name nothing, because GL 3.3 calls a
        // framebuffer incomplete when its read buffer points at an empty attachment.
        glReadBuffer(m_Targets[0] ? GL_COLOR_ATTACHMENT0 : GL_NONE);
        GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
        if (status != GL_FRAMEBUFFER_COMPLETE)
        {
            // Unbound before deletion and not cached. m_TargetsDirty stays set, so the next draw
            // tries again with whatever is bound then.
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            glDeleteFramebuffers(1, &fbo);
            char hex[16];
            std::snprintf(hex, sizeof(hex), "0x%04X", status);
            return Fail(
                Result::Failed,
                std::string("the bound render targets do not fit together (sizes, sample counts; status ") +
                    hex + ")");
        }
        it = m_Fbos.emplace(key, fbo).first;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, it->second);
    m_TargetsDirty = false;
    return Result::Ok;
}

float DeviceGL::DepthUnitsScale() const
{
    // D3D's depth bias is in units of the depth range; GL's polygon offset units are the smallest step
    // of the depth buffer.
    return m_Depth && m_Depth->desc.format == Format::D16 ? 65535.0f : 16777215.0f;
}

// Writes all fixed-function state to GL in one go, without comparing single values; m_StatesDirty
// is the only filter. Code that changes such state directly, as Clear and Present do, has to set
// that flag afterwards.
void DeviceGL::ApplyRenderStates()
{
    auto rs = [&](RenderState s) { return m_RenderStates[Idx(s)]; };
    if (rs(RenderState::ZEnable))
    {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(CmpGl(rs(RenderState::ZFunc)));
    }
    else
        glDisable(GL_DEPTH_TEST);
    // GL writes no depth while the depth test is off, so this mask matters for draws only with the
    // test enabled. It also governs glClear, which is why Clear sets it for itself.
    glDepthMask(rs(RenderState::ZWriteEnable) ? GL_TRUE : GL_FALSE);

    if (rs(RenderState::StencilEnable))
    {
        glEnable(GL_STENCIL_TEST);
        const bool two = rs(RenderState::TwoSidedStencilMode) != 0;
        const GLint ref = static_cast<GLint>(rs(RenderState::StencilRef) & 0xFF);
        const GLuint mask = rs(RenderState::StencilMask);
        // Front faces in GL are D3D's clockwise faces; the CCW states apply to the others.
        glStencilFuncSeparate(GL_FRONT, CmpGl(rs(RenderState::StencilFunc)), ref, mask);
        glStencilOpSeparate(GL_FRONT, StencilOpGl(rs(RenderState::StencilFail)),
                            StencilOpGl(rs(RenderState::StencilZFail)),
                            StencilOpGl(rs(RenderState::StencilPass)));
        // Without two-sided mode the back faces get the front settings, so both orientations act
        // alike. Reference value and masks are common to both sides.
        glStencilFuncSeparate(
            GL_BACK, CmpGl(rs(two ? RenderState::CcwStencilFunc : RenderState::StencilFunc)), ref, mask);
        glStencilOpSeparate(GL_BACK,
                            StencilOpGl(rs(two ? RenderState::CcwStencilFail : RenderState::StencilFail)),
                            StencilOpGl(rs(two ? RenderState::CcwStencilZFail : RenderState::StencilZFail)),
                            StencilOpGl(rs(two ? RenderState::CcwStencilPass : RenderState::StencilPass)));
        glStencilMask(rs(RenderState::StencilWriteMask));
    }
    else
        glDisable(GL_STENCIL_TEST);

    if (rs(RenderState::AlphaBlendEnable))
    {
        glEnable(GL_BLEND);
        uint32_t src = rs(RenderState::SrcBlend), dst = rs(RenderState::DestBlend);
        // These two source values set both factors at once, so the destination state is ignored.
        // They have to be replaced before the alpha factors are copied from the colour ones below.
        if (src == 12) // both source alpha
        {
            src = BlendSrcAlpha;
            dst = BlendInvSrcAlpha;
        }
        else if (src == 13) // both inverse source alpha
        {
            src = BlendInvSrcAlpha;
            dst = BlendSrcAlpha;
        }
        // Alpha follows the colour factors and operation unless separate alpha blending is on.
        uint32_t srcA = src, dstA = dst, opA = rs(RenderState::BlendOp);
        if (rs(RenderState::SeparateAlphaBlendEnable))
        {
            srcA = rs(RenderState::SrcBlendAlpha);
            dstA = rs(RenderState::DestBlendAlpha);
            opA = rs(RenderState::BlendOpAlpha);
        }
        glBlendFuncSeparate(BlendGl(src), BlendGl(dst), BlendGl(srcA), BlendGl(dstA));
        glBlendEquationSeparate(BlendOpGl(rs(RenderState::BlendOp)), BlendOpGl(opA));
        float c[4];
        ArgbToFloats(rs(RenderState::BlendFactor), c);
        glBlendColor(c[0], c[1], c[2], c[3]);
    }
    else
        glDisable(GL_BLEND);

    const RenderState masks[4] = {RenderState::ColorWriteEnable, RenderState::ColorWriteEnable1,
                                  RenderState::ColorWriteEnable2, RenderState::ColorWriteEnable3};
    for (GLuint i = 0; i < 4; ++i)
    {
        // Each target has its own mask, a bit set for red, green, blue and alpha.
        uint32_t m = rs(masks[i]);
        glColorMaski(i, (m & ColorWriteRed) != 0, (m & ColorWriteGreen) != 0, (m & ColorWriteBlue) != 0,
                     (m & ColorWriteAlpha) != 0);
    }

    switch (rs(RenderState::CullMode))
    {
        // The names tell which winding is removed. Clockwise faces are GL's front faces here, so
        // CullCW drops the front and CullCCW the back.
        case CullCW:
            glEnable(GL_CULL_FACE);
            glCullFace(GL_FRONT);
            break;
        case CullCCW:
            glEnable(GL_CULL_FACE);
            glCullFace(GL_BACK);
            break;
        default:
            glDisable(GL_CULL_FACE);
            break;
    }
    uint32_t fill = rs(RenderState::FillMode);
    glPolygonMode(GL_FRONT_AND_BACK, fill == FillPoint       ? GL_POINT
                                     : fill == FillWireframe ? GL_LINE
                                                             : GL_FILL);

    // Both states hold float bit patterns. The offset is enabled for fills, lines and points
    // alike, so the bias still applies when the fill mode draws polygons as wireframe or points.
    float bias = AsFloat(rs(RenderState::DepthBias)), slope = AsFloat(rs(RenderState::SlopeScaleDepthBias));
    if (bias != 0.0f || slope != 0.0f)
    {
        glEnable(GL_POLYGON_OFFSET_FILL);
        glEnable(GL_POLYGON_OFFSET_LINE);
        glEnable(GL_POLYGON_OFFSET_POINT);
        glPolygonOffset(slope, bias * DepthUnitsScale());
    }
    else
    {
        glDisable(GL_POLYGON_OFFSET_FILL);
        glDisable(GL_POLYGON_OFFSET_LINE);
        glDisable(GL_POLYGON_OFFSET_POINT);
    }
    if (rs(RenderState::MultisampleAntialias))
        glEnable(GL_MULTISAMPLE);
    else
        glDisable(GL_MULTISAMPLE);

    // Rows are counted from the top in both worlds (see ShaderTranslate.cpp), so no flip here.
    glViewport(static_cast<GLint>(m_Viewport.x), static_cast<GLint>(m_Viewport.y),
               static_cast<GLsizei>(m_Viewport.width), static_cast<GLsizei>(m_Viewport.height));
    glDepthRange(m_Viewport.minZ, m_Viewport.maxZ);
    if (rs(RenderState::ScissorTestEnable))
    {
        glEnable(GL_SCISSOR_TEST);
        glScissor(m_Scissor.left, m_Scissor.top, m_Scissor.right - m_Scissor.left,
                  m_Scissor.bottom - m_Scissor.top);
    }
    else
        glDisable(GL_SCISSOR_TEST);
    m_StatesDirty = false;
}

// Writes one unit's recorded states into its GL sampler object. The object overrides the filtering
// and addressing settings of whichever texture is bound, so the same texture can be sampled
// differently on two units.
void DeviceGL::UpdateSampler(uint32_t unit)
{
    const uint32_t* s = m_SamplerStates[unit];
    auto st = [&](SamplerState x) { return s[static_cast<size_t>(x)]; };
    GLuint sm = m_Samplers[unit];
    glSamplerParameteri(sm, GL_TEXTURE_WRAP_S, AddressGl(st(SamplerState::AddressU)));
    glSamplerParameteri(sm, GL_TEXTURE_WRAP_T, AddressGl(st(SamplerState::AddressV)));
    glSamplerParameteri(sm, GL_TEXTURE_WRAP_R, AddressGl(st(SamplerState::AddressW)));
    float border[4];
    ArgbToFloats(st(SamplerState::BorderColor), border);
    glSamplerParameterfv(sm, GL_TEXTURE_BORDER_COLOR, border);
    auto mag = static_cast<TextureFilter>(st(SamplerState::MagFilter));
    auto min = static_cast<TextureFilter>(st(SamplerState::MinFilter));
    auto mip = static_cast<TextureFilter>(st(SamplerState::MipFilter));
    // Magnification has no mip levels, so there are just two choices; Anisotropic counts as
    // linear.
    glSamplerParameteri(sm, GL_TEXTURE_MAG_FILTER,
                        mag == TextureFilter::Point || mag == TextureFilter::None ? GL_NEAREST : GL_LINEAR);
    const bool linearMin = min == TextureFilter::Linear || min == TextureFilter::Anisotropic;
    GLint minGl;
    // GL folds the filter within a level and the one between levels into a single value. Linear
    // with no mip filter gives GL_LINEAR and samples the top level alone, and linear with a point
    // mip filter gives GL_LINEAR_MIPMAP_NEAREST.
    if (mip == TextureFilter::None)
        minGl = linearMin ? GL_LINEAR : GL_NEAREST;
    else if (mip == TextureFilter::Point)
        minGl = linearMin ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    else
        minGl = linearMin ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    glSamplerParameteri(sm, GL_TEXTURE_MIN_FILTER, minGl);
    // The parameter is skipped where the limit is 1, which includes drivers without the extension.
    // Otherwise it is written even when it is 1, so that a sampler returning from anisotropic
    // filtering loses the old value.
    if (m_Caps.maxAnisotropy > 1)
    {
        float a = 1.0f;
        // Only with a mip chain: on a single level the driver's anisotropic path still takes taps
        // beside the centre at one texel a pixel, which smears every full-screen copy.
        if ((min == TextureFilter::Anisotropic || mag == TextureFilter::Anisotropic) &&
            mip != TextureFilter::None)
            a = static_cast<float>(std::clamp(st(SamplerState::MaxAnisotropy), 1u, m_Caps.maxAnisotropy));
        glSamplerParameterf(sm, GL_TEXTURE_MAX_ANISOTROPY, a);
    }
    glSamplerParameterf(sm, GL_TEXTURE_LOD_BIAS, AsFloat(st(SamplerState::MipMapLodBias)));
    // MaxMipLevel is the index of the most detailed level allowed, hence a lower bound for GL's
    // level of detail: 2 leaves out levels 0 and 1.
    glSamplerParameterf(sm, GL_TEXTURE_MIN_LOD, static_cast<float>(st(SamplerState::MaxMipLevel)));
    m_SamplerDirty[unit] = false;
}

// Binds textures and sampler objects for the units the current shaders sample, comparing with a
// record of what GL holds so unchanged units cost no call. Both shaders must be set.
void DeviceGL::BindTextures()
{
    auto bindStage = [&](const ShaderStageGL* stage, uint32_t unitBase)
    {
        for (const StageSampler& smp : stage->stage->samplers)
        {
            uint32_t unit = unitBase + smp.sampler;
            if (m_SamplerDirty[unit])
                UpdateSampler(unit);
            TextureStorage* t = m_TextureStorage[unit];
            GLenum target = t ? t->Target() : 0;
            const GLenum targets[3] = {GL_TEXTURE_2D, GL_TEXTURE_CUBE_MAP, GL_TEXTURE_3D};
            bool active = false;
            for (int k = 0; k < 3; ++k)
            {
                // One unit has separate slots for 2D, cube and volume textures. The texture goes
                // into the slot of its kind and the other two are emptied. With no texture the
                // target is 0 and matches no slot, so t is not followed when null.
                const GLuint name = targets[k] == target ? t->texture : 0;
                if (m_TextureBindingsKnown && m_BoundTexture[unit][k] == name)
                    continue;
                // The active unit is switched only once a binding really differs, and once per
                // unit.
                if (!active)
                {
                    glActiveTexture(GL_TEXTURE0 + unit);
                    active = true;
                }
                glBindTexture(targets[k], name);
                m_BoundTexture[unit][k] = name;
            }
            if (!m_SamplerBound[unit])
            {
                glBindSampler(unit, m_Samplers[unit]);
                m_SamplerBound[unit] = true;
            }
        }
    };
    // After the bindings were lost from view, units not sampled now would be compared with stale
    // records later. The all-ones value stands in for an unknown name, so their next use differs
    // and binds.
    if (!m_TextureBindingsKnown)
        for (auto& unit : m_BoundTexture)
            unit[0] = unit[1] = unit[2] = ~GLuint{0};
    if (!m_TextureBindingsKnown)
        std::fill(std::begin(m_SamplerBound), std::end(m_SamplerBound), false);
    // The unit bases must match those given to the sampler uniforms in GetProgram: vertex samplers
    // after the pixel ones, pixel samplers from 0.
    bindStage(m_Vs, kMaxSamplers);
    bindStage(m_Ps, 0);
    // Units the stages do not sample keep whatever they had; every unit is compared from now on.
    m_TextureBindingsKnown = true;
}

// Finds or links the program for the current shader pair. Linking happens once per pair and the
// result is kept even when it is a failure, so a bad pair is not linked and logged again at each
// draw; null tells PrepareDraw to refuse. Both shaders must be set.
ProgramGL* DeviceGL::GetProgram()
{
    // The program of the current pair is kept until a shader changes (its map node stays put).
    if (m_Program)
        return m_Program;
    std::pair<const ShaderStageGL*, const ShaderStageGL*> key(m_Vs, m_Ps);
    auto it = m_Programs.find(key);
    if (it != m_Programs.end())
    {
        // For a failed pair m_Program stays null, so each further draw comes back to this lookup
        // and is refused without a new message.
        m_Program = it->second.failed ? nullptr : &it->second;
        return m_Program;
    }
    ProgramGL p;
    // Stages made from a prepared form compile here, at their first link.
    if (!CompileStage(*m_Vs) || !CompileStage(*m_Ps))
    {
        p.failed = true;
        m_Programs.emplace(key, p);
        return nullptr;
    }
    p.program = glCreateProgram();
    glAttachShader(p.program, m_Vs->shader);
    glAttachShader(p.program, m_Ps->shader);
    glLinkProgram(p.program);
    GLint ok = 0;
    glGetProgramiv(p.program, GL_LINK_STATUS, &ok);
    if (!ok)
    {
        GLint len = 0;
        glGetProgramiv(p.program, GL_INFO_LOG_LENGTH, &len);
        std::string log(static_cast<size_t>(std::max(len, 1)), '\0');
        glGetProgramInfoLog(p.program, len, nullptr, log.data());
        glDeleteProgram(p.program);
        p.program = 0;
        p.failed = true;
        m_Programs.emplace(key, p);
        Fail(Result::Failed, std::string("the vertex and pixel shaders do not link: ") + log.c_str());
        return nullptr;
    }
    // A mismatch is only a warning, because the program linked and can be drawn with. It is found
    // once, when the pair is first linked.
    for (const std::string& in : m_Ps->stage->varyings)
        if (std::find(m_Vs->stage->varyings.begin(), m_Vs->stage->varyings.end(), in) ==
                m_Vs->stage->varyings.end() &&
            m_Log)
            m_Log(LogLevel::Warning, "the pixel shader reads " + in.substr(2) +
                                         ", which the vertex shader does not write; its value is undefined");
    // glUniform1i writes to the program in use, so the new one is bound first and recorded as
    // bound.
    glUseProgram(p.program);
    m_BoundProgram = p.program;
    for (int stage = 0; stage < 2; ++stage)
    {
        const ShaderStageGL* s = stage == 0 ? m_Vs : m_Ps;
        // A sampler's unit depends only on its stage and number, so the uniform is set once here
        // and later texture changes just rebind units. A sampler the linker removed has location
        // -1 and is skipped.
        for (const StageSampler& smp : s->stage->samplers)
        {
            GLint loc = glGetUniformLocation(p.program, smp.uniformName.c_str());
            if (loc >= 0)
                glUniform1i(loc, static_cast<GLint>((stage == 0 ? kMaxSamplers : 0) + smp.sampler));
        }
    }
    GLint count = 0;
    glGetProgramiv(p.program, GL_ACTIVE_UNIFORMS, &count);
    for (GLint i = 0; i < count; ++i)
    {
        char name[128];
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(p.program, static_cast<GLuint>(i), sizeof(name), nullptr, &size, &type, name);
        // GL reports an array as its first element, such as "name[0]"; the part from the bracket
        // on is cut so the name can be compared with the register names.
        std::string n = name;
        if (size_t b = n.find('['); b != std::string::npos)
            n.resize(b);
        for (int stage = 0; stage < 2; ++stage)
        {
            const bool vertex = stage == 0;
            ProgramGL::Registers& r = p.regs[stage];
            GLint loc = glGetUniformLocation(p.program, n.c_str());
            if (n == IntRegisterName(vertex))
            {
                r.intLoc = loc;
                // The linker may shorten the array to the elements in use, so the reported size is
                // what gets uploaded, never more than m_Constants holds.
                r.intCount = std::min<GLint>(size, kIntRegisters);
            }
            else if (n == BoolRegisterName(vertex))
            {
                r.boolLoc = loc;
                r.boolCount = std::min<GLint>(size, kBoolRegisters);
            }
        }
    }
    for (GLuint stage = 0; stage < 2; ++stage)
    {
        // Vertex registers are tied to binding point 0 and pixel registers to 1, the points Init
        // and WriteRegisterSlice bind their buffers to. A stage that reads no float registers has
        // no such block and keeps its initial byte count.
        const GLuint block = glGetUniformBlockIndex(p.program, FloatRegisterBlockName(stage == 0));
        if (block == GL_INVALID_INDEX)
            continue;
        GLint bytes = 0;
        glGetActiveUniformBlockiv(p.program, block, GL_UNIFORM_BLOCK_DATA_SIZE, &bytes);
        glUniformBlockBinding(p.program, block, stage);
        p.regs[stage].floatBytes = std::min<GLsizeiptr>(bytes, sizeof(StageConstants::f));
    }
    // The entry is stored only now, with its locations filled in, because emplace takes a copy of
    // p. From here on the pointer refers to the copy in the map.
    m_Program = &m_Programs.emplace(key, p).first->second;
    return m_Program;
}

void DeviceGL::BindUniformBuffer(GLuint buffer)
{
    if (m_BoundUniformBuffer != buffer)
    {
        glBindBuffer(GL_UNIFORM_BUFFER, buffer);
        m_BoundUniformBuffer = buffer;
    }
}

// Appends the first bytes of the pixel registers to the ring and binds that part for the pixel
// stage. A draw queued earlier keeps reading its own slice, so the new values may be written
// without waiting for it. The slice always begins at register 0, as the shader's block does.
void DeviceGL::WriteRegisterSlice(GLsizeiptr bytes)
{
    const GLuint buffer = m_RegisterBuffers[kPixelRegisterStage];
    BindUniformBuffer(buffer);
    // Rounds the head up to the next allowed start: with an alignment of 256, a head of 100
    // becomes 256 and a head of 256 stays.
    GLintptr offset = (m_RegisterHead + m_RegisterAlign - 1) / m_RegisterAlign * m_RegisterAlign;
    if (offset + bytes > kRegisterRingBytes)
    {
        // Full: new storage for the next slices.
        glBufferData(GL_UNIFORM_BUFFER, kRegisterRingBytes, nullptr, GL_STREAM_DRAW);
        offset = 0;
    }
    const float* registers = &m_Constants[kPixelRegisterStage].f[0][0];
    // Unsynchronized is sound here because the range has not been handed out since the storage was
    // made. If mapping fails, the same bytes go through glBufferSubData.
    void* slice =
        glMapBufferRange(GL_UNIFORM_BUFFER, offset, bytes,
                         GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT | GL_MAP_UNSYNCHRONIZED_BIT);
    if (slice != nullptr)
    {
        std::memcpy(slice, registers, static_cast<std::size_t>(bytes));
        glUnmapBuffer(GL_UNIFORM_BUFFER);
    }
    else
        glBufferSubData(GL_UNIFORM_BUFFER, offset, bytes, registers);
    // This call also sets the general uniform buffer binding, to the buffer that is bound there
    // already, so m_BoundUniformBuffer stays true.
    glBindBufferRange(GL_UNIFORM_BUFFER, kPixelRegisterStage, buffer, offset, bytes);
    m_RegisterHead = offset + bytes;
    m_RegisterSlice = bytes;
}

// Sends what changed in m_Constants since it was last sent. The program must already be in use,
// because the integer and boolean registers are written with glUniform4iv.
void DeviceGL::UploadConstants(ProgramGL& p)
{
    // The vertex registers written since the last draw go straight into the stage's buffer, in one
    // update: the software driver runs the vertex stage of a draw while it is submitted, so no
    // queued draw still reads the buffer and the write never waits. Every program reads the same
    // buffer, so a change of program alone writes nothing.
    StageConstants& vc = m_Constants[kVertexRegisterStage];
    if (vc.floatDirtyLo < vc.floatDirtyHi)
    {
        BindUniformBuffer(m_RegisterBuffers[kVertexRegisterStage]);
        glBufferSubData(GL_UNIFORM_BUFFER, GLintptr{16} * vc.floatDirtyLo,
                        GLsizeiptr{16} * (vc.floatDirtyHi - vc.floatDirtyLo), &vc.f[vc.floatDirtyLo][0]);
        // An empty range: the lowest is set past the end and the highest to 0, so the next write's
        // min and max give exactly its own registers.
        vc.floatDirtyLo = kFloatRegisters;
        vc.floatDirtyHi = 0;
    }
    // The pixel stage's queued draws are shaded later, reading their registers then: a fresh slice
    // holding what the program's block reads, when a register was written since the last one or
    // when this program reads further than it holds.
    StageConstants& pc = m_Constants[kPixelRegisterStage];
    // A program that reads fewer registers than the slice holds can go on using it. One that reads
    // 512 bytes after a slice of 256 needs a new one, even though no register was written.
    const GLsizeiptr pixelBytes = p.regs[kPixelRegisterStage].floatBytes;
    if (pixelBytes > 0 && (pc.floatDirtyLo < pc.floatDirtyHi || pixelBytes > m_RegisterSlice))
    {
        WriteRegisterSlice(pixelBytes);
        pc.floatDirtyLo = kFloatRegisters;
        pc.floatDirtyHi = 0;
    }
    // The generations are kept per program, so a program that was idle while registers changed
    // catches up at its next prepared draw.
    for (GLuint stage = 0; stage < 2; ++stage)
    {
        ProgramGL::Registers& r = p.regs[stage];
        StageConstants& c = m_Constants[stage];
        if (r.intLoc >= 0 && r.intGen != c.intGen)
        {
            glUniform4iv(r.intLoc, r.intCount, &c.i[0][0]);
            r.intGen = c.intGen;
        }
        if (r.boolLoc >= 0 && r.boolGen != c.boolGen)
        {
            glUniform4iv(r.boolLoc, r.boolCount, &c.b[0][0]);
            r.boolGen = c.boolGen;
        }
    }
}

// Makes sure each stream the shader reads holds all the vertices the draw may touch. vertexEnd is
// one past the last vertex and must not be 0. Elements of the declaration that the shader does not
// read are not checked, so their streams may be empty.
Result DeviceGL::CheckStreams(uint32_t vertexEnd, uint32_t instances, const char* call)
{
    for (const StageInput& in : m_Vs->stage->inputs)
        for (const VertexElement& e : m_Decl->elements)
        {
            if (e.usage != in.usage || e.usageIndex != in.usageIndex)
                continue;
            const Stream& s = m_Streams[e.stream];
            if (!s.buffer)
                return Fail(Result::InvalidCall,
                            std::string(call) + ": stream " + std::to_string(e.stream) + " has no buffer");
            if (s.buffer->locked)
                return Fail(Result::InvalidCall, std::string(call) + ": a vertex buffer is still locked");
            // Instance stepping counts only in a draw of more than one instance; with a single one
            // such a stream is treated as per-vertex data.
            const bool perInstance = instances > 1 && (s.freq & StreamInstanceData);
            // The last element read: 10 instances with a step of 4 read elements 0 to 2, since 9 /
            // 4 is 2. For vertex data it is simply vertexEnd - 1.
            uint64_t last =
                perInstance ? (instances - 1) / std::max(1u, s.freq & 0x3FFFFFFFu) : vertexEnd - 1;
            // Counts to the end of this element rather than of the whole stride, so the last
            // vertex may lack trailing bytes nobody reads. With stride 32, four vertices and a
            // Float3 at offset 12, the end is 3 * 32 + 12 + 12 = 120. The 64-bit product cannot
            // wrap.
            uint64_t end = s.offset + last * s.stride + e.offset + DeclTypeSize(e.type);
            if (end > s.buffer->bytes)
                return Fail(Result::InvalidCall, std::string(call) +
                                                     ": the draw reads past the end of stream " +
                                                     std::to_string(e.stream));
        }
    return Result::Ok;
}

// Brings GL to the recorded state for a draw that reaches up to vertexEnd. The refusals that
// depend on the caller's settings come first, then the steps run in a fixed order: the program
// before its constants, and the stream check before the attributes. m_Ready.draw is set at the
// very end, so a refused draw is prepared in full next time.
Result DeviceGL::PrepareDraw(uint32_t vertexEnd, uint32_t instances, const char* call)
{
    // A draw inside the range already checked, with the same instance count, needs nothing more:
    // after checking up to vertex 1000, one that ends at 600 passes and one that ends at 1200 goes
    // on below.
    if (m_Ready.draw && vertexEnd <= m_Ready.streamsCheckedEnd && instances == m_Ready.appliedInstances)
        return Result::Ok;
    if (!m_Vs || !m_Ps)
        return Fail(
            Result::InvalidCall,
            std::string(call) +
                ": a vertex and a pixel shader must be set (fixed-function drawing is not available)");
    if (!m_Decl)
        return Fail(Result::InvalidCall, std::string(call) + ": no vertex declaration");
    // Every stream the shader reads must hold the vertices the draw touches. The check is made
    // again only when the draw reaches further than the last one checked or the input changed
    // (declaration, streams, vertex shader, a buffer locked): a run of draws with the same input
    // checks once.
    if (vertexEnd > m_Ready.streamsCheckedEnd || instances != m_Ready.streamsCheckedInstances)
    {
        if (Result r = CheckStreams(vertexEnd, instances, call); r != Result::Ok)
            return r;
        m_Ready.streamsCheckedEnd = vertexEnd;
        m_Ready.streamsCheckedInstances = instances;
    }
    if (Result r = BindTargets(); r != Result::Ok)
        return r;
    if (m_StatesDirty)
        ApplyRenderStates();
    ProgramGL* program = GetProgram();
    if (!program)
        return Result::Failed;
    // GetProgram may return a kept program while another is in use, so the binding is compared
    // separately. After a fresh link the two already agree.
    if (m_BoundProgram != program->program)
    {
        glUseProgram(program->program);
        m_BoundProgram = program->program;
    }
    UploadConstants(*program);
    BindTextures();
    // The instance count matters too, because it decides whether a stream steps per vertex or per
    // instance.
    if (m_InputDirty || m_Ready.appliedInstances != instances)
    {
        // All sixteen are switched off first; an attribute left on from the last layout could read
        // a buffer that is too short or gone. A shader input with no matching element stays off
        // and gets GL's constant value.
        for (GLuint loc = 0; loc < 16; ++loc)
            glDisableVertexAttribArray(loc);
        for (const StageInput& in : m_Vs->stage->inputs)
            for (const VertexElement& e : m_Decl->elements)
            {
                if (e.usage != in.usage || e.usageIndex != in.usageIndex)
                    continue;
                const Stream& s = m_Streams[e.stream];
                AttribFormat f = AttribGl(e.type);
                // glVertexAttribPointer takes over the buffer bound at that moment, so each
                // element binds its own stream first and the binding can be dropped after the
                // loop. CheckStreams has already made sure the buffer is there.
                glBindBuffer(GL_ARRAY_BUFFER, s.buffer->buffer);
                glVertexAttribPointer(
                    in.location, f.size, f.type, f.normalized, static_cast<GLsizei>(s.stride),
                    reinterpret_cast<const void*>(static_cast<uintptr_t>(s.offset + e.offset)));
                const bool perInstance = instances > 1 && (s.freq & StreamInstanceData);
                // A divisor of 0 steps the attribute per vertex; a divisor of 4 gives four
                // instances in a row the same element.
                glVertexAttribDivisor(in.location, perInstance ? (s.freq & 0x3FFFFFFFu) : 0);
                glEnableVertexAttribArray(in.location);
            }
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        m_InputDirty = false;
        m_Ready.appliedInstances = instances;
    }
    m_Ready.draw = true;
    return Result::Ok;
}

// Draws unindexed vertices, always as one instance whatever the stream frequencies say.
Result DeviceGL::DrawPrimitive(PrimitiveType type, uint32_t startVertex, uint32_t primitiveCount)
{
    if (Result r = CheckDrawThread("DrawPrimitive"); r != Result::Ok)
        return r;
    const uint64_t count = VertexCount(type, primitiveCount);
    if (primitiveCount == 0 || count == 0)
        return Fail(Result::InvalidCall, "DrawPrimitive: no primitives");
    // GL takes first vertex and count as signed 32-bit values, so their sum must stay below 2^31.
    // The check also makes the narrowing casts below exact.
    if (startVertex + count > 0x7FFFFFFFull)
        return Fail(Result::InvalidCall, "DrawPrimitive: vertex range overflows");
    if (Result r = PrepareDraw(static_cast<uint32_t>(startVertex + count), 1, "DrawPrimitive");
        r != Result::Ok)
        return r;
    glDrawArrays(ModeGl(type), static_cast<GLint>(startVertex), static_cast<GLsizei>(count));
    return Result::Ok;
}

void DeviceGL::IssueIndexed(PrimitiveType type, uint64_t count, uint32_t startIndex, uint32_t instances,
                            int32_t baseVertex)
{
    // GL takes the start as a byte offset in the index buffer, dressed as a pointer: index 6 of a
    // 16-bit buffer is offset 12.
    const void* offset =
        reinterpret_cast<const void*>(static_cast<uintptr_t>(startIndex) * m_Ready.indexSize);
    GLenum indexType = m_Ready.indexSize == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
    if (instances > 1)
        glDrawElementsInstancedBaseVertex(ModeGl(type), static_cast<GLsizei>(count), indexType, offset,
                                          static_cast<GLsizei>(instances), baseVertex);
    else if (baseVertex == 0)
        glDrawElements(ModeGl(type), static_cast<GLsizei>(count), indexType, offset);
    else
        glDrawElementsBaseVertex(ModeGl(type), static_cast<GLsizei>(count), indexType, offset, baseVertex);
}

Result DeviceGL::DrawIndexedPrimitive(PrimitiveType type, int32_t baseVertex, uint32_t minIndex,
                                      uint32_t numVertices, uint32_t startIndex, uint32_t primitiveCount)
{
    // A run of draws with nothing changed in between: the same thread and context as the last
    // indexed draw, which left everything prepared, and a draw that stays inside what it checked.
    // Anything else (and every refusal) takes the full path below.
    if (m_Ready.indices && t_KnownCurrent == m_Ready.contextSerial && IsOwnerThread())
    {
        // Repeats the tests of the full path that depend on this draw's own arguments. A failed
        // test is not reported here; the full path meets it again and returns the proper error.
        const uint64_t count = VertexCount(type, primitiveCount);
        // The vertex range is counted in signed 64 bits, so a negative base vertex is fine as long
        // as the range starts at 0 or later: base -10 with minIndex 10 starts at 0.
        const int64_t first = static_cast<int64_t>(baseVertex) + minIndex;
        if (primitiveCount != 0 && count != 0 && count <= 0x7FFFFFFFull && numVertices != 0 &&
            (startIndex + count) * m_Ready.indexSize <= m_Ready.indexBytes && first >= 0 &&
            first + numVertices <= m_Ready.streamsCheckedEnd && m_Ready.instances == m_Ready.appliedInstances)
        {
            IssueIndexed(type, count, startIndex, m_Ready.instances, baseVertex);
            return Result::Ok;
        }
    }
    return DrawIndexedChecked(type, baseVertex, minIndex, numVertices, startIndex, primitiveCount);
}

// The full path for an indexed draw, with errors reported. It also fills the memo that lets the
// next draws take the short way.
Result DeviceGL::DrawIndexedChecked(PrimitiveType type, int32_t baseVertex, uint32_t minIndex,
                                    uint32_t numVertices, uint32_t startIndex, uint32_t primitiveCount)
{
    if (Result r = CheckDrawThread("DrawIndexedPrimitive"); r != Result::Ok)
        return r;
    const uint64_t count = VertexCount(type, primitiveCount);
    if (primitiveCount == 0 || count == 0 || numVertices == 0)
        return Fail(Result::InvalidCall, "DrawIndexedPrimitive: nothing to draw");
    if (count > 0x7FFFFFFFull)
        return Fail(Result::InvalidCall, "DrawIndexedPrimitive: too many primitives");
    // With nothing changed since the last indexed draw its checks of the index buffer still hold:
    // the buffer is neither touched nor, through a call that would clear the memo, locked.
    const bool known = m_Ready.indices;
    if (!known)
    {
        if (!m_IndexBuffer)
            return Fail(Result::InvalidCall, "DrawIndexedPrimitive: no index buffer");
        if (m_IndexBuffer->locked)
            return Fail(Result::InvalidCall, "DrawIndexedPrimitive: the index buffer is still locked");
        m_Ready.indexSize = m_IndexFormat == IndexFormat::Index32 ? 4 : 2;
        m_Ready.indexBytes = m_IndexBuffer->bytes;
        // The instance count comes from stream 0 alone; without the indexed-data flag there the
        // draw has one instance, whatever the other streams are set to.
        m_Ready.instances = (m_Streams[0].freq & StreamIndexedData) ? m_Streams[0].freq & 0x3FFFFFFFu : 1;
    }
    const uint32_t indexSize = m_Ready.indexSize;
    // startIndex is added to a 64-bit count, so the sum cannot wrap. With 16-bit indices, start 6
    // and 30 indices need a buffer of 72 bytes.
    if ((startIndex + count) * indexSize > m_Ready.indexBytes)
        return Fail(Result::InvalidCall,
                    "DrawIndexedPrimitive: the draw reads past the end of the index buffer");
    int64_t vertexEnd = static_cast<int64_t>(baseVertex) + minIndex + numVertices;
    if (baseVertex + static_cast<int64_t>(minIndex) < 0 || vertexEnd > 0xFFFFFFFFll)
        return Fail(Result::InvalidCall, "DrawIndexedPrimitive: bad vertex range");
    const uint32_t instances = m_Ready.instances;
    // The range rests on the caller's minIndex and numVertices; the index values themselves are
    // not read here.
    if (Result r = PrepareDraw(static_cast<uint32_t>(vertexEnd), instances, "DrawIndexedPrimitive");
        r != Result::Ok)
        return r;
    if (!known)
    {
        // Bound only after PrepareDraw has accepted the draw, so a refusal leaves both the binding
        // and the memo as they were.
        if (m_BoundIndexBuffer != m_IndexBuffer->buffer)
        {
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_IndexBuffer->buffer);
            m_BoundIndexBuffer = m_IndexBuffer->buffer;
        }
        // PrepareDraw left the draw ready; from here on the index buffer is known too.
        m_Ready.indices = true;
    }
    IssueIndexed(type, count, startIndex, instances, baseVertex);
    return Result::Ok;
}

Result DeviceGL::Clear(uint32_t flags, uint32_t color, float z, uint32_t stencil)
{
    if (Result r = CheckThread("Clear"); r != Result::Ok)
        return r;
    if (flags == 0 || (flags & ~(ClearTarget | ClearZBuffer | ClearStencil)))
        return Fail(Result::InvalidCall, "Clear: bad flags");
    if ((flags & (ClearZBuffer | ClearStencil)) && !m_Depth)
        return Fail(Result::InvalidCall, "Clear: no depth-stencil surface is bound");
    // Checked after the depth test above, which guarantees that m_Depth can be followed here.
    if ((flags & ClearStencil) && m_Depth->desc.format != Format::D24S8)
        return Fail(Result::InvalidCall, "Clear: the depth surface has no stencil");
    bool anyColor = false;
    for (SurfaceGL* t : m_Targets)
        anyColor = anyColor || t;
    if ((flags & ClearTarget) && !anyColor)
        return Fail(Result::InvalidCall, "Clear: no render target is bound");
    if (Result r = BindTargets(); r != Result::Ok)
        return r;
    // Applied first so that the colour masks in GL are the recorded ones; glClear obeys them. The
    // changes made for the clear itself come after this.
    if (m_StatesDirty)
        ApplyRenderStates();
    // The clear covers the viewport, cut by the scissor rectangle when scissoring is on; the colour-write
    // masks stay as set, while depth and stencil are cleared whatever their write masks say.
    int32_t x0 = static_cast<int32_t>(m_Viewport.x), y0 = static_cast<int32_t>(m_Viewport.y);
    int32_t x1 = x0 + static_cast<int32_t>(m_Viewport.width),
            y1 = y0 + static_cast<int32_t>(m_Viewport.height);
    // Scissor on 50..200 with a viewport of 0..100 leaves 50..100. The setters allow a scissor
    // rectangle beyond the viewport, so the cut can be empty.
    if (m_RenderStates[Idx(RenderState::ScissorTestEnable)])
    {
        x0 = std::max(x0, m_Scissor.left);
        y0 = std::max(y0, m_Scissor.top);
        x1 = std::min(x1, m_Scissor.right);
        y1 = std::min(y1, m_Scissor.bottom);
    }
    // Nothing to clear is a success, and it returns before any GL state has been altered.
    if (x1 <= x0 || y1 <= y0)
        return Result::Ok;
    // glClear ignores the viewport and covers the whole framebuffer, so the scissor test is what
    // limits it.
    glEnable(GL_SCISSOR_TEST);
    glScissor(x0, y0, x1 - x0, y1 - y0);
    GLbitfield bits = 0;
    if (flags & ClearTarget)
    {
        float c[4];
        ArgbToFloats(color, c);
        glClearColor(c[0], c[1], c[2], c[3]);
        bits |= GL_COLOR_BUFFER_BIT;
    }
    if (flags & ClearZBuffer)
    {
        // GL clears depth only where the depth mask allows writes, so the mask is opened whatever
        // ZWriteEnable says; the same goes for the stencil mask below.
        glDepthMask(GL_TRUE);
        glClearDepth(std::clamp(z, 0.0f, 1.0f));
        bits |= GL_DEPTH_BUFFER_BIT;
    }
    if (flags & ClearStencil)
    {
        glStencilMask(0xFF);
        glClearStencil(static_cast<GLint>(stencil & 0xFF));
        bits |= GL_STENCIL_BUFFER_BIT;
    }
    glClear(bits);
    // Scissor and write masks no longer match the recorded states, so the next draw writes them
    // again.
    m_StatesDirty = true;
    return Result::Ok;
}

// Copies between two GL surfaces, scaling and resolving samples where GL can. The refusals all
// come before the first GL change, and the actual copying is done by one blit, or by two through a
// temporary surface.
Result DeviceGL::StretchRect(Surface* source, const Rect* sourceRect, Surface* dest, const Rect* destRect,
                             TextureFilter filter)
{
    if (Result r = CheckThread("StretchRect"); r != Result::Ok)
        return r;
    SurfaceGL* src = AsSurface(source);
    SurfaceGL* dst = AsSurface(dest);
    if (!src || !dst || src->device != this || dst->device != this || src->kind == SurfaceGL::Kind::Plain ||
        dst->kind == SurfaceGL::Kind::Plain || src == dst)
        return Fail(Result::InvalidCall, "StretchRect: needs two different render-target or depth surfaces");
    const bool depth = IsDepthFormat(src->desc.format);
    // GL copies depth only between equal formats, so two different depth formats are refused like
    // a mix of colour and depth.
    if (depth != IsDepthFormat(dst->desc.format) || (depth && src->desc.format != dst->desc.format))
        return Fail(Result::InvalidCall, "StretchRect: colour and depth surfaces cannot be mixed");
    if (!depth && (!(src->desc.usage & UsageRenderTarget) || !(dst->desc.usage & UsageRenderTarget)))
        return Fail(Result::InvalidCall, "StretchRect: both surfaces must be render targets");
    // Fills in the whole surface for a null rectangle and checks that a given one is not empty,
    // not reversed and inside the surface, so mirrored copies are refused.
    auto check = [](const Rect* r, const SurfaceGL* s, Rect& out)
    {
        out = r ? *r : Rect{0, 0, static_cast<int32_t>(s->desc.width), static_cast<int32_t>(s->desc.height)};
        return out.left >= 0 && out.top >= 0 && out.left < out.right && out.top < out.bottom &&
               out.right <= static_cast<int32_t>(s->desc.width) &&
               out.bottom <= static_cast<int32_t>(s->desc.height);
    };
    Rect sr, dr;
    if (!check(sourceRect, src, sr) || !check(destRect, dst, dr))
        return Fail(Result::InvalidCall, "StretchRect: rectangle outside its surface");
    const bool sameSize =
        sr.right - sr.left == dr.right - dr.left && sr.bottom - sr.top == dr.bottom - dr.top;
    // A multisampled destination can only be copied sample by sample, so neither the count nor the
    // size may differ.
    if (dst->desc.multiSampleCount > 1 &&
        (src->desc.multiSampleCount != dst->desc.multiSampleCount || !sameSize))
        return Fail(Result::InvalidCall,
                    "StretchRect: a multisampled destination needs an unscaled multisampled source");
    if (depth && (!sameSize || src->desc.multiSampleCount != dst->desc.multiSampleCount))
        return Fail(Result::InvalidCall, "StretchRect: depth copies cannot scale or resolve");
    const GLbitfield mask =
        depth ? (GL_DEPTH_BUFFER_BIT | (src->desc.format == Format::D24S8 ? GL_STENCIL_BUFFER_BIT : 0))
              : GL_COLOR_BUFFER_BIT;
    const GLenum attachment = depth ? DepthAttachment(src->desc.format) : GL_COLOR_ATTACHMENT0;
    // Depth has to use GL_NEAREST: GL refuses a linear filter as soon as the mask holds depth or
    // stencil.
    const GLenum glFilter =
        (depth || filter == TextureFilter::Point || filter == TextureFilter::None) ? GL_NEAREST : GL_LINEAR;

    // The scissor test would cut the blit. The flags are set before copying, so that a later
    // return on failure leaves them set too.
    glDisable(GL_SCISSOR_TEST);
    m_StatesDirty = m_TargetsDirty = true;
    // Attaches both surfaces to the two scratch framebuffers for the length of one copy. A depth
    // copy names no colour buffer on either side, as those framebuffers then have no colour
    // attachment.
    auto blit = [&](SurfaceGL* from, const Rect& fr, SurfaceGL* to, const Rect& tr, GLenum f)
    {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, m_ScratchFbo[0]);
        from->Attach(GL_READ_FRAMEBUFFER, attachment);
        glReadBuffer(depth ? GL_NONE : GL_COLOR_ATTACHMENT0);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_ScratchFbo[1]);
        to->Attach(GL_DRAW_FRAMEBUFFER, attachment);
        glDrawBuffer(depth ? GL_NONE : GL_COLOR_ATTACHMENT0);
        glBlitFramebuffer(fr.left, fr.top, fr.right, fr.bottom, tr.left, tr.top, tr.right, tr.bottom, mask,
                          f);
        // Detach so that the scratch framebuffers never keep a released surface alive.
        glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, attachment, GL_RENDERBUFFER, 0);
        glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, attachment, GL_RENDERBUFFER, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    };
    // Compares GL's internal formats, so two of the device's formats that GL stores alike still
    // count as equal.
    const bool sameGlFormat = GetGlFormat(src->desc.format, false).internalFormat ==
                              GetGlFormat(dst->desc.format, false).internalFormat;
    if (src->desc.multiSampleCount > 1 && dst->desc.multiSampleCount == 1 && (!sameSize || !sameGlFormat))
    {
        // GL resolves only unscaled between equal formats: resolve into a single-sample copy first.
        std::unique_ptr<SurfaceGL> temp;
        // The temporary has the size of the whole source, so the source rectangle keeps its
        // coordinates. Copying a 4-sample 1920x1080 surface to 960x540 resolves at 1920x1080 first
        // and then scales with the chosen filter.
        Result r = CreateRenderbufferSurface(src->desc.width, src->desc.height, src->desc.format, 1,
                                             UsageRenderTarget, temp);
        if (r != Result::Ok)
            return r;
        blit(src, sr, temp.get(), sr, GL_NEAREST);
        blit(temp.get(), sr, dst, dr, glFilter);
    }
    else
        blit(src, sr, dst, dr, glFilter);
    return Result::Ok;
}

// Reads a render target back into the memory of a plain surface. GL must finish drawing to the
// target before the pixels are there, so the call waits for it.
Result DeviceGL::GetRenderTargetData(Surface* renderTarget, Surface* dest)
{
    if (Result r = CheckThread("GetRenderTargetData"); r != Result::Ok)
        return r;
    SurfaceGL* src = AsSurface(renderTarget);
    SurfaceGL* dst = AsSurface(dest);
    if (!src || !dst || src->device != this || dst->device != this ||
        !(src->desc.usage & UsageRenderTarget) || dst->kind != SurfaceGL::Kind::Plain)
        return Fail(Result::InvalidCall,
                    "GetRenderTargetData: needs a render target and an off-screen plain surface");
    // glReadPixels cannot read from a multisampled framebuffer, so the resolve is left to the
    // caller.
    if (src->desc.multiSampleCount > 1)
        return Fail(Result::InvalidCall,
                    "GetRenderTargetData: resolve a multisampled target with StretchRect first");
    // Equal size and internal format mean that the pixels can be written into the destination's
    // memory as they are, with no scaling or conversion.
    if (src->desc.width != dst->desc.width || src->desc.height != dst->desc.height ||
        GetGlFormat(src->desc.format, false).internalFormat !=
            GetGlFormat(dst->desc.format, false).internalFormat)
        return Fail(Result::InvalidCall, "GetRenderTargetData: the surfaces differ in size or format");
    if (dst->locked)
        return Fail(Result::InvalidCall, "GetRenderTargetData: the destination is locked");
    GlFormat gf = GetGlFormat(dst->desc.format, false);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_ScratchFbo[0]);
    src->Attach(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    // Rows are written back to back. With GL's default alignment of 4, a row of 5 two-byte pixels
    // would take 12 bytes instead of 10.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // GL's row 0 is the surface's top row (see ShaderTranslate.cpp), so rows come out in the order the
    // caller reads them.
    glReadPixels(0, 0, static_cast<GLsizei>(src->desc.width), static_cast<GLsizei>(src->desc.height),
                 gf.format, gf.type, dst->memory.data());
    // Detached so that the scratch framebuffer does not hold on to the surface after it is
    // released.
    glFramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Framebuffer 0 is bound now, so the next draw has to bind its targets again.
    m_TargetsDirty = true;
    return Result::Ok;
}

} // namespace Detail
} // namespace Keystone::Gfx
