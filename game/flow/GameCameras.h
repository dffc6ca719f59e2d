// The game's own camera classes, filed under the engine's camera class keys ("GameCamera",
// "GameCameraNode", "UltraCameraNode"): the per-frame behaviour behind the engine's data.
//   - GameCameraTundra: the game camera's frame step (blend to the node, first-person values,
//     shakes).
//   - GameCameraNodeTundra: the look-down orbit view that follows the local player (or, in a
//     network game while that player is dead, a living team mate the player picks with Space).
//   - UltraCameraNodeTundra: flies a camera-path instance relative to a character.
#pragma once

#include <memory>

#include "engine/scene/EntityRef.h"
#include "engine/scene/GameCamera.h"

struct CameraPathInstance;

class GameCameraTundra : public Keystone::GameCamera
{
    KS_PLUGIN_CLASS(GameCameraTundra, "GameCamera")
    KS_PROTOTYPE(GameCameraTundra)

public:
    const char* GetDescription() const override { return "GameCamera"; }
    void UpdateCamera() override;
    // Play starts: no shake left, their clock from zero, the following node's smoothing settled
    // (GameCameraNodeTundra::StartOver) and the camera at its node's pose, its view matrices
    // built from it. The loading screen draws the start's view for as many frames as its shaders
    // and pictures take; without this, what those frames left in the smoothing moved the first
    // views of play, and the pad's directions with them.
    void StartOver();
};

class GameCameraNodeTundra : public Keystone::GameCameraNode
{
    KS_PLUGIN_CLASS(GameCameraNodeTundra, "GameCameraNode")
    KS_PROTOTYPE(GameCameraNodeTundra)

public:
    const char* GetDescription() const override { return "GameCameraNode"; }
    void Update() override;
    // A network client tells the host whom it watches (game event 15) when that changes.
    void SetSpectatedPlayer(int32_t networkID);
    int32_t GetWatchCounter() const { return m_WatchCounter; }
    // The smoothing settled as a new view's: no pad look-ahead, the zoom of the local player's
    // weapon, a turn in progress ended at its target, and the view's tilt and turn taken at once
    // rather than eased into.
    void StartOver();

private:
    // The view's rotation for the node's turn, tilted by the camera's height over its offset.
    Keystone::Quaternion _View(float height, float offset) const;
    // The spectator view of a network game whose local player is dead: false when nobody is
    // left to watch. Height and offset become the spectator's.
    bool _Spectate(float& height, float& offset);
    // Where the local player was last seen (kept while the player is gone, for the view offline).
    Keystone::Vector3 m_LastPlayerPos;
    bool m_LastPlayerKnown = false;
    uint16_t m_LastPadButtons = 0;
};

class UltraCameraNodeTundra : public Keystone::UltraCameraNode
{
    KS_PLUGIN_CLASS(UltraCameraNodeTundra, "UltraCameraNode")
    KS_PROTOTYPE(UltraCameraNodeTundra)

public:
    UltraCameraNodeTundra();
    ~UltraCameraNodeTundra() override;
    const char* GetDescription() const override { return "UltraCameraNode"; }
    void Update() override;

    // The run the node flies (a share of it; null stops) and the actor it is relative to.
    void SetPathInstance(std::shared_ptr<CameraPathInstance> instance);
    const std::shared_ptr<CameraPathInstance>& GetPathInstance() const { return m_Instance; }
    void SetReferenceEntity(Keystone::PluginNode* entity) { m_Reference.Assign(entity); }
    Keystone::Entity* GetReferenceEntity() { return m_Reference.Get(); }

private:
    std::shared_ptr<CameraPathInstance> m_Instance;
    Keystone::EntityRef m_Reference;
};
