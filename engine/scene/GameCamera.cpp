#include "engine/scene/GameCamera.h"

#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"

namespace Keystone
{

// ---------------------------------------------------------------------------------------
// Camera nodes

void CameraNode::Declare(const char* key)
{
    Camera::Declare(key);
    Declarator d(this, key);
    d.Group("Camera Node");
    // Declared after the entity's "Active", so every lookup by name finds this one.
    d.Attr("Active", &CameraNode::m_NodeActive, true);
    d.Attr("KeepPlayersWithin", &CameraNode::m_KeepPlayersWithin, false);
    d.Attr("UsePartyDistance", &CameraNode::m_UsePartyDistance, false);
    d.Attr("GameAreaSize", &CameraNode::m_GameAreaSize, 0.7f);
    d.Attr("Debug", &CameraNode::m_Debug, false, &CameraNode::SetDebugCB);
}

void CameraNode::SetDebugCB(const SValue& value, uint32_t index)
{
    m_Debug = value.ToBool();
}

void GameCameraNode::Declare(const char* key)
{
    CameraNode::Declare(key);
    Declarator d(this, key);
    d.Attr("Rotation", &GameCameraNode::m_NodeRotation, 0.0f, &GameCameraNode::SetRotationCB);
    d.Attr("JoyDumpingFactor", &GameCameraNode::m_JoyDumpingFactor, 9.0f);
    d.Attr("JoyScaleBox", &GameCameraNode::m_JoyScaleBox, Vector2{0.3f, 0.5f});
    d.Attr("JoyForwardOffsetFactor", &GameCameraNode::m_JoyForwardOffsetFactor, -3.0f);
    d.Attr("MouseForwardOffset", &GameCameraNode::m_MouseForwardOffset, -4.0f);
}

void GameCameraNode::SetRotationCB(const SValue& value, uint32_t index)
{
    m_NodeRotation = value.ToFloat();
}

// ---------------------------------------------------------------------------------------
// Game camera

void GameCamera::Declare(const char* key)
{
    Camera::Declare(key);
    Declarator d(this, key);
    d.Func<&GameCamera::SetCamera>("SetCamera", "(STRING, FLOAT)", "VOID");
    d.Func<&GameCamera::SetRotation>("SetRotation", "(FLOAT, FLOAT)", "VOID");
    d.Func<&GameCamera::Shake>("Shake", "(FLOAT, FLOAT)", "VOID");
    d.Func<&GameCamera::GetCameraNode>("GetCameraNode", "()", "Object");
}

void GameCamera::SetCameraNode(CameraNode* node)
{
    m_CameraNode.Set(node);
    m_CameraNode.SetName(node != nullptr ? node->GetName().c_str() : "");
}

int32_t GameCamera::SetCamera(const std::string& name, float blendTime)
{
    SceneManager* manager = SceneManager::Get();
    Scene* scene = manager != nullptr ? manager->GetCurrentScene() : nullptr;
    auto* node = scene != nullptr ? dynamic_cast<CameraNode*>(scene->FindObject(name.c_str())) : nullptr;
    if (node == nullptr)
        return 0;
    SetCameraNode(node);
    m_BlendTime = blendTime;
    return 1;
}

int32_t GameCamera::SetRotation(float yaw, float pitch)
{
    m_RequestedRotation = Vector2{yaw, pitch};
    return 1;
}

int32_t GameCamera::Shake(float strength, float duration)
{
    m_ShakeStrength = strength;
    m_ShakeDuration = duration;
    return 1;
}

namespace
{
const Scriptable::Attribute& NoAttribute()
{
    static const Scriptable::Attribute missing;
    return missing;
}
} // namespace

const Scriptable::Attribute& GameCamera::FindDynamicAttribute(const char* name)
{
    const CameraNode* node = GetCameraNode();
    const Attribute* attribute = node != nullptr ? FindAttribute(node, name) : nullptr;
    return attribute != nullptr ? *attribute : NoAttribute();
}

const Scriptable::Attribute& GameCamera::GetDynamicAttribute(uint32_t serial)
{
    const Attribute* attribute = GetCameraNode() != nullptr ? FindAttributeById(serial) : nullptr;
    return attribute != nullptr ? *attribute : NoAttribute();
}

SValue GameCamera::GetDynamicValue(uint32_t serial, uint32_t index)
{
    const CameraNode* node = GetCameraNode();
    const Attribute* attribute = node != nullptr ? FindAttributeById(serial) : nullptr;
    if (attribute == nullptr)
        return SValue();
    return GetAttribute(node, attribute->name.c_str(), index);
}

void GameCamera::SetDynamicValue(uint32_t serial, const SValue& value, uint32_t index)
{
    CameraNode* node = GetCameraNode();
    const Attribute* attribute = node != nullptr ? FindAttributeById(serial) : nullptr;
    if (attribute != nullptr)
        SetAttribute(value, node, attribute->name.c_str(), index);
}

} // namespace Keystone
