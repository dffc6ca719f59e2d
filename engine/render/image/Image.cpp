/*
 * Builds Image objects and manages the one heap buffer behind each. The fields width, height,
 * channels and bitsPerChannel are set first, because SetData derives the buffer size from them;
 * the destructor frees the buffer.
 */
#include "engine/render/image/Image.h"

#include <cstdlib>
#include <cstring>

#include "engine/kernel/Log.h"
#include "engine/kernel/Plugins.h"
#include "engine/render/image/PixelFormat.h"

namespace Keystone
{

Image::~Image()
{
    std::free(m_Pixels);
}

Image* Image::New()
{
    if (PluginNode* prototype = Plugins::Get(ClassKey))
    {
        if (auto* image = dynamic_cast<Image*>(prototype->Create()))
            return image;
    }
    return new Image();
}

uint64_t Image::GetDataSize() const
{
    return static_cast<uint64_t>(width) * height * channels * bitsPerChannel / 8;
}

bool Image::SetData(const uint8_t* bytes)
{
    // The old buffer is gone before the copy, so `bytes` must not point into it.
    std::free(m_Pixels);
    m_Pixels = nullptr;
    m_Size = 0;
    const uint64_t size = GetDataSize();
    if (size > GetMaxImageBytes())
    {
        KS_LOG(ERROR, Keystone::Image::SetData, 40,
               "Image of %ux%u with %u channels needs %llu bytes, above the limit of %llu", unsigned(width),
               unsigned(height), unsigned(channels), static_cast<unsigned long long>(size),
               static_cast<unsigned long long>(GetMaxImageBytes()));
        return false;
    }
    // malloc(0) may answer null, which would read as a failure, so an empty image gets one byte
    // while m_Size stays 0.
    m_Pixels = static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : static_cast<size_t>(size)));
    if (m_Pixels == nullptr)
        return false;
    m_Size = size;
    if (bytes != nullptr)
        std::memcpy(m_Pixels, bytes, size);
    else
        std::memset(m_Pixels, 0, size);
    return true;
}

} // namespace Keystone
