/*
 * Does the bookkeeping of ammunition, weapon slots, grenades and named items, and offers part of
 * it to scripts. Ammunition records are keyed by weapon id and separate from the two weapon slots,
 * so a weapon can have a record without being in a slot. AddAmmo works on an existing record,
 * which AddAmmoSlot must have made first. FullAmmo rebuilds both records and slots from the weapon
 * manager, whose lock is held during the walk.
 */
#include "game/actors/Inventory.h"

#include <algorithm>

#include "engine/kernel/Lock.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Plugins.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceManager.h"

using namespace Keystone;

// ---------------------------------------------------------------------------------------
// AmmoSlot

void AmmoSlot::Init(int32_t total, int32_t clipSizeValue, int32_t weapon, int32_t maximumValue)
{
    // Any negative input is folded to -1, so the rest of the code meets a single value for
    // unlimited.
    reserve = total < 0 ? -1 : total;
    maximum = maximumValue < 0 ? -1 : maximumValue;
    clipSize = clipSizeValue < 0 ? -1 : clipSizeValue;
    weaponID = weapon;
    clip = 0;
    // An unlimited total starts with a full clip and keeps its reserve at -1. With a clip size of
    // 0 the clip is 0 and the whole total stays in reserve.
    if (total < 0 || clipSize == 0)
    {
        clip = clipSize;
        return;
    }
    if (total == 0)
    {
        clip = 0;
        reserve = 0;
    }
    else if (clipSize < 0 || total < clipSize)
    {
        // An unlimited clip takes the whole total too.
        clip = total;
        reserve = 0;
    }
    else
    {
        // A total of 100 with a clip size of 30 gives 30 in the clip and 70 in reserve. The
        // maximum is only stored here, not applied.
        clip = clipSize;
        reserve = total - clipSize;
    }
}

void AmmoSlot::SetAmount(int32_t total)
{
    if (total < 0)
        return;
    if (clipSize <= 0)
    {
        // A weapon without a clip keeps its clip as it is and the total in its reserve, as
        // Init gives it (a clip size of 0 would divide by zero).
        if (reserve >= 0)
            reserve = maximum >= 0 ? std::min(total, maximum) : total;
        return;
    }
    // The clip gets the remainder and the reserve the full clips: 100 with a clip size of 30 gives
    // 10 and 90, and 60 gives 0 and 60.
    clip = total % clipSize;
    if (reserve < 0)
        return;
    reserve = total - clip;
    if (maximum >= 0 && clip > maximum)
        clip = clipSize;
    if (maximum >= 0 && reserve > maximum)
        reserve = maximum;
}

void AmmoSlot::Reload()
{
    // With 10 in the clip, 90 in reserve and a clip size of 30, the result is 30 and 60: the old
    // 10 are lost. With 20 in reserve the clip becomes 20 and the reserve 0. A full clip costs
    // nothing.
    if (reserve >= 0 && clip != clipSize)
    {
        if (reserve == 0)
            clip = 0;
        else if (reserve < clipSize)
        {
            clip = reserve;
            reserve = 0;
        }
        else
        {
            clip = clipSize;
            reserve -= clipSize;
        }
        return;
    }
    clip = clipSize;
}

// ---------------------------------------------------------------------------------------
// Inventory

Inventory::Inventory()
{
    // Type 0 is already current and the count is 0, so a new inventory starts with kMaxGrenades of
    // that type.
    AddGrenades(0);
}

