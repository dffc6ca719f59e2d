// PickupsBox: a crate players smash for pickups. It opens (not hittable until then), breaks at
// zero health and drops, once per life, a number of pickups sized by the players near it,
// chosen from up to four entries. The host decides the drop and sends it as packet 18; every
// machine (the host included) builds the pickups from that one message.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/kernel/ClassKeys.h"
#include "game/map/MapActor.h"

class BitStream;

namespace Keystone
{
class SkinModelInstance;
}

class PickupsBox : public MapActor
{
    KS_PLUGIN_CLASS(PickupsBox, Keystone::ClassKeys::PickupsBox)
    KS_PROTOTYPE(PickupsBox)

public:
    static constexpr int32_t kEntryCount = 4;
    static constexpr float kDropRange = 4.0f;
    static constexpr std::size_t kMaxMessageBytes = 2048;

    const char* GetDescription() const override { return "PickupsBox"; }
    void Declare(const char* key) override;
    void onUpdate() override;
    void onAddToScene(Keystone::Scene* scene) override;
    void onRemoveFromScene(Keystone::Scene* scene) override;
    void SaveUserXML(Keystone::IXMLElement* element) override;
    void Restart() override;
    float OnHit(int32_t kind, const void* hit, const void* extra) override;

    // Without a stream: the host's drop (written, sent, then built from the same bytes). With
    // one: builds what it describes; false (nothing more built) when it is cut short or holds
    // a value out of range.
    bool SpawnPickups(BitStream* stream);
    void SetEnabledCB(const Keystone::SValue& value, uint32_t index);
    // The box's enable rule (what writing "Enabled" does).
    void SetEnabledValue(bool enabled);
    void SetBodyCollisionMask(int32_t mask);
    // Opening done (tests and the model's half-way point).
    void SetOpened();

    // The drop count for that many near players: clamped to 0..255.
    int32_t DropCount(int32_t nearPlayers) const;
    bool IsEnabled() const { return m_Enabled; }
    // Broken: every piece of its breakable mesh broken, or without one, no health left.
    bool IsBroken() const;
    bool IsOpened() const { return m_Opened; }
    // Objectives: the respawn hold of a box an objective keeps closed while it does not run.
    void SetObjectiveLocked(bool locked) { m_ObjectiveLocked = locked; }
    bool IsObjectiveLocked() const { return m_ObjectiveLocked; }
    bool HasSpawned() const { return m_Spawned; }
    const std::vector<uint32_t>& GetDroppedPickups() const { return m_DroppedPickups; }

private:
    // The crate's look, body and pieces where the level left them empty.
    void _SetDefaultResources();
    // The opening model in "Resource" element 0, or null.
    Keystone::SkinModelInstance* _Model() const;
    void SetSaveableCB(const Keystone::SValue& value, uint32_t index);

    bool m_InitialState = false;
    bool m_Enabled = false;
    float m_ReSpawnTime = -1.0f;
    float m_Amount = 1.0f;
    float m_AdditionalPerExtraPlayer = 0.0f;
    bool m_Saveable = true;
    int32_t m_ItemType[kEntryCount] = {};
    int32_t m_WeaponType[kEntryCount] = {};
    int32_t m_PowerUpType[kEntryCount] = {};
    int32_t m_GrenadeType[kEntryCount] = {};

    bool m_Opened = false;
    bool m_Spawned = false;
    bool m_ObjectiveLocked = false;
    int64_t m_ItemTimer = 0;
    std::vector<uint32_t> m_DroppedPickups;
};
