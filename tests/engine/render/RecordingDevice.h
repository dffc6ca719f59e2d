// A device that draws nothing and records every call that reaches it, one line per call, for the
// tests that check which device calls the renderer makes. Resources are plain memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/render/dx9/RendererDX.h"
#include "platform/gfx/Device.h"

namespace Keystone::Test
{

// The record of calls, one line per call. A whole frame makes thousands of calls, and benchmarks
// drive frames through this device: a call keeps its format (a literal) and its whole-number
// arguments, and becomes its line only when read, so that recording costs a copy of a few words.
// Reads behave as a list of the lines.
class RecordedCalls
{
public:
    // DrawIndexedPrimitive uses all six. Raising this enlarges each Call, whatever its own number
    // of arguments.
    static constexpr std::size_t kMaxArgs = 6;

    std::size_t size() const { return m_Calls.size(); }
    bool empty() const { return m_Calls.empty(); }
    // Both lists go together, because a call added as a whole line holds an index into m_Lines.
    void clear()
    {
        m_Calls.clear();
        m_Lines.clear();
    }
    // The text is built anew at each read and returned by value, so keep the string when it is
    // needed more than once. The index must be below size(), and back() needs at least one call.
    std::string operator[](std::size_t index) const { return Line(m_Calls[index]); }
    std::string back() const { return Line(m_Calls.back()); }

    // Dereferencing gives a temporary string, not a reference to a stored one, which is why this
    // is an input iterator. It holds an index rather than a pointer into the vector, so calls
    // added later don't invalidate it.
    class const_iterator
    {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = std::string;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string;

        const_iterator(const RecordedCalls* owner, std::size_t index) : m_Owner(owner), m_Index(index) {}
        std::string operator*() const { return (*m_Owner)[m_Index]; }
        const_iterator& operator++()
        {
            ++m_Index;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator was = *this;
            ++m_Index;
            return was;
        }
        // The owner is not compared, so comparing iterators makes sense just within one record.
        bool operator==(const const_iterator& other) const { return m_Index == other.m_Index; }
        bool operator!=(const const_iterator& other) const { return m_Index != other.m_Index; }

    private:
        const RecordedCalls* m_Owner;
        std::size_t m_Index;
    };
    using iterator = const_iterator;
    using value_type = std::string;
    const_iterator begin() const { return {this, 0}; }
    // The size is taken when end() is called: a loop over the record does not reach calls added
    // while it runs.
    const_iterator end() const { return {this, m_Calls.size()}; }

    // A line as it stands (kept whole).
    void Add(const std::string& line)
    {
        // With a null format, count is the line's index in m_Lines, so it must be read before the
        // line is pushed.
        m_Calls.push_back(Call{nullptr, uint32_t(m_Lines.size()), {}});
        m_Lines.push_back(line);
    }
    // A line from a literal format of %u, %d and %X conversions (width and fill allowed) and its
    // arguments, made when read.
    template <class... A>
    void Add(const char* format, A... args)
    {
        // The format pointer is kept, not the text, so it must outlive the record, as a literal
        // does. Arguments are cut to 32 bits: a negative int is kept as its two's complement and a
        // bool becomes 0 or 1, but a float would lose its fraction. Slots without an argument are
        // zero.
        static_assert(sizeof...(A) <= kMaxArgs, "too many arguments for a recorded call");
        Call call{format, uint32_t(sizeof...(A)), {static_cast<uint32_t>(args)...}};
        m_Calls.push_back(call);
    }
    // Whether a line starts with the prefix, read without making the line where the format's
    // text before its first conversion is the whole prefix.
    bool StartsWith(std::size_t index, const std::string& prefix) const
    {
        // For "RS %u %u" the fixed text is "RS ", three characters. The prefix "RS " is settled by
        // strncmp on the format, while "RS 7" reaches into the first argument and needs the line
        // made. An empty prefix matches any call.
        const Call& call = m_Calls[index];
        if (call.format != nullptr)
        {
            const char* conversion = std::strchr(call.format, '%');
            const std::size_t fixed = conversion != nullptr ? std::size_t(conversion - call.format) : std::strlen(call.format);
            if (prefix.size() <= fixed)
                return std::strncmp(call.format, prefix.c_str(), prefix.size()) == 0;
        }
        // With position 0, rfind tries the start of the line alone and does not search further on.
        return Line(call).rfind(prefix, 0) == 0;
    }
    // The iterators don't convert to strings, so the braces pick vector's range constructor rather
    // than a list of two lines.
    std::vector<std::string> ToStrings() const { return {begin(), end()}; }

