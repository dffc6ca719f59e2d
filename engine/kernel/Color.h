// Keystone::Color: a colour of four float channels, made from a packed 32-bit colour value
// (alpha in the top byte, then red, green and blue: the renderer's clear-colour order), each
// byte over 255 so that 0xFF is exactly 1.0. kColorWhite, from 0xFFFFFFFF, is the default colour
// of the colour attributes; it is a constant, built before anything runs.
#pragma once

#include <cstdint>

#include "engine/kernel/Math.h"

namespace Keystone
{

struct Color
{
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 0.0f;

    static constexpr Color FromPacked(uint32_t argb)
    {
        return Color{Channel(argb >> 16), Channel(argb >> 8), Channel(argb), Channel(argb >> 24)};
    }

    // Colour attributes hold a Vector4 of red, green, blue and alpha.
    constexpr Vector4 ToVector4() const { return Vector4{r, g, b, a}; }

private:
    static constexpr float Channel(uint32_t shifted) { return static_cast<float>(shifted & 0xFFu) / 255.0f; }
};

inline constexpr Color kColorWhite = Color::FromPacked(0xFFFFFFFFu);

} // namespace Keystone
