/*
 * Keeps a vertex or index buffer as one block of CPU memory. Update goes through Map, which checks
 * the range and allocates on first use, then Unmap, which lowers the count of open mappings.
 */
#include "engine/render/RenderBuffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/kernel/Log.h"
#include "engine/render/VertexFormats.h"

namespace Keystone
{

RenderBuffer::RenderBuffer(int32_t kind, uint32_t count, uint32_t vertexType, int32_t createFlags,
                           const void* source)
    : m_CreateFlags(createFlags), m_Count(count), m_Kind(kind)
{
    if (kind == kVertexBuffer)
    {
        m_VertexType = vertexType;
        m_Stride = VertexFormats::GetVertexStride(vertexType);
    }
    else
    {
        // Index buffers leave m_VertexType at 0; their stride comes from the flag alone.
        m_Stride = (createFlags & CF_INDEX32) != 0 ? 4 : 2;
    }
    m_DeviceStride = static_cast<uint16_t>(m_Stride);
    m_Ready = true;
    // Without a source, allocation waits for the first Map. Called from the constructor, this
    // reaches the base Allocate even for a derived buffer.
    if (source != nullptr)
        Allocate(source);
}

RenderBuffer::~RenderBuffer()
{
    FreeData();
}

void RenderBuffer::FreeData()
{
    std::free(m_Data);
    m_Data = nullptr;
}

void RenderBuffer::Allocate(const void* source)
{
    // The old block goes first, so the source must not point into it.
    FreeData();
    const std::size_t bytes = std::size_t(m_Count) * m_Stride;
    // aligned_alloc wants a multiple of the alignment.
    const std::size_t rounded = ((bytes == 0 ? 1 : bytes) + 15) & ~std::size_t{15};
    // Three 28-byte vertices take 84 bytes, rounded to 96; an empty buffer still gets 16.
    m_Data = static_cast<uint8_t*>(std::aligned_alloc(16, rounded));
    if (m_Data == nullptr)
        throw std::bad_alloc();
    if (source != nullptr)
        std::memcpy(m_Data, source, bytes);
    else
        std::memset(m_Data, 0, rounded);
}

void RenderBuffer::ReleaseData()
{
    while (m_MapCount > 0)
        Unmap();
    if ((m_CreateFlags & (CF_DYNAMIC | CF_KEEP_COPY | CF_KEEP_MEMORY_COPY)) == 0)
        FreeData();
    m_Ready = false;
}

void RenderBuffer::Destroy()
{
    delete this;
}

bool RenderBuffer::IsInside(uint32_t first, uint32_t last, int32_t flags) const
{
    const uint64_t limit = (flags & kMapBytes) != 0 ? uint64_t(m_Count) * m_Stride : m_Count;
    // Six 28-byte elements give a limit of 6, or 168 with kMapBytes. An empty range at the limit
    // passes.
    return first <= last && last <= limit;
}

void RenderBuffer::Update(uint32_t first, uint32_t n, const void* source, int32_t flags)
{
    if (first == 0 && n == 0)
    {
        n = m_Count * m_Stride;
        // The flag must be set before the copy below, where UnitSize would otherwise scale n by
        // the stride again.
        flags |= kMapBytes;
    }
    void* target = Map(first, first + n, flags & ~kMapRead);
    if (target == nullptr)
        return;
    std::memcpy(target, source, std::size_t(n) * UnitSize(flags));
    Unmap();
}

void* RenderBuffer::Map(uint32_t first, uint32_t last, int32_t flags)
{
    if (!IsInside(first, last, flags))
    {
        KS_LOG(ERROR, Keystone::RenderBuffer::Map, 1, "%s", "Writing outside buffer");
        return nullptr;
    }
    if (m_Data == nullptr)
        Allocate(nullptr);
    ++m_MapCount;
    return m_Data + std::size_t(first) * UnitSize(flags);
}

void RenderBuffer::Unmap()
{
    // A surplus Unmap is ignored, so the unsigned count cannot wrap.
    if (m_MapCount > 0)
        --m_MapCount;
}

// Map hands out m_Data itself, so writes need no further transfer here.
void RenderBuffer::Flush(uint32_t, uint32_t, int32_t) {}

} // namespace Keystone
