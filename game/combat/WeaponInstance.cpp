/*
 * Runs one weapon in the hands of a character: where its muzzle is, where it aims, and which
 * sounds, effects, beams and sprays belong to it. Attaching to a holder rebinds the sounds and the
 * visible model; detaching undoes this and drops the holder and ammunition pointers. Update first
 * places the muzzle through _UpdateMatrix and _FollowBone, and the later steps of the frame
 * (beams, chain, landing point, effects) read the origin, rotation and aim point left there.
 * StartCharge and OpenFire feed in a target, and StopShooting ends whatever a burst still holds.
 * Times are counted in microseconds, and kept effects hold a reference until ReleaseEffect gives
 * it back.
 */
#include "game/combat/WeaponInstance.h"

#include <algorithm>
#include <cmath>

#include "engine/audio/SoundManager.h"
#include "engine/geometry/SkinModelInstance.h"
#include "engine/kernel/FastCast.h"
#include "engine/physics/PhysicManager.h"
#include "game/actors/Character.h"
#include "game/actors/Inventory.h"
#include "game/combat/EffectEntity.h"
#include "game/combat/ShootManager.h"
#include "game/combat/Weapon.h"
#include "game/flow/Game.h"

using namespace Keystone;

namespace
{

// Gives up the caller's reference to an effect. The caller's pointer is emptied before the effect
// is stopped or released, so code reached from those calls no longer finds it there. An empty
// pointer is accepted.
void ReleaseEffect(EffectEntity*& effect, float fade)
{
    EffectEntity* old = effect;
    effect = nullptr;
    if (old == nullptr)
        return;
    // A negative fade only drops the reference and lets the effect run on by itself; zero or more
    // also asks it to stop over that time.
    if (!old->IsDeleted() && fade >= 0.0f)
        old->_Stop(fade);
    PluginNode::ReleaseNode(old);
}

Vector3 Rotate(const Quaternion& q, const Vector3& v)
{
    return Matrix4TransformVector(QuaternionToMatrix4(q), v);
}

// The holder's facing on the ground as a 3D direction.
Vector3 FacingOf(const Character* holder)
{
    const Vector2 f = holder->GetForward();
    // The 2D facing keeps the world's z in its y component.
    const Vector3 facing = Vector3Normalized(Vector3{f.x, 0.0f, f.y});
    // A facing without length becomes +Z, so callers can multiply by the result without a check.
    // The comparison is also false for NaN, which therefore takes the fallback too.
    return LengthSquared(facing) > 0.0f ? facing : Vector3{0.0f, 0.0f, 1.0f};
}

// This set is wider than m_BossHolder, which covers 28 and 30 alone: types 33 to 35 have their
// target limited in AimAt but do not get the eased turn in _FollowBone.
bool IsAimLimitedBoss(int32_t creatureType)
{
    return creatureType == 28 || creatureType == 30 || (creatureType >= 33 && creatureType <= 35);
}

// Spherical interpolation from a to b by t, along the shorter arc.
Quaternion Slerp(const Quaternion& a, Quaternion b, float t)
{
    // For unit quaternions the dot product is the cosine of half the angle between the two
    // rotations.
    float d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    // q and -q are the same rotation, so flipping b when the dot is negative picks the shorter way
    // round.
    if (d < 0.0f)
    {
        b = Quaternion{-b.x, -b.y, -b.z, -b.w};
        d = -d;
    }
    float wa = 1.0f - t;
    float wb = t;
    // Close to 1 the sine below nears zero and the division loses its precision, so the plain
    // linear weights stay. At 0.9995 the angle is about 0.032 radians, where the two methods
    // hardly differ.
    if (d < 0.9995f)
    {
        const float angle = std::acos(std::clamp(d, -1.0f, 1.0f));
        const float s = std::sin(angle);
        wa = std::sin((1.0f - t) * angle) / s;
        wb = std::sin(t * angle) / s;
    }
    Quaternion q{a.x * wa + b.x * wb, a.y * wa + b.y * wb, a.z * wa + b.z * wb, a.w * wa + b.w * wb};
    // Linear weights give a result slightly shorter than 1, so it is brought back to unit length.
    QuaternionNormalize(q);
    return q;
}

// The rotation that points +Z from `from` at `to`, keeping the world's up as near as it can;
// `fallback` when the two points meet or the direction is straight up or down.
Quaternion PointingRotation(const Vector3& from, const Vector3& to, const Quaternion& fallback)
{
    const Vector3 d = to - from;
    if (LengthSquared(d) <= 1e-10f)
        return fallback;
    const Vector3 forward = Vector3Normalized(d);
    // Takes out of the world's up the part that lies along forward. For forward (0, 0.6, 0.8) this
    // leaves (0, 0.64, -0.48), at right angles to it; for a vertical forward nothing is left,
    // which the next test catches.
    const Vector3 up = Vector3{0.0f, 1.0f, 0.0f} - forward * forward.y;
    if (LengthSquared(up) <= 1e-8f)
        return fallback;
    return QuaternionFromForwardUp(forward, Vector3Normalized(up));
}

// The world transform of a skinned model's bone.
bool BoneWorld(SkinModelInstance* model, int32_t bone, const Matrix4& modelWorld, Matrix4& out)
{
    Vector3 position;
    Quaternion rotation;
    // A negative index is how a failed bone lookup arrives here, so callers may pass a GetBoneId
    // result unchecked. On false, out is left untouched.
    if (model == nullptr || bone < 0 || !model->GetBoneTransform(bone, &position, &rotation))
        return false;
    // The bone's transform is relative to its model, so it is applied first and the model's world
    // transform second.
    out = Matrix4Multiply(Matrix4FromRotationTranslation(rotation, position), modelWorld);
    return true;
}

// A pause, and the loading screen (which draws the hero at the start for as many frames as the
// level's shaders and pictures take), hold the weapon: its fire timer and its muzzle's average
// go on with play, which then starts the same however long the loading took.
bool HeldOutsidePlay()
{
    const Game* game = Game::Get();
    return game != nullptr && (game->IsPaused() || game->GetState() == Game::GS_LOADING);
}

// The material alpha of a model (1 without one).
float ModelAlpha(Scriptable* model)
{
    auto* skinned = FastCast<SkinModelInstance>(model);
    auto* material = skinned != nullptr ? FastCast<Scriptable>(skinned->GetMaterial()) : nullptr;
    // The attribute is looked up before it is read, since not every material need have an Alpha.
    if (material == nullptr || Scriptable::FindAttribute(material, "Alpha") == nullptr)
        return 1.0f;
    return material->Get("Alpha").ToFloat();
}

} // namespace

// Takes unit vectors. The arc cosine gives the size and the sign of the cross product gives the
// side: from (1, 0) to (0, 1) is +pi/2, to (0, -1) it is -pi/2. The clamp keeps a dot product that
// rounding pushed past 1 from turning into NaN.
float SignedAngle2D(const Vector2& a, const Vector2& b)
{
    const float angle = std::acos(std::clamp(Dot(a, b), -1.0f, 1.0f));
    return a.x * b.y - a.y * b.x > 0.0f ? angle : -angle;
}

WeaponInstance::WeaponInstance() = default;

