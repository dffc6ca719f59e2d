// Keystone::TextureImage: the engine's CPU-side image. One buffer holds a whole mip chain of a
// 2D image, a volume or a cube map in one of the PixelFormat values; levels follow each other
// (level-major), a volume level holds its slices and a cube level its six faces in order, each
// stored top row first. It also carries the BC1/BC3 encoder and decoder, the mip filter and the
// format conversions, all working on plain byte buffers without a device.
//
// Images are made with New() (or a prototype's Create) and ended with Delete(); TextureImagePtr
// does that on scope exit.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/kernel/PluginNode.h"
#include "engine/render/image/PixelFormat.h"

namespace Keystone
{

class Image;

class TextureImage : public PluginNode
{
    KS_PLUGIN_CLASS(TextureImage, "TextureImage")
    KS_PROTOTYPE(TextureImage)

public:
    // (result buffer of four floats, coordinates) -> R, G, B, A (normally the result buffer).
    using FillCallback = const float* (*)(float* result, const float* coordinates);

    TextureImage() = default;
    ~TextureImage() override;

    static TextureImage* New();

    const char* GetDescription() const override { return "Texture image"; }

    // --- Fields ---------------------------------------------------------------------------
    uint16_t GetWidth() const { return m_Width; }
    uint16_t GetHeight() const { return m_Height; }
    uint16_t GetDepth() const { return m_Depth; }
    uint8_t GetType() const { return m_Type; }
    uint8_t GetFormat() const { return m_Format; }
    uint8_t GetMipmaps() const { return m_Mipmaps; }
    uint8_t* GetData() { return m_Data; }
    const uint8_t* GetData() const { return m_Data; }
    // Bytes of the whole stored chain.
    uint32_t GetTotalSize() const;

    // --- Operations -----------------------------------------------------------------------
    // Frees the old buffer and makes one of min(GetMaxMipmaps, mips) levels (0 = all) filled
    // with 0xFF; on allocation failure the buffer stays null (returns false).
    virtual bool Create(uint32_t width, uint32_t height, uint32_t depth, uint8_t format, uint8_t type, uint32_t mips);
    // Create without the fill, for readers that overwrite the whole buffer at once.
    bool CreateForCopy(uint32_t width, uint32_t height, uint32_t depth, uint8_t format, uint8_t type, uint32_t mips);
    virtual void LoadImage(const Image& image, uint8_t target, uint32_t mips);
    virtual void LoadVolume(const Image& image, uint32_t tilesAcross, uint32_t tilesDown, uint8_t target, uint32_t mips);
    virtual void LoadCube(const Image& image, uint8_t target, uint32_t mips);
    virtual void LoadAsAlpha(const TextureImage& alpha);
    virtual void Resize(uint32_t width, uint32_t height, uint32_t depth);
    // False when refused or when the conversion failed (the image is then unchanged).
    virtual bool Reformat(uint8_t target);
    virtual void GenerateMipmaps(uint32_t mips);
    virtual uint8_t* GetImage(uint32_t level);
    virtual const uint8_t* GetImage(uint32_t level) const;
    virtual uint8_t* GetCubeFace(uint32_t face, uint32_t level);
    virtual const uint8_t* GetCubeFace(uint32_t face, uint32_t level) const;
    virtual uint8_t* GetSlice(uint32_t slice, uint32_t level);
    virtual const uint8_t* GetSlice(uint32_t slice, uint32_t level) const;
    virtual void LoadSubImage(int32_t x, int32_t y, const TextureImage& source);
    // Writes source, scaled to w x h, into level 0 at (x, y); pixels outside are skipped.
    virtual void LoadSubImageEx(int32_t x, int32_t y, uint32_t w, uint32_t h, const TextureImage& source);
    virtual void GetSubImage(int32_t x, int32_t y, uint32_t w, uint32_t h, TextureImage*& out) const;
    // A new one-level 2D image of the rectangle (clipped to the image); out is left alone when
    // the clipped rectangle is empty.
    virtual void GetSubImageEx(int32_t x, int32_t y, uint32_t layer, uint32_t w, uint32_t h, TextureImage*& out) const;
    virtual TextureImage* Clone() const;
    virtual void Fill2D(FillCallback fn);
    virtual void Fill3D(FillCallback fn);
    virtual void FillCUBE(FillCallback fn);

    // --- Buffer operations ----------------------------------------------------------------
    // Bytes of `mips` levels (0 or 1: level 0 alone), counted without overflow.
    static uint64_t GetDataSize64(uint32_t width, uint32_t height, uint32_t depth, uint8_t format, uint8_t type,
                                  uint32_t mips);
    // The same, saturated to 32 bits (sizes of images that exist always fit).
    static uint32_t GetDataSize(uint32_t width, uint32_t height, uint32_t depth, uint8_t format, uint8_t type,
                                uint32_t mips);
    static uint8_t GetMaxMipmaps(uint32_t width, uint32_t height, uint32_t depth, uint8_t type);
    static bool ReformatBuffer(uint8_t from, uint8_t to, uint32_t width, uint32_t height, const uint8_t* src,
                               uint8_t* dst);
    static bool ResizeBuffer(uint8_t format, const uint8_t* src, uint32_t srcWidth, uint32_t srcHeight, uint8_t* dst,
                             uint32_t dstWidth, uint32_t dstHeight);
    static bool BlendBuffer(uint8_t format, uint32_t width, uint32_t height, const uint8_t* a, const uint8_t* b,
                            uint8_t* dst);
    static void DownsampleBuffer(uint8_t format, const uint8_t* src, uint32_t srcWidth, uint32_t srcHeight,
                                 uint8_t* dst);
    // 16 BGRA pixels (block row-major) -> 8 bytes of BC1.
    static void CompressDXT1Block(const uint8_t* bgra, uint8_t* out);
    // 16 BGRA pixels -> 16 bytes of BC3.
    static void CompressDXT5Block(const uint8_t* bgra, uint8_t* out);
    // 8 bytes of BC1 -> 16 RGBA pixels (three-colour blocks give transparent black for index 3).
    static void DecompressDXT1Block(const uint8_t* block, uint8_t* rgba);
    // 16 bytes of BC3 -> 16 RGBA pixels.
    static void DecompressDXT5Block(const uint8_t* block, uint8_t* rgba);
    // A whole compressed level -> width x height RGBA pixels.
    static bool DecompressBuffer(uint8_t format, uint32_t width, uint32_t height, const uint8_t* src, uint8_t* rgba);
    static void CubeDirection(uint32_t face, float u, float v, float* direction);

private:
    // Offset of a level within the buffer.
    uint32_t LevelOffset(uint32_t level) const;
    // Bytes of one slice or face of a level.
    uint32_t LayerSize(uint32_t level) const;
    // Number of slices or faces of a level.
    uint32_t LayerCount(uint32_t level) const;
    // Takes over the other image's buffer and fields; the other is left empty.
    void TakeOver(TextureImage& other);
    void FreeData();

    uint16_t m_Width = 0;
    uint16_t m_Height = 0;
    uint16_t m_Depth = 0;
    uint8_t m_Type = 0;
    uint8_t m_Format = 0;
    uint8_t m_Mipmaps = 0;
    uint8_t* m_Data = nullptr;
};

struct PluginDeleter
{
    void operator()(PluginNode* node) const
    {
        if (node != nullptr)
            node->Delete();
    }
};

using TextureImagePtr = std::unique_ptr<TextureImage, PluginDeleter>;

} // namespace Keystone
