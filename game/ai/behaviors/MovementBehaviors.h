// Behaviours that move a character without fighting on their own: roaming near the spawn
// point, walking to a point, running away, walking back to the spawner, staying with the group,
// and escorting a human player.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/kernel/Math.h"
#include "game/ai/NavGrid.h"
#include "game/ai/behaviors/Behavior.h"

// Angles of the wander points (radians): the row by the network id's low three bits, the column
// by the period.
extern const float kWanderAngles[8][6];

// Roams around: a new point every period (staggered by network id), walked to until a second
// before the next one; pushes the AI type's attack as soon as a target exists, and walks back
// to its spawner when it strays beyond the leash.
class BehaviorWandering : public IBehavior
{
public:
    explicit BehaviorWandering(AIController* owner) : IBehavior(owner, "Wandering") {}
    void OnStart(IBehavior* previous) override;
    void OnResume(IBehavior* popped) override { OnStart(popped); }
    void Update(float dt) override;

    Keystone::Vector2 wanderPoint;
    int32_t angleIndex = 0;
    uint64_t nextChange = 0;
    uint64_t interval = 0;
};

// Walks to a point along a grid path (straight when none was found), for at most its time limit
// and never more than 60 s. Parameters: "x, z, extra, time limit".
class BehaviorGoto : public IBehavior
{
public:
    static constexpr float kMaxSeconds = 60.0f;
    static constexpr float kDefaultTimeLimit = 60.0f;

    explicit BehaviorGoto(AIController* owner) : IBehavior(owner, "Goto") {}
    void OnStart(IBehavior* previous) override;
    void SetParams(const std::string& text) override;
    void Update(float dt) override;
    void WriteState(std::vector<uint32_t>& words) override;
    void ReadState(const std::vector<uint32_t>& words) override;

    PathRecord path; // finished from construction: walks straight until parameters come
    Keystone::Vector2 destination;
    float extraParam = 0.0f;
    float timeLimit = kDefaultTimeLimit;
    bool hasParams = false; // a destination came with parameters (OnStart keeps it)
};

// Runs away from the target, and fades out once more than 10 units away.
class BehaviorFlee : public IBehavior
{
public:
    explicit BehaviorFlee(AIController* owner) : IBehavior(owner, "Flee") {}
    void Update(float dt) override;
};

// Waits a moment (staggered by network id), then walks back to its spawner for at most 5 s.
class BehaviorReturnToSpawnPoint : public IBehavior
{
public:
    explicit BehaviorReturnToSpawnPoint(AIController* owner) : IBehavior(owner, "ReturnToSpawnPoint") {}
    void OnStart(IBehavior* previous) override;
    void OnResume(IBehavior* popped) override { OnStart(popped); }
    void Update(float dt) override;

    uint64_t departure = 0;
};

// Stays with the characters around (the target becomes their centre) and keeps players at a
// distance: attacks within 15 units, walks away within 10.
class BehaviorFollowFriends : public IBehavior
{
public:
    explicit BehaviorFollowFriends(AIController* owner) : IBehavior(owner, "FollowFriends") {}
    void OnStart(IBehavior* previous) override;
    void OnEnd() override;
    void Update(float dt) override;

    float delay = 0.0f;
};

// A computer-controlled team mate: escorts the character of the first other player slot, looks
// at the nearest character or where the leader looks, and attacks with the leader.
class BehaviorAIPlayer : public IBehavior
{
public:
    explicit BehaviorAIPlayer(AIController* owner) : IBehavior(owner, "AIPlayer") {}
    void Update(float dt) override;

    int32_t leaderSlot = -1;
};
