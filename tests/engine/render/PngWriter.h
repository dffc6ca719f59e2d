// A small PNG writer for the pictures the render tests leave under the build folder: 8-bit RGBA,
// the image data in stored (uncompressed) deflate blocks, so no compression library is needed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace Keystone::Test
{

// Bitwise CRC-32, lowest bit first. The result is the raw register: a caller can pass it back as
// crc to continue over more data, and must invert it at the end, as the chunk lambda does.
inline uint32_t PngCrc(const uint8_t* data, std::size_t size, uint32_t crc = 0xFFFFFFFFu)
{
    for (std::size_t i = 0; i < size; ++i)
    {
        crc ^= data[i];
        // 0 - (crc & 1) is all ones or zero, so the polynomial is applied just when the bit
        // shifted out is set, without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc;
}

// rgba: width x height pixels, rows top first, 4 bytes R, G, B, A each.
inline bool WritePng(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba)
{
    // Each row becomes one filter byte plus width * 4 bytes, so 64 x 64 gives 64 * 257 = 16448
    // bytes. rgba must hold width * height * 4 bytes.
    std::vector<uint8_t> raw;
    for (uint32_t y = 0; y < height; ++y)
    {
        raw.push_back(0); // filter: none
        raw.insert(raw.end(), rgba.begin() + std::ptrdiff_t(y) * width * 4, rgba.begin() + std::ptrdiff_t(y + 1) * width * 4);
    }
    std::vector<uint8_t> z = {0x78, 0x01};
    std::size_t offset = 0;
    // A stored block's length has 16 bits, so 70000 bytes become blocks of 65535 and 4465. The
    // test comes last so that empty data still gets its final block.
    do
    {
        const std::size_t n = std::min<std::size_t>(65535, raw.size() - offset);
        const bool last = offset + n == raw.size();
        z.push_back(last ? 1 : 0);
        // The length goes low byte first, followed by its complement; the checksum and the PNG
        // fields go high byte first.
        z.push_back(uint8_t(n));
        z.push_back(uint8_t(n >> 8));
        z.push_back(uint8_t(~n));
        z.push_back(uint8_t(~n >> 8));
        z.insert(z.end(), raw.begin() + std::ptrdiff_t(offset), raw.begin() + std::ptrdiff_t(offset + n));
        offset += n;
    } while (offset < raw.size());
    // Adler-32 covers the uncompressed bytes, not the block headers.
    uint32_t a = 1, b = 0;
    for (uint8_t byte : raw)
    {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    const uint32_t adler = (b << 16) | a;
    for (int shift = 24; shift >= 0; shift -= 8)
        z.push_back(uint8_t(adler >> shift));

    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto chunk = [&out](const char* type, const std::vector<uint8_t>& data) {
        const uint32_t size = uint32_t(data.size());
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(uint8_t(size >> shift));
        // The CRC covers the type and the data but not the size, so those two are joined first.
        std::vector<uint8_t> body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        out.insert(out.end(), body.begin(), body.end());
        const uint32_t crc = PngCrc(body.data(), body.size()) ^ 0xFFFFFFFFu;
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(uint8_t(crc >> shift));
    };
    std::vector<uint8_t> header;
    for (uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            header.push_back(uint8_t(v >> shift));
    // 8 bits per channel, colour type 6 (RGBA), then default compression and filtering, no
    // interlacing.
    header.insert(header.end(), {8, 6, 0, 0, 0});
    chunk("IHDR", header);
    chunk("IDAT", z);
    chunk("IEND", {});
    // fopen creates no folders, so a missing one ends here with false.
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool ok = std::fwrite(out.data(), 1, out.size(), file) == out.size();
    std::fclose(file);
    return ok;
}

} // namespace Keystone::Test
