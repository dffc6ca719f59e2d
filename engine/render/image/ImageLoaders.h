// The four image-file loaders: DDS (stored mip chains straight into a TextureImage), PNG (over
// libpng), TGA (our own reader and writer) and JPEG (over libjpeg, reading and writing).
#pragma once

#include "engine/render/image/ImageLoader.h"

namespace Keystone
{

// The one loader here that overrides LoadTexture instead of Load, so it delivers a TextureImage.
class ImageLoaderDDS : public ImageLoader
{
    KS_PLUGIN_CLASS(ImageLoaderDDS, "ImageLoaderDDS")

public:
    const char* GetDescription() const override { return "ImageLoaderDDSBase"; }
    const char* GetFileFilter() const override { return "DDS files(*.dds)|*.dds"; }
    TextureImage* LoadTexture(const uint8_t* bytes, uint32_t length, bool ignoreQuality) override;
    void Save(const char* name, const Image& image) override;

protected:
    const char* GetExtension() const override { return ".dds"; }
};

// Load turns palette and grey files into 3-channel RGB, and refuses 16-bit and grey-with-alpha
// ones with a logged error and null.
class ImageLoaderPNG : public ImageLoader
{
    KS_PLUGIN_CLASS(ImageLoaderPNG, "ImageLoaderPNG")

public:
    const char* GetDescription() const override { return "ImageLoaderPNGBase"; }
    const char* GetFileFilter() const override { return "PNG files(*.png)|*.png"; }
    Image* Load(const uint8_t* bytes, uint32_t length) override;
    // Writes no file: it logs an error and returns.
    void Save(const char* name, const Image& image) override;

protected:
    const char* GetExtension() const override { return ".png"; }
};

// Unlike the PNG loader, Load keeps grey files at 1 channel, or 2 for 16-bit grey; colour gives 3
// or 4.
class ImageLoaderTGA : public ImageLoader
{
    KS_PLUGIN_CLASS(ImageLoaderTGA, "ImageLoaderTGA")

public:
    const char* GetDescription() const override { return "ImageLoaderTGABase"; }
    const char* GetFileFilter() const override { return "TGA files(*.tga)|*.tga"; }
    Image* Load(const uint8_t* bytes, uint32_t length) override;
    // Takes only 8-bit images of 3 or 4 channels, so a grey image that Load produced cannot be
    // written back.
    void Save(const char* name, const Image& image) override;

protected:
    const char* GetExtension() const override { return ".tga"; }
};

// Overrides both Load and Save, as the TGA loader does. The file filter lists *.jpg only.
class ImageLoaderJPEG : public ImageLoader
{
    KS_PLUGIN_CLASS(ImageLoaderJPEG, "ImageLoaderJPEG")

public:
    const char* GetDescription() const override { return "ImageLoaderJPEGBase"; }
    const char* GetFileFilter() const override { return "JPEG files(*.jpg)|*.jpg"; }
    Image* Load(const uint8_t* bytes, uint32_t length) override;
    void Save(const char* name, const Image& image) override;

protected:
    const char* GetExtension() const override { return ".jpg"; }
};

} // namespace Keystone
