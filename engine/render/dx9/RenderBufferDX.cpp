/*
 * Keeps a vertex or index buffer in two places, a CPU copy in m_Data and a device buffer, and
 * moves bytes from the first to the second. Device work from other threads goes through the
 * renderer's queue, with m_Pending set while an entry waits; Notify then creates the device buffer
 * if there is none, uploads the copy and sets m_Ready. Map hands out the CPU copy or, for a
 * dynamic buffer on the main thread, locked device memory. Changes to the CPU copy of a buffer
 * already on the device are uploaded by Flush, not by Unmap.
 */
#include "engine/render/dx9/RenderBufferDX.h"

#include <cstring>

#include "engine/kernel/Log.h"
#include "engine/render/dx9/RendererDX.h"

namespace Keystone::DX9
{

RenderBufferDX::RenderBufferDX(RendererDX* renderer, int32_t kind, uint32_t count, uint32_t vertexType,
                               int32_t createFlags, const void* source)
    : RenderBuffer(kind, count, vertexType, createFlags, nullptr), m_Renderer(renderer)
{
    // The device size is count times stride, so a zero in either is raised to 1 to avoid asking
    // for a zero-byte buffer.
    if (m_Stride == 0)
    {
        KS_LOG(ERROR, Keystone::DX9::RenderBufferDX::RenderBufferDX, 1, "%s", "Size == 0");
        m_Stride = 1;
    }
    if (m_Count == 0)
    {
        KS_LOG(ERROR, Keystone::DX9::RenderBufferDX::RenderBufferDX, 2, "%s", "Count == 0");
        m_Count = 1;
    }
    m_DeviceStride = static_cast<uint16_t>(m_Stride);
    m_Renderer->RegisterDeviceObject(this);
    m_Ready = false;
    // A static buffer without a source is not queued yet: its first Map and Unmap fill the CPU
    // copy and queue the upload.
    if (source != nullptr || IsDynamic())
    {
        Allocate(source);
        m_Pending = true;
        Post();
    }
}

RenderBufferDX::~RenderBufferDX()
{
    // Taken off the queue first, so that no waiting entry calls Notify on a destroyed object.
    m_Renderer->RemoveFromMainThread(this);
    m_Renderer->UnregisterDeviceObject(this);
    if (m_LockedDirectly)
        UnlockDevice();
    m_VertexBuffer.reset();
    m_IndexBuffer.reset();
    m_MapCount = 0;
}

bool RenderBufferDX::IsMainThread() const
{
    return m_Renderer->IsMainThread();
}

void RenderBufferDX::Post()
{
    m_Renderer->PostToMainThread(this);
}

Gfx::Result RenderBufferDX::LockDevice(uint32_t offset, uint32_t size, void** data, uint32_t flags)
{
    if (m_VertexBuffer)
        return m_VertexBuffer->Lock(offset, size, data, flags);
    if (m_IndexBuffer)
        return m_IndexBuffer->Lock(offset, size, data, flags);
    return Gfx::Result::InvalidCall;
}

Gfx::Result RenderBufferDX::UnlockDevice()
{
    if (m_VertexBuffer)
        return m_VertexBuffer->Unlock();
    if (m_IndexBuffer)
        return m_IndexBuffer->Unlock();
    return Gfx::Result::InvalidCall;
}

// The kind decides which of the two pointers is filled, so at most one is set and LockDevice and
// UnlockDevice can test them in turn. After a failure nothing is queued here; a later Unmap, Flush
// or device reset can queue another try.
bool RenderBufferDX::CreateDeviceBuffer()
{
    Gfx::Device* device = m_Renderer->GetDevice();
    const uint32_t bytes = m_Count * m_Stride;
    const uint32_t usage = IsDynamic() ? (Gfx::UsageDynamic | Gfx::UsageWriteOnly) : 0;
    Gfx::Result result = Gfx::Result::InvalidCall;
    if (device != nullptr)
    {
        if (m_Kind == kVertexBuffer)
            result = device->CreateVertexBuffer(bytes, usage, m_VertexBuffer);
        else
            result = device->CreateIndexBuffer(bytes, usage,
                                               (m_CreateFlags & CF_INDEX32) != 0 ? Gfx::IndexFormat::Index32
                                                                                 : Gfx::IndexFormat::Index16,
                                               m_IndexBuffer);
    }
    if (result != Gfx::Result::Ok)
    {
        m_Ready = false;
        m_Pending = false;
        KS_LOG(ERROR, Keystone::DX9::RenderBufferDX::Notify, 1, "Cannot create %s buffer (size: %i)",
               m_Kind == kVertexBuffer ? "Vertex" : "Index", int(bytes));
        return false;
    }
    return true;
}

void RenderBufferDX::UploadCopy(uint32_t firstByte, uint32_t bytes, uint32_t lockFlags)
{
    if (m_Data == nullptr || bytes == 0)
        return;
    void* target = nullptr;
    if (LockDevice(firstByte, bytes, &target, lockFlags) != Gfx::Result::Ok)
        return;
    std::memcpy(target, m_Data + firstByte, bytes);
    UnlockDevice();
}

void RenderBufferDX::Notify(int32_t)
{
    // Destroy left the deletion to this queue entry, so no member may be touched after it.
    if (m_DeletePending)
    {
        delete this;
        return;
    }
    // Someone may still be writing through the pointer from Map, so the upload goes back to the
    // queue and m_Pending stays set.
    if (m_MapCount > 0)
    {
        KS_LOG(WARNING, Keystone::DX9::RenderBufferDX::Notify, 2, "%s", "Buffer locked");
        Post();
        return;
    }
    const uint32_t bytes = m_Count * m_Stride;
    if (!HasDeviceBuffer())
    {
        if (!CreateDeviceBuffer())
            return;
        UploadCopy(0, bytes, IsDynamic() ? uint32_t(Gfx::LockDiscard) : 0u);
    }
    else
    {
        UploadCopy(0, bytes, Gfx::LockDiscard);
    }
    // A static buffer without CF_KEEP_COPY loses its CPU copy here; from then on Map refuses to
    // read it and Flush has no data to send.
    if (!KeepsCopy())
        FreeData();
    m_Ready = true;
    m_Pending = false;
}

void RenderBufferDX::ReleaseData()
{
    RenderBuffer::ReleaseData();
}

// Deletes at once only on the main thread, with no upload waiting on a ready device. Otherwise the
// object lives on until Notify deletes it, using the entry already queued if there is one.
void RenderBufferDX::Destroy()
{
    if (!IsMainThread() || (m_Pending && m_Renderer->IsDeviceReady()))
    {
        m_DeletePending = true;
        m_Ready = false;
        if (!m_Pending)
        {
            m_Pending = true;
            Post();
        }
        return;
    }
    delete this;
}

void* RenderBufferDX::Map(uint32_t first, uint32_t last, int32_t flags)
{
    if (m_MapCount > 0)
    {
        KS_LOG(ERROR, Keystone::DX9::RenderBufferDX::Map, 1, "%s", "Buffer already mapped");
        return nullptr;
    }
    if (first != 0 && first == last)
    {
        KS_LOG(ERROR, Keystone::DX9::RenderBufferDX::Map, 2, "%s", "Trying to lock 0 bytes");
        return nullptr;
    }
    if (!IsInside(first, last, flags))
    {
        KS_LOG(ERROR, Keystone::DX9::RenderBufferDX::Map, 3, "%s", "Writing outside buffer");
        return nullptr;
    }
    const uint32_t unit = UnitSize(flags);
    if ((flags & kMapRead) != 0 || (flags & kMapWrite) == 0)
    {
        // Reads come from the CPU copy, not the device. A static buffer neither uploaded nor
        // queued also passes, which is how it gets its first contents, since a write-only map of a
        // static buffer is refused below.
        if (KeepsCopy() || (!HasDeviceBuffer() && !m_Pending))
        {
            if (m_Data == nullptr)
                Allocate(nullptr);
            ++m_MapCount;
            return m_Data + std::size_t(first) * unit;
        }
        KS_LOG(ERROR, Keystone::DX9::RenderBufferDX::Map, 4, "%s",
               "To ReadOnly Lock a buffer, it must be created with CF_KEEP_COPY flag");
        return nullptr;
    }
    if (!IsDynamic())
    {
        KS_LOG(ERROR, Keystone::DX9::RenderBufferDX::Map, 5, "%s", "Trying to lock a static RenderBuffer");
        return nullptr;
    }
    // Before the device buffer exists, writes go to the CPU copy, which Notify uploads whole, so
    // the main thread is not required here.
    if (!HasDeviceBuffer())
    {
        KS_LOG(DEBUG, Keystone::DX9::RenderBufferDX::Map, 6, "%s", "Buffer not ready, indirect lock");
        if (m_Data == nullptr)
            Allocate(nullptr);
        ++m_MapCount;
        return m_Data + std::size_t(first) * unit;
    }
    m_Ready = false;
    if (!IsMainThread())
    {
        KS_LOG(ERROR, Keystone::DX9::RenderBufferDX::Map, 7, "%s",
               "DirectLock can only be used in MainThread");
        return nullptr;
    }
    // Discard wins if both flags are set. It gives up the old contents, while no-overwrite
    // promises to leave alone data the device may still be reading.
    const uint32_t lockFlags = (flags & kMapDiscard) != 0       ? Gfx::LockDiscard
                               : (flags & kMapNooverwrite) != 0 ? Gfx::LockNoOverwrite
                                                                : 0u;
    void* data = nullptr;
    // The last element is exclusive: first 10, last 25 and a unit of 32 bytes lock 480 bytes from
    // offset 320.
    const uint32_t offset = first * unit;
    const uint32_t size = (last - first) * unit;
    if (size == 0 || LockDevice(offset, size, &data, lockFlags) != Gfx::Result::Ok)
    {
        m_Ready = true;
        return nullptr;
    }
    ++m_MapCount;
    m_LockedDirectly = true;
    return data;
}

void RenderBufferDX::Unmap()
{
    if (m_MapCount == 0)
    {
        KS_LOG(ERROR, Keystone::DX9::RenderBufferDX::Unmap, 1, "%s", "Buffer not locked");
        return;
    }
    --m_MapCount;
    if (!HasDeviceBuffer() && !m_Pending)
    {
        m_Pending = true;
        Post();
    }
    if (m_LockedDirectly)
    {
        if (!IsMainThread())
        {
            KS_LOG(ERROR, Keystone::DX9::RenderBufferDX::Unmap, 2, "%s",
                   "Trying to unlock from another thread");
            // The count is put back because the device memory is still locked; the main thread can
            // then unmap it properly.
            ++m_MapCount;
            return;
        }
        UnlockDevice();
        m_LockedDirectly = false;
    }
    // With an upload queued, Notify sets m_Ready once the data is on the device.
    if (!m_Pending)
        m_Ready = true;
}

void RenderBufferDX::Flush(uint32_t first, uint32_t n, int32_t flags)
{
    if (m_Pending)
    {
        KS_LOG(WARNING, Keystone::DX9::RenderBufferDX::Flush, 1, "%s", "Buffer isn't ready");
        return;
    }
    if (m_Data == nullptr)
    {
        KS_LOG(ERROR, Keystone::DX9::RenderBufferDX::Flush, 2, "%s", "Data is NULL");
        return;
    }
    if (m_MapCount > 0)
    {
        KS_LOG(ERROR, Keystone::DX9::RenderBufferDX::Flush, 3, "%s", "Buffer is locked");
        return;
    }
    if (!IsInside(first, first + n, flags))
    {
        KS_LOG(ERROR, Keystone::DX9::RenderBufferDX::Flush, 4, "%s", "Writing outside buffer");
        return;
    }
    if (IsMainThread() && HasDeviceBuffer())
    {
        uint32_t firstByte = first * UnitSize(flags);
        uint32_t bytes = n * UnitSize(flags);
        // Zero for both means the whole buffer: 100 elements with a stride of 32 upload 3200
        // bytes.
        if (first == 0 && n == 0)
            bytes = m_Count * m_Stride;
        UploadCopy(firstByte, bytes, 0);
        return;
    }
    // The range is not kept for the queue: Notify uploads the whole copy.
    m_Pending = true;
    Post();
}

void RenderBufferDX::ReleaseDeviceBuffer()
{
    if (!HasDeviceBuffer())
        return;
    if (!IsMainThread())
    {
        KS_LOG(ERROR, Keystone::DX9::RenderBufferDX::OnDeviceLost, 1, "%s",
               "Trying to release a buffer from other thread");
        return;
    }
    // The pointer Map returned dies with the device buffer, so the map is ended here and a later
    // Unmap only logs an error.
    if (m_LockedDirectly)
    {
        UnlockDevice();
        m_LockedDirectly = false;
        m_MapCount = 0;
    }
    m_VertexBuffer.reset();
    m_IndexBuffer.reset();
}

void RenderBufferDX::OnDeviceLost()
{
    if (!IsDynamic())
        return;
    ReleaseDeviceBuffer();
    m_Ready = false;
}

void RenderBufferDX::OnDeviceReset()
{
    // An upload already queued finds no device buffer and makes it again, so a second entry is not
    // needed.
    if (!IsDynamic() || m_Pending)
        return;
    m_Pending = true;
    Post();
}

void RenderBufferDX::OnDeviceDestroyed()
{
    ReleaseDeviceBuffer();
    m_Ready = false;
}

} // namespace Keystone::DX9
