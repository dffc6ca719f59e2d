#include "engine/render/Light.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>
#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "engine/kernel/Application.h"
#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/FastCast.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Noise.h"
#include "engine/kernel/Random.h"
#include "engine/kernel/RandomLooks.h"
#include "engine/render/RenderScene.h"
#include "engine/render/texture/RenderTextureResource.h"

namespace Keystone
{

namespace
{

std::atomic<LightManager*> g_LightManager{nullptr};

// The render texture a value names: the resource itself, or the master of a texture instance.
RenderTextureResource* RenderTextureOf(Scriptable* object)
{
    if (auto* texture = dynamic_cast<RenderTextureResource*>(object))
        return texture;
    if (auto* instance = dynamic_cast<ResourceInstance*>(object))
        return FastCast<RenderTextureResource>(instance->GetMaster());
    return nullptr;
}

Scriptable* ObjectOf(const SValue& value)
{
    return value.GetType() == VT_OBJECT ? value.AsObject() : nullptr;
}

uint32_t AttributeSerial(const Scriptable* object, const char* name)
{
    const Scriptable::Attribute* attribute = Scriptable::FindAttribute(object, name);
    return attribute != nullptr ? attribute->serial : 0;
}

// Moves on whenever what the selection reads of a light changes (its use, its owner's activity,
// its mask, its world box) or a list of lights does: the managers copy those again before their
// next selection. Lights that stand still leave it alone.
std::atomic<uint64_t> g_LightInputsSerial{1};

void LightInputsChanged()
{
    g_LightInputsSerial.fetch_add(1, std::memory_order_relaxed);
}

template <class T>
void SetLightInput(T& field, T value)
{
    if (field != value)
    {
        field = value;
        LightInputsChanged();
    }
}

// 1 / rsqrt(x): the quick approximation of a square root the selection sorts by.
float ApproximateSqrt(float x)
{
    if (x <= 0.0f)
        return 0.0f;
#if defined(__SSE__) || defined(__x86_64__)
    return _mm_cvtss_f32(_mm_rcp_ss(_mm_rsqrt_ss(_mm_set_ss(x))));
#else
    return std::sqrt(x);
#endif
}

void BoxOfCorners(const Vector3 corners[8], float box[6])
{
    BoundingBoxOfPoints(8, &corners[0].x, sizeof(Vector3), box);
}

// True when a corner of a lies inside b, bounds included. A corner takes its coordinate on each
// axis independently of the others, so some corner lies inside exactly when, on every axis,
// the lower or the upper bound of a lies within b's interval: three tests, not eight corners.
bool HasCornerInside(const float a[6], const float b[6])
{
    for (int axis = 0; axis < 3; ++axis)
    {
        const bool low = a[axis] >= b[axis] && a[axis] <= b[axis + 3];
        const bool high = a[axis + 3] >= b[axis] && a[axis + 3] <= b[axis + 3];
        if (!low && !high)
            return false;
    }
    return true;
}

// The fixed views of a point light's six cameras: +X, -X, +Y, -Y, +Z, -Z (rows are the axes).
const Matrix4& PointCameraRotation(int index)
{
    static const Matrix4 rotations[6] = {
        // +90 degrees about Y
        Matrix4{{{0, 0, -1, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 1}}},
        // -90 degrees about Y
        Matrix4{{{0, 0, 1, 0}, {0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 0, 1}}},
        // -90 degrees about X
        Matrix4{{{1, 0, 0, 0}, {0, 0, -1, 0}, {0, 1, 0, 0}, {0, 0, 0, 1}}},
        // +90 degrees about X
        Matrix4{{{1, 0, 0, 0}, {0, 0, 1, 0}, {0, -1, 0, 0}, {0, 0, 0, 1}}},
        // none
        Matrix4{},
        // 180 degrees about Y
        Matrix4{{{-1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -1, 0}, {0, 0, 0, 1}}},
    };
    return rotations[index];
}

} // namespace

bool BoxesShareACorner(const float a[6], const float b[6])
{
    return HasCornerInside(a, b) || HasCornerInside(b, a);
}

void ComputeLightNoise(float frequency, float seconds, float seed, const Vector3& colourNoise, float rangeNoise,
                       float out[4])
{
    out[0] = out[1] = out[2] = out[3] = 0.0f;
    if (frequency == 0.0f)
        return;
    const float t = frequency * seconds;
    auto noise = [&](float timeScale, float seedScale) {
        return 2.0f * PerlinNoise2DFractal(t * timeScale, seed * seedScale, 2.0f) - 1.0f;
    };
    if (colourNoise.x > 0.0f)
        out[0] = noise(1.01f, 1.01f) * colourNoise.x;
    if (colourNoise.y > 0.0f)
        out[1] = noise(1.02f, 1.03f) * colourNoise.y;
    if (colourNoise.z > 0.0f)
        out[2] = noise(1.03f, 1.02f) * colourNoise.z;
    if (rangeNoise > 0.0f)
        out[3] = std::max(0.0f, noise(1.03f, 1.03f) * rangeNoise);
}

// --- Light ------------------------------------------------------------------------------------

void Light::Declare(const char* key)
{
    EntityResource::Declare(key);
    Declarator d(this, key);
    d.Attr(VT_ENUM, "Type", &Light::m_Type, 0);
    d.Attr("UpdateCamera", &Light::m_UpdateCamera, false);
    d.Group("Colors");
    d.Attr("Color", &Light::m_Color, Vector3{1.0f, 1.0f, 1.0f});
    d.Group("Noise");
    d.Attr("NoiseFreq", &Light::m_NoiseFreq, 0.0f);
    d.Attr("ColorNoise", &Light::m_ColorNoise, Vector3{0.0f, 0.0f, 0.0f});
    d.Attr("RangeNoise", &Light::m_RangeNoise, 0.0f);
    d.Group("Shadows");
    d.Attr("ShadowTemplate", &Light::m_ShadowTemplate, nullptr, &Light::SetShadowTemplateCB);
    d.Attr("ProjectiveTexture", &Light::m_ProjectiveTexture, nullptr, &Light::SetProjectiveTextureCB);
    d.Group("Ranges");
    d.Attr("Range", &Light::m_Range, 20.0f);
    d.Attr("SpotAngle", &Light::m_SpotAngle, 45.0f);
    d.Group("Render");
    d.Attr("LightMask", &Light::m_LightMask, 1);
    d.Attr("RenderMask", &Light::m_RenderMask, 4);
}

void Light::SetShadowTemplateCB(const SValue& value, uint32_t index)
{
    RenderTextureResource* texture = RenderTextureOf(ObjectOf(value));
    SetInstance(this, m_ShadowTemplate, AttributeSerial(this, "ShadowTemplate"), static_cast<int32_t>(index),
                texture);
}

void Light::SetProjectiveTextureCB(const SValue& value, uint32_t index)
{
    SetInstance(this, m_ProjectiveTexture, AttributeSerial(this, "ProjectiveTexture"), static_cast<int32_t>(index),
                ObjectOf(value));
}

void Light::GetBoundingBox(float box[6])
{
    const float extent = m_Type == LIGHT_DIRECTIONAL ? 1000.0f : m_Range;
    for (int i = 0; i < 3; ++i)
    {
        box[i] = -extent;
        box[i + 3] = extent;
    }
}

bool Light::IntersectRay(EntityResourceInstance* instance, const Vector3& start, const Vector3& end,
                         float* fraction)
{
    if (instance == nullptr)
        return false;
    // A unit sphere around the instance's world position.
    const Vector3 centre = Matrix4GetTranslation(instance->GetWorldMatrix());
    const Vector3 direction = end - start;
    const Vector3 fromCentre = start - centre;
    const float a = Dot(direction, direction);
    const float b = 2.0f * Dot(fromCentre, direction);
    const float c = Dot(fromCentre, fromCentre) - 1.0f;
    float t = -1.0f;
    if (a > 0.0f)
    {
        const float discriminant = b * b - 4.0f * a * c;
        if (discriminant == 0.0f)
            t = -b / (2.0f * a);
        else if (discriminant > 0.0f)
            t = (-b - std::sqrt(discriminant)) / (2.0f * a);
    }
    if (t < 0.0f)
        return false;
    if (fraction != nullptr)
        *fraction = t;
    return true;
}

// --- LightInstance ------------------------------------------------------------------------------

LightInstance::LightInstance() : m_LightData(std::make_unique<LightData>())
{
    m_LightData->owner = this;
    if (!Scriptable::IsRegistrationOpen())
        for (auto& camera : m_Cameras)
            camera = std::make_unique<LightCamera>();
    m_NoiseSeed = static_cast<float>(RandomForLooks() % 100);
}

LightInstance::~LightInstance()
{
    // A light that goes away while listed (never detached) must not stay in the selection.
    if (LightManager* manager = LightManager::Get())
        manager->_ForgetLight(this);
    _RemoveShadowCopy();
}

void LightInstance::onInit()
{
    TransformableEntityResourceInstance::onInit();
    if (m_Shadowmap != nullptr)
        SetInstance(this, m_Shadowmap, AttributeSerial(this, "Shadowmap"), 0, nullptr);
    _RemoveShadowCopy();
    if (m_ProjectiveTexture != nullptr)
        SetInstance(this, m_ProjectiveTexture, AttributeSerial(this, "ProjectiveTexture"), 0, nullptr);
    *m_LightData = LightData{};
    m_LightData->owner = this;
    m_InUse = false;
    m_OwnerActive = true;
    m_NoiseSeed = static_cast<float>(RandomForLooks() % 100);
    std::fill(std::begin(m_WorldCorners), std::end(m_WorldCorners), Vector3{});
    std::fill(std::begin(m_WorldBox), std::end(m_WorldBox), 0.0f);
    m_LightMask = 1;
    m_ShadowDrawn = false;
    m_ShadowMatrix = Matrix4{};
    LightInputsChanged();
}

void LightInstance::Declare(const char* key)
{
    TransformableEntityResourceInstance::Declare(key);
    Declarator d(this, key);
    d.Attr("Color", &LightInstance::m_Color, Vector3{1.0f, 1.0f, 1.0f});
    d.Attr("Range", &LightInstance::m_Range, 0.0f);
    d.Attr("Shadowmap", &LightInstance::m_Shadowmap, nullptr, &LightInstance::SetShadowmapCB);
    d.Attr("ProjectiveTexture", &LightInstance::m_ProjectiveTexture, nullptr, &LightInstance::SetProjectiveTextureCB);
}

Light* LightInstance::GetLight() const
{
    // Every lit light asks it every frame.
    return FastCast<Light>(GetMaster());
}

RenderTexture* LightInstance::GetShadowTexture() const
{
    return m_Shadowmap != nullptr ? FastCast<RenderTextureResource>(m_Shadowmap->GetMaster()) : nullptr;
}

void LightInstance::SetShadowDrawn(const Matrix4& worldToShadow)
{
    m_ShadowMatrix = worldToShadow;
    m_ShadowDrawn = true;
}

void LightInstance::_RemoveShadowCopy()
{
    if (m_ShadowCopyManager == nullptr || m_ShadowCopyName.IsEmpty())
        return;
    if (Resource* copy = m_ShadowCopyManager->FindResource(m_ShadowCopyName.c_str()))
        m_ShadowCopyManager->RemoveResource(copy->GetSerial());
    m_ShadowCopyManager = nullptr;
    m_ShadowCopyName = "";
}

void LightInstance::SetShadowmapCB(const SValue& value, uint32_t index)
{
    const uint32_t attribute = AttributeSerial(this, "Shadowmap");
    RenderTextureResource* source = RenderTextureOf(ObjectOf(value));
    // Our own copy bound again (a copy of this instance) keeps its copy.
    if (source != nullptr && m_ShadowCopyManager != nullptr && source->GetName() == m_ShadowCopyName &&
        m_Shadowmap != nullptr && m_Shadowmap->GetMaster() == source)
    {
        SetLightInput(m_InUse, true);
        _MarkTransformDirty(kDirtyAll);
        return;
    }
    // The previous private copy goes with the binding it served.
    SetInstance(this, m_Shadowmap, attribute, static_cast<int32_t>(index), nullptr);
    _RemoveShadowCopy();
    m_ShadowDrawn = false;
    ResourceManager* manager = source != nullptr ? source->GetManager() : nullptr;
    if (manager != nullptr)
    {
        char name[256];
        std::snprintf(name, sizeof name, "tmp/%s_%i_%i", source->GetName().c_str(),
                      static_cast<int>(GetSerial()), static_cast<int>(RandomForLooks()));
        if (Resource* existing = manager->FindResource(name))
            manager->RemoveResource(existing->GetSerial());
        Resource* copy = manager->CreateResource(source->GetClassName(), name);
        if (copy != nullptr)
        {
            copy->CopyAttributes(source);
            copy->Set("Name", SValue::FromString(name));
            copy->SetStoreable(false);
            m_ShadowCopyManager = manager;
            m_ShadowCopyName = name;
            SetInstance(this, m_Shadowmap, attribute, static_cast<int32_t>(index), copy);
        }
    }
    SetLightInput(m_InUse, true);
    _MarkTransformDirty(kDirtyAll);
}

void LightInstance::SetProjectiveTextureCB(const SValue& value, uint32_t index)
{
    SetInstance(this, m_ProjectiveTexture, AttributeSerial(this, "ProjectiveTexture"), static_cast<int32_t>(index),
                ObjectOf(value));
    _MarkTransformDirty(kDirtyAll);
    SetLightInput(m_InUse, true);
}

void LightInstance::_ReadOwnerActive()
{
    ILoadable* owner = GetOwner();
    // Every light reads it every frame: the attribute is looked up once per owner class (a
    // class's attributes stay as registered), not by name at every read.
    if (owner != nullptr && owner->ObjectClassIndex() != m_ActiveClass)
    {
        m_ActiveAttribute = Scriptable::FindAttribute(owner, "Active");
        m_ActiveClass = owner->ObjectClassIndex();
    }
    const Attribute* active = owner != nullptr ? m_ActiveAttribute : nullptr;
    if (active == nullptr)
    {
        SetLightInput(m_OwnerActive, owner != nullptr);
        return;
    }
    SetLightInput(m_OwnerActive, active->GetValue(owner, 0).ToBool());
}

void LightInstance::onAttach(PluginNode* entity)
{
    TransformableEntityResourceInstance::onAttach(entity);
    Light* light = GetLight();
    if (light != nullptr)
    {
        if (m_Shadowmap == nullptr && light->GetShadowTemplate() != nullptr)
            SetShadowmapCB(SValue::FromObject(light->GetShadowTemplate()->GetMaster()), 0);
        if (m_ProjectiveTexture == nullptr && light->GetProjectiveTexture() != nullptr)
            SetProjectiveTextureCB(SValue::FromObject(light->GetProjectiveTexture()->GetMaster()), 0);
    }
    SetLightInput(m_InUse, false);
    _MarkTransformDirty(kDirtyAll);
    _ReadOwnerActive();
    if (LightManager* manager = LightManager::Get())
        manager->AddLight(this);
}

void LightInstance::onDetach(PluginNode* entity)
{
    if (LightManager* manager = LightManager::Get())
        manager->RemoveLight(this);
    SetActive(false);
}

void LightInstance::UpdateWorldBounds()
{
    float box[6];
    GetBoundingBox(box);
    Vector3 corners[8];
    BoxCorners(box, corners);
    for (int i = 0; i < 8; ++i)
    {
        const Vector3& p = corners[i];
        const Matrix4& m = m_worldMatrix;
        const float w = p.x * m.m[0][3] + p.y * m.m[1][3] + p.z * m.m[2][3] + m.m[3][3];
        const Vector3 t = Matrix4TransformPoint(m, p);
        m_WorldCorners[i] = w != 0.0f && w != 1.0f ? t * (1.0f / w) : t;
    }
    float worldBox[6];
    BoxOfCorners(m_WorldCorners, worldBox);
    for (int i = 0; i < 6; ++i)
        SetLightInput(m_WorldBox[i], worldBox[i]);
}

void LightInstance::Update()
{
    TransformableEntityResourceInstance::Update();
    _ReadOwnerActive();
    Light* light = GetLight();
    SetLightInput(m_LightMask, light != nullptr ? static_cast<uint32_t>(light->GetLightMask()) : 0u);
    if (IsActive() && m_OwnerActive && light != nullptr)
    {
        float noise[4] = {};
        if (light->GetNoiseFreq() != 0.0f)
        {
            double seconds = 0.0;
            if (Application* app = Application::GetInstance(); app != nullptr && app->GetTimer() != nullptr)
                seconds = std::fmod(static_cast<double>(app->GetTimer()->GetElapsed()) * 1e-6, 1000.0);
            ComputeLightNoise(light->GetNoiseFreq(), static_cast<float>(seconds), m_NoiseSeed, light->GetColorNoise(),
                              light->GetRangeNoise(), noise);
        }
        LightData& data = *m_LightData;
        const Matrix4& world = m_worldMatrix;
        for (int i = 0; i < 3; ++i)
        {
            data.position[i] = world.m[3][i];
            data.direction[i] = world.m[2][i];
        }
        data.positionW = 0.0f;
        data.spotCos = light->GetType() == LIGHT_SPOT ? std::cos(light->GetSpotAngle() * kDegToRad) : 0.0f;
        data.colour[0] = light->GetColor().x * m_Color.x + noise[0];
        data.colour[1] = light->GetColor().y * m_Color.y + noise[1];
        data.colour[2] = light->GetColor().z * m_Color.z + noise[2];
        data.range = (m_Range != 0.0f ? m_Range : light->GetRange()) + noise[3];
        data.type = light->GetType();
        if (m_Shadowmap != nullptr || m_ProjectiveTexture != nullptr || light->GetUpdateCamera())
            _PlaceCameras();
    }
    SetLightInput(m_InUse, IsActive());
}

void LightInstance::_PlaceCameras()
{
    if (m_Cameras[0] == nullptr)
        return;
    const LightData& data = *m_LightData;
    const Vector3 position{data.position[0], data.position[1], data.position[2]};
    const int32_t type = data.type;
    for (auto& camera : m_Cameras)
    {
        camera->SetZFar(data.range);
        camera->SetAspect(1.0f);
    }
    switch (type)
    {
        case LIGHT_POINT:
            for (int i = 0; i < kCameraCount; ++i)
            {
                m_Cameras[i]->Place(position, PointCameraRotation(i));
                m_Cameras[i]->SetFov(90.0f);
            }
            break;
        case LIGHT_SPOT:
            m_Cameras[0]->Place(position, m_worldMatrix);
            m_Cameras[0]->SetFov(GetLight()->GetSpotAngle() * 2.1f);
            break;
        case LIGHT_DIRECTIONAL:
            m_Cameras[0]->Place(position, m_worldMatrix);
            m_Cameras[0]->SetFov(0.0f);
            m_Cameras[0]->SetOrthoSize(128.0f, 128.0f);
            break;
        default:
            break;
    }
    const int used = type == LIGHT_POINT ? kCameraCount : 1;
    for (int i = 0; i < used; ++i)
        m_Cameras[i]->Update();
}

// --- LightManager -----------------------------------------------------------------------------

LightManager::LightManager()
{
    g_LightManager.store(this);
}

LightManager::~LightManager()
{
    LightManager* self = this;
    g_LightManager.compare_exchange_strong(self, nullptr);
}

LightManager* LightManager::Get()
{
    return g_LightManager.load();
}

void LightManager::Declare(const char* key)
{
    EntityResourceManager::Declare(key);
    Declarator d(this, key);
    d.Attr("Ambient", &LightManager::m_Ambient, Vector3{1.0f, 1.0f, 1.0f});
    // The engine draws no shadow maps of its own: the game renderer provides the pass.
    d.Func<[](LightManager&) {}>("RenderShadowmaps", "()", "VOID");
}

void LightManager::onCreate()
{
    CreatePlugin<Light>(this);
    CreatePlugin<LightInstance>(this);
}

void LightManager::onInit()
{
    g_LightManager.store(this);
    EntityResourceManager::onInit();
    ScopedLock guard(*this);
    m_Lights.reserve(kReservedLights);
    m_LightsReady = true;
}

void LightManager::onUninit()
{
    {
        ScopedLock guard(*this);
        m_LightsReady = false;
        for (LightInstance* instance : m_Lights)
            instance->m_ListedByManager = false;
        m_Lights.clear();
        m_Selected.clear();
        LightInputsChanged();
    }
    EntityResourceManager::onUninit();
}

void LightManager::AddLight(LightInstance* instance)
{
    if (instance == nullptr)
        return;
    ScopedLock guard(*this);
    // A second attach of the same instance would leave a stale entry behind after one removal.
    if (instance->m_ListedByManager)
        return;
    if (m_Lights.size() >= kMaxLights)
    {
        instance->m_RefusedByManager = true;
        if (m_Refused++ == 0)
            KS_LOG(ERROR, Keystone::LightManager::AddLight, 317, "%s", "Too much lights");
        return;
    }
    if (m_Refused != 0)
    {
        KS_LOG(WARNING, Keystone::LightManager::AddLight, 317, "%zu lights were refused while the list was full",
               m_Refused);
        m_Refused = 0;
    }
    instance->m_RefusedByManager = false;
    instance->m_ListedByManager = true;
    m_Lights.push_back(instance);
    LightInputsChanged();
}

void LightManager::RemoveLight(LightInstance* instance)
{
    ScopedLock guard(*this);
    if (!m_LightsReady)
        return;
    if (instance != nullptr && instance->m_RefusedByManager)
    {
        instance->m_RefusedByManager = false; // never listed: nothing to look for
        return;
    }
    auto it = std::find(m_Lights.begin(), m_Lights.end(), instance);
    if (it == m_Lights.end())
    {
        KS_LOG(WARNING, Keystone::LightManager::RemoveLight, 342, "%s", "Light not found");
        return;
    }
    (*it)->m_ListedByManager = false;
    m_Lights.erase(it);
    LightInputsChanged();
}

void LightManager::_ForgetLight(LightInstance* instance)
{
    ScopedLock guard(*this);
    auto it = std::find(m_Lights.begin(), m_Lights.end(), instance);
    if (it != m_Lights.end())
    {
        (*it)->m_ListedByManager = false;
        m_Lights.erase(it);
        LightInputsChanged();
    }
    m_Selected.erase(std::remove_if(m_Selected.begin(), m_Selected.end(),
                                    [instance](const LightData* data) { return data->owner == instance; }),
                     m_Selected.end());
}

std::size_t LightManager::GetLightCount()
{
    ScopedReadLock guard(*this);
    return m_Lights.size();
}

bool LightManager::HasLight(LightInstance* instance)
{
    ScopedReadLock guard(*this);
    return std::find(m_Lights.begin(), m_Lights.end(), instance) != m_Lights.end();
}

void LightManager::_MakeCandidates()
{
    m_Narrow.clear();
    m_Wide.clear();
    m_NarrowWidth = 0.0f;
    m_NarrowDepth = 0.0f;
    float lowX = 0.0f, highX = 0.0f, lowZ = 0.0f, highZ = 0.0f;
    for (std::size_t i = 0; i < m_Lights.size(); ++i)
    {
        const LightInstance* instance = m_Lights[i];
        if (!instance->IsInUse() || !instance->IsOwnerActive())
            continue;
        Candidate candidate{};
        std::memcpy(candidate.box, instance->GetWorldBox(), sizeof candidate.box);
        candidate.mask = instance->GetLightMask();
        candidate.order = static_cast<uint32_t>(i);
        candidate.data = instance->GetLightData();
        // A box that is not a number anywhere along x or z, or reaches far, is tested always,
        // never searched for.
        const float width = candidate.box[3] - candidate.box[0];
        const float depth = candidate.box[5] - candidate.box[2];
        if (width <= kNarrowLight && depth <= kNarrowLight)
        {
            if (m_Narrow.empty())
            {
                lowX = highX = candidate.box[0];
                lowZ = highZ = candidate.box[2];
            }
            lowX = std::min(lowX, candidate.box[0]);
            highX = std::max(highX, candidate.box[0]);
            lowZ = std::min(lowZ, candidate.box[2]);
            highZ = std::max(highZ, candidate.box[2]);
            m_Narrow.push_back(candidate);
            m_NarrowWidth = std::max(m_NarrowWidth, width);
            m_NarrowDepth = std::max(m_NarrowDepth, depth);
        }
        else
        {
            m_Wide.push_back(candidate);
        }
    }
    // The narrow lights on a grid over the ground by their lowest corner, row after row: a box
    // finds the lights that may reach it in a few cells around it, one span of the list per row.
    // A cell is half as wide as the widest light (a small box looks at three cells a side), and
    // there are never more than kGridCells a side, however far apart the lights stand.
    const float reach = std::max(m_NarrowWidth, m_NarrowDepth);
    m_Cell = std::max({reach * 0.5f, (highX - lowX) / float(kGridCells - 1), (highZ - lowZ) / float(kGridCells - 1),
                       1e-3f});
    m_GridX = lowX;
    m_GridZ = lowZ;
    m_Columns = std::min<int32_t>(int32_t((highX - lowX) / m_Cell) + 1, kGridCells);
    m_Rows = std::min<int32_t>(int32_t((highZ - lowZ) / m_Cell) + 1, kGridCells);
    for (Candidate& candidate : m_Narrow)
        candidate.cell = uint32_t(_RowOf(candidate.box[2]) * m_Columns + _ColumnOf(candidate.box[0]));
    std::sort(m_Narrow.begin(), m_Narrow.end(),
              [](const Candidate& a, const Candidate& b) { return a.cell < b.cell; });
    m_CellStart.assign(std::size_t(m_Columns) * std::size_t(m_Rows) + 1, 0);
    for (const Candidate& candidate : m_Narrow)
        ++m_CellStart[candidate.cell + 1];
    for (std::size_t c = 1; c < m_CellStart.size(); ++c)
        m_CellStart[c] += m_CellStart[c - 1];
}

int32_t LightManager::_ColumnOf(float x) const
{
    // Monotonic in x (so a range of x maps to a range of columns), clamped to the grid.
    const float at = std::floor((x - m_GridX) / m_Cell);
    return at <= 0.0f ? 0 : at >= float(m_Columns - 1) ? m_Columns - 1 : int32_t(at);
}

int32_t LightManager::_RowOf(float z) const
{
    const float at = std::floor((z - m_GridZ) / m_Cell);
    return at <= 0.0f ? 0 : at >= float(m_Rows - 1) ? m_Rows - 1 : int32_t(at);
}

void LightManager::_TestSpan(const Candidate* first, const Candidate* last, const float box[6], uint32_t mask)
{
    // Where lights crowd, a span holds dozens, most of which miss the box on one axis or
    // another, unpredictably: the mask and the six interval tests (those of BoxesOverlap) are
    // taken for each without a branch, and only the lights that pass them go on.
    const std::size_t count = static_cast<std::size_t>(last - first);
    if (m_Window.size() < count)
        m_Window.resize(count);
    uint32_t* near = m_Window.data();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i)
    {
        const Candidate& c = first[i];
        const float* b = c.box;
        const bool pass = ((c.mask & mask) != 0) & !(box[0] > b[3]) & !(b[0] > box[3]) & !(box[1] > b[4]) &
                          !(b[1] > box[4]) & !(box[2] > b[5]) & !(b[2] > box[5]);
        near[kept] = static_cast<uint32_t>(i);
        kept += pass ? 1u : 0u;
    }
    for (std::size_t i = 0; i < kept; ++i)
    {
        const Candidate& candidate = first[near[i]];
        if (BoxesShareACorner(box, candidate.box))
            m_Passed.emplace_back(candidate.order, candidate.data);
    }
}

