// Keystone::Image: the plain decoded form of an image file as a loader produced it: size,
// channel layout (1 to 4 channels of R, G, B, A as far as present) and pixel bytes, top row
// first. A new Image comes from the "Image" prototype under the plugin root (Image::New) and is
// ended with Delete(); ImagePtr does that on scope exit.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/kernel/PluginNode.h"
#include "engine/render/image/TextureImage.h"

namespace Keystone
{

class Image : public PluginNode
{
    KS_PLUGIN_CLASS(Image, "Image")
    KS_PROTOTYPE(Image)

public:
    Image() = default;
    ~Image() override;

    // A fresh Image from the registered prototype (a plain one when none is registered).
    static Image* New();

    const char* GetDescription() const override { return "ImageBase"; }

    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t channels = 0;
    uint16_t bitsPerChannel = 8;

    const uint8_t* GetPixels() const { return m_Pixels; }
    uint8_t* GetPixels() { return m_Pixels; }
    // width x height x channels x bitsPerChannel / 8, in 64 bits: no combination of 16-bit
    // fields wraps.
    uint64_t GetDataSize() const;
    // Bytes the pixel buffer really holds (0 without one). The fields are public, so a caller
    // that reads pixels compares this with GetDataSize() (HoldsPixels) rather than trusting them.
    uint64_t GetBufferSize() const { return m_Pixels != nullptr ? m_Size : 0; }
    // A buffer that holds every byte the fields describe.
    bool HoldsPixels() const { return m_Pixels != nullptr && m_Size >= GetDataSize(); }
    // Frees the old buffer and copies GetDataSize() bytes of `bytes` (a zero-filled buffer when
    // bytes is null). False, with no buffer, when the size is above GetMaxImageBytes() or the
    // buffer cannot be allocated.
    bool SetData(const uint8_t* bytes);

private:
    uint8_t* m_Pixels = nullptr;
    uint64_t m_Size = 0;
};

using ImagePtr = std::unique_ptr<Image, PluginDeleter>;

} // namespace Keystone
