#include "engine/render/image/Image.h"

#include <cstdlib>
#include <cstring>

#include "engine/kernel/Plugins.h"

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

uint32_t Image::GetDataSize() const
{
    return static_cast<uint32_t>(width) * height * channels * bitsPerChannel / 8;
}

bool Image::SetData(const uint8_t* bytes)
{
    std::free(m_Pixels);
    const uint32_t size = GetDataSize();
    m_Pixels = static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
    if (m_Pixels == nullptr)
        return false;
    if (bytes != nullptr)
        std::memcpy(m_Pixels, bytes, size);
    else
        std::memset(m_Pixels, 0, size);
    return true;
}

} // namespace Keystone
