#include "game/map/Pickup.h"

#include <cmath>
#include <cstring>

#include "engine/kernel/Format.h"
#include "engine/kernel/Log.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "engine/script/ScriptManager.h"
#include "game/actors/Character.h"
#include "game/actors/Inventory.h"
#include "game/actors/Player.h"
#include "game/actors/PowerUp.h"
#include "game/combat/Weapon.h"
#include "game/flow/Game.h"
#include "game/frontend/BillboardText.h"
#include "game/frontend/GameGUI.h"
#include "game/net/NetworkManager.h"
#include "game/render/RendererTundra.h"

using namespace Keystone;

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

const char* const PickupeableActor::kGrenadeTypeNames[kGrenadeTypeCount + 1] = {
    "Standard/1_Throwable", "Burn/1_Throwable", "Freeze/1_Throwable", "Stun/1_Throwable", nullptr};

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

constexpr int32_t kHealingGun = 9;
const Vector4 kGreen{0.31f, 0.94f, 0.19f, 1.0f};
const Vector4 kAmmoBlue{0.4f, 0.59f, 1.0f, 1.0f};
const Vector4 kItemBlue{0.11f, 0.4f, 1.0f, 1.0f};
const Vector4 kWhite{1.0f, 1.0f, 1.0f, 1.0f};
constexpr const char* kHealthSound = "audio/characters/players/all/health.ogg";

bool IsClientOfNetworkGame()
{
    Game* game = Game::Get();
    NetworkManager* network = NetworkManager::Get();
    return game != nullptr && game->IsNetworkGame() && network != nullptr && network->IsConnected() &&
           !network->IsServer();
}

bool IsHostInGame()
{
    Game* game = Game::Get();
    NetworkManager* network = NetworkManager::Get();
    return game != nullptr && game->GetState() == Game::GS_GAME && network != nullptr && network->IsServer();
}

Weapon* WeaponOfKey(int32_t index)
{
    if (index < 0 || index >= PickupeableActor::kWeaponKeyCount)
        return nullptr;
    WeaponManager* weapons = WeaponManager::Get();
    return weapons != nullptr
               ? dynamic_cast<Weapon*>(weapons->FindResource(PickupeableActor::kWeaponKeys[index]))
               : nullptr;
}

int32_t WeaponID(Weapon* weapon)
{
    return weapon != nullptr ? weapon->Get("NetworkID").ToInt() : -1;
}

} // namespace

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
    d.Attr("InitialState", &PickupeableActor::m_InitialState, true);
    d.Attr("Enabled", &PickupeableActor::m_Enabled, true, &PickupeableActor::SetEnabledCB);
    d.Attr("ReSpawnTime", &PickupeableActor::m_ReSpawnTime, -1.0f);
    d.Attr("TimeToLive", &PickupeableActor::m_TimeToLive, -1.0f, &PickupeableActor::SetTimeToLiveCB);
    d.Attr("OnPickupRemove", &PickupeableActor::m_OnPickupRemove, false);
    d.Attr("OnPickupScript", &PickupeableActor::m_OnPickupScript, "");
    d.Attr("OnEnterScript", &PickupeableActor::m_OnEnterScript, "");
    d.Attr(VT_ENUM, "ItemType", &PickupeableActor::m_ItemType, 0, &PickupeableActor::SetItemTypeCB);
    d.Attr(VT_ENUM, "WeaponType", &PickupeableActor::m_WeaponType, 0, &PickupeableActor::SetWeaponTypeCB);
    d.Attr(VT_ENUM, "PowerUpType", &PickupeableActor::m_PowerUpType, 0, &PickupeableActor::SetPowerUpTypeCB);
    d.Attr(VT_ENUM, "GrenadeType", &PickupeableActor::m_GrenadeType, 0, &PickupeableActor::SetGrenadeTypeCB);
    d.Attr("Amount", &PickupeableActor::m_Amount, 1);
    d.Attr("Saveable", &PickupeableActor::m_Saveable, true, &PickupeableActor::SetSaveableCB);
}

// ---------------------------------------------------------------------------------------
// Setters

void PickupeableActor::SetItemTypeCB(const SValue& value, uint32_t)
{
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
    m_WeaponType = index >= 0 && index < kWeaponKeyCount ? index : 0;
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
    if (m_ItemType == ITEM_POWER_UP)
    {
        SetItemType(ITEM_NONE);
        SetItemType(ITEM_POWER_UP);
    }
}

