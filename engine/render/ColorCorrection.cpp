/*
 * Corrects colours through a stack of layers that shift hue, saturation and lightness and then
 * apply brightness, contrast, gamma and opacity, and bakes the result into a three-dimensional
 * lookup table. ApplyColorCorrection does the work for one colour by way of the HSL conversions,
 * and BuildColorCorrectionTable calls it for each cell. The ColorCorrection resource holds the
 * layers and bloom settings as attributes; writing one through its callback stores the value and
 * then asks an initialized post-process chain to update.
 */
#include "engine/render/ColorCorrection.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/kernel/CreatePlugin.h"
#include "engine/render/PostProcess.h"

namespace Keystone
{

// --- Colour maths ----------------------------------------------------------------------------

namespace
{

double Clamp01(double v)
{
    return std::clamp(v, 0.0, 1.0);
}

// One channel from the two HSL helper values and the channel's hue parameter.
double HueChannel(double m1, double m2, double p)
{
    // Negative parameters wrap once around the hue circle. The channel then climbs from m1 to m2
    // over the first sixth, holds m2 up to one half, falls back by two thirds and stays at m1. A
    // parameter of 1/12 lands halfway between m1 and m2.
    if (p < 0.0)
        p += 1.0;
    double v = m1;
    if (p < 1.0 / 6.0)
        v = m1 + (m2 - m1) * 6.0 * p;
    else if (p < 0.5)
        v = m2;
    else if (p < 2.0 / 3.0)
        v = m1 + (m2 - m1) * (2.0 / 3.0 - p) * 6.0;
    return Clamp01(v);
}

} // namespace

void RgbToHsl(const double rgb[3], double hsl[3])
{
    const double r = Clamp01(rgb[0]);
    const double g = Clamp01(rgb[1]);
    const double b = Clamp01(rgb[2]);
    const double max = std::max({r, g, b});
    const double min = std::min({r, g, b});
    // Greys have no hue, and the zero range would be a divisor below. Leaving here also keeps the
    // saturation divisor above zero, since lightness 0 or 1 occurs just when the channels are
    // equal.
    if (max == min)
    {
        hsl[0] = 0.0;
        hsl[1] = 0.0;
        hsl[2] = max;
        return;
    }
    const double lightness = (max + min) / 2.0;
    const double range = max - min;
    const double saturation = range / (lightness <= 0.5 ? 2.0 * lightness : 2.0 - 2.0 * lightness);
    double hue;
    // Hue comes from the largest channel. For (1, 0.5, 0) lightness is 0.5, range and saturation
    // are 1 and hue is 60 * 0.5 = 30 degrees. Red with more blue than green gives a negative hue,
    // such as -30 for (1, 0, 0.5); fmod keeps the sign and HslToRgb accepts it.
    if (max == r)
        hue = 60.0 * (g - b) / range;
    else if (max == g)
        hue = 120.0 + 60.0 * (b - r) / range;
    else
        hue = 240.0 + 60.0 * (r - g) / range;
    hsl[0] = std::fmod(hue, 360.0);
    hsl[1] = Clamp01(saturation);
    hsl[2] = Clamp01(lightness);
}

void HslToRgb(const double hsl[3], double rgb[3])
{
    // Layer offsets can push saturation outside 0 to 1, so it is clamped here; lightness is used
    // as it comes and HueChannel clamps the final channels.
    const double saturation = Clamp01(hsl[1]);
    const double lightness = hsl[2];
    const double m2 = lightness < 0.5 ? lightness * (1.0 + saturation)
                                      : lightness + saturation - lightness * saturation;
    const double m1 = 2.0 * lightness - m2;
    // Hues above 180 are moved down one turn before scaling: 240 becomes -120 / 360 = -1/3, so
    // blue's parameter is -2/3, which wraps to 1/3 and yields m2, the full channel.
    const double h = (hsl[0] <= 180.0 ? hsl[0] : hsl[0] - 360.0) / 360.0;
    rgb[0] = HueChannel(m1, m2, h + 1.0 / 3.0);
    rgb[1] = HueChannel(m1, m2, h);
    rgb[2] = HueChannel(m1, m2, h - 1.0 / 3.0);
}

// Layers run in index order, each working on the result of the one before, so swapping two of them
// can change the outcome. With no layer enabled the input passes through unclamped.
void ApplyColorCorrection(const ColorCorrectionLayer layers[kColorCorrectionLayers], const float in[3],
                          float out[3])
{
    float c[3] = {in[0], in[1], in[2]};
    for (int32_t i = 0; i < kColorCorrectionLayers; ++i)
    {
        const ColorCorrectionLayer& layer = layers[i];
        if (!layer.enabled)
            continue;
        double s[3] = {c[0], c[1], c[2]};
        if (layer.colorize)
        {
            const double grey = 0.11 * c[0] + 0.61 * c[1] + 0.31 * c[2];
            // Equal channels give hue 0 and saturation 0, so the layer's own hue and saturation
            // become the tint itself instead of an offset.
            s[0] = s[1] = s[2] = grey;
        }
        double hsl[3];
        RgbToHsl(s, hsl);
        hsl[0] += layer.hue;
        hsl[1] += layer.saturation;
        hsl[2] += layer.lightness;
        double t[3];
        HslToRgb(hsl, t);
        for (int k = 0; k < 3; ++k)
        {
            // Contrast pivots on 0.5: with no brightness and a contrast of 2, 0.75 becomes 0.25 *
            // 2 + 0.5 = 1. Gamma is applied last as an exponent, and a gamma of 0 turns any base
            // into 1.
            const double o = std::pow((t[k] + layer.brightness - 0.5) * layer.contrast + 0.5, layer.gamma);
            const double mixed = (1.0 - layer.opacity) * c[k] + layer.opacity * o;
            // A negative base with a fractional gamma has no real power: such a channel ends dark.
            c[k] = std::isnan(mixed) ? 0.0f : static_cast<float>(Clamp01(mixed));
        }
    }
    out[0] = c[0];
    out[1] = c[1];
    out[2] = c[2];
}

// The caller provides room for n * n * n cells of four bytes. x varies fastest, then y, then z,
// and x is the first channel of the input colour.
void BuildColorCorrectionTable(const ColorCorrectionLayer layers[kColorCorrectionLayers], uint8_t* out)
{
    constexpr uint32_t n = kColorCorrectionTableSize;
    for (uint32_t z = 0; z < n; ++z)
        for (uint32_t y = 0; y < n; ++y)
            for (uint32_t x = 0; x < n; ++x)
            {
                // The cells span 0..1 whole, so the brightest holds the correction of white.
                constexpr float last = float(n - 1);
                const float in[3] = {float(x) / last, float(y) / last, float(z) / last};
                float c[3];
                ApplyColorCorrection(layers, in, c);
                uint8_t* cell = out + ((z * n + y) * n + x) * 4;
                // The channels are stored in reverse order, followed by an opaque alpha. The cast
                // truncates, so 0.5 * 255 = 127.5 is stored as 127.
                cell[0] = static_cast<uint8_t>(c[2] * 255.0f);
                cell[1] = static_cast<uint8_t>(c[1] * 255.0f);
                cell[2] = static_cast<uint8_t>(c[0] * 255.0f);
                cell[3] = 255;
            }
}

// --- ColorCorrection ---------------------------------------------------------------------------

void ColorCorrection::DeclareField(const char* key, const char* name, ValueType type, void* field)
{
    if (!_IsClassOpenForDeclaration(LookupClassIndex(key)))
        return;
    const char* base = reinterpret_cast<const char*>(static_cast<const Scriptable*>(this));
    // The offset is measured from the Scriptable base because the callback receives a Scriptable
    // pointer. Being relative, it works for other objects of the class and for fields inside the
    // layer array.
    const std::ptrdiff_t offset = static_cast<const char*>(field) - base;
    auto* attribute = new Attribute(type, name, offset, 1,
                                    [type, offset](Scriptable* object, const SValue& value, uint32_t) {
                                        // The value has to be stored before Apply runs, or the
                                        // chain would update from the old setting.
                                        WriteSlot(value, type, reinterpret_cast<char*>(object) + offset);
                                        if (auto* preset = dynamic_cast<ColorCorrection*>(object))
                                            preset->Apply();
                                    });
    attribute->elementSize = GetTypeSize(type);
    _AddAttribute(key, attribute);
}

void ColorCorrection::Declare(const char* key)
{
    Resource::Declare(key);
    Declarator d(this, key);
    // DeclareField takes no default value, so the defaults are written straight into this object's
    // fields. That happens even when the class is already closed and DeclareField returns early.
    m_BloomFullscreenFactor = 0.25f;
    m_BloomIntensity = 1.0f;
    m_BloomSize = 1.5f;
    m_BloomThreshold = 0.95f;
    d.Group("Bloom");
    DeclareField(key, "BloomFullscreenFactor", VT_FLOAT, &m_BloomFullscreenFactor);
    DeclareField(key, "BloomIntensity", VT_FLOAT, &m_BloomIntensity);
    DeclareField(key, "BloomSize", VT_FLOAT, &m_BloomSize);
    DeclareField(key, "BloomThreshold", VT_FLOAT, &m_BloomThreshold);
    for (int32_t i = 0; i < kColorCorrectionLayers; ++i)
    {
        ColorCorrectionLayer& layer = m_Layers[i];
        layer = ColorCorrectionLayer{};
        // The first layer's gamma starts at 0, the others' at 1.
        layer.gamma = i == 0 ? 0.0f : 1.0f;
        const std::string digit = std::to_string(i);
        d.Group(("Layer_" + digit).c_str());
        DeclareField(key, ("Enabled_" + digit).c_str(), VT_BOOL, &layer.enabled);
        DeclareField(key, ("Colorize_" + digit).c_str(), VT_BOOL, &layer.colorize);
        DeclareField(key, ("Opacity_" + digit).c_str(), VT_FLOAT, &layer.opacity);
        DeclareField(key, ("Contrast_" + digit).c_str(), VT_FLOAT, &layer.contrast);
        DeclareField(key, ("Brightness_" + digit).c_str(), VT_FLOAT, &layer.brightness);
        DeclareField(key, ("Gamma_" + digit).c_str(), VT_FLOAT, &layer.gamma);
        DeclareField(key, ("Hue_" + digit).c_str(), VT_FLOAT, &layer.hue);
        DeclareField(key, ("Sat_" + digit).c_str(), VT_FLOAT, &layer.saturation);
        DeclareField(key, ("Lum_" + digit).c_str(), VT_FLOAT, &layer.lightness);
    }
}

void ColorCorrection::onCreate()
{
    CreatePlugin<ColorCorrectionInstance>(this);
}

// Does nothing while there is no initialized chain, so attributes can be set before
// post-processing starts.
void ColorCorrection::Apply()
{
    PostProcess* chain = PostProcess::Get();
    if (chain != nullptr && chain->IsInitialized())
        chain->UpdateColorCorrection();
}

} // namespace Keystone