WeaponInstance::~WeaponInstance()
{
    // A looping sound has no end of its own, so it is stopped here.
    if (m_LoopSoundPlaying)
    {
        if (auto* sound = FastCast<SoundInstance>(m_ShootSound))
            sound->Stop(0.0f);
    }
    // The negative fade means the effects are released without being told to stop.
    for (EffectEntity*& effect : m_WeaponEffects)
        ReleaseEffect(effect, -1.0f);
    ReleaseEffect(m_TargetMarker, -1.0f);
    ReleaseEffect(m_ChargeEffect, -1.0f);
    for (EffectEntity*& effect : m_ShotEffects)
        ReleaseEffect(effect, -1.0f);
    m_ShotEffects.clear();
}

namespace
{

// "OpenFire": what it does follows how many values come and of which types.
SValue& OpenFire_f(Scriptable* self, SValue& result, uint32_t argCount, const SValue* args)
{
    // Arguments that were not passed go on as VT_NONE, which is how OpenFire counts what it was
    // given.
    const SValue none = SValue::FromType(VT_NONE);
    auto* instance = static_cast<WeaponInstance*>(self);
    // More than three values count as none.
    const uint32_t n = argCount > 3 ? 0 : argCount;
    instance->OpenFire(n > 0 ? args[0] : none, n > 1 ? args[1] : none, n > 2 ? args[2] : none);
    // The script gets 1 whether or not the call led to a shot.
    result = SValue::FromInt(1);
    return result;
}

} // namespace

void WeaponInstance::Declare(const char* key)
{
    TransformableEntityResourceInstance::Declare(key);
    Declarator d(this, key);
    // Both sounds name a setter, so a script's assignment goes through the same SetInstance path
    // as the rebinding done on attach.
    d.Attr("ShootSound", &WeaponInstance::m_ShootSound, nullptr, &WeaponInstance::SetShootSoundCB);
    d.Attr("ReloadSound", &WeaponInstance::m_ReloadSound, nullptr, &WeaponInstance::SetReloadSoundCB);
    d.Func("OpenFire", "(VECTOR3,INT,BOOL)", "NULL", 3, &OpenFire_f);
    d.Func<&WeaponInstance::StopShooting>("StopShooting", "()", "NULL");
}

// Null when the master is not a Weapon, which is why the callers test the result before using it.
Weapon* WeaponInstance::GetWeapon() const
{
    return FastCast<Weapon>(GetMaster());
}

void WeaponInstance::SetShootSoundCB(const SValue& value, uint32_t index)
{
    const Attribute* attribute = FindAttribute(this, "ShootSound");
    // A value that is not an object is passed on as a null resource.
    SetInstance(this, m_ShootSound, attribute != nullptr ? attribute->serial : 0, static_cast<int32_t>(index),
                value.GetType() == VT_OBJECT ? value.AsObject() : nullptr);
}

void WeaponInstance::SetReloadSoundCB(const SValue& value, uint32_t index)
{
    const Attribute* attribute = FindAttribute(this, "ReloadSound");
    SetInstance(this, m_ReloadSound, attribute != nullptr ? attribute->serial : 0,
                static_cast<int32_t>(index), value.GetType() == VT_OBJECT ? value.AsObject() : nullptr);
}

void WeaponInstance::RebindShootSound()
{
    // The loop has to stop before the sound is replaced, because afterwards m_ShootSound no longer
    // leads to the one that is playing. Clearing the flag lets PlayShootSound start the new loop.
    if (m_LoopSoundPlaying)
    {
        if (auto* sound = FastCast<SoundInstance>(m_ShootSound))
            sound->Stop(0.0f);
        m_LoopSoundPlaying = false;
    }
    Weapon* weapon = GetWeapon();
    Resource* master = weapon != nullptr ? Weapon::MasterOf(weapon->m_ShootSound) : nullptr;
    SetShootSoundCB(SValue::FromObject(master), 0);
}

void WeaponInstance::RebindReloadSound()
{
    // Stopped first for the same reason as the shoot sound: after the swap the old one can't be
    // reached from here.
    StopReloadSound();
    Weapon* weapon = GetWeapon();
    Resource* master = weapon != nullptr ? Weapon::MasterOf(weapon->m_ReloadSound) : nullptr;
    SetReloadSoundCB(SValue::FromObject(master), 0);
}

void WeaponInstance::DropWeaponEffects()
{
    for (EffectEntity*& effect : m_WeaponEffects)
        ReleaseEffect(effect, 5.0f);
}

// --- Attach and detach ---------------------------------------------------------------------------

void WeaponInstance::onAttach(PluginNode* entity)
{
    // The base class attaches to whatever entity comes. Only a Character becomes the holder; with
    // another entity this instance stays without one.
    TransformableEntityResourceInstance::onAttach(entity);
    auto* holder = FastCast<Character>(entity);
    if (holder == nullptr)
        return;
    m_Holder = holder;
    RebindShootSound();
    RebindReloadSound();
    m_BossHolder = holder->GetCreatureType() == 28 || holder->GetCreatureType() == 30;
    Weapon* weapon = GetWeapon();
    const float interval = weapon != nullptr ? weapon->GetFireInterval() : Weapon::kDefaultFireInterval;
    // The timer counts microseconds and starts at a full interval, so 0.25 seconds gives 250000
    // and the first shot does not have to wait.
    m_FireTimer = static_cast<uint64_t>(static_cast<double>(interval) * 1000000.0); // ready at once
    m_FireInterval = interval;
    m_ShotCount = 0;
    // Starting values for the muzzle average. While the sample count is 0, GetMuzzlePosition
    // answers with the holder's own position instead.
    m_MuzzleOffsetSum = Vector3{0.0f, 0.0f, 0.5f};
    m_MuzzleSamples = 0;
    m_Origin = Vector3{holder->GetPos().x, 0.0f, holder->GetPos().z};
    m_AimBlend = 1.0f;
    m_Forward = FacingOf(holder);
    m_Rotation = holder->GetRot();
    if (holder->IsInScene())
        SetActive(true);
    // Comes last because it runs _UpdateMatrix, which reads the holder and adds to the muzzle
    // average set up above.
    _BindWeaponModel(weapon);
}

