/*
 * Runs a fixed gun on top of the character code. Adding it to the scene sets its creature type,
 * base mesh, weapon and the yaw that centres its firing arc. After that, Move turns it towards the
 * aim within the arc and corrects its place over the network, while onUpdate counter-rotates the
 * base and draws the arc for the local player's team. The stored forward yaw ties these together:
 * Move clamps against it and onUpdate orients the ground marker by it.
 */
#include "game/actors/Turret.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/kernel/Format.h"
#include "engine/kernel/Plugins.h"
#include "engine/physics/PhysicCharacter.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceManager.h"
#include "game/combat/ActionData.h"
#include "game/combat/Weapon.h"
#include "game/flow/Game.h"
#include "game/map/Map.h"

using namespace Keystone;

// The index is the stored type and the text completes the weapon's resource name, so index 2 arms
// "Turret/Minigun".
const char* const Turret::kTurretTypeNames[kTypeCount + 1] = {"Sniper_Rifle", "Flamethrower", "Minigun",
                                                              "Tesla",        "Rocket",       nullptr};

namespace
{


ResourceManager* Manager(const char* key)
{
    return dynamic_cast<ResourceManager*>(Plugins::Get(key));
}

// The yaw in (-180, 180].
float WrapDegrees(float degrees)
{
    // fmod leaves a value strictly between -360 and 360, so one correction is enough: 270 becomes
    // -90, and -180 becomes 180.
    float wrapped = std::fmod(degrees, 360.0f);
    if (wrapped <= -180.0f)
        wrapped += 360.0f;
    else if (wrapped > 180.0f)
        wrapped -= 360.0f;
    return wrapped;
}

// "%s_%s" of the instance's own material name and the colour name, when that material exists.
void GiveTeamMaterial(ResourceInstance* instance, const char* colour)
{
    if (instance == nullptr || Scriptable::FindAttribute(instance, "Material") == nullptr)
        return;
    // The name comes from the master, not the instance, so a second call does not add a colour to
    // an already coloured name.
    Resource* master = instance->GetMaster();
    if (master == nullptr || Scriptable::FindAttribute(master, "Material") == nullptr)
        return;
    // The resource's material is kept as a master or as an instance of one.
    Scriptable* ownObject = master->Get("Material").AsObject();
    auto* own = dynamic_cast<Resource*>(ownObject);
    if (auto* ownInstance = dynamic_cast<ResourceInstance*>(ownObject); own == nullptr && ownInstance != nullptr)
        own = ownInstance->GetMaster();
    ResourceManager* materials = Manager("MaterialManager");
    if (own == nullptr || materials == nullptr)
        return;
    const std::string name = Format("%s_%s", own->GetName().c_str(), colour);
    if (Resource* material = materials->FindResource(name.c_str()))
        instance->Set("Material", SValue::FromObject(material));
}

} // namespace

void Turret::Declare(const char* key)
{
    Character::Declare(key);
    Declarator d(this, key);
    d.Group("Turret");
    d.Attr("ForwardYaw", &Turret::m_ForwardYaw, 0.0f);
    d.Attr(VT_ENUM, "TurretType", &Turret::m_TurretType, 0, &Turret::SetTurretTypeCB);
}

float Turret::ClampToArc(float yaw, float forwardYaw)
{
    // Clamping the wrapped offset instead of the yaw keeps the arc whole across the seam: with
    // forward 170, a yaw of -100 is 90 ahead, is cut to 45, and comes out as 215, wrapped to -145.
    const float offset = std::clamp(WrapDegrees(yaw - forwardYaw), -kArcHalfAngle, kArcHalfAngle);
    return WrapDegrees(forwardYaw + offset);
}

void Turret::SetTurretTypeCB(const SValue& value, uint32_t)
{
    const int32_t type = value.ToEnum(kTurretTypeNames);
    if (type < 0 || type >= kTypeCount)
        return;
    // Stored before the weapon lookup, so the type changes even when no such weapon is found; the
    // weapon is then set to a null object.
    m_TurretType = type;
    WeaponManager* weapons = WeaponManager::Get();
    const std::string name = std::string("Turret/") + kTurretTypeNames[type];
    auto* weapon = weapons != nullptr ? dynamic_cast<Weapon*>(weapons->FindResource(name.c_str())) : nullptr;
    if (weapon != nullptr && m_Weapon != nullptr && m_Weapon->GetMaster() == weapon)
        return;
    Set("Weapon", SValue::FromObject(weapon));
}

