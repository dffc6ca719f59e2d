// Terrain files (".hmap" in the compressed-file form: a size field and one zlib stream) from
// outside bytes: inflated as the file system's compressed open does, read by the terrain's
// checked reader, placed on a grid of their own size and on a fixed one (the centred copy),
// then built into vertices, block ranges, colours and layer weights. Every height must end in
// [-32, 32].
//
// Built a second time as `hmap_payload` (KS_HMAP_PAYLOAD), the input is the inflated content
// itself: mutations of a compressed input nearly always break its checksum, so the reader and
// the builders behind it are reached with any bytes only this way.
#include <cmath>
#include <cstdlib>
#include <vector>

#include "FuzzSupport.h"
#include "engine/resources/detail/CompressedFile.h"
#include "game/map/FiredHeightmap.h"

namespace
{

void Build(const Keystone::HmapContent& content, uint32_t dimX, uint32_t dimZ, uint32_t blockSize)
{
    Keystone::TerrainGrid grid;
    grid.dimX = dimX;
    grid.dimZ = dimZ;
    grid.blockSize = blockSize;
    grid.blocksX = dimX / blockSize;
    grid.blocksZ = dimZ / blockSize;
    const std::size_t vertices = std::size_t(dimX + 1) * (dimZ + 1);
    grid.heights = Keystone::SharedArrayCreate(vertices);
    grid.weights.assign(vertices * 4, 0.0f);
    Keystone::FiredHeightmap::PlaceHmap(content, dimX, dimZ, grid.heights.data, grid.weights.data());
    const std::vector<Keystone::TerrainVertex> built = Keystone::FiredHeightmap::BuildVertices(grid);
    if (built.size() != vertices)
        std::abort();
    for (std::size_t i = 0; i < vertices; ++i)
        if (!(grid.heights.data[i] >= -32.0f && grid.heights.data[i] <= 32.0f))
            std::abort();
    Keystone::FiredHeightmap::BuildRanges(grid);
    const Keystone::Vector4 colours[4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}};
    Keystone::FiredHeightmap::BuildColors(grid, colours);
    Keystone::FiredHeightmap::BuildSplat(grid);
    if (grid.layerMask.size() != grid.BlockCount() || grid.colors.size() != std::size_t(dimX) * dimZ * 4)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static KeystoneFuzz::QuietLog log;
#ifdef KS_HMAP_PAYLOAD
    const std::vector<std::uint8_t> inflated(data, data + size);
#else
    std::vector<std::uint8_t> inflated;
    if (!Keystone::Detail::InflateCompressedFile(data, size, "fuzz.hmap", inflated))
        return 0;
#endif
    Keystone::HmapContent content;
    if (!Keystone::FiredHeightmap::ReadHmap(inflated.data(), inflated.size(), "fuzz.hmap", content))
    {
        if (content.width != 0 || !content.heights.empty())
            std::abort(); // a refused file leaves nothing behind
        return 0;
    }
    if (content.width < 2 || content.height < 2 || content.width > 2049 || content.height > 2049 ||
        content.heights.size() != std::size_t(content.width) * content.height ||
        content.weights.size() != content.heights.size() * 4)
        std::abort();
    // A grid the file matches (small files only, to keep each input cheap), and a fixed one.
    if (content.width <= 129 && content.height <= 129 && content.width > 4 && content.height > 4)
        Build(content, content.width - 1 - (content.width - 1) % 4,
              content.height - 1 - (content.height - 1) % 4, 4);
    Build(content, 32, 32, 8);
    return 0;
}