void WeaponInstance::_BindWeaponModel(Weapon* weapon)
{
    m_WeaponModel = nullptr;
    // The slot is 0 for the main weapon, 1 + i for secondary weapon i and -1 for none. Secondary
    // index 2, for example, is stored as 3 and turned back into 2 when the attribute is addressed.
    m_ModelSlot = -1;
    m_BoneIndex = -1;
    if (m_Holder->GetWeapon() == this)
        m_ModelSlot = 0;
    // The loop also ends as soon as a slot is found, so the main weapon wins over a secondary
    // entry and the first matching secondary over later ones.
    for (int32_t i = 0; m_ModelSlot < 0 && i < Character::kSecondaryWeaponCount; ++i)
    {
        if (m_Holder->GetSecondaryWeapon(i) == this)
            m_ModelSlot = 1 + i;
    }
    if (m_ModelSlot < 0)
        return;
    m_BoneIndex = _CachedWeaponBone();
    // A weapon without a model of its own leaves the slot as the holder has it (a turret or a
    // script may have put one there); the previous weapon took its own model away on detach.
    Resource* model = weapon != nullptr ? Weapon::MasterOf(weapon->m_WeaponModel) : nullptr;
    if (model == nullptr)
        return;
    const char* slotName = m_ModelSlot == 0 ? "WeaponModel" : "SecondaryWeaponModels";
    const uint32_t index = m_ModelSlot == 0 ? 0u : static_cast<uint32_t>(m_ModelSlot - 1);
    // The new model shows as faded as the one it replaces.
    const float alpha = ModelAlpha(Scriptable::GetAttribute(m_Holder, slotName, index).AsObject());
    Scriptable::SetAttribute(SValue::FromObject(nullptr), m_Holder, slotName, index);
    Scriptable::SetAttribute(SValue::FromObject(model), m_Holder, slotName, index);
    // The slot was given a resource but is read back as a ResourceInstance. That object is the one
    // m_WeaponModel remembers and _BoundModel compares.
    auto* bound =
        FastCast<ResourceInstance>(Scriptable::GetAttribute(m_Holder, slotName, index).AsObject());
    if (bound == nullptr)
        return;
    m_WeaponModel = bound;
    if (auto* skinned = FastCast<SkinModelInstance>(bound))
    {
        if (auto* material = FastCast<Scriptable>(skinned->GetMaterial()))
        {
            if (Scriptable::FindAttribute(material, "Alpha") != nullptr)
                material->Set("Alpha", SValue::FromFloat(alpha));
        }
        if (skinned->GetAnimCount() > 0)
            skinned->PlayAnim(0, 0.0f, 1, 0.0f); // looped
    }
    // Poses the new model at once. m_WeaponModel and m_ModelSlot must be set by now, or
    // _FollowBone would not find the model through _BoundModel.
    _UpdateMatrix();
    bound->Update();
}

// The weapon's own bone name is tried first. If it is empty or the holder's model lacks it, the
// holder's default name gets its turn; a negative result means neither was found.
int32_t WeaponInstance::_FindWeaponBone() const
{
    SkinModelInstance* model = m_Holder != nullptr ? m_Holder->GetSkinModel() : nullptr;
    if (model == nullptr)
        return -1;
    Weapon* weapon = GetWeapon();
    int32_t bone = -1;
    if (weapon != nullptr && weapon->m_Bone.c_str()[0] != '\0')
        bone = model->GetBoneId(weapon->m_Bone.c_str());
    if (bone < 0)
    {
        const String& name = m_Holder->GetWeaponBone();
        if (!name.IsEmpty())
            bone = model->GetBoneId(name.c_str());
    }
    return bone;
}

int32_t WeaponInstance::_CachedWeaponBone()
{
    SkinModelInstance* model = m_Holder != nullptr ? m_Holder->GetSkinModel() : nullptr;
    if (model == nullptr)
    {
        // Forgets the answer, so that a model appearing later is searched afresh even if the
        // remembered keys happen to match.
        m_BoneLookupValid = false;
        return -1;
    }
    // A bone index depends only on the model's resource, its LOD, whether it has loaded and the
    // two names: while none of them changes the answer (found or not) stays the same.
    Resource* master = model->GetMaster();
    const bool loaded = master != nullptr && master->IsLoaded();
    const uint8_t lod = model->GetLod();
    Weapon* weapon = GetWeapon();
    static const String kWeaponInstanceNoBone;
    const String& weaponBone = weapon != nullptr ? weapon->m_Bone : kWeaponInstanceNoBone;
    const String& holderBone = m_Holder->GetWeaponBone();
    // Every input of the lookup has to match before the stored index is used again. Anything new
    // that _FindWeaponBone comes to depend on must be added both here and to the keys saved below.
    if (m_BoneLookupValid && m_BoneModelKey == model && m_BoneMasterKey == master && m_BoneLod == lod &&
        m_BoneLoaded == loaded && m_BoneWeaponName == weaponBone && m_BoneHolderName == holderBone)
        return m_BoneLookup;
    m_BoneModelKey = model;
    m_BoneMasterKey = master;
    m_BoneLod = lod;
    m_BoneLoaded = loaded;
    m_BoneWeaponName = weaponBone;
    m_BoneHolderName = holderBone;
    m_BoneLookup = _FindWeaponBone();
    m_BoneLookupValid = true;
    return m_BoneLookup;
}

// Returns the bound model only while the holder's slot still contains it. A script or another
// weapon may have replaced it, so the remembered pointer is compared and not followed; callers use
// this instead of m_WeaponModel.
ResourceInstance* WeaponInstance::_BoundModel() const
{
    if (m_WeaponModel == nullptr || m_Holder == nullptr || m_ModelSlot < 0)
        return nullptr;
    const char* slotName = m_ModelSlot == 0 ? "WeaponModel" : "SecondaryWeaponModels";
    const uint32_t index = m_ModelSlot == 0 ? 0u : static_cast<uint32_t>(m_ModelSlot - 1);
    return Scriptable::GetAttribute(m_Holder, slotName, index).AsObject() == m_WeaponModel ? m_WeaponModel
                                                                                           : nullptr;
}

void WeaponInstance::onDetach(PluginNode* entity)
{
    DropWeaponEffects();
    ReleaseEffect(m_TargetMarker, 5.0f);
    // Needs the holder and the slot, since it reaches the model's animation through _BoundModel.
    // Both are therefore cleared further down.
    StopShooting();
    SetActive(false);
    m_BoneIndex = -1;
    m_BoneLookupValid = false;
    // The model this instance bound leaves the holder with it; a holder being destroyed (no
    // longer a character) empties its own slots.
    if (FastCast<Character>(entity) == m_Holder && _BoundModel() != nullptr)
    {
        const char* slotName = m_ModelSlot == 0 ? "WeaponModel" : "SecondaryWeaponModels";
        const uint32_t index = m_ModelSlot == 0 ? 0u : static_cast<uint32_t>(m_ModelSlot - 1);
        Scriptable::SetAttribute(SValue::FromObject(nullptr), m_Holder, slotName, index);
    }
    m_WeaponModel = nullptr;
    m_ModelSlot = -1;
    m_Holder = nullptr;
    // GetAmmo prefers the inventory and falls back to the direct slot, so both go; it then returns
    // null, which ConsumeAmmo treats as needing no ammunition.
    m_Ammo = nullptr;
    m_AmmoInventory = nullptr;
    TransformableEntityResourceInstance::onDetach(entity);
}

// --- Per frame ---------------------------------------------------------------------------------

