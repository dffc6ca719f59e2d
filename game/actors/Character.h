// Character: the game actor of every creature, hostage, turret and player. It carries the
// creature's values (type, health, body heat, speed, turning, weapons, physics body, model),
// an action state (CharacterActions) that actions, the AI, input and the network fill with
// requests, and the effects attached to it. Every frame it steps its actions and moves
// (onUpdate, Move), and its effects follow it or a bone of its model (Update).
//
// Creature types name 128 slots; 96 to 104 are the playable characters and 4 the hostage. Two
// characters are enemies when exactly one is a player creature (hostages are nobody's enemy);
// weapons and effect zones pick their victims by the attacker's target filter.
//
// It joins the map's registry, the game's active lists and the AI when it enters a scene and
// leaves all of them, in reverse, when it goes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/Lock.h"
#include "engine/kernel/Math.h"
#include "engine/kernel/ScriptValue.h"
#include "engine/scene/EntityRef.h"
#include "game/actors/GameActor.h"
#include "game/ai/NavGrid.h"
#include "game/combat/CharacterActions.h"

class AIController;
class CreatureSpawner;
class EffectEntity;
class PlayerController;
class Weapon;

namespace Keystone
{
class GUIGameActorHealth;
class Resource;
class ResourceInstance;
class SkinModelInstance;
} // namespace Keystone

class Character : public GameActor
{
    KS_PLUGIN_CLASS(Character, Keystone::ClassKeys::Character)
    KS_PROTOTYPE(Character)

public:
    static constexpr int32_t kCreatureTypeCount = 128;
    static constexpr int32_t kAITypeCount = 19;
    static constexpr int32_t kDamageTypeFactorCount = 8;
    static constexpr int32_t kSecondaryWeaponCount = 10;
    static constexpr int32_t kMiscResCount = 4;
    static constexpr int32_t kChildCount = 4;
    static constexpr int32_t kHostage = 4;
    static constexpr int32_t kFirstPlayerCreature = 96;
    static constexpr int32_t kLastPlayerCreature = 104;

    enum TargetFilter : int32_t
    {
        FILTER_ENEMIES_ONLY = 0,
        FILTER_ALL = 1,
        FILTER_ALLIES_ONLY = 2
    };

    // Null-terminated name tables of the enum attributes.
    static const char* const kCreatureTypeNames[kCreatureTypeCount + 1];
    static const char* const kAITypeNames[kAITypeCount + 1];
    static const char* const kDamageTypeNames[8];

    // An effect carried by the character.
    struct AttachedFX
    {
        EffectEntity* effect = nullptr; // one reference held
        Keystone::Vector3 offset;
        Keystone::Quaternion rotation;
        int32_t bone = -1;
    };

    Character();
    ~Character() override;

    const char* GetDescription() const override { return "Character"; }
    void Declare(const char* key) override;
    void Update() override;
    void onUpdate() override;
    // The scene asks a couple of objects ahead: the action state's lines, which every frame's
    // step reads (the character itself is two kilobytes, its actions far from its first line).
    void PrefetchForUpdate() const override { m_Actions.PrefetchStep(); }
    void onAddToScene(Keystone::Scene* scene) override;
    void onRemoveFromScene(Keystone::Scene* scene) override;
    void Restart() override;
    bool IsStoreable() const override;

    // --- Operations added by characters --------------------------------------------------------
    // Rebinds what hangs on the model after "Model", "ModelVariation" or "CreatureType" changed.
    virtual void onChangeModel(bool fullChange);
    // The character leaves the game after its death.
    virtual void OnDie();
    // One frame of locomotion: turning, walking, push, network correction, integration. dt in
    // seconds; velocity comes in as (0, 0) and leaves as this frame's velocity. True when the
    // character turned, moved or has a velocity.
    virtual bool Move(float& dt, Keystone::Vector2& velocity);
    virtual bool IsPlayer() const { return false; }

    // --- Side rules ------------------------------------------------------------------------------
    static bool IsPlayerCreature(int32_t creatureType);
    static bool AreEnemies(int32_t typeA, int32_t typeB);
    // Same side as the other character (equal "TeamID"); without one, whether this character is
    // a creature (not a player creature).
    bool IsSameTeam(const Character* other) const;
    // Whether the victim is hit under the attacker's filter (0 enemies only, 1 all, 2 allies).
    static bool PassesTargetFilter(const Character* attacker, int32_t filter, const Character* victim);