void PickupeableActor::SetGrenadeTypeCB(const SValue& value, uint32_t)
{
    const int32_t index = value.GetType() == VT_STRING ? value.ToEnum(kGrenadeTypeNames) : value.ToInt();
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
    m_TimeToLive = seconds > 0.0f ? seconds : -1.0f;
    m_ItemTimer = 0;
}

void PickupeableActor::SetSaveableCB(const SValue& value, uint32_t)
{
    m_Saveable = value.ToBool();
    SetStoreable(m_Saveable);
}

void PickupeableActor::SetItemType(int32_t type)
{
    m_ItemType = type;
    m_ItemTimer = 0;
    if (IsHostInGame())
        if (NetworkManager* network = NetworkManager::Get())
            network->SendGameEvent(
                NetworkManager::GAME_EVENT_PICKUP_TYPE,
                static_cast<uint32_t>(m_NetworkID) |
                    (static_cast<uint64_t>(static_cast<uint32_t>(m_ItemType + 65536 * m_WeaponType)) << 32));
    if (type >= kItemTypeCount)
        KS_LOG(ERROR, PickupeableActor::SetItemType, 717, "%s", "Unknown item type");
    if (IsInScene() && m_InitialState && !m_Enabled)
        SetEnabledCB(SValue::FromBool(true), 0);
}

void PickupeableActor::SetEnabledCB(const SValue& value, uint32_t)
{
    const bool enabled = value.ToBool();
    if (enabled == m_Enabled)
        return;
    m_Enabled = enabled;
    SetScaleValue(enabled ? Vector3{1, 1, 1} : Vector3{0, 0, 0});
    if (enabled)
        m_ItemTimer = 0;
    if (IsHostInGame())
        if (NetworkManager* network = NetworkManager::Get())
            network->SendGameEvent(NetworkManager::GAME_EVENT_PICKUP_ENABLED,
                                   static_cast<uint32_t>(m_NetworkID) |
                                       (static_cast<uint64_t>(enabled ? 1 : 0) << 32));
}

// ---------------------------------------------------------------------------------------
// Taking

void PickupeableActor::_ShowMessage(Character* character, const char* key, const Vector4& colour,
                                    bool localOnly, const char* text)
{
    Game* game = Game::Get();
    const bool local = game != nullptr && character != nullptr && character->GetNetworkID() != 0 &&
                       character->GetNetworkID() == game->GetLocalPlayerID();
    if (localOnly && !local)
        return;
    ++m_MessageCount;
    m_LastMessage = key;
    if (character == nullptr)
        return;
    // A black shadow a little behind and below, then the coloured text.
    const std::string shown = text != nullptr ? std::string(text) : GetBillboardText(key);
    const Vector3& at = character->GetPos();
    RendererTundra::AddBillboard({at.x + 0.1f, at.y + 1.9f, at.z}, shown.c_str(), {0, 0, 0, 1}, 2.0f, 0.3f);
    RendererTundra::AddBillboard({at.x, at.y + 2.0f, at.z}, shown.c_str(), colour, 2.0f, 0.3f);
}

