/*
 * Keeps a light and a visible cone mesh in step with one colour, field of view and range. The cone
 * is bound when the effect enters a scene, while the light resource is created by the first update
 * that finds none. Each update then copies the current values to both. The effect holds its own
 * reference to the light resource and gives it up on leaving the scene or on destruction.
 */
#include "game/combat/SpotLight.h"

#include <atomic>
#include <cmath>

#include "engine/geometry/MeshResource.h"
#include "engine/kernel/Format.h"
#include "engine/render/Light.h"
#include "engine/render/Material.h"

using namespace Keystone;

namespace
{
// Shared by all spotlights so that their light names differ: the first is _int/light_0, the next
// _int/light_1. A number is spent even when the creation fails.
std::atomic<int32_t> g_LightCounter{0};
}

SpotLight::~SpotLight()
{
    _DropLightResource();
}

void SpotLight::Declare(const char* key)
{
    EffectEntity::Declare(key);
    Declarator d(this, key);
    d.Hide("Resource");
    d.Hide("StartTime");
    d.Hide("EndTime");
    d.Attr("Fov", &SpotLight::m_Fov, 45.0f);
    d.Attr("Range", &SpotLight::m_Range, 5.0f);
    d.Attr("Color", &SpotLight::m_Color, Vector3{1.0f, 1.0f, 1.0f});
    d.Attr("Cone", &SpotLight::m_Cone, nullptr, &SpotLight::SetConeCB);
    d.Attr("Light", &SpotLight::m_Light, nullptr, &SpotLight::SetLightCB);
}

// A value that is not an object is passed on as null, which is how onRemoveFromScene empties the
// slot. SetLightCB works the same way.
void SpotLight::SetConeCB(const SValue& value, uint32_t index)
{
    const Attribute* attribute = Scriptable::FindAttribute(this, "Cone");
    SetResource(m_Cone, value.GetType() == VT_OBJECT ? value.AsObject() : nullptr,
                attribute != nullptr ? attribute->serial : 0, static_cast<int32_t>(index));
}

void SpotLight::SetLightCB(const SValue& value, uint32_t index)
{
    const Attribute* attribute = Scriptable::FindAttribute(this, "Light");
    SetResource(m_Light, value.GetType() == VT_OBJECT ? value.AsObject() : nullptr,
                attribute != nullptr ? attribute->serial : 0, static_cast<int32_t>(index));
}

// The width grows with the angle and the length is the range, along Y. For 45 degrees and a range
// of 5, (1 - 0.7071) * 5 * 4 gives a scale of about (5.86, 5, 5.86).
Vector3 SpotLight::ConeScale(float fovDegrees, float range)
{
    const float k = (1.0f - std::cos(fovDegrees * 0.017453292f)) * range * 4.0f;
    return Vector3{k, range, k};
}

void SpotLight::onAddToScene(Scene* scene)
{
    MeshResourceManager* meshes = MeshResourceManager::Get();
    Set("Cone", SValue::FromObject(meshes != nullptr ? meshes->FindResource("FX/SpotCone") : nullptr));
    EffectEntity::onAddToScene(scene);
}

void SpotLight::_DropLightResource()
{
    Resource* light = m_LightResource;
    // Cleared first, so a second call, such as the destructor's after onRemoveFromScene, finds
    // nothing to do.
    m_LightResource = nullptr;
    if (light == nullptr)
        return;
    LightManager* lights = LightManager::Get();
    // Removes the light only if the manager still lists this very object under its name. One
    // already deleted or replaced just loses our reference.
    if (lights != nullptr && !light->IsDeleted() && lights->FindResource(light->GetName().c_str()) == light)
        lights->RemoveResource(light->GetSerial());
    PluginNode::ReleaseNode(light);
}

void SpotLight::onRemoveFromScene(Scene* scene)
{
    Set("Light", SValue::FromObject(nullptr));
    Set("Cone", SValue::FromObject(nullptr));
    _DropLightResource();
    EffectEntity::onRemoveFromScene(scene);
}

void SpotLight::onUpdate()
{
    // If the light was deleted elsewhere, the reference is dropped here and the block below
    // creates a replacement in the same update.
    if (m_LightResource != nullptr && m_LightResource->IsDeleted())
    {
        PluginNode::ReleaseNode(m_LightResource);
        m_LightResource = nullptr;
    }
    if (m_LightResource == nullptr)
    {
        if (LightManager* lights = LightManager::Get())
        {
            const int32_t number = g_LightCounter.fetch_add(1);
            Resource* light = lights->CreateResource("Light", Format("_int/light_%i", number));
            if (light != nullptr)
            {
                light->Set("Type", SValue::FromInt(LIGHT_SPOT));
                light->Set("UpdateCamera", SValue::FromBool(true));
                light->SetStoreable(false);
                // This is the reference that _DropLightResource releases; the "Light" attribute is
                // set separately.
                light->AddRef();
                m_LightResource = light;
                Set("Light", SValue::FromObject(light));
            }
        }
    }
    if (auto* instance = dynamic_cast<LightInstance*>(m_Light))
    {
        instance->Set("Color", SValue::FromVector3(m_Color));
        // The light gets twice the cone's length: a range of 5 gives it 10.
        instance->Set("Range", SValue::FromFloat(2.0f * m_Range));
        instance->SetActive(true);
    }
    if (m_LightResource != nullptr)
        m_LightResource->Set("SpotAngle", SValue::FromFloat(m_Fov));
    if (auto* cone = dynamic_cast<MeshResourceInstance*>(m_Cone))
    {
        cone->Set("Rot", SValue::FromQuaternion(QuaternionFromEulerDegrees(0.0f, 90.0f, 0.0f)));
        cone->Set("Scale", SValue::FromVector3(ConeScale(m_Fov, m_Range)));
        SValue material = cone->Get("Material");
        // A cone without a material instance takes its master's material, then reads the attribute
        // again, so the colour goes to what the cone now holds.
        if (dynamic_cast<MaterialInstance*>(material.AsObject()) == nullptr)
        {
            if (Resource* master = cone->GetMaster())
            {
                const SValue own = master->Get("Material");
                if (own.GetType() == VT_OBJECT && own.AsObject() != nullptr)
                    cone->Set("Material", own);
            }
            material = cone->Get("Material");
        }
        // A material instance of the game's with a "Color" takes the light's colour.
        if (auto* instance = dynamic_cast<MaterialInstance*>(material.AsObject());
            instance != nullptr && Scriptable::FindAttribute(instance, "Color") != nullptr)
            instance->Set("Color", SValue::FromVector4(Vector4{m_Color.x, m_Color.y, m_Color.z, 1.0f}));
    }
    EffectEntity::onUpdate();
}
