/*
 * Runs a collectable item lying in a level: what it shows, when it is enabled, who takes it and
 * what they get. onAddToScene applies the initial state and builds the look. From then on onUpdate
 * drives the timers, tests the player slots for distance and calls PickItem, then OnPicked when
 * the item was taken. SetItemType and SetEnabledCB are the two points through which a state change
 * reaches both the look and, on a host in game, the network. m_ItemTimer is shared by lifetime,
 * respawn and animation, so a state change has to restart it.
 */
#include "game/map/Pickup.h"

#include <cmath>
#include <cstring>

#include "engine/audio/SoundManager.h"
#include "engine/geometry/MeshResource.h"
#include "engine/kernel/Format.h"
#include "engine/kernel/Log.h"
#include "engine/particles/ParticleManager.h"
#include "engine/scene/UserData.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "engine/script/ScriptManager.h"
#include "game/actors/Character.h"
#include "game/actors/Inventory.h"
#include "game/actors/Player.h"
#include "game/actors/PowerUp.h"
#include "game/combat/CharacterActions.h"
#include "game/combat/Weapon.h"
#include "game/combat/actions/ActionTypes.h"
#include "game/flow/AchievementsManager.h"
#include "game/flow/Game.h"
#include "game/frontend/BillboardText.h"
#include "game/frontend/GameGUI.h"
#include "game/net/NetworkManager.h"
#include "game/render/RendererTundra.h"

using namespace Keystone;

// The position in this table is the item type, so its order must match the ITEM_ values. The
// turret entries serve twice more: as effect names below "FX/Pickups/" in _BuildLook and as weapon
// resource names in PickItem. The closing null is not a type, and kItemTypeCount leaves it out.
const char* const PickupeableActor::kItemTypeNames[kItemTypeCount + 1] = {"None",
                                                                          "HP+20",
                                                                          "HP+50",
                                                                          "HP+100",
                                                                          "Live",
                                                                          "UltraCharge",
                                                                          "Money",
                                                                          "Weapon",
                                                                          "PowerUp",
                                                                          "Grenade",
                                                                          "Turret/Sniper_Rifle",
                                                                          "Turret/Flamethrower",
                                                                          "Turret/Minigun",
                                                                          "Turret/Tesla",
                                                                          "Turret/Rocket",
                                                                          nullptr};

// Indexed by m_GrenadeType. The same strings complete the effect name "FX/Grenade/%s" and the
// weapon name "Grenade/%s", so renaming an entry changes both lookups.
const char* const PickupeableActor::kGrenadeTypeNames[kGrenadeTypeCount + 1] = {
    "Standard/1_Throwable", "Burn/1_Throwable", "Freeze/1_Throwable", "Stun/1_Throwable", nullptr};

// m_WeaponType is a position in this table and is also what the host sends in its type event.
// Inserting or moving a key therefore changes the meaning of stored numbers, and kHealingGun has
// to move along with it.
const char* const PickupeableActor::kWeaponKeys[kWeaponKeyCount + 1] = {"AK47",
                                                                        "Cluster_Bomber/1_Launcher",
                                                                        "Desert_Eagle",
                                                                        "Explosive_Crossbow/1_Launcher",
                                                                        "Flamethrower",
                                                                        "Frag_Bomber/1_Launcher",
                                                                        "Freezing_Spray",
                                                                        "Friendless_Tundra/1_Launcher",
                                                                        "Gravity/1_Launcher",
                                                                        "Healing_Gun",
                                                                        "Itaka",
                                                                        "Laser",
                                                                        "Minigun",
                                                                        "Mutilator",
                                                                        "Rocket_Launcher/1_Launcher",
                                                                        "Sniper_Rifle",
                                                                        "Tesla_Gun/1_Launcher",
                                                                        "Shotgun_Explosive/1_Launcher",
                                                                        nullptr};

