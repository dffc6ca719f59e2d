#include "game/actors/Player.h"

#include "engine/kernel/CreatePlugin.h"
#include "engine/resources/Resource.h"
#include "game/actors/Inventory.h"
#include "game/combat/Weapon.h"

using namespace Keystone;

Player::Player()
{
    m_Inventory = dynamic_cast<Inventory*>(CreateByClassKey(Inventory::ClassKey));
    m_Saveable = false;
}

Player::~Player()
{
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
    d.Group("Aiming");
    d.Attr("JoystickAssistAngle", &Player::m_JoystickAssistAngle, 7.5f);
    // Players are never stored with the level.
    m_Saveable = false;
    m_Inventory = inventory;
}

void Player::SetInventoryCB(const SValue&, uint32_t) {}

void Player::SetEnableUserControl(const SValue&, uint32_t)
{
    m_EnableUserControl = true;
}

void Player::onRemoveFromScene(Scene* scene)
{
    m_PlayerSlot = nullptr;
    Character::onRemoveFromScene(scene);
    if (m_Inventory != nullptr)
        m_Inventory->Delete();
    m_Inventory = nullptr;
}

void Player::EquipSlot(int32_t slot)
{
    const int32_t weaponID = m_Inventory != nullptr ? m_Inventory->GetWeaponSlot(slot) : -1;
    WeaponManager* weapons = WeaponManager::Get();
    Weapon* weapon = weaponID >= 0 && weapons != nullptr ? weapons->GetWeaponByNetworkID(weaponID) : nullptr;
    if (weapon != nullptr)
        Set("Weapon", SValue::FromObject(weapon));
}

int32_t Player::GetEquippedSlot() const
{
    if (m_Inventory == nullptr || m_Weapon == nullptr)
        return -1;
    Resource* weapon = m_Weapon->GetMaster();
    if (weapon == nullptr)
        return -1;
    return m_Inventory->FindWeaponSlot(weapon->Get("NetworkID").ToInt());
}
