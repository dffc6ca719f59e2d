/*
 * Steers AI characters by turning them with Face and giving the controller a point to walk to or a
 * target to chase. OnStart or SetParams prepares a deadline, point or path, Update acts on it, and
 * a behaviour that ends by itself sets done to -1. Wandering and ReturnToSpawnPoint keep their
 * deadlines in microseconds on the controller's AI clock, which they set from the game time before
 * adding an interval; Goto measures timeRunning in seconds instead. Wandering gives way to other
 * behaviours by pushing them and starts afresh when resumed.
 */
#include "game/ai/behaviors/MovementBehaviors.h"

#include <cmath>

#include "game/ai/AIManager.h"
#include "game/ai/behaviors/BehaviorSupport.h"
#include "game/net/NetworkManager.h"

using namespace Keystone;
using namespace BehaviorSupport;

namespace
{


// Offline, or the host of a network game.
bool IsHostOrOffline()
{
    // Game type 0 counts as offline, as does having no Game at all. A network game without a
    // NetworkManager is treated as a client.
    Game* game = Game::Get();
    if (game == nullptr || game->GetGameType() == 0)
        return true;
    NetworkManager* network = NetworkManager::Get();
    return network != nullptr && network->IsServer();
}

// Angle 0 points along +y and grows towards +x, since x takes the sine: 90 degrees at distance 2
// from (5, 5) gives (7, 5).
Vector2 AtAngle(const Vector2& from, float angle, float distance)
{
    return {from.x + distance * std::sin(angle), from.y + distance * std::cos(angle)};
}

} // namespace

// clang-format off
const float kWanderAngles[8][6] = {
    {180 * Keystone::kDegToRad, 135 * Keystone::kDegToRad, -160 * Keystone::kDegToRad, -50 * Keystone::kDegToRad, 20 * Keystone::kDegToRad, -110 * Keystone::kDegToRad},
    {20 * Keystone::kDegToRad, -160 * Keystone::kDegToRad, 60 * Keystone::kDegToRad, -50 * Keystone::kDegToRad, 135 * Keystone::kDegToRad, 45 * Keystone::kDegToRad},
    {45 * Keystone::kDegToRad, -50 * Keystone::kDegToRad, 10 * Keystone::kDegToRad, 135 * Keystone::kDegToRad, 60 * Keystone::kDegToRad, 180 * Keystone::kDegToRad},
    {220 * Keystone::kDegToRad, -45 * Keystone::kDegToRad, -160 * Keystone::kDegToRad, 15 * Keystone::kDegToRad, 90 * Keystone::kDegToRad, -50 * Keystone::kDegToRad},
    {0 * Keystone::kDegToRad, 315 * Keystone::kDegToRad, 20 * Keystone::kDegToRad, 130 * Keystone::kDegToRad, 200 * Keystone::kDegToRad, 100 * Keystone::kDegToRad},
    {200 * Keystone::kDegToRad, 180 * Keystone::kDegToRad, 240 * Keystone::kDegToRad, -50 * Keystone::kDegToRad, 315 * Keystone::kDegToRad, 225 * Keystone::kDegToRad},
    {225 * Keystone::kDegToRad, 130 * Keystone::kDegToRad, 190 * Keystone::kDegToRad, 315 * Keystone::kDegToRad, 240 * Keystone::kDegToRad, 0 * Keystone::kDegToRad},
    {400 * Keystone::kDegToRad, 135 * Keystone::kDegToRad, 20 * Keystone::kDegToRad, 15 * Keystone::kDegToRad, 90 * Keystone::kDegToRad, 130 * Keystone::kDegToRad},
};
// clang-format on

// --- Wandering ---------------------------------------------------------------------------------------

void BehaviorWandering::OnStart(IBehavior*)
{
    Character* own = Own(*this);
    if (own == nullptr)
        return;
    // The clock has to be set before nextChange is derived from it; a stale value would stretch or
    // shorten the first period.
    owner->SetAIClock(GameTimeUs());
    AITarget& target = owner->GetTarget();
    target.SetActor(nullptr, target.GetKind());
    const uint32_t row = Low3(*own);
    // Row 0 waits 2 s and row 7 about 4 s (7 * 285715 + 2000000 = 4000005), so creatures started
    // together do not all turn at the same moment.
    interval = row * 285715u + 2000000u;
    nextChange = owner->GetAIClock() + interval;
    angleIndex = 0;
    wanderPoint = AtAngle(own->GetGroundPos(), kWanderAngles[row][0], 1.0f);
}