void Turret::SetTurretTypeValue(int32_t type)
{
    SetTurretTypeCB(SValue::FromInt(type), 0);
}

void Turret::onAddToScene(Scene* scene)
{
    // Set before the base class runs, so that its scene setup finds the turret's type in place.
    m_CreatureType = kTurretCreatureType;
    SetPlaceSides(m_TeamID, m_CreatureType);
    Character::onAddToScene(scene);
    if (ResourceManager* meshes = Manager("MeshResourceManager"))
        if (Resource* base = meshes->FindResource("weapons/Turrets/Base"))
            SetMiscResCB(SValue::FromObject(base), 0);
    SetCalculateBoundingBoxValue(true);
    SetTurretTypeValue(m_TurretType);
    onChangeModel(true);
    // The yaw on entering the scene becomes the centre of the arc and replaces any earlier value.
    m_ForwardYaw = GetYaw();
}

void Turret::onChangeModel(bool fullChange)
{
    const Game* game = Game::Get();
    const int32_t mode = game != nullptr ? game->GetGameMode() : Game::GM_COOPERATIVE;
    if (mode == Game::GM_TEAM_DEATHMATCH || mode == Game::GM_CTF)
    {
        // Odd teams are blue and even ones red; the positive modulo makes team -1 blue too.
        const char* colour = PositiveModulo(m_TeamID, 2) == 1 ? "Blue" : "Red";
        GiveTeamMaterial(m_MiscRes[0], colour);
        GiveTeamMaterial(m_WeaponModel, colour);
    }
    // The model's place and the restart of the actions are the character's (a turret is never
    // a hostage, so no hostage colours).
    Character::onChangeModel(fullChange);
}

void Turret::onUpdate()
{
    m_ArcAlpha = -1.0f;
    Character::onUpdate();
    Game* game = Game::Get();
    if (m_CreatureType < 0 || game == nullptr || game->GetState() != Game::GS_GAME)
        return;
    // The base stands still while the turret turns above it.
    if (m_MiscRes[0] != nullptr && Scriptable::FindAttribute(m_MiscRes[0], "Rot") != nullptr)
        m_MiscRes[0]->Set("Rot", SValue::FromQuaternion(Quaternion{m_Rot.x, m_Rot.y, m_Rot.z, -m_Rot.w}));

    const int32_t localSlot = game->GetLocalPlayerSlot();
    if (localSlot < 0 || localSlot >= Game::kPlayerSlotCount ||
        game->GetPlayerSlot(localSlot).team != m_TeamID)
        return;
    float alpha = m_Dead ? 0.0f : 1.0f;
    if (ActionInstance* death = m_Actions.FindRunning(CharacterActions::ACTION_DIE))
    {
        if (death->state >= ActionInstance::kEnding)
        {
            alpha = 0.0f;
        }
        else if (death->state == 21)
        {
            // The fade starts after d seconds and lasts d more: with d = 2, alpha is 1 at 2
            // seconds, 0.5 at 3 and 0 at 4.
            const float d = death->data != nullptr ? death->data->GetParam(0) : 0.0f;
            alpha = d > 0.0f ? std::clamp(1.0f - (death->elapsed - d) / d, 0.0f, 1.0f) : 0.0f;
        }
    }
    ResourceManager* materials = Manager("MaterialManager");
    Resource* marker = materials != nullptr ? materials->FindResource("GUI/Turret_Place_Angle_90") : nullptr;
    if (marker == nullptr)
        return;
    static constexpr float kColours[8][4] = {{1, 0, 0, 1}, {0, 0, 1, 1}, {0, 1, 0, 1}, {1, 1, 0, 1},
                                             {0, 1, 1, 1}, {1, 0, 1, 1}, {0, 0, 0, 1}, {1, 1, 1, 1}};
    int32_t row = 0;
    const int32_t mode = game->GetGameMode();
    if (mode == Game::GM_COOPERATIVE || mode == Game::GM_SURVIVAL || mode == Game::GM_TIMED_SURVIVAL)
        row = 2;
    else if (mode == Game::GM_DEATHMATCH)
        row = m_TeamID;
    else
        row = PositiveModulo(m_TeamID, 2);
    // Deathmatch uses the team id itself, which may lie outside the table; wrapping brings it
    // back, so 9 gives row 1 and -1 gives row 7.
    row = PositiveModulo(row, 8);
    const Vector4 colour{kColours[row][0], kColours[row][1], kColours[row][2], alpha};
    const Vector3 world = Matrix4GetTranslation(m_WorldMatrix);
    m_ArcAlpha = alpha;
    GroundMesh::Create(Vector2{world.x - 4.0f, world.z - 4.0f}, Vector2{world.x + 4.0f, world.z + 4.0f},
                       marker, m_ForwardYaw - 90.0f, 0.0f, world.y, colour, nullptr);
}