    // --- What the AI reads of a character ----------------------------------------------------------
    int32_t GetStage() const { return m_Stage; }
    bool IsUnTargeteable() const { return m_UnTargeteable; }
    float GetAwarenessRadius() const { return m_AwarenessRadius; }
    float GetShootRange() const { return m_ShootRange; }
    float GetPFTargetOffset() const { return m_PFTargetOffset; }
    Keystone::ResourceInstance* GetWeapon() const { return m_Weapon; }
    // Secondary weapon i (0 to 9), or null.
    Keystone::ResourceInstance* GetSecondaryWeapon(int32_t i) const
    {
        return i >= 0 && i < kSecondaryWeaponCount ? m_SecondaryWeapons[i] : nullptr;
    }
    // The ground position (x, z).
    Keystone::Vector2 GetGroundPos() const { return {m_Pos.x, m_Pos.z}; }
    // The local input controller of a player character, else null.
    virtual PlayerController* GetPlayerController() const { return nullptr; }

    // --- Attached effects ------------------------------------------------------------------------
    // Attaches the effect at the offset and rotation, to the named bone of the model when there
    // is one; false (nothing kept) when the bone is required but missing.
    bool AttachFX(const Keystone::Vector3& offset, EffectEntity* effect, const char* bone,
                  const Keystone::Quaternion& rotation, bool boneRequired);
    // Stops the first attached effect of the template that is not ending yet.
    bool KillFX(Keystone::Scriptable* effectTemplate, float fade);
    bool HasFX(Keystone::Scriptable* effectTemplate);
    // Stops every attached effect with the fade and lets it go.
    void StopAllFX(float fade);
    std::vector<AttachedFX> CopyAttachedFX();
    std::size_t GetAttachedFXCount();

    // --- Animation channels ----------------------------------------------------------------------
    // Three channels each hold one animation of the skinned model; playing another on a channel
    // stops the one it held.
    void ResumeChannelAnimations();
    void PauseChannelAnimations();
    void PlayAnimation(int32_t channel, int32_t animation, float fade, bool loop, float delay);
    void BlendAnimation(int32_t channel, int32_t animation, float weight, float fade, bool loop, float delay);
    void StopAnimation(int32_t channel, int32_t animation, float fade, float delay);
    void StopAnimationChannel(int32_t channel, float fade, float delay);
    // The animation a channel holds (-1: none) and whether it loops.
    int32_t GetChannelAnimation(int32_t channel) const { return m_Channels[channel].animation; }
    bool IsChannelLooping(int32_t channel) const { return m_Channels[channel].loop; }

    // --- Creature values and scores ---------------------------------------------------------------
    // On entering a scene: "SetCreatureValues" for a character not saved with the level, the AI
    // type, the spawner's scripts, the home position, facing, maximum health and body heat.
    void ApplyCreatureValues();
    // Points for a hit of the player slot on the victim: "EnemyScoreTable" of its type x amount.
    static void ScoreHit(Character* victim, int32_t playerSlot, float amount);
    // The local player killed this character: a kill and "FinalBlowPointsFactor" x its maximum
    // health in points; the kill record gets (a, b) (creature type, damage type) and whether it
    // burned.
    void ScoreKill(int32_t a, int32_t b);
    bool IsTemplateApplied() const { return m_TemplateApplied; }
    const Keystone::Vector2& GetSpawnPosition() const { return m_SpawnPosition; }
    float GetInitialBodyHeat() const { return m_InitialBodyHeat; }
    float GetBodyHeat() const { return m_BodyHeat; }
    // What the body-heat and affliction actions read and write every step.
    void SetBodyHeat(float heat) { m_BodyHeat = heat; }
    float GetBodyHeatRecovery() const { return m_BodyHeatRecovery; }
    float GetDamageTypeFactor(int32_t index) const
    {
        return index >= 0 && index < kDamageTypeFactorCount ? m_DamageTypeFactors[index] : 0.0f;
    }
    bool IsSaveable() const { return m_Saveable; }
    bool UsesSpawnerSpawnFx() const { return m_UseSpawnerSpawnFx; }

