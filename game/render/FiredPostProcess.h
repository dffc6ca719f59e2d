// FiredPostProcess: the game's post-process chain in the base chain's place. What stands so far
// is its colour correction: the active map's "ColorCorrectionPreset" becomes the 32 x 32 x 32
// lookup volume (as bytes; the passes that sample it come with the rest of the chain) and the
// bloom values the chain draws with. Without a map or a preset the volume is the identity.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/render/PostProcess.h"

class FiredPostProcess : public Keystone::PostProcess
{
    KS_PLUGIN_CLASS(FiredPostProcess, "PostProcess")

public:
    bool IsInitialized() const override { return true; }
    void UpdateColorCorrection() override;

    // 32 x 32 x 32 cells of four bytes (blue, green, red, 255), red along x.
    const std::vector<uint8_t>& GetColorCorrectionTable() const { return m_Table; }
    uint32_t GetColorCorrectionBuilds() const { return m_Builds; }
    float GetBloomIntensity() const { return m_BloomIntensity; }
    float GetBloomThreshold() const { return m_BloomThreshold; }

private:
    std::vector<uint8_t> m_Table;
    uint32_t m_Builds = 0;
    float m_BloomIntensity = 1.0f;
    float m_BloomThreshold = 0.95f;
};
