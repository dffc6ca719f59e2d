// Player: the character of a human player. It owns an inventory (ammunition, the two weapon
// slots, grenades, items) and the power-up state, and links to its player slot in the game.
// What stands so far is its declaration and what characters ask of a player (damage, power-up
// factors, the equipped slot); input, aiming, the reticle and respawning come with the player
// controller.
#pragma once

#include <cstdint>

#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/Math.h"
#include "game/actors/Character.h"
#include "game/actors/PowerUp.h"

class Inventory;
struct PlayerSlot;

class Player : public Character, public PowerUp::Powerapeable
{
    KS_PLUGIN_CLASS(Player, Keystone::ClassKeys::Player)
    KS_PROTOTYPE(Player)

public:
    Player();
    ~Player() override;

    const char* GetDescription() const override { return "Player"; }
    void Declare(const char* key) override;
    bool IsPlayer() const override { return true; }
    void onRemoveFromScene(Keystone::Scene* scene) override;

    Inventory* GetInventory() const { return m_Inventory; }
    // The inventory slot (0 or 1) holding the equipped weapon's id, or -1.
    int32_t GetEquippedSlot() const;
    // Equips the weapon stored in the inventory slot (0 or 1); nothing when the slot is empty.
    void EquipSlot(int32_t slot);
    PlayerSlot* GetPlayerSlot() const { return m_PlayerSlot; }
    void SetPlayerSlot(PlayerSlot* slot) { m_PlayerSlot = slot; }
    bool IsUserControlEnabled() const { return m_EnableUserControl; }
    // "EnableUserControl": switches user control on, whatever the value.
    void SetEnableUserControl(const Keystone::SValue& value, uint32_t index);
    void SetInventoryCB(const Keystone::SValue& value, uint32_t index);
    // The point the held weapon aims at, worked out every frame; the player's shots go there.
    const Keystone::Vector3& GetAimPoint() const { return m_AimPoint; }
    void SetAimPoint(const Keystone::Vector3& point) { m_AimPoint = point; }

protected:
    Inventory* m_Inventory = nullptr;
    bool m_EnableUserControl = true;
    bool m_DebugNetworkMovement = false;
    float m_JoystickAssistAngle = 7.5f;
    PlayerSlot* m_PlayerSlot = nullptr;
    float m_GrenadeCooldown = 0.0f;
    float m_InteractionTimer = 0.0f;
    Keystone::Vector3 m_AimPoint;
    Keystone::Vector3 m_TargetPosition;
};
