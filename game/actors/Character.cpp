/*
 * Drives a character from scripted attributes through spawning, per-frame movement, animation and
 * attached effects to removal. Attribute writes arrive through the setters bound in Declare, which
 * keep the model, bodies, weapons and AI type in step. Joining a scene applies the creature's
 * scripted values before a default body is chosen and starting health is recorded. In a frame,
 * onUpdate lets m_Actions choose facing and walking direction, Move and _Locomote turn these into
 * a position, and Update then places the attached effects on the result. The effect list is shared
 * under m_FXLock, and its records hold references that must be released when they leave it.
 */
#include "game/actors/Character.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "engine/geometry/SkinModel.h"
#include "engine/geometry/SkinModelInstance.h"
#include "engine/kernel/FastCast.h"
#include "engine/kernel/Format.h"
#include "engine/kernel/FrameSteps.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Plugins.h"
#include "engine/physics/PhysicBody.h"
#include "engine/physics/PhysicBodyBullet.h"
#include "engine/physics/PhysicCharacter.h"
#include "engine/physics/PhysicManager.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceManager.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "engine/script/ScriptManager.h"
#include "game/actors/CharacterResource.h"
#include "game/actors/References.h"
#include "game/ai/AIManager.h"
#include "game/combat/EffectEntity.h"
#include "game/combat/Weapon.h"
#include "game/flow/SurvivalSystem.h"
#include "game/flow/AchievementsManager.h"
#include "game/flow/CreatureSpawner.h"
#include "game/flow/Game.h"
#include "game/frontend/GUIGameActorHealth.h"
#include "game/map/Map.h"
#include "game/map/MapActor.h"
#include "game/net/NetworkManager.h"
#include "game/render/RendererTundra.h"

using namespace Keystone;

// One row per four types, the first type of the row in its comment.
// clang-format off
const char* const Character::kCreatureTypeNames[kCreatureTypeCount + 1] = {
    "< undefined >", "< undefined >", "< undefined >", "< undefined >", // 0
    "Hostage_Minita", "Zombie_Base", "Zombie_Bayonet", "Zombie_Evasive", // 4
    "Zombie_Radioactive", "Zombie_Sergeant", "Zombie_Dictator", "Zombie_General", // 8
    "Zombie_Chicken", "Zombie_Kamikaze", "Zombie_Farmer_Rifle", "Zombie_Farmer_Trident", // 12
    "Martian_Shield", "Martian_Tank", "Martian_UFO", "Zombie_Cart", // 16
    "Martian_Teleporter", "Trap", "Turret", "Martian_Pod", // 20
    "Zombie_Astronaut", "Zombie_Coffin", "Martian_Crater", "Martian_Rover", // 24
    "Boss_Mars", "< undefined >", "Boss_Cemetery", "Zombieficator", // 28
    "CommDevice", "Boss_Pumpkin", "Boss_Jazzy", "Boss_Fred", // 32
    "< undefined >", "< undefined >", "< undefined >", "< undefined >", // 36
    "< undefined >", "< undefined >", "< undefined >", "< undefined >", // 40
    "< undefined >", "< undefined >", "< undefined >", "< undefined >", // 44
    "< undefined >", "< undefined >", "< undefined >", "< undefined >", // 48
    "< undefined >", "< undefined >", "< undefined >", "< undefined >", // 52
    "< undefined >", "< undefined >", "< undefined >", "< undefined >", // 56
    "< undefined >", "< undefined >", "< undefined >", "< undefined >", // 60
    "< undefined >", "< undefined >", "< undefined >", "< undefined >", // 64
    "< undefined >", "< undefined >", "< undefined >", "< undefined >", // 68
    "< undefined >", "< undefined >", "< undefined >", "< undefined >", // 72
    "< undefined >", "< undefined >", "< undefined >", "< undefined >", // 76
    "< undefined >", "< undefined >", "< undefined >", "< undefined >", // 80
    "< undefined >", "< undefined >", "< undefined >", "< undefined >", // 84
    "< undefined >", "< undefined >", "< undefined >", "< undefined >", // 88
    "< undefined >", "< undefined >", "< undefined >", "< undefined >", // 92
    "Player_Cuban", "Player_American", "Player_English", "Player_Chinese", // 96
    "Player_Cuban_Halloween", "Player_American_Halloween", "Player_English_Halloween", "Player_Chinese_Halloween", // 100
    "Player_Santa_Clause", "< undefined >", "< undefined >", "< undefined >", // 104
    "< undefined >", "< undefined >", "< undefined >", "< undefined >", // 108
    "< undefined >", "< undefined >", "< undefined >", "< undefined >", // 112
    "< undefined >", "< undefined >", "< undefined >", "< undefined >", // 116
    "< undefined >", "< undefined >", "< undefined >", "< undefined >", // 120
    "< undefined >", "< undefined >", "< undefined >", "< undefined >", // 124
    nullptr};
// clang-format on

const char* const Character::kAITypeNames[kAITypeCount + 1] = {"None",
                                                               "Idle",
                                                               "Melee - Walking",
                                                               "Melee - Running",
                                                               "Melee - Evading",
                                                               "Melee - Shield Wielding",
                                                               "Ranged - Waves",
                                                               "Ranged - Stay Away",
                                                               "Ranged - Teleport",
                                                               "Ranged - Shield Wielding",
                                                               "Ranged - Melee",
                                                               "Trap",
                                                               "Wanderer",
                                                               "Kamikaze",
                                                               "Hold ground ranged",
                                                               "Hold ground melee",
                                                               "Turret",
                                                               "Assist friends",
                                                               "Scripted",
                                                               nullptr};

// Seven names, 0 to 6, with a closing null in the eighth place. SetMeleeDamageTypeCB reads an
// attribute value through this table, so moving a name changes which damage type an existing value
// selects.
const char* const Character::kDamageTypeNames[8] = {
    "Normal", "Fire", "Freeze", "Electric", "Tranquilizer_DEPRECATED", "Bleeding", "Radioactive", nullptr};

namespace
{


// Tells onAddToScene which types stay without a body when nothing has given them one. In
// kCreatureTypeNames the numbers are Hostage_Minita (4), Turret (22), Martian_Crater (26),
// Zombieficator (31) and CommDevice (32), so a change to that table has to be carried over here.
bool GetsNoDefaultBody(int32_t creatureType)
{
    return creatureType == 4 || creatureType == 22 || creatureType == 26 || creatureType == 31 ||
           creatureType == 32;
}

// The forward direction (x, z) of a rotation: its rotated z axis in the ground plane.
Vector2 ForwardOf(const Quaternion& q)
{
    // For a unit quaternion that only turns about y by an angle a, this is (sin a, cos a): no turn
    // gives (0, 1), 90 degrees gives (1, 0). The y member of the result holds the world's z. A
    // pitched rotation gives a vector shorter than 1.
    return Vector2{2.0f * (q.x * q.z + q.w * q.y), 1.0f - 2.0f * (q.x * q.x + q.y * q.y)};
}

// Four zeros are no rotation at all, so AttachFX takes them as "none given" and puts a default
// quaternion in their place.
bool IsIdentityZero(const Quaternion& q)
{
    return q.x == 0.0f && q.y == 0.0f && q.z == 0.0f && q.w == 0.0f;
}

// Four times -1 has length 2 and so is no unit rotation, which leaves it free as a marker:
// AttachFX then places the effect at the bone once and lets it follow the character instead of the
// bone.
bool IsMinusOnes(const Quaternion& q)
{
    return q.x == -1.0f && q.y == -1.0f && q.z == -1.0f && q.w == -1.0f;
}

// The world transform of (offset, rotation) in the frame of a bone of a skinned model.
void BoneFrame(SkinModelInstance* model, int32_t bone, const Vector3& offset, const Quaternion& rotation,
               Vector3& position, Quaternion& outRotation)
{
    Vector3 bonePosition;
    Quaternion boneRotation;
    model->GetBoneTransform(bone, &bonePosition, &boneRotation);
    const Matrix4 local = Matrix4FromRotationTranslation(rotation, offset);
    const Matrix4 boneMatrix = Matrix4FromRotationTranslation(boneRotation, bonePosition);
    Matrix4 modelWorld;
    model->GetMatrix(modelWorld);
    // The factors run from the innermost frame outwards: the offset within the bone, the bone
    // within the model, the model in the world. Matrix products do not commute, so another order
    // would swing the offset around the wrong origin.
    const Matrix4 world = Matrix4Multiply(Matrix4Multiply(local, boneMatrix), modelWorld);
    position = Matrix4GetTranslation(world);
    outRotation = MatrixToQuaternion(world);
}

// The request parameters of a script's RunAction or RunActionInt, by how many values follow the
// action type (a left-out one arrives as VT_NONE): one value gives (p1, 0), two give (p1, p2) as
// floats (RunAction) or 32-bit integers (RunActionInt), three or four give four 16-bit integers
// (floats rounded to the nearest), low half first. False for none: the request has no parameters.
bool RequestWordsOf(const SValue* const (&values)[4], bool integers, uint32_t (&words)[2])
{
    // Counts back from the end, so only trailing VT_NONE values are left out. For (5, none, 7,
    // none) the count is 3, and the gap in the middle is converted like a given value.
    int32_t count = 4;
    while (count > 0 && values[count - 1]->GetType() == VT_NONE)
        --count;
    words[0] = words[1] = 0;
    // A float travels as its bit pattern and not as a rounded number: 1.0 becomes 0x3F800000,
    // while the integer 1 stays 1. The reader of the request has to know which of the two forms it
    // was sent.
    const auto word = [integers](const SValue& v)
    { return integers ? static_cast<uint32_t>(v.ToInt()) : std::bit_cast<uint32_t>(v.ToFloat()); };
    const auto half = [integers](const SValue& v) -> uint32_t
    {
        // lround takes halves away from zero, so 2.5 becomes 3 and -2.5 becomes -3.
        const int32_t whole = integers ? v.ToInt() : static_cast<int32_t>(std::lround(v.ToFloat()));
        // Keeps the low 16 bits: -1 becomes 0xffff, which reads back as -1 from a signed 16-bit
        // field, and 70000 wraps to 4464.
        return static_cast<uint32_t>(whole) & 0xffffu;
    };
    switch (count)
    {
        case 0:
            return false;
        case 1:
            words[0] = word(*values[0]);
            return true;
        case 2:
            words[0] = word(*values[0]);
            words[1] = word(*values[1]);
            return true;
        default:
            // The values 1, 2, 3 give words 0x00020001 and 0x00000003; with a fourth value 4 the
            // second word is 0x00040003. Without the mask in half, a negative low half would
            // overwrite the high one.
            words[0] = half(*values[0]) | (half(*values[1]) << 16);
            words[1] = half(*values[2]) | ((count == 4 ? half(*values[3]) : 0u) << 16);
            return true;
    }
}

// The default of an optional argument that tells a left-out one from any value a script passes.
const SValue kMissing = SValue::FromType(VT_NONE);

} // namespace

namespace
{

// The selection circle drawn under hostages: looked up once and shared by every character. It
// lives while characters do (the class's prototype among them), so it lets its material go
// with the plugin tree that holds both.
int32_t s_LiveCharacters = 0;
// Held by pointer so that the reference can be dropped with the last character and built again
// when a new one needs it.
std::unique_ptr<ResourceRef> s_SelectionCircle;
// The manager the circle was looked up in. It is compared on each lookup, so a circle taken from
// one material manager is not handed out once another has taken its place.
ResourceManager* s_SelectionCircleManager = nullptr;

// Looks the material up by name the first time and again after the manager has changed; other
// calls reuse the held reference. The result can be null, which _UpdateHostage takes as nothing to
// draw.
Resource* SelectionCircle()
{
    auto* materials = FastCast<ResourceManager>(Plugins::Get("MaterialManager"));
    if (materials == nullptr)
        return nullptr;
    if (s_SelectionCircle == nullptr || s_SelectionCircleManager != materials)
    {
        s_SelectionCircle = std::make_unique<ResourceRef>("GUI/Player_Selection_Circle", materials);
        s_SelectionCircleManager = materials;
    }
    return s_SelectionCircle->Get();
}

} // namespace