    // --- Hits and damage (weapons are the master Weapon resources, read by Weapon::ReadHitValues)
    static constexpr int32_t kNoDamageType = 128; // also -1: characters that take no damage
    float OnHit(int32_t kind, const void* hit, const void* extra) override;
    // The handlers of each kind of shot, from the fields of its record.
    float HitByExplosion(const Keystone::Vector3& centre, Keystone::Resource* weapon, int32_t shooterID);
    float HitByBullet(const Keystone::Vector3& position, const Keystone::Vector3& direction,
                      Keystone::Resource* weapon, int32_t shooterID);
    float HitByBeam(const Keystone::Vector3& start, const Keystone::Vector3& end, Keystone::Resource* weapon,
                    int32_t shooterID);
    float HitByMesh(const Keystone::Vector3& position, const Keystone::Vector3& velocity,
                    Keystone::Resource* weapon, int32_t shooterID);
    float HitBySpray(const Keystone::Vector3& source, Keystone::Resource* weapon, int32_t shooterID);
    // 0 without a weapon or when the weapon's filter spares the victim; the friendly-fire factor
    // between team mates; else 1.
    static float GetDamageFactorFrom(Keystone::Resource* weapon, Character* attacker, Character* victim);
    float ApplyWeaponHit(float factor, Keystone::Resource* weapon, const Keystone::Vector3& direction,
                         int32_t attackerID, bool forced, float forcedDamage, float forcedHealth);
    float ApplyDamage(int32_t damageType, float amount, float angle, Keystone::Resource* weapon,
                      int32_t attackerID, bool continuous, bool forced, bool send, float forcedHealth);
    // What raises this character's hits now: its ultra running (here, or as the machine that
    // steers it reports) and, for a player, its active damage power-ups.
    struct HitMeans
    {
        bool ultra = false;
        float weaponFactor = 1.0f; // power-up factor of weapon hits
        float meleeFactor = 1.0f;  // of melee hits
    };
    HitMeans GetHitMeans() const;
    // What this character can deal the victim with those means, the victim's own factors
    // included: the most one hit takes off, and the most its hits take off in a second at the
    // pace its weapons fire (a blast, the grenade's and the ultra's, once). Its means: the weapons
    // it holds (with what their impacts release), its grenade, its melee and charge actions, and
    // the ultra weapons while the means say its ultra runs. A weapon whose filter spares the
    // victim, or melee on its own side, counts nothing.
    struct HitReach
    {
        float largest = 0.0f;
        float perSecond = 0.0f;
    };
    HitReach GetHitReach(const Character& victim, const HitMeans& means) const;
    // The most this character's own state multiplies a hit it takes: its hit factor (of any of
    // its actions), its damage-type factors, its defence.
    float GetLargestDamageFactor() const;
    void ChangeBodyHeat(float delta, bool direct);
    void ApplyPendingHeat();
    void ResetBodyHeat();
    float GetPendingHeat() const { return m_PendingHeat; }
    float GetHeatTimer() const { return m_HeatTimer; }
    // Marks the character dead and asks for the death action in its style.
    void Die(bool direct, bool ultra);
    // Blood for a hit from the direction: the character's blood effect (or a blood particle) and
    // a pool on the ground beside it when it has a splat material.
    void SpawnBloodFX(const Keystone::Vector3& direction);
    // A bullet's blood marks: one on the character where it struck (position, direction of
    // the shot, normalised) and one on what lies up to 5 units behind; only with a splat material.
    void SpawnBloodSplats(const Keystone::Vector3& position, const Keystone::Vector3& direction);
    // How many times the character bled (whether or not an effect could be made).
    int32_t GetBloodCount() const { return m_BloodCount; }

