// PNG files through libpng and its error hooks.
#include "FuzzSupport.h"
#include "ImageFuzzCommon.h"
#include "engine/render/image/ImageLoaders.h"

// Loads each input as a PNG and lets CheckImage verify, read and delete the result.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static KeystoneFuzz::QuietLog log;
    // Set once, before the first load.
    static KeystoneFuzz::ImageLimits limits;
    static Keystone::ImageLoaderPNG loader;
    KeystoneFuzz::CheckImage(loader.Load(data, static_cast<std::uint32_t>(size)));
    return 0;
}