Character::Character()
{
    SetPlaceCharacter(this);
    // The place keeps its own copy of team and creature type. Every change of either has to be
    // followed by this call, as SetTeamIDCB, SetCreatureType and Declare do.
    SetPlaceSides(m_TeamID, m_CreatureType);
    ++s_LiveCharacters;
    for (AnimChannel& channel : m_Channels)
        channel = AnimChannel();
}

Character::~Character()
{
    // Released without leaving play: the spawner must not keep a pointer to it, nor the game
    // one to a creature that never joined.
    if (m_Spawner != nullptr)
        m_Spawner->ForgetCreature(this);
    if (Game* game = Game::Get())
        game->ForgetArrivingCreature(this);
    // Effects hold a reference for as long as they are in the list, so the list has to be emptied
    // here or those references would never be given back. The fade is 0 because no character is
    // left for them to follow.
    StopAllFX(0.0f);
    m_HealthBar.reset();
    // The constructor counts up and this counts down, so the shared circle goes with the last
    // character, whichever that is.
    if (--s_LiveCharacters == 0)
    {
        s_SelectionCircle.reset();
        s_SelectionCircleManager = nullptr;
    }
}

// Binds attribute names to fields, defaults and setters, and script names to methods. An attribute
// with a setter hands its writes to that setter, where the side effects live; one without, such as
// "Health" or "Speed", changes nothing but its field.
void Character::Declare(const char* key)
{
    GameActor::Declare(key);
    Declarator d(this, key);
    d.Group("Visual");
    // The default, 5, is Zombie_Base in kCreatureTypeNames. The field holds it without a model
    // having been chosen, which is why SetCreatureType lets the first write through even when it
    // names type 5.
    d.Attr(VT_ENUM, "CreatureType", &Character::m_CreatureType, 5, &Character::SetCreatureTypeCB);
    d.Attr("ModelVariation", &Character::m_ModelVariation, 0, &Character::SetModelVariationCB);
    d.Attr("Model", &Character::m_aModel, nullptr, &Character::SetModelCB);
    d.Attr("BloodFX", &Character::m_BloodFX, nullptr, &Character::SetBloodFXCB);
    d.Attr("SplatMaterial", &Character::m_SplatMaterial, nullptr);
    d.Attr("CharacterTemplate", &Character::m_CharacterTemplate, nullptr, &Character::SetCharacterTemplateCB);
    d.Group("Attributes");
    d.Attr("TeamID", &Character::m_TeamID, 0, &Character::SetTeamIDCB);
    d.Attr("Stage", &Character::m_Stage, 0);
    d.Attr("Health", &Character::m_Health, 100.0f);
    d.Attr("BodyHeat", &Character::m_BodyHeat, 100.0f, &Character::SetBodyHeatCB);
    d.Attr("BodyHeatRecovery", &Character::m_BodyHeatRecovery, 0.0f);
    d.Attr("Speed", &Character::m_Speed, 4.0f);
    d.Attr("TurnRate", &Character::m_TurnRate, 4.0f);
    d.Attr("Weight", &Character::m_Weight, 1.0f);
    d.Attr("AwarenessRadius", &Character::m_AwarenessRadius, 50.0f);
    d.Attr("DamageTypeFactors", &Character::m_DamageTypeFactors, 1.0f);
    d.Attr("Interactuable", &Character::m_Interactuable, false);
    d.Attr("Invulnerable", &Character::m_Invulnerable, false);
    d.Attr("UnTargeteable", &Character::m_UnTargeteable, false);
    d.Attr("ShowHealth", &Character::m_ShowHealth, false);
    d.Attr("UseSpawnerSpawnFx", &Character::m_UseSpawnerSpawnFx, false);
    d.Attr("Saveable", &Character::m_Saveable, true);
    d.Group("Ranged Weapons and melee stuff");
    d.Attr("Weapon", &Character::m_Weapon, nullptr, &Character::SetWeaponCB);
    d.Attr("WeaponModel", &Character::m_WeaponModel, nullptr, &Character::SetWeaponModelCB);
    d.Attr("WeaponBone", &Character::m_WeaponBone, "grip_r");
    d.Attr("SecondaryWeapons", &Character::m_SecondaryWeapons, nullptr, &Character::SetSecondaryWeaponsCB);
    d.Attr("SecondaryWeaponModels", &Character::m_SecondaryWeaponModels, nullptr,
           &Character::SetSecondaryWeaponModelsCB);
    d.Attr("ShootRange", &Character::m_ShootRange, 15.0f);
    d.Attr("MeleeRange", &Character::m_MeleeRange, 2.0f);
    d.Attr("MeleeDamage", &Character::m_MeleeDamage, 10.0f);
    d.Attr(VT_ENUM, "MeleeDamageType", &Character::m_MeleeDamageType, 0, &Character::SetMeleeDamageTypeCB);
    d.Attr("Grenade", &Character::m_Grenade, nullptr, &Character::SetGrenadeCB);
    d.Group("Artificial intelligence and actions");
    d.Attr(VT_ENUM, "AIType", &Character::m_AIType, 0, &Character::SetAITypeCB);
    d.Attr("PFTargetOffset", &Character::m_PFTargetOffset, 1.0f);
    d.Group("Physics");
    // The first number is the full width, halved wherever a radius is needed, and the second is
    // the height, on which the health bar is placed. The default gives a radius of 0.25.
    d.Attr("CharSize", &Character::m_CharSize, Vector2{0.5f, 1.8f}, &Character::SetCharSizeCB);
    d.Attr("PhysicBody", &Character::m_PhysicBody, nullptr, &Character::SetPhysicBodyCB);
    d.Attr("PhysicBodyAux", &Character::m_PhysicBodyAux, nullptr, &Character::SetPhysicBodyAuxCB);
    d.Group("Misc res");
    d.Attr("MiscRes", &Character::m_MiscRes, nullptr, &Character::SetMiscResCB);

    // Script methods, in the order scripts and "Help" list them. Methods whose behaviour
    // arrives with damage, death, weapons and animation store what they are given or do
    // nothing until then.
    d.Func<[](Character& c, float health, const SValue& maximum) {
        // With one argument the maximum becomes the given health: SetHealth(80) leaves 80 of 80,
        // SetHealth(80, 200) leaves 80 of 200. The default has to be kMissing, since a numeric
        // default could not be told from a number the script passed.
        c.SetHealth(health, maximum.GetType() == VT_NONE ? health : maximum.ToFloat());
    }>("SetHealth", "(FLOAT, FLOAT)", "VOID", Defaults(kMissing));
    d.Func<&Character::SetChild>("SetChild", "(INT,OBJECT)", "VOID");
    d.Func<[](const Character& c) { return static_cast<Scriptable*>(c.GetSpawner()); }>("GetSpawner", "()",
                                                                                        "OBJECT");
    // Asks the AI manager first and falls back to the controller the character itself holds, so
    // the answer can differ from GetAIController while the manager knows another one. Null when
    // neither has any.
    d.Func<[](const Character& c) -> Scriptable*
           {
               AIManager* ai = AIManager::Get();
               AIController* found = ai != nullptr ? ai->FindController(&c) : nullptr;
               return found != nullptr ? found : c.GetAIController();
           }>("GetAI", "()", "OBJECT");
    d.Func<&Character::Kill>("Kill", "()", "VOID");
    // The four defaults are kMissing and not 0 because the number of given values decides how the
    // request is packed: a passed 0 counts, a missing value does not.
    d.Func<&Character::RunScriptAction>("RunAction", "(INT,FLOAT,FLOAT,FLOAT,FLOAT)", "VOID",
                                        Defaults(kMissing, kMissing, kMissing, kMissing));
    d.Func<&Character::RunScriptActionInt>("RunActionInt", "(INT,INT,INT,INT,INT)", "VOID",
                                           Defaults(kMissing, kMissing, kMissing, kMissing));
    d.Func<&Character::DropWeapon>("DropWeapon", "()", "VOID");
    d.Func<&Character::AddScriptFX>("AddFX", "(OBJECT, STRING, VECTOR3, QUATERNION, BOOL)", "OBJECT",
                                    Defaults("", Vector3{}, Quaternion{}, true));
    d.Func<[](Character& c, Scriptable* effectTemplate) { return c.HasFX(effectTemplate); }>(
        "HasFX", "(OBJECT)", "BOOL");
    // Scripts get nothing back, not whether an effect was found.
    d.Func<[](Character& c, Scriptable* effectTemplate, float fade) { c.KillFX(effectTemplate, fade); }>(
        "KillFX", "(OBJECT,FLOAT)", "VOID", Defaults(0.0f));
    d.Func<&Character::ShootUltra>("ShootUltra", "(OBJECT)", "VOID");
    // Goes through the attribute's setter, so a script's call resizes the bodies just as a write
    // to "CharSize" does.
    d.Func<[](Character& c, const Vector2& size) { c.SetCharSizeCB(SValue::FromVector2(size), 0); }>(
        "Size", "(VECTOR2)", "VOID");
    // Registered with no arguments although their signature names one; a value a script gives still
    // arrives and is stored. The generated form always registers its signature's count, so these
    // keep their own thunks.
    d.Func("ModelOffsetZ", "(FLOAT)", "VOID", 0, &Character::ModelOffsetZ_f);
    d.Func("ModelOffsetX", "(FLOAT)", "VOID", 0, &Character::ModelOffsetX_f);
    d.Func<&Character::GetYaw>("GetYaw", "()", "FLOAT");
    d.Func<[](const Character& c) { return c.GetForward(); }>("GetForward", "()", "VECTOR2");
    d.Func<&Character::GetStuckTime>("GetStuckTime", "()", "FLOAT");
    d.Func<&Character::GetHealthPercentual>("GetHealthPercentual", "()", "FLOAT");
    d.Func<&Character::GetBoneTransform>("GetBoneTransform", "(STRING)", "STRUCT");
    d.Func("SetAlphaFactor", "()", "VOID", 0, &Character::SetAlphaFactor_f);
    d.Func<[](Character& c, int32_t channel, int32_t animation, float fade, float delay) {
        c.PlayAnimation(channel, animation, fade, false, delay);
    }>("PlayAnim", "(INT,INT,FLOAT,FLOAT)", "VOID", Defaults(0, 0, 0.0f, 0.0f));
    d.Func<[](Character& c, int32_t channel, int32_t animation, float fade, float delay) {
        c.PlayAnimation(channel, animation, fade, true, delay);
    }>("PlayAnimLoop", "(INT,INT,FLOAT,FLOAT)", "VOID", Defaults(0, 0, 0.0f, 0.0f));
    d.Func<[](Character& c, int32_t channel, int32_t animation, float weight, float fade, float delay) {
        c.BlendAnimation(channel, animation, weight, fade, false, delay);
    }>("BlendAnim", "(INT,INT,FLOAT,FLOAT,FLOAT)", "VOID", Defaults(0, 0, 1.0f, 0.0f, 0.0f));
    d.Func<[](Character& c, int32_t channel, int32_t animation, float weight, float fade, float delay) {
        c.BlendAnimation(channel, animation, weight, fade, true, delay);
    }>("BlendAnimLoop", "(INT,INT,FLOAT,FLOAT,FLOAT)", "VOID", Defaults(0, 0, 1.0f, 0.0f, 0.0f));
    // Stops an animation only while the channel still holds that one; StopAnimChannel stops
    // whatever the channel holds.
    d.Func<&Character::StopAnimation>("StopAnim", "(INT,INT,FLOAT,FLOAT)", "VOID",
                                      Defaults(0, 0, 0.0f, 0.0f));
    d.Func<&Character::StopAnimationChannel>("StopAnimChannel", "(INT,FLOAT,FLOAT)", "VOID",
                                             Defaults(0, 0.0f, 0.0f));
    // Covers the three channels _ChannelModel accepts. An animation started on the model without a
    // channel is not reached by this.
    d.Func<[](Character& c, float fade, float delay)
           {
               for (int32_t channel = 0; channel < 3; ++channel)
                   c.StopAnimationChannel(channel, fade, delay);
           }>("StopAllAnims", "(FLOAT,FLOAT)", "VOID", Defaults(0.0f, 0.0f));
    d.Func<&Character::Play3D>("Play3D", "(STRING)", "VOID");
    // Whether an action of that type (0 to 51) runs now, here: on a copy of another machine's
    // character, what that machine's action state last said.
    d.Func<[](Character& c, int32_t type) { return c.GetActions().IsRunning(type); }>("IsRunningAction",
                                                                                      "(INT)", "BOOL");
    // Declaring writes the defaults straight into "TeamID" and "CreatureType", past their setters.
    SetPlaceSides(m_TeamID, m_CreatureType);
}