namespace
{

// Position of "Healing_Gun" in kWeaponKeys, counted from 0. onUpdate compares m_WeaponType with it
// to turn such a pickup into a medikit.
constexpr int32_t kHealingGun = 9;
const Vector4 kGreen{0.31f, 0.94f, 0.19f, 1.0f};
const Vector4 kAmmoBlue{0.4f, 0.59f, 1.0f, 1.0f};
const Vector4 kItemBlue{0.11f, 0.4f, 1.0f, 1.0f};
const Vector4 kWhite{1.0f, 1.0f, 1.0f, 1.0f};
constexpr const char* kHealthSound = "audio/characters/players/all/health.ogg";
// Same order as kGrenadeTypeNames, since PickItem indexes both with m_GrenadeType.
constexpr const char* kGrenadeSounds[PickupeableActor::kGrenadeTypeCount] = {
    "audio/weapons/players/grenades/standard/pickup.ogg", "audio/weapons/players/grenades/burn/pickup.ogg",
    "audio/weapons/players/grenades/freeze/pickup.ogg", "audio/weapons/players/grenades/stun/pickup.ogg"};
constexpr int32_t kTurretCreatureType = 22;
constexpr const char* kPickupSparkle = "FX/Pickups/Weapon_pickups_fx_1";

// A named sound played once where the pickup happens.
void PlayOnceAt(const char* name, const Vector3& position)
{
    // A missing manager, an unknown name or a resource that is not a Sound all end as a null cast,
    // and the pickup goes on in silence.
    SoundManager* sounds = SoundManager::Get();
    if (auto* sound = dynamic_cast<Sound*>(sounds != nullptr ? sounds->FindResource(name) : nullptr))
        sound->Play3D(position, false);
}

// The finders below go through here, so a manager that does not exist gives null just as an
// unknown name does. _BuildLook relies on this and simply shows nothing for that element.
Resource* FindIn(ResourceManager* manager, const char* name)
{
    return manager != nullptr ? manager->FindResource(name) : nullptr;
}

Resource* FindMesh(const char* name)
{
    return FindIn(MeshResourceManager::Get(), name);
}

Resource* FindParticles(const char* name)
{
    return FindIn(ParticleManager::Get(), name);
}

Resource* FindEffect(const std::string& name)
{
    return FindIn(UserDataManager::Get(), name.c_str());
}

// Whether the item shows an effect, rebuilt at every enable and ended at every disable.
bool HasEffectLook(int32_t type)
{
    // The range test needs power-up, grenade and the turrets to be consecutive in the enum.
    // Medikits, lives, money and weapons fall outside it: they keep their look while disabled and
    // are hidden by scale alone.
    return type == PickupeableActor::ITEM_ULTRA_CHARGE ||
           (type >= PickupeableActor::ITEM_POWER_UP && type <= PickupeableActor::ITEM_TURRET_LAST);
}

// True just for a connected machine that is not the server. In a single-player game it is false,
// so PickItem then decides locally.
bool IsClientOfNetworkGame()
{
    Game* game = Game::Get();
    NetworkManager* network = NetworkManager::Get();
    return game != nullptr && game->IsNetworkGame() && network != nullptr && network->IsConnected() &&
           !network->IsServer();
}

// Guards the pickup events. Changes made while the game is in another state than GS_GAME are not
// sent, which keeps the setters quiet on the network at those times.
bool IsHostInGame()
{
    Game* game = Game::Get();
    NetworkManager* network = NetworkManager::Get();
    return game != nullptr && game->GetState() == Game::GS_GAME && network != nullptr && network->IsServer();
}

// Null for an index outside the table, a missing manager or a resource that is not a Weapon, so
// callers check the result before use.
Weapon* WeaponOfKey(int32_t index)
{
    if (index < 0 || index >= PickupeableActor::kWeaponKeyCount)
        return nullptr;
    WeaponManager* weapons = WeaponManager::Get();
    return weapons != nullptr
               ? dynamic_cast<Weapon*>(weapons->FindResource(PickupeableActor::kWeaponKeys[index]))
               : nullptr;
}

// Inventory slots hold this "NetworkID" rather than a pointer. A null weapon gives -1, the same
// value that stands for no slot or no weapon elsewhere in this code.
int32_t WeaponID(Weapon* weapon)
{
    return weapon != nullptr ? weapon->Get("NetworkID").ToInt() : -1;
}

} // namespace

// Turns a name into a position in kWeaponKeys in two passes: first as a display name, whose key is
// then looked up, then as a key itself. If one weapon's display name equals another's key, the
// display name wins. The key "Itaka", when no display name matches it, gives 10. Comparison is
// case-sensitive, and -1 means null or unknown.
int32_t PickupeableActor::FindWeaponIndex(const char* name)
{
    if (name == nullptr)
        return -1;
    if (WeaponManager* weapons = WeaponManager::Get())
        for (const auto& [key, display] : weapons->GetWeaponNames())
            if (display == name)
                for (int32_t i = 0; i < kWeaponKeyCount; ++i)
                    if (key == kWeaponKeys[i])
                        return i;
    for (int32_t i = 0; i < kWeaponKeyCount; ++i)
        if (std::strcmp(name, kWeaponKeys[i]) == 0)
            return i;
    return -1;
}