void WeaponInstance::_UpdateMatrix()
{
    // Without a holder the last muzzle stays where it was. With one the muzzle is recomputed on
    // every call: a holder standing still gets the same values again (never the world origin),
    // and an animated holder carries its weapon bone along.
    if (m_Holder == nullptr)
        return;
    // These are the values for a holder without a usable bone. When _FollowBone succeeds it
    // replaces them with the weapon's own direction and rotation.
    m_Forward = FacingOf(m_Holder);
    m_Rotation = m_Holder->GetRot();
    if (!_FollowBone())
    {
        // Without a skinned model to carry it, the muzzle stands ahead of the holder.
        m_MuzzleWorld = m_Holder->GetPos() + m_Forward * kDefaultAimDistance;
        m_Origin = m_MuzzleWorld;
        m_AimBlend = 1.0f;
    }
    // The muzzle's offset from the holder in its own frame, averaged over up to 30 frames of play.
    if (!HeldOutsidePlay())
    {
        const Vector3 offset = m_Origin - m_Holder->GetPos();
        const Vector3 side{m_Forward.z, 0.0f, -m_Forward.x};
        m_MuzzleOffsetSum = m_MuzzleOffsetSum + Vector3{Dot(offset, side), offset.y, Dot(offset, m_Forward)};
        // On the 30th sample the sum shrinks to its average and counts as one sample, so the next
        // frame is number 2. Older frames thus lose weight with each round, and the sum can't grow
        // without bound.
        if (++m_MuzzleSamples > 29)
        {
            m_MuzzleOffsetSum = m_MuzzleOffsetSum * (1.0f / 30.0f);
            m_MuzzleSamples = 1;
        }
    }
    Weapon* weapon = GetWeapon();
    // Continuous weapons aim at a point at full range, through the target while firing and
    // straight ahead otherwise. The others aim at the target itself. _SteerHeldBeams pulls beam
    // ends towards this point.
    if (weapon != nullptr && weapon->m_TriggerType == Weapon::TRIGGER_CONTINUOUS)
    {
        const Vector3 toTarget = Vector3Normalized(m_Target - m_Origin);
        m_AimPoint = m_Origin + (m_Firing ? toTarget : m_Forward) * weapon->m_Range;
    }
    else
        m_AimPoint = m_Target;
}

// Puts the muzzle and the weapon model at the holder's weapon bone. It returns false before
// touching the muzzle, origin or rotation when there is no skinned model or no such bone, and
// _UpdateMatrix then uses its own fallback.
bool WeaponInstance::_FollowBone()
{
    SkinModelInstance* holderModel = m_Holder->GetSkinModel();
    if (holderModel == nullptr)
        return false;
    m_BoneIndex = _CachedWeaponBone();
    Matrix4 holderModelWorld;
    holderModel->GetMatrix(holderModelWorld);
    Matrix4 bone;
    if (!BoneWorld(holderModel, m_BoneIndex, holderModelWorld, bone))
        return false;
    Quaternion rotation = MatrixToQuaternion(bone);
    QuaternionNormalize(rotation);
    m_MuzzleWorld = Matrix4GetTranslation(bone);
    auto* weaponModel = FastCast<SkinModelInstance>(_BoundModel());
    // Aiming: while charging, or while a boss's skinned weapon eases back from its aim, the
    // weapon turns from the bone towards the target.
    if (m_Charging || (m_BossHolder && weaponModel != nullptr && m_AimBlend < 0.999f))
    {
        // If the target lies on the muzzle or straight above or below it, the bone's own rotation
        // is used.
        const Quaternion pointing = PointingRotation(m_MuzzleWorld, m_Target, rotation);
        // Other callers (the holder's transform step, the base update) repeat the muzzle step
        // within the frame: the blend moves once per update of this instance.
        if (m_StepAim)
            m_AimBlend = m_Charging ? std::max(0.0f, 0.9f * m_AimBlend)
                                    : std::min(1.0f, m_AimBlend + 0.1f * (1.0f - m_AimBlend));
        // Only a boss turns gradually; other holders point straight at the target from the first
        // charging frame. Once the blend falls under 0.01, after 44 charging updates from 1, the
        // boss points exactly as well.
        if (m_BossHolder && std::fabs(1.0f - m_AimBlend) <= 0.99f)
            rotation = Slerp(rotation, pointing, 1.0f - m_AimBlend);
        else
            rotation = pointing;
    }
    else
        m_AimBlend = 1.0f;
    m_Rotation = rotation;
    m_Forward = Rotate(rotation, Vector3{0.0f, 0.0f, 1.0f});
    m_Origin = m_MuzzleWorld;
    if (weaponModel == nullptr)
        return true;
    // The weapon model sits at the bone: its place relative to the holder is set so that its
    // world transform is the bone's (with the aim's rotation).
    const Matrix4 weaponWorld = ComposeTransform(rotation, weaponModel->GetScale(), m_MuzzleWorld);
    Matrix4 toHolder = m_Holder->GetWorldMatrix();
    // A holder matrix that can't be inverted, such as one with a zero scale, leaves the model at
    // its last place.
    if (Matrix4Invert(toHolder))
    {
        // World transform times the inverse of the holder's gives the place relative to the
        // holder, which is what Pos and Rot are set to.
        const Matrix4 local = Matrix4Multiply(weaponWorld, toHolder);
        Quaternion localRotation = MatrixToQuaternion(local);
        QuaternionNormalize(localRotation);
        weaponModel->Set("Pos", SValue::FromVector3(Matrix4GetTranslation(local)));
        weaponModel->Set("Rot", SValue::FromQuaternion(localRotation));
    }
    // The muzzle is the weapon model's "fx" bone when it has one.
    Matrix4 fx;
    if (BoneWorld(weaponModel, weaponModel->GetBoneId("fx"), weaponWorld, fx))
    {
        m_Origin = Matrix4GetTranslation(fx);
        // During fire the rotation stays that of the bone or the aim, and only the position comes
        // from "fx".
        if (!m_Firing)
        {
            m_Rotation = MatrixToQuaternion(fx);
            QuaternionNormalize(m_Rotation);
        }
    }
    return true;
}

// Gives the muzzle from its averaged offset, so the weapon's animation shakes it less than
// m_Origin. Without a holder it is the last origin.
Vector3 WeaponInstance::GetMuzzlePosition() const
{
    if (m_Holder == nullptr)
        return m_Origin;
    if (m_MuzzleSamples == 0)
        return m_Holder->GetPos();
    const Vector3 average = m_MuzzleOffsetSum * (1.0f / static_cast<float>(m_MuzzleSamples));
    const Vector3 forward = FacingOf(m_Holder);
    // Side is at right angles to forward on the ground. With the holder at the origin facing +X,
    // side is (0, 0, -1), and an average of (0.2, 1.4, 0.6) gives (0.6, 1.4, -0.2).
    const Vector3 side{forward.z, 0.0f, -forward.x};
    return m_Holder->GetPos() + side * average.x + Vector3{0.0f, average.y, 0.0f} + forward * average.z;
}

// Keeps the running shot effects at the muzzle and lets go of those that have ended.
void WeaponInstance::_UpdateShotEffects()
{
    for (std::size_t i = 0; i < m_ShotEffects.size();)
    {
        EffectEntity* effect = m_ShotEffects[i];
        if (effect == nullptr || effect->IsDeleted() || effect->IsEnding())
        {
            ReleaseEffect(m_ShotEffects[i], -1.0f);
            m_ShotEffects.erase(m_ShotEffects.begin() + static_cast<std::ptrdiff_t>(i));
            // Erasing moves the next effect into position i, so the index must not advance here.
            continue;
        }
        effect->Set("Pos", SValue::FromVector3(m_Origin));
        effect->Set("Rot", SValue::FromQuaternion(m_Rotation));
        ++i;
    }
}

