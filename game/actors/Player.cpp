/*
 * Turns controller input, inventory contents and animation events into what a human player's
 * character does, aims at and shows. onUpdate drives it in a fixed order: controller, ammunition,
 * the base character step, ground marker and camera, then aim point and reticle, which so work
 * from the position that step left. The aim target lives in m_TargetPosition and feeds the
 * reticle, while m_AimPoint is worked out separately along the facing. Weapon slots hold network
 * ids, which are turned back into weapon resources only when a slot is equipped. Entering the
 * scene makes the local player's reticle; leaving it lets go of reticle, slot link and inventory,
 * so later code must accept each of them as null.
 */
#include "game/actors/Player.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "engine/audio/SoundManager.h"
#include "engine/geometry/SkinModelInstance.h"
#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Format.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Plugins.h"
#include "engine/kernel/Random.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceManager.h"
#include "engine/scene/Camera.h"
#include "engine/scene/EntityTemplate.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "engine/scene/UserData.h"
#include "game/actors/Inventory.h"
#include "game/actors/PlayerController.h"
#include "game/combat/EffectEntity.h"
#include "game/combat/Weapon.h"
#include "game/combat/WeaponInstance.h"
#include "game/flow/Game.h"
#include "game/frontend/GameGUI.h"
#include "game/map/Map.h"

using namespace Keystone;