    // --- Target queries (over the game's active characters, under its list lock) -------------
    // Up to capacity characters in the 45-degree half-angle cone within the radius, nearest
    // first; teamMode 0 or more keeps that "TeamID", -1 the searcher's enemies, below -1 its side.
    static int32_t FindTargetsInCone(const Character* searcher, Character** out, int32_t capacity,
                                     int32_t teamMode, const Keystone::Vector2& origin,
                                     const Keystone::Vector2& direction, float radius);
    // The nearest enemy (or ally, for a weapon that affects only allies) within 20 units in the
    // 15-degree half-angle cone along the direction.
    static Character* FindAimTarget(const Character* character, float directionX, float directionZ);
    // The nearest character in the cone of the half angle along the character's facing within
    // the range: interactive ones, or of another team (the same one for an allies' weapon).
    static Character* FindNearestInCone(const Character* character, float halfAngleDegrees, float range,
                                        bool interactiveOnly);
    // Where to aim to meet the target (or, without one, what lies 100 units ahead).
    static Keystone::Vector3 PredictAimPoint(const Character* shooter, Keystone::Entity* target,
                                             const Keystone::Vector3& origin);
    // --- Gear ---------------------------------------------------------------------------------------
    // "Size": the bodies take the size, the model its offset, and "CharSize" the value.
    void Size(const Keystone::Vector2& size);
    // "DropWeapon": a player lets its equipped weapon fall (a short-lived physics box) and frees
    // its slot; other characters do nothing.
    void DropWeapon();
    // "GetBoneTransform": "Pos" and "Rot" of the bone in the world, or an empty struct.
    Keystone::StructValue GetBoneTransform(const std::string& bone);
    bool IsWithinReach(Keystone::Entity* target, float reach);
    bool IsPointWithinReach(const Keystone::Vector3& point, float reach) const;
    // The first entity between the character and the muzzle of the weapon it holds (a little
    // beyond it): a weapon poking through a wall must not fire from the far side. Empty without
    // a weapon model or when nothing is in the way.
    Keystone::EntityRef TraceFromWeapon();
    void HideWeaponModel() { _SetWeaponModelAlpha(0.0f); }
    void ShowWeaponModel() { _SetWeaponModelAlpha(1.0f); }
    // The value itself when it holds a Weapon master, else none (the weapon slots take nothing
    // else).
    static Keystone::SValue WeaponValue(const Keystone::SValue& value);

    // Fades the character with its attached effects.
    void SetAlphaFactor(float alpha);
    // "ShootUltra": fires the weapon from the weapon bone (else the character's place) at a point
    // 10 units ahead: bullets (a horizontal fan for several), mesh projectiles or an explosion.
    void ShootUltra(Keystone::Scriptable* weaponObject);
    // The master weapon of "Weapon", or null.
    Keystone::Resource* GetWeaponResource() const;

    // --- Script-facing operations ----------------------------------------------------------------
    void SetHealth(float health, float maximum);
    void SetChild(int32_t index, Keystone::Scriptable* child);
    Keystone::Entity* GetChild(int32_t index);
    void Kill();
    // The mission's end stops the creatures where they stand (Map::StopAllCreatures).
    void SetDeadFlag(bool dead) { m_Dead = dead; }
    // Plays the named sound at the character through its Lua side ("this._L.Play3D").
    void Play3D(const std::string& sound);
    float GetYaw() const;
    float GetHealthPercentual() const;

