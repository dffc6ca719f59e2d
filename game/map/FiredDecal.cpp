#include "game/map/FiredDecal.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "engine/kernel/Format.h"
#include "engine/kernel/Random.h"
#include "engine/resources/Loadable.h"
#include "engine/resources/Resource.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "engine/script/ScriptManager.h"
#include "game/actors/Character.h"
#include "game/combat/EffectEntity.h"
#include "game/flow/Game.h"
#include "game/map/Map.h"
#include "game/map/MapActor.h"

using namespace Keystone;

namespace
{

Scene* CurrentScene()
{
    SceneManager* scenes = SceneManager::Get();
    return scenes != nullptr ? scenes->GetCurrentScene() : nullptr;
}

// A decal lies on map actors and characters only.
bool CanCarryDecals(Entity* entity)
{
    return dynamic_cast<MapActor*>(entity) != nullptr || dynamic_cast<Character*>(entity) != nullptr;
}

void Hold(Entity*& slot, Entity* entity)
{
    if (entity == slot)
        return;
    if (entity != nullptr)
        entity->AddRef();
    if (slot != nullptr)
        PluginNode::ReleaseNode(slot);
    slot = entity;
}

} // namespace

FiredDecal::~FiredDecal()
{
    Hold(m_Target, nullptr);
    Hold(m_ChosenTarget, nullptr);
    ILoadable::SetInstance(this, m_Material, 0, 0, nullptr);
}

void FiredDecal::Declare(const char* key)
{
    Entity::Declare(key);
    Declarator d(this, key);
    d.Attr("Radius", &FiredDecal::m_Radius, 1.0f);
    d.Attr("Material", &FiredDecal::m_Material, nullptr, &FiredDecal::SetMaterialCB);
}

void FiredDecal::SetMaterialCB(const SValue& value, uint32_t index)
{
    const Attribute* attribute = Scriptable::FindAttribute(this, "Material");
    ILoadable::SetInstance(this, m_Material, attribute != nullptr ? attribute->serial : 0,
                           static_cast<int32_t>(index),
                           value.GetType() == VT_OBJECT ? value.AsObject() : nullptr);
}

void FiredDecal::SetMaterial(Scriptable* material)
{
    Set("Material", SValue::FromObject(material));
}

void FiredDecal::SetTarget(Entity* target)
{
    Hold(m_ChosenTarget, target);
}

void FiredDecal::_ReleaseTarget()
{
    Hold(m_Target, nullptr);
}

void FiredDecal::_Leave()
{
    if (m_Leaving)
        return;
    m_Leaving = true;
    Scene* scene = GetScene() != nullptr ? GetScene() : CurrentScene();
    if (scene == nullptr)
        return;
    if (IsVolatile())
        scene->RemoveVolatileObject(this);
    else
        scene->RemoveObject(this);
}

void FiredDecal::Generate()
{
    _ReleaseTarget();
    Entity* target = nullptr;
    if (m_ChosenTarget != nullptr)
    {
        if (!CanCarryDecals(m_ChosenTarget) || m_ChosenTarget->IsDeleted())
        {
            _Leave(); // of the wrong kind: nothing to lie on
            return;
        }
        target = m_ChosenTarget;
    }
    else
    {
        // The nearest candidate whose place lies within the radius on the ground plane.
        float best = std::numeric_limits<float>::max();
        for (GameActor* actor : Map::CopyGameActors())
        {
            if (!CanCarryDecals(actor))
                continue;
            const Vector3 d = actor->GetPos() - m_Pos;
            if (std::max(std::abs(d.x), std::abs(d.z)) > m_Radius)
                continue;
            const float distance = d.x * d.x + d.y * d.y + d.z * d.z;
            if (distance < best)
            {
                best = distance;
                target = actor;
            }
        }
    }
    Hold(m_Target, target);
    if (m_Target != nullptr && m_Follow)
        m_LocalPosition = m_Target->WorldToLocal(m_Pos);
}

void FiredDecal::onAddToScene(Scene* scene)
{
    SetActivationTypeValue(ACTIVATION_ALWAYS_ACTIVE);
    Entity::onAddToScene(scene);
    Generate();
}

void FiredDecal::onRemoveFromScene(Scene* scene)
{
    _ReleaseTarget();
    Entity::onRemoveFromScene(scene);
}

float FiredDecal::GetFade() const
{
    if (m_LifeLeft > m_LifeTime - 0.5f)
        return std::clamp((m_LifeTime - m_LifeLeft) * 2.0f, 0.0f, 1.0f);
    if (m_LifeLeft > 1.0f)
        return 1.0f;
    return std::max(m_LifeLeft, 0.0f);
}

void FiredDecal::onUpdate()
{
    m_Dirty = kDirtyAll;
    if (m_Leaving)
        return;
    m_LifeLeft -= Game::GetFrameSeconds();
    if (m_LifeLeft < 0.0f || (m_Target != nullptr && (m_Target->IsDeleted() || m_Target->IsRemoved())))
    {
        _Leave();
        return;
    }
    if (m_Follow && m_Target != nullptr)
        SetPosValue(m_Target->LocalToWorld(m_LocalPosition));
}

// ---------------------------------------------------------------------------------------------

namespace
{

template <class T>
T* CreateScripted(const char* classKey, const char* name, const char* luaText)
{
    Scene* scene = CurrentScene();
    if (scene == nullptr)
        return nullptr;
    PluginNode* made = CreateByClassKey(classKey);
    auto* object = dynamic_cast<T*>(made);
    if (object == nullptr)
    {
        if (made != nullptr)
            made->Delete();
        return nullptr;
    }
    object->SetName(name != nullptr ? name : "");
    if (luaText != nullptr && luaText[0] != '\0')
    {
        if (ScriptManager* scripts = ScriptManager::Get())
            scripts->RunNow(luaText, object);
    }
    scene->AddObject(object);
    return object;
}

} // namespace

FiredDecal* CreateFiredDecal(const char* name, const char* luaText)
{
    return CreateScripted<FiredDecal>(FiredDecal::ClassKey, name, luaText);
}

FiredDecal* CreateTempDecal(Keystone::Scriptable* material)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    const int32_t salt = Keystone::Random();
    FiredDecal* decal =
        CreateFiredDecal(Keystone::Format("ZTemp/_decal/%i_%i", static_cast<int32_t>(ms), salt), "");
    if (decal != nullptr)
        decal->SetMaterial(material);
    return decal;
}

EffectEntity* SpawnScriptedEffect(const char* name, const char* luaText)
{
    return CreateScripted<EffectEntity>(EffectEntity::ClassKey, name, luaText);
}