void PickupeableActor::Declare(const char* key)
{
    MapActor::Declare(key);
    Declarator d(this, key);
    // The state onAddToScene and Restart go back to, as opposed to "Enabled", which is the current
    // one.
    d.Attr("InitialState", &PickupeableActor::m_InitialState, true);
    d.Attr("Enabled", &PickupeableActor::m_Enabled, true, &PickupeableActor::SetEnabledCB);
    // Seconds from being taken to coming back. Zero or less, like the default -1, means the timer
    // in onUpdate does not bring it back.
    d.Attr("ReSpawnTime", &PickupeableActor::m_ReSpawnTime, -1.0f);
    d.Attr("TimeToLive", &PickupeableActor::m_TimeToLive, -1.0f, &PickupeableActor::SetTimeToLiveCB);
    d.Attr("OnPickupRemove", &PickupeableActor::m_OnPickupRemove, false);
    d.Attr("OnPickupScript", &PickupeableActor::m_OnPickupScript, "");
    d.Attr("OnEnterScript", &PickupeableActor::m_OnEnterScript, "");
    d.Attr(VT_ENUM, "ItemType", &PickupeableActor::m_ItemType, 0, &PickupeableActor::SetItemTypeCB);
    d.Attr(VT_ENUM, "WeaponType", &PickupeableActor::m_WeaponType, 0, &PickupeableActor::SetWeaponTypeCB);
    d.Attr(VT_ENUM, "PowerUpType", &PickupeableActor::m_PowerUpType, 0, &PickupeableActor::SetPowerUpTypeCB);
    d.Attr(VT_ENUM, "GrenadeType", &PickupeableActor::m_GrenadeType, 0, &PickupeableActor::SetGrenadeTypeCB);
    // Read by PickItem for the ultra charge; the other item types use fixed amounts or values of
    // the weapon.
    d.Attr("Amount", &PickupeableActor::m_Amount, 1);
    d.Attr("Saveable", &PickupeableActor::m_Saveable, true, &PickupeableActor::SetSaveableCB);
}

// ---------------------------------------------------------------------------------------
// Setters

void PickupeableActor::SetItemTypeCB(const SValue& value, uint32_t)
{
    // Numbers are taken as the type itself, and anything else is matched against kItemTypeNames.
    SetItemType(value.GetType() == VT_INT || value.GetType() == VT_ENUM ? value.ToInt()
                                                                        : value.ToEnum(kItemTypeNames));
}

void PickupeableActor::SetWeaponTypeCB(const SValue& value, uint32_t)
{
    int32_t index = 0;
    if (value.GetType() == VT_STRING)
        index = FindWeaponIndex(value.ToStdString().c_str());
    else
        index = value.ToInt();
    // An unknown name arrives as -1 and, like any index out of range, falls back to 0, the first
    // key. _BuildLook and _GiveWeapon therefore get a valid index from here.
    m_WeaponType = index >= 0 && index < kWeaponKeyCount ? index : 0;
    // The look depends on the weapon, so an item that already is a weapon passes through ITEM_NONE
    // and back to have it rebuilt. For other item types the index is just stored until the type
    // becomes ITEM_WEAPON. On a host in game both steps send a type event.
    if (m_ItemType == ITEM_WEAPON)
    {
        SetItemType(ITEM_NONE);
        SetItemType(ITEM_WEAPON);
    }
}

void PickupeableActor::SetPowerUpTypeCB(const SValue& value, uint32_t)
{
    const int32_t index = value.GetType() == VT_STRING ? value.ToEnum(PowerUp::kNames) : value.ToInt();
    // Only the twelve power-ups of the table: anything past it would be read beyond its end.
    m_PowerUpType = index >= 0 && index < kPowerUpTypeCount ? index : 0;
    // Same round trip as for the weapon type: the effect is chosen by m_PowerUpType, so a shown
    // power-up has to be rebuilt.
    if (m_ItemType == ITEM_POWER_UP)
    {
        SetItemType(ITEM_NONE);
        SetItemType(ITEM_POWER_UP);
    }
}

void PickupeableActor::SetGrenadeTypeCB(const SValue& value, uint32_t)
{
    const int32_t index = value.GetType() == VT_STRING ? value.ToEnum(kGrenadeTypeNames) : value.ToInt();
    // The index is used unchecked on kGrenadeTypeNames and kGrenadeSounds later, so it is brought
    // into range here.
    m_GrenadeType = index >= 0 && index < kGrenadeTypeCount ? index : 0;
    if (m_ItemType == ITEM_GRENADE)
    {
        SetItemType(ITEM_NONE);
        SetItemType(ITEM_GRENADE);
    }
}

void PickupeableActor::SetTimeToLiveCB(const SValue& value, uint32_t)
{
    const float seconds = value.ToFloat();
    // Zero and negative times are stored as -1, meaning no limit. The timer restarts, so a new
    // limit counts from now and not from when the pickup was enabled.
    m_TimeToLive = seconds > 0.0f ? seconds : -1.0f;
    m_ItemTimer = 0;
}

void PickupeableActor::SetSaveableCB(const SValue& value, uint32_t)
{
    m_Saveable = value.ToBool();
    // The flag has to reach the base object as well; storing it in m_Saveable alone would not
    // change what SetStoreable controls.
    SetStoreable(m_Saveable);
}

void PickupeableActor::_SetLook(uint32_t element, Resource* resource)
{
    // A null resource leaves the element as it is, so this cannot be used to empty one; _ClearLook
    // does that.
    if (resource != nullptr)
        Set("Resource", SValue::FromObject(resource), element);
}