// ---------------------------------------------------------------------------------------
// Script methods

void Character::RunScriptAction(int32_t type, const SValue& p1, const SValue& p2, const SValue& p3,
                                const SValue& p4)
{
    uint32_t words[2];
    // Without parameters the request gets a null pointer and not two zero words, so a call that
    // gave nothing stays distinct from one that gave 0.
    const bool withParams = RequestWordsOf({&p1, &p2, &p3, &p4}, false, words);
    m_Actions.RequestWords(type, withParams ? words : nullptr);
}

void Character::RunScriptActionInt(int32_t type, const SValue& p1, const SValue& p2, const SValue& p3,
                                   const SValue& p4)
{
    uint32_t words[2];
    // The same packing as RunScriptAction, except for the form of one or two values:
    // RunActionInt(t, 3) sends the word 3, RunAction(t, 3) sends 0x40400000, the bits of 3.0. With
    // three or four values both send 16-bit integers.
    const bool withParams = RequestWordsOf({&p1, &p2, &p3, &p4}, true, words);
    m_Actions.RequestWords(type, withParams ? words : nullptr);
}

// Makes an effect from a template and hangs it on the character. The checks come before the effect
// is spawned, so a refused call leaves nothing behind in the scene.
Scriptable* Character::AddScriptFX(Scriptable* effectTemplate, const std::string& bone, const Vector3& offset,
                                   const Quaternion& rotation, bool boneRequired)
{
    // The bone is checked here because AttachFX is called below with its own check off. A
    // character without a skinned model passes even when the bone is required, and its effect
    // follows the character's frame.
    if (boneRequired && !bone.empty())
    {
        SkinModelInstance* model = GetSkinModel();
        if (model != nullptr && model->GetBoneId(bone.c_str()) < 0)
            return nullptr;
    }
    auto* resource = FastCast<Resource>(effectTemplate);
    if (resource == nullptr)
        return nullptr;
    // The effect is named after the template and the character, as in "Smoke/Bob" for template
    // "Smoke" on character "Bob".
    EffectEntity* effect =
        SpawnEffect(resource, Format("%s/%s", resource->GetName().c_str(), GetName().c_str()));
    if (effect == nullptr)
        return nullptr;
    if (!AttachFX(offset, effect, bone.c_str(), rotation, false))
    {
        effect->_Stop(0.0f);
        return nullptr;
    }
    effect->Set("Test", SValue::FromBool(true));
    return effect;
}

// Stores the offset without moving the model. The stored value takes effect at the next step that
// places the model or reads the offset, such as Size or onChangeModel. A call without a value
// changes nothing.
SValue& Character::ModelOffsetZ_f(Scriptable* self, SValue& result, uint32_t argCount, const SValue* args)
{
    result = SValue::FromInt(0);
    if (argCount >= 1)
        static_cast<Character*>(self)->m_ModelOffset.z = args[0].ToFloat();
    return result;
}

SValue& Character::SetAlphaFactor_f(Scriptable* self, SValue& result, uint32_t argCount, const SValue* args)
{
    // The result is the integer 0 whatever happens. Without a value the factor goes back to 1.
    result = SValue::FromInt(0);
    static_cast<Character*>(self)->SetAlphaFactor(argCount >= 1 ? args[0].ToFloat() : 1.0f);
    return result;
}

SValue& Character::ModelOffsetX_f(Scriptable* self, SValue& result, uint32_t argCount, const SValue* args)
{
    result = SValue::FromInt(0);
    if (argCount >= 1)
        static_cast<Character*>(self)->m_ModelOffset.x = args[0].ToFloat();
    return result;
}

// ---------------------------------------------------------------------------------------
// Attribute setters

void Character::_SetObject(const char* name, ResourceInstance*& slot, const SValue& value, uint32_t index,
                           bool attach)
{
    // The common way into an object slot: a value that is no object empties it. With attach the
    // instance goes through SetResource, without it through ILoadable::SetInstance; BloodFX is the
    // one slot here that asks for the latter.
    Scriptable* object = value.GetType() == VT_OBJECT ? value.AsObject() : nullptr;
    // The attribute's serial and the index tell the instance which slot of which attribute it sits
    // in. The name therefore has to match the one in Declare: an unknown name gives serial 0.
    const Attribute* attribute = Scriptable::FindAttribute(this, name);
    const uint32_t serial = attribute != nullptr ? attribute->serial : 0;
    if (attach)
        SetResource(slot, object, serial, static_cast<int32_t>(index));
    else
        ILoadable::SetInstance(this, slot, serial, static_cast<int32_t>(index), object);
}

void Character::SetCreatureTypeCB(const SValue& value, uint32_t)
{
    SetCreatureType(value.ToEnum(kCreatureTypeNames));
}

void Character::SetTeamIDCB(const SValue& value, uint32_t index)
{
    // Stored as a write without a setter would store it, then copied to the place.
    if (const Attribute* attribute = Scriptable::FindAttribute(this, "TeamID"))
        attribute->SetValue(value, this, index);
    SetPlaceSides(m_TeamID, m_CreatureType);
}

// Puts aside what belonged to the old type (effects, animation channels, child actors) and has the
// scripts choose a model for the new one.
void Character::SetCreatureType(int32_t type)
{
    // Out-of-range types are kept: -1 and 128 mark characters outside the game's rules. The same
    // type again changes nothing, but a fresh character holds the default type without anyone
    // having chosen its model, so the first set runs through even when it names that type.
    if (type == m_CreatureType && m_CreatureTypeSet)
        return;
    m_CreatureTypeSet = true;
    StopAllFX(1.0f);
    // Stored before the script below runs: its write to "Model" reaches onChangeModel, which asks
    // for the type to decide on the hostage colours.
    m_CreatureType = type;
    SetPlaceSides(m_TeamID, m_CreatureType);
    _ResetChannels();
    _ReleaseChildren();
    // The game scripts choose the model of the type (they set "Model"); a template brings its own.
    if (!m_TemplateApplied)
    {
        // RunNow finishes the script before this method returns. For type 5 and variation 2 it
        // runs LoadCreatureModel(5,2) with this character as its object.
        if (ScriptManager* scripts = ScriptManager::Get())
            scripts->RunNow(
                std::string(Format("LoadCreatureModel(%i,%i)", m_CreatureType, m_ModelVariation)).c_str(),
                this);
    }
}

void Character::SetModelVariationCB(const SValue& value, uint32_t)
{
    const int32_t variation = value.ToInt();
    // Compares the raw value with the stored, clamped one, so a repeated 9 gets past this line and
    // is stored as 7 again.
    if (variation == m_ModelVariation)
        return;
    // 0 to 7 are the rows of kVariationColours, which _ApplyHostageColours indexes with this
    // number.
    m_ModelVariation = std::clamp(variation, 0, 7);
    // The model itself stays, so a partial pass is enough: running actions and animations go on.
    onChangeModel(false);
}

// Accepts a model object or a name to look up among the skinned models. A name that is not found
// leaves a null object and so empties the slot, while an object of another class is refused and
// the held model stays.
void Character::SetModelCB(const SValue& value, uint32_t index)
{
    Scriptable* object = nullptr;
    if (value.GetType() == VT_STRING)
    {
        if (auto* skins = FastCast<ResourceManager>(Plugins::Get("SkinModelManager")))
            object = skins->FindResource(value.ToStdString().c_str());
    }
    else if (value.GetType() == VT_OBJECT)
        object = value.AsObject();
    // Only skinned models (a master or an instance of one) show a character.
    if (object != nullptr && FastCast<SkinModelInstance>(object) == nullptr &&
        FastCast<SkinModel>(object) == nullptr)
        return;
    _SetObject("Model", m_aModel, SValue::FromObject(object), index, true);
    // A full pass, because animation numbers and running actions belonged to the model before.
    // With the slot empty, onChangeModel finds no model and returns at once.
    onChangeModel(true);
}

void Character::SetBloodFXCB(const SValue& value, uint32_t index)
{
    _SetObject("BloodFX", m_BloodFX, value, index, false);
}

void Character::SetCharacterTemplateCB(const SValue& value, uint32_t index)
{
    // Copying the template's values must not rename the character (the template carries the
    // creature type's name).
    const SValue typeName = Get("TypeName");
    // Copied into a string of its own, since the pointer from GetName need not survive the
    // renaming that applying the template can bring.
    const std::string name = GetName().c_str();
    // While this is set, a creature type the template writes does not run LoadCreatureModel, whose
    // choice would compete with the model the template brings. It must be cleared on the way out,
    // or later type changes would leave the character with its old model.
    m_TemplateApplied = true;
    Scriptable* object = value.GetType() == VT_OBJECT ? value.AsObject() : nullptr;
    // The value may be a template or an instance of one; either way the script comes from the
    // master. An object that is neither leaves the slot as it was.
    auto* instance = FastCast<CharacterResourceInstance>(object);
    auto* master = instance != nullptr ? FastCast<CharacterResource>(instance->GetMaster())
                                       : FastCast<CharacterResource>(object);
    if (master != nullptr)
    {
        _SetObject("CharacterTemplate", m_CharacterTemplate, value, index, true);
        const String& script = master->GetPostAttachScript();
        ScriptManager* scripts = ScriptManager::Get();
        if (scripts != nullptr && script.c_str()[0] != '\0')
            scripts->Run(script.c_str(), this, false, 0.1f);
    }
    else if (object == nullptr)
    {
        // None empties the slot (also when the template instance is let go).
        _SetObject("CharacterTemplate", m_CharacterTemplate, SValue::FromObject(nullptr), index, true);
    }
    if (typeName.GetType() != VT_NONE)
        Set("TypeName", typeName);
    // The name is put back after the template's values are in, and "TypeName" just above likewise
    // when there was one.
    SetName(name.c_str());
    m_TemplateApplied = false;
}

// A direct write sets the heat outright: doses still waiting in m_PendingHeat are dropped, or they
// would be added to the new value when the timer next ran out.
void Character::SetBodyHeatCB(const SValue& value, uint32_t)
{
    m_BodyHeat = value.ToFloat();
    m_PendingHeat = 0.0f;
    m_HeatTimer = 0.0f;
}

void Character::SetWeaponModelCB(const SValue& value, uint32_t index)
{
    _SetObject("WeaponModel", m_WeaponModel, value, index, true);
}

void Character::SetSecondaryWeaponsCB(const SValue& value, uint32_t index)
{
    // The index comes from a script and addresses a fixed array, so one past the end is ignored.
    if (index < kSecondaryWeaponCount)
        _SetObject("SecondaryWeapons", m_SecondaryWeapons[index], WeaponValue(value), index, true);
}

