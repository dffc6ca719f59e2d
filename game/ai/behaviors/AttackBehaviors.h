// The nine fighting styles the AI types push when their creature has a target: each turns its
// character towards the target, closes in or keeps its distance, and requests attack actions.
// All of them end when the target is gone.
#pragma once

#include <cstdint>

#include "engine/kernel/Math.h"
#include "game/ai/behaviors/Behavior.h"

// The side of ACTION_EVADE: row = the target's network id modulo 4, column = the evade count
// modulo 4.
extern const bool kEvadeSides[4][4];
// The eight directions a ground holder warps home along, in order.
extern const Keystone::Vector2 kHoldWarpOffsets[8];

// The sector 0 to 7 of direction d against facing f (0 ahead, 4 behind).
int32_t SectorOf(const Keystone::Vector2& d, const Keystone::Vector2& f);

// Melee, charge and shots as the situation allows, always chasing.
class BehaviorAttack : public IBehavior
{
public:
    explicit BehaviorAttack(AIController* owner, const char* name = "Attack") : IBehavior(owner, name) {}
    void OnStart(IBehavior* previous) override;
    void Update(float dt) override;

    float chargeMin = 0.0f;
    float chargeMax = 0.0f;
    float meleeReach = 0.0f;
};

// Walks to its flank place and strikes when the target is close and ahead; gives up when the
// target leaves its awareness.
class BehaviorAttackMelee : public IBehavior
{
public:
    explicit BehaviorAttackMelee(AIController* owner, const char* name = "AttackMelee")
        : IBehavior(owner, name)
    {
    }
    void OnStart(IBehavior* previous) override;
    void OnResume(IBehavior* popped) override { OnStart(popped); }
    void Update(float dt) override;

    float meleeReach = 0.0f;
};

// Runs straight at the target and charges when it lies in the charge window.
class BehaviorAttackMeleeRunning : public BehaviorAttack
{
public:
    explicit BehaviorAttackMeleeRunning(AIController* owner) : BehaviorAttack(owner, "AttackMeleeRunning") {}
    void OnResume(IBehavior* popped) override { OnStart(popped); }
    void Update(float dt) override;
};

// Charges from its flank and sidesteps when the target faces it.
class BehaviorAttackEvadeing : public BehaviorAttack
{
public:
    explicit BehaviorAttackEvadeing(AIController* owner) : BehaviorAttack(owner, "AttackEvadeing") {}
    void OnStart(IBehavior* previous) override;
    void OnResume(IBehavior* popped) override { OnStart(popped); }
    void Update(float dt) override;

    int32_t evadeCount = -1;
};

// Raises its shield when the target aims at it, shoots at the predicted point, closes to melee.
class BehaviorAttackShielded : public BehaviorAttackMelee
{
public:
    explicit BehaviorAttackShielded(AIController* owner) : BehaviorAttackMelee(owner, "AttackShielded") {}
    void Update(float dt) override;
};

// Approaches into shooting range, fires for a second, strafes for one and a half, and keeps out
// of the inner three quarters of its squared range.
class BehaviorAttackRanged : public IBehavior
{
public:
    explicit BehaviorAttackRanged(AIController* owner) : IBehavior(owner, "AttackRanged") {}
    void OnStart(IBehavior* previous) override;
    void OnResume(IBehavior* popped) override { OnStart(popped); }
    void Update(float dt) override;

    uint64_t timer = 0;
    int32_t phase = 0;
};

// Runs straight at the target (along the path when the way is blocked) and charges into it.
class BehaviorKamikaze : public BehaviorAttackMelee
{
public:
    explicit BehaviorKamikaze(AIController* owner) : BehaviorAttackMelee(owner, "Kamikaze") {}
    void OnResume(IBehavior*) override {}
    void Update(float dt) override;
};

// Engages, shoots, warps back to its home and pauses, never straying far from home.
class BehaviorHoldGround : public IBehavior
{
public:
    explicit BehaviorHoldGround(AIController* owner) : IBehavior(owner, "HoldGround") {}
    void OnStart(IBehavior* previous) override;
    void OnResume(IBehavior* popped) override;
    void Update(float dt) override;

    float holdRadius = 2.0f;
    float meleeReach = 0.0f;
    uint64_t timer = 0;
    int32_t warpIndex = 0;
    int32_t phase = 3;

private:
    void _WarpBack(const Keystone::Vector2& home);
};

// Turns to the target and fires within its reach and (except crater turrets) 60 degrees ahead.
class BehaviorTurret : public IBehavior
{
public:
    explicit BehaviorTurret(AIController* owner) : IBehavior(owner, "Turret") {}
    void Update(float dt) override;
};