void PickupeableActor::_ClearLook(uint32_t element)
{
    // The attribute is written just when something is there, which avoids needless resource
    // changes on pickups without a look.
    if (GetResource(element) != nullptr)
        Set("Resource", SValue::FromObject(nullptr), element);
}

// Chooses resources by item type and puts the item in element 0 and its sparkle in element 1. It
// clears nothing itself: callers empty both elements first, or a resource that was not found would
// leave the old look standing. The type-specific indices must already be in range, as the setters
// ensure.
void PickupeableActor::_BuildLook(bool withSparkle)
{
    Resource* shown = nullptr;
    Resource* sparkle = nullptr;
    switch (m_ItemType)
    {
        case ITEM_NONE:
            return;
        case ITEM_HP20:
        case ITEM_HP50:
        case ITEM_HP100:
            shown = FindMesh("Items/Medikit_A.obj");
            sparkle = FindParticles("FX/Pickups/Medikit_pickups_fx_1");
            break;
        case ITEM_LIVE:
            shown = FindMesh("Items/Life_A.obj");
            sparkle = FindMesh("Items/Items_Circle_Life.obj");
            break;
        case ITEM_ULTRA_CHARGE:
            shown = FindEffect("FX/Ultra_Charge/Ultra_charge_drop");
            break;
        case ITEM_MONEY:
            shown = FindMesh("Items/Money.obj");
            break;
        case ITEM_WEAPON:
            // The weapon's attribute holds an instance of the model, while the element wants the
            // resource behind it, hence GetMaster. Without a weapon or model the sparkle is still
            // shown.
            if (Weapon* weapon = WeaponOfKey(m_WeaponType))
                shown = weapon->m_WeaponPickupModel != nullptr ? weapon->m_WeaponPickupModel->GetMaster()
                                                               : nullptr;
            sparkle = FindParticles(kPickupSparkle);
            break;
        case ITEM_POWER_UP:
            shown = FindEffect(Format("FX/PowerUp/%s", PowerUp::kNames[m_PowerUpType]));
            sparkle = FindParticles(kPickupSparkle);
            break;
        case ITEM_GRENADE:
            shown = FindEffect(Format("FX/Grenade/%s", kGrenadeTypeNames[m_GrenadeType]));
            sparkle = FindParticles(kPickupSparkle);
            break;
        default:
            if (m_ItemType < ITEM_TURRET_FIRST || m_ItemType > ITEM_TURRET_LAST)
                return;
            shown = FindEffect(Format("FX/Pickups/%s", kItemTypeNames[m_ItemType]));
            // A turret without an effect of its own gets the common one.
            if (shown == nullptr)
                shown = FindEffect("FX/Turret");
            sparkle = FindParticles(kPickupSparkle);
            break;
    }
    _SetLook(0, shown);
    if (withSparkle)
        _SetLook(1, sparkle);
}

// Concerns element 1 alone. A sparkle without an "Enabled" attribute is skipped, since setting an
// attribute it does not declare would be pointless.
void PickupeableActor::_FollowEnabled()
{
    // A look that can be switched (particles) follows the pickup.
    if (auto* sparkle = GetResource(1);
        sparkle != nullptr && Scriptable::FindAttribute(sparkle, "Enabled") != nullptr)
        sparkle->Set("Enabled", SValue::FromBool(m_Enabled));
}

// Changes the type, drops the old look and, inside a scene, builds the new one. It does not
// compare with the current type, so calling it with the same type rebuilds the look, and
// onAddToScene depends on that.
void PickupeableActor::SetItemType(int32_t type)
{
    _ClearLook(0);
    _ClearLook(1);
    m_ItemType = type;
    m_ItemTimer = 0;
    // The low 32 bits carry the pickup's network ID, the high 32 the type plus 65536 times the
    // weapon index. Type 7 with weapon index 9 gives 7 + 589824 = 589831 in the high half. The
    // weapon index travels along so the receiver can choose the right model.
    if (IsHostInGame())
        if (NetworkManager* network = NetworkManager::Get())
            network->SendGameEvent(
                NetworkManager::GAME_EVENT_PICKUP_TYPE,
                static_cast<uint32_t>(m_NetworkID) |
                    (static_cast<uint64_t>(static_cast<uint32_t>(m_ItemType + 65536 * m_WeaponType)) << 32));
    if (type >= kItemTypeCount)
        KS_LOG(ERROR, PickupeableActor::SetItemType, 717, "%s", "Unknown item type");
    // Outside a scene the type is just remembered; onAddToScene calls this method again to build
    // the look.
    if (!IsInScene())
        return;
    if (m_Enabled)
        _BuildLook(true);
    if (m_InitialState)
        SetEnabledCB(SValue::FromBool(true), 0);
    _FollowEnabled();
}

