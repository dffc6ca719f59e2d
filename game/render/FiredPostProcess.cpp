#include "game/render/FiredPostProcess.h"

#include "engine/render/ColorCorrection.h"
#include "engine/resources/Resource.h"
#include "game/map/Map.h"

using namespace Keystone;

void FiredPostProcess::UpdateColorCorrection()
{
    Map* map = Map::GetCurrentMap();
    Scriptable* preset = map != nullptr ? map->GetColorCorrectionPreset() : nullptr;
    if (auto* instance = dynamic_cast<ResourceInstance*>(preset))
        preset = instance->GetMaster();
    const auto* correction = dynamic_cast<ColorCorrection*>(preset);
    const ColorCorrectionLayer none[kColorCorrectionLayers] = {};
    m_Table.resize(std::size_t(kColorCorrectionTableSize) * kColorCorrectionTableSize *
                   kColorCorrectionTableSize * 4);
    BuildColorCorrectionTable(correction != nullptr ? correction->GetLayers() : none, m_Table.data());
    m_BloomIntensity = correction != nullptr ? correction->GetBloomIntensity() : 1.0f;
    m_BloomThreshold = correction != nullptr ? correction->GetBloomThreshold() : 0.95f;
    ++m_Builds;
}