    // Compares the finished text, so it makes no difference whether a line was added whole or
    // through a format. Sizes are compared first, which keeps calls[i] in range.
    friend bool operator==(const RecordedCalls& calls, const std::vector<std::string>& lines)
    {
        if (calls.size() != lines.size())
            return false;
        for (std::size_t i = 0; i < lines.size(); ++i)
        {
            if (calls[i] != lines[i])
                return false;
        }
        return true;
    }
    // GoogleTest finds this by argument-dependent lookup and uses it to show the lines when an
    // expectation on the record fails.
    friend void PrintTo(const RecordedCalls& calls, std::ostream* out)
    {
        *out << "{";
        for (std::size_t i = 0; i < calls.size(); ++i)
            *out << (i == 0 ? " \"" : ", \"") << calls[i] << "\"";
        *out << " }";
    }

private:
    // Plain words without a string, so adding a call needs no allocation of its own beyond the
    // vector's growth.
    struct Call
    {
        const char* format; // null: the line is m_Lines[count]
        // The number of arguments given, or the line's index in m_Lines when format is null.
        uint32_t count;
        // Raw 32-bit values; the conversion letter in the format decides whether one is read as
        // signed.
        uint32_t args[kMaxArgs];
    };

    // Each conversion goes to snprintf on its own, because an array of arguments can't be handed
    // to a single variadic call. "Clear %u %08X" with 3 and 255 becomes "Clear 3 000000FF".
    std::string Line(const Call& call) const
    {
        if (call.format == nullptr)
            return m_Lines[call.count];
        std::string line;
        uint32_t next = 0;
        for (const char* c = call.format; *c != '\0'; ++c)
        {
            if (*c != '%')
            {
                line += *c;
                continue;
            }
            // One conversion: its flags and width, then d, u or X.
            char conversion[16] = {'%'};
            std::size_t length = 1;
            // strchr also finds the terminator of its own string, so the end of the format is
            // tested separately. The limit stops length at 14, leaving the last two of the 16
            // places for the type letter and the null.
            while (c[1] != '\0' && std::strchr("0123456789", c[1]) != nullptr && length < sizeof conversion - 2)
                conversion[length++] = *++c;
            // A conversion letter must follow the digits: the walk steps onto it here, and the
            // outer loop then goes on behind it.
            const char type = *++c;
            conversion[length++] = type;
            conversion[length] = '\0';
            // Arguments are used up in order; a conversion beyond the last one prints 0.
            const uint32_t value = next < call.count ? call.args[next++] : 0;
            char text[32];
            // Going back through int32_t restores the sign: -4 was stored as 4294967292 and prints
            // as -4.
            if (type == 'd')
                std::snprintf(text, sizeof text, conversion, int(int32_t(value)));
            else
                std::snprintf(text, sizeof text, conversion, unsigned(value));
            line += text;
        }
        return line;
    }

    // In the order the calls were made; the position here is the index that readers use.
    std::vector<Call> m_Calls;
    // Holds just the lines added whole, so its indices differ from those of m_Calls once formatted
    // calls are mixed in.
    std::vector<std::string> m_Lines;
};

// Stands in for a device where the order and arguments of calls matter, not the picture. Setters
// report Ok, but render states are the one kind of state kept for reading back; getters for
// samplers, textures, targets and the viewport return fixed defaults. Creating resources, texture
// stage states, lights, materials and GetRenderTargetData leave no line in the record.
class RecordingDevice : public Gfx::Device
{
public:
    // Open to the tests, which can clear it after setup so that what follows starts from an empty
    // list.
    RecordedCalls calls;
    Gfx::DeviceCaps caps;
    Gfx::PresentParams params;
    // Bit n stands for n samples, so the default of 20 accepts 2 and 4. A test can change it to
    // steer CheckMultiSample.
    uint32_t supportedSamples = (1u << 2) | (1u << 4); // sample counts the "adapter" accepts
    std::string lastError;