void WeaponInstance::Update()
{
    const bool paused = HeldOutsidePlay();
    const float dt = Game::GetFrameSeconds();
    Weapon* weapon = GetWeapon();
    if (!paused)
    {
        // Only play time counts, so a pause does not bring the next shot closer.
        m_FireTimer += static_cast<uint64_t>(static_cast<double>(dt) * 1000000.0);
        // Lets the aim blend move in this one call; the flag is off again before the base update
        // at the end repeats the muzzle step.
        m_StepAim = true;
        _UpdateMatrix();
        m_StepAim = false;
    }
    // Held beams and sprays are dropped as soon as the weapon is not of their type, which covers a
    // weapon that changes while it is held.
    if (weapon != nullptr && weapon->m_WeaponType != Weapon::WT_BEAM)
        _ReleaseHeldBeams();
    Entity* struck[4] = {};
    float height = 0.0f;
    // The characters struck by the held beams and the height of the hit go from here straight to
    // the chain, which is why steering runs first.
    const int32_t struckCount = weapon != nullptr ? _SteerHeldBeams(weapon, struck, height) : 0;
    if (weapon != nullptr && !paused && weapon->GetName() == kChainWeaponName)
        _UpdateChain(weapon, dt, struck, struckCount, height);
    if (weapon != nullptr && weapon->m_WeaponType != Weapon::WT_SPRAY)
        _ReleaseHeldSprays();
    // Continuous fire uses its ammunition by the interval; an interval of 0 uses one shot a frame.
    if (weapon != nullptr && weapon->m_TriggerType == Weapon::TRIGGER_CONTINUOUS && m_Firing)
    {
        const uint64_t intervalUs = static_cast<uint64_t>(static_cast<double>(m_FireInterval) * 1000000.0);
        // Counts the whole intervals that have passed and keeps the rest. With 250000 on the timer
        // and an interval of 100000, two shots are used and 50000 stays for the next frame.
        const uint64_t n = intervalUs > 0 ? m_FireTimer / intervalUs : 1u;
        if (n > 0)
        {
            // The limit keeps the count within the int32_t parameter and bounds the loop in
            // ConsumeAmmo when a tiny interval meets a long frame.
            ConsumeAmmo(GetAmmo(), static_cast<int32_t>(std::min<uint64_t>(n, 1000000u)));
            m_ShotCount += static_cast<uint32_t>(n);
            m_FireTimer = intervalUs > 0 ? m_FireTimer - n * intervalUs : 0u;
        }
    }
    if (weapon != nullptr)
    {
        m_FireInterval = weapon->GetFireInterval();
        // A player's weapon with a rate of fire takes its interval from shots per minute: 600
        // gives 0.1 seconds. An interval of 0 is left alone, as it stands for one shot a frame.
        if (m_Holder != nullptr && m_Holder->IsPlayer() && m_FireInterval > 0.0f &&
            weapon->m_RateOfFire > 0.0f)
            m_FireInterval = 60.0f / weapon->m_RateOfFire;
        _UpdateLandingPoint(weapon);
    }
    _UpdateShotEffects();
    if (weapon != nullptr)
    {
        _UpdateWeaponEffects(weapon);
        _UpdateTargetMarker(weapon);
    }
    // The base update comes last, after the effects have been placed.
    TransformableEntityResourceInstance::Update();
}

void WeaponInstance::_UpdateWeaponEffects(Weapon* weapon)
{
    auto* model = m_Holder != nullptr ? FastCast<SkinModelInstance>(
                                            Scriptable::GetAttribute(m_Holder, "WeaponModel", 0).AsObject())
                                      : nullptr;
    const int32_t boneCount = model != nullptr ? model->GetBoneCount() : 0;
    for (int32_t i = 0; i < Weapon::kWeaponFXCount; ++i)
    {
        EffectEntity*& effect = m_WeaponEffects[i];
        if (effect != nullptr && (effect->IsDeleted() || effect->IsEnding()))
            ReleaseEffect(effect, -1.0f); // it ended by itself
        // The template is read again on each update, so a weapon effect that is removed fades out
        // and one that is added starts while the weapon is held.
        Resource* effectTemplate = Weapon::MasterOf(weapon->m_WeaponFX[i]);
        if (effectTemplate == nullptr)
        {
            ReleaseEffect(effect, 5.0f);
            continue;
        }
        if (effect == nullptr)
        {
            effect = SpawnEffect(effectTemplate, "FX/WeaponFX");
            if (effect == nullptr)
                continue;
            // The array keeps a reference of its own, which ReleaseEffect gives back.
            effect->AddRef();
        }
        // At bone i of a skinned weapon model that has it; else at the muzzle.
        Vector3 position = m_Origin;
        Quaternion rotation = m_Rotation;
        // Without a model the bone count is 0, so this test also keeps the null model from being
        // used.
        if (i < boneCount)
        {
            Vector3 bonePosition;
            Quaternion boneRotation;
            if (model->GetBoneTransform(i, &bonePosition, &boneRotation))
            {
                Matrix4 modelWorld;
                model->GetMatrix(modelWorld);
                const Matrix4 world =
                    Matrix4Multiply(Matrix4FromRotationTranslation(boneRotation, bonePosition), modelWorld);
                position = Matrix4GetTranslation(world);
                rotation = MatrixToQuaternion(world);
            }
        }
        effect->Set("Pos", SValue::FromVector3(position));
        effect->Set("Rot", SValue::FromQuaternion(rotation));
        if (!effect->IsEffectActive())
            effect->Start();
    }
}

// Shows where a mesh projectile will come down. The marker is created on first need, then moved
// each update to the point _UpdateLandingPoint left, and fades out when the weapon is no longer of
// that kind.
void WeaponInstance::_UpdateTargetMarker(Weapon* weapon)
{
    Resource* marker = Weapon::MasterOf(weapon->m_MeshBulletTargetFX);
    if (marker == nullptr || weapon->m_WeaponType != Weapon::WT_MESH)
    {
        ReleaseEffect(m_TargetMarker, 5.0f);
        return;
    }
    if (m_TargetMarker != nullptr && m_TargetMarker->IsDeleted())
        ReleaseEffect(m_TargetMarker, -1.0f);
    if (m_TargetMarker == nullptr)
    {
        m_TargetMarker = SpawnEffect(marker, "FX/TargetMarker");
        if (m_TargetMarker == nullptr)
            return;
        m_TargetMarker->AddRef();
        m_TargetMarker->Start();
    }
    m_TargetMarker->Set("Pos", SValue::FromVector3(m_LandingPoint));
}

