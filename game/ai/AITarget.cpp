/*
 * Lets a controller keep aiming at an actor that may be deleted at any moment. A reference takes
 * one count on its actor and caches the ground position; IsValid, Get and GetPosition notice a
 * deletion when next called and let the actor go. AITarget stacks such references with the last as
 * the current one, while TargetCandidates ranks plain character pointers by distance.
 */
#include "game/ai/AITarget.h"

#include "game/actors/Character.h"
#include "game/actors/GameActor.h"

using namespace Keystone;

// Leaves m_X and m_Z alone, so GetPosition still answers with the last known point once the actor
// is gone.
void ActorRef::_Drop()
{
    if (m_Actor != nullptr)
        Keystone::PluginNode::ReleaseNode(m_Actor); // safe for an actor the shutdown sweep freed
    m_Actor = nullptr;
    m_Valid = 0;
}

void ActorRef::Assign(GameActor* actor)
{
    _Drop();
    if (actor != nullptr && !actor->IsDeleted())
    {
        actor->AddRef();
        m_Actor = actor;
        m_X = actor->GetPos().x;
        m_Z = actor->GetPos().z;
        m_Valid = 1;
    }
}

void ActorRef::SetPosition(const Vector2& position)
{
    _Drop();
    m_X = position.x;
    m_Z = position.y;
    m_Valid = -1;
}

bool ActorRef::IsValid()
{
    if (m_Actor != nullptr)
    {
        if (m_Actor->IsDeleted())
        {
            _Drop();
            return false;
        }
        m_Valid = -1;
        return true;
    }
    return m_Valid != 0;
}

GameActor* ActorRef::Get()
{
    if (m_Actor != nullptr && m_Actor->IsDeleted())
        _Drop();
    return m_Actor;
}

Vector2 ActorRef::GetPosition()
{
    if (GameActor* actor = Get())
    {
        m_X = actor->GetPos().x;
        m_Z = actor->GetPos().z;
    }
    return {m_X, m_Z};
}

void AITarget::Clear()
{
    m_Kind = 0;
    m_Count = 0;
    for (ActorRef& reference : m_References)
        reference.Assign(nullptr);
}

void AITarget::SetActor(GameActor* actor, int32_t kind)
{
    Clear();
    m_Kind = kind;
    // The count becomes 1 even when Assign refuses a null or deleted actor, so the current
    // reference can exist and be empty.
    m_Count = 1;
    m_References[0].Assign(actor);
}

void AITarget::SetPosition(const Vector2& position, int32_t kind)
{
    Clear();
    m_Kind = kind;
    m_Count = 1;
    m_References[0].SetPosition(position);
}

void AITarget::AppendActor(GameActor* actor)
{
    if (m_Count >= kReferenceCount)
        return;
    m_References[m_Count].Assign(actor);
    ++m_Count;
}

void AITarget::PopLast()
{
    if (m_Count == 0)
        return;
    --m_Count;
    m_References[m_Count].Assign(nullptr);
}

void TargetCandidates::Insert(Character* character, float distanceSquared)
{
    int32_t place = count;
    if (count == kCapacity)
    {
        if (!(distanceSquared < distances[kCapacity - 1]))
            return;
        place = kCapacity - 1; // replaces the eighth, then moves up
    }
    else
    {
        ++count;
    }
    // Inserting 4 into 1, 4, 9 starts at place 3, moves the 9 back and stops at the equal 4, so
    // the newcomer lands at place 2.
    while (place > 0 && distanceSquared < distances[place - 1])
    {
        characters[place] = characters[place - 1];
        distances[place] = distances[place - 1];
        --place;
    }
    characters[place] = character;
    distances[place] = distanceSquared;
}

void TargetCandidates::Finish()
{
    mean = {};
    if (count == 0)
        return;
    // No count is held on the candidates, so they must still exist here.
    for (int32_t i = 0; i < count; ++i)
        mean = mean + characters[i]->GetGroundPos();
    mean = mean * (1.0f / static_cast<float>(count));
}