void Character::SetSecondaryWeaponModelsCB(const SValue& value, uint32_t index)
{
    if (index < kSecondaryWeaponCount)
        _SetObject("SecondaryWeaponModels", m_SecondaryWeaponModels[index], value, index, true);
}

void Character::SetMeleeDamageTypeCB(const SValue& value, uint32_t)
{
    m_MeleeDamageType = value.ToEnum(kDamageTypeNames);
}

void Character::SetGrenadeCB(const SValue& value, uint32_t index)
{
    // Attached like the other weapon slots: the instance needs its holder to follow the hand
    // bone and to fire the throw.
    _SetObject("Grenade", m_Grenade, WeaponValue(value), index, true);
}

void Character::SetAITypeCB(const SValue& value, uint32_t)
{
    m_AIType = value.ToEnum(kAITypeNames);
    // Before the character joins a scene there is no controller; onAddToScene passes m_AIType on
    // when it registers one. A controller that already has the type is left alone, so writing the
    // same value does not restart it.
    if (m_AIController != nullptr && m_AIController->GetAIType() != m_AIType)
        m_AIController->SetAIType(m_AIType, m_CreatureType);
}

void Character::SetCharSizeCB(const SValue& value, uint32_t)
{
    Size(value.ToVector2());
}

// Gives the character a body or takes it away. A model offset means something different with and
// without a body, so both ways have to rewrite the offset as well as the slot.
void Character::SetPhysicBodyCB(const SValue& value, uint32_t index)
{
    Scriptable* object = value.GetType() == VT_OBJECT ? value.AsObject() : nullptr;
    if (object == nullptr)
    {
        // With no body held there is no offset to fold in, and position and rotation stay as they
        // are.
        if (m_PhysicBody == nullptr)
        {
            _SetObject("PhysicBody", m_PhysicBody, SValue::FromObject(nullptr), index, true);
            return;
        }
        // Without a body the model offset is folded into the entity: it stays where it stood.
        const Quaternion rotation = m_Rot;
        // The offset's y counts downwards, as in the other places that use it. A character at (10,
        // 2, 5) with offset (1, 0.5, 0) ends at (11, 1.5, 5).
        const Vector3 position{m_Pos.x + m_ModelOffset.x, m_Pos.y - m_ModelOffset.y,
                               m_Pos.z + m_ModelOffset.z};
        // Cleared, and the model moved back to the origin of the character, because the offset is
        // now part of the position and would otherwise count twice.
        m_ModelOffset = Vector3{};
        _PlaceModel(Vector3{});
        _SetObject("PhysicBody", m_PhysicBody, SValue::FromObject(nullptr), index, true);
        // Written after the body is gone, from the values saved above, so that nothing the release
        // of the body does to the transform remains.
        SetPosValue(position);
        SetRotValue(rotation);
        return;
    }
    _SetObject("PhysicBody", m_PhysicBody, value, index, true);
    // A new body does not know the character's dimensions, so the stored size is applied to it
    // again.
    Size(m_CharSize);
    // A character body has a ground position of its own and has to be brought to where the
    // character stands.
    if (auto* body = FastCast<PhysicCharacterInstance>(m_PhysicBody))
        body->SetPosition2D(Vector2{m_Pos.x, m_Pos.z});
    // With a body the vertical offset is dropped, and only the sideways parts remain on the model.
    m_ModelOffset.y = 0.0f;
    _PlaceModel(Vector3{m_ModelOffset.x, 0.0f, m_ModelOffset.z});
}

void Character::SetPhysicBodyAuxCB(const SValue& value, uint32_t index)
{
    // A null object, VT_NONE and VT_VOID empty the slot. A value of another kind, a number for
    // instance, is ignored and the held body stays.
    if (value.GetType() != VT_OBJECT || value.AsObject() == nullptr)
    {
        if (value.GetType() == VT_OBJECT || value.GetType() == VT_NONE || value.GetType() == VT_VOID)
            _SetObject("PhysicBodyAux", m_PhysicBodyAux, SValue::FromObject(nullptr), index, true);
        return;
    }
    // Checked before the slot is touched, so a body of the wrong class is logged and the old one
    // stays in place.
    if (FastCast<PhysicBodyBullet>(value.AsObject()) == nullptr)
    {
        KS_LOG(ERROR, Character::SetPhysicBodyAuxCB, 3044, "PhysicBody isn't a PhysicBodyBullet");
        return;
    }
    _SetObject("PhysicBodyAux", m_PhysicBodyAux, value, index, true);
    if (m_aModel != nullptr && m_PhysicBodyAux != nullptr)
        _PlaceModel(Vector3{m_ModelOffset.x, -m_ModelOffset.y, m_ModelOffset.z});
}

// Moves the model within the character's own frame; a world position does not belong here. Callers
// that apply m_ModelOffset pass its y negated.
void Character::_PlaceModel(const Vector3& position)
{
    if (m_aModel != nullptr)
        m_aModel->Set("Pos", SValue::FromVector3(position));
}

// Applies a width and height to whichever bodies exist and remembers them. Without a body the
// numbers are still stored, and SetPhysicBodyCB applies them when one arrives.
void Character::Size(const Vector2& size)
{
    if (auto* body = FastCast<PhysicCharacterInstance>(m_PhysicBody))
    {
        // The body's size has three parts, of which the character sets two; the third is fixed at
        // 1.
        body->Set("Size", SValue::FromVector3(Vector3{size.x, size.y, 1.0f}));
        SetCalculateBoundingBoxValue(true);
    }
    if (auto* aux = FastCast<PhysicBodyInstance>(m_PhysicBodyAux))
    {
        aux->Set("Size", SValue::FromVector3(Vector3{size.x, size.y, 1.0f}));
        SetCalculateBoundingBoxValue(true);
    }
    _PlaceModel(Vector3{m_ModelOffset.x, -m_ModelOffset.y, m_ModelOffset.z});
    m_CharSize = size;
}

// Gives scripts a bone's place in the world as "Pos" and "Rot". When the model is missing or of
// another class, or the bone name is empty or unknown, the structure comes back without fields, so
// a script has to test for them.
StructValue Character::GetBoneTransform(const std::string& bone)
{
    StructValue result;
    auto* model = FastCast<SkinModelInstanceCal>(m_aModel);
    if (model == nullptr || bone.empty())
        return result;
    const int32_t index = model->GetBoneId(bone.c_str());
    if (index < 0)
        return result;
    Vector3 position;
    Quaternion rotation;
    model->GetBoneTransform(index, &position, &rotation);
    Matrix4 modelWorld;
    model->GetMatrix(modelWorld);
    // The bone's transform is relative to the model, so it is carried into the world by the
    // model's matrix, as BoneFrame does for effects.
    const Matrix4 world = Matrix4Multiply(Matrix4FromRotationTranslation(rotation, position), modelWorld);
    result.Set("Pos", SValue::FromVector3(Matrix4GetTranslation(world)));
    result.Set("Rot", SValue::FromQuaternion(MatrixToQuaternion(world)));
    return result;
}

// Tells whether a blow reaches a target. Characters are tested by distance in the ground plane
// alone, whatever the direction and height; map actors are tested with a ray straight ahead, so
// for them the facing matters.
bool Character::IsWithinReach(Entity* target, float reach)
{
    const float own = m_CharSize.x * 0.5f;
    if (auto* other = FastCast<Character>(target))
    {
        const float theirs = other->m_CharSize.x * 0.5f;
        // Two touching characters are in reach even when reach is shorter than the attacker's own
        // radius, with 0.2 to spare. With widths of 0.5 and a reach of 2 the limit is max(0.5,
        // 2.25) + 0.2 = 2.45.
        const float r = std::max(theirs + own, theirs + reach) + 0.2f;
        const float dx = other->m_Pos.x - m_Pos.x;
        const float dz = other->m_Pos.z - m_Pos.z;
        return dx * dx + dz * dz < r * r;
    }
    if (target == nullptr || target->GetClassName() == nullptr ||
        std::string(target->GetClassName()) != "MapActor")
        return false;
    PhysicManager* physics = PhysicManager::Get();
    if (physics == nullptr)
        return false;
    // The ray starts at the character's centre, so its own radius is added: a width of 0.5 and a
    // reach of 2 give 2.25.
    const float length = own + reach;
    PhysicManager::RaycastResult result;
    Entity* hit = physics->RaycastClosest2D(
        Vector2{m_Pos.x, m_Pos.z}, Vector2{m_Pos.x + m_Forward.x * length, m_Pos.z + m_Forward.y * length},
        32, 0xffff, &result, this);
    // The closest hit has to be the target itself, so something else standing in front of it
    // blocks the blow.
    return hit == target;
}

bool Character::IsPointWithinReach(const Vector3& point, float reach) const
{
    // The reach is shortened by 0.2 but never falls below the own radius plus 0.2. With a width of
    // 0.5, a reach of 2 gives 1.8 and a reach of 0 gives 0.45.
    const float r = std::max(m_CharSize.x * 0.5f + 0.2f, reach - 0.2f);
    const float dx = point.x - m_Pos.x;
    const float dz = point.z - m_Pos.z;
    return dx * dx + dz * dz < r * r;
}

void Character::SetMiscResCB(const SValue& value, uint32_t index)
{
    if (index < kMiscResCount)
        _SetObject("MiscRes", m_MiscRes[index], value, index, true);
}

// ---------------------------------------------------------------------------------------
// Side rules

bool Character::IsPlayerCreature(int32_t creatureType)
{
    return creatureType >= kFirstPlayerCreature && creatureType <= kLastPlayerCreature;
}

bool Character::AreEnemies(int32_t typeA, int32_t typeB)
{
    // Hostages have no enemies. Of the other types, two are enemies when exactly one of them is a
    // player creature, so two players or two zombies are not. Team ids play no part here.
    if (typeA == kHostage || typeB == kHostage)
        return false;
    return IsPlayerCreature(typeA) != IsPlayerCreature(typeB);
}

bool Character::IsSameTeam(const Character* other) const
{
    if (other != nullptr)
        return m_TeamID == other->m_TeamID;
    // Nobody counts as being on the side of the non-players. An ownerless blow therefore spares
    // them under FILTER_ENEMIES_ONLY and hits player creatures.
    return !IsPlayerCreature(m_CreatureType);
}

// FILTER_ALL lets even a null victim through, so callers using it must check the victim
// themselves. A null attacker is allowed and follows the rule in IsSameTeam; an unknown filter
// value matches nobody.
bool Character::PassesTargetFilter(const Character* attacker, int32_t filter, const Character* victim)
{
    if (filter == FILTER_ALL)
        return true;
    if (victim == nullptr)
        return false;
    if (filter == FILTER_ALLIES_ONLY)
        return victim->IsSameTeam(attacker);
    if (filter == FILTER_ENEMIES_ONLY)
        return !victim->IsSameTeam(attacker);
    return false;
}

// ---------------------------------------------------------------------------------------
// Script-facing operations

void Character::SetHealth(float health, float maximum)
{
    // Neither number is limited by the other: health above the maximum is kept, and
    // GetHealthPercentual then answers more than 1.
    m_Health = health;
    m_MaxHealth = maximum;
}

void Character::SetChild(int32_t index, Scriptable* child)
{
    if (index < 0 || index >= kChildCount)
        return;
    // The actor held before leaves its scene.
    if (Entity* held = m_Children[index].Get(); held != nullptr && held->GetScene() != nullptr)
        held->GetScene()->RemoveObject(held);
    m_Children[index].Assign(nullptr);
    // A child that is no PluginNode casts to null, which leaves the slot empty after the old child
    // has gone.
    m_Children[index].Assign(FastCast<PluginNode>(child));
}

