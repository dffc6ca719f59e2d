// What a player carries: the ammunition per weapon (clip and reserve, unlimited as -1), the two
// slots of its weapon wheel (slot 0 the default weapon, slot 1 a picked-up one), its grenades
// and up to 32 named items (keys and other story objects that scripts test).
#pragma once

#include <cstdint>
#include <map>

#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/PluginNode.h"
#include "engine/kernel/String.h"

namespace Keystone
{
class Resource;
} // namespace Keystone

// The ammunition of one weapon. reserve, maximum and clip size are -1 when unlimited.
struct AmmoSlot
{
    int32_t reserve = 0;
    int32_t maximum = 0;
    int32_t clip = 0;
    int32_t clipSize = 0;
    int32_t weaponID = -1;

    void Init(int32_t total, int32_t clipSizeValue, int32_t weapon, int32_t maximumValue);
    // Spreads a new total over clip and reserve; a negative total does nothing.
    void SetAmount(int32_t total);
    // Fills the clip from the reserve; what was left in the clip is dropped.
    void Reload();
};

class Inventory : public Keystone::PluginNode
{
    KS_PLUGIN_CLASS(Inventory, Keystone::ClassKeys::Inventory)
    KS_PROTOTYPE(Inventory)

public:
    static constexpr int32_t kMaxItems = 32;
    static constexpr int32_t kMaxGrenades = 5;

    Inventory();
    const char* GetDescription() const override { return "Inventory"; }
    void Declare(const char* key) override;

    // The weapon named "Desert_Eagle", set by the game when a mission starts (-1 until then).
    static int32_t GetDefaultWeaponID() { return s_DefaultWeaponID; }
    static void SetDefaultWeaponID(int32_t weaponID) { s_DefaultWeaponID = weaponID; }

    // --- Ammunition ------------------------------------------------------------------------------
    AmmoSlot* GetAmmo(int32_t weaponID);
    AmmoSlot* AddAmmoSlot(int32_t weaponID, int32_t total, int32_t maximum, int32_t clipSize);
    bool RemoveAmmo(int32_t weaponID);
    // Slot 1 lets go of a weapon whose ammunition is used up (clip and reserve, or the clip alone
    // when the reserve is unlimited, at 0 or below), dropping its record; a slot 1 without a
    // record is emptied too.
    void DropEmptySecondary();
    void ClearAmmo();
    // "AddAmmo": the weapon's total grows by the amount (nothing without a record).
    void AddAmmo(int32_t weaponID, int32_t amount);
    // "FullAmmo": a full record for every usable weapon of the weapon manager, in its order.
    void FullAmmo();
    std::size_t GetAmmoCount() const { return m_Ammo.size(); }

    // --- Weapon slots ------------------------------------------------------------------------------
    // The weapon of the weapon manager whose "NetworkID" is the id (what the slots hold), or null.
    static Keystone::Resource* FindWeapon(int32_t weaponID);
    int32_t FindFreeWeaponSlot() const;
    int32_t GetWeaponSlot(int32_t index) const;
    int32_t FindWeaponSlot(int32_t weaponID) const;
    int32_t AddWeaponToSlots(int32_t weaponID);
    // Slot 0 or 1 holds the weapon id (-1: empty); other indexes change nothing.
    void SetWeaponSlot(int32_t index, int32_t weaponID)
    {
        if (index == 0 || index == 1)
            m_WeaponSlots[index] = weaponID;
    }

    // --- Grenades --------------------------------------------------------------------------------
    void AddGrenades(int32_t type);
    int32_t GetGrenadeType() const { return m_GrenadeType; }
    int32_t GetGrenadeCount() const { return m_GrenadeCount; }
    void SetGrenadeCount(int32_t count) { m_GrenadeCount = count; }

    // --- Items ---------------------------------------------------------------------------------------
    bool Contains(const char* name) const;
    // False (logged) when the list is full; true when held, already or now.
    bool AddItem(const char* name);
    bool RemoveItem(const char* name);
    int32_t GetItemCount() const { return m_ItemCount; }
    const Keystone::String& GetItem(int32_t index) const { return m_Items[index]; }

private:
    static inline int32_t s_DefaultWeaponID = -1;

    std::map<int32_t, AmmoSlot> m_Ammo;
    int32_t m_GrenadeType = 0;
    int32_t m_GrenadeCount = 0;
    int32_t m_WeaponSlots[2] = {-1, -1};
    int32_t m_ItemCount = 0;
    Keystone::String m_Items[kMaxItems];
};
