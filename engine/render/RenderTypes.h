// Value types shared by the renderer, its back end and everything that draws: the pipeline-state
// enumerations (numbered as the device layer numbers them, so the back end passes them through),
// render layers as bits of a render mask, and the matrix kinds.
#pragma once

#include <cstdint>

namespace Keystone
{

// 1 never .. 8 always. Depth testing is on whenever the depth function is not CMP_ALWAYS.
enum CompareFunc : int32_t
{
    CMP_NEVER = 1,
    CMP_LESS = 2,
    CMP_EQUAL = 3,
    CMP_LESSEQUAL = 4,
    CMP_GREATER = 5,
    CMP_NOTEQUAL = 6,
    CMP_GREATEREQUAL = 7,
    CMP_ALWAYS = 8,
};

enum StencilOp : int32_t
{
    STENCILOP_KEEP = 1,
    STENCILOP_ZERO = 2,
    STENCILOP_REPLACE = 3,
    STENCILOP_INCRSAT = 4,
    STENCILOP_DECRSAT = 5,
    STENCILOP_INVERT = 6,
    STENCILOP_INCR = 7,
    STENCILOP_DECR = 8,
};

// 0 Replace, 1 Blend, 2 Add, 3 alpha-add; 4 and above: low 16 bits source factor flag, high 16 bits
// destination factor flag (kBlendfactor*).
using BlendMode = int32_t;
constexpr BlendMode kBlendReplace = 0;
constexpr BlendMode kBlendBlend = 1;
constexpr BlendMode kBlendAdd = 2;
constexpr BlendMode kBlendAlphaAdd = 3;
constexpr int32_t kBlendfactorOne = 32;
constexpr int32_t kBlendfactorSrcalpha = 64;
constexpr int32_t kBlendfactorInvsrcalpha = 128;
constexpr int32_t kBlendfactorSrccolor = 256;
constexpr int32_t kBlendfactorDestcolor = 512;

// 0 no channel, 1 all, 2 red only with depth as red, 3 red only with view length as red.
using ColorWrite = uint8_t;

// Shader pass flags chosen by the colour write.
constexpr uint16_t kPassColorWriteDisabled = 2;
constexpr uint16_t kPassDepthAsRed = 4;
constexpr uint16_t kPassViewLengthAsRed = 8;
uint16_t PassFlagOfColorWrite(ColorWrite colorWrite);

// 0 solid, anything else wireframe.
using FillMode = int32_t;

// 0 none, 1 clockwise, 2 counter-clockwise (the device value is the mode plus one).
using CullMode = int32_t;

// 0 point list, 1 line list, 2 line strip, 3 triangle list, 4 triangle strip (device value + 1).
enum PrimitiveType : int32_t
{
    PRIM_POINTLIST = 0,
    PRIM_LINELIST = 1,
    PRIM_LINESTRIP = 2,
    PRIM_TRIANGLELIST = 3,
    PRIM_TRIANGLESTRIP = 4,
};

// Primitives drawn by count vertices (or indices) of the type.
uint32_t PrimitiveCount(int32_t primitiveType, uint32_t count);

enum MatrixType : int32_t
{
    MATRIX_WORLD = 0,
    MATRIX_VIEW = 1,
    MATRIX_PROJECTION = 2,
};

// Index of a render layer; layer i is bit (1 << i) of a render mask.
using RenderLayer = int32_t;

// Shader stages.
constexpr int32_t kStageVertex = 0;
constexpr int32_t kStagePixel = 1;

} // namespace Keystone