void Character::Play3D(const std::string& sound)
{
    ScriptManager* scripts = ScriptManager::Get();
    if (scripts == nullptr)
        return;
    // The name goes into a Lua string literal: quotes and backslashes are escaped so that a name
    // cannot end it early.
    std::string quoted;
    // Builds the literal character by character: it's becomes it\'s.
    for (char ch : sound)
    {
        if (ch == '\\' || ch == '\'')
            quoted += '\\';
        // A raw line break may not stand inside a quoted Lua string, and a zero byte would cut the
        // command short at c_str, so these are dropped from the name.
        if (ch == '\n' || ch == '\r' || ch == '\0')
            continue;
        quoted += ch;
    }
    scripts->RunNow(("this._L.Play3D('" + quoted + "')").c_str(), this);
}

Entity* Character::GetChild(int32_t index)
{
    return index >= 0 && index < kChildCount ? m_Children[index].Get() : nullptr;
}

// Ends the tie with the spawner exactly once: a second call finds no spawner and returns, so Kill
// followed by removal from the scene does not report the creature twice.
void Character::_LeaveSpawner()
{
    if (m_Spawner == nullptr)
        return;
    // Read while the spawner is still known, since DropsNothing may be asked after the tie is cut.
    m_SpawnerDropsNothing = m_Spawner->GetDistributionType() == 3;
    m_Spawner->OnCreatureRemoved(this);
    m_Spawner = nullptr;
}

bool Character::DropsNothing() const
{
    // Asks the spawner while there is one and falls back to the answer _LeaveSpawner kept. A
    // character that never had a spawner answers from the field alone.
    if (m_Spawner != nullptr)
        return m_Spawner->GetDistributionType() == 3;
    return m_SpawnerDropsNothing;
}

// Ends the character at once. Health is zero, the spawner informed, the body gone and the actions
// stopped before Die takes over, so Die starts from a character at rest.
void Character::Kill()
{
    m_Health = 0.0f;
    _LeaveSpawner();
    // Also folds the model offset into the position, so the model stays where it was seen while
    // the body disappears.
    SetPhysicBodyCB(SValue::FromObject(nullptr), 0);
    m_Actions.StopAll();
    Die(true, false);
}

// The angle is in degrees; _Locomote adds its turning step to it after converting that from
// radians.
float Character::GetYaw() const
{
    float yaw = 0.0f;
    QuaternionToEuler(m_Rot, &yaw, nullptr, nullptr);
    return yaw;
}

void Character::SetYaw(float degrees)
{
    SetRotValue(QuaternionFromEulerDegrees(degrees, 0.0f, 0.0f));
    // m_Forward is a cached copy of the heading. Left stale, reach tests and turning would go on
    // with the old direction until the next update.
    m_Forward = ForwardOf(m_Rot);
}

float Character::GetHealthPercentual() const
{
    // A fraction and not a percentage: 30 of 120 gives 0.25. Without a positive maximum there is
    // nothing to divide by, so the answer is 1 while alive and 0 otherwise.
    if (m_MaxHealth > 0.0f)
        return m_Health / m_MaxHealth;
    return m_Health > 0.0f ? 1.0f : 0.0f;
}

bool Character::IsStoreable() const
{
    // Scene files keep the characters a level places, or every one but the players when the
    // game says so; what spawners made they make again.
    if (IsPlayer())
        return false;
    Game* game = Game::Get();
    // When the game asks for characters to be saved, neither the spawner nor "Saveable" is
    // consulted; the players have already been sorted out above.
    if (game != nullptr && game->GetSaveCharacters())
        return GameActor::IsStoreable();
    if (m_Spawner != nullptr)
        return false;
    return m_Saveable && GameActor::IsStoreable();
}

SkinModelInstance* Character::GetSkinModel() const
{
    return FastCast<SkinModelInstance>(m_aModel);
}

namespace
{

// One row for each model variation, 0 to 7. The four numbers become the mask colour, and in team
// modes the first three also colour the occluded outline.
constexpr float kVariationColours[8][4] = {{0, 0, 0, 0}, {0, 0, 1, 1}, {1, 0, 0, 1}, {0, 1, 0, 1},
                                           {1, 1, 0, 1}, {1, 0, 1, 1}, {0, 1, 1, 1}, {0, 0, 0, 1}};
// These complete the material name "Characters/Npcs/Minita_". Team modes use the first two, the
// other modes all five.
const char* const kHostageColours[5] = {"Blue", "Red", "Green", "White", "Violet"};

} // namespace

// Brings the character in line with its model. The partial pass moves the model to its offset and
// marks the transform as changed; the full pass also restarts animations and actions.
void Character::onChangeModel(bool full)
{
    SkinModelInstance* model = GetSkinModel();
    if (model == nullptr)
        return;
    if (m_Spawner != nullptr)
        model->SetMeshRenderFlags(1);
    model->Set("Pos", SValue::FromVector3(Vector3{m_ModelOffset.x, -m_ModelOffset.y, m_ModelOffset.z}));
    if (full)
    {
        if (m_CreatureType == kHostage)
            _ApplyHostageColours(model);
        // The actions start again from the new model: a fresh spawn action facing as before.
        _ResetChannels();
        m_Actions.StopAll();
        // The heading travels as the bits of a float in the first word, the same form
        // RequestWordsOf gives a single float. It is read after the actions stop, but the rotation
        // has not changed, so the character goes on facing as it did.
        const uint32_t params[2] = {std::bit_cast<uint32_t>(GetYaw()), 0};
        m_Actions.RequestWords(12, params);
        // Marks type 12 as received along with whatever the mask already held. The shift needs the
        // 64-bit one, since action types go past 31.
        m_Actions.SetReceivedRequestMask(m_Actions.GetReceivedRequestMask() | (uint64_t{1} << 12));
        // A step of zero seconds lets the new request be handled now instead of at the next frame,
        // without time passing for it.
        m_Actions.Update(0.0f, true);
    }
    m_Dirty |= kDirtyPosition | kDirtyRotation;
}

// Chooses a hostage's material and tints. In team modes the material shows the team; in the
// cooperative and survival modes it varies with the network id, so hostages differ from each
// other.
void Character::_ApplyHostageColours(SkinModelInstance* model)
{
    Game* game = Game::Get();
    const int32_t mode = game != nullptr ? game->GetGameMode() : Game::GM_COOPERATIVE;
    const bool teams =
        mode != Game::GM_COOPERATIVE && mode != Game::GM_SURVIVAL && mode != Game::GM_TIMED_SURVIVAL;
    // A negative id still names a colour: the remainder is taken non-negative.
    const int32_t colour = teams ? ((m_TeamID - 1) & 1) : ((m_NetworkID % 5) + 5) % 5;
    const int32_t variation = std::clamp(m_ModelVariation, 0, 7);
    if (auto* materials = FastCast<ResourceManager>(Plugins::Get("MaterialManager")))
    {
        // Colour 2 asks for "Characters/Npcs/Minita_Green". A material that is not found leaves
        // the model with the one it has.
        Resource* material = materials->FindResource(
            std::string(Format("Characters/Npcs/Minita_%s", kHostageColours[colour])).c_str());
        // Compares masters, because the model holds an instance. Setting the same material again
        // would exchange the instance for nothing.
        auto* current = FastCast<ResourceInstance>(model->GetMaterial());
        if (material != nullptr && (current == nullptr || current->GetMaster() != material))
            model->SetMaterialCB(SValue::FromObject(material), 0);
    }
    // The game's own material instances carry the occluded outline and the mask colour; other
    // materials have no such attributes and keep as they are.
    if (auto* instance = FastCast<Scriptable>(model->GetMaterial()))
    {
        const float* row = kVariationColours[variation];
        instance->Set("RenderOccluded", SValue::FromBool(true));
        // Team modes outline a hidden hostage in its variation's colour, the others in white.
        instance->Set("RenderOccludedColor", SValue::FromVector3(teams ? Vector3{row[0], row[1], row[2]}
                                                                       : Vector3{1.0f, 1.0f, 1.0f}));
        instance->Set("ColorMaskColor", SValue::FromVector4(Vector4{row[0], row[1], row[2], row[3]}));
    }
}

// Forgets what the channels held and stops the model's animations. Both belong together: a channel
// that still named a stopped animation would make BlendAnimation skip a request for it.
void Character::_ResetChannels()
{
    for (AnimChannel& channel : m_Channels)
        channel.animation = -1;
    if (SkinModelInstance* model = GetSkinModel())
        model->StopAllAnims(0.0f, 0.0f);
}

// Takes the child actors out of their scene before letting them go; dropping the reference alone
// would leave them standing there without an owner.
void Character::_ReleaseChildren()
{
    for (EntityRef& child : m_Children)
    {
        if (Entity* entity = child.Get(); entity != nullptr && entity->GetScene() != nullptr)
            entity->GetScene()->RemoveObject(entity);
        child.Assign(nullptr);
    }
}

SkinModelInstance* Character::_ChannelModel(uint32_t channel, int32_t site)
{
    // The parameter is unsigned so that one comparison covers both ends: channel -1 arrives as
    // 4294967295 and is refused. A missing model is silent, as a character may have none yet.
    if (m_aModel == nullptr || channel >= 3)
        return nullptr;
    auto* model = GetSkinModel();
    if (model != nullptr)
        return model;
    // The site number picks the log line, so the message names the method that was called and not
    // this helper.
    switch (site)
    {
        case 0:
            KS_LOG(ERROR, Character::PlayAnimation, 2759, "m_aModel isn't an SkinModelInstance");
            break;
        case 1:
            KS_LOG(ERROR, Character::BlendAnimation, 2778, "m_aModel isn't an SkinModelInstance");
            break;
        case 2:
            KS_LOG(ERROR, Character::StopAnimation, 2797, "m_aModel isn't an SkinModelInstance");
            break;
        default:
            KS_LOG(ERROR, Character::StopAnimationChannel, 2815, "m_aModel isn't an SkinModelInstance");
            break;
    }
    return nullptr;
}

void Character::PlayAnimation(int32_t channel, int32_t animation, float fade, bool loop, float delay)
{
    SkinModelInstance* model = _ChannelModel(static_cast<uint32_t>(channel), 0);
    if (model == nullptr)
        return;
    AnimChannel& held = m_Channels[channel];
    // Another animation, or the same one in another loop mode, first fades the held one out over
    // the same time and delay, so the two cross over. The same request repeated goes straight to
    // PlayAnim again.
    if (held.animation != -1 && (held.animation != animation || held.loop != loop))
        model->StopAnim(held.animation, fade, delay);
    model->PlayAnim(animation, fade, loop ? 1 : 0, delay);
    held.animation = animation;
    held.loop = loop;
}

void Character::BlendAnimation(int32_t channel, int32_t animation, float weight, float fade, bool loop,
                               float delay)
{
    SkinModelInstance* model = _ChannelModel(static_cast<uint32_t>(channel), 1);
    if (model == nullptr)
        return;
    AnimChannel& held = m_Channels[channel];
    // Unlike PlayAnimation, a blend of the animation already held does nothing, even with another
    // weight or loop flag. Callers can therefore ask for it every frame without restarting it.
    if (held.animation == animation)
        return;
    if (held.animation != -1)
        model->StopAnim(held.animation, fade, delay);
    model->BlendAnim(animation, weight, fade, loop ? 1 : 0, delay);
    held.animation = animation;
    held.loop = loop;
}

void Character::StopAnimation(int32_t channel, int32_t animation, float fade, float delay)
{
    SkinModelInstance* model = _ChannelModel(static_cast<uint32_t>(channel), 2);
    if (model == nullptr)
        return;
    AnimChannel& held = m_Channels[channel];
    // Another animation may have taken the channel since; a late stop for the old one must not end
    // the new one.
    if (held.animation != animation)
        return;
    model->StopAnim(animation, fade, delay);
    held.animation = -1;
}