// Flies a parabolic projectile ahead of time and stores where it first hits something. For other
// weapons, or without a holder, m_LandingPoint keeps its last value.
void WeaponInstance::_UpdateLandingPoint(Weapon* weapon)
{
    if (m_Holder == nullptr || weapon->m_WeaponType != Weapon::WT_MESH ||
        weapon->m_MeshVelocityType != Weapon::MESH_PARABOLIC)
        return;
    // The lower bound keeps the divisions by g and the flight time finite when a weapon has no
    // vertical acceleration.
    const float g = std::max(std::fabs(weapon->m_MeshAccel.y), 0.1f);
    // The vertical speed setting is used as the height to reach. With g 10 and height 5, v is 10
    // and the flight up and back down lasts 2 seconds.
    const float v = std::sqrt(2.0f * g * std::fabs(weapon->m_MeshSpeed.y));
    const float flight = v < 0.02f ? 100000.0f : 2.0f * v / g;
    // The forward setting is used as the distance to cover in that flight: 20 units in 2 seconds,
    // without forward acceleration, give a speed of 10.
    const float s =
        (std::fabs(weapon->m_MeshSpeed.z) - weapon->m_MeshAccel.z * flight * flight * 0.5f) / flight;
    const Quaternion rotation = m_Holder->GetRot();
    const Vector3 velocity = Rotate(rotation, Vector3{0.0f, v, s});
    const Vector3 start = GetMuzzlePosition() + Rotate(rotation, Vector3{0.0f, 0.1f, 0.3f});
    const Vector3 acceleration{0.0f, -g, 0.0f};
    auto at = [&](float t) { return start + velocity * t + acceleration * (t * t * 0.5f); };
    PhysicManager* physics = PhysicManager::Get();
    Vector3 landing = start;
    // Ten straight pieces of 0.3 seconds, each starting where the last one ended, cover 3 seconds
    // of flight. If nothing is hit, or there is no physics, the point at 3 seconds is taken.
    for (int step = 0; step < 10; ++step)
    {
        const float t = 0.3f * static_cast<float>(step);
        const Vector3 a = at(t);
        const Vector3 b = at(t + 0.3f);
        landing = b;
        if (physics == nullptr)
            continue;
        PhysicManager::RaycastResult hit;
        physics->RaycastClosest(a, b, 32, 0xffff, &hit, nullptr);
        if (hit.hit)
        {
            landing = hit.point;
            break;
        }
    }
    m_LandingPoint = landing;
}

// --- Firing ------------------------------------------------------------------------------------

AmmoSlot* WeaponInstance::GetAmmo() const
{
    // With an inventory the slot is looked up by its id on each call; the direct pointer serves
    // only without one.
    return m_AmmoInventory != nullptr ? m_AmmoInventory->GetAmmo(m_AmmoID) : m_Ammo;
}

// Takes shots one at a time, refilling an empty clip from the reserve on the way. It returns false
// as soon as a shot can't be paid, and the shots before it stay paid. A negative reserve is
// unlimited, and a null slot costs nothing.
bool WeaponInstance::ConsumeAmmo(AmmoSlot* slot, int32_t shots)
{
    if (slot == nullptr)
        return true;
    for (int32_t shot = 0; shot < shots; ++shot)
    {
        if (slot->clipSize <= 0)
        {
            // No clip: every shot comes straight from the reserve.
            if (slot->reserve < 0)
                continue;
            if (slot->reserve == 0)
                return false;
            --slot->reserve;
            continue;
        }
        if (slot->clip <= 0)
        {
            if (slot->reserve < 0)
                return true; // an unlimited reserve with an empty clip: nothing changes
            if (slot->reserve == 0)
                return false;
            // The refill takes what is left when that is less than a clip: with a clip size of 6
            // and a reserve of 4, the clip becomes 4 and the reserve 0, and the shot then leaves
            // 3.
            const int32_t fresh = std::min(slot->clipSize, slot->reserve);
            slot->clip = fresh;
            slot->reserve -= fresh;
        }
        --slot->clip;
    }
    // A maximum of 0 or less means no upper limit.
    if (slot->maximum > 0 && slot->reserve > slot->maximum)
        slot->reserve = slot->maximum;
    return true;
}

// Stores the target. For the limited bosses a target too far to the side is replaced by one at the
// edge of their aim; the angle is measured on the ground, from the current weapon direction.
void WeaponInstance::AimAt(const Vector3& target)
{
    m_Target = target;
    if (m_Holder == nullptr || !IsAimLimitedBoss(m_Holder->GetCreatureType()))
        return;
    const Vector2 facing = Vector2Normalized(Vector2{m_Forward.x, m_Forward.z});
    const Vector2 offset{target.x - m_Origin.x, target.z - m_Origin.z};
    const float distance = Length(offset);
    // Without a distance or a facing there is no angle to measure, so the target stays as given.
    if (distance <= 0.0f || Length(facing) <= 0.0f)
        return;
    const Vector2 direction = offset * (1.0f / distance);
    const float angle = SignedAngle2D(facing, direction);
    if (std::fabs(angle) <= kBossAimLimit)
        return;
    // Turn the facing by the limit towards the side of the target, same distance and height.
    const float turn = angle > 0.0f ? kBossAimLimit : -kBossAimLimit;
    const float c = std::cos(turn);
    const float s = std::sin(turn);
    // A positive turn goes the same way round as a positive SignedAngle2D: facing (1, 0) becomes
    // (cos, sin), so the edge lies on the target's side.
    const Vector2 edge{facing.x * c - facing.y * s, facing.x * s + facing.y * c};
    m_Target = Vector3{m_Origin.x + edge.x * distance, target.y, m_Origin.z + edge.y * distance};
}

void WeaponInstance::_PlayFireAnimation(Weapon* weapon, int32_t animation)
{
    auto* model = FastCast<SkinModelInstance>(_BoundModel());
    // Animation 0 is the model's own loop and never counts as a fire animation. Numbers the model
    // does not have are ignored.
    if (model == nullptr || animation <= 0 || model->GetAnimCount() <= animation)
        return;
    const bool click = weapon->m_TriggerType == Weapon::TRIGGER_CLICK;
    model->PlayAnim(animation, 0.0f, click ? 0 : 1, 0.0f);
    // Remembered so that StopShooting can stop this animation and leave the model's loop running.
    m_FireAnimation = animation;
    // A held trigger runs the animation once per fire interval.
    if (m_FireInterval > 0.0f && !click)
        model->SetTimeFactor(model->GetAnimDuration(animation) / m_FireInterval);
}

// May be called again during a charge: each call moves the target, while the wind-up and its
// effect begin only when no charge is running yet.
void WeaponInstance::StartCharge(float chargeTime, const Vector3& target)
{
    AimAt(target);
    if (!m_Charging)
    {
        // The wind-up: animation 2 of a skinned weapon model that has it, lasting the charge.
        auto* model = FastCast<SkinModelInstance>(_BoundModel());
        if (model != nullptr && model->GetAnimCount() > 2)
        {
            model->PlayAnim(2, 0.2f, 0, 0.0f);
            const float duration = model->GetAnimDuration(2);
            if (chargeTime > 0.0f && duration > 0.0f)
                model->SetAnimationTimeFactor(2, duration / chargeTime);
        }
        Weapon* weapon = GetWeapon();
        if (m_ChargeEffect == nullptr && weapon != nullptr)
        {
            m_ChargeEffect = Weapon::SpawnChargeFX(weapon, m_Origin, m_Rotation);
            if (m_ChargeEffect != nullptr)
            {
                // The member holds this reference and the shot list takes its own, so the list may
                // release the effect while m_ChargeEffect still points at it.
                m_ChargeEffect->AddRef();
                _KeepShotEffect(m_ChargeEffect, 0.0f);
            }
        }
        // The turn towards the target starts from the bone's own rotation.
        m_AimBlend = 1.0f;
    }
    m_Charging = true;
}

// Takes a reference and has _UpdateShotEffects carry the effect along with the muzzle until it
// ends. Null is accepted, so the result of a spawn can be passed directly; a life of 0 leaves the
// effect's lifetime as it is.
void WeaponInstance::_KeepShotEffect(EffectEntity* effect, float life)
{
    if (effect == nullptr)
        return;
    if (life > 0.0f)
        effect->SetMaxLifeTime(life);
    effect->AddRef();
    m_ShotEffects.push_back(effect);
}

