/*
 * Builds a PNG in memory and writes it to disk under the running test's name. Rows are prefixed
 * with a filter byte, packed by zlib into one IDAT chunk and framed by the header and end chunks.
 * EncodePng signals failure with an empty vector, which WritePng turns into a test failure, so
 * callers may ignore its result.
 */
#include "tests/support/PngWriter.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>

namespace Keystone::Test
{
namespace
{

void PutBigEndian(std::vector<uint8_t>& out, uint32_t value)
{
    // Most significant byte first, as PNG requires: 64 becomes 00 00 00 40 in hex.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

// Length, type, data and the CRC over type and data.
void PutChunk(std::vector<uint8_t>& out, const char type[4], const std::vector<uint8_t>& data)
{
    PutBigEndian(out, static_cast<uint32_t>(data.size()));
    // The CRC starts here because the length field is not part of it. The empty IEND chunk still
    // has its four type bytes summed.
    const size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uLong crc = crc32(0L, out.data() + typeAt, static_cast<uInt>(4 + data.size()));
    PutBigEndian(out, static_cast<uint32_t>(crc));
}

} // namespace

std::vector<uint8_t> EncodePng(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba)
{
    const size_t rowBytes = size_t(width) * 4;
    if (width == 0 || height == 0 || rgba.size() != rowBytes * height)
        return {};

    // Each row starts with its filter type; 0 (none) keeps the encoder small.
    std::vector<uint8_t> raw;
    // One filter byte a row: a 64 x 64 picture takes (256 + 1) * 64 = 16448 bytes.
    raw.reserve((rowBytes + 1) * height);
    for (uint32_t y = 0; y < height; ++y)
    {
        raw.push_back(0);
        raw.insert(raw.end(), rgba.begin() + std::ptrdiff_t(y * rowBytes),
                   rgba.begin() + std::ptrdiff_t((y + 1) * rowBytes));
    }
    // compressBound gives the worst case for the buffer. compress2 then overwrites packedSize with
    // the real length, and the resize below cuts off the unused tail.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_SPEED) !=
        Z_OK)
        return {};
    packed.resize(packedSize);

    std::vector<uint8_t> header;
    PutBigEndian(header, width);
    PutBigEndian(header, height);
    header.push_back(8); // bits a channel
    header.push_back(6); // colour type: RGBA
    header.push_back(0); // deflate
    header.push_back(0); // adaptive filtering
    header.push_back(0); // no interlace

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", packed);
    PutChunk(png, "IEND", {});
    return png;
}

bool WritePng(const std::filesystem::path& path, uint32_t width, uint32_t height,
              const std::vector<uint8_t>& rgba)
{
    const std::vector<uint8_t> png = EncodePng(width, height, rgba);
    if (png.empty())
    {
        ADD_FAILURE() << "cannot encode a " << width << "x" << height << " picture from " << rgba.size()
                      << " bytes";
        return false;
    }
    // The code is not read: if the folder cannot be made, opening the file fails and the check
    // after close() reports it.
    std::error_code error;
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path(), error);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    // Closing flushes the buffer, so a late write error, such as a full disk, shows in the stream
    // state tested next.
    out.close();
    if (!out)
    {
        ADD_FAILURE() << "cannot write " << path;
        return false;
    }
    return true;
}

std::filesystem::path PicturePath(const std::string& suffix)
{
    // This name stays when no test is running, as current_test_info() is then null. Otherwise
    // Sizes/Draw.Quad/3 becomes Sizes_Draw.Quad_3; a '/' left in would make a subfolder.
    std::string name = "picture";
    if (const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info())
        name = std::string(info->test_suite_name()) + "." + info->name();
    // Parameterised tests carry '/' in their names.
    for (char& c : name)
        c = c == '/' ? '_' : c;
    return std::filesystem::path(KS_BINARY_DIR) / "test-pictures" / (name + suffix + ".png");
}

} // namespace Keystone::Test
