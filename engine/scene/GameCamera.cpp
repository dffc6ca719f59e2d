/*
 * Declares the camera attributes and script functions and keeps track of which node the game
 * camera follows. A switch, by object or by name, ends in GameCamera::SetCamera, which swaps the
 * active flags, records the node and restarts the blend. The current node is held both as a
 * reference and by name, and GetCameraNode goes back to the name once the node is deleted. The
 * rotation call and the dynamic attribute calls first run ReplaceLostNode, so they act on the
 * default node when the current one cannot be found again.
 */
#include "engine/scene/GameCamera.h"

#include "engine/kernel/Log.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"

namespace Keystone
{

namespace
{

// Shared by the nodes and the game camera, so both start from the same projection.
constexpr float kNodeFov = 45.0f;
constexpr float kNodeZFar = 1000.0f;

Scene* CurrentScene()
{
    SceneManager* manager = SceneManager::Get();
    return manager != nullptr ? manager->GetCurrentScene() : nullptr;
}

} // namespace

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

void CameraNode::onInit()
{
    Camera::onInit();
    SetFovValue(kNodeFov);
    SetzFarValue(kNodeZFar);
}

void CameraNode::onAddToScene(Scene* scene)
{
    Entity::onAddToScene(scene);
    // Both corners at the origin: the node was placed without a box.
    if (LengthSquared(m_BoundingBox[0]) < 0.01f && LengthSquared(m_BoundingBox[1]) < 0.01f)
    {
        // The test uses squared lengths, so a corner within 0.1 of the origin counts as zero. A
        // box from (0,0,0) to (1,1,1) is kept, because its second corner gives 3.
        m_BoundingBox[0] = Vector3{-0.3f, -0.3f, -0.3f};
        m_BoundingBox[1] = Vector3{0.3f, 0.3f, 0.3f};
    }
}

void CameraNode::UpdateProjection()
{
    SetAspectValue(IsFullscreenDisplay() ? DisplayModeAspect() : 0.0f);
    Camera::Update();
}

void CameraNode::Update()
{
    UpdateProjection();
}

// Does nothing, so that GameCamera::SetRotation can call it on whatever node is current without
// asking for its class.
void CameraNode::SetRotation(float, float) {}

void CameraNode::SetDebugCB(const SValue& value, uint32_t)
{
    m_Debug = value.ToBool();
}

void GameCameraNode::Declare(const char* key)
{
    CameraNode::Declare(key);
    Declarator d(this, key);
    // Assigning starts a turn through the callback instead of storing the value, so m_NodeRotation
    // still has the old yaw right afterwards.
    d.Attr("Rotation", &GameCameraNode::m_NodeRotation, 0.0f, &GameCameraNode::SetRotationCB);
    d.Attr("JoyDumpingFactor", &GameCameraNode::m_JoyDumpingFactor, 9.0f);
    d.Attr("JoyScaleBox", &GameCameraNode::m_JoyScaleBox, Vector2{0.3f, 0.5f});
    d.Attr("JoyForwardOffsetFactor", &GameCameraNode::m_JoyForwardOffsetFactor, -3.0f);
    d.Attr("MouseForwardOffset", &GameCameraNode::m_MouseForwardOffset, -4.0f);
}

void GameCameraNode::onInit()
{
    CameraNode::onInit();
    m_TurnStart = m_TurnTarget = 0.0f;
    m_TurnElapsedUs = 0;
    m_TurnSeconds = 0.0f;
    m_LookAt = Vector3{};
    m_PadOffset = Vector2{};
    m_ZoomFactor = 1.0f;
    m_SpectatedID = 0;
}

void GameCameraNode::SetRotation(float angle, float seconds)
{
    // The turn starts from the yaw held now, so a call during a turn carries on from there. Angles
    // are not wrapped: going from 350 to 10 records exactly those two numbers.
    m_TurnStart = m_NodeRotation;
    m_TurnTarget = angle;
    m_TurnElapsedUs = 0;
    m_TurnSeconds = seconds;
    // No time to turn in: the view takes the yaw at once.
    if (!(seconds > 0.0f))
    {
        // Negative and NaN durations also arrive here; storing 0 makes IsTurning report no turn.
        m_TurnSeconds = 0.0f;
        m_NodeRotation = angle;
    }
}

void GameCameraNode::SetRotationCB(const SValue& value, uint32_t)
{
    SetRotation(value.ToFloat(), 1.0f);
}

// ---------------------------------------------------------------------------------------
// Game camera

void GameCamera::Declare(const char* key)
{
    Camera::Declare(key);
    Declarator d(this, key);
    // Registered with a raw handler because the first argument may be an object as well as the
    // string the signature names.
    d.Func("SetCamera", "(STRING, FLOAT)", "VOID", 2, &GameCamera::SetCamera_f);
    d.Func<&GameCamera::SetRotation>("SetRotation", "(FLOAT, FLOAT)", "VOID", Defaults(kDefaultTurnSeconds));
    d.Func<&GameCamera::AddShake>("Shake", "(FLOAT, FLOAT)", "VOID", Defaults(kDefaultShakeSeconds));
    d.Func<&GameCamera::GetCameraNode>("GetCameraNode", "()", "Object");
}

void GameCamera::onInit()
{
    Camera::onInit();
    SetPosValue(Vector3{});
    SetRotValue(Quaternion{});
    m_Shakes.clear();
    SetFovValue(kNodeFov);
    SetzFarValue(kNodeZFar);
    m_Blend = 0.0f;
    m_BlendRate = 0.0f;
    m_CameraNode.Reset();
    // The name must go too: GetCameraNode searches the scene by it when the reference is empty and
    // would bring the old node back.
    m_CameraNode.SetName("");
    m_ElapsedUs = 0;
}

void GameCamera::onUninitHook()
{
    m_CameraNode.Reset();
    m_DefaultNode.Reset();
    Camera::onUninitHook();
}

SValue& GameCamera::SetCamera_f(Scriptable* self, SValue& result, uint32_t argCount, const SValue* args)
{
    result = SValue::FromInt(0);
    auto* camera = static_cast<GameCamera*>(self);
    // The rate is per second, so a call without one blends over one second.
    const float rate = argCount >= 2 ? args[1].ToFloat() : 1.0f;
    if (argCount < 1)
        return result;
    if (args[0].GetType() == VT_OBJECT)
    {
        // A null object is allowed and selects the default node. An object that is not a
        // PluginNode also casts to null, so it is caught here; passed on, it would silently select
        // the default.
        Scriptable* object = args[0].AsObject();
        auto* node = dynamic_cast<PluginNode*>(object);
        if (object != nullptr && node == nullptr)
        {
            KS_LOG(ERROR, Keystone::GameCamera::SetCamera, __LINE__, "%s", "Invalid camera node");
            return result;
        }
        camera->SetCamera(node, rate);
        return result;
    }
    camera->SetCameraByName(args[0].ToStdString(), rate);
    return result;
}

CameraNode* GameCamera::GetCameraNode()
{
    // The static cast holds because the reference is only ever set from a CameraNode pointer, here
    // and in SetCameraNode.
    auto* node = static_cast<CameraNode*>(m_CameraNode.Get());
    if (node != nullptr && !node->IsDeleted())
        return node;
    if (m_CameraNode.GetName().empty())
        return nullptr;
    // Deleted and perhaps made again (a reloaded scene): found by name.
    Scene* scene = CurrentScene();
    // An object of that name but of another class fails the cast and counts as not found.
    auto* found = scene != nullptr ? dynamic_cast<CameraNode*>(scene->FindObject(m_CameraNode.GetName().c_str()))
                                   : nullptr;
    if (found == nullptr)
        return nullptr;
    // Bound again, so the next call returns at the first check without a search.
    m_CameraNode.Set(found);
    return found;
}

void GameCamera::SetCameraNode(CameraNode* node)
{
    m_CameraNode.Set(node);
    // The name is what lets GetCameraNode find a remade node; null clears it, which also ends such
    // searches.
    m_CameraNode.SetName(node != nullptr ? node->GetName().c_str() : "");
}

bool GameCamera::SetCamera(PluginNode* object, float rate)
{
    // With no default set, null leaves the camera without a node, and the call still returns true.
    CameraNode* node = object == nullptr ? GetDefaultNode() : dynamic_cast<CameraNode*>(object);
    if (object != nullptr && node == nullptr)
    {
        KS_LOG(ERROR, Keystone::GameCamera::SetCamera, __LINE__, "%s", "Invalid camera node");
        return false;
    }
    // The old node is switched off before the new one is switched on. When both are the same node
    // it ends up active; the reverse order would leave it inactive.
    if (CameraNode* previous = GetCameraNode())
        previous->SetCameraActive(false);
    SetCameraNode(node);
    if (node != nullptr)
        node->SetCameraActive(true);
    m_Blend = 0.0f;
    m_BlendRate = rate;
    return true;
}

bool GameCamera::SetCameraByName(const std::string& name, float rate)
{
    Scene* scene = name.empty() ? nullptr : CurrentScene();
    Entity* found = scene != nullptr ? scene->FindObject(name.c_str()) : nullptr;
    // Nothing found means null and so the default, but an object that exists and is no camera node
    // is refused and the current node stays.
    return SetCamera(found, rate);
}

void GameCamera::ReplaceLostNode()
{
    if (GetCameraNode() != nullptr)
        return;
    // This also overwrites the remembered name, so the lost node is not taken back if it reappears
    // later. Unlike SetCamera, it does not touch the active flags.
    SetCameraNode(GetDefaultNode());
    m_Blend = 1.0f;
    m_BlendRate = 0.0f;
}

int32_t GameCamera::SetRotation(float angle, float seconds)
{
    ReplaceLostNode();
    if (CameraNode* node = GetCameraNode())
        node->SetRotation(angle, seconds);
    return 0;
}

int32_t GameCamera::AddShake(float intensity, float seconds)
{
    // The envelope divides by the duration; a shake without one has nothing to show.
    if (!(seconds > 0.0f))
        return 0;
    // Shakes already in the list are kept, so several can run side by side. Intensity 0.5 for 0.1
    // seconds is stored as {0.5, 0.1, 0.1}, with all its time left.
    m_Shakes.push_back(Shake{intensity, seconds, seconds});
    return 0;
}

namespace
{
const Scriptable::Attribute& NoAttribute()
{
    // One blank attribute, built on first use, gives the lookups below something to refer to when
    // they find nothing.
    static const Scriptable::Attribute missing;
    return missing;
}
} // namespace

const Scriptable::Attribute& GameCamera::FindDynamicAttribute(const char* name)
{
    ReplaceLostNode();
    const CameraNode* node = GetCameraNode();
    const Attribute* attribute = node != nullptr ? FindAttribute(node, name) : nullptr;
    return attribute != nullptr ? *attribute : NoAttribute();
}

const Scriptable::Attribute& GameCamera::GetDynamicAttribute(uint32_t serial)
{
    ReplaceLostNode();
    // The node only decides whether there is an answer; the serial itself is not checked against
    // the node's class.
    const Attribute* attribute = GetCameraNode() != nullptr ? FindAttributeById(serial) : nullptr;
    return attribute != nullptr ? *attribute : NoAttribute();
}

SValue GameCamera::GetDynamicValue(uint32_t serial, uint32_t index)
{
    ReplaceLostNode();
    const CameraNode* node = GetCameraNode();
    const Attribute* attribute = node != nullptr ? FindAttributeById(serial) : nullptr;
    if (attribute == nullptr)
        return SValue();
    // Read by name, not through the attribute found: a serial obtained while another node was
    // current then reaches the attribute of the same name on the present node.
    return GetAttribute(node, attribute->name.c_str(), index);
}

void GameCamera::SetDynamicValue(uint32_t serial, const SValue& value, uint32_t index)
{
    ReplaceLostNode();
    CameraNode* node = GetCameraNode();
    const Attribute* attribute = node != nullptr ? FindAttributeById(serial) : nullptr;
    // A value of another type than the attribute's is ignored.
    if (attribute != nullptr && value.GetType() == attribute->type)
        SetAttribute(value, node, attribute->name.c_str(), index);
}

} // namespace Keystone