void BehaviorWandering::Update(float)
{
    Character* own = Own(*this);
    if (own == nullptr)
        return;
    if (owner->GetTargetRef() != nullptr)
    {
        // wanderPoint and nextChange may go stale while the attack runs; OnResume goes through
        // OnStart, which sets both anew from wherever the character then stands.
        owner->PushAttackBehavior();
        return;
    }
    const uint32_t row = Low3(*own);
    const Vector2 position = own->GetGroundPos();
    if (owner->GetAIClock() >= nextChange)
    {
        owner->SetAIClock(GameTimeUs());
        // Later periods last 8 to 15 quarter seconds: row 3 gives 11 * 250000, or 2.75 s, where
        // OnStart gave it about 2.86 s.
        interval = static_cast<uint64_t>(row | 8u) * 250000u;
        nextChange = owner->GetAIClock() + interval;
        angleIndex = (angleIndex + 1) % 6;
        if (CreatureSpawner* spawner = own->GetSpawner())
        {
            const float leash = SpawnerRadius(*spawner, 0.5f, 5.0f);
            if (Squared(GroundOf(*spawner) - position) > leash * leash)
            {
                AITarget& target = owner->GetTarget();
                target.SetActor(nullptr, target.GetKind());
                owner->PushBehavior("ReturnToSpawnPoint");
                return;
            }
        }
        // The new point is laid out from the current position, not from the spawner, so only the
        // leash test above bounds the roaming, and a character without a spawner has no bound. Row
        // 0 steps 4 units, row 7 only 0.5.
        wanderPoint =
            AtAngle(position, kWanderAngles[row][angleIndex], 4.0f - static_cast<float>(row) * 0.5f);
    }
    Face(*own, wanderPoint - position);
    // Both times are unsigned, so their order is tested before subtracting; a passed deadline
    // would otherwise wrap to a huge remainder. A 2 s period gives about 1 s of walking and 1 s of
    // standing.
    const uint64_t clock = owner->GetAIClock();
    if (nextChange > clock && nextChange - clock < 1000000u)
        return; // the last second of the period: only face the point
    owner->MoveTowards(wanderPoint, 0.2f);
}

// --- Goto --------------------------------------------------------------------------------------------

void BehaviorGoto::SetParams(const std::string& text)
{
    // Each read continues with what the previous one left in rest, so the order of the calls is
    // the order of the values in the text.
    std::string rest = text;
    float x = 0.0f;
    float z = 0.0f;
    float limit = 0.0f;
    ReadFloatParam(rest, rest, x);
    ReadFloatParam(rest, rest, z);
    ReadFloatParam(rest, rest, extraParam);
    ReadFloatParam(rest, rest, limit);
    destination = {x, z};
    // NaN is not below 1, so isfinite is needed to catch it. A limit left at 0 becomes 1 s, not
    // kDefaultTimeLimit; 90 is kept here, but Update still stops at kMaxSeconds.
    timeLimit = limit < 1.0f || !std::isfinite(limit) ? 1.0f : limit;
    hasParams = true;
    if (Character* own = Own(*this))
        path.failed = !FindPath(own->GetGroundPos(), destination, path);
    else
        path.failed = true;
    // Update follows the path only while it is neither finished nor failed, so this flag must be
    // cleared for the search result to be used. After a failed search the character heads straight
    // for the destination.
    path.finished = false;
    // Seconds become microseconds. The floor at 0 matters because converting a negative float to
    // an unsigned type is undefined.
    path.requestTime = static_cast<uint64_t>(std::max(timeRunning, 0.0f) * 1000000.0f);
    stateSent = false;
}

void BehaviorGoto::OnStart(IBehavior*)
{
    // A destination given with the parameters stays; without one the point 2 ahead.
    if (hasParams)
        return;
    if (Character* own = Own(*this))
        destination = own->GetGroundPos() + own->GetForward() * 2.0f;
}

