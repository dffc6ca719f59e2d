// ".ctx" texture caches: header checks, the quality skip of stored levels and the conversion of
// uncompressed chains to the device format.
#include "FuzzSupport.h"
#include "ImageFuzzCommon.h"
#include "engine/render/texture/TextureBuild.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static KeystoneFuzz::QuietLog log;
    static KeystoneFuzz::ImageLimits limits;
    const bool ignoreQuality = size > 0 && (data[0] & 1) != 0;
    const int32_t quality = size > 1 ? data[1] % 3 : 2;
    KeystoneFuzz::CheckTexture(Keystone::ReadCachedImage(data, static_cast<std::uint32_t>(size), "fuzz", ignoreQuality,
                                                         quality, Keystone::PF_BGRA));
    return 0;
}
