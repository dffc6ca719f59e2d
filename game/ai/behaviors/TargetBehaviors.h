// Building blocks of AI scripts that take their numbers from a parameter text: look at
// something, follow the target at a distance, flee from it, or run a chosen attack action a
// number of times under distance and angle conditions. All end when there is no target.
//
// Each starts from the values of an empty parameter text, so one pushed without parameters
// (or received without state words) behaves as a defined default.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "game/ai/behaviors/Behavior.h"

// Looks at the target, at a point, or ahead of the target, for at least a second. Parameters:
// "mode, minimum time, angle tolerance, offset a, offset b".
class BehaviorLookAtTarget : public IBehavior
{
public:
    explicit BehaviorLookAtTarget(AIController* owner) : IBehavior(owner, "LookAt") {}
    void SetParams(const std::string& text) override;
    void Update(float dt) override;

    float offsetA = 0.0f;
    float offsetB = 0.0f;
    float angleTolerance = 0.0f;
    float minTime = 0.0f;
    int32_t lookMode = 0;
};

// Keeps between two distances of the target: backs off when nearer, chases when farther, ends
// between them unless rules hold it. Parameters: "near, far, time limit, face target".
class BehaviorFollowTarget : public IBehavior
{
public:
    static constexpr float kMinTimeLimit = 0.25f;

    explicit BehaviorFollowTarget(AIController* owner) : IBehavior(owner, "GotoTarget") {}
    void SetParams(const std::string& text) override;
    void Update(float dt) override;
    void WriteState(std::vector<uint32_t>& words) override;
    void ReadState(const std::vector<uint32_t>& words) override;

    float nearDistance = 0.0f;
    float farDistance = 0.0f;
    float timeLimit = kMinTimeLimit;
    int32_t faceTarget = 0;
};

// Runs away from the target while it is nearer than the minimum distance (always with 0).
class BehaviorFleeFromTarget : public IBehavior
{
public:
    explicit BehaviorFleeFromTarget(AIController* owner) : IBehavior(owner, "FleeFromTarget") {}
    void SetParams(const std::string& text) override;
    void Update(float dt) override;

    float minDistance = 0.0f;
};

// Requests an action a number of times under its conditions, counting each run that started and
// ended. Parameters (tokens): "action type, repeat count, mode, maximum angle in degrees,
// minimum distance, maximum distance".
class BehaviorAttackTarget : public IBehavior
{
public:
    explicit BehaviorAttackTarget(AIController* owner);
    void SetParams(const std::string& text) override;
    void Update(float dt) override;
    void WriteState(std::vector<uint32_t>& words) override;
    void ReadState(const std::vector<uint32_t>& words) override;

    int32_t attackMode = 0;
    int32_t actionType = 6;
    int32_t repeatCount = 1;
    uint64_t pendingMask = 0;
    float minDistance = 0.0f;
    float maxDistance = 0.0f;
    float maxAngle = 0.0f;
};