bool PickupeableActor::_GiveWeapon(Character* character, int32_t slot, int32_t* usedSlot)
{
    Weapon* weapon = WeaponOfKey(m_WeaponType);
    auto* player = dynamic_cast<Player*>(character);
    Inventory* inventory = player != nullptr ? player->GetInventory() : nullptr;
    if (weapon == nullptr || inventory == nullptr)
        return false;
    const int32_t id = WeaponID(weapon);
    const int32_t pickupAmmo = weapon->Get("PickupAmmo").ToInt();
    if (inventory->FindWeaponSlot(id) >= 0)
    {
        const std::string ammo = Format("%s +%i", GetBillboardText("Ammo").c_str(), pickupAmmo);
        _ShowMessage(character, "Ammo", kAmmoBlue, true, ammo.c_str());
        if (AmmoSlot* ammo = inventory->GetAmmo(id))
            ammo->SetAmount(pickupAmmo + ammo->reserve + (ammo->clip >= 0 ? ammo->clip : 0));
        else
            inventory->AddAmmoSlot(id, pickupAmmo, weapon->Get("MaxAmmo").ToInt(),
                                   weapon->Get("ClipAmmo").ToInt());
        if (usedSlot != nullptr)
            *usedSlot = inventory->FindWeaponSlot(id);
        return true;
    }
    const std::string named = GetBillboardText(weapon->Get("DisplayName").ToStdString().c_str());
    _ShowMessage(character, "Weapon", kItemBlue, true, named.c_str());
    int32_t target = slot;
    if (target < 0 || target > 1)
    {
        target = inventory->FindFreeWeaponSlot();
        if (target < 0)
            target = 1; // both slots full: the second one is replaced
    }
    const int32_t previous = inventory->GetWeaponSlot(target);
    if (previous >= 0 && previous != id)
        inventory->RemoveAmmo(previous);
    inventory->AddAmmoSlot(id, pickupAmmo, weapon->Get("MaxAmmo").ToInt(), weapon->Get("ClipAmmo").ToInt());
    player->SetWeaponSlot(weapon, target, false);
    if (usedSlot != nullptr)
        *usedSlot = target;
    return true;
}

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
            const float factor = m_ItemType == ITEM_HP20 ? 0.35f : (m_ItemType == ITEM_HP50 ? 0.5f : 1.0f);
            const float full = character->GetMaxHealth();
            const float health = character->GetHealth();
            if (health >= full)
            {
                if (!m_FullMessageShown)
                    _ShowMessage(character, "HealthFull", kGreen, true);
                m_FullMessageShown = true;
                break;
            }
            character->SetHealth(std::fmin(full, health + full * factor), full);
            const std::string text = Format("%s + 35%%", GetBillboardText("Health").c_str());
            _ShowMessage(character, "Health", kGreen, true, text.c_str());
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
            if (!forced && game != nullptr)
            {
                uint8_t mask = 0;
                for (int32_t i = 0; i < Game::kPlayerSlotCount; ++i)
                {
                    auto* other = dynamic_cast<Player*>(game->GetPlayerSlot(i).character);
                    if (other == nullptr || other->IsDeleted())
                        continue;
                    other->ClearPowerUps();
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
            _ShowMessage(character, "GrenadeX5", kItemBlue, false);
            taken = true;
            break;
        default:
            // Turrets: carried once the carrying action stands; hands already full refuse.
            _ShowMessage(character, "Turret", kItemBlue, false);
            taken = true;
            break;
    }
    if (!taken)
        return false;
    if (usedSlot != nullptr)
        *usedSlot = weaponSlot;
    NetworkManager* network = NetworkManager::Get();
    if (network != nullptr && network->IsServer() && game != nullptr && game->IsNetworkGame())
        network->SendItemPicked(m_NetworkID, character->GetNetworkID(), m_ItemType, weaponSlot);
    if (!m_OnPickupScript.IsEmpty())
        if (ScriptManager* scripts = ScriptManager::Get())
            scripts->RunNow(m_OnPickupScript.c_str(), character);
    return true;
}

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
    m_ItemTimer += static_cast<int64_t>(static_cast<double>(seconds) * 1e6);
    MapActor::onUpdate();
    const double timer = static_cast<double>(m_ItemTimer) * 1e-6;
    if (!m_Enabled)
    {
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
        if (NetworkManager::HasAuthority() && m_TimeToLive > 0.0f &&
            timer >= static_cast<double>(m_TimeToLive))
        {
            SetEnabledCB(SValue::FromBool(false), 0);
            return;
        }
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
                if (dx * dx + dz * dz < 2.25f && PickItem(false, c, -1))
                    OnPicked();
            }
        SetRotValue(
            QuaternionFromEulerDegrees(static_cast<float>(std::fmod(timer * 360.0, 360.0)), 0.0f, 0.0f));
    }
    m_MessageTimer += seconds;
    if (m_MessageTimer > kMessageSeconds)
    {
        m_MessageTimer = 0.0f;
        m_FullMessageShown = false;
        m_HandsMessageShown = false;
    }
}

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
    if (Game* game = Game::Get())
        game->UnRegisterItem(this);
    MapActor::onRemoveFromScene(scene);
}

void PickupeableActor::Restart()
{
    m_ItemTimer = 0;
    SetEnabledCB(SValue::FromBool(m_Dropped ? false : m_InitialState), 0);
    m_FullMessageShown = false;
}

void PickupeableActor::SaveUserXML(IXMLElement* element)
{
    SetScaleValue(Vector3{1, 1, 1});
    MapActor::SaveUserXML(element);
}
