// Carrying: a player picks up a hostage or a turret. ACTION_CARRY runs on the carrier and
// ACTION_CARRIED on the hostage; after a grace time each checks that its partner still runs the
// matching action and stops itself otherwise, so that a carry never outlives either side across
// the network. Ending a turret carry deploys the turret ahead of the player, on the one machine
// with authority, which numbers it and tells the peers.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/kernel/Log.h"
#include "engine/kernel/Random.h"
#include "game/actors/Character.h"
#include "game/actors/Player.h"
#include "game/combat/ActionData.h"
#include "game/combat/actions/ActionEffects.h"
#include "game/combat/actions/ActionSupport.h"
#include "game/combat/actions/StateActions.h"
#include "game/flow/AchievementsManager.h"
#include "game/flow/Game.h"
#include "game/map/FiredHeightmap.h"
#include "game/map/Map.h"
#include "game/net/NetworkManager.h"

using namespace Keystone;

namespace Actions
{

namespace
{

constexpr int32_t kHostage = 4;
constexpr int32_t kTurretTypes = 5; // Sniper_Rifle, Flamethrower, Minigun, Tesla, Rocket

// Returns null both for an unknown id and for an actor that is not a character. Partners can
// vanish at any time, so callers look them up again by id on each pass instead of keeping a
// pointer.
Character* FindCharacter(int32_t networkID)
{
    GameActor* actor = Map::FindGameActor(networkID);
    return actor != nullptr ? actor->AsCharacter() : nullptr;
}

Player* FindPlayer(int32_t networkID)
{
    // A dynamic_cast of null yields null, so a failed lookup passes through without a separate
    // check.
    return dynamic_cast<Player*>(FindCharacter(networkID));
}

void RunScriptWithLocal(const ActionInstance& instance, Character& c, const char* name, int64_t value)
{
    const std::string text = ScriptWithLocal(instance, name, value);
    if (!text.empty())
        RunCharacterScript(text, c);
}

// The effect of a carry: a hostage's by its team (or, co-operating, by its id), a turret's by
// its type.
int32_t CarryEffectIndex(int32_t carriedType, int32_t carriedID, const Character* hostage)
{
    if (carriedType == kHostage && hostage != nullptr)
    {
        Game* game = Game::Get();
        if (game != nullptr && game->GetGameMode() != Game::GM_COOPERATIVE)
            return (hostage->GetTeamID() & 1) != 0 ? 1 : 2;
        return carriedID % 5 + 1;
    }
    if (carriedType == kTurret)
        return carriedID + 1000;
    return -1;
}

// The carry animation follows the walk: standing, forward, back, or to either side.
int32_t CarryAnimationIndex(const Vector2& move, const Vector2& facing)
{
    // The limit is on the squared length, so a move shorter than about 0.95 counts as standing.
    if (move.x * move.x + move.y * move.y < 0.9f)
        return 0;
    // The cross product gives the sideways part of the move and the dot product the forward part.
    // Facing (0,1) and moving (1,0) gives lateral 1 and forward 0, hence 3; moving (0,-1) gives
    // forward -1, hence 2. An exact diagonal counts as forward or back because the comparison is
    // strict.
    const float lateral = move.x * facing.y - move.y * facing.x;
    const float forward = move.x * facing.x + move.y * facing.y;
    if (std::fabs(lateral) > std::fabs(forward))
        return lateral >= 0.0f ? 3 : 4;
    return forward >= 0.0f ? 1 : 2;
}

void PlayCarryAnimation(Character& c, const ActionInstance& instance, int32_t index, float time)
{
    const int32_t animation = AnimationAt(instance, index);
    // A negative entry means no animation for this slot, and the current one keeps playing.
    if (animation >= 0)
        c.PlayAnimation(0, animation, instance.data->GetBlendTime(), true, time);
}

void DeployTurret(CharacterActions& actions, Character& carrier, int32_t turretType)
{
    // The statistic belongs to the machine that decides for the carrier, which need not be the one
    // with authority, so it is counted before the authority check returns.
    if (actions.DecidesLocally())
        AchievementsManager::Get().IncrementStat("Stat/TurretsDeployed");
    if (!NetworkManager::HasAuthority())
        return;
    // This check also keeps the type non-negative and small enough for the shift into the upper
    // half of the packed word below.
    if (turretType < 0 || turretType >= kTurretTypes)
    {
        KS_LOG_BARE_WARNING("|%s_%i Turret type %i is not one of the %i; no turret deployed",
                            CreatureTypeName(&carrier), carrier.GetNetworkID(), turretType, kTurretTypes);
        return;
    }
    Game* game = Game::Get();
    if (game == nullptr)
        return;
    const Vector2 forward = carrier.GetForward();
    // GetForward is two-dimensional, and its y runs along the world's z. A carrier at x 10, z 20
    // facing (0,1) places the turret at x 10, z 21.5. Height comes from the terrain, or stays 0
    // when there is none.
    Vector3 position{carrier.GetPos().x + forward.x * 1.5f, 0.0f, carrier.GetPos().z + forward.y * 1.5f};
    Map* map = Map::GetCurrentMap();
    if (FiredHeightmap* terrain = map != nullptr ? map->GetTerrain() : nullptr)
        position.y = terrain->GetHeight(position.x, position.z);
    // The team travels as a signed 16-bit value beside the type, so -1 stays -1.
    const uint32_t packed = (static_cast<uint32_t>(turretType) << 16) |
                            static_cast<uint16_t>(static_cast<int16_t>(carrier.GetTeamID()));
    char pos[96];
    std::snprintf(pos, sizeof(pos), "(%g,%g,%g)", double(position.x), double(position.y), double(position.z));
    const std::string name = "ZTemp/turret_" + std::to_string(Random());
    const std::string init =
        std::string("Pos = Vector3") + pos + ";CreatureType = " + std::to_string(kTurret) + ";";
    GameActor* actor = game->CreateTurretActor(name, init);
    Character* turret = actor != nullptr ? actor->AsCharacter() : nullptr;
    if (turret == nullptr)
        return;
    NetworkManager* network = NetworkManager::Get();
    const int32_t id = network != nullptr ? static_cast<int32_t>(network->TakeNextNetworkID()) : 0;
    // The id is set before the spawn message goes out, and the same id is sent, so every machine
    // knows this turret by one number.
    turret->SetNetworkID(id);
    turret->Set("CreatureType", SValue::FromInt(kTurret));
    turret->Set("Pos", SValue::FromVector3(position));
    turret->Set("Saveable", SValue::FromBool(false));
    turret->SetHeading(carrier.GetYaw());
    // A packed value of 0 means type 0 and team 0, and the turret then keeps the values it was
    // created with.
    if (packed != 0)
    {
        // The cast back to int16_t restores the sign: 0xFFFF becomes -1, not 65535.
        turret->Set("TeamID", SValue::FromInt(static_cast<int16_t>(packed & 0xffffu)));
        if (Scriptable::FindAttribute(turret, "TurretType") != nullptr)
            turret->Set("TurretType", SValue::FromInt(static_cast<int32_t>(packed >> 16)));
    }
    if (game->IsNetworkGame() && network != nullptr)
        network->SendSpawnCreature(id, packed, kTurret, carrier.GetYaw(), position.x, position.y, position.z);
}

// Undoes the carry on the carrier, then releases the hostage or deploys the turret. It can be
// reached from both the ending and the finished state, so each branch empties the parameters once
// its work is done; a second call must not deploy a second turret.
void CarryFinaliser(CharacterActions& actions, ActionInstance& instance)
{
    Character& c = *actions.GetOwner();
    // Uses the index stored at the start instead of working it out again, since the hostage may be
    // gone or have changed team by now.
    StopActionFX(static_cast<int32_t>(instance.aux[0]), 0.0f, instance, c);
    c.ShowWeaponModel();
    c.SetInteractuable(true);
    const int32_t carriedType = instance.param.GetInt(0);
    const int32_t carriedID = instance.param.GetInt(1);
    if (carriedType == kHostage && carriedID != 0)
    {
        KS_LOG_BARE_INFO("|%s_%i Finalizing ACTION_CARRY. Stopping %s_%i's ACTION_CARRIED",
                         CreatureTypeName(&c), c.GetNetworkID(), "Hostage_Minita", carriedID);
        if (Character* hostage = FindCharacter(carriedID))
            hostage->GetActions().Stop(ACTION_CARRIED);
        instance.param = ActionParam();
    }
    else if (carriedType == kTurret)
    {
        DeployTurret(actions, c, carriedID);
        instance.param = ActionParam();
    }
}

// Only marks the action as ending. The closing script and CarryFinaliser run when CarryAction is
// next called in that state.
void StopCarry(Character& c, ActionInstance& instance, const std::string& reason)
{
    KS_LOG_BARE_INFO("|%s_%i Stopping ACTION_CARRY. Reason:'%s'", CreatureTypeName(&c), c.GetNetworkID(),
                     reason.c_str());
    instance.state = ActionInstance::kEnding;
}

// Puts the hostage back into the world: visible, usable, at the carrier's position and turned to
// the opposite heading. If the carrier is gone, the hostage stays where it last was.
void ReleaseHostage(CharacterActions& actions, ActionInstance& instance)
{
    Character& c = *actions.GetOwner();
    c.SetInteractuable(true);
    c.SetAlphaFactor(1.0f);
    if (instance.param.GetInt(0) != 0)
    {
        if (Player* carrier = FindPlayer(instance.param.GetInt(0)))
        {
            c.SetHeading(carrier->GetYaw() + 180.0f);
            actions.facing = c.GetForward(); // and keeps facing that way
            c.Set("Pos", SValue::FromVector3(carrier->GetPos()));
        }
        RunScriptWithLocal(instance, c, "state", static_cast<uint32_t>(instance.state));
    }
    KS_LOG_BARE_INFO("|%s_%i Stopping ACTION_CARRIED", CreatureTypeName(&c), c.GetNetworkID());
    // Clearing the carrier id makes a repeated call skip the placement and script above; several
    // states of CarriedAction call this, and some paths pass through two of them.
    instance.param.SetInt(0, 0);
}

} // namespace

// Runs on the carrier. Parameter 0 is the type of what is carried, and parameter 1 the hostage's
// network id or the turret type. A turret has no partner action, so the partner check below
// applies to hostages only.
bool CarryAction(CharacterActions& actions, ActionInstance& instance)
{
    Character& c = *actions.GetOwner();
    actions.Ban(Bit(ACTION_ULTRA));
    const int32_t carriedType = instance.param.GetInt(0);
    const int32_t carriedID = instance.param.GetInt(1);
    switch (instance.state)
    {
        case ActionInstance::kStarted:
        {
            Character* hostage = nullptr;
            if (carriedType == kHostage)
            {
                hostage = FindCharacter(carriedID);
                if (hostage == nullptr || hostage->GetCreatureType() != kHostage)
                {
                    KS_LOG_BARE_ERROR("%s", "Missing carried hostage? Invalid network id or ");
                    // The id is cleared so that CarryFinaliser, which requires a non-zero hostage
                    // id, has nobody to release.
                    instance.param.SetInt(1, 0);
                    instance.state = ActionInstance::kEnding;
                    return true;
                }
            }
            instance.aux[0] = static_cast<uint32_t>(CarryEffectIndex(carriedType, carriedID, hostage));
            // The type indexes a table of names for the log, so a value out of range is shown as
            // entry 0 instead of reading past the table.
            const int32_t shownType =
                carriedType >= 0 && carriedType < Character::kCreatureTypeCount ? carriedType : 0;
            KS_LOG_BARE_INFO("|%s_%i Run(ACTION_CARRY, '%s_%i')", CreatureTypeName(&c), c.GetNetworkID(),
                             Character::kCreatureTypeNames[shownType], carriedID);
            LaunchActionFX(instance, kActionFXBone, static_cast<int32_t>(instance.aux[0]), 10.0f, c);
            RunScriptWithLocal(instance, c, "param", 0);
            // Holds the carry index from 0 to 4, not the animation's own number; the running state
            // compares it with the new index to see when to switch.
            instance.animation = 0;
            PlayCarryAnimation(c, instance, 0, 0.0f);
            EnterPhase(instance, ActionInstance::kRunning, SlotAnimationLength(c, instance, 0));
            // Set at the end of a successful start; the missing-hostage exit returns before
            // reaching it.
            instance.stopCallback = &CarryFinaliser;
            return true;
        }
        // A repeated request joins the running state, so the effect, script and animation of the
        // start are not launched twice.
        case ActionInstance::kRestarted:
        case ActionInstance::kRunning:
        {
            const int32_t index = CarryAnimationIndex(actions.moveDirection, actions.facing);
            if (actions.IsRunning(ACTION_SHOOT))
                actions.translationFactor = 0.3f;
            // On a machine that does not decide for this carrier, the carry lasts only while the
            // requests received from the deciding machine still include it.
            if (!actions.DecidesLocally() && (actions.GetReceivedRequestMask() & Bit(ACTION_CARRY)) == 0)
            {
                StopCarry(c, instance, "Remote player not running this action");
                return true;
            }
            // The first second is a grace time in which the hostage's own action may not yet be in
            // step on this machine.
            if (carriedType == kHostage && instance.elapsed > 1.0f)
            {
                Character* hostage = FindCharacter(carriedID);
                // The state comparison below relies on the order of the state values:
                // CarriedAction spends the carry in kRunning + 1, which must stay below kEnding or
                // a carried hostage would look released.
                const ActionInstance* carried =
                    hostage != nullptr ? hostage->GetActions().FindRunning(ACTION_CARRIED) : nullptr;
                std::string reason;
                if (hostage == nullptr)
                    reason = "Missing hostage?";
                else if (carried == nullptr || carried->state >= ActionInstance::kEnding)
                    reason = std::string(CreatureTypeName(hostage)) + "_" + std::to_string(carriedID) +
                             " Not being carried";
                else if (carried->param.GetInt(0) != c.GetNetworkID())
                    reason = std::string(CreatureTypeName(hostage)) + "_" + std::to_string(carriedID) +
                             " Wrong carrier network id";
                if (!reason.empty())
                {
                    StopCarry(c, instance, reason);
                    return true;
                }
            }
            if (index != instance.animation)
            {
                // The new animation takes over at the current animation time, so a change of
                // direction does not restart the stride.
                PlayCarryAnimation(c, instance, index, instance.animationTime);
                instance.animation = index;
            }
            return true;
        }
        case ActionInstance::kEnding:
            // The script sees param 1 here and 0 at the start, which lets one script serve both
            // ends of the carry.
            RunScriptWithLocal(instance, c, "param", 1);
            instance.CallStopCallback(actions);
            return false;
        case ActionInstance::kFinished:
            instance.CallStopCallback(actions);
            return false;
        default:
            return false;
    }
}

// Runs on the hostage, with the carrier's id in parameter 0. After the start, one pass hides the
// hostage and starts ACTION_CARRY on the carrier; the passes after it follow the carrier and watch
// that the carry goes on.
bool CarriedAction(CharacterActions& actions, ActionInstance& instance)
{
    Character& c = *actions.GetOwner();
    const int32_t carrierID = instance.param.GetInt(0);
    switch (instance.state)
    {
        case ActionInstance::kStarted:
            instance.elapsed = 0.0f;
            instance.duration = 1.0f;
            // Registered before the carrier is looked up, because the failure branch below already
            // calls it.
            instance.stopCallback = &ReleaseHostage;
            instance.state = ActionInstance::kRunning;
            KS_LOG_BARE_INFO("|%s_%i Running(ACTION_CARRIED, %i,...)", CreatureTypeName(&c), c.GetNetworkID(),
                             carrierID);
            if (FindPlayer(carrierID) == nullptr)
            {
                KS_LOG_BARE_INFO("|%s_%i ACTION_CARRIED(%i,%i) STOPPED on start!", CreatureTypeName(&c),
                                 c.GetNetworkID(), carrierID, instance.param.GetInt(1));
                instance.CallStopCallback(actions);
                instance.state = ActionInstance::kEnding;
            }
            return true;
        case ActionInstance::kRunning:
            if (Player* carrier = FindPlayer(carrierID))
            {
                // Both physics bodies are taken away so that the hidden hostage does not collide
                // while its position is set to the carrier's.
                c.Set("PhysicBody", SValue::FromObject(nullptr));
                c.Set("PhysicBodyAux", SValue::FromObject(nullptr));
                c.SetAlphaFactor(0.0f); // drawn as part of the carrier
                c.SetInteractuable(false);
                RunScriptWithLocal(instance, c, "state", ActionInstance::kRunning);
                // The type and id passed here are what the check in the next state compares, so
                // the two must change together.
                carrier->GetActions().Run(ACTION_CARRY, c.GetCreatureType(), c.GetNetworkID());
                KS_LOG_BARE_INFO("|%s_%i %s_%i: Run(ACTION_CARRY with '%s_%i')", CreatureTypeName(&c),
                                 c.GetNetworkID(), CreatureTypeName(carrier), carrier->GetNetworkID(),
                                 CreatureTypeName(&c), c.GetNetworkID());
            }
            // Advances even when the carrier was not found; the next state then sees a null
            // carrier and releases the hostage.
            instance.state = ActionInstance::kRunning + 1;
            return true;
        case ActionInstance::kRunning + 1:
        {
            Player* carrier = FindPlayer(carrierID);
            if (carrier != nullptr)
                c.Set("Pos", SValue::FromVector3(carrier->GetPos()));
            bool carried = carrier != nullptr;
            // Until two seconds have passed, the carrier's mere existence is enough. After that
            // its carry must be running, not yet ending, and name this hostage, so a carrier that
            // has switched to another one releases this one.
            if (carried && instance.elapsed > 2.0f)
            {
                const ActionInstance* carry = carrier->GetActions().FindRunning(ACTION_CARRY);
                carried = carry != nullptr && carry->state < ActionInstance::kEnding &&
                          carry->param.GetInt(0) == kHostage && carry->param.GetInt(1) == c.GetNetworkID();
            }
            if (!carried)
            {
                instance.CallStopCallback(actions);
                instance.Finish();
            }
            return true;
        }
        case ActionInstance::kEnding:
            instance.CallStopCallback(actions);
            // Ended, not finished again: finishing from the ending state would keep the entry
            // in its pool for ever.
            instance.End();
            return true;
        case ActionInstance::kFinished:
            instance.CallStopCallback(actions);
            return false;
        default:
            return false;
    }
}

} // namespace Actions