void WeaponInstance::PlayShootSound()
{
    Weapon* weapon = GetWeapon();
    auto* sound = FastCast<SoundInstance>(m_ShootSound);
    if (weapon == nullptr || sound == nullptr)
        return;
    if (!weapon->m_SoundIsLoopeable)
        sound->PlayAt(m_Origin);
    else if (!m_LoopSoundPlaying)
    {
        sound->Play(true);
        m_LoopSoundPlaying = true;
    }
}

void WeaponInstance::PlayReloadSound()
{
    if (auto* sound = FastCast<SoundInstance>(m_ReloadSound))
        sound->Play(false);
}

void WeaponInstance::StopReloadSound()
{
    if (auto* sound = FastCast<SoundInstance>(m_ReloadSound))
        sound->Stop(0.0f);
}

float WeaponInstance::GetProjectileSpeed() const
{
    Weapon* weapon = GetWeapon();
    return weapon != nullptr ? weapon->m_BulletSpeed : 0.0f;
}

// Lets go of the held beams without cutting them off: a live one keeps its place and fades for its
// blend time, while one that has run out is reset at once.
void WeaponInstance::_ReleaseHeldBeams()
{
    for (BeamRecord* beam : m_HeldBeams)
    {
        if (beam->weapon != nullptr && beam->timeLeft > 0.0f)
        {
            beam->timeLeft = beam->weapon->m_BeamBlendTimes.y; // fades out
            // The tracked points can lie inside the tracking object, so they are cleared before
            // its reference is given back.
            beam->trackedSource = nullptr;
            beam->trackedEnd = nullptr;
            Keystone::PluginNode* tracking = beam->tracking;
            beam->tracking = nullptr;
            if (tracking != nullptr)
                PluginNode::ReleaseNode(tracking);
        }
        else
            ShootManager::_ResetBeam(*beam);
    }
    m_HeldBeams.clear();
}

// Moves the ends of the held beams and collects the characters they strike. The count can go past
// 4 although only four are stored, so whoever reads the array must limit it, as _RetargetChain
// does.
int32_t WeaponInstance::_SteerHeldBeams(Weapon* weapon, Entity* (&struck)[4], float& height)
{
    int32_t count = 0;
    for (BeamRecord* beam : m_HeldBeams)
    {
        Weapon* beamWeapon = beam->weapon;
        if (beamWeapon == nullptr || beam->timeLeft < 0.0f || beamWeapon->m_BeamPiercing)
            continue;
        const float follow = beamWeapon->m_BeamFollowSource.x;
        // The end covers a fixed share of the remaining way per update: at 0.25, a gap of 8
        // shrinks by 2. A rate of 1 or more puts it right on the aim point.
        if (follow > 0.0f)
            ShootManager::_SetBeamEnd(*beam, beam->end + (m_AimPoint - beam->end) * std::min(follow, 1.0f));
        if (beamWeapon->m_BeamLockAngle > 0.0f && m_Holder != nullptr)
        {
            // Runs after the follow step and overrides its x and z, so a locked target wins; the
            // end keeps its height.
            if (Character* locked = Character::FindNearestInCone(m_Holder, beamWeapon->m_BeamLockAngle,
                                                                 beamWeapon->m_Range, false))
                ShootManager::_SetBeamEnd(*beam,
                                          Vector3{locked->GetPos().x, beam->end.y, locked->GetPos().z});
        }
        Character* hit = beam->firstCharacterHit;
        if (hit == nullptr || hit->IsDeleted())
            continue;
        if (count < 4)
        {
            struck[count] = hit;
            // The height of the hit above the character's position; with several hits the last one
            // stored decides.
            height = beam->end.y - hit->GetPos().y;
        }
        ++count;
    }
    (void)weapon;
    return count;
}

// Starts, retargets and ends the chain that springs from what the held beams strike. It runs only
// while there is something to fire at: releasing the trigger ends it on the next update.
void WeaponInstance::_UpdateChain(Weapon* weapon, float dt, Entity* const (&struck)[4], int32_t struckCount,
                                  float height)
{
    m_ChainTimer += static_cast<uint64_t>(static_cast<double>(dt) * 1000000.0);
    if (!m_Firing)
    {
        if (m_ChainActive || m_ChainTargetCount != 0)
            _StopChain();
        return;
    }
    if (!m_ChainActive)
    {
        if (struckCount > 0)
            _StartChain(weapon, struck, struckCount, height);
        return;
    }
    // Quicker while something is struck, slower to let go.
    if ((m_ChainTimer >= 200000 && struckCount > 0) || m_ChainTimer >= 500000)
    {
        m_ChainTimer = 0;
        _RetargetChain(struck, struckCount, height);
    }
}

// Recomputes the chain's centre and its four end points. With nothing struck it stops the chain
// and returns false, which tells _StartChain not to create beams.
bool WeaponInstance::_RetargetChain(Entity* const (&struck)[4], int32_t struckCount, float height)
{
    if (struckCount <= 0)
    {
        _StopChain();
        return false;
    }
    const int32_t used = std::min(struckCount, 4);
    Vector3 centre{};
    for (int32_t i = 0; i < used; ++i)
        centre += struck[i]->GetPos();
    // The centre is the mean of the struck positions, raised to the height of the hit: characters
    // at x 2 and 4 put it at x 3.
    centre = centre * (1.0f / static_cast<float>(used));
    centre.y += height;
    m_ChainCentre = centre;
    const Vector3 forward = m_Holder != nullptr ? FacingOf(m_Holder) : Vector3{0.0f, 0.0f, 1.0f};
    Character* targets[4] = {};
    m_ChainTargetCount =
        m_Holder != nullptr
            ? Character::FindTargetsInCone(m_Holder, targets, 4, -1, Vector2{centre.x, centre.z},
                                           Vector2{forward.x, forward.z}, 10.0f)
            : 0;
    for (int32_t i = 0; i < 4; ++i)
    {
        Vector3 point =
            i < m_ChainTargetCount && targets[i] != nullptr ? targets[i]->GetPos() + forward * 0.2f : centre;
        // Only a target's position needs raising; the centre, used for the unfilled places,
        // already includes the height.
        if (i < m_ChainTargetCount)
            point.y += height;
        m_ChainPoints[i] = point;
        BeamRecord* beam = m_ChainBeams[i];
        if (beam != nullptr && beam->weapon != nullptr && beam->weapon->m_BeamFollowSource.x > 0.0f)
        {
            const float follow = std::min(beam->weapon->m_BeamFollowSource.x, 1.0f);
            // Beams that already exist drift to their new point by the sub-weapon's follow rate.
            ShootManager::_SetBeamEnd(*beam, beam->end + (point - beam->end) * follow);
        }
    }
    return true;
}