    // --- State -------------------------------------------------------------------------------------
    int32_t GetCreatureType() const { return m_CreatureType; }
    void SetCreatureType(int32_t type);
    int32_t GetTeamID() const { return m_TeamID; }
    float GetHealth() const { return m_Health; }
    float GetSpeed() const { return m_Speed; }
    float GetTurnRate() const { return m_TurnRate; }
    float GetWeight() const { return m_Weight; }
    float GetMeleeRange() const { return m_MeleeRange; }
    bool IsInteractuable() const { return m_Interactuable; }
    void SetInteractuable(bool on) { m_Interactuable = on; }
    bool GetShowHealth() const { return m_ShowHealth; }
    bool IsDead() const { return m_Dead; }
    const Keystone::Vector2& GetCharSize() const { return m_CharSize; }
    Keystone::ResourceInstance* GetModel() const { return m_aModel; }
    Keystone::ResourceInstance* GetPhysicBody() const { return m_PhysicBody; }
    Keystone::ResourceInstance* GetPhysicBodyAux() const { return m_PhysicBodyAux; }
    Keystone::ResourceInstance* GetWeaponInstance() const { return m_Weapon; }
    CharacterActions& GetActions() { return m_Actions; }
    const Keystone::Vector2& GetForward() const { return m_Forward; }
    // Turns the character to the yaw (degrees) at once, its facing with it.
    void SetYaw(float degrees);
    void SetHeading(float degrees) { SetYaw(degrees); }
    // A group command: for the seconds the character stands where it is (its movement cleared),
    // takes no hit, steps no action and its animations hold still.
    void PauseFor(float seconds);
    float GetPauseTime() const { return m_Actions.GetPauseTime(); }
    float GetMeleeDamage() const { return m_MeleeDamage; }
    bool IsInvulnerable() const { return m_Invulnerable; }
    const Keystone::Vector2& GetVelocity() const { return m_Velocity; }
    Keystone::Vector2& Push() { return m_Push; }
    float& PushAge() { return m_PushAge; }
    const Keystone::Vector3& GetModelOffset() const { return m_ModelOffset; }
    void SetModelOffset(const Keystone::Vector3& offset) { m_ModelOffset = offset; }
    float GetCurrentSpeed() const { return m_CurrentSpeed; }
    float GetStuckTime() const { return m_StuckTime; }
    uint64_t GetAliveClockUs() const { return m_AliveClockUs; }
    float GetMaxHealth() const { return m_MaxHealth; }
    bool IsNoMovement() const { return m_NoMovement; }
    void SetNoMovement(bool on) { m_NoMovement = on; }
    bool IsInGroundEffect() const { return m_InGroundEffect; }
    bool HasHealthBar() const { return m_HealthBar != nullptr; }
    // The bar over the character while "ShowHealth" is on, else null.
    Keystone::GUIGameActorHealth* GetHealthBar() const { return m_HealthBar.get(); }
    AIController* GetAIController() const { return m_AIController; }
    // Takes the character off the AI manager once (which deletes its controller) and forgets the
    // controller, so no later step unregisters it again or reaches the deleted one.
    void ReleaseAIController();
    CreatureSpawner* GetSpawner() const { return m_Spawner; }
    void SetSpawner(CreatureSpawner* spawner) { m_Spawner = spawner; }
    // True for a creature whose spawner hands out nothing ("DistributionType" 3): its death calls
    // no "Drop". Kept past the moment the creature leaves its spawner, which a lethal hit does
    // before the death runs.
    bool DropsNothing() const;
    // Set for a creature of the survival system.
    bool IsSurvivalCreature() const { return m_SurvivalCreature; }
    void SetSurvivalCreature(bool on) { m_SurvivalCreature = on; }
    // Written by the network layer when the owner machine reports this character's position.
    void SetNetworkTarget(const Keystone::Vector2& target, bool valid)
    {
        m_NetworkTarget = target;
        m_NetworkTargetValid = valid;
    }
    const Keystone::Vector2& GetNetworkTarget() const { return m_NetworkTarget; }
    bool IsNetworkTargetValid() const { return m_NetworkTargetValid; }
    // The model when it is a skinned-model instance, else null.
    Keystone::SkinModelInstance* GetSkinModel() const;
    // "WeaponBone": the bone a held weapon follows (read every frame, so no lookup by name).
    const Keystone::String& GetWeaponBone() const { return m_WeaponBone; }
    // The character's weight on the navigation grid, kept by the map's movement step.
    NavFootprint& GetNavFootprint() { return m_NavFootprint; }

