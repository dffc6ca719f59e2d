// Keystone::RenderBuffer: a vertex or index buffer. The base class is the memory-only buffer the
// API-free renderer creates (ready at once, a CPU copy only); the device back end derives its own
// buffer that uploads through the main-thread queue.
//
// Offsets and ranges are in elements unless the map flag kMapBytes is given. Map(first, last)
// refuses a range outside [0, count] ("Writing outside buffer").
#pragma once

#include <cstdint>

namespace Keystone
{

// Create flags.
constexpr int32_t CF_DYNAMIC = 1;
constexpr int32_t CF_INDEX32 = 2;
constexpr int32_t CF_KEEP_COPY = 4;
constexpr int32_t CF_KEEP_MEMORY_COPY = 8;

// Map flags.
constexpr int32_t kMapWrite = 1;
constexpr int32_t kMapDiscard = 4;
constexpr int32_t kMapNooverwrite = 8;
constexpr int32_t kMapRead = 0x10;
constexpr int32_t kMapBytes = 0x20;

class RenderBuffer
{
public:
    static constexpr int32_t kVertexBuffer = 0;
    static constexpr int32_t kIndexBuffer = 1;

    // A memory-only vertex buffer (kind 0) of the packed vertex type, or an index buffer (kind 1).
    RenderBuffer(int32_t kind, uint32_t count, uint32_t vertexType, int32_t createFlags, const void* source);
    virtual ~RenderBuffer();
    RenderBuffer(const RenderBuffer&) = delete;
    RenderBuffer& operator=(const RenderBuffer&) = delete;

    // Frees the old copy, allocates count x stride bytes (16-byte aligned), copies or zero-fills.
    virtual void Allocate(const void* source);
    // Unmaps, frees the copy unless a create flag keeps it, not ready.
    virtual void ReleaseData();
    // Deletes the buffer (a back end may defer it).
    virtual void Destroy();
    // Writes n units from source at first (first = n = 0: the whole buffer, in bytes).
    virtual void Update(uint32_t first, uint32_t n, const void* source, int32_t flags);
    virtual void* Map(uint32_t first, uint32_t last, int32_t flags);
    virtual void Unmap();
    virtual void Flush(uint32_t first, uint32_t n, int32_t flags);

    uint32_t GetCount() const { return m_Count; }
    uint32_t GetStride() const { return m_Stride; }
    uint32_t GetVertexType() const { return m_VertexType; }
    int32_t GetKind() const { return m_Kind; }
    int32_t GetCreateFlags() const { return m_CreateFlags; }
    uint32_t GetMapCount() const { return m_MapCount; }
    uint16_t GetDeviceStride() const { return m_DeviceStride; }
    bool IsReady() const { return m_Ready; }
    const uint8_t* GetData() const { return m_Data; }
    uint32_t GetByteSize() const { return m_Count * m_Stride; }

protected:
    // Whether [first, last) in the map's units lies within [0, count].
    bool IsInside(uint32_t first, uint32_t last, int32_t flags) const;
    uint32_t UnitSize(int32_t flags) const { return (flags & kMapBytes) != 0 ? 1 : m_Stride; }
    void FreeData();

    uint8_t* m_Data = nullptr;
    int32_t m_CreateFlags = 0;
    uint32_t m_Count = 0;
    uint32_t m_Stride = 0;
    uint32_t m_MapCount = 0;
    int32_t m_Kind = kVertexBuffer;
    uint32_t m_VertexType = 0;
    uint16_t m_DeviceStride = 0;
    bool m_Ready = false;
};

} // namespace Keystone
