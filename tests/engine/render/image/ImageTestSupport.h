// Shared pieces of the image tests: a log capture, a fresh plugin tree with a file system over
// a temporary folder and the image manager, and writers of fixture files (DDS, TGA, PNG, JPEG).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "engine/kernel/Log.h"
#include "engine/kernel/Plugins.h"
#include "engine/render/image/ImageManager.h"
#include "engine/render/image/PixelFormat.h"
#include "engine/resources/FileSystem.h"

namespace Keystone::Test
{

using Bytes = std::vector<uint8_t>;

// Draws a full-target quad sampling s0 (the pixel tests of device textures).
inline const char* const kTextureCopyShader = R"(
sampler2D Tex : register(s0);
struct VSIn { float3 pos : POSITION; float2 uv : TEXCOORD0; };
struct VSOut { float4 pos : POSITION; float2 uv : TEXCOORD0; };
VSOut VSMain(VSIn i) { VSOut o; o.pos = float4(i.pos, 1); o.uv = i.uv; return o; }
float4 PSMain(VSOut i) : COLOR { return tex2D(Tex, i.uv); }
)";

class LogCapture : public ILogSink
{
public:
    LogCapture();
    ~LogCapture() override;
    void Print(const char* text, uint32_t colour) override;
    bool Contains(const std::string& text) const;
    size_t Count() const;
    void Clear();

private:
    mutable std::mutex m_Lock;
    std::vector<std::string> m_Lines;
    LogLevel m_Threshold;
};

// A plugin root, a file system whose base folder lies in a fresh temporary folder, and the
// image manager with its loaders.
class ImageTree
{
public:
    ImageTree();
    ~ImageTree();
    std::filesystem::path Base() const { return m_Folder / "base"; }
    void Write(const std::string& name, const Bytes& bytes) const;
    ImageManager* Manager() const { return m_Manager; }
    // Ends registration (plugins created before it have their attribute tables built) and
    // initialises the tree.
    void Close() const;

private:
    std::filesystem::path m_Previous;
    std::filesystem::path m_Folder;
    Plugins* m_Root = nullptr;
    FileSystem* m_Files = nullptr;
    ImageManager* m_Manager = nullptr;
    mutable bool m_Closed = false;
};

// The image byte limit for one scope (a test that must not allocate what a file claims);
// the old limit comes back at its end.
class ImageByteLimit
{
public:
    explicit ImageByteLimit(uint64_t bytes) : m_Previous(GetMaxImageBytes()) { SetMaxImageBytes(bytes); }
    ~ImageByteLimit() { SetMaxImageBytes(m_Previous); }
    ImageByteLimit(const ImageByteLimit&) = delete;
    ImageByteLimit& operator=(const ImageByteLimit&) = delete;

private:
    uint64_t m_Previous;
};

// The device's largest texture side for one scope.
class MaxTextureSide
{
public:
    explicit MaxTextureSide(uint32_t side) : m_Previous(GetMaxTextureSize()) { SetMaxTextureSize(side); }
    ~MaxTextureSide() { SetMaxTextureSize(m_Previous); }
    MaxTextureSide(const MaxTextureSide&) = delete;
    MaxTextureSide& operator=(const MaxTextureSide&) = delete;

private:
    uint32_t m_Previous;
};

struct DdsLayout
{
    uint32_t width = 4;
    uint32_t height = 4;
    uint32_t depth = 1;
    uint32_t levels = 1;
    const char* fourCC = "DXT1"; // null: 24-bit RGB
    uint32_t caps2 = 0;
    uint32_t dxgi = 0;           // with fourCC "DX10"
    uint32_t payload = 0;        // bytes of data after the header (0: exactly the chain)
};
// A DDS file; the data bytes count up from 0 (byte i of the payload is i & 0xFF).
Bytes MakeDds(const DdsLayout& layout);

// An uncompressed true-colour TGA (type 2) or grey one (type 3) of the stored pixel values.
Bytes MakeTga(uint8_t type, uint16_t width, uint16_t height, uint8_t depth, uint8_t descriptor, const Bytes& pixels);

// A PNG through libpng of any colour type and bit depth; rows are packed as the format stores them.
Bytes MakePng(uint32_t width, uint32_t height, int colourType, int bitDepth, const Bytes& rows,
              const Bytes& palette = {});

// A JPEG through libjpeg: 1 component (grey) or 3 (RGB).
Bytes MakeJpeg(uint32_t width, uint32_t height, int components, const Bytes& pixels);

} // namespace Keystone::Test