    // --- Attribute setters ---------------------------------------------------------------------
    void SetCreatureTypeCB(const Keystone::SValue& value, uint32_t index);
    // "TeamID": stored, and kept on the actor's place.
    void SetTeamIDCB(const Keystone::SValue& value, uint32_t index);
    void SetModelVariationCB(const Keystone::SValue& value, uint32_t index);
    void SetModelCB(const Keystone::SValue& value, uint32_t index);
    void SetBloodFXCB(const Keystone::SValue& value, uint32_t index);
    void SetCharacterTemplateCB(const Keystone::SValue& value, uint32_t index);
    void SetBodyHeatCB(const Keystone::SValue& value, uint32_t index);
    void SetWeaponCB(const Keystone::SValue& value, uint32_t index);
    void SetWeaponModelCB(const Keystone::SValue& value, uint32_t index);
    void SetSecondaryWeaponsCB(const Keystone::SValue& value, uint32_t index);
    void SetSecondaryWeaponModelsCB(const Keystone::SValue& value, uint32_t index);
    void SetMeleeDamageTypeCB(const Keystone::SValue& value, uint32_t index);
    void SetGrenadeCB(const Keystone::SValue& value, uint32_t index);
    void SetAITypeCB(const Keystone::SValue& value, uint32_t index);
    void SetCharSizeCB(const Keystone::SValue& value, uint32_t index);
    void SetPhysicBodyCB(const Keystone::SValue& value, uint32_t index);
    void SetPhysicBodyAuxCB(const Keystone::SValue& value, uint32_t index);
    void SetMiscResCB(const Keystone::SValue& value, uint32_t index);

    // "RunAction" and "RunActionInt": run the action type with the values the script gives after
    // it (left-out ones are VT_NONE), read as floats or as integers.
    void RunScriptAction(int32_t type, const Keystone::SValue& p1, const Keystone::SValue& p2,
                         const Keystone::SValue& p3, const Keystone::SValue& p4);
    void RunScriptActionInt(int32_t type, const Keystone::SValue& p1, const Keystone::SValue& p2,
                            const Keystone::SValue& p3, const Keystone::SValue& p4);
    // "AddFX": attaches an effect made from the template, at the bone when one is named (with
    // boneRequired, none when the skinned model lacks that bone); the effect, or null.
    Keystone::Scriptable* AddScriptFX(Keystone::Scriptable* effectTemplate, const std::string& bone,
                                      const Keystone::Vector3& offset, const Keystone::Quaternion& rotation,
                                      bool boneRequired);
    // Registered with no arguments although their signature names one (see Declare).
    static Keystone::SValue& ModelOffsetZ_f(Keystone::Scriptable* self, Keystone::SValue& result,
                                            uint32_t argCount, const Keystone::SValue* args);
    // Registered with no arguments; the first one a call gives is the alpha (1 without one).
    static Keystone::SValue& SetAlphaFactor_f(Keystone::Scriptable* self, Keystone::SValue& result,
                                              uint32_t argCount, const Keystone::SValue* args);
    static Keystone::SValue& ModelOffsetX_f(Keystone::Scriptable* self, Keystone::SValue& result,
                                            uint32_t argCount, const Keystone::SValue* args);

protected:
    // What a kind of character sets for the common locomotion step.
    struct MoveTerms
    {
        float turnScale = 1.0f;    // multiplies the turn step
        float speed = 0.0f;        // walking speed of this frame
        float currentSpeed = 0.0f; // the speed the character reports while walking
        bool correct = false;      // takes the owner machine's position correction
    };
    // Turning, walking, push, network correction and integration with those terms.
    bool _Locomote(float& dt, Keystone::Vector2& velocity, const MoveTerms& terms);
    // Stores an object attribute by the instance rule (a master makes an instance, an instance
    // is copied, null empties); attached to the character when attach is set.
    void _SetObject(const char* name, Keystone::ResourceInstance*& slot, const Keystone::SValue& value,
                    uint32_t index, bool attach);
    void _UpdateModelBox();
    void _UpdateHostage();
    void _UpdateHealthBar();
    void _UpdateEffectZones(float dt);
    void _UpdateGroundEffect();
    void _PlaceAttachedFX(AttachedFX& record);
    void _ApplyHostageColours(Keystone::SkinModelInstance* model);
    void _PlaceModel(const Keystone::Vector3& position);
    void _SetWeaponModelAlpha(float alpha);
    void _ResetChannels();
    // Tells the spawner the creature is gone and forgets it, remembering whether it drops.
    void _LeaveSpawner();
    void _ReleaseChildren();
    // The skinned model for a channel operation: null (logged for the operation, 0 play, 1 blend,
    // 2 stop, 3 stop channel, when the model is of another kind) without one or for a channel
    // outside 0 to 2.
    Keystone::SkinModelInstance* _ChannelModel(uint32_t channel, int32_t site);