bool Turret::Move(float& dt, Vector2& velocity)
{
    m_CurrentSpeed = 0.0f;
    bool turned = false;
    CharacterActions& actions = m_Actions;
    Vector2 aim = actions.aimDirection;
    if (aim.x * aim.x + aim.y * aim.y <= 0.1f)
        aim = actions.facing;
    const float aimLengthSquared = aim.x * aim.x + aim.y * aim.y;
    if (actions.rotationFactor > 0.0f && aimLengthSquared > 0.1f)
    {
        const float aimLength = std::sqrt(aimLengthSquared);
        const Vector2 a{aim.x / aimLength, aim.y / aimLength};
        // Kept in [-1, 1] as characters do: rounding must not give a NaN angle.
        const float cosine = std::clamp(a.x * m_Forward.x + a.y * m_Forward.y, -1.0f, 1.0f);
        const float angle = std::fabs(std::acos(cosine));
        if (angle > 0.01f)
        {
            // Capped at the remaining angle so the gun does not overshoot the aim.
            float turn = std::min(angle, actions.aimTurnFactor * m_TurnRate * actions.rotationFactor * dt);
            // The sign comes from the cross product: facing (0, 1) and aiming at (1, 0) gives 1,
            // so the yaw grows.
            if (!(a.y * -m_Forward.x + a.x * m_Forward.y > 0.0f))
                turn = -turn;
            const float before = GetYaw();
            const float yaw = ClampToArc(before + turn * Keystone::kRadToDeg, m_ForwardYaw);
            SetRotValue(QuaternionFromEulerDegrees(yaw, 0.0f, 0.0f));
            m_Forward = Vector2{std::sin(yaw / Keystone::kRadToDeg), std::cos(yaw / Keystone::kRadToDeg)};
            // False when the clamp gives back the old yaw, as it can at the arc's edge.
            turned = yaw != before;
        }
    }

    // Correction towards what the owner machine reported.
    if (actions.IsRemote() && m_NetworkTargetValid)
    {
        const Vector2 e{m_NetworkTarget.x - m_Pos.x, m_NetworkTarget.y - m_Pos.z};
        const float distanceSquared = e.x * e.x + e.y * e.y;
        // Over 8 units off, or over 4 while unseen, the body jumps to the reported place;
        // otherwise half the offset is added to the velocity, so a visible turret 6 units off
        // slides back.
        if (distanceSquared > 64.0f || (distanceSquared > 16.0f && !m_Visible))
        {
            if (auto* body = dynamic_cast<PhysicCharacterInstance*>(m_PhysicBody))
                body->SetPosition2D(m_NetworkTarget);
        }
        else
        {
            velocity = velocity + e * 0.5f;
        }
    }

    if (Map::GetCurrentMap() == nullptr)
    {
        SetPosValue(Vector3{m_Pos.x + dt * velocity.x, m_Pos.y, m_Pos.z + dt * velocity.y});
    }
    else if (turned || (m_Dirty & (kDirtyPosition | kDirtyRotation)) == 0)
    {
        const Vector3 old = m_Pos;
        SetPosValue(Map::MoveCharacter(this, velocity, m_ModelOffset.y));
        // Turns the distance really covered into a speed at 60 steps a second, so a blocked move
        // reports little or none: 0.05 units gives 3.
        velocity = Vector2{(m_Pos.x - old.x) * 60.0f, (m_Pos.z - old.z) * 60.0f};
    }
    return turned || velocity.x != 0.0f || velocity.y != 0.0f;
}