void Character::StopAnimationChannel(int32_t channel, float fade, float delay)
{
    SkinModelInstance* model = _ChannelModel(static_cast<uint32_t>(channel), 3);
    if (model == nullptr)
        return;
    AnimChannel& held = m_Channels[channel];
    // An empty channel holds -1, which is no animation to stop.
    if (held.animation != -1)
        model->StopAnim(held.animation, fade, delay);
    held.animation = -1;
}

// Undoes PauseChannelAnimations by putting the time factor back to 1; any other speed set before
// the pause is not remembered.
void Character::ResumeChannelAnimations()
{
    if (SkinModelInstance* model = GetSkinModel())
        for (const AnimChannel& channel : m_Channels)
            if (channel.animation != -1)
                model->SetAnimationTimeFactor(channel.animation, 1.0f);
}

// A time factor of 0 holds the current pose. The channels keep their records, which is how
// ResumeChannelAnimations finds what to set going again.
void Character::PauseChannelAnimations()
{
    if (SkinModelInstance* model = GetSkinModel())
        for (const AnimChannel& channel : m_Channels)
            if (channel.animation != -1)
                model->SetAnimationTimeFactor(channel.animation, 0.0f);
}

void Character::PauseFor(float seconds)
{
    // The action state counts the pause down with the character's step and resumes the
    // animations when it runs out.
    m_Actions.SetPauseTime(seconds);
    PauseChannelAnimations();
    m_Velocity = {};
    // Speed and push are cleared too, so a hit taken just before the pause does not slide the
    // character along while it stands frozen.
    m_Push = {};
}

// ---------------------------------------------------------------------------------------
// Life cycle

void Character::onAddToScene(Scene* scene)
{
    SetActivationTypeValue(ACTIVATION_ALWAYS_ACTIVE);
    m_UnloadTime = 0.0f;
    Map::RegisterGameActor(this);
    // The scene's stay holds a reference of its own. m_SceneReference records it, so
    // onRemoveFromScene gives it back once and does nothing when none was taken.
    AddRef();
    m_SceneReference = true;
    Actor::onAddToScene(scene);
    Game* game = Game::Get();
    if (game != nullptr)
    {
        if (!IsPlayerCreature(m_CreatureType))
            game->RegisterActiveEnemy(this);
        game->RegisterActiveCharacter(this);
    }
    if (AIManager* ai = AIManager::Get())
    {
        // Registered before ApplyCreatureValues, which passes a changed AI type on to the
        // controller.
        m_AIController = ai->RegisterCharacter(this);
        if (m_AIController != nullptr)
            m_AIController->SetAIType(m_AIType, m_CreatureType);
    }
    if (game != nullptr)
        game->ForgetArrivingCreature(this);
    // The actions need their owner before the scripts run by ApplyCreatureValues, which may
    // request some.
    m_Actions.SetOwner(this);
    // Comes before the test for a body, because these scripts may set one; the default below fills
    // in only when the slot is still empty.
    ApplyCreatureValues();
    if (m_PhysicBody == nullptr && !GetsNoDefaultBody(m_CreatureType))
    {
        if (PhysicManager* physics = PhysicManager::Get())
        {
            if (Resource* body = physics->FindResource("Player"))
                SetPhysicBodyCB(SValue::FromObject(body), 0);
        }
    }
    SetCalculateBoundingBoxValue(true);
    // The box is kept by hand: _UpdateModelBox writes the corners from the model.
    SetBoundingBoxTypeValue(BOUNDINGBOX_MANUAL);
}

// Undoes onAddToScene: the bar, actions and effects go first, then the registrations, and last the
// reference.
void Character::onRemoveFromScene(Scene* scene)
{
    m_HealthBar.reset();
    m_Actions.StopAll();
    StopAllFX(1.0f);
    Map::UnregisterGameActor(this);
    ReleaseAIController();
    _LeaveSpawner();
    Actor::onRemoveFromScene(scene);
    if (Game* game = Game::Get())
    {
        // Uses the same test as onAddToScene, so the type decides again which lists the character
        // is taken from.
        if (!IsPlayerCreature(m_CreatureType))
            game->UnregisterActiveEnemy(this);
        game->UnregisterActiveCharacter(this);
    }
    if (m_SceneReference)
    {
        // Cleared before Release, since that call may destroy the character and no member may be
        // touched after it.
        m_SceneReference = false;
        Release();
    }
}

void Character::ReleaseAIController()
{
    if (m_AIController == nullptr)
        return;
    // Cleared before the manager is told, so a call that comes back here finds nothing left to
    // release.
    m_AIController = nullptr;
    if (AIManager* ai = AIManager::Get())
        ai->UnregisterCharacter(this);
}

// Settles the values a character starts life with. Later steps build on earlier ones: the
// creature's own script, then the spawner's scripts, then the wave's strengthening, and at the end
// the starting values are recorded.
void Character::ApplyCreatureValues()
{
    ScriptManager* scripts = ScriptManager::Get();
    // Characters with "Saveable" set keep the values they were given; the others get them from the
    // script, SetCreatureValues(5) for type 5.
    if (!m_Saveable && scripts != nullptr)
        scripts->RunNow(std::string(Format("SetCreatureValues(%i)", m_CreatureType)).c_str(), this);
    // The script may have written another "AIType". SetAITypeCB passes it on already, and this
    // covers a field that was changed without its setter.
    if (m_AIController != nullptr && m_AIController->GetAIType() != m_AIType)
        m_AIController->SetAIType(m_AIType, m_CreatureType);
    // Home is where the character stands, unless a spawner made it; then it is the spawner's
    // position.
    Vector2 home{m_Pos.x, m_Pos.z};
    if (m_Spawner != nullptr)
    {
        if (scripts != nullptr)
        {
            if (Scriptable::FindAttribute(m_Spawner, "SpawnScript") != nullptr)
            {
                const std::string spawnScript = m_Spawner->Get("SpawnScript").ToStdString();
                if (!spawnScript.empty())
                    scripts->RunNow(spawnScript.c_str(), this);
            }
            // Runs after "SpawnScript", so the spawner's local script has the last word where both
            // set the same value.
            if (const SValue* local = m_Spawner->GetLocals().Get("LocalScript"))
            {
                const std::string localScript = local->ToStdString();
                if (!localScript.empty())
                    scripts->RunNow(localScript.c_str(), this);
            }
        }
        home = Vector2{m_Spawner->GetPos().x, m_Spawner->GetPos().z};
    }
    // Survival creatures grow stronger wave by wave.
    if (m_SurvivalCreature)
        if (SurvivalSystem* survival = SurvivalSystem::Get())
            survival->ApplyWaveModifiers(this);
    m_SpawnPosition = home;
    m_Forward = ForwardOf(m_Rot);
    // Taken after all scripts and the wave's modifiers: a creature raised from 100 to 150 health
    // starts at 150 of 150. Recorded earlier, it would start above its maximum.
    m_MaxHealth = m_Health;
    // ScoreKill later divides the heat at death by this to tell whether the creature burned.
    m_InitialBodyHeat = m_BodyHeat;
    m_PendingHeat = 0.0f;
    m_HeatTimer = 0.0f;
}

void Character::ScoreHit(Character* victim, int32_t playerSlot, float amount)
{
    Game* game = Game::Get();
    ScriptManager* scripts = ScriptManager::Get();
    if (victim == nullptr || game == nullptr || scripts == nullptr || playerSlot < 0 ||
        playerSlot >= Game::kPlayerSlotCount)
        return;
    const float value =
        scripts
            ->Eval(std::string(Format("EnemyScoreTable[%i]", victim->GetCreatureType() + 1)).c_str(), nullptr)
            .ToFloat();
    // Multiplied in double and cut to a whole number: 2.5 points for an amount of 0.5 is 1.25 and
    // scores 1. NaN and infinity have no integer value, so they are refused before the cast.
    const double points = static_cast<double>(value) * static_cast<double>(amount);
    if (!std::isfinite(points))
        return;
    game->GetPlayerSlot(playerSlot).AddScore(static_cast<int64_t>(points));
}

void Character::ScoreKill(int32_t a, int32_t b)
{
    Game* game = Game::Get();
    ScriptManager* scripts = ScriptManager::Get();
    if (game == nullptr)
        return;
    const float factor =
        scripts != nullptr ? scripts->Eval("FinalBlowPointsFactor", nullptr).ToFloat() : 0.0f;
    // The kill is credited to the local player's slot. Without a valid slot no points are given,
    // but the achievements below still hear of the kill.
    const int32_t slot = game->GetLocalPlayerSlot();
    if (slot >= 0 && slot < Game::kPlayerSlotCount)
    {
        PlayerSlot& local = game->GetPlayerSlot(slot);
        local.AddKill();
        // A creature with a maximum of 100 and a factor of 0.5 brings 50 points. Without a script
        // manager the factor is 0, and the kill counts without points.
        const double points = static_cast<double>(m_MaxHealth) * static_cast<double>(factor);
        if (std::isfinite(points))
            local.AddScore(static_cast<int64_t>(points));
    }
    // A character that never had its values applied (initial heat 0) did not burn.
    const bool burn = m_BodyHeat >= 0.0f && m_InitialBodyHeat > 0.0f && m_BodyHeat / m_InitialBodyHeat > 1.1f;
    // A creature that started at 100 heat and died at 115 has a ratio of 1.15 and counts as
    // burned; at 105 it does not.
    AchievementsManager::Get().RecordKill(a, b, burn);
}

void Character::Restart()
{
    // Only creatures that still belong to a spawner are killed, as the spawner can make them
    // again. Placed characters stay.
    if (m_Spawner != nullptr)
        Kill();
}

// ---------------------------------------------------------------------------------------
// Per-frame step

void Character::_UpdateModelBox()
{
    SkinModelInstance* model = GetSkinModel();
    if (model == nullptr)
        return;
    float box[6] = {};
    model->GetBoundingBox(box);
    const Vector3 minimum{box[0], box[1], box[2]};
    const Vector3 maximum{box[3], box[4], box[5]};
    // A squared diagonal of 1 or less marks a box too small to be a character, such as the zero
    // box this starts from; the box held before is then kept.
    if (LengthSquared(maximum - minimum) > 1.0f)
    {
        m_BoundingBox[0] = minimum;
        m_BoundingBox[1] = maximum;
    }
    Vector3 corners[8];
    ComputeBoxCorners(m_BoundingBox[0], m_BoundingBox[1], corners);
    for (int i = 0; i < 8; ++i)
        m_WorldCorners[i] = Matrix4TransformPoint(m_WorldMatrix, corners[i]) + m_ModelOffset;
    m_BoundingBox[0] = m_BoundingBox[0] - m_ModelOffset;
    m_BoundingBox[1] = m_BoundingBox[1] - m_ModelOffset;
}

