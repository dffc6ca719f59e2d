// What an AI controller chases, attacks, faces or flees from: a target record of up to four
// actor references with a kind that says how the controller chooses it (see AIController::Think).
// An actor reference holds one counted reference to a game actor that may be deleted at any
// time, and the actor's last known ground position; a reference may also hold a bare position.
#pragma once

#include <cstdint>

#include "engine/kernel/Math.h"

class Character;
class GameActor;

class ActorRef
{
public:
    ActorRef() = default;
    ~ActorRef() { Assign(nullptr); }
    ActorRef(const ActorRef&) = delete;
    ActorRef& operator=(const ActorRef&) = delete;

    // Holds the actor (one reference) when it exists and is not deleted; otherwise empty.
    void Assign(GameActor* actor);
    // Empties the reference and keeps a bare ground position instead.
    void SetPosition(const Keystone::Vector2& position);
    // With an actor: false (and the reference dropped) once it is deleted. Without: whether a
    // bare position is held.
    bool IsValid();
    // The live actor; a deleted one is dropped; a bare position gives null.
    GameActor* Get();
    // The position, refreshed from a live actor first.
    Keystone::Vector2 GetPosition();
    // The cached position as it stands (no refresh), for readers on other threads.
    Keystone::Vector2 GetCachedPosition() const { return {m_X, m_Z}; }
    bool HasActor() const { return m_Actor != nullptr; }

private:
    void _Drop();

    GameActor* m_Actor = nullptr;
    float m_X = 0.0f;
    float m_Z = 0.0f;
    int32_t m_Valid = 0;
};

class AITarget
{
public:
    static constexpr uint32_t kReferenceCount = 4;
    static constexpr int32_t kKindCount = 11; // kinds 0 to 10

    enum Kind : int32_t
    {
        KIND_NEAREST_PLAYER_UNCHOSEN = 0,
        KIND_ACTOR = 1,
        KIND_SPAWNER = 2,
        KIND_SPAWNER_SCRIPTED = 3,
        KIND_HOSTILE_AHEAD = 4,
        KIND_FRIEND_AHEAD = 5,
        KIND_NEAREST_PLAYER = 6,
        KIND_NEAREST_CHARACTER = 7,
        KIND_NEAREST_HOSTILE_PLAYER = 8,
        KIND_POSITION = 9,
        KIND_FRIENDS_CENTRE = 10
    };

    void Clear();
    void SetActor(GameActor* actor, int32_t kind);
    void SetPosition(const Keystone::Vector2& position, int32_t kind);
    // Appends a reference to the actor while fewer than four are held.
    void AppendActor(GameActor* actor);
    // Empties the last reference and drops it from the count.
    void PopLast();

    int32_t GetKind() const { return m_Kind; }
    void SetKind(int32_t kind) { m_Kind = kind; }
    uint32_t GetCount() const { return m_Count; }
    ActorRef& GetReference(uint32_t index) { return m_References[index]; }
    // The current reference (count - 1), or null when the count is 0.
    ActorRef* GetCurrent() { return m_Count > 0 ? &m_References[m_Count - 1] : nullptr; }

private:
    int32_t m_Kind = 0;
    uint32_t m_Count = 0;
    ActorRef m_References[kReferenceCount];
};

// Up to eight characters around the controlled one, nearest first, and their mean position.
struct TargetCandidates
{
    static constexpr int32_t kCapacity = 8;

    Character* characters[kCapacity] = {};
    float distances[kCapacity] = {}; // squared ground distances to the controlled character
    int32_t count = 0;
    Keystone::Vector2 mean;

    void Clear() { *this = TargetCandidates(); }
    // Keeps the list ordered by squared distance; a candidate that is not strictly nearer than
    // an entry stays behind it; a full list drops one that is not nearer than the eighth.
    void Insert(Character* character, float distanceSquared);
    // The mean position of the candidates listed.
    void Finish();
};