namespace
{

bool IsFinite(const Vector3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

Scene* CurrentScene()
{
    SceneManager* scenes = SceneManager::Get();
    return scenes != nullptr ? scenes->GetCurrentScene() : nullptr;
}

// The resource of that name among the managers of what entities show.
Resource* FindEntityResource(const char* name)
{
    // The order of the keys matters: when two managers know the same name, the earlier one wins. A
    // manager that is not registered, or is not a ResourceManager, is passed over.
    for (const char* key :
         {"MeshResourceManager", "SkinModelManager", "ParticleManager", "EntityTemplateManager", "UserDataManager"})
    {
        auto* manager = dynamic_cast<ResourceManager*>(Plugins::Get(key));
        if (manager == nullptr)
            continue;
        if (Resource* resource = manager->FindResource(name))
            return resource;
    }
    return nullptr;
}

Resource* FindMaterial(const char* name)
{
    auto* materials = dynamic_cast<ResourceManager*>(Plugins::Get("MaterialManager"));
    return materials != nullptr ? materials->FindResource(name) : nullptr;
}

// The material a model instance draws with, or null.
Scriptable* MaterialOf(Scriptable* model)
{
    // The attribute is looked up before it is read, so a model of a class without "Material" gives
    // null just as a model without a material does. Callers that must tell the two apart check
    // FindAttribute themselves.
    if (model == nullptr || Scriptable::FindAttribute(model, "Material") == nullptr)
        return nullptr;
    return Scriptable::GetAttribute(model, "Material", 0).AsObject();
}

// A fired material instance is the one that draws occluded parts and the colour mask.
bool IsFiredMaterial(Scriptable* material)
{
    return material != nullptr && Scriptable::FindAttribute(material, "RenderOccluded") != nullptr;
}

Resource* WeaponOf(ResourceInstance* instance)
{
    return instance != nullptr ? instance->GetMaster() : nullptr;
}

Scriptable* ObjectOf(Resource* resource, const char* attribute)
{
    // Accepts a null resource, so callers can pass on the result of WeaponOf or GetMaster
    // unchecked and test only the final object.
    if (resource == nullptr || Scriptable::FindAttribute(resource, attribute) == nullptr)
        return nullptr;
    return resource->Get(attribute).AsObject();
}

float Distance2D(const Vector3& a, const Vector3& b)
{
    const float dx = a.x - b.x;
    const float dz = a.z - b.z;
    return std::sqrt(dx * dx + dz * dz);
}

} // namespace

Player::Player()
{
    // The cast gives null when the class key yields no Inventory, which is why the methods here
    // test m_Inventory before they use it.
    m_Inventory = dynamic_cast<Inventory*>(CreateByClassKey(Inventory::ClassKey));
    m_Saveable = false;
}

// A slot never points at a player that is gone: the game reads its slots after the level is
// (the network game's camera step in the menu).
void Player::_LeaveSlots()
{
    m_PlayerSlot = nullptr;
    if (Game* game = Game::Get())
    {
        for (int32_t i = 0; i < Game::kPlayerSlotCount; ++i)
        {
            if (game->GetPlayerSlot(i).character == this)
                game->GetPlayerSlot(i).character = nullptr;
        }
    }
}

Player::~Player()
{
    // The slots are cleared first, so none of them leads to a player whose parts are being taken
    // down. Reticle and inventory may already be gone through onRemoveFromScene, which nulls both
    // members, so neither is released twice.
    _LeaveSlots();
    m_Controller.reset();
    _RemoveReticle();
    if (m_Inventory != nullptr)
        m_Inventory->Delete();
    m_Inventory = nullptr;
}

void Player::Declare(const char* key)
{
    // Declaring writes the defaults; the inventory made with the player stays its own.
    Inventory* inventory = m_Inventory;
    Character::Declare(key);
    Declarator d(this, key);
    d.Group("Player Specific Attributes");
    // Scripts and scene files read the inventory; what they assign is ignored, since the
    // player owns the one it made.
    d.Attr("Inventory", &Player::m_Inventory, nullptr, &Player::SetInventoryCB);
    d.Attr("EnableUserControl", &Player::m_EnableUserControl, true, &Player::SetEnableUserControl);
    d.Attr("DebugNetworkMovement", &Player::m_DebugNetworkMovement, false);
    // It names no value type: scripts get nothing back.
    d.Func("ChangeWeapon", "(INT)", "0", 1,
           [](Scriptable* self, SValue& result, uint32_t argCount, const SValue* args) -> SValue&
           {
               if (argCount >= 1)
                   static_cast<Player*>(self)->ChangeWeapon(args[0].ToInt());
               return result;
           });
    d.Group("Aiming");
    d.Attr("JoystickAssistAngle", &Player::m_JoystickAssistAngle, 7.5f);
    d.Func<&Player::AnimEvent>("AnimEvent", "(INT)", "VOID");
    // Players are never stored with the level.
    m_Saveable = false;
    m_Inventory = inventory;
}

void Player::SetInventoryCB(const SValue&, uint32_t) {}

void Player::SetEnableUserControl(const SValue&, uint32_t)
{
    m_EnableUserControl = true;
    // A controller made earlier carries its own input switch, so the flag alone would not bring
    // its input back.
    if (m_Controller != nullptr)
        m_Controller->SetInputEnabled(true);
}

// ---------------------------------------------------------------------------------------
// Colours

Vector4 Player::PlayerColour(int32_t creatureType)
{
    static constexpr uint8_t kColours[9][3] = {{255, 0, 0},    {0, 0, 255},    {0, 255, 0},
                                               {255, 255, 0},  {190, 90, 36},  {44, 144, 202},
                                               {167, 213, 78}, {166, 86, 178}, {255, 0, 0}};
    // Creature types count from kFirstPlayerCreature: with the first at 96, type 100 is row 4 and
    // gives 190/255, 90/255, 36/255, about 0.75, 0.35, 0.14. A type outside the nine rows gets
    // opaque white instead of reading past the table.
    const int32_t row = creatureType - kFirstPlayerCreature;
    if (row < 0 || row > 8)
        return Vector4{1.0f, 1.0f, 1.0f, 1.0f};
    return Vector4{kColours[row][0] / 255.0f, kColours[row][1] / 255.0f, kColours[row][2] / 255.0f, 1.0f};
}

Vector4 Player::MaskColour(int32_t variation)
{
    static constexpr float kColours[8][4] = {{0, 0, 0, 0}, {0, 0, 1, 1}, {1, 0, 0, 1}, {0, 1, 0, 1},
                                             {1, 1, 0, 1}, {1, 0, 1, 1}, {0, 1, 1, 1}, {0, 0, 0, 1}};
    // Out of range variations are clamped to the nearest row: -3 uses row 0 and 12 uses row 7.
    // Both rows are black, but row 0 has alpha 0 and row 7 alpha 1.
    const int32_t row = variation < 0 ? 0 : (variation > 7 ? 7 : variation);
    return Vector4{kColours[row][0], kColours[row][1], kColours[row][2], kColours[row][3]};
}

// ---------------------------------------------------------------------------------------
// Input and aim target

void Player::SetController(int32_t device)
{
    // The new controller is fully built before the old one is destroyed, so for a moment both
    // exist for this player. m_ControllerPaused is not reset and carries over to the new one.
    m_Controller = std::make_unique<PlayerController>(this, device);
}

void Player::SetTargetPos(const Vector3& target)
{
    // A refused target leaves the previous one in place. A NaN let in here would spread to the
    // reticle's position and its range test.
    if (!IsFinite(target))
    {
        KS_LOG(ERROR, Player::SetTargetPos, 846, "%s", "TODO MAL!");
        return;
    }
    m_TargetPosition = target;
}

// ---------------------------------------------------------------------------------------
// Scene entry and exit

bool Player::_IsLocalPlayer() const
{
    const Game* game = Game::Get();
    return game != nullptr && m_NetworkID == game->GetLocalPlayerID();
}

void Player::onAddToScene(Scene* scene)
{
    Character::onAddToScene(scene);
    if (auto* model = dynamic_cast<SkinModelInstance*>(m_aModel))
        model->SetMeshRenderFlags(1);
    // The null test keeps a player that enters a scene again from making a second reticle over the
    // one it holds.
    if (m_Reticle == nullptr && _IsLocalPlayer())
        _CreateReticle();
    m_AimPoint = m_Pos;
    m_Interactuable = true;
    // Replaces the declared default of 7.5 with the game's setting each time the player enters a
    // scene; without a game the declared value stands.
    if (const Game* game = Game::Get())
        m_JoystickAssistAngle = game->GetJoystickAssistAngle();
}

void Player::_CreateReticle()
{
    Scene* scene = CurrentScene();
    PluginNode* prototype = Plugins::Get("Actor");
    auto* reticle = prototype != nullptr ? dynamic_cast<Entity*>(prototype->Create()) : nullptr;
    // Both the scene and the entity are needed. If the entity was made but there is no scene to
    // hold it, it is deleted here, since nothing else would own it, and the player goes on without
    // a reticle.
    if (scene == nullptr || reticle == nullptr)
    {
        if (reticle != nullptr)
            reticle->Delete();
        return;
    }
    reticle->SetName(Format("Reticle/%s", GetName().c_str()));
    if (Resource* crosshair = FindEntityResource("gui/Player_Crosshair"))
    {
        reticle->Set("Resource", SValue::FromObject(crosshair));
        auto* model = dynamic_cast<Scriptable*>(Scriptable::GetAttribute(reticle, "Resource", 0).AsObject());
        // Only a model that has the attribute but no material in it gets the stock "reticle"
        // material; a material the model already brings is kept.
        if (model != nullptr && Scriptable::FindAttribute(model, "Material") != nullptr &&
            MaterialOf(model) == nullptr)
        {
            if (Resource* material = FindMaterial("reticle"))
                model->Set("Material", SValue::FromObject(material));
        }
        Scriptable* material = MaterialOf(model);
        if (IsFiredMaterial(material))
        {
            material->Set("RenderOccluded", SValue::FromBool(true));
            material->Set("RenderOccludedColor", SValue::FromVector3(Vector3{0.75f, 0.75f, 0.75f}));
        }
    }
    reticle->SetPosValue(m_Pos);
    // With manual activation, _UpdateReticle decides through SetActiveValue when the reticle is
    // seen.
    reticle->SetActivationTypeValue(1); // manual
    reticle->SetActiveValue(true);
    // Volatile: never stored with the scene. The player keeps the reference Create gave.
    scene->AddVolatileObject(reticle);
    m_Reticle = reticle;
}

void Player::_RemoveReticle()
{
    if (m_Reticle == nullptr)
        return;
    // The member is cleared before the scene removal starts, so whatever that removal calls back
    // finds no reticle, and a second call returns at once.
    Entity* reticle = m_Reticle;
    m_Reticle = nullptr;
    if (reticle->GetScene() != nullptr && reticle->IsInScene())
        reticle->GetScene()->RemoveVolatileObject(reticle);
    // Lets go of the reference Create gave; the scene drops its own as the removal completes.
    reticle->Delete();
}

void Player::onRemoveFromScene(Scene* scene)
{
    // Only this side of the link is cut here; a game slot that still names this player is cleared
    // in _LeaveSlots on destruction.
    m_PlayerSlot = nullptr;
    _RemoveReticle();
    Character::onRemoveFromScene(scene);
    // The inventory goes after the base class has finished leaving, so that step still finds it.
    // From here on GetEquippedSlot gives -1, and GetOtherSlot and EquipSlot give false.
    if (m_Inventory != nullptr)
        m_Inventory->Delete();
    m_Inventory = nullptr;
}

// ---------------------------------------------------------------------------------------
// Model

void Player::onChangeModel(bool fullChange)
{
    struct Site
    {
        ResourceInstance* instance;
        int32_t line;
    };
    // The number tells the two log entries apart, 488 for the character's model and 507 for the
    // weapon's, because their text is the same. Either model may be null and is then skipped.
    for (const Site& site : {Site{m_aModel, 488}, Site{m_WeaponModel, 507}})
    {
        ResourceInstance* model = site.instance;
        if (model == nullptr)
            continue;
        if (Scriptable::FindAttribute(model, "Material") == nullptr)
            continue;
        // An instance without a material of its own takes the one of its master resource. The
        // material is read again below because this step may have filled it.
        if (MaterialOf(model) == nullptr)
        {
            Resource* master = model->GetMaster();
            if (Scriptable* own = ObjectOf(master, "Material"))
                model->Set("Material", SValue::FromObject(own));
        }
        Scriptable* material = MaterialOf(model);
        if (material == nullptr)
            continue;
        if (IsFiredMaterial(material))
        {
            const Vector4 mask = MaskColour(m_ModelVariation);
            // Variation 0 has an all-zero mask colour, which would give no usable outline, so the
            // creature's player colour is used for the occluded parts. Variation 2, for example,
            // uses red (1, 0, 0, 1) both for the occluded parts and for the mask.
            const Vector4 occluded = m_ModelVariation != 0 ? mask : PlayerColour(m_CreatureType);
            material->Set("RenderOccluded", SValue::FromBool(true));
            material->Set("RenderOccludedColor", SValue::FromVector4(occluded));
            if (Scriptable::FindAttribute(material, "ColorMaskColor") != nullptr)
                material->Set("ColorMaskColor", SValue::FromVector4(mask));
        }
        else if (site.line == 488)
        {
            KS_LOG(ERROR, Player::onChangeModel, 488, "%s", "Weapon model material must be a FiredMaterial");
        }
        else
        {
            KS_LOG(ERROR, Player::onChangeModel, 507, "%s", "Weapon model material must be a FiredMaterial");
        }
    }
    Character::onChangeModel(fullChange);
}

void Player::_SetRenderOccluded(bool on)
{
    for (ResourceInstance* model : {m_aModel, m_WeaponModel})
    {
        Scriptable* material = MaterialOf(model);
        if (IsFiredMaterial(material))
            material->Set("RenderOccluded", SValue::FromBool(on));
    }
}

// ---------------------------------------------------------------------------------------
// Death and movement

void Player::OnDie()
{
    const Game* game = Game::Get();
    // Must come before the link is cleared, as the slot is reached only through it. A death
    // outside GS_GAME schedules no respawn.
    if (m_PlayerSlot != nullptr && game != nullptr && game->GetState() == Game::GS_GAME)
        m_PlayerSlot->ScheduleRespawn();
    m_PlayerSlot = nullptr;
    Character::OnDie();
}

bool Player::Move(float& dt, Vector2& velocity)
{
    const Game* game = Game::Get();
    MoveTerms terms;
    terms.turnScale = GetFactor(PowerUp::FACTOR_TURNING);
    // currentSpeed holds the character's speed without bonuses, and only speed takes the power-up
    // and game factors. With m_Speed 4 and a translation factor of 0.5, currentSpeed is 2; a
    // power-up factor of 1.5 and game factors of 1 and 1.2 make speed 3.6.
    terms.currentSpeed = m_Speed * m_Actions.translationFactor;
    terms.speed = GetFactor(PowerUp::FACTOR_SPEED) * terms.currentSpeed;
    if (game != nullptr)
        terms.speed *= game->GetGameplaySpeedFactor() * game->GetPlayerSpeedFactor();
    // Only a remote copy of another machine's player takes the correction.
    terms.correct = m_Actions.IsRemote() && !m_Actions.IsLocalPlayer();
    return _Locomote(dt, velocity, terms);
}

// ---------------------------------------------------------------------------------------
// Weapon slots

int32_t Player::GetEquippedSlot() const
{
    if (m_Inventory == nullptr || m_Weapon == nullptr)
        return -1;
    Resource* weapon = m_Weapon->GetMaster();
    if (weapon == nullptr)
        return -1;
    // The slot is found by network id, not by comparing resources, so a weapon whose id is in
    // neither slot counts as not equipped by slot.
    return m_Inventory->FindWeaponSlot(weapon->Get("NetworkID").ToInt());
}

int32_t Player::SetWeaponSlot(Resource* weapon, int32_t slot, bool storeOnly)
{
    if (weapon == nullptr || m_Inventory == nullptr || slot < 0 || slot > 1)
        return -1;
    // The held weapon is dropped while the slot still carries its id; after the new id is written,
    // GetEquippedSlot could no longer match the old weapon to this slot.
    if (slot == GetEquippedSlot())
        DropWeapon();
    // Tested again because DropWeapon has run since the first test.
    if (m_Inventory == nullptr)
        return -1;
    m_Inventory->SetWeaponSlot(slot, weapon->Get("NetworkID").ToInt());
    if (!storeOnly)
    {
        Set("Weapon", SValue::FromObject(weapon));
        // The weapon change runs only if the assignment left a weapon in hand. The slot is
        // returned either way, as the id is already stored.
        if (m_Weapon != nullptr)
            m_Actions.Run(CharacterActions::ACTION_CHANGE_WEAPON, slot);
    }
    return slot;
}

bool Player::GetOtherSlot(int32_t& index) const
{
    if (m_Inventory == nullptr)
        return false;
    const int32_t equipped = GetEquippedSlot();
    for (int32_t step = 1; step <= 2; ++step)
    {
        // Adding 2 keeps the sum positive when nothing is equipped. With equipped at -1 the steps
        // give (−1+1+2)%2 = 0 and then 1, so both slots are tried, slot 0 first. With equipped at
        // 0 they give 1 and then 0, which is skipped as the weapon in hand. When no slot fits,
        // index is left untouched.
        const int32_t slot = (equipped + step + 2) % 2;
        if (slot == equipped)
            continue;
        if (m_Inventory->GetWeaponSlot(slot) >= 0)
        {
            index = slot;
            return true;
        }
    }
    return false;
}

bool Player::EquipSlot(int32_t index)
{
    if (m_Inventory == nullptr || (index != 0 && index != 1))
        return false;
    const int32_t id = m_Inventory->GetWeaponSlot(index);
    // A negative id marks an empty slot. Here, and for an id the weapon manager does not know, the
    // weapon in hand stays as it was.
    if (id < 0)
        return false;
    WeaponManager* weapons = WeaponManager::Get();
    Weapon* weapon = weapons != nullptr ? weapons->GetWeaponByNetworkID(id) : nullptr;
    if (weapon == nullptr)
        return false;
    Set("Weapon", SValue::FromObject(weapon));
    return true;
}

void Player::ChangeWeapon(int32_t slot)
{
    EquipSlot(slot);
    // Read after the equip, so the sound belongs to the weapon now in hand. If the slot could not
    // be equipped, that is still the earlier weapon.
    Resource* weapon = WeaponOf(m_Weapon);
    if (auto* sound = dynamic_cast<SoundInstance*>(ObjectOf(weapon, "ChangeSound")))
        sound->PlayAt(m_Pos);
}

// ---------------------------------------------------------------------------------------
// Animation events

void Player::AnimEvent(int32_t event)
{
    if (event == 1)
    {
        // The cooldown guards only this event, which also starts it; event 2 does not test it.
        if (m_Grenade == nullptr || m_GrenadeCooldown > 0.0f)
            return;
        Resource* grenade = WeaponOf(m_Grenade);
        Scene* scene = CurrentScene();
        PluginNode* prototype = Plugins::Get(EffectEntity::ClassKey);
        auto* effect = prototype != nullptr && scene != nullptr
                           ? dynamic_cast<EffectEntity*>(prototype->Create())
                           : nullptr;
        if (effect != nullptr)
        {
            // Clock and random number together keep the names of short-lived effects apart when
            // several are made close to each other.
            effect->SetName(Format("ZTemp/FX/%i_%i", static_cast<int32_t>(std::clock()), Random()));
            if (Scriptable* model = ObjectOf(grenade, "WeaponModel"))
                if (Scriptable::FindAttribute(effect, "Resource") != nullptr)
                    effect->Set("Resource", SValue::FromObject(model));
            effect->SetMaxLifeTime(0.25f);
            effect->SetActivationTypeValue(Entity::ACTIVATION_ALWAYS_ACTIVE);
            // The effect joins the scene before it is attached to the hand bone, and starts last,
            // once model, lifetime and place are set. It shows the grenade for a quarter of a
            // second.
            scene->AddObject(effect);
            AttachFX(Vector3{}, effect, "Bip01 L Hand", Quaternion{}, false);
            effect->Start();
        }
        const float rate = grenade != nullptr ? grenade->Get("RateOfFire").ToFloat() : 0.0f;
        // RateOfFire counts per minute, so 30 gives a wait of 60 / 30 = 2 seconds. A rate of 0, or
        // no grenade resource, gives 1 second and avoids dividing by zero. The wait starts even if
        // the effect could not be made.
        m_GrenadeCooldown = rate != 0.0f ? 60.0f / rate : 1.0f;
        return;
    }
    if (event == 2)
    {
        auto* instance = dynamic_cast<WeaponInstance*>(m_Grenade);
        Resource* grenade = WeaponOf(m_Grenade);
        // Grenades whose TriggerType is 2 are not thrown by this event.
        if (instance == nullptr || grenade == nullptr || grenade->Get("TriggerType").ToInt() == 2)
            return;
        // m_Forward is a ground direction whose y is the world's z. The target lies 100 units
        // along it at the player's own height, so neither the reticle nor m_AimPoint affects the
        // throw.
        const Vector3 target{m_Pos.x + m_Forward.x * 100.0f, m_Pos.y, m_Pos.z + m_Forward.y * 100.0f};
        instance->Shoot(target, instance, m_NetworkID, -1, false);
    }
}

// ---------------------------------------------------------------------------------------
// Power-ups

void Player::onPowerUpAdded(int32_t index)
{
    const PowerUp::PowerUpInfo& info = PowerUp::GetDefinition(index);
    UserDataManager* templates = UserDataManager::Get();
    if (templates == nullptr)
        return;
    for (const auto& [effectName, bone] : info.attachedEffects)
    {
        if (effectName.empty())
            continue;
        Resource* effectTemplate = templates->FindResource(effectName.c_str());
        EffectEntity* effect = SpawnEffect(effectTemplate, effectName.c_str());
        if (effect == nullptr)
            continue;
        // An effect starts only once it hangs on its bone; if attaching fails it is left
        // unstarted.
        if (AttachFX(Vector3{}, effect, bone.c_str(), Quaternion{}, false))
            effect->Start();
    }
    if (!info.startEffect.empty())
    {
        // Unlike the attached effects, this one is placed once at the player's position and does
        // not follow. Its 5 second lifetime ends it, so onPowerUpRemoved has nothing to do for it.
        if (EffectEntity* effect =
                SpawnEffect(templates->FindResource(info.startEffect.c_str()), info.startEffect.c_str()))
        {
            effect->SetPosValue(m_Pos);
            effect->SetRotValue(m_Rot);
            effect->SetMaxLifeTime(5.0f);
            effect->Start();
        }
    }
}

void Player::onPowerUpRemoved(int32_t index)
{
    const PowerUp::PowerUpInfo& info = PowerUp::GetDefinition(index);
    UserDataManager* templates = UserDataManager::Get();
    if (templates == nullptr)
        return;
    // Walks the same list as onPowerUpAdded and finds the running effects by their template, so
    // both methods must resolve names the same way. kPowerUpFade is passed to KillFX to let them
    // fade.
    for (const auto& [effectName, bone] : info.attachedEffects)
    {
        if (Resource* effectTemplate = templates->FindResource(effectName.c_str()))
            KillFX(effectTemplate, kPowerUpFade);
    }
}

// ---------------------------------------------------------------------------------------
// Per-frame step

void Player::_UpdateAmmunition()
{
    auto* instance = dynamic_cast<WeaponInstance*>(m_Weapon);
    Resource* weapon = WeaponOf(m_Weapon);
    AmmoSlot* ammo = m_Inventory != nullptr && weapon != nullptr
                         ? m_Inventory->GetAmmo(weapon->Get("NetworkID").ToInt())
                         : nullptr;
    if (instance != nullptr && ammo != nullptr)
    {
        // A negative clipSize means the weapon does not use a clip, so an empty clip is no reason
        // to act.
        if (ammo->clip > 0 || ammo->clipSize < 0)
            return;
        // A reserve of -1 counts as having ammunition. The reload is requested only if none is
        // pending, as this runs each frame while the clip is empty. With clip 0, clipSize 30 and
        // reserve 0, neither test holds and the weapon is dropped below.
        if (ammo->reserve > 0 || ammo->reserve == -1)
        {
            if (!m_Actions.IsRequested(CharacterActions::ACTION_RELOAD))
                m_Actions.Request(CharacterActions::ACTION_RELOAD);
            return;
        }
    }
    // Nothing left to fire: let the weapon go and fall back to the first slot.
    DropWeapon();
    m_Actions.Run(CharacterActions::ACTION_CHANGE_WEAPON, 0);
}

void Player::onUpdate()
{
    Game* game = Game::Get();
    const float dt = Game::GetCharacterStepSeconds();
    const bool paused = game != nullptr && game->IsPaused();
    // A page over the mission (the pause menu, its controls page, its question) takes the keys
    // and buttons; online the world and the other players go on behind it, without this one.
    const GameGUI* gui = game != nullptr ? game->GetGUI() : nullptr;
    const bool pageOver = gui != nullptr && gui->HoldsPlayerControls();

    // Outside play (the loading screen draws the hero at the start for as many frames as the
    // level's shaders and pictures take) the player only stands to be drawn and seen from, its
    // marks with it: its controls, timers and power-ups start with play, as its character's
    // actions and movement do, so play starts the same however long the loading screen took.
    if (game != nullptr && game->GetState() != Game::GS_GAME)
    {
        Character::onUpdate();
        _DrawGroundMarker();
        if (m_Actions.IsLocalPlayer())
            game->UpdateGameCamera();
        _UpdateReticle();
        // Refreshed here too because this branch returns before the same step at the end of the
        // frame.
        _SetRenderOccluded(!m_Actions.IsRunning(CharacterActions::ACTION_DIE));
        return;
    }

    if (m_PlayerSlot != nullptr)
        m_PlayerSlot->EndKillCombo();
    UpdatePowerUps(dt);
    // Reset before the controller runs, so a turn factor set during one frame does not last into
    // the next.
    m_Actions.turnFactor = 1.0f;

    // Input and ammunition are handled only where this player's actions are decided; elsewhere the
    // weapon is not reloaded or dropped from here.
    if (!m_Dead && m_Controller != nullptr && m_Actions.DecidesLocally())
    {
        if (m_Controller->IsInputEnabled() && m_Controller->GetDevice() < 5)
        {
            if (paused || pageOver)
            {
                m_ControllerPaused = true;
                m_Controller->Idle();
            }
            else if (m_ControllerPaused)
                m_ControllerPaused = false;
            else
                m_Controller->Update();
        }
        _UpdateAmmunition();
    }

    // May end slightly below zero, for example 0.01 - 0.03 = -0.02, so readers test for greater
    // than zero and not for equality.
    if (m_GrenadeCooldown > 0.0f)
        m_GrenadeCooldown -= dt;

    // Runs after the controller, so this frame's input is there for the step, and before marker,
    // camera and reticle, which need the new position.
    Character::onUpdate();

    _DrawGroundMarker();
    if (m_Actions.IsLocalPlayer() && game != nullptr)
        game->UpdateGameCamera();

    // Interaction comes back after more than a second. Carrying sets the time back to zero each
    // frame, so the second counts from when the carrying ends.
    if (!m_Interactuable)
    {
        m_InteractionTimer += dt;
        if (m_Actions.IsRunning(CharacterActions::ACTION_CARRY))
            m_InteractionTimer = 0.0f;
        if (m_InteractionTimer > 1.0f)
        {
            m_InteractionTimer = 0.0f;
            m_Interactuable = true;
        }
    }

    // Aim, reticle and regeneration stand still during a pause. This tests only paused: a page
    // open over a running online game stops the controller above, but not these steps.
    if (paused)
        return;
    if (m_Actions.aimForward)
    {
        const Vector3 ahead = Matrix4TransformVector(QuaternionToMatrix4(m_Rot), Vector3{0.0f, 0.0f, 10.0f});
        m_TargetPosition = m_Pos + ahead;
    }
    // During these actions m_AimPoint keeps its last value.
    if (!m_Actions.IsRunning(CharacterActions::ACTION_CHANGE_WEAPON) &&
        !m_Actions.IsRunning(CharacterActions::ACTION_PLAY_ANIMATION) &&
        !m_Actions.IsRunning(CharacterActions::ACTION_ULTRA))
        UpdateAimPoint();
    _UpdateReticle();
    static constexpr uint32_t kRegeneration = 1u << 9;
    if ((GetPowerUpMask() & kRegeneration) != 0)
        m_Health += GetFactor(PowerUp::FACTOR_REGENERATION) * dt;
    _SetRenderOccluded(!m_Actions.IsRunning(CharacterActions::ACTION_ULTRA) &&
                       !m_Actions.IsRunning(CharacterActions::ACTION_DIE));
}

void Player::_UpdateReticle()
{
    if (m_Reticle == nullptr)
        return;
    const bool pad = m_Controller != nullptr && m_Controller->IsPad();
    Vector3 position = m_TargetPosition;
    if (pad)
    {
        const float length =
            std::sqrt(m_TargetPosition.x * m_TargetPosition.x + m_TargetPosition.y * m_TargetPosition.y +
                      m_TargetPosition.z * m_TargetPosition.z);
        // For a pad, the length of m_TargetPosition itself sets how far ahead the reticle stands,
        // not its distance from the player. A length of 0.8 gives 0.3 * 24 = 7.2 units and 1.0
        // gives 12; below about 0.71 it stays at 5.
        const float ahead = std::clamp((length - 0.5f) * 24.0f, 5.0f, 12.0f);
        position = Vector3{m_Pos.x + m_Forward.x * ahead, m_Pos.y, m_Pos.z + m_Forward.y * ahead};
    }
    m_Reticle->SetPosValue(position);
    m_Reticle->SetRotValue(QuaternionFromEulerDegrees(GetYaw() + 180.0f, 0.0f, 0.0f));
    m_Reticle->_UpdateTransform();
    if (Resource* weapon = m_Weapon != nullptr ? m_Weapon->GetMaster() : nullptr)
    {
        // Distance is taken on the ground, without height. With a Range of 20, a reticle 25 units
        // away is drawn at half alpha. Without a weapon the last alpha remains.
        m_ReticleAlpha = Distance2D(position, m_Pos) > weapon->Get("Range").ToFloat() ? 0.5f : 1.0f;
        auto* model =
            dynamic_cast<Scriptable*>(Scriptable::GetAttribute(m_Reticle, "Resource", 0).AsObject());
        Scriptable* material = MaterialOf(model);
        if (material != nullptr && Scriptable::FindAttribute(material, "Alpha") != nullptr)
            material->Set("Alpha", SValue::FromFloat(m_ReticleAlpha));
    }
    // The reticle is hidden for a pad but still moved above, since GetTargetPoint reads its
    // position whether it is visible or not.
    const bool shown = !m_Actions.IsRunning(CharacterActions::ACTION_ULTRA) &&
                       !m_Actions.IsRunning(CharacterActions::ACTION_PLAY_ANIMATION) && !pad;
    if (m_Reticle->IsActive() != shown)
        m_Reticle->SetActiveValue(shown);
}

void Player::_DrawGroundMarker()
{
    Game* game = Game::Get();
    if (game == nullptr)
        return;
    const int32_t localSlot = game->GetLocalPlayerSlot();
    // The index is checked before the slot is read. The marker belongs to whoever fills the local
    // slot, so other players get none.
    if (localSlot < 0 || localSlot >= Game::kPlayerSlotCount ||
        game->GetPlayerSlot(localSlot).character != this)
        return;
    Scene* scene = CurrentScene();
    Entity* camera = scene != nullptr ? scene->GetCamera() : nullptr;
    if (camera == nullptr)
        return;
    auto* materials = dynamic_cast<ResourceManager*>(Plugins::Get("MaterialManager"));
    if (materials == nullptr)
        return;
    const Vector4 colour = PlayerColour(m_CreatureType);
    ActionInstance* carry = m_Actions.FindRunning(CharacterActions::ACTION_CARRY);
    // While something is carried, in states other than 4, an 8 by 8 marker that turns with the
    // player replaces the 2 by 2 circle.
    if (carry != nullptr && carry->state != 4)
    {
        if (Resource* marker = materials->FindResource("GUI/Turret_Place_Angle_90"))
            GroundMesh::Create(Vector2{m_Pos.x - 4.0f, m_Pos.z - 4.0f},
                               Vector2{m_Pos.x + 4.0f, m_Pos.z + 4.0f}, marker, GetYaw() - 90.0f, 0.0f,
                               m_Pos.y, colour, nullptr);
        return;
    }
    Resource* circle = materials->FindResource("GUI/Player_Selection_Circle");
    if (circle == nullptr)
        return;
    const float dx = m_Pos.x - camera->GetPos().x;
    const float dz = m_Pos.z - camera->GetPos().z;
    // Turns the circle by the direction from camera to player, so it keeps the same side towards
    // the camera whichever way the player faces. With the player 10 units from the camera along x,
    // atan2 is 0 and the yaw is -180 + 90 = -90 degrees; along z it is -270 + 90 = -180.
    const float yaw = (-std::atan2(dz, dx) - 3.14159265f) * Keystone::kRadToDeg + 90.0f;
    GroundMesh::Create(Vector2{m_Pos.x - 1.0f, m_Pos.z - 1.0f}, Vector2{m_Pos.x + 1.0f, m_Pos.z + 1.0f},
                       circle, yaw, 0.0f, m_Pos.y, colour, nullptr);
}

Vector3 Player::GetTargetPoint() const
{
    return m_Reticle != nullptr ? m_Reticle->GetPos() : m_TargetPosition;
}

void Player::UpdateAimPoint()
{
    if (m_aModel == nullptr)
        return;
    auto* instance = dynamic_cast<WeaponInstance*>(m_Weapon);
    // Without a weapon instance or its model, a point one unit ahead and one unit up stands in for
    // the muzzle.
    const Vector3 muzzle = instance != nullptr && m_WeaponModel != nullptr
                               ? instance->GetMuzzlePosition()
                               : Vector3{m_Pos.x + m_Forward.x, m_Pos.y + 1.0f, m_Pos.z + m_Forward.y};
    // This far point is the result when there is no camera or when no character qualifies below.
    m_AimPoint = Vector3{m_Pos.x + m_Forward.x * 100.0f, m_Pos.y, m_Pos.z + m_Forward.y * 100.0f};
    Game* game = Game::Get();
    Camera* camera = game != nullptr ? game->GetGameCamera() : nullptr;
    if (camera == nullptr)
        return;
    // The aim plane through the muzzle, holding the facing and the camera's view.
    const Vector3 cameraForward =
        Matrix4TransformVector(QuaternionToMatrix4(camera->GetRot()), Vector3{0.0f, 0.0f, 1.0f});
    const Vector3 normal = Cross(cameraForward, Vector3{m_Forward.x, 0.0f, m_Forward.y});
    const float feet = m_Pos.y - m_ModelOffset.y;
    // The sign tells on which side of the aim plane a point lies. The normal is not brought to
    // unit length, so the value is a distance scaled by that length.
    auto side = [&](const Vector3& p) {
        return Dot(normal, Vector3{p.x - muzzle.x, p.y - muzzle.y, p.z - muzzle.z});
    };
    // Held for the whole walk, since the list and the characters in it are read until the loop
    // ends.
    ScopedLock guard(game->GetActiveCharactersLock());
    for (Character* other : game->GetActiveCharactersLocked())
    {
        if (other == this || other == nullptr || !other->IsVisible() || other->IsInvulnerable() ||
            other->GetTeamID() == m_TeamID)
            continue;
        if (other->GetPhysicBody() == nullptr && other->GetPhysicBodyAux() == nullptr)
            continue;
        const Vector3 offset = other->GetModelOffset();
        const Vector3 base{other->GetPos().x + offset.x, other->GetPos().y - offset.y,
                           other->GetPos().z + offset.z};
        const Vector3 top{base.x, base.y + other->GetCharSize().y, base.z};
        // Projection of the offset onto the facing: zero or less means the character is beside or
        // behind the muzzle and cannot be aimed at.
        const float ahead = (base.x - muzzle.x) * m_Forward.x + (base.z - muzzle.z) * m_Forward.y;
        if (ahead <= 0.0f)
            continue;
        const float a = side(base);
        const float b = side(top);
        // Feet and head on opposite sides mean the plane cuts the character: -0.4 and 1.2 match,
        // 0.5 and 1.9 do not. An end within 0.1 of the plane also matches, such as 0.08 and 1.5.
        // Of several matches the last in the list is kept.
        if ((a < 0.0f) != (b < 0.0f) || std::fabs(a) <= 0.1f || std::fabs(b) <= 0.1f)
            m_AimPoint = Vector3{base.x, muzzle.y - feet + base.y, base.z};
    }
}