    // Carries a description and no pixels, so locking fails. Reading back a picture, as
    // ReadBackBuffer does, needs a device with real surfaces.
    struct FakeSurface : Gfx::Surface
    {
        Gfx::SurfaceDesc desc;
        Gfx::SurfaceDesc GetDesc() const override { return desc; }
        Gfx::Result LockRect(Gfx::LockedRect&, const Gfx::Rect*, uint32_t) override
        {
            return Gfx::Result::InvalidCall;
        }
        Gfx::Result UnlockRect() override { return Gfx::Result::InvalidCall; }
    };
    // The storage shared by both buffer kinds, mixed in as a second base beside the device
    // interface.
    struct FakeBuffer
    {
        std::vector<uint8_t> bytes;
        uint32_t usage = 0;
    };
    struct FakeVertexBuffer : Gfx::VertexBuffer, FakeBuffer
    {
        uint32_t GetSize() const override { return uint32_t(bytes.size()); }
        uint32_t GetUsage() const override { return usage; }
        // Hands out the buffer's own memory at the offset. The size and flags are ignored, so
        // earlier contents stay whatever the flags ask for, and the offset must lie within the
        // buffer.
        Gfx::Result Lock(uint32_t offset, uint32_t, void** data, uint32_t) override
        {
            *data = bytes.data() + offset;
            return Gfx::Result::Ok;
        }
        Gfx::Result Unlock() override { return Gfx::Result::Ok; }
    };
    struct FakeIndexBuffer : Gfx::IndexBuffer, FakeBuffer
    {
        Gfx::IndexFormat format = Gfx::IndexFormat::Index16;
        uint32_t GetSize() const override { return uint32_t(bytes.size()); }
        uint32_t GetUsage() const override { return usage; }
        Gfx::IndexFormat GetFormat() const override { return format; }
        Gfx::Result Lock(uint32_t offset, uint32_t, void** data, uint32_t) override
        {
            *data = bytes.data() + offset;
            return Gfx::Result::Ok;
        }
        Gfx::Result Unlock() override { return Gfx::Result::Ok; }
    };
    struct FakeDeclaration : Gfx::VertexDeclaration
    {
        // A copy, because the span passed at creation doesn't own its elements.
        std::vector<Gfx::VertexElement> elements;
        std::span<const Gfx::VertexElement> GetElements() const override { return elements; }
    };
    struct FakeVertexShader : Gfx::VertexShader
    {
        std::string glsl;
        const std::string& GetGlsl() const override { return glsl; }
    };
    struct FakePixelShader : Gfx::PixelShader
    {
        std::string glsl;
        const std::string& GetGlsl() const override { return glsl; }
    };

    // params is set in the initialiser list, before MakeBackBuffer reads the size and sample count
    // from it.
    explicit RecordingDevice(const Gfx::PresentParams& p) : params(p)
    {
        caps.maxTextureWidth = caps.maxTextureHeight = 4096;
        caps.maxAnisotropy = 16;
        // Matches the highest bit set in supportedSamples; change the two together.
        caps.maxMultiSample = 4;
        MakeBackBuffer();
    }

    // For text put together by the caller, which is copied. Recordf stores the format pointer and
    // the numbers instead, so prefer it on paths that run often.
    void Record(const std::string& line) { calls.Add(line); }
    template <class... A>
    void Recordf(const char* format, A... args)
    {
        calls.Add(format, args...);
    }
    // Lines recorded that start with the prefix.
    std::vector<std::string> With(const std::string& prefix) const
    {
        // A prefix can cover more than one kind of call: "SetStreamSource" also matches the
        // SetStreamSourceFreq lines, while "SetStreamSource " with the space does not.
        std::vector<std::string> out;
        for (std::size_t i = 0; i < calls.size(); ++i)
            if (calls.StartsWith(i, prefix))
                out.push_back(calls[i]);
        return out;
    }
    // How many lines start with the prefix.
    std::size_t CountWith(const std::string& prefix) const
    {
        // Makes no text as long as the prefix ends before the first conversion, so counting a call
        // by its name stays cheap over a long record.
        std::size_t count = 0;
        for (std::size_t i = 0; i < calls.size(); ++i)
            count += calls.StartsWith(i, prefix) ? 1 : 0;
        return count;
    }
    bool Has(const std::string& line) const
    {
        // Matches the whole line, arguments included, and makes each line in turn until one fits.
        for (const std::string& c : calls)
            if (c == line)
                return true;
        return false;
    }