void Inventory::Declare(const char* key)
{
    PluginNode::Declare(key);
    Declarator d(this, key);
    d.Group("Methods");
    d.Func<[](const Inventory& self, const std::string& name) { return self.Contains(name.c_str()); },
           ExtraArguments::Refuse>("Has", "(STRING)", "BOOL", TooFew(false));
    d.Func<[](Inventory& self, const std::string& name) { return self.RemoveItem(name.c_str()); },
           ExtraArguments::Refuse>("Remove", "(STRING)", "BOOL", TooFew(false));
    // The script signature is VOID, so the result of AddItem is dropped and a full list shows only
    // in the log.
    d.Func<[](Inventory& self, const std::string& name) { self.AddItem(name.c_str()); },
           ExtraArguments::Refuse>("Add", "(STRING)", "VOID");
    d.Func<&Inventory::AddAmmo>("AddAmmo", "(INT,INT)", "VOID");
    d.Func<&Inventory::FullAmmo>("FullAmmo", "()", "VOID");
}

AmmoSlot* Inventory::GetAmmo(int32_t weaponID)
{
    // A find rather than an index, since indexing the map would create an empty record for every
    // weapon asked about.
    auto found = m_Ammo.find(weaponID);
    return found != m_Ammo.end() ? &found->second : nullptr;
}

AmmoSlot* Inventory::AddAmmoSlot(int32_t weaponID, int32_t total, int32_t maximum, int32_t clipSize)
{
    AmmoSlot& slot = m_Ammo[weaponID];
    // An existing record is wiped before Init. The returned pointer stays valid while other
    // weapons are added, until this record is erased.
    slot = AmmoSlot();
    slot.Init(total, clipSize, weaponID, maximum);
    return &slot;
}

bool Inventory::RemoveAmmo(int32_t weaponID)
{
    return m_Ammo.erase(weaponID) != 0;
}

void Inventory::DropEmptySecondary()
{
    const int32_t weaponID = m_WeaponSlots[1];
    if (weaponID < 0)
        return;
    const AmmoSlot* ammo = GetAmmo(weaponID);
    if (ammo != nullptr)
    {
        const int32_t left = ammo->reserve < 0 ? ammo->clip : ammo->clip + ammo->reserve;
        if (left > 0)
            return;
        RemoveAmmo(weaponID);
    }
    m_WeaponSlots[1] = -1;
}

void Inventory::ClearAmmo()
{
    m_Ammo.clear();
    m_WeaponSlots[1] = -1;
    m_WeaponSlots[0] = s_DefaultWeaponID;
}

void Inventory::AddAmmo(int32_t weaponID, int32_t amount)
{
    AmmoSlot* slot = GetAmmo(weaponID);
    if (slot == nullptr)
        return;
    // Summed in 64 bits so that a large amount cannot overflow, with an unlimited reserve counted
    // as 0. A sum below zero is ignored by SetAmount, so taking away more than is held changes
    // nothing.
    const int64_t total = int64_t(slot->clip) + std::max(slot->reserve, 0) + amount;
    slot->SetAmount(static_cast<int32_t>(std::clamp<int64_t>(total, INT32_MIN, INT32_MAX)));
}

void Inventory::FullAmmo()
{
    // Clearing comes before the manager is looked up, so without a weapon manager the inventory
    // ends up with no ammunition records.
    ClearAmmo();
    auto* weapons = dynamic_cast<ResourceManager*>(Plugins::Get("WeaponManager"));
    if (weapons == nullptr)
        return;
    ScopedLock guard(*weapons);
    for (std::size_t i = 0; i < weapons->GetResourceCount(); ++i)
    {
        Resource* weapon = weapons->GetResourceAt(i);
        if (weapon == nullptr || !weapon->Get("Usable").ToBool())
            continue;
        const int32_t id = weapon->Get("NetworkID").ToInt();
        const int32_t maximum = weapon->Get("MaxAmmo").ToInt();
        // The maximum doubles as the total: 90 with a clip of 30 gives 30 in the clip and 60 in
        // reserve.
        AddAmmoSlot(id, maximum, maximum, weapon->Get("ClipAmmo").ToInt());
        // The default weapon takes slot 0 and the first other usable weapon slot 1; later ones get
        // -1 here and keep just their record.
        AddWeaponToSlots(id);
    }
}