// The character's frame. The box is refreshed in every game state, the rest runs during play alone
// and for types of 0 and up. While paused, the actions and movement stand still.
void Character::onUpdate()
{
    _UpdateModelBox();
    Game* game = Game::Get();
    if (m_CreatureType < 0 || game == nullptr || game->GetState() != Game::GS_GAME)
        return;
    float dt = Game::GetCharacterStepSeconds();

    if (m_PendingHeat != 0.0f)
    {
        // Heat doses gather in m_PendingHeat and are applied together when the timer runs out,
        // instead of at each frame they arrive in.
        m_HeatTimer -= dt;
        if (m_HeatTimer <= 0.0f)
            ApplyPendingHeat();
    }

    if ((m_Dirty & kDirtyRotation) != 0)
    {
        m_Forward = ForwardOf(m_Rot);
        // A rotation set from outside also becomes the desired facing. Otherwise _Locomote would
        // see the old request and turn the character straight back.
        m_Actions.facing = m_Forward;
    }

    Map* map = Map::GetCurrentMap();
    if (!game->IsPaused())
    {
        // Whole microseconds in an integer do not lose precision as the clock grows, unlike a
        // float sum. A step of 1/60 s adds 16666.
        m_AliveClockUs += static_cast<uint64_t>(double(dt) * 1e6);
        m_PushAge += dt;
        {
            KS_FRAME_STEP("actions");
            // Runs before Move, which reads the facing, direction and factors this step decides
            // on.
            m_Actions.Update(dt, IsPlayer());
        }
        // Cleared first, because Move may be skipped and would then leave last frame's velocity in
        // place.
        m_Velocity = Vector2{};
        if (!m_NoMovement && Move(dt, m_Velocity))
            m_Dirty |= kDirtyPosition | kDirtyRotation;
        const bool walking = m_Actions.IsRunning(CharacterActions::ACTION_MOVE);
        const float expected = m_CurrentSpeed * dt * 0.3f;
        if (walking && expected * expected > m_Velocity.x * m_Velocity.x + m_Velocity.y * m_Velocity.y)
            m_StuckTime += dt;
        else
            m_StuckTime = 0.0f;
        // From here to the next update m_Velocity is the distance covered in this step and no
        // longer a speed; _UpdateGroundEffect needs only to know whether it is zero.
        m_Velocity = m_Velocity * dt;
        m_Forward = ForwardOf(m_Rot);
        PhysicManager* physics = PhysicManager::Get();
        if (map != nullptr && (physics == nullptr || !physics->IsEnabled()))
        {
            // Without physics nothing holds the character on the ground, so the terrain's height
            // plus the vertical model offset is used.
            SetPosValue(Vector3{m_Pos.x, Map::GetTerrainHeight(m_Pos.x, m_Pos.z) + m_ModelOffset.y, m_Pos.z});
        }
    }
    else if (map != nullptr && m_PhysicBodyAux == nullptr)
    {
        // While paused the character is still put through the map with no velocity, and the
        // position is written only when the map answers with another one.
        const Vector3 pos = Map::MoveCharacter(this, Vector2{}, m_ModelOffset.y);
        if (!(pos == m_Pos))
            SetPosValue(pos);
    }

    if (m_CreatureType == kHostage)
        _UpdateHostage();
    if (m_Health <= 0.0f)
        m_ShowHealth = false;
    _UpdateHealthBar();
    _UpdateEffectZones(dt);
    _UpdateGroundEffect();
}

// Lets a waiting player pick the hostage up and draws the circle under it. A hostage that is being
// carried, or may not be, gets neither.
void Character::_UpdateHostage()
{
    if (m_Actions.IsRunning(CharacterActions::ACTION_CARRIED) ||
        m_Actions.IsBanned(CharacterActions::ACTION_CARRIED))
        return;
    Game* game = Game::Get();
    if (m_Interactuable && game != nullptr)
    {
        for (int32_t i = 0; i < Game::kPlayerSlotCount; ++i)
        {
            Character* player = game->GetPlayerSlot(i).character;
            // The slots are tried in order and the first player who fits takes the hostage, even
            // when a later one stands closer.
            if (player == nullptr || player->IsDeleted() || player->IsDead() || !player->IsInteractuable() ||
                !player->GetActions().IsAvailable(CharacterActions::ACTION_CARRY))
                continue;
            const float dx = player->GetPos().x - m_Pos.x;
            const float dz = player->GetPos().z - m_Pos.z;
            // The distance is measured against the hostage's own "MeleeRange": at the default of 2
            // the squared distance may be up to 4.
            if (dx * dx + dz * dz > m_MeleeRange * m_MeleeRange)
                continue;
            // Both sides are closed to further use at once, so another hostage updated in the same
            // frame cannot go to the same player.
            player->SetInteractuable(false);
            m_Interactuable = false;
            m_Actions.Run(CharacterActions::ACTION_CARRIED, player->GetNetworkID());
            break;
        }
    }
    // The selection circle under the hostage, turned to face the camera.
    SceneManager* scenes = SceneManager::Get();
    Scene* scene = scenes != nullptr ? scenes->GetCurrentScene() : nullptr;
    Entity* camera = scene != nullptr ? scene->GetCamera() : nullptr;
    if (camera == nullptr)
        return;
    Resource* circle = SelectionCircle();
    if (circle == nullptr)
        return;
    const float dx = m_Pos.x - camera->GetPos().x;
    const float dz = m_Pos.z - camera->GetPos().z;
    // The camera looking along +x (dx 1, dz 0) gives -90 degrees, along +z (dx 0, dz 1) -180. The
    // circle so turns as the camera goes round the hostage.
    const float yaw = (-std::atan2(dz, dx) - 3.14159265f) * Keystone::kRadToDeg + 90.0f;
    // A square of 2 by 2 units centred on the hostage, at the height of its position.
    GroundMesh::Create(Vector2{m_Pos.x - 1.0f, m_Pos.z - 1.0f}, Vector2{m_Pos.x + 1.0f, m_Pos.z + 1.0f},
                       circle, yaw, 0.0f, m_Pos.y, Vector4{1.0f, 1.0f, 1.0f, 1.0f}, nullptr);
}

void Character::_UpdateHealthBar()
{
    if (!m_ShowHealth)
    {
        m_HealthBar.reset();
        return;
    }
    // Listed with the game renderer as a map actor's bar is; destroying the bar takes it off.
    const Vector3 anchor{m_Pos.x, m_Pos.y + m_CharSize.y + 1.5f, m_Pos.z};
    if (m_HealthBar == nullptr)
    {
        m_HealthBar = std::make_unique<GUIGameActorHealth>(this, 128.0f, "");
        RendererTundra::AddWorldGUI(anchor, m_HealthBar.get());
    }
    m_HealthBar->SetWorldPosition(anchor);
    RendererTundra::SetWorldGUIPosition(m_HealthBar.get(), anchor);
}

void Character::_UpdateEffectZones(float dt)
{
    // Held for the whole pass, as both the zone list and the actor lookup below belong to the
    // registry.
    ScopedLock guard(Map::GetRegistryLock());
    for (const EffectZone& zone : Map::GetEffectZones())
    {
        if (!zone.active)
            continue;
        const float dx = zone.position.x - m_Pos.x;
        const float dz = zone.position.z - m_Pos.z;
        if (dx * dx + dz * dz > zone.range * zone.range)
            continue;
        // Only a player counts as the owner. Any other zone is treated as ownerless, so with
        // FILTER_ENEMIES_ONLY it acts on player creatures and spares the rest, by the rule in
        // IsSameTeam.
        auto* owner = FastCast<Character>(Map::FindGameActor(zone.ownerID));
        if (owner != nullptr && !owner->IsPlayer())
            owner = nullptr;
        if (!PassesTargetFilter(owner, zone.targetFilter, this))
            continue;
        const float ownerID = owner != nullptr ? static_cast<float>(owner->GetNetworkID()) : 0.0f;
        switch (zone.kind)
        {
            case 1:
            case 2:
                // Kind 1 warms and kind 2 cools. The heat gathers where this machine has authority
                // or for a player, scaled by dt so that the dose does not depend on the frame
                // rate; the action below runs on any machine.
                if (NetworkManager::HasAuthority() || IsPlayer())
                    m_PendingHeat += (zone.kind == 1 ? zone.bodyHeat : -zone.bodyHeat) * dt;
                m_Actions.Run(CharacterActions::ACTION_BODY_HEAT, zone.damage, static_cast<int32_t>(ownerID));
                break;
            case 3:
                m_Actions.Run(CharacterActions::ACTION_RADIATION, zone.damage);
                break;
            case 4:
            {
                // Cuts to a signed 16-bit number and keeps its bits without sign extension, so
                // that a negative low half does not spill into the high one: -50 becomes 0xffce.
                const auto pack = [](float v)
                { return static_cast<uint32_t>(static_cast<uint16_t>(static_cast<int16_t>(v))); };
                ActionParam param;
                // The zone's place travels in tenths of a unit: x = 12.34 is sent as 123. Sixteen
                // bits reach about 3276 units to either side of the origin.
                param.words[0] = pack(zone.position.x * 10.0f) | (pack(zone.position.z * 10.0f) << 16);
                // The time left travels in hundredths of a second, which fits up to about 327
                // seconds.
                param.words[1] = pack(zone.remaining * 100.0f);
                m_Actions.Request(CharacterActions::ACTION_MOVE_TO_POINT, &param);
                break;
            }
            default:
                break;
        }
    }
}

// Starts an effect when a living character begins to move below the water level, and fades it over
// a second when it stops, leaves the water or dies.
void Character::_UpdateGroundEffect()
{
    Map* map = Map::GetCurrentMap();
    Scriptable* water = map != nullptr ? map->GetWaterParts() : nullptr;
    if (water == nullptr || !map->IsWaterEnabled())
        return;
    // The vertical offset is taken off the position to get the feet: a position of 1.0 with an
    // offset of 0.2 gives 0.8.
    const float feet = m_Pos.y - m_ModelOffset.y;
    const bool standing = m_Velocity.x == 0.0f && m_Velocity.y == 0.0f;
    const bool below = feet < map->GetWaterLevel();
    if (m_Health > 0.0f && !m_InGroundEffect)
    {
        if (below && !standing)
        {
            // Set before the effect is made, so a spawn that fails is not tried again in each
            // frame; the next try comes after the character has stopped or left the water.
            m_InGroundEffect = true;
            if (EffectEntity* effect = SpawnEffect(water, GetName().c_str()))
            {
                if (AttachFX(Vector3{}, effect, nullptr, Quaternion{}, false))
                    effect->Start();
            }
        }
        return;
    }
    if (m_InGroundEffect && (m_Health <= 0.0f || !below || standing))
    {
        m_InGroundEffect = false;
        KillFX(water, 1.0f);
    }
}

// Gathers the speed and correction terms of an ordinary character and leaves the movement to
// _Locomote. A speed of 4 with a translation factor of 1 and game factors of 1 and 0.5 gives 2.
bool Character::Move(float& dt, Vector2& velocity)
{
    Game* game = Game::Get();
    MoveTerms terms;
    terms.speed = m_Speed * m_Actions.translationFactor;
    if (game != nullptr)
        terms.speed *= game->GetGameplaySpeedFactor() * game->GetEnemiesSpeedFactor();
    // A creature's copy that has had no AI state from the host yet walks nowhere of its own: a
    // walk the host's running actions started would carry it along its spawn heading, which is
    // not the way the host's creature turned. It stands, pulled only toward the places reported.
    if (m_AIController != nullptr && m_AIController->AwaitsHostState())
        terms.speed = 0.0f;
    terms.currentSpeed = terms.speed;
    // Correction towards what the owner machine reported, for every character but the local
    // player's.
    const int32_t localID = game != nullptr ? game->GetLocalPlayerID() : 0;
    terms.correct = m_NetworkID != localID;
    return _Locomote(dt, velocity, terms);
}