void PickupeableActor::SetEnabledCB(const SValue& value, uint32_t)
{
    const bool enabled = value.ToBool();
    // Repeated values end here, so the look is not rebuilt and no event is sent without a change.
    // Code that needs the rest to run must make m_Enabled differ first, as onAddToScene does.
    if (enabled == m_Enabled)
        return;
    m_Enabled = enabled;
    // A disabled pickup stays in the scene at scale zero, so onUpdate keeps running and can time
    // its return.
    SetScaleValue(enabled ? Vector3{1, 1, 1} : Vector3{0, 0, 0});
    // Lifetime is measured from the moment of enabling. Disabling leaves the timer alone, which is
    // why OnPicked resets it itself.
    if (enabled)
        m_ItemTimer = 0;
    _FollowEnabled();
    if (HasEffectLook(m_ItemType) && IsInScene())
    {
        if (enabled)
        {
            // An effect has run its course by the time the pickup comes back: a fresh one.
            _ClearLook(0);
            _ClearLook(1);
            _BuildLook(m_ItemType != ITEM_ULTRA_CHARGE);
        }
        else
        {
            // The effect leaves with the look; it runs its own end script (once) as it goes.
            _ClearLook(0);
        }
    }
    // Low half the network ID, high half 1 or 0. Being behind the equality test above, this sends
    // real changes and not repeats.
    if (IsHostInGame())
        if (NetworkManager* network = NetworkManager::Get())
            network->SendGameEvent(NetworkManager::GAME_EVENT_PICKUP_ENABLED,
                                   static_cast<uint32_t>(m_NetworkID) |
                                       (static_cast<uint64_t>(enabled ? 1 : 0) << 32));
}

// ---------------------------------------------------------------------------------------
// Taking

bool PickupeableActor::_ShowMessage(Character* character, const char* key, const Vector4& colour,
                                    bool localOnly, const char* text)
{
    Game* game = Game::Get();
    // A network ID of 0 does not count as the local player, or a character without an ID would
    // match a game whose local ID is still 0.
    const bool local = game != nullptr && character != nullptr && character->GetNetworkID() != 0 &&
                       character->GetNetworkID() == game->GetLocalPlayerID();
    if (localOnly && !local)
        return false;
    ++m_MessageCount;
    m_LastMessage = key;
    if (character == nullptr)
        return true;
    // A black shadow a little behind and below, then the coloured text.
    const std::string shown = text != nullptr ? std::string(text) : GetBillboardText(key);
    const Vector3& at = character->GetPos();
    RendererTundra::AddBillboard({at.x + 0.1f, at.y + 1.9f, at.z}, shown.c_str(), {0, 0, 0, 1}, 2.0f, 0.3f);
    RendererTundra::AddBillboard({at.x, at.y + 2.0f, at.z}, shown.c_str(), colour, 2.0f, 0.3f);
    return true;
}

// Gives ammunition when the player already has the weapon, otherwise the weapon itself. Returns
// false, with nothing changed, when the weapon or the inventory is missing. usedSlot may be null;
// it receives the slot holding the weapon, which the host passes on to the other machines.
bool PickupeableActor::_GiveWeapon(Character* character, int32_t slot, int32_t* usedSlot)
{
    Weapon* weapon = WeaponOfKey(m_WeaponType);
    auto* player = dynamic_cast<Player*>(character);
    Inventory* inventory = player != nullptr ? player->GetInventory() : nullptr;
    if (weapon == nullptr || inventory == nullptr)
        return false;
    const int32_t id = WeaponID(weapon);
    const int32_t pickupAmmo = weapon->Get("PickupAmmo").ToInt();
    // Counted before the two cases part, so a pickup that yields just ammunition counts too.
    if (character->GetActions().DecidesLocally())
        AchievementsManager::Get().AddWeaponPickup();
    if (inventory->FindWeaponSlot(id) >= 0)
    {
        const std::string ammo = Format("%s +%i", GetBillboardText("Ammo").c_str(), pickupAmmo);
        _ShowMessage(character, "Ammo", kAmmoBlue, true, ammo.c_str());
        // SetAmount gets the new total, so what the player has is added in: 30 picked up with 60
        // in reserve and 12 in the clip makes 102. A negative clip counts as 0 and takes nothing
        // away.
        if (AmmoSlot* ammo = inventory->GetAmmo(id))
            ammo->SetAmount(pickupAmmo + ammo->reserve + (ammo->clip >= 0 ? ammo->clip : 0));
        else
            inventory->AddAmmoSlot(id, pickupAmmo, weapon->Get("MaxAmmo").ToInt(),
                                   weapon->Get("ClipAmmo").ToInt());
        const Vector3 at = character->GetPos();
        Weapon::PlaySoundLink(weapon->m_ReloadSound, &at);
        if (usedSlot != nullptr)
            *usedSlot = inventory->FindWeaponSlot(id);
        return true;
    }
    const std::string named = GetBillboardText(weapon->Get("DisplayName").ToStdString().c_str());
    _ShowMessage(character, "Weapon", kItemBlue, true, named.c_str());
    int32_t target = slot;
    // Slots 0 and 1 are accepted as asked; any other value, such as the -1 onUpdate passes, means
    // the method picks a free one.
    if (target < 0 || target > 1)
    {
        target = inventory->FindFreeWeaponSlot();
        if (target < 0)
            target = 1; // both slots full: the second one is replaced
    }
    // The replaced weapon's ammunition goes with it, before the new ammunition and weapon are put
    // in.
    const int32_t previous = inventory->GetWeaponSlot(target);
    if (previous >= 0 && previous != id)
        inventory->RemoveAmmo(previous);
    inventory->AddAmmoSlot(id, pickupAmmo, weapon->Get("MaxAmmo").ToInt(), weapon->Get("ClipAmmo").ToInt());
    player->SetWeaponSlot(weapon, target, false);
    if (usedSlot != nullptr)
        *usedSlot = target;
    return true;
}

