// A small PNG encoder for the pictures rendering tests leave behind: 8-bit RGBA, no
// interlace, one zlib stream. Enough for a person to open the picture of a failed test.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Keystone::Test
{

// The PNG bytes of a width x height picture, rows top first, 4 bytes a pixel (R, G, B, A).
// Empty when the sizes do not match the pixels.
std::vector<uint8_t> EncodePng(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgba);

// Encodes and writes the picture, making the parent folders; false (with a test failure
// added) when it cannot.
bool WritePng(const std::filesystem::path& path, uint32_t width, uint32_t height,
              const std::vector<uint8_t>& rgba);

// Where the running test's picture goes: <build>/test-pictures/<suite>.<test><suffix>.png.
std::filesystem::path PicturePath(const std::string& suffix = "");

} // namespace Keystone::Test