void BehaviorGoto::Update(float)
{
    Character* own = Own(*this);
    if (own == nullptr)
    {
        done = -1;
        return;
    }
    const Vector2 position = own->GetGroundPos();
    const bool arrived = WithinArrival(*own, destination);
    Vector2 steering = destination;
    // Steering starts from the character's projection onto the path, so one that was pushed aside
    // carries on from there instead of returning to the first point.
    if (!path.finished && !path.failed)
        steering = AdvanceAlongPath(ProjectOntoPath(position, path), own->GetPFTargetOffset());
    Face(*own, steering - position);
    // Arrival and both time limits end with the same -1, so done does not tell success from a
    // timeout.
    if (!arrived && timeRunning <= timeLimit && timeRunning <= kMaxSeconds)
        owner->MoveTowards(steering, 0.2f);
    else
        done = -1;
}

void BehaviorGoto::WriteState(std::vector<uint32_t>& words)
{
    // ReadState takes the words by position, so a change of order or count here must be made there
    // too.
    WriteStateOnce(
        *this, words,
        {FloatWord(destination.x), FloatWord(destination.y), FloatWord(extraParam), FloatWord(timeLimit)});
}

void BehaviorGoto::ReadState(const std::vector<uint32_t>& words)
{
    if (words.size() < 4)
        return;
    destination = {WordFloat(words[0]), WordFloat(words[1])};
    extraParam = WordFloat(words[2]);
    timeLimit = WordFloat(words[3]);
    // Keeps a later OnStart from replacing the received destination with the point ahead. No path
    // is searched here.
    hasParams = true;
}

// --- Flee --------------------------------------------------------------------------------------------

void BehaviorFlee::Update(float)
{
    Character* own = Own(*this);
    ActorRef* reference = owner->GetTargetRef();
    if (own == nullptr || reference == nullptr || reference->Get() == nullptr)
    {
        done = -1;
        return;
    }
    const Vector2 threat = reference->GetPosition();
    const Vector2 position = own->GetGroundPos();
    const Vector2 d = threat - position;
    // This equals position - d * 9, directly away from the threat: standing at (0, 0) with the
    // threat at (2, 0) gives (2 - 20, 0) = (-18, 0).
    const Vector2 escape = threat - d * 10.0f;
    Face(*own, escape - position);
    owner->MoveTowards(escape, 0.2f);
    CharacterActions& actions = own->GetActions();
    // Squared distances are compared, so 100 means 10 units. The IsRequested test avoids repeating
    // a pending request; the character keeps running either way.
    if (Squared(d) > 100.0f && !actions.IsRequested(ACTION_FADE_OUT))
        actions.Request(ACTION_FADE_OUT);
}

// --- ReturnToSpawnPoint ------------------------------------------------------------------------------

void BehaviorReturnToSpawnPoint::OnStart(IBehavior*)
{
    Character* own = Own(*this);
    owner->SetAIClock(GameTimeUs());
    // Row 0 leaves after 0.5 s, row 7 after about 2.5 s. A missing character counts as row 0, and
    // Update then ends at once.
    departure = owner->GetAIClock() + (own != nullptr ? Low3(*own) : 0u) * 285715u + 500000u;
}

void BehaviorReturnToSpawnPoint::Update(float)
{
    Character* own = Own(*this);
    CreatureSpawner* spawner = own != nullptr ? own->GetSpawner() : nullptr;
    if (spawner == nullptr)
    {
        done = -1;
        return;
    }
    const Vector2 home = GroundOf(*spawner);
    // The 5 s count from departure, so the staggered wait does not shorten the walk. Before
    // departure the character only turns towards home.
    if (WithinArrival(*own, home) || owner->GetAIClock() > departure + 5000000u)
    {
        done = -1;
        return;
    }
    Face(*own, home - own->GetGroundPos());
    if (owner->GetAIClock() > departure)
        owner->MoveTowards(home, 0.2f);
}

// --- FollowFriends -----------------------------------------------------------------------------------

void BehaviorFollowFriends::OnStart(IBehavior*)
{
    if (IsHostOrOffline())
    {
        delay = 1.0f;
        return;
    }
    delay = 0.0f;
    owner->GetTarget().SetActor(nullptr, AITarget::KIND_FRIENDS_CENTRE);
}

void BehaviorFollowFriends::OnEnd()
{
    // Without this, a shield that is still up would outlast the behaviour.
    if (Character* own = Own(*this))
        own->GetActions().Stop(ACTION_SHIELD);
}