    void SetLogCallback(Gfx::LogCallback) override {}
    const std::string& GetLastError() const override { return lastError; }
    bool IsOwnerThread() const override { return true; }
    const Gfx::DeviceCaps& GetCaps() const override { return caps; }
    bool CheckFormat(Gfx::Format, uint32_t, Gfx::ResourceType) const override { return true; }
    bool CheckMultiSample(Gfx::Format, uint32_t samples) const override
    {
        // Shifting a 32-bit value by 32 or more is undefined, so larger counts are refused first.
        // 4 tests bit 4 (16) and passes by default; 8 tests bit 8 and fails.
        return samples < 32 && (supportedSamples & (1u << samples)) != 0;
    }
    Gfx::Result TestCooperativeLevel() override { return Gfx::Result::Ok; }
    Gfx::Result Reset(const Gfx::PresentParams& p) override
    {
        // Stored first, since MakeBackBuffer works from params. The record and the render states
        // carry on through a reset.
        params = p;
        Recordf("Reset %ux%u samples %u vsync %d", p.backBufferWidth, p.backBufferHeight, p.multiSampleCount,
                int(p.vsync));
        // Replaces the surface, so a pointer obtained from GetBackBuffer before the reset is
        // dangling afterwards.
        MakeBackBuffer();
        return Gfx::Result::Ok;
    }
    const Gfx::PresentParams& GetPresentParams() const override { return params; }
    Gfx::Result BeginScene() override
    {
        Recordf("BeginScene");
        return Gfx::Result::Ok;
    }
    Gfx::Result EndScene() override
    {
        Recordf("EndScene");
        return Gfx::Result::Ok;
    }
    Gfx::Result Present() override
    {
        Recordf("Present");
        return Gfx::Result::Ok;
    }
    // The device keeps ownership; the pointer lasts until the next Reset or the device's end.
    Gfx::Surface* GetBackBuffer() override { return m_BackBuffer.get(); }