// Turns, walks, adds the push of hits, corrects towards the reported position and then moves. On
// return velocity holds what was really covered, and the result tells whether position or rotation
// may have changed.
bool Character::_Locomote(float& dt, Vector2& velocity, const MoveTerms& terms)
{
    bool turned = false;
    bool moved = false;
    CharacterActions& actions = m_Actions;

    // Turning towards the desired facing. The request is normalised and the cosine kept in
    // [-1, 1]: a request longer or shorter than 1 would otherwise give NaN (no turn at all) or
    // a wrong angle.
    const Vector2 desired = actions.facing;
    const float desiredLengthSquared = desired.x * desired.x + desired.y * desired.y;
    if (actions.rotationFactor > 0.0f && desiredLengthSquared > 0.1f)
    {
        const float desiredLength = std::sqrt(desiredLengthSquared);
        const Vector2 d{desired.x / desiredLength, desired.y / desiredLength};
        const float cosine = std::clamp(d.x * m_Forward.x + d.y * m_Forward.y, -1.0f, 1.0f);
        const float angle = std::fabs(std::acos(cosine));
        if (angle > 0.01f)
        {
            // The step is in radians: a turn rate of 4 with factors of 1 covers 0.067 in 1/60 s,
            // nearly 4 degrees. Limiting it to the remaining angle keeps the character from
            // swinging past its goal.
            float step = terms.turnScale * actions.turnFactor * m_TurnRate * actions.rotationFactor * dt;
            step = std::min(step, angle);
            // Positive means a growing yaw: facing (0, 1) and wanting (1, 0) gives 1, a turn
            // towards 90 degrees. For exactly opposite directions the term is 0 and the turn goes
            // the negative way.
            if (!(d.x * m_Forward.y - d.y * m_Forward.x > 0.0f))
                step = -step;
            const float yaw = GetYaw() + step * Keystone::kRadToDeg;
            SetRotValue(QuaternionFromEulerDegrees(yaw, 0.0f, 0.0f));
            m_Forward = ForwardOf(m_Rot);
            turned = true;
        }
    }

    // Walking.
    const Vector2 m = actions.moveDirection;
    // Kept apart from velocity because the reported network position below has to advance by the
    // walk and push alone, without the correction.
    Vector2 walk{};
    if (actions.translationFactor > 0.0f && m.x * m.x + m.y * m.y > 0.01f)
    {
        m_CurrentSpeed = terms.currentSpeed;
        // The direction is not normalised, so a length of 0.5 walks at half speed.
        velocity = m * terms.speed;
        walk = velocity;
        moved = true;
    }
    else
    {
        m_CurrentSpeed = 0.0f;
    }

    // The push of recent hits fades over 0.3 s.
    Vector2 push{};
    // The weight divides below, so a weight of 0 or less means the character cannot be pushed.
    if (actions.repelEnabled && m_Weight > 0.0f && m_PushAge <= 0.3f &&
        m_Push.x * m_Push.x + m_Push.y * m_Push.y >= 0.01f)
    {
        // At weight 1 a fresh push counts 8 times and one 0.3 s old twice, after which it ends.
        // Twice the weight halves it.
        push = m_Push * (0.8f / ((m_PushAge + 0.1f) * m_Weight));
        velocity = velocity + push;
    }

    // Network correction towards the position the owner machine reported. The report tells where
    // the character stood when it was sent, and this copy walks on by the same actions since: the
    // reported place walks along with it, so that the correction takes out the error the report
    // showed rather than pulling the copy back to a place the owner has long left (a copy pulled
    // back so trailed the owner by the report's age, and more the faster it walked). A hit pushes
    // the owner's character and, told of the hit, this copy alike: the place goes along with the
    // push too, which the correction would otherwise undo until the owner's next report.
    if (terms.correct && m_NetworkTargetValid)
    {
        const float walked = Map::GetCurrentMap() != nullptr ? Game::GetFrameSeconds() : dt;
        m_NetworkTarget = m_NetworkTarget + (walk + push) * walked;
        const Vector2 e{m_NetworkTarget.x - m_Pos.x, m_NetworkTarget.y - m_Pos.z};
        const float distanceSquared = e.x * e.x + e.y * e.y;
        // An error of more than 8 units is jumped at once, and one of more than 4 when the
        // character is not visible, where no one sees the jump.
        if (distanceSquared > 64.0f || (distanceSquared > 16.0f && !m_Visible))
        {
            if (auto* body = FastCast<PhysicCharacterInstance>(m_PhysicBody))
                body->SetPosition2D(m_NetworkTarget);
        }
        else if (!actions.IsRunning(CharacterActions::ACTION_ROLL))
        {
            if (distanceSquared > 0.25f)
            {
                // Closes the gap in proportion to its size: an error of 2 units adds 1.4 units per
                // second. Below half a unit nothing is added, so the copy does not tremble around
                // the reported place.
                velocity = velocity + e * 0.7f;
                moved = true;
            }
            else
            {
                moved = false;
            }
        }
    }

    // Integration.
    if (Map::GetCurrentMap() == nullptr)
    {
        // Without a map there is nothing to collide with, and the position simply advances.
        SetPosValue(Vector3{m_Pos.x + dt * velocity.x, m_Pos.y, m_Pos.z + dt * velocity.y});
    }
    else
    {
        const Vector3 old = m_Pos;
        SetPosValue(Map::MoveCharacter(this, velocity, m_ModelOffset.y));
        // Computed back from the distance the map allowed, at 60 steps a second: 0.05 units become
        // 3 per second. A character held by a wall thus shows no speed however hard it walks.
        velocity = Vector2{(m_Pos.x - old.x) * 60.0f, (m_Pos.z - old.z) * 60.0f};
    }
    const bool still = velocity.x == 0.0f && velocity.y == 0.0f;
    return !still || moved || turned;
}

// ---------------------------------------------------------------------------------------
// Attached effects

void Character::_PlaceAttachedFX(AttachedFX& record)
{
    EffectEntity* effect = record.effect;
    // A bone of -1, or a model that has gone since the effect was attached, falls back to the
    // character's own frame.
    SkinModelInstance* model = record.bone >= 0 ? GetSkinModel() : nullptr;
    if (model != nullptr)
    {
        Vector3 position;
        Quaternion rotation;
        BoneFrame(model, record.bone, record.offset, record.rotation, position, rotation);
        effect->SetPosValue(position);
        effect->SetRotValue(rotation);
    }
    else
    {
        effect->SetPosValue(Matrix4TransformPoint(m_WorldMatrix, record.offset));
        effect->SetRotValue(QuaternionMultiply(m_Rot, record.rotation));
    }
}

// Adds an effect to the list, following a bone or the character's own frame, and places it at
// once. It fails for a null effect, or for an unknown bone when the bone is required; the caller
// keeps its effect then, as no reference has been taken.
bool Character::AttachFX(const Vector3& offset, EffectEntity* effect, const char* bone,
                         const Quaternion& rotation, bool boneRequired)
{
    if (effect == nullptr)
        return false;
    AttachedFX record;
    record.effect = effect;
    record.offset = offset;
    record.rotation = IsIdentityZero(rotation) ? Quaternion{} : rotation;
    if (bone != nullptr && bone[0] != '\0')
    {
        SkinModelInstance* model = GetSkinModel();
        // With a skinned model, an unknown but optional bone becomes bone 0.
        int32_t index = model != nullptr ? model->GetBoneId(bone) : -1;
        if (index < 0)
        {
            if (boneRequired)
                return false;
            // Without a skinned model there is no bone to follow: the effect follows the
            // character's own frame.
            index = model != nullptr ? 0 : -1;
        }
        if (model != nullptr)
        {
            Vector3 position;
            Quaternion placed;
            BoneFrame(model, index, offset, IsMinusOnes(rotation) ? Quaternion{} : record.rotation, position,
                      placed);
            effect->SetPosValue(position);
            if (IsMinusOnes(rotation))
            {
                // Placed at the bone once, carried with the character afterwards.
                effect->SetRotValue(Quaternion{});
                record.rotation = Quaternion{};
                // The bone's present world position is turned into an offset in the character's
                // frame, and bone -1 makes _PlaceAttachedFX use that frame from now on.
                record.offset = WorldToLocal(position);
                record.bone = -1;
            }
            else
            {
                effect->SetRotValue(placed);
                record.bone = index;
            }
        }
        else
        {
            if (IsMinusOnes(rotation))
                record.rotation = Quaternion{};
            _PlaceAttachedFX(record);
        }
    }
    else
    {
        if (IsMinusOnes(rotation))
            record.rotation = Quaternion{};
        _PlaceAttachedFX(record);
    }
    // Brings the effect's transform up to date now, so it does not appear for a frame at the place
    // where it was spawned.
    effect->_UpdateTransform();
    ScopedRecursiveSpinLock guard(m_FXLock);
    // One reference for each record. Update gives it back when the effect ends, StopAllFX when the
    // list is cleared.
    effect->AddRef();
    m_AttachedFX.push_back(record);
    return true;
}

void Character::Update()
{
    // The character's own transform comes first; effects placed before it would trail one frame
    // behind.
    GameActor::Update();
    ScopedRecursiveSpinLock guard(m_FXLock);
    for (std::size_t i = 0; i < m_AttachedFX.size();)
    {
        AttachedFX& record = m_AttachedFX[i];
        EffectEntity* effect = record.effect;
        const float remaining = effect->GetRemainingLifeTime();
        // A remaining time between 0 and 0.01 counts as over. Exactly 0 or less does not, so such
        // an effect stays until it is deleted or removed.
        if (effect->IsDeleted() || effect->IsRemoved() || (remaining > 0.0f && remaining < 0.01f))
        {
            effect->Release();
            // The next record moves into this place, so i is not advanced. The record reference is
            // dead after the erase, which is why the effect pointer was copied out of it.
            m_AttachedFX.erase(m_AttachedFX.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        _PlaceAttachedFX(record);
        // A strongly attached effect is updated right away, so that it shows this frame's
        // position.
        if (effect->IsStrongAttach())
            effect->_UpdateTransform();
        ++i;
    }
}

namespace
{

// Compares the template object itself and not its name, and null matches nothing.
bool MadeFrom(EffectEntity* effect, Scriptable* effectTemplate)
{
    return effect != nullptr && effectTemplate != nullptr && effect->GetTemplate() == effectTemplate;
}

} // namespace

// Ends one effect per call: the first of that template not already ending. Two alike need two
// calls. The record stays in the list until Update finds the effect finished.
bool Character::KillFX(Scriptable* effectTemplate, float fade)
{
    if (FastCast<Resource>(effectTemplate) == nullptr)
        return false;
    ScopedRecursiveSpinLock guard(m_FXLock);
    for (AttachedFX& record : m_AttachedFX)
    {
        if (!MadeFrom(record.effect, effectTemplate) || record.effect->IsEnding())
            continue;
        if (!record.effect->IsDeleted())
            record.effect->_Stop(fade);
        return true;
    }
    return false;
}

// Effects that are fading out still count here, although KillFX passes over them.
bool Character::HasFX(Scriptable* effectTemplate)
{
    if (FastCast<Resource>(effectTemplate) == nullptr)
        return false;
    ScopedRecursiveSpinLock guard(m_FXLock);
    for (AttachedFX& record : m_AttachedFX)
    {
        if (MadeFrom(record.effect, effectTemplate))
            return true;
    }
    return false;
}

void Character::StopAllFX(float fade)
{
    // The list is emptied under the lock and the effects are stopped outside it, so other threads
    // do not wait for that, and a stop that reaches back into this character finds an empty list
    // instead of one being walked.
    std::vector<AttachedFX> records;
    {
        ScopedRecursiveSpinLock guard(m_FXLock);
        records.swap(m_AttachedFX);
    }
    for (AttachedFX& record : records)
    {
        if (!record.effect->IsDeleted())
            record.effect->_Stop(fade);
        // Gives back the reference AttachFX took, for deleted effects too, and must come after the
        // last use of the pointer.
        record.effect->Release();
    }
}

std::vector<Character::AttachedFX> Character::CopyAttachedFX()
{
    ScopedRecursiveSpinLock guard(m_FXLock);
    // The copy takes no references. Its effect pointers stay good only while the character's own
    // records or another holder keep the effects alive.
    return m_AttachedFX;
}

std::size_t Character::GetAttachedFXCount()
{
    ScopedRecursiveSpinLock guard(m_FXLock);
    return m_AttachedFX.size();
}

// --- What the AI asks of characters ------------------------------------------------------------