void LightManager::SelectLights(IRenderable* renderable, std::size_t limit)
{
    m_Selected.clear();
    uint32_t mask = 0xFF;
    float box[6] = {};
    if (renderable != nullptr)
    {
        BoxOfCorners(renderable->GetBoundingBox(), box);
        mask = renderable->m_LightMask;
    }
    {
        ScopedReadLock guard(*this);
        const uint64_t serial = g_LightInputsSerial.load(std::memory_order_relaxed);
        if (serial != m_CandidatesSerial)
        {
            _MakeCandidates();
            m_CandidatesSerial = serial;
        }
        m_Passed.clear();
        const auto test = [&](const Candidate& candidate)
        {
            if ((candidate.mask & mask) == 0)
                return;
            // Overlapping boxes come first: most pairs end at this cheap test.
            if (renderable != nullptr && (!BoxesOverlap(box, candidate.box) || !BoxesShareACorner(box, candidate.box)))
                return;
            m_Passed.emplace_back(candidate.order, candidate.data);
        };
        for (const Candidate& candidate : m_Wide)
            test(candidate);
        // A narrow light reaches the box only when its lowest corner lies within the box's
        // extent widened below by the widest (deepest) narrow light, and a margin for the
        // rounding of the widths: the cells of that area, a span of the list for each row. A
        // box that is not a number along x or z, or inverted, tests every light.
        const bool searched = renderable != nullptr && box[0] <= box[3] && box[2] <= box[5] && !m_Narrow.empty();
        if (!searched)
        {
            for (const Candidate& candidate : m_Narrow)
                test(candidate);
        }
        else
        {
            const float belowX = box[0] - m_NarrowWidth - (std::fabs(box[0]) + m_NarrowWidth) * 1e-5f - 1e-5f;
            const float belowZ = box[2] - m_NarrowDepth - (std::fabs(box[2]) + m_NarrowDepth) * 1e-5f - 1e-5f;
            const int32_t firstColumn = _ColumnOf(belowX);
            const int32_t lastColumn = _ColumnOf(box[3]);
            const int32_t firstRow = _RowOf(belowZ);
            const int32_t lastRow = _RowOf(box[5]);
            for (int32_t row = firstRow; row <= lastRow; ++row)
            {
                const std::size_t cell = std::size_t(row) * std::size_t(m_Columns);
                const Candidate* first = m_Narrow.data() + m_CellStart[cell + std::size_t(firstColumn)];
                const Candidate* last = m_Narrow.data() + m_CellStart[cell + std::size_t(lastColumn) + 1];
                _TestSpan(first, last, box, mask);
            }
        }
    }
    // Ordered by type, then by distance from the box's centre, then by place in the list (lights
    // of equal keys in the order of the list, whatever order the search found them in): each
    // light's key is made once (a comparison reading two scattered lights and two square roots
    // cost more than the rest of the selection), types above distances in one integer; distances
    // are never negative, so their bits order as the numbers do.
    const Vector3 centre{(box[0] + box[3]) * 0.5f, (box[1] + box[4]) * 0.5f, (box[2] + box[5]) * 0.5f};
    struct Keyed
    {
        uint64_t key;
        uint32_t order;
        LightData* data;
    };
    static thread_local std::vector<Keyed> keyed;
    keyed.clear();
    for (const auto& [order, data] : m_Passed)
    {
        const Vector3 d{data->position[0] - centre.x, data->position[1] - centre.y, data->position[2] - centre.z};
        const float distance = ApproximateSqrt(LengthSquared(d));
        uint32_t bits = 0;
        std::memcpy(&bits, &distance, sizeof bits);
        const uint32_t type = static_cast<uint32_t>(data->type) ^ 0x80000000u;
        keyed.push_back(Keyed{(uint64_t(type) << 32) | bits, order, data});
    }
    const auto byKey = [](const Keyed& a, const Keyed& b)
    { return a.key != b.key ? a.key < b.key : a.order < b.order; };
    // Under a limit, the first ones are found in linear time and only they are ordered.
    const std::size_t kept = std::min(limit, keyed.size());
    if (kept < keyed.size())
        std::nth_element(keyed.begin(), keyed.begin() + std::ptrdiff_t(kept), keyed.end(), byKey);
    std::sort(keyed.begin(), keyed.begin() + std::ptrdiff_t(kept), byKey);
    m_Selected.resize(kept);
    for (std::size_t i = 0; i < kept; ++i)
        m_Selected[i] = keyed[i].data;
}

} // namespace Keystone