    // Texture creation of each kind fails and leaves the output pointer untouched, so code driven
    // through this device has to cope with having no textures.
    Gfx::Result CreateTexture(uint32_t, uint32_t, uint32_t, uint32_t, Gfx::Format,
                              std::unique_ptr<Gfx::Texture>&) override
    {
        return Gfx::Result::NotAvailable;
    }
    Gfx::Result CreateCubeTexture(uint32_t, uint32_t, uint32_t, Gfx::Format,
                                  std::unique_ptr<Gfx::CubeTexture>&) override
    {
        return Gfx::Result::NotAvailable;
    }
    Gfx::Result CreateVolumeTexture(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, Gfx::Format,
                                    std::unique_ptr<Gfx::VolumeTexture>&) override
    {
        return Gfx::Result::NotAvailable;
    }
    Gfx::Result CreateRenderTarget(uint32_t w, uint32_t h, Gfx::Format f, uint32_t s,
                                   std::unique_ptr<Gfx::Surface>& out) override
    {
        out = MakeSurface(w, h, f, s);
        return Gfx::Result::Ok;
    }
    Gfx::Result CreateDepthStencilSurface(uint32_t w, uint32_t h, Gfx::Format f, uint32_t s,
                                          std::unique_ptr<Gfx::Surface>& out) override
    {
        out = MakeSurface(w, h, f, s);
        return Gfx::Result::Ok;
    }
    Gfx::Result CreateOffscreenPlainSurface(uint32_t w, uint32_t h, Gfx::Format f,
                                            std::unique_ptr<Gfx::Surface>& out) override
    {
        out = MakeSurface(w, h, f, 1);
        return Gfx::Result::Ok;
    }
    Gfx::Result CreateVertexBuffer(uint32_t bytes, uint32_t usage,
                                   std::unique_ptr<Gfx::VertexBuffer>& out) override
    {
        auto b = std::make_unique<FakeVertexBuffer>();
        // resize fills the new bytes with zeros, so a buffer reads as zeros until something is
        // written.
        b->bytes.resize(bytes);
        b->usage = usage;
        out = std::move(b);
        return Gfx::Result::Ok;
    }
    Gfx::Result CreateIndexBuffer(uint32_t bytes, uint32_t usage, Gfx::IndexFormat format,
                                  std::unique_ptr<Gfx::IndexBuffer>& out) override
    {
        auto b = std::make_unique<FakeIndexBuffer>();
        b->bytes.resize(bytes);
        b->usage = usage;
        b->format = format;
        out = std::move(b);
        return Gfx::Result::Ok;
    }
    Gfx::Result CreateVertexDeclaration(std::span<const Gfx::VertexElement> elements,
                                        std::unique_ptr<Gfx::VertexDeclaration>& out) override
    {
        auto d = std::make_unique<FakeDeclaration>();
        d->elements.assign(elements.begin(), elements.end());
        out = std::move(d);
        return Gfx::Result::Ok;
    }
    // The bytecode is not looked at: any input gives a shader object, so a broken shader goes
    // unnoticed here.
    Gfx::Result CreateVertexShader(std::span<const uint32_t>,
                                   std::unique_ptr<Gfx::VertexShader>& out) override
    {
        out = std::make_unique<FakeVertexShader>();
        return Gfx::Result::Ok;
    }
    Gfx::Result CreatePixelShader(std::span<const uint32_t>, std::unique_ptr<Gfx::PixelShader>& out) override
    {
        out = std::make_unique<FakePixelShader>();
        return Gfx::Result::Ok;
    }
    // Shaders translated ahead (the shader variants' path).
    Gfx::Result CreateVertexShader(const Gfx::PreparedShader&, std::unique_ptr<Gfx::VertexShader>& out) override
    {
        out = std::make_unique<FakeVertexShader>();
        return Gfx::Result::Ok;
    }
    Gfx::Result CreatePixelShader(const Gfx::PreparedShader&, std::unique_ptr<Gfx::PixelShader>& out) override
    {
        out = std::make_unique<FakePixelShader>();
        return Gfx::Result::Ok;
    }

