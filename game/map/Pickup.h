// PickupeableActor: a map actor a player takes by walking over it: health, a life, ultra
// charge, money, a weapon or its ammunition, a power-up, grenades or a turret to carry. It
// spins and bobs while it waits, hides once taken and comes back after "ReSpawnTime" (or is
// gone for good). In a network game only the host decides; clients apply its messages.
#pragma once

#include <cstdint>
#include <string>

#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/String.h"
#include "game/map/MapActor.h"

class Character;

namespace Keystone
{
class Resource;
}

class PickupeableActor : public MapActor
{
    KS_PLUGIN_CLASS(PickupeableActor, Keystone::ClassKeys::PickupeableActor)
    KS_PROTOTYPE(PickupeableActor)

public:
    enum ItemType : int32_t
    {
        ITEM_NONE = 0,
        ITEM_HP20 = 1,
        ITEM_HP50 = 2,
        ITEM_HP100 = 3,
        ITEM_LIVE = 4,
        ITEM_ULTRA_CHARGE = 5,
        ITEM_MONEY = 6,
        ITEM_WEAPON = 7,
        ITEM_POWER_UP = 8,
        ITEM_GRENADE = 9,
        ITEM_TURRET_FIRST = 10,
        ITEM_TURRET_LAST = 14,
    };
    static constexpr int32_t kItemTypeCount = 15;
    static constexpr int32_t kGrenadeTypeCount = 4;
    static constexpr int32_t kPowerUpTypeCount = 12;
    static constexpr int32_t kWeaponKeyCount = 18;
    static const char* const kItemTypeNames[kItemTypeCount + 1];
    static const char* const kGrenadeTypeNames[kGrenadeTypeCount + 1];
    static const char* const kWeaponKeys[kWeaponKeyCount + 1];
    static constexpr float kMessageSeconds = 4.0f;

    const char* GetDescription() const override { return "PickupeableActor"; }
    void Declare(const char* key) override;
    void onUpdate() override;
    void onAddToScene(Keystone::Scene* scene) override;
    void onRemoveFromScene(Keystone::Scene* scene) override;
    void SaveUserXML(Keystone::IXMLElement* element) override;
    void Restart() override;

    // Gives the pickup's item to the character; true when taken. slot: weapon slot to fill (-1:
    // choose). usedSlot receives the weapon slot a weapon went into.
    bool PickItem(bool forced, Character* character, int32_t slot, int32_t* usedSlot = nullptr);
    // After a successful pick: disabled, waiting to come back (or removed).
    void OnPicked();
    void SetItemType(int32_t type);

    void SetEnabledCB(const Keystone::SValue& value, uint32_t index);
    void SetItemTypeCB(const Keystone::SValue& value, uint32_t index);
    void SetWeaponTypeCB(const Keystone::SValue& value, uint32_t index);
    void SetPowerUpTypeCB(const Keystone::SValue& value, uint32_t index);
    void SetGrenadeTypeCB(const Keystone::SValue& value, uint32_t index);
    void SetTimeToLiveCB(const Keystone::SValue& value, uint32_t index);
    void SetSaveableCB(const Keystone::SValue& value, uint32_t index);

    int32_t GetItemType() const { return m_ItemType; }
    int32_t GetWeaponType() const { return m_WeaponType; }
    int32_t GetPowerUpType() const { return m_PowerUpType; }
    int32_t GetGrenadeType() const { return m_GrenadeType; }
    bool IsEnabled() const { return m_Enabled; }
    float GetTimeToLive() const { return m_TimeToLive; }
    bool IsDropped() const { return m_Dropped; }
    void SetDropped(bool dropped) { m_Dropped = dropped; }
    bool IsWaitingRespawn() const { return m_WaitingRespawn; }
    bool WasFullMessageShown() const { return m_FullMessageShown; }
    // How many messages the local player was shown (tests read the last one's key).
    int32_t GetMessageCount() const { return m_MessageCount; }
    const std::string& GetLastMessage() const { return m_LastMessage; }

    // A weapon key's index from a display name or a key, -1 for none.
    static int32_t FindWeaponIndex(const char* name);

private:
    // Two floating texts over the character (a shadow and the text); the key's localised text
    // unless text is given.
    // True when the message was shown (false: not for this machine's player).
    bool _ShowMessage(Character* character, const char* key, const Keystone::Vector4& colour, bool localOnly,
                      const char* text = nullptr);
    // The item's look (the table of item types) into "Resource" elements 0 and 1.
    void _BuildLook(bool withSparkle);
    void _SetLook(uint32_t element, Keystone::Resource* resource);
    void _ClearLook(uint32_t element);
    // Element 1 (the sparkle) is switched with the pickup when it can be.
    void _FollowEnabled();
    bool _GiveWeapon(Character* character, int32_t slot, int32_t* usedSlot);

    bool m_InitialState = true;
    bool m_Enabled = true;
    float m_ReSpawnTime = -1.0f;
    float m_TimeToLive = -1.0f;
    bool m_OnPickupRemove = false;
    Keystone::String m_OnPickupScript;
    Keystone::String m_OnEnterScript;
    int32_t m_ItemType = 0;
    int32_t m_WeaponType = 0;
    int32_t m_PowerUpType = 0;
    int32_t m_GrenadeType = 0;
    int32_t m_Amount = 1;
    bool m_Saveable = true;

    int64_t m_ItemTimer = 0; // microseconds
    bool m_Dropped = false;
    bool m_FullMessageShown = false;
    bool m_HandsMessageShown = false;
    float m_MessageTimer = 0.0f;
    bool m_WaitingRespawn = false;
    int32_t m_MessageCount = 0;
    std::string m_LastMessage;
};