// Applies the item to the player and returns whether it was taken. It does not disable the pickup:
// the caller follows a true result with OnPicked, or the item could be taken again. A false result
// leaves it lying there, for example at full health. `forced` lets a client of a network game
// apply a pick the host has already decided.
bool PickupeableActor::PickItem(bool forced, Character* character, int32_t slot, int32_t* usedSlot)
{
    if (character == nullptr)
        return false;
    auto* player = dynamic_cast<Player*>(character);
    if (player == nullptr || player->GetInventory() == nullptr)
        return false;
    if (IsClientOfNetworkGame() && !forced)
        return false; // the host's packet 14 takes it
    Game* game = Game::Get();
    PlayerSlot* playerSlot = game != nullptr ? player->GetPlayerSlot() : nullptr;
    // Stays -1 for everything but weapons, and goes out in that form both to the caller and over
    // the network.
    int32_t weaponSlot = -1;
    bool taken = false;
    if (m_ItemType < 0 || m_ItemType >= kItemTypeCount)
    {
        KS_LOG(ERROR, PickupeableActor::PickItem, 378, "%s", "Unknown item type");
        return false;
    }
    switch (m_ItemType)
    {
        case ITEM_NONE:
            break;
        case ITEM_HP20:
        case ITEM_HP50:
        case ITEM_HP100:
        {
            // The share is of maximum health, added to the current value and capped. With 40 of
            // 200, the three types give 110, 140 and 200 (240 before the cap).
            const float factor = m_ItemType == ITEM_HP20 ? 0.35f : (m_ItemType == ITEM_HP50 ? 0.5f : 1.0f);
            const float full = character->GetMaxHealth();
            const float health = character->GetHealth();
            // A healthy player leaves the medikit for others. The flag stops the message from
            // repeating on each frame spent standing on it; onUpdate clears it.
            if (health >= full)
            {
                if (!m_FullMessageShown)
                    _ShowMessage(character, "HealthFull", kGreen, true);
                m_FullMessageShown = true;
                break;
            }
            character->SetHealth(std::fmin(full, health + full * factor), full);
            const std::string text = Format("%s + 35%%", GetBillboardText("Health").c_str());
            if (_ShowMessage(character, "Health", kGreen, true, text.c_str()))
                PlayOnceAt(kHealthSound, m_Pos);
            taken = true;
            break;
        }
        case ITEM_LIVE:
            if (playerSlot != nullptr)
            {
                ++playerSlot->lives;
                taken = true;
            }
            break;
        case ITEM_ULTRA_CHARGE:
            if (playerSlot != nullptr)
            {
                playerSlot->AddUltraCharge(static_cast<float>(m_Amount));
                taken = true;
            }
            if (taken && character->GetActions().DecidesLocally())
            {
                // The local player's own slot shows the charge at once, and the pickup counts.
                if (game != nullptr && game->GetLocalPlayerSlot() >= 0 &&
                    game->GetLocalPlayerSlot() < Game::kPlayerSlotCount)
                {
                    PlayerSlot& local = game->GetPlayerSlot(game->GetLocalPlayerSlot());
                    // When the local slot is the taker's own, the charge was added above and must
                    // not be added twice.
                    if (&local != playerSlot)
                        local.AddUltraCharge(static_cast<float>(m_Amount));
                }
                AchievementsManager::Get().AddUltraChargePickup();
            }
            break;
        case ITEM_MONEY:
            if (playerSlot != nullptr)
            {
                playerSlot->AddScore(1000);
                taken = true;
            }
            break;
        case ITEM_WEAPON:
            taken = _GiveWeapon(character, slot, &weaponSlot);
            break;
        case ITEM_POWER_UP:
        {
            // The deciding side hands the power-up out by distance and sends the result as a mask,
            // so a forced pick skips this and just shows the message. Bit i stands for player slot
            // i: slots 0 and 2 in range give 5.
            if (!forced && game != nullptr)
            {
                uint8_t mask = 0;
                for (int32_t i = 0; i < Game::kPlayerSlotCount; ++i)
                {
                    auto* other = dynamic_cast<Player*>(game->GetPlayerSlot(i).character);
                    if (other == nullptr || other->IsDeleted())
                        continue;
                    // Cleared for each player present, before the distance test, so those out of
                    // range lose their power-ups as well.
                    other->ClearPowerUps();
                    // Squared distance, so the reach is 10 units, height included.
                    if (LengthSquared(other->GetPos() - character->GetPos()) < 100.0f)
                    {
                        other->AddPowerUp(m_PowerUpType);
                        mask = static_cast<uint8_t>(mask | (1u << i));
                    }
                }
                if (NetworkManager* network = NetworkManager::Get())
                    if (game->IsNetworkGame())
                        network->SendPowerUp(m_PowerUpType, mask);
            }
            _ShowMessage(character, PowerUp::kNames[m_PowerUpType], kWhite, false);
            taken = true;
            break;
        }
        case ITEM_GRENADE:
            player->GetInventory()->AddGrenades(m_GrenadeType);
            // Besides the count, the character's "Grenade" attribute must point at the matching
            // weapon, for example "Grenade/Burn/1_Throwable" for index 1.
            if (WeaponManager* weapons = WeaponManager::Get())
                if (Resource* grenade =
                        weapons->FindResource(Format("Grenade/%s", kGrenadeTypeNames[m_GrenadeType])))
                    character->Set("Grenade", SValue::FromObject(grenade));
            _ShowMessage(character, "GrenadeX5", kItemBlue, false);
            PlayOnceAt(kGrenadeSounds[m_GrenadeType], m_Pos);
            taken = true;
            break;
        default:
        {
            // Turrets: carried. Hands already full (carrying, or the carry still cooling down)
            // refuse, with one message per four seconds for the local player.
            CharacterActions& actions = character->GetActions();
            if (actions.IsRunning(ACTION_CARRY) || actions.IsCoolingDown(ACTION_CARRY))
            {
                if (!m_HandsMessageShown)
                    _ShowMessage(character, "HandsFull", kGreen, true);
                m_HandsMessageShown = true;
                break;
            }
            // The last argument counts turrets from zero: the first turret type gives 0, the next
            // 1.
            actions.Run(ACTION_CARRY, kTurretCreatureType, m_ItemType - ITEM_TURRET_FIRST);
            _ShowMessage(character, "Turret", kItemBlue, false);
            if (WeaponManager* weapons = WeaponManager::Get())
                if (auto* turret = dynamic_cast<Weapon*>(weapons->FindResource(kItemTypeNames[m_ItemType])))
                {
                    const Vector3 at = character->GetPos();
                    Weapon::PlaySoundLink(turret->m_ChangeSound, &at);
                }
            taken = true;
            break;
        }
    }
    if (!taken)
        return false;
    if (usedSlot != nullptr)
        *usedSlot = weaponSlot;
    // The host reports the pick after applying it, so the slot sent is the one really used.
    // Clients then repeat it as a forced pick.
    NetworkManager* network = NetworkManager::Get();
    if (network != nullptr && network->IsServer() && game != nullptr && game->IsNetworkGame())
        network->SendItemPicked(m_NetworkID, character->GetNetworkID(), m_ItemType, weaponSlot);
    // Runs last, so the script finds the character with the item already given.
    if (!m_OnPickupScript.IsEmpty())
        if (ScriptManager* scripts = ScriptManager::Get())
            scripts->RunNow(m_OnPickupScript.c_str(), character);
    return true;
}