    Gfx::Result SetRenderState(Gfx::RenderState state, uint32_t value) override
    {
        // Recorded even when the value equals the current one, so a test can see redundant state
        // changes.
        Recordf("RS %u %u", unsigned(state), value);
        // The state is the index itself and must be below RenderState::Count.
        m_States[unsigned(state)] = value;
        return Gfx::Result::Ok;
    }
    // Gives 0 for a state not set yet, not the default a real device would have.
    uint32_t GetRenderState(Gfx::RenderState state) const override { return m_States[unsigned(state)]; }
    Gfx::Result SetSamplerState(uint32_t sampler, Gfx::SamplerState state, uint32_t value) override
    {
        Recordf("SS %u %u %u", sampler, unsigned(state), value);
        return Gfx::Result::Ok;
    }
    // Sampler states are recorded but not kept, so this can't confirm an earlier SetSamplerState.
    uint32_t GetSamplerState(uint32_t, Gfx::SamplerState) const override { return 0; }
    Gfx::Result SetTexture(uint32_t sampler, Gfx::BaseTexture* texture) override
    {
        // Pointers are recorded as 1 or 0, here and in the other setters, because addresses would
        // differ from run to run.
        Recordf("SetTexture %u %d", sampler, texture != nullptr);
        return Gfx::Result::Ok;
    }
    Gfx::BaseTexture* GetTexture(uint32_t) const override { return nullptr; }
    Gfx::Result SetTextureStageState(uint32_t, uint32_t, uint32_t) override { return Gfx::Result::Ok; }
    uint32_t GetTextureStageState(uint32_t, uint32_t) const override { return 0; }
    Gfx::Result SetTransform(Gfx::TransformType type, const float*) override
    {
        // Names the transform but not its matrix, so a changed matrix gives the same line.
        Recordf("SetTransform %u", unsigned(type));
        return Gfx::Result::Ok;
    }
    Gfx::Result SetLight(uint32_t, const Gfx::Light&) override { return Gfx::Result::Ok; }
    Gfx::Result LightEnable(uint32_t, bool) override { return Gfx::Result::Ok; }
    Gfx::Result SetMaterial(const Gfx::Material&) override { return Gfx::Result::Ok; }
    Gfx::Result SetFVF(uint32_t fvf) override
    {
        Recordf("SetFVF %u", fvf);
        return Gfx::Result::Ok;
    }
    Gfx::Result SetRenderTarget(uint32_t index, Gfx::Surface* surface) override
    {
        Recordf("SetRenderTarget %u %d", index, surface != nullptr);
        return Gfx::Result::Ok;
    }
    // Null even after SetRenderTarget, so code that saves the target and puts it back will record
    // a set to null.
    Gfx::Surface* GetRenderTarget(uint32_t) const override { return nullptr; }
    Gfx::Result SetDepthStencilSurface(Gfx::Surface* surface) override
    {
        Recordf("SetDepthStencilSurface %d", surface != nullptr);
        return Gfx::Result::Ok;
    }
    Gfx::Surface* GetDepthStencilSurface() const override { return nullptr; }
    Gfx::Result SetViewport(const Gfx::Viewport& v) override
    {
        Recordf("SetViewport %u %u %u %u", v.x, v.y, v.width, v.height);
        return Gfx::Result::Ok;
    }
    Gfx::Viewport GetViewport() const override { return {}; }
    Gfx::Result SetScissorRect(const Gfx::Rect& r) override
    {
        // %d keeps the sign, so an edge left of or above the origin reads as a negative number.
        Recordf("SetScissorRect %d %d %d %d", r.left, r.top, r.right, r.bottom);
        return Gfx::Result::Ok;
    }
    Gfx::Result SetVertexDeclaration(Gfx::VertexDeclaration* d) override
    {
        Recordf("SetVertexDeclaration %d", d != nullptr);
        return Gfx::Result::Ok;
    }
    Gfx::Result SetStreamSource(uint32_t stream, Gfx::VertexBuffer* b, uint32_t offset,
                                uint32_t stride) override
    {
        Recordf("SetStreamSource %u %d %u %u", stream, b != nullptr, offset, stride);
        return Gfx::Result::Ok;
    }
    Gfx::Result SetStreamSourceFreq(uint32_t stream, uint32_t setting) override
    {
        Recordf("SetStreamSourceFreq %u %u", stream, setting);
        return Gfx::Result::Ok;
    }
    Gfx::Result SetIndices(Gfx::IndexBuffer* b) override
    {
        Recordf("SetIndices %d", b != nullptr);
        return Gfx::Result::Ok;
    }
    Gfx::Result SetVertexShader(Gfx::VertexShader* s) override
    {
        Recordf("SetVertexShader %d", s != nullptr);
        return Gfx::Result::Ok;
    }
    Gfx::Result SetPixelShader(Gfx::PixelShader* s) override
    {
        Recordf("SetPixelShader %d", s != nullptr);
        return Gfx::Result::Ok;
    }
    Gfx::Result SetVertexShaderConstantF(uint32_t start, const float*, uint32_t count) override
    {
        // This and the other constant setters record the range but not the values: two uploads of
        // different data to one range give equal lines.
        Recordf("VSConstF %u %u", start, count);
        return Gfx::Result::Ok;
    }
    Gfx::Result SetVertexShaderConstantI(uint32_t start, const int32_t*, uint32_t count) override
    {
        Recordf("VSConstI %u %u", start, count);
        return Gfx::Result::Ok;
    }
    Gfx::Result SetVertexShaderConstantB(uint32_t start, const int32_t*, uint32_t count) override
    {
        Recordf("VSConstB %u %u", start, count);
        return Gfx::Result::Ok;
    }
    Gfx::Result SetPixelShaderConstantF(uint32_t start, const float*, uint32_t count) override
    {
        Recordf("PSConstF %u %u", start, count);
        return Gfx::Result::Ok;
    }
    Gfx::Result SetPixelShaderConstantI(uint32_t start, const int32_t*, uint32_t count) override
    {
        Recordf("PSConstI %u %u", start, count);
        return Gfx::Result::Ok;
    }
    Gfx::Result SetPixelShaderConstantB(uint32_t start, const int32_t*, uint32_t count) override
    {
        Recordf("PSConstB %u %u", start, count);
        return Gfx::Result::Ok;
    }
    Gfx::Result Clear(uint32_t flags, uint32_t color, float, uint32_t) override
    {
        // The colour is padded to eight hex digits, so a zero alpha stays visible, as in 00FF0000.
        // Depth and stencil are left out of the line.
        Recordf("Clear %u %08X", flags, color);
        return Gfx::Result::Ok;
    }
    Gfx::Result DrawPrimitive(Gfx::PrimitiveType type, uint32_t start, uint32_t count) override
    {
        Recordf("DrawPrimitive %u %u %u", unsigned(type), start, count);
        return Gfx::Result::Ok;
    }
    Gfx::Result DrawIndexedPrimitive(Gfx::PrimitiveType type, int32_t baseVertex, uint32_t minIndex,
                                     uint32_t numVertices, uint32_t startIndex, uint32_t count) override
    {
        // baseVertex is the one signed argument, hence its %d among the %u.
        Recordf("DrawIndexedPrimitive %u %d %u %u %u %u", unsigned(type), baseVertex, minIndex, numVertices,
                startIndex, count);
        return Gfx::Result::Ok;
    }
    Gfx::Result StretchRect(Gfx::Surface*, const Gfx::Rect*, Gfx::Surface*, const Gfx::Rect*,
                            Gfx::TextureFilter) override
    {
        Recordf("StretchRect");
        return Gfx::Result::Ok;
    }
    // Reports Ok without copying, as the surfaces have no pixels.
    Gfx::Result GetRenderTargetData(Gfx::Surface*, Gfx::Surface*) override { return Gfx::Result::Ok; }

private:
    static std::unique_ptr<FakeSurface> MakeSurface(uint32_t w, uint32_t h, Gfx::Format f, uint32_t s)
    {
        auto surface = std::make_unique<FakeSurface>();
        surface->desc.width = w;
        surface->desc.height = h;
        surface->desc.format = f;
        // A count of 0 is stored as 1, so a description always has at least one sample.
        surface->desc.multiSampleCount = s == 0 ? 1 : s;
        return surface;
    }
    void MakeBackBuffer()
    {
        // A zero size gives a 1-pixel side, so the back buffer is never empty; GetPresentParams
        // still returns the zero.
        m_BackBuffer = MakeSurface(params.backBufferWidth == 0 ? 1 : params.backBufferWidth,
                                   params.backBufferHeight == 0 ? 1 : params.backBufferHeight,
                                   Gfx::Format::X8R8G8B8, params.multiSampleCount);
    }

    std::unique_ptr<FakeSurface> m_BackBuffer;
    // Zeroed at construction, one slot per render state.
    uint32_t m_States[unsigned(Gfx::RenderState::Count)] = {};
};

// Makes the renderer's devices RecordingDevices from now on; the last one made is
// LastRecordingDevice() (null before the first).
inline RecordingDevice*& LastRecordingDevice()
{
    // A static local of an inline function is one object across the program, so each test source
    // sees the same pointer. It doesn't own the device and is left dangling once the renderer
    // destroys it.
    static RecordingDevice* last = nullptr;
    return last;
}

// Call this before the renderer creates its device; one already made is not replaced.
inline void UseRecordingDevice()
{
    DX9::RendererDX::SetDeviceFactory(
        [](void*, const Gfx::PresentParams& params, std::unique_ptr<Gfx::Device>& out)
        {
            auto made = std::make_unique<RecordingDevice>(params);
            // Taken before the move below, which leaves made empty.
            LastRecordingDevice() = made.get();
            out = std::move(made);
            return Gfx::Result::Ok;
        });
}

} // namespace Keystone::Test
