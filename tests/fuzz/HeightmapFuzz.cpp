// Heightmap grids from outside images: a TGA file decoded as the image manager decodes it,
// then read into a grid with the image's own pixel stride. The grid must match the image's
// size (cut to 128 x 128) and every index must name one of its vertices.
#include <algorithm>
#include <cstdlib>

#include "FuzzSupport.h"
#include "ImageFuzzCommon.h"
#include "engine/geometry/Heightmap.h"
#include "engine/render/image/ImageLoaders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static KeystoneFuzz::QuietLog log;
    static KeystoneFuzz::ImageLimits limits;
    static Keystone::ImageLoaderTGA loader;
    Keystone::ImagePtr image(loader.Load(data, static_cast<std::uint32_t>(size)));
    if (image == nullptr)
        return 0;
    Keystone::HeightmapGrid grid;
    if (!Keystone::Heightmap::BuildGrid(*image, grid))
        return 0;
    const std::size_t w = std::min<std::size_t>(image->width, Keystone::kHeightmapMaxSide);
    const std::size_t h = std::min<std::size_t>(image->height, Keystone::kHeightmapMaxSide);
    if (grid.positions.size() != w * h || grid.uvs.size() != w * h ||
        grid.indices.size() != (w > 1 && h > 1 ? (w - 1) * (h - 1) * 6 : 0))
        std::abort();
    for (std::uint32_t index : grid.indices)
        if (index >= grid.positions.size())
            std::abort();
    return 0;
}