    // --- Attributes ----------------------------------------------------------------------------
    int32_t m_CreatureType = 5;
    int32_t m_ModelVariation = 0;
    Keystone::ResourceInstance* m_aModel = nullptr;
    Keystone::ResourceInstance* m_BloodFX = nullptr;
    Keystone::ResourceInstance* m_SplatMaterial = nullptr;
    Keystone::ResourceInstance* m_CharacterTemplate = nullptr;
    int32_t m_TeamID = 0;
    int32_t m_Stage = 0;
    float m_Health = 100.0f;
    float m_BodyHeat = 100.0f;
    float m_BodyHeatRecovery = 0.0f;
    float m_Speed = 4.0f;
    float m_TurnRate = 4.0f;
    float m_Weight = 1.0f;
    float m_AwarenessRadius = 50.0f;
    float m_DamageTypeFactors[kDamageTypeFactorCount] = {};
    bool m_Interactuable = false;
    bool m_Invulnerable = false;
    bool m_UnTargeteable = false;
    bool m_ShowHealth = false;
    bool m_UseSpawnerSpawnFx = false;
    bool m_Saveable = true;
    // Runtime state kept beside the values target searches read, so that a search touches as
    // little of each character as it can.
    bool m_Dead = false;
    // Beside the dead flag: the survival count reads both for every active character each frame.
    bool m_SurvivalCreature = false;
    Keystone::ResourceInstance* m_Weapon = nullptr;
    Keystone::ResourceInstance* m_WeaponModel = nullptr;
    Keystone::String m_WeaponBone;
    Keystone::ResourceInstance* m_SecondaryWeapons[kSecondaryWeaponCount] = {};
    Keystone::ResourceInstance* m_SecondaryWeaponModels[kSecondaryWeaponCount] = {};
    float m_ShootRange = 15.0f;
    float m_MeleeRange = 2.0f;
    float m_MeleeDamage = 10.0f;
    int32_t m_MeleeDamageType = 0;
    Keystone::ResourceInstance* m_Grenade = nullptr;
    int32_t m_AIType = 0;
    float m_PFTargetOffset = 1.0f;
    int32_t m_BloodCount = 0;
    Keystone::Vector2 m_CharSize{0.5f, 1.8f};
    Keystone::ResourceInstance* m_PhysicBody = nullptr;
    Keystone::ResourceInstance* m_PhysicBodyAux = nullptr;
    Keystone::ResourceInstance* m_MiscRes[kMiscResCount] = {};

    // --- Runtime state -----------------------------------------------------------------------------
    CharacterActions m_Actions;
    Keystone::Vector2 m_Forward{0.0f, 1.0f};
    Keystone::Vector2 m_SpawnPosition;
    Keystone::Vector2 m_Velocity;
    Keystone::Vector2 m_Push;
    Keystone::Vector3 m_ModelOffset{0.0f, 1.0f, 0.0f};
    float m_PushAge = 0.0f;
    float m_CurrentSpeed = 0.0f;
    float m_MaxHealth = 0.0f;
    float m_InitialBodyHeat = 0.0f;
    float m_StuckTime = 0.0f;
    float m_HeatTimer = 0.0f;
    float m_PendingHeat = 0.0f;
    uint64_t m_AliveClockUs = 0;
    Keystone::Vector2 m_NetworkTarget;
    bool m_NetworkTargetValid = false;
    bool m_NoMovement = false;
    bool m_TemplateApplied = false;
    // Set by the first "CreatureType" set: until then the default type's model was never asked for.
    bool m_CreatureTypeSet = false;
    int32_t m_Marker = -1;
    Keystone::EntityRef m_Children[kChildCount];
    CreatureSpawner* m_Spawner = nullptr;
    bool m_SpawnerDropsNothing = false;
    AIController* m_AIController = nullptr;
    std::vector<AttachedFX> m_AttachedFX;
    Keystone::RecursiveSpinLock m_FXLock;
    std::unique_ptr<Keystone::GUIGameActorHealth> m_HealthBar;
    bool m_InGroundEffect = false;
    bool m_SceneReference = false;
    struct AnimChannel
    {
        int32_t animation = -1;
        bool loop = false;
    };
    AnimChannel m_Channels[3];
    NavFootprint m_NavFootprint; // NavGridCell and the weight it added there
};
