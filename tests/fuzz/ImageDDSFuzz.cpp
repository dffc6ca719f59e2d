// DDS files, with and without the quality skip of stored levels.
#include "FuzzSupport.h"
#include "ImageFuzzCommon.h"
#include "engine/render/image/ImageLoaders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static KeystoneFuzz::QuietLog log;
    static KeystoneFuzz::ImageLimits limits;
    static Keystone::ImageLoaderDDS loader;
    static const bool quality = (Keystone::SetTextureQuality(0), true);
    (void)quality;
    KeystoneFuzz::CheckTexture(loader.LoadTexture(data, static_cast<std::uint32_t>(size), (size & 1) != 0));
    return 0;
}
