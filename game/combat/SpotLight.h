// SpotLight: an effect that stands for a spot light. It owns a light resource of its own,
// made when first needed and named "_int/light_<n>" from a process-wide counter, and a visible
// light cone, and keeps both matched to its "Fov", "Range" and "Color". Life, fades, scripts
// and templates are the effect's.
#pragma once

#include "game/combat/EffectEntity.h"

class SpotLight : public EffectEntity
{
    KS_PLUGIN_CLASS(SpotLight, Keystone::ClassKeys::SpotLight)
    KS_PROTOTYPE(SpotLight)

public:
    ~SpotLight() override;
    const char* GetDescription() const override { return "SpotLight"; }
    void Declare(const char* key) override;
    void onAddToScene(Keystone::Scene* scene) override;
    void onRemoveFromScene(Keystone::Scene* scene) override;
    void onUpdate() override;

    void SetConeCB(const Keystone::SValue& value, uint32_t index);
    void SetLightCB(const Keystone::SValue& value, uint32_t index);

    Keystone::Resource* GetLightResource() const { return m_LightResource; }
    Keystone::ResourceInstance* GetCone() const { return m_Cone; }
    Keystone::ResourceInstance* GetLight() const { return m_Light; }
    // The cone's scale for an opening and a reach: (k, range, k), k = (1 - cos fov) x range x 4.
    static Keystone::Vector3 ConeScale(float fovDegrees, float range);

private:
    void _DropLightResource();

    float m_Fov = 45.0f;
    float m_Range = 5.0f;
    Keystone::Vector3 m_Color{1.0f, 1.0f, 1.0f};
    Keystone::ResourceInstance* m_Cone = nullptr;
    Keystone::ResourceInstance* m_Light = nullptr;
    Keystone::Resource* m_LightResource = nullptr; // counted
};
