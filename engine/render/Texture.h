// The texture face the renderer binds: the device-texture record (the device texture and the
// colour and depth surfaces per face) and the sampling parameters read when a texture is bound.
// Texture resources and render-texture resources build on these.
#pragma once

#include <cstdint>

namespace Keystone
{

namespace Gfx
{
class BaseTexture;
class Surface;
} // namespace Gfx

struct DeviceTextureRecord
{
    static constexpr uint32_t kMaxFaces = 6;
    uint16_t colourSurfaceCount = 0;
    uint16_t depthSurfaceCount = 0;
    Gfx::BaseTexture* baseTexture = nullptr;
    Gfx::Surface* colourSurfaces[kMaxFaces] = {};
    Gfx::Surface* depthSurfaces[kMaxFaces] = {};

    bool HasSurface() const
    {
        return baseTexture != nullptr || colourSurfaces[0] != nullptr || depthSurfaces[0] != nullptr;
    }
};

class BaseTexture
{
public:
    virtual ~BaseTexture() = default;
    // Null while the texture has no device data.
    virtual DeviceTextureRecord* GetDeviceTexture() { return nullptr; }
    // Asks for the texture to be loaded (when it is not) and resets its idle timer.
    virtual void MakeLoaded() {}
    virtual uint32_t GetWidth() const { return m_Width == 0 ? 1 : m_Width; }
    virtual uint32_t GetHeight() const { return m_Height == 0 ? 1 : m_Height; }
    bool IsReady() const { return m_Ready; }
    // Not ready yet but on its way (loading, or waiting for its upload): true, and what is still
    // queued for it goes first, since a frame waits for it. False when nothing is coming.
    virtual bool Hurry() { return false; }
    uint8_t GetFilteringLevel() const { return m_FilteringLevel; }
    uint8_t GetMipCount() const { return m_MipCount; }
    uint8_t GetAddressing() const { return m_Addressing; }
    void SetFilteringLevel(uint8_t level) { m_FilteringLevel = level; }
    void SetAddressing(uint8_t mode) { m_Addressing = mode; }

protected:
    uint16_t m_Width = 0;
    uint16_t m_Height = 0;
    uint8_t m_MipCount = 1;
    uint8_t m_FilteringLevel = 1;
    uint8_t m_Addressing = 0;
    bool m_Ready = false;
};

// A texture the renderer can draw into.
class RenderTexture : public BaseTexture
{
public:
    int32_t GetSampleCount() const { return m_SampleCount; }

protected:
    int32_t m_SampleCount = 1;
};

} // namespace Keystone