// Second half of a pick, after PickItem returned true. The timer is zeroed here because disabling
// does not do it, and the respawn time has to count from now. m_WaitingRespawn separates a taken
// pickup from one that was merely switched off, which does not return by itself.
void PickupeableActor::OnPicked()
{
    SetEnabledCB(SValue::FromBool(false), 0);
    m_ItemTimer = 0;
    m_WaitingRespawn = true;
    if (m_OnPickupRemove)
        if (Scene* scene = GetScene())
            scene->RemoveObject(this);
}

// ---------------------------------------------------------------------------------------
// Frame and life

void PickupeableActor::onUpdate()
{
    const float seconds = Game::GetFrameSeconds();
    // Kept as whole microseconds, so long waits do not lose precision as a growing float would: a
    // frame of 0.016 s adds about 16000.
    m_ItemTimer += static_cast<int64_t>(static_cast<double>(seconds) * 1e6);
    MapActor::onUpdate();
    const double timer = static_cast<double>(m_ItemTimer) * 1e-6;
    if (!m_Enabled)
    {
        // A dropped pickup does not come back: once disabled, whether taken, expired or restarted,
        // it leaves the scene at the next update.
        if (m_Dropped)
        {
            if (Scene* scene = GetScene())
                scene->RemoveObject(this);
        }
        else if (m_WaitingRespawn && NetworkManager::HasAuthority() && m_ReSpawnTime > 0.0f &&
                 timer > static_cast<double>(m_ReSpawnTime))
        {
            m_WaitingRespawn = false;
            SetEnabledCB(SValue::FromBool(true), 0);
        }
    }
    else
    {
        // Just the side with authority ends a lifetime; others learn of it by the enabled event.
        // m_WaitingRespawn is not set here, so expiring does not start a respawn.
        if (NetworkManager::HasAuthority() && m_TimeToLive > 0.0f &&
            timer >= static_cast<double>(m_TimeToLive))
        {
            SetEnabledCB(SValue::FromBool(false), 0);
            return;
        }
        // Done before the players are tested, so the item is already a medikit when someone
        // reaches it.
        if (m_ItemType == ITEM_WEAPON && m_WeaponType == kHealingGun)
            SetItemType(ITEM_HP20);
        if (Game* game = Game::Get())
            for (int32_t i = 0; i < Game::kPlayerSlotCount && m_Enabled; ++i)
            {
                Character* c = game->GetPlayerSlot(i).character;
                if (c == nullptr || c->IsDeleted())
                    continue;
                const float dx = c->GetPos().x - m_Pos.x;
                const float dz = c->GetPos().z - m_Pos.z;
                // Reach is 1.5 units, squared to 2.25, measured on the ground plane. Height is
                // ignored, so a player above or below can take it too.
                if (dx * dx + dz * dz < 2.25f && PickItem(false, c, -1))
                    OnPicked();
            }
        // One turn a second: at 1.25 s the angle is 90 degrees. The remainder is taken in double
        // before narrowing, so the turn stays smooth when the timer is large.
        SetRotValue(
            QuaternionFromEulerDegrees(static_cast<float>(std::fmod(timer * 360.0, 360.0)), 0.0f, 0.0f));
        // The shown item bobs over its place.
        if (ResourceInstance* shown = GetResource(0);
            shown != nullptr && Scriptable::FindAttribute(shown, "Pos"))
        {
            Vector3 local = shown->Get("Pos").ToVector3();
            // Swings between 0.375 and 0.625 above the pickup's origin, about every 1.26 s. Just y
            // is replaced; x and z keep what the item had.
            local.y = 0.5f + 0.125f * static_cast<float>(std::sin(5.0 * timer));
            shown->Set("Pos", SValue::FromVector3(local));
        }
    }
    // This timer runs on by itself and is not started by a message, so a repeat can follow sooner
    // than kMessageSeconds after the first.
    m_MessageTimer += seconds;
    if (m_MessageTimer > kMessageSeconds)
    {
        m_MessageTimer = 0.0f;
        m_FullMessageShown = false;
        m_HandsMessageShown = false;
    }
}

