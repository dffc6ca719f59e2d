/*
 * Reads and writes RGBA pictures through libpng's simplified API and packs tile pictures into one
 * atlas. PackAtlas sorts piece indices by height, lets PackInto try larger and larger sizes, and
 * copies the pixels once a size holds all the pieces. Placements follow the caller's piece order,
 * not the packing order, so a caller can match them to its own list.
 */
#include "tools/ttr2/Atlas.h"

#include <png.h>

#include <algorithm>
#include <cstring>
#include <numeric>

namespace Keystone::Ttr2
{

namespace
{

constexpr std::uint32_t kMaxPieceSide = 4096;

png_image NewImage()
{
    // The API wants a zeroed struct with its version set before the first call. Zeroing also
    // empties message, which WritePng tests.
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    return image;
}

// Shelf packing into a fixed picture size: rows of pieces, each row as tall as its first piece.
bool PackInto(const std::vector<const Picture*>& pieces, const std::vector<std::size_t>& order,
              std::uint32_t padding, std::uint32_t width, std::uint32_t height,
              std::vector<Placement>& placements)
{
    std::uint32_t x = padding;
    std::uint32_t y = padding;
    std::uint32_t rowHeight = 0;
    for (std::size_t i : order)
    {
        const Picture& piece = *pieces[i];
        // The right margin counts too: at width 64 and padding 2, a second 30-pixel piece would
        // start at x = 34 and need 66, so it opens a new shelf.
        if (x + piece.width + padding > width)
        {
            x = padding;
            y += rowHeight + padding;
            rowHeight = 0;
        }
        // Tested again after the wrap, as a piece can be too wide even for a fresh shelf.
        // Placements written before a failure are overwritten by the next try.
        if (x + piece.width + padding > width || y + piece.height + padding > height)
            return false;
        placements[i] = {x, y};
        x += piece.width + padding;
        rowHeight = std::max(rowHeight, piece.height);
    }
    return true;
}

} // namespace

bool ReadPng(const std::string& path, Picture& picture, std::string& error)
{
    png_image image = NewImage();
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0)
    {
        error = path + ": " + image.message;
        return false;
    }
    // Asks libpng to convert whatever the PNG holds to four bytes a pixel; PNG_IMAGE_SIZE below
    // depends on it.
    image.format = PNG_FORMAT_RGBA;
    if (image.width == 0 || image.height == 0 || image.width > kMaxPieceSide || image.height > kMaxPieceSide)
    {
        // The header read leaves libpng state allocated, so returning before the pixels are read
        // must free it.
        png_image_free(&image);
        error = path + ": a piece is 1 to " + std::to_string(kMaxPieceSide) + " pixels a side";
        return false;
    }
    picture.width = image.width;
    picture.height = image.height;
    picture.rgba.assign(PNG_IMAGE_SIZE(image), 0);
    if (png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr) == 0)
    {
        error = path + ": " + image.message;
        png_image_free(&image);
        return false;
    }
    return true;
}

bool WritePng(const std::string& path, const Picture& picture, std::string& error)
{
    png_image image = NewImage();
    image.width = picture.width;
    image.height = picture.height;
    image.format = PNG_FORMAT_RGBA;
    // The size test runs first, so libpng never reads past a short buffer; message is then still
    // empty.
    if (picture.rgba.size() != static_cast<std::size_t>(picture.width) * picture.height * 4 ||
        png_image_write_to_file(&image, path.c_str(), 0, picture.rgba.data(), 0, nullptr) == 0)
    {
        error =
            path + ": cannot write the picture" + (image.message[0] ? std::string(": ") + image.message : "");
        return false;
    }
    return true;
}

bool PackAtlas(const std::vector<const Picture*>& pieces, std::uint32_t padding, std::uint32_t maxSide,
               Picture& atlas, std::vector<Placement>& placements, std::string& error)
{
    std::vector<std::size_t> order(pieces.size());
    std::iota(order.begin(), order.end(), 0);
    // Sorting indices leaves the caller's list alone, and the stable sort keeps pieces of equal
    // height in their given order.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return pieces[a]->height > pieces[b]->height; });
    placements.assign(pieces.size(), {});
    // Sizes in growing area: 1x1, 2x1, 2x2, 4x2, ... (wider before taller).
    for (std::uint32_t height = 1, width = 1; width <= maxSide && height <= maxSide;)
    {
        if (PackInto(pieces, order, padding, width, height, placements))
        {
            atlas.width = width;
            atlas.height = height;
            atlas.rgba.assign(static_cast<std::size_t>(width) * height * 4, 0);
            for (std::size_t i = 0; i < pieces.size(); ++i)
            {
                const Picture& piece = *pieces[i];
                // Copied row by row because the atlas has its own row length: at width 64, a piece
                // at (2, 34) starts at byte (34 x 64 + 2) x 4 = 8712.
                for (std::uint32_t row = 0; row < piece.height; ++row)
                    std::memcpy(&atlas.rgba[(static_cast<std::size_t>(placements[i].y + row) * width +
                                             placements[i].x) *
                                            4],
                                &piece.rgba[static_cast<std::size_t>(row) * piece.width * 4],
                                static_cast<std::size_t>(piece.width) * 4);
            }
            return true;
        }
        // With a maxSide of 1000 the search ends after 512 x 512, since the next width, 1024, is
        // over it.
        if (width == height)
            width *= 2;
        else
            height *= 2;
    }
    error = "the pieces do not fit an atlas of " + std::to_string(maxSide) + " pixels a side";
    return false;
}

} // namespace Keystone::Ttr2