void BehaviorFollowFriends::Update(float dt)
{
    if (delay >= 0.0f)
    {
        // Once delay is below 0 this block is skipped for good. From 1.0 in steps of 0.25 the
        // fourth Update reaches 0 and still waits, and the fifth sets the target. A client starts
        // at 0, so its first Update with a positive dt sets the target a second time.
        delay -= dt;
        if (delay >= 0.0f)
            return;
        owner->GetTarget().SetActor(nullptr, AITarget::KIND_FRIENDS_CENTRE);
    }
    Character* own = Own(*this);
    if (own == nullptr)
        return;
    const Vector2 position = own->GetGroundPos();
    ActorRef* reference = owner->GetTargetRef();
    TargetCandidates players;
    owner->FindNearbyPlayers(players);
    if (players.count > 0)
        Face(*own, players.mean - position);
    // Players are attacked further down only while there is no target reference. The last argument
    // of ChaseTarget is true just when no player was found to face above.
    if (reference != nullptr)
    {
        const Vector2 centre = reference->GetPosition();
        if (WithinArrival(*own, centre))
            return;
        owner->ChaseTarget(false, players.count == 0);
        return;
    }
    if (players.count == 0)
        return;
    const Vector2 nearest = players.characters[0]->GetGroundPos();
    // Taking reach as plain distance: at 20 units it walks closer, at 12 it attacks on the spot,
    // at 8 it attacks and backs away.
    if (owner->IsPointWithinReach(nearest, 15.0f))
    {
        owner->Attack(0);
        if (owner->IsPointWithinReach(nearest, 10.0f))
            owner->MoveTowards(position - (nearest - position) * 10.0f, 0.2f);
        return;
    }
    owner->MoveTowards(nearest, 0.2f);
}

// --- AIPlayer ----------------------------------------------------------------------------------------

void BehaviorAIPlayer::Update(float)
{
    Character* own = Own(*this);
    Game* game = Game::Get();
    if (own == nullptr || game == nullptr)
        return;
    auto leaderOf = [&](int32_t slot) -> Character*
    {
        Character* c = game->GetPlayerSlot(slot).character;
        return c != nullptr && !c->IsDeleted() && c != own ? c : nullptr;
    };
    // The lowest suitable slot wins, and escorting begins with the next Update.
    if (leaderSlot < 0)
    {
        for (int32_t slot = 0; slot < Game::kPlayerSlotCount; ++slot)
        {
            if (leaderOf(slot) != nullptr)
            {
                leaderSlot = slot;
                break;
            }
        }
        return;
    }
    // The remembered slot is checked again on each Update, because its character can disappear or
    // be deleted; resetting to -1 starts a new search next time.
    Character* leader = leaderSlot < Game::kPlayerSlotCount ? leaderOf(leaderSlot) : nullptr;
    if (leader == nullptr)
    {
        leaderSlot = -1;
        return;
    }
    const Vector2 position = own->GetGroundPos();
    const Vector2 leaderPos = leader->GetGroundPos();
    TargetCandidates around;
    owner->FindNearbyCharacters(around);
    Character* nearest = around.count > 0 ? around.characters[0] : nullptr;
    CharacterActions& leaderActions = leader->GetActions();
    const Vector2 look = nearest != nullptr && !nearest->IsDead()
                             ? nearest->GetGroundPos()
                             : leaderPos + leaderActions.facing + leader->GetForward() * 6.0f;
    Face(*own, look - position);
    const float dist = std::sqrt(Squared(leaderPos - position));
    if (dist > 3.0f)
    {
        owner->ChaseTarget(true, true);
    }
    else
    {
        const Vector2 v =
            Squared(leaderActions.moveDirection) >= 1.0f ? leaderActions.moveDirection : leaderActions.facing;
        // A team mate that cannot walk keeps to the leader without looking ahead.
        const float speed = own->GetSpeed();
        // dist / speed is the time needed to reach the leader, and the goal is shifted by that
        // much of v: distance 2 at speed 4 gives 0.5, so v = (1, 0) puts it half a unit ahead of
        // the leader.
        const float ahead = speed > 0.0f ? dist / speed : 0.0f;
        owner->MoveTowards(leaderPos + v * ahead, 0.2f);
    }
    // Tested whether the character is catching up or already close; 100 is the square of 10 units.
    if (leaderActions.IsRunning(ACTION_SHOOT) ||
        (nearest != nullptr && Squared(nearest->GetGroundPos() - position) < 100.0f))
        owner->Attack(0);
}
