// Keystone::ColorCorrection: a colour-correction preset, a resource of the user-data manager. It
// holds the bloom settings and four colour-correction layers; the post-process chain turns the
// current map's preset into a 32 x 32 x 32 colour lookup volume (BuildColorCorrectionTable) and
// its bloom values. Every attribute setter stores the value and calls Apply, which asks the chain
// to rebuild once it is initialised.
//
// Keystone::ColorCorrectionInstance adds nothing of its own: the preset's instance.
#pragma once

#include <cstdint>

#include "engine/render/Material.h"
#include "engine/resources/Resource.h"

namespace Keystone
{

// One colour-correction layer, in the order of the preset's attributes.
struct ColorCorrectionLayer
{
    bool enabled = false;
    bool colorize = false;   // the layer works on a grey copy of the colour
    float opacity = 0.0f;    // blend weight of the layer's result
    float contrast = 1.0f;
    float brightness = 0.0f; // added before the contrast
    float gamma = 1.0f;      // power applied last
    float hue = 0.0f;        // degrees added to the hue
    float saturation = 0.0f; // added to the saturation
    float lightness = 0.0f;  // added to the lightness
};

constexpr int32_t kColorCorrectionLayers = 4;
constexpr uint32_t kColorCorrectionTableSize = 32; // cells along each axis

// Hue (degrees), saturation and lightness of a colour whose channels are clamped to 0..1.
void RgbToHsl(const double rgb[3], double hsl[3]);
// The colour of hue, saturation (clamped to 0..1) and lightness; channels clamped to 0..1.
void HslToRgb(const double hsl[3], double rgb[3]);
// The enabled layers applied in order to the colour (channels 0..1); the result is clamped.
void ApplyColorCorrection(const ColorCorrectionLayer layers[kColorCorrectionLayers], const float in[3],
                          float out[3]);
// The lookup volume: cell (x, y, z) holds the correction of (x / 31, y / 31, z / 31), red along
// x, green along y, blue along z; four bytes a cell (blue, green, red, alpha 255), x fastest.
// out holds 32 x 32 x 32 x 4 bytes. A shader samples colour c at (c x 31 + 0.5) / 32.
void BuildColorCorrectionTable(const ColorCorrectionLayer layers[kColorCorrectionLayers], uint8_t* out);

class ColorCorrection : public Resource
{
    KS_PLUGIN_CLASS(ColorCorrection, "ColorCorrection")
    KS_PROTOTYPE(ColorCorrection)

public:
    int32_t GetPluginKind() const override { return kPluginKindPassive; }
    const char* GetDescription() const override { return "ColorCorrection"; }
    void Declare(const char* key) override;
    // The prototype files the instance prototype below itself.
    void onCreate() override;
    const char* GetInstanceClassKey() const override { return "ColorCorrectionInstance"; }

    // Asks the published post-process chain to rebuild its colour correction when it is
    // initialised; otherwise nothing happens.
    void Apply();

    float GetBloomFullscreenFactor() const { return m_BloomFullscreenFactor; }
    float GetBloomIntensity() const { return m_BloomIntensity; }
    float GetBloomSize() const { return m_BloomSize; }
    float GetBloomThreshold() const { return m_BloomThreshold; }
    const ColorCorrectionLayer& GetLayer(int32_t index) const { return m_Layers[index]; }
    const ColorCorrectionLayer* GetLayers() const { return m_Layers; }

private:
    // Adds one preset attribute over the field: its setter stores the value, then Apply.
    void DeclareField(const char* key, const char* name, ValueType type, void* field);

    float m_BloomFullscreenFactor = 0.25f;
    float m_BloomIntensity = 1.0f;
    float m_BloomSize = 1.5f;
    float m_BloomThreshold = 0.95f;
    ColorCorrectionLayer m_Layers[kColorCorrectionLayers];
};

class ColorCorrectionInstance : public ResourceInstance
{
    KS_PLUGIN_CLASS(ColorCorrectionInstance, "ColorCorrectionInstance")
    KS_PROTOTYPE(ColorCorrectionInstance)

public:
    int32_t GetPluginKind() const override { return kPluginKindPassive; }
    const char* GetDescription() const override { return "ColorCorrectionInstance"; }
};

} // namespace Keystone
