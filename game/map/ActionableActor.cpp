/*
 * Implements an actor that scripts can use and, on top of it, a two-leaf door. Requests to open or
 * close come from Use, the "Open" attribute, Restart or the proximity check in onUpdate, and they
 * meet in SetOpen, which stores the state, switches the body's collision mask and raises m_Moving.
 * While that flag is up, onUpdate calls _EaseLeaves, which lowers it once the leaves are near
 * their target pose. SetOpen ignores requests while the door is forced shut, so the order in which
 * that flag and the state change matters.
 */
#include "game/map/ActionableActor.h"

#include <cmath>

#include "engine/kernel/Log.h"
#include "engine/resources/Loadable.h"
#include "engine/resources/Resource.h"
#include "game/actors/Inventory.h"
#include "game/actors/Player.h"
#include "game/flow/Game.h"

using namespace Keystone;

void ActionableActor::Declare(const char* key)
{
    MapActor::Declare(key);
    Declarator d(this, key);
    // The lambda drops the script's integer and calls the virtual Use, so a derived actor can
    // override Use without a binding of its own.
    d.Func<[](ActionableActor& a, int32_t) { a.Use(); }>("Use", "(INT)", "VOID");
}

namespace
{

float Dot(const Quaternion& a, const Quaternion& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

Quaternion Normalised(Quaternion q)
{
    const float length = std::sqrt(Dot(q, q));
    // A zero quaternion is divided by 1 and stays zero instead of turning into NaN.
    const float s = 1.0f / (length > 0.0f ? length : 1.0f);
    return {q.x * s, q.y * s, q.z * s, q.w * s};
}

} // namespace

ActionableDoor::ActionableDoor()
{
    // The same pose is the declared default of "OpenedR" below; change both together, or a new
    // door would start from a pose other than its declared one.
    const Quaternion open = QuaternionFromEulerDegrees(90.0f, 0.0f, 0.0f);
    for (Quaternion& q : m_OpenedR)
        q = open;
}

// One body serves the four pose arrays: Member picks the array and T decides whether the value is
// read as a vector or a quaternion. Rotations are normalised on entry because _EaseLeaves blends
// them as unit quaternions; (0, 0, 0, 2) is stored as (0, 0, 0, 1).
template <class T, T ActionableDoor::*Member>
void ActionableDoor::SetPoseCB(const SValue& value, uint32_t index)
{
    if (index >= kLeafCount)
        return;
    if constexpr (std::is_same_v<T, Vector3[kLeafCount]>)
        (this->*Member)[index] = value.ToVector3();
    else
        (this->*Member)[index] = Normalised(value.ToQuaternion());
    // The leaves may now stand away from their target although the door's state did not change, so
    // the easing has to run again.
    m_Moving = true;
}

void ActionableDoor::Declare(const char* key)
{
    ActionableActor::Declare(key);
    Declarator d(this, key);
    d.Hide("Resources");
    d.Hide("Resource");
    const Quaternion open = QuaternionFromEulerDegrees(90.0f, 0.0f, 0.0f);
    d.Group("Door");
    d.Attr("Automatic", &ActionableDoor::m_Automatic, false);
    d.Attr("OpenedTime", &ActionableDoor::m_OpenedTime, 3.0f);
    d.Attr("Open", &ActionableDoor::m_Open, false, &ActionableDoor::SetOpenCB);
    d.Attr("InitialState", &ActionableDoor::m_InitialState, false);
    d.Attr("ForceClosed", &ActionableDoor::m_ForceClosed, false, &ActionableDoor::SetForceClosedCB);
    d.Group("Keys");
    d.Attr("Key", &ActionableDoor::m_Key, "");
    d.Group("StaticsObjects");
    d.Attr("Statics", &ActionableDoor::m_Statics, nullptr, &ActionableDoor::SetStaticsCB);
    d.Group("DynamicObjects");
    d.Attr("Dynamics", &ActionableDoor::m_Dynamics, nullptr, &ActionableDoor::SetDynamicsCB);
    d.Group("PhysicObject");
    d.Attr("Body", &ActionableDoor::m_Body, nullptr, &ActionableDoor::SetBodyCB);
    d.Group("Angles");
    d.Attr("OpenedP", &ActionableDoor::m_OpenedP, Vector3{},
           &ActionableDoor::SetPoseCB<Vector3[kLeafCount], &ActionableDoor::m_OpenedP>);
    d.Attr(VT_QUATERNION, "OpenedR", &ActionableDoor::m_OpenedR, open,
           &ActionableDoor::SetPoseCB<Quaternion[kLeafCount], &ActionableDoor::m_OpenedR>);
    d.Attr("ClosedP", &ActionableDoor::m_ClosedP, Vector3{},
           &ActionableDoor::SetPoseCB<Vector3[kLeafCount], &ActionableDoor::m_ClosedP>);
    d.Attr(VT_QUATERNION, "ClosedR", &ActionableDoor::m_ClosedR, Quaternion{},
           &ActionableDoor::SetPoseCB<Quaternion[kLeafCount], &ActionableDoor::m_ClosedR>);
}

void ActionableDoor::SetOpen(bool open)
{
    // Closing requests are dropped here too, not just opening ones.
    if (m_ForceClosed)
        return;
    m_Open = open;
    m_Moving = true;
    // The mask changes with the state, not at the end of the swing: an opening door stops blocking
    // at once, and a closing one blocks before its leaves have arrived.
    if (m_Body != nullptr)
        m_Body->Set("ColMask", SValue::FromInt(open ? kMaskOpen : kMaskClosed));
}

void ActionableDoor::SetOpenCB(const SValue& value, uint32_t)
{
    SetOpen(value.ToBool());
}

void ActionableDoor::SetForceClosedCB(const SValue& value, uint32_t)
{
    const bool force = value.ToBool();
    // Close first, then store the flag: with m_ForceClosed already true, SetOpen would return
    // early and leave the door open. Lifting the force does not reopen the door.
    if (force)
        SetOpen(false);
    m_ForceClosed = force;
}

void ActionableDoor::Use()
{
    SetOpen(!m_Open);
}

void ActionableDoor::SetStaticsCB(const SValue& value, uint32_t index)
{
    if (index >= 4)
        return;
    const Attribute* attribute = Scriptable::FindAttribute(this, "Statics");
    SetResource(m_Statics[index], value.GetType() == VT_OBJECT ? value.AsObject() : nullptr,
                attribute != nullptr ? attribute->serial : 0, static_cast<int32_t>(index));
}

void ActionableDoor::SetDynamicsCB(const SValue& value, uint32_t index)
{
    if (index >= kLeafCount)
        return;
    const Attribute* attribute = Scriptable::FindAttribute(this, "Dynamics");
    SetResource(m_Dynamics[index], value.GetType() == VT_OBJECT ? value.AsObject() : nullptr,
                attribute != nullptr ? attribute->serial : 0, static_cast<int32_t>(index));
    // A newly assigned leaf stands at its own pose and still has to be eased to the door's.
    m_Moving = true;
}

void ActionableDoor::SetBodyCB(const SValue& value, uint32_t index)
{
    Scriptable* object = value.GetType() == VT_OBJECT ? value.AsObject() : nullptr;
    const Attribute* attribute = Scriptable::FindAttribute(this, "Body");
    SetResource(m_Body, object, attribute != nullptr ? attribute->serial : 0, static_cast<int32_t>(index));
    if (m_Body == nullptr)
        return;
    Resource* master = m_Body->GetMaster();
    const Attribute* shape = master != nullptr ? Scriptable::FindAttribute(master, "Compound") : nullptr;
    const bool compound = shape != nullptr && master->Get("Compound").ToBool();
    // A body is refused when its master has a true "Compound" attribute or a class name containing
    // that word. The slot is already filled by then, so refusing means emptying it again, and
    // SetOpen then has no mask to switch.
    if (compound ||
        (master != nullptr && std::string(master->GetClassName()).find("Compound") != std::string::npos))
    {
        KS_LOG(WARNING, ActionableDoor::SetBodyCB, 205, "%s",
               "Door body shouldn't be a compound shape, this won't work");
        SetResource(m_Body, nullptr, attribute != nullptr ? attribute->serial : 0,
                    static_cast<int32_t>(index));
    }
}

// Moves each leaf a twentieth of its remaining way per call. A position gap of 1 is 0.95 after one
// call and 0.9025 after two, and drops below the 0.05 tolerance at the 59th.
void ActionableDoor::_EaseLeaves()
{
    // Lowered first, then raised again by a leaf still outside a tolerance, so the easing goes on
    // until both leaves are close.
    m_Moving = false;
    for (int32_t i = 0; i < kLeafCount; ++i)
    {
        ResourceInstance* leaf = m_Dynamics[i];
        if (leaf == nullptr)
            continue;
        const Vector3 targetP = m_Open ? m_OpenedP[i] : m_ClosedP[i];
        const Quaternion targetR = m_Open ? m_OpenedR[i] : m_ClosedR[i];
        const Quaternion current = leaf->Get("Rot").ToQuaternion();
        Quaternion target = targetR;
        // q and -q are the same rotation. A negative dot product means the stored target lies on
        // the far side, and blending towards it would swing the leaf the long way round.
        if (Dot(current, targetR) < 0.0f)
            target = {-targetR.x, -targetR.y, -targetR.z, -targetR.w};
        // A component-wise blend of two unit quaternions is shorter than 1, so it is normalised
        // before it becomes the leaf's rotation.
        const Quaternion eased = Normalised(
            {current.x + (target.x - current.x) * kEasing, current.y + (target.y - current.y) * kEasing,
             current.z + (target.z - current.z) * kEasing, current.w + (target.w - current.w) * kEasing});
        leaf->Set("Rot", SValue::FromQuaternion(eased));
        const Vector3 p = leaf->Get("Pos").ToVector3();
        const Vector3 moved = p + (targetP - p) * kEasing;
        leaf->Set("Pos", SValue::FromVector3(moved));
        // Compared with the sign-adjusted target; against targetR a flipped leaf would never count
        // as arrived.
        const float rotationGap =
            std::fmax(std::fmax(std::fabs(eased.x - target.x), std::fabs(eased.y - target.y)),
                      std::fmax(std::fabs(eased.z - target.z), std::fabs(eased.w - target.w)));
        const float positionGap =
            std::fmax(std::fabs(moved.x - targetP.x),
                      std::fmax(std::fabs(moved.y - targetP.y), std::fabs(moved.z - targetP.z)));
        if (rotationGap > kRotationTolerance || positionGap > kPositionTolerance)
            m_Moving = true;
    }
}

void ActionableDoor::onUpdate()
{
    MapActor::onUpdate();
    if (m_Automatic && !m_ForceClosed)
    {
        if (Game* game = Game::Get())
            for (int32_t i = 0; i < Game::kPlayerSlotCount; ++i)
            {
                Character* c = game->GetPlayerSlot(i).character;
                if (c == nullptr || c->IsDeleted() || Length(c->GetPos() - m_Pos) > kReach)
                    continue;
                // Set before the key is checked: a character without the key cannot open the door
                // but does keep an open one from closing.
                m_CloseTimer = m_OpenedTime;
                if (m_Open)
                    continue;
                auto* player = dynamic_cast<Player*>(c);
                Inventory* inventory = player != nullptr ? player->GetInventory() : nullptr;
                // With no key set, any character in a player slot opens the door; otherwise it
                // must be a Player whose inventory holds the key.
                if (m_Key.IsEmpty() || (inventory != nullptr && inventory->Contains(m_Key.c_str())))
                    SetOpen(true);
            }
        if (m_Open)
        {
            // Runs in the same update that refills the timer, so the timer stays one frame below
            // m_OpenedTime until nobody is within reach.
            m_CloseTimer -= Game::GetFrameSeconds();
            if (m_CloseTimer < 0.0f)
                SetOpen(false);
        }
    }
    if (m_Moving)
        _EaseLeaves();
}

void ActionableDoor::Restart()
{
    // A door forced shut at restart opens as its initial state says: the force goes first.
    SetForceClosedCB(SValue::FromBool(false), 0);
    SetOpen(m_InitialState);
}

void ActionableDoor::onAddToScene(Scene* scene)
{
    // Puts the door in its starting state before the base class handles the scene.
    Restart();
    ActionableActor::onAddToScene(scene);
}