int32_t Inventory::FindFreeWeaponSlot() const
{
    for (int32_t i = 0; i < 2; ++i)
    {
        if (m_WeaponSlots[i] == -1)
            return i;
    }
    return -1;
}

int32_t Inventory::GetWeaponSlot(int32_t index) const
{
    return index == 0 || index == 1 ? m_WeaponSlots[index] : -1;
}

int32_t Inventory::FindWeaponSlot(int32_t weaponID) const
{
    // Searching for -1 finds the first empty slot, as that is the value an empty slot holds.
    for (int32_t i = 0; i < 2; ++i)
    {
        if (m_WeaponSlots[i] == weaponID)
            return i;
    }
    return -1;
}

int32_t Inventory::AddWeaponToSlots(int32_t weaponID)
{
    // The default weapon overwrites whatever slot 0 holds. Any other weapon needs slot 1 to be
    // empty and is otherwise turned away with -1, even if it is already there.
    if (weaponID == s_DefaultWeaponID)
    {
        m_WeaponSlots[0] = weaponID;
        return 0;
    }
    if (m_WeaponSlots[1] == -1)
    {
        m_WeaponSlots[1] = weaponID;
        return 1;
    }
    return -1;
}

void Inventory::AddGrenades(int32_t type)
{
    // Changing the type discards the grenades of the old one. From a count of 0 to 5 the result is
    // 5: 3 plus 5 makes 8, which is cut to 5.
    if (type != m_GrenadeType)
        m_GrenadeCount = 0;
    m_GrenadeType = type;
    // Compared as unsigned, so a count driven below zero fills up too.
    const uint32_t sum = static_cast<uint32_t>(m_GrenadeCount) + kMaxGrenades;
    m_GrenadeCount = sum > uint32_t(kMaxGrenades) ? kMaxGrenades : static_cast<int32_t>(sum);
}

bool Inventory::Contains(const char* name) const
{
    const String text(name);
    for (int32_t i = 0; i < m_ItemCount; ++i)
    {
        if (m_Items[i] == text)
            return true;
    }
    return false;
}

bool Inventory::AddItem(const char* name)
{
    // Tested before the capacity, so an item already held succeeds even with a full list, and no
    // name is stored twice.
    if (Contains(name))
        return true;
    if (m_ItemCount >= kMaxItems)
    {
        KS_LOG(ERROR, Inventory::AddItem, 1, "The inventory holds %d items already: '%s' is not added",
               kMaxItems, name);
        return false;
    }
    m_Items[m_ItemCount++] = String(name);
    return true;
}

bool Inventory::RemoveItem(const char* name)
{
    const String text(name);
    for (int32_t i = 0; i < m_ItemCount; ++i)
    {
        if (!(m_Items[i] == text))
            continue;
        // The last item fills the gap, so order is not kept: removing A from A, B, C leaves C, B.
        // Indexes used with GetItem may then name another item.
        m_Items[i] = m_Items[m_ItemCount - 1];
        m_Items[m_ItemCount - 1] = String();
        --m_ItemCount;
        return true;
    }
    return false;
}

Resource* Inventory::FindWeapon(int32_t weaponID)
{
    // Negative ids mark empty slots, so they are answered without searching.
    if (weaponID < 0)
        return nullptr;
    auto* weapons = dynamic_cast<ResourceManager*>(Plugins::Get(ClassKeys::WeaponManager));
    if (weapons == nullptr)
        return nullptr;
    ScopedLock guard(*weapons);
    for (std::size_t i = 0; i < weapons->GetResourceCount(); ++i)
    {
        Resource* weapon = weapons->GetResourceAt(i);
        // Unlike FullAmmo, this does not ask for "Usable"; the first weapon with the id is
        // returned.
        if (weapon != nullptr && weapon->Get("NetworkID").ToInt() == weaponID)
            return weapon;
    }
    return nullptr;
}
