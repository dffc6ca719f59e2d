#include "game/map/GroundMesh.h"

#include "engine/resources/Loadable.h"
#include "engine/resources/Resource.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "game/flow/Game.h"
#include "game/map/Map.h"

using Keystone::Quaternion;
using Keystone::ResourceInstance;
using Keystone::Scene;
using Keystone::SValue;
using Keystone::Vector2;
using Keystone::Vector3;
using Keystone::Vector4;

GroundMesh::~GroundMesh()
{
    Keystone::ILoadable::SetInstance(this, m_Material, 0, 0, nullptr);
}

void GroundMesh::Declare(const char* key)
{
    Entity::Declare(key);
    Declarator d(this, key);
    d.Attr("Material", &GroundMesh::m_Material, nullptr, &GroundMesh::SetMaterialCB);
    d.Attr("Size", &GroundMesh::m_Size, Vector2{1.0f, 1.0f});
    d.Attr("Color", &GroundMesh::m_Color, Vector4{1.0f, 1.0f, 1.0f, 1.0f});
    d.Attr("LifeTime", &GroundMesh::m_LifeTime, 0.0f, &GroundMesh::SetLifeTimeCB);
    d.Attr("AutoBanish", &GroundMesh::m_AutoBanish, false);
    d.Attr("Attach", &GroundMesh::m_Attach, true);
}

void GroundMesh::SetMaterialCB(const SValue& value, uint32_t index)
{
    const Attribute* attribute = Keystone::Scriptable::FindAttribute(this, "Material");
    Keystone::ILoadable::SetInstance(this, m_Material, attribute != nullptr ? attribute->serial : 0,
                                     static_cast<int32_t>(index),
                                     value.GetType() == Keystone::VT_OBJECT ? value.AsObject() : nullptr);
}

void GroundMesh::SetLifeTimeCB(const SValue& value, uint32_t)
{
    SetLifeTimeValue(value.ToFloat());
}

void GroundMesh::SetLifeTimeValue(float seconds)
{
    m_LifeTime = seconds;
    m_TotalLife = seconds;
}

void GroundMesh::onAddToScene(Scene* scene)
{
    SetActivationTypeValue(ACTIVATION_ALWAYS_ACTIVE);
    m_Attach = true;
    if (Keystone::Map::GetCurrentMap() != nullptr)
    {
        Vector3 pos = m_Pos;
        pos.y = Keystone::Map::GetTerrainHeight(pos.x, pos.z);
        SetPosValue(pos);
    }
    Entity::onAddToScene(scene);
}

void GroundMesh::onUpdate()
{
    if (m_Leaving)
        return;
    if (m_LifeTime > 0.0f)
    {
        m_LifeTime -= Game::GetFrameSeconds();
        if (m_LifeTime <= 0.0f)
        {
            m_Leaving = true;
            if (Scene* scene = GetScene())
            {
                if (IsVolatile())
                    scene->RemoveVolatileObject(this);
                else
                    scene->RemoveObject(this);
            }
            return;
        }
        if (m_LifeTime > 1.0f)
            m_Color.w += (1.0f - m_Color.w) * 0.1f;
        else if (m_LifeTime < 1.0f)
            m_Color.w = m_LifeTime;
        else
            m_Color.w = 1.0f;
    }
    // Until the game renderer draws entities in its layers, the rectangle is queued here.
    Render();
}

bool GroundMesh::Render()
{
    // Queued from the update until the renderer's layers draw entities (and cull them).
    if (m_Material == nullptr)
        return false;
    float yaw = 0.0f, pitch = 0.0f, roll = 0.0f;
    Keystone::QuaternionToEuler(m_Rot, &yaw, &pitch, &roll);
    const Vector2 half{m_Size.x * 0.5f, m_Size.y * 0.5f};
    return Keystone::GroundMesh::Create(Vector2{m_Pos.x - half.x, m_Pos.z - half.y},
                                        Vector2{m_Pos.x + half.x, m_Pos.z + half.y}, m_Material->GetMaster(),
                                        yaw, GetAge(), m_Attach ? 0.0f : m_Pos.y, m_Color, nullptr);
}