void WeaponInstance::_StartChain(Weapon* weapon, Entity* const (&struck)[4], int32_t struckCount,
                                 float height)
{
    // Set before retargeting, because _StopChain, called from there when nothing is struck, has to
    // be able to clear it again.
    m_ChainActive = true;
    m_ChainTimer = 0;
    if (!_RetargetChain(struck, struckCount, height))
        return;
    ShootManager* shots = ShootManager::Get();
    Weapon* sub = weapon->GetSubWeapon();
    const Vector3 forward = m_Holder != nullptr ? FacingOf(m_Holder) : Vector3{};
    for (int32_t i = 0; i < 4; ++i)
    {
        // A record the ring gave to another shot since is not ours to reset.
        if (m_ChainBeams[i] != nullptr && m_ChainBeams[i]->tracking == this)
            ShootManager::_ResetBeam(*m_ChainBeams[i]);
        m_ChainBeams[i] = nullptr;
        if (sub == nullptr || shots == nullptr)
            continue;
        BeamRecord* beam = shots->AddBeam(m_ChainPoints[i], m_ChainCentre, sub, 1.0f);
        // Each new end drifts by its follow rate toward the next target.
        m_ChainPoints[i] = i < m_ChainTargetCount ? m_ChainCentre : m_ChainCentre + forward * 0.2f;
        if (beam == nullptr)
            continue;
        m_ChainBeams[i] = beam;
        if (m_Holder != nullptr && m_Holder->IsPlayer())
            beam->owner = m_Holder->GetNetworkID();
        // The record will hold addresses of this instance's centre and points, so its tracking
        // pointer owns a reference that keeps them alive.
        AddRef();
        beam->tracking = this;
        beam->trackedSource = &m_ChainCentre;
        beam->trackedEnd = &m_ChainPoints[i];
        if (EffectEntity* end = Weapon::SpawnBeamEndFX(sub, beam->end, Quaternion{}))
        {
            // In continuous fire the record keeps the end effect with a reference of its own;
            // otherwise the effect gets 5 seconds to live.
            if (weapon->m_TriggerType == Weapon::TRIGGER_CONTINUOUS)
            {
                end->AddRef();
                beam->endEffect = end;
            }
            else
                end->SetMaxLifeTime(5.0f);
        }
    }
}

// Resets only the records that still track this instance and forgets all four pointers. Calling it
// with no chain running changes nothing, so StopShooting need not check.
void WeaponInstance::_StopChain()
{
    for (BeamRecord*& beam : m_ChainBeams)
    {
        if (beam != nullptr && beam->tracking == this)
            ShootManager::_ResetBeam(*beam);
        beam = nullptr;
    }
    m_ChainActive = false;
    m_ChainTargetCount = 0;
}

void WeaponInstance::_ReleaseHeldSprays()
{
    for (SprayRecord* spray : m_HeldSprays)
    {
        // Sprays are ended at once, without the fade that beams get.
        spray->owner = -1;
        spray->timeLeft = -1.0f;
        spray->source = nullptr;
        spray->target = nullptr;
        if (Weapon* weapon = spray->weapon)
        {
            // The field is emptied before the reference is given back, so the record never points
            // at a node that may be gone.
            spray->weapon = nullptr;
            PluginNode::ReleaseNode(weapon);
        }
        if (PluginNode* tracking = spray->tracking)
        {
            spray->tracking = nullptr;
            PluginNode::ReleaseNode(tracking);
        }
    }
    m_HeldSprays.clear();
}

// Ends a burst or a charge. It may also be called when nothing is firing, as onDetach does: the
// after-fire effect then stays out, and the rest finds nothing to release.
void WeaponInstance::StopShooting()
{
    Weapon* weapon = GetWeapon();
    if (m_LoopSoundPlaying)
    {
        if (auto* sound = FastCast<SoundInstance>(m_ShootSound))
            sound->Stop(0.0f);
        m_LoopSoundPlaying = false;
    }
    // Has to come before m_Firing is cleared, since only a weapon that was firing gets this
    // effect.
    if (m_Firing && weapon != nullptr)
        _KeepShotEffect(Weapon::SpawnAfterFireFX(weapon, m_Origin, m_Rotation), 5.0f);
    m_Firing = false;
    m_Charging = false;
    if (auto* model = FastCast<SkinModelInstance>(_BoundModel()))
    {
        // Only a shot's animation stops: animation 0 is the model's own loop.
        if (m_FireAnimation > 0)
            model->StopAnim(m_FireAnimation, 0.25f, 0.0f);
        model->SetTimeFactor(1.0f);
    }
    _ReleaseHeldBeams();
    _ReleaseHeldSprays();
    if (weapon != nullptr && weapon->m_TriggerType == Weapon::TRIGGER_CONTINUOUS)
    {
        // A new continuous burst counts its ammunition from zero. Other weapons keep their timer,
        // so letting go of the trigger does not change the wait for the next shot.
        m_FireTimer = 0;
        for (EffectEntity* effect : m_ShotEffects)
        {
            if (effect != nullptr && !effect->IsDeleted() && !effect->IsEnding())
                effect->_Stop(5.0f);
        }
    }
    _StopChain();
}

void WeaponInstance::OpenFire(const SValue& a, const SValue& b, const SValue& c)
{
    auto isNone = [](const SValue& v) { return v.GetType() == VT_NONE || v.GetType() == VT_VOID; };
    // Scripts hand vectors over as four components and numbers as floats.
    auto isVector = [](const SValue& v) { return v.GetType() == VT_VECTOR3 || v.GetType() == VT_VECTOR4; };
    auto isNumber = [](const SValue& v) { return v.GetType() == VT_INT || v.GetType() == VT_FLOAT; };
    // The default target, straight ahead of the holder; without a holder there is none, and no
    // shot is fired.
    auto ahead = [this](Vector3& out)
    {
        if (m_Holder == nullptr)
            return false;
        out = m_Holder->GetPos() + FacingOf(m_Holder) * kDefaultAimDistance;
        return true;
    };
    Vector3 target;
    int32_t animation = 1;
    bool charge = true;
    // Counting ends at the first missing value, so a gap hides whatever follows it.
    const int count = isNone(a) ? 0 : (isNone(b) ? 1 : (isNone(c) ? 2 : 3));
    switch (count)
    {
        case 0:
            if (!ahead(target))
                return;
            break;
        case 1:
            if (isVector(a))
                target = a.ToVector3();
            else if (isNumber(a))
            {
                // A single number picks the animation, with the target straight ahead. A single
                // value of another type fires nothing.
                if (!ahead(target))
                    return;
                animation = a.ToInt();
            }
            else
                return;
            break;
        case 2:
            if (isVector(a))
            {
                target = a.ToVector3();
                // A bool in second place is the charge flag and selects animation 0, which
                // _PlayFireAnimation turns away; other values there are the animation.
                if (b.GetType() == VT_BOOL)
                {
                    animation = 0;
                    charge = b.ToBool();
                }
                else
                    animation = b.ToInt();
            }
            else
            {
                // This form aims along the instance's own position and rotation, so it also works
                // without a holder.
                target = m_Pos + Rotate(m_Rot, Vector3{0.0f, 0.0f, kDefaultAimDistance});
                animation = a.ToInt();
                charge = b.ToBool();
            }
            break;
        default:
            // Three values are converted as they come, in the order target, animation, charge,
            // without looking at their types.
            target = a.ToVector3();
            animation = b.ToInt();
            charge = c.ToBool();
            break;
    }
    Shoot(target, this, 0, animation, charge);
}