// Brings a pickup to life in a fixed order: the base class first, since the looks are built just
// inside a scene, then the enabled state, then the type with its look, and the script last, when
// the pickup is complete.
void PickupeableActor::onAddToScene(Scene* scene)
{
    if (m_PowerUpType >= kPowerUpTypeCount)
        m_PowerUpType = 0;
    if (Game* game = Game::Get())
        game->RegisterItem(this);
    MapActor::onAddToScene(scene);
    SetActivationTypeValue(ACTIVATION_ALWAYS_ACTIVE);
    m_Enabled = !m_InitialState; // so that the setter below acts
    SetEnabledCB(SValue::FromBool(m_InitialState), 0);
    // The type is applied once more through SetItemType, because a type set before joining the
    // scene was stored without a look.
    const int32_t type = m_ItemType;
    m_ItemType = -1;
    SetItemType(type);
    m_WaitingRespawn = false;
    if (!m_OnEnterScript.IsEmpty())
        if (ScriptManager* scripts = ScriptManager::Get())
            scripts->RunNow(m_OnEnterScript.c_str(), this);
}

void PickupeableActor::onRemoveFromScene(Scene* scene)
{
    // Looks go while the pickup is still in the scene, before the base class takes it out. Empty
    // elements are skipped by _ClearLook.
    for (uint32_t element = 0; element < 3; ++element)
        _ClearLook(element);
    if (Game* game = Game::Get())
        game->UnRegisterItem(this);
    MapActor::onRemoveFromScene(scene);
}

// Returns the pickup to its initial state. The timer is reset separately, as SetEnabledCB does
// nothing when the state is already right. A dropped pickup is disabled instead, and onUpdate then
// removes it.
void PickupeableActor::Restart()
{
    m_ItemTimer = 0;
    SetEnabledCB(SValue::FromBool(m_Dropped ? false : m_InitialState), 0);
    m_FullMessageShown = false;
}

void PickupeableActor::SaveUserXML(IXMLElement* element)
{
    // Disabling hides the pickup with scale zero. Without this a pickup saved while disabled would
    // store that scale as its own.
    SetScaleValue(Vector3{1, 1, 1});
    MapActor::SaveUserXML(element);
}
