#pragma once
// Internal: GL headers and the GL side of formats. Never included by public headers.

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include "platform/gfx/GfxTypes.h"

#include <cstddef>
#include <cstdint>

namespace Keystone::Gfx::Detail
{

struct GlFormat
{
    GLenum internalFormat = 0;
    GLenum format = 0; // pixel transfer format
    GLenum type = 0;   // pixel transfer type
    bool compressed = false;
    GLint swizzle[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
};

// decodeDxt: the driver has no S3TC, so block formats are stored as A8R8G8B8 after decoding.
GlFormat GetGlFormat(Format format, bool decodeDxt);

// Decodes DXT1 / DXT5 blocks of a width x height level into B, G, R, A bytes (rows of width * 4).
void DecodeDxt(Format format, const uint8_t* blocks, uint32_t width, uint32_t height, uint8_t* bgra);

} // namespace Keystone::Gfx::Detail
