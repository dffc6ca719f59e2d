// Player: the character of a human player. It owns an inventory (ammunition, the two weapon
// slots, grenades, items), an input controller for one device, the aim reticle of the local
// player and the power-up state, and links to its player slot in the game, which schedules
// its respawn when it dies.
//
// Each frame it ends a kill combo whose time is over, counts its power-ups down, reads its
// controller, keeps its weapon loaded (or drops an empty one), steps as a character, draws its
// ground marker, lets the game camera follow it, and works out where its weapon aims: the
// target the controller set, or a character of another team standing in the aim plane.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/Math.h"
#include "game/actors/Character.h"
#include "game/actors/PowerUp.h"

class Inventory;
class Weapon;
struct PlayerSlot;

namespace Keystone
{
class Entity;
}

class Player : public Character, public PowerUp::Powerapeable
{
    KS_PLUGIN_CLASS(Player, Keystone::ClassKeys::Player)
    KS_PROTOTYPE(Player)

public:
    static constexpr int32_t kKeyboardDevice = 4;
    static constexpr float kPowerUpFade = 5.0f;

    Player();
    ~Player() override;

    const char* GetDescription() const override { return "Player"; }
    void Declare(const char* key) override;
    bool IsPlayer() const override { return true; }
    void onAddToScene(Keystone::Scene* scene) override;
    void onRemoveFromScene(Keystone::Scene* scene) override;
    void onUpdate() override;
    void onChangeModel(bool fullChange) override;
    void OnDie() override;
    bool Move(float& dt, Keystone::Vector2& velocity) override;
    // Players are never cloned.
    uint32_t Clone() override { return 0; }

    Inventory* GetInventory() const { return m_Inventory; }
    PlayerSlot* GetPlayerSlot() const { return m_PlayerSlot; }
    void SetPlayerSlot(PlayerSlot* slot) { m_PlayerSlot = slot; }
    bool IsUserControlEnabled() const { return m_EnableUserControl; }
    // "EnableUserControl": switches user control on, whatever the value.
    void SetEnableUserControl(const Keystone::SValue& value, uint32_t index);
    void SetInventoryCB(const Keystone::SValue& value, uint32_t index);
    float GetJoystickAssistAngle() const { return m_JoystickAssistAngle; }

    // --- Input ----------------------------------------------------------------------------------
    // A new controller for the device (0 to 3 a pad, 4 keyboard and mouse) in place of the old.
    void SetController(int32_t device);
    PlayerController* GetPlayerController() const override { return m_Controller.get(); }
    // The aim target; a point with a coordinate that is not finite is refused (logged).
    void SetTargetPos(const Keystone::Vector3& target);
    const Keystone::Vector3& GetTargetPos() const { return m_TargetPosition; }
    // Where the player points on the ground (the cursor's or the pad's target): the reticle's
    // place when there is one, else the stored target. The weapon's aim point (below) is a
    // different thing: a point far along the facing, which no view may follow.
    Keystone::Vector3 GetTargetPoint() const;
    const Keystone::Vector3& GetAimPoint() const { return m_AimPoint; }
    void SetAimPoint(const Keystone::Vector3& point) { m_AimPoint = point; }
    // The reticle of the local player, or null.
    Keystone::Entity* GetReticle() const { return m_Reticle; }
    // The alpha the reticle's material was last given (0.5 beyond the weapon's range).
    float GetReticleAlpha() const { return m_ReticleAlpha; }
    bool IsControllerPaused() const { return m_ControllerPaused; }

    // --- Weapon slots ---------------------------------------------------------------------------
    // Puts the weapon into slot 0 or 1 (dropping the equipped weapon first when the slot held
    // it) and, unless storeOnly, equips it and runs the weapon change with the slot. The slot,
    // or -1 without a weapon, an inventory or a slot.
    int32_t SetWeaponSlot(Keystone::Resource* weapon, int32_t slot, bool storeOnly);
    // The inventory slot (0 or 1) holding the equipped weapon's id, or -1.
    int32_t GetEquippedSlot() const;
    // The next slot after the equipped one that holds a weapon; false when there is none.
    bool GetOtherSlot(int32_t& index) const;
    // Equips the weapon slot 0 or 1 holds; false when it holds none the weapon manager knows.
    bool EquipSlot(int32_t index);
    // "ChangeWeapon": equips the slot and plays the weapon's "ChangeSound" at the player.
    void ChangeWeapon(int32_t slot);

    // --- Animation events -----------------------------------------------------------------------
    // "AnimEvent": 1 shows the grenade in the left hand, 2 throws it.
    void AnimEvent(int32_t event);
    float GetGrenadeCooldown() const { return m_GrenadeCooldown; }
    void SetGrenadeCooldown(float seconds) { m_GrenadeCooldown = seconds; }

    // The aim step: the point the weapon aims at this frame.
    void UpdateAimPoint();

    // Colours of the playable creature types (96 to 104) and of the eight model variations.
    static Keystone::Vector4 PlayerColour(int32_t creatureType);
    static Keystone::Vector4 MaskColour(int32_t variation);

protected:
    void onPowerUpAdded(int32_t index) override;
    void onPowerUpRemoved(int32_t index) override;

    bool _IsLocalPlayer() const;
    void _CreateReticle();
    void _RemoveReticle();
    void _UpdateAmmunition();
    void _UpdateReticle();
    void _DrawGroundMarker();
    // "RenderOccluded" of the model's and the weapon model's fired material instances.
    void _SetRenderOccluded(bool on);

    Inventory* m_Inventory = nullptr;
    bool m_EnableUserControl = true;
    bool m_DebugNetworkMovement = false;
    float m_JoystickAssistAngle = 7.5f;
    PlayerSlot* m_PlayerSlot = nullptr;
    // On destruction: lets go of the player's slot, and of any slot still holding this player.
    void _LeaveSlots();
    std::unique_ptr<PlayerController> m_Controller;
    Keystone::Entity* m_Reticle = nullptr; // counted while held
    float m_GrenadeCooldown = 0.0f;
    float m_InteractionTimer = 0.0f;
    float m_ReticleAlpha = 1.0f;
    bool m_ControllerPaused = false;
    Keystone::Vector3 m_AimPoint;
    Keystone::Vector3 m_TargetPosition;
};
