// Shared check of the image-reader targets: whatever an image reader returns must describe a
// buffer it really holds; every pixel byte is touched so ASan sees a short one.
#pragma once

#include <cstdlib>

#include "engine/render/image/Image.h"
#include "engine/render/image/TextureImage.h"

namespace KeystoneFuzz
{

inline void CheckImage(Keystone::Image* image)
{
    if (image == nullptr)
        return;
    if (image->GetPixels() == nullptr || image->width == 0 || image->height == 0 || image->channels == 0 ||
        image->channels > 4)
        std::abort();
    unsigned sum = 0;
    for (unsigned i = 0; i < image->GetDataSize(); ++i)
        sum += image->GetPixels()[i];
    (void)sum;
    image->Delete();
}

inline void CheckTexture(Keystone::TextureImage* image)
{
    if (image == nullptr)
        return;
    if (image->GetData() == nullptr || image->GetMipmaps() == 0)
        std::abort();
    unsigned sum = 0;
    for (unsigned i = 0; i < image->GetTotalSize(); ++i)
        sum += image->GetData()[i];
    (void)sum;
    image->Delete();
}

} // namespace KeystoneFuzz
