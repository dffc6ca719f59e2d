/*
 * Drives one character's AI through a stack of behaviours, of which the top one is stepped. Tick
 * advances a private clock, lets Think refresh the target when this machine decides for the AI,
 * clears the movement wishes, steps the top behaviour and pops it once done. Attack, MoveTowards
 * and ChaseTarget turn decisions into requests in the character's actions and move nothing
 * themselves. The stack may change in the middle of a step, so popped behaviours are kept until
 * Tick has finished. Pushing a behaviour switches player input off, and emptying the stack
 * switches it back on.
 */
#include "game/ai/AIController.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/kernel/Format.h"
#include "engine/kernel/Log.h"
#include "engine/scene/Entity.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "engine/script/ScriptManager.h"
#include "game/actors/Character.h"
#include "game/actors/PlayerController.h"
#include "game/ai/AIManager.h"
#include "game/ai/AIRules.h"
#include "game/ai/behaviors/BehaviorFollowScript.h"
#include "game/combat/ActionData.h"
#include "game/flow/CreatureSpawner.h"
#include "game/flow/Game.h"
#include "game/net/NetworkManager.h"

using namespace Keystone;

namespace
{

const SValue kMissing = SValue::FromType(VT_NONE);

// Copies the bits rather than converting the value, so an action's integer word carries a float
// exactly: 1.0f becomes 0x3F800000, not 1.
uint32_t FloatWord(float value)
{
    uint32_t word = 0;
    std::memcpy(&word, &value, sizeof(word));
    return word;
}

// Offline, or the host of a network game: this machine decides for the AI.
bool DecidesForAI()
{
    Game* game = Game::Get();
    if (game == nullptr || game->GetGameType() == 0)
        return true;
    NetworkManager* network = NetworkManager::Get();
    return network != nullptr && network->IsServer();
}

} // namespace

AIController::AIController() = default;

AIController::~AIController()
{
    // Cleared first because it may point at a behaviour the next line destroys. Behaviours still
    // stacked get no OnEnd call from here.
    m_PreviousTop = nullptr;
    m_Stack.clear();
    m_Popped.clear();
}

// Exposes the controller to scripts. The script-parsing entries act on the behaviour given by
// GetParsingScript and do nothing, or return an empty string, while there is none.
void AIController::Declare(const char* key)
{
    PluginNode::Declare(key);
    Declarator d(this, key);
    d.Group("General attributes");
    d.Attr("Enabled", &AIController::m_Enabled, true);
    d.Func<[](const AIController& c) { return c.GetAIType(); }>("GetAIType", "()", "INT");
    d.Func<[](AIController& c, const SValue& value) { c.SetTargetValue(value); }>("SetTarget", "(STRING)",
                                                                                  "VOID");
    d.Func<[](AIController& c, const std::string& text) { c.PushBehavior("FollowScript", &text); }>(
        "RunScript", "(STRING)", "VOID");
    d.Func<[](const AIController& c)
           {
               const IBehavior* top = c.GetTopBehavior();
               return std::string(top != nullptr ? top->name : "<DUMB>");
           }>("GetBehaviorName", "()", "STRING");
    d.Func<[](AIController& c) { c.PopBehavior(); }>("PopBehavior", "()", "VOID");
    d.Func<[](AIController& c, const std::string& name) { c.PushBehavior(name); }>("PushBehavior", "(STRING)",
                                                                                   "VOID");
    d.Func<[](AIController& c, const SValue& name, const SValue& text)
           {
               if (name.GetType() == VT_NONE)
               {
                   // Without a name the stack is emptied and control goes back to the player; the
                   // explicit input call also covers a stack that was already empty.
                   while (c.GetTopBehavior() != nullptr)
                       c.PopBehavior();
                   c.m_PreviousTop = nullptr;
                   c.SetPlayerInput(true);
                   return;
               }
               const std::string nameText = name.ToStdString();
               if (text.GetType() == VT_NONE)
               {
                   c.SetBehaviorByName(&nameText);
                   return;
               }
               const std::string paramText = text.ToStdString();
               c.SetBehaviorByName(&nameText, &paramText);
           }>("SetBehavior", "(STRING, STRING)", "VOID", Defaults(kMissing, kMissing));
    d.Func<[](AIController& c)
           {
               // Only marks the script as done; Tick pops it after the step. A script covered by
               // another behaviour is left alone.
               if (IBehavior* top = c.GetTopBehavior();
                   top != nullptr && std::strcmp(top->name, "FollowScript") == 0)
                   top->done = -1;
           }>("EndScript", "()", "VOID");
    d.Func<[](AIController& c, float seconds)
           {
               IBehavior* top = c.GetTopBehavior();
               if ((seconds > 0.0f) && top != nullptr && std::strcmp(top->name, "FollowScript") == 0)
               {
                   top->timeRunning = 0.0f;
                   top->Sleep(seconds);
               }
           }>("SleepScript", "(FLOAT)", "VOID");
    // What the game scripts' parser reads and answers while a script behaviour parses its text.
    // The text in pieces (script strings hold at most 32767 bytes): piece n, empty past the end.
    d.Func<[](const AIController& c, int32_t piece)
           {
               const BehaviorFollowScript* script = c.GetParsingScript();
               if (script == nullptr || piece < 0)
                   return std::string();
               // With a source two and a half pieces long, pieces 0 and 1 come back full, 2 comes
               // back half full and 3 is empty. The bound is tested first because substr throws
               // for a start past the end.
               const std::size_t at = static_cast<std::size_t>(piece) * kScriptPieceBytes;
               const std::string& source = script->GetSource();
               return at < source.size() ? source.substr(at, kScriptPieceBytes) : std::string();
           }>("ScriptSource", "(INT)", "STRING");
    d.Func<[](AIController& c, int32_t code)
           {
               if (BehaviorFollowScript* script = c.GetParsingScript())
                   script->AddInstruction(code);
           }>("ScriptInstruction", "(INT)", "VOID");
    d.Func<[](AIController& c, const std::string& text)
           {
               if (BehaviorFollowScript* script = c.GetParsingScript())
                   script->AddParam(text);
           }>("ScriptParam", "(STRING)", "VOID");
    d.Func<[](AIController& c, const std::string& text)
           {
               if (BehaviorFollowScript* script = c.GetParsingScript())
                   script->AppendToParam(text);
           }>("ScriptParamMore", "(STRING)", "VOID");
}

// --- Stack -------------------------------------------------------------------------------------------

void AIController::SetPlayerInput(bool on)
{
    if (m_Character == nullptr)
        return;
    if (PlayerController* input = m_Character->GetPlayerController())
        input->SetInputEnabled(on);
}

bool AIController::PushBehavior(const std::string& name, const std::string* paramText)
{
    std::unique_ptr<IBehavior> behavior = CreateBehavior(name, this);
    // A failed creation returns before anything is touched, so the stack and the player's input
    // stay as they were.
    if (behavior == nullptr)
        return false;
    if (paramText != nullptr)
        behavior->SetParams(*paramText);
    IBehavior* oldTop = GetTopBehavior();
    // Both hooks run before the push, so within them GetTopBehavior still gives the old top.
    behavior->OnStart(oldTop);
    if (oldTop != nullptr)
        oldTop->OnCovered(behavior.get());
    m_PreviousTop = oldTop;
    m_Stack.push_back(std::move(behavior));
    SetPlayerInput(false);
    return true;
}

// Outside a step the behaviour dies when this parameter goes out of scope; inside one it is parked
// in m_Popped, which Tick clears after the step.
void AIController::_DestroyPopped(std::unique_ptr<IBehavior> behavior)
{
    if (m_StepDepth > 0)
        m_Popped.push_back(std::move(behavior)); // its step is still on the call stack
}

void AIController::PopBehavior()
{
    if (m_Stack.empty())
        return;
    // OnEnd runs while the behaviour is still on the stack; the one below is resumed only after it
    // has left, and gets a pointer to it that is valid for that call.
    m_PreviousTop = m_Stack.back().get();
    m_PreviousTop->OnEnd();
    std::unique_ptr<IBehavior> popped = std::move(m_Stack.back());
    m_Stack.pop_back();
    if (IBehavior* top = GetTopBehavior())
        top->OnResume(popped.get());
    else
        SetPlayerInput(true);
    _DestroyPopped(std::move(popped));
    m_PreviousTop = nullptr;
}

// Replaces the whole stack. Popping goes one by one from the top, so each covered behaviour gets
// OnResume just before its own OnEnd. A null name, or one that cannot be created, leaves the stack
// empty and player input on, and returns false.
bool AIController::SetBehaviorByName(const std::string* name, const std::string* paramText)
{
    while (!m_Stack.empty())
        PopBehavior();
    m_PreviousTop = nullptr;
    if (name != nullptr && PushBehavior(*name, paramText))
    {
        SetPlayerInput(false);
        return true;
    }
    SetPlayerInput(true);
    return false;
}

void AIController::EndAllBehaviors()
{
    // Marks only, so a caller inside a step is not cut off. Tick itself pops at most one finished
    // behaviour, so three stacked ones need three stepping ticks to go, and each still gets an
    // Update before it is popped.
    for (auto& behavior : m_Stack)
        behavior->done = -1;
}

// Runs one step: time, Update, rules, then sub-behaviours, which are skipped once Update or a rule
// has set done. The raised depth makes any pop within it park the behaviour, so the pointer used
// here stays valid.
void AIController::StepBehavior(IBehavior* behavior, float dt)
{
    if (behavior == nullptr)
        return;
    ++m_StepDepth;
    behavior->timeRunning += dt;
    behavior->Update(dt);
    CheckBehaviorRules(behavior);
    if (behavior->done == 0)
        UpdateSubBehaviors(behavior, dt);
    --m_StepDepth;
}

// --- Frame -------------------------------------------------------------------------------------------

void AIController::Tick(float dt)
{
    // Either switch freezes the AI as it stands: the clock stops and the last movement wishes are
    // not cleared.
    if (AIManager* manager = AIManager::Get(); manager != nullptr && !manager->IsEnabled())
        return;
    if (!m_Enabled)
        return;
    if (m_Stack.empty())
    {
        m_AIClockUs = 0;
        return;
    }
    // Seconds to whole microseconds, with the fraction dropped: 0.25 gives 250000. An integer
    // clock does not lose precision as it grows.
    m_AIClockUs += static_cast<uint64_t>(static_cast<double>(dt) * 1000000.0);
    if (DecidesForAI() && m_AIClockUs - m_LastThinkUs > kThinkPeriodUs)
    {
        m_LastThinkUs = m_AIClockUs;
        Think();
    }
    if (m_Character != nullptr)
    {
        CharacterActions& actions = m_Character->GetActions();
        // Wishes last one tick: a behaviour that wants to keep moving must ask again in each step,
        // and one that asks for nothing leaves them at zero.
        actions.moveDirection = {0.0f, 0.0f};
        actions.facing = {0.0f, 0.0f};
    }
    if (AwaitsHostState())
        return; // its behaviour, started here by its AI type alone, would send it its own way
    IBehavior* stepped = GetTopBehavior();
    if (stepped == nullptr)
        return; // Think emptied the stack through a script
    // StepBehavior lowers its own count before returning, so this outer one keeps a behaviour
    // popped during the step alive until its done flag has been read below.
    ++m_StepDepth;
    // A finished behaviour that pushed another above itself is not popped now; it waits until it
    // is on top again.
    StepBehavior(stepped, dt);
    // The stepped behaviour is alive here even when its step popped it: popped ones wait below.
    if (stepped->done != 0 && stepped == GetTopBehavior())
        PopBehavior();
    --m_StepDepth;
    m_Popped.clear();
}

bool AIController::AwaitsHostState() const
{
    if (m_HostStateSeen || m_Character == nullptr || DecidesForAI())
        return false;
    // The host's AI state names characters by network id: one without an id never gets any and
    // keeps its own steps. Players' characters are moved by their own machines.
    const CharacterActions& actions = m_Character->GetActions();
    return m_Character->GetNetworkID() > 0 && actions.IsRemote() && !actions.IsRemotePlayer() &&
           !actions.IsLocalPlayer();
}

// Sets the target kind first, then the behaviour, so the new behaviour starts with the right kind
// of search. Types without a case of their own wander and look for the nearest hostile player.
void AIController::SetAIType(int32_t aiType, int32_t creatureType)
{
    m_CreatureType = creatureType;
    m_Target.SetActor(nullptr, AITarget::KIND_NEAREST_HOSTILE_PLAYER);
    switch (aiType)
    {
        case AI_NONE:
            m_Target.SetActor(nullptr, AITarget::KIND_NEAREST_PLAYER_UNCHOSEN);
            SetBehaviorByName(nullptr);
            break;
        case AI_IDLE:
        {
            const std::string idle = "Idle";
            SetBehaviorByName(&idle);
            break;
        }
        case AI_TURRET:
        {
            m_Target.SetActor(nullptr, creatureType == kCreatureMartianCrater
                                           ? AITarget::KIND_NEAREST_HOSTILE_PLAYER
                                           : AITarget::KIND_HOSTILE_AHEAD);
            const std::string wandering = "Wandering";
            SetBehaviorByName(&wandering);
            break;
        }
        case AI_SCRIPTED:
            // Compared with the old type, so setting the scripted type twice starts the script
            // once. The stack is not emptied in this case.
            if (m_AIType != AI_SCRIPTED)
            {
                if (ScriptManager* scripts = ScriptManager::Get())
                {
                    const std::string text = Format("Do(\"Sleep(0.1); RunScript(AI.Script[%u])\")",
                                                    static_cast<uint32_t>(creatureType));
                    scripts->Run(text.c_str(), this, false, 0.0f);
                }
            }
            break;
        default:
        {
            const std::string wandering = "Wandering";
            SetBehaviorByName(&wandering);
            break;
        }
    }
    // Stored last, because the scripted case above needs the old type; hooks run by
    // SetBehaviorByName therefore still see that one too.
    m_AIType = aiType;
}

// Maps the AI type to an attack behaviour and pushes it over the current one, which resumes once
// the attack is popped. Returns false for types without an attack, and without a character.
bool AIController::PushAttackBehavior()
{
    const char* name = nullptr;
    switch (m_Character != nullptr ? m_AIType : -1)
    {
        case AI_MELEE_WALKING:
            name = "AttackMelee";
            break;
        case AI_MELEE_RUNNING:
            name = "AttackMeleeRunning";
            break;
        case AI_MELEE_EVADING:
            name = "AttackEvadeing";
            break;
        case AI_RANGED_WAVES:
        case AI_RANGED_STAY_AWAY:
            name = "AttackRanged";
            break;
        case AI_RANGED_SHIELD:
            name = "AttackShielded";
            break;
        case AI_RANGED_MELEE:
            name = "Attack";
            break;
        case AI_KAMIKAZE:
            name = "Kamikaze";
            break;
        case AI_HOLD_GROUND_RANGED:
            name = "HoldGround";
            break;
        case AI_TURRET:
            name = "Turret";
            break;
        case AI_ASSIST_FRIENDS:
            name = "FollowFriends";
            break;
        default:
            return false;
    }
    return PushBehavior(name);
}

// Mode 1 requests melee, mode 2 a shot, and mode 0 chooses by AI type before going on to one of
// these, unless the type charges or shields. Other modes return false. The result does not prove a
// request: an unarmed character gets false through mode 0 with a ranged type, but true through
// mode 2.
bool AIController::Attack(int32_t mode)
{
    if (m_Character == nullptr)
        return false;
    CharacterActions& actions = m_Character->GetActions();
    const float yaw = m_Character->GetYaw();
    if (mode == 0)
    {
        switch (m_AIType)
        {
            case AI_RANGED_WAVES:
            case AI_RANGED_STAY_AWAY:
            case AI_RANGED_TELEPORT:
            case AI_RANGED_SHIELD:
            case AI_RANGED_MELEE:
            case AI_HOLD_GROUND_RANGED:
            case AI_TURRET:
                if (m_Character->GetWeapon() == nullptr)
                    return false;
                mode = 2;
                break;
            case AI_KAMIKAZE:
            {
                ActionParam param;
                param.words[0] = FloatWord(yaw);
                param.words[1] = 0;
                actions.Request(kActionCharge, &param);
                return true;
            }
            case AI_ASSIST_FRIENDS:
                if (!actions.IsRequested(kActionShield))
                    actions.Request(kActionShield);
                return true;
            default:
            {
                const IBehavior* top = GetTopBehavior();
                mode = top != nullptr && std::strcmp(top->name, "AIPlayer") == 0 ? 2 : 1;
                break;
            }
        }
    }
    if (mode == 1)
    {
        ActionParam param;
        param.words[0] = FloatWord(yaw);
        param.words[1] = 0;
        actions.Request(kActionMelee, &param);
        return true;
    }
    if (mode == 2)
    {
        Scriptable* weapon = m_Character->GetWeapon();
        if (weapon == nullptr)
            return true; // nothing to shoot with, nothing requested
        ActionParam param;
        param.words[0] = FloatWord(yaw);
        param.words[1] = static_cast<uint32_t>(weapon->Get("NetworkID").ToInt());
        actions.Request(kActionShoot, &param);
        return true;
    }
    return false;
}

// Adds the melee action's parameter 1 to the character's own range: 2 and 0.5 give 2.5. If no
// melee action is found for the creature type, the range stands alone.
float AIController::GetMeleeReach() const
{
    if (m_Character == nullptr)
        return 0.0f;
    const float range = m_Character->GetMeleeRange();
    Actions::ActionsManager* manager = Actions::ActionsManager::Get();
    const Actions::ActionData* melee =
        manager != nullptr ? manager->GetAction(kActionMelee, m_Character->GetCreatureType()) : nullptr;
    return melee != nullptr ? range + melee->GetParam(1) : range;
}

bool AIController::TestRule(const std::string& name, const std::string& paramText)
{
    std::unique_ptr<RuleRecord> record = FindRule(name);
    // A missing rule counts as not met, so a misspelt name shows up only as this warning.
    if (record == nullptr)
    {
        KS_LOG_BARE_WARNING("Missing rule '%s'", name.c_str());
        return false;
    }
    SetRuleParams(record.get(), paramText);
    return EvaluateRule(*record, *this);
}

// --- Targets -----------------------------------------------------------------------------------------

ActorRef* AIController::GetTargetRef()
{
    ActorRef* current = m_Target.GetCurrent();
    return current != nullptr && current->IsValid() ? current : nullptr;
}

GameActor* AIController::GetTargetActor()
{
    ActorRef* current = GetTargetRef();
    return current != nullptr ? current->Get() : nullptr;
}

// Returns a default Vector2 when there is no target, which looks like any other position, so check
// GetTargetRef first, as ChaseTarget does.
Vector2 AIController::GetTargetPosition()
{
    ActorRef* current = GetTargetRef();
    return current != nullptr ? current->GetPosition() : Vector2{};
}

void AIController::SetTargetValue(const SValue& value)
{
    // An actor is kept as an actor target, while any other entity gives only its position at the
    // time of the call. Null, or an object that is neither, leaves the target unchanged.
    auto byObject = [this](Scriptable* object)
    {
        if (auto* actor = dynamic_cast<GameActor*>(object))
        {
            SetTargetActor(actor, dynamic_cast<CreatureSpawner*>(actor) != nullptr ? AITarget::KIND_SPAWNER
                                                                                   : AITarget::KIND_ACTOR);
        }
        else if (auto* entity = dynamic_cast<Entity*>(object))
        {
            m_Target.SetPosition({entity->GetPos().x, entity->GetPos().z}, AITarget::KIND_POSITION);
        }
    };
    switch (value.GetType())
    {
        case VT_VECTOR2:
        {
            const Vector2 v = value.ToVector2();
            m_Target.SetPosition({v.x, v.y}, AITarget::KIND_POSITION);
            break;
        }
        case VT_VECTOR3:
        {
            const Vector3 v = value.ToVector3();
            // Ground positions keep x and z and drop the height: (3, 5, 7) becomes (3, 7).
            m_Target.SetPosition({v.x, v.z}, AITarget::KIND_POSITION);
            break;
        }
        case VT_STRING:
        {
            SceneManager* scenes = SceneManager::Get();
            Scene* scene = scenes != nullptr ? scenes->GetCurrentScene() : nullptr;
            if (scene == nullptr)
                break;
            const std::string name = value.ToStdString();
            if (Entity* object = scene->FindObject(name.c_str()))
                byObject(object);
            break;
        }
        case VT_OBJECT:
            byObject(value.AsObject());
            break;
        default:
            break;
    }
}

bool AIController::IsEnemyTeam(const Character* a, const Character* b)
{
    // A negative team is nobody's enemy: 0 and 1 are enemies, -1 and 1 are not.
    return a != nullptr && b != nullptr && a->GetTeamID() >= 0 && b->GetTeamID() >= 0 &&
           a->GetTeamID() != b->GetTeamID();
}

bool AIController::IsActorWithinReach(GameActor* actor, float reach) const
{
    return actor != nullptr && m_Character != nullptr && m_Character->IsWithinReach(actor, reach);
}

bool AIController::IsPointWithinReach(const Vector2& point, float reach) const
{
    return m_Character != nullptr && m_Character->IsPointWithinReach(Vector3{point.x, 0.0f, point.y}, reach);
}

bool AIController::IsTargetWithinReach(ActorRef* reference, float reach) const
{
    if (m_Character == nullptr || reference == nullptr)
        return false;
    if (GameActor* actor = reference->Get())
        return m_Character->IsWithinReach(actor, reach);
    return IsPointWithinReach(reference->GetCachedPosition(), reach);
}

// Callers must have checked m_Character. Distances stay squared, which ranks candidates the same
// without a square root.
void AIController::_Candidate(TargetCandidates& out, Character* candidate)
{
    if (!m_Character->IsWithinReach(candidate, m_Character->GetAwarenessRadius()))
        return;
    const Vector2 d = candidate->GetGroundPos() - m_Character->GetGroundPos();
    out.Insert(candidate, d.x * d.x + d.y * d.y);
}

void AIController::FindNearbyPlayers(TargetCandidates& out)
{
    // Cleared before the early return, so a caller never reads results from an earlier search.
    out.Clear();
    Game* game = Game::Get();
    if (m_Character == nullptr || game == nullptr)
        return;
    for (int32_t i = 0; i < Game::kPlayerSlotCount; ++i)
    {
        Character* player = game->GetPlayerSlot(i).character;
        // The controlled character is left out: an AI-driven player must not target itself.
        if (player == nullptr || player == m_Character || player->IsDeleted() || player->IsUnTargeteable() ||
            player->IsDead())
            continue;
        _Candidate(out, player);
    }
    out.Finish();
}

// Like FindNearbyPlayers with a team test; a character with a negative team therefore finds
// nobody.
void AIController::FindNearbyEnemyPlayers(TargetCandidates& out)
{
    out.Clear();
    Game* game = Game::Get();
    if (m_Character == nullptr || game == nullptr)
        return;
    ScopedLock guard(game->GetActiveCharactersLock());
    for (int32_t i = 0; i < Game::kPlayerSlotCount; ++i)
    {
        Character* player = game->GetPlayerSlot(i).character;
        if (player == nullptr || player == m_Character || player->IsDeleted() || player->IsUnTargeteable() ||
            player->IsDead() || !IsEnemyTeam(m_Character, player))
            continue;
        _Candidate(out, player);
    }
    out.Finish();
}

void AIController::FindNearbyCharacters(TargetCandidates& out)
{
    out.Clear();
    Game* game = Game::Get();
    if (m_Character == nullptr || game == nullptr)
        return;
    ScopedLock guard(game->GetActiveCharactersLock());
    for (Character* other : game->CopyActiveCharacters())
    {
        if (other == nullptr || other == m_Character || other->IsDeleted() || other->IsUnTargeteable() ||
            other->IsDead())
            continue;
        _Candidate(out, other);
    }
    out.Finish();
}

void AIController::_ThinkSpawner()
{
    // Slot 0 holds the spawner and slot 1 the creature picked last time, which is dropped so each
    // think chooses afresh.
    while (m_Target.GetCount() > 1)
        m_Target.PopLast();
    if (m_Target.GetCount() == 0)
        return;
    auto* spawner = dynamic_cast<CreatureSpawner*>(m_Target.GetReference(0).Get());
    if (spawner == nullptr || m_Character == nullptr)
        return;
    // The live creature of the spawner nearest to the controlled character.
    Character* picked = nullptr;
    // Not a limit: the first live creature is accepted whatever its distance, because picked is
    // still null.
    float best = 0.0f;
    for (Character* creature : spawner->GetCreatures())
    {
        if (creature == nullptr || creature->IsDeleted() || creature->IsDead())
            continue;
        const Vector2 d = creature->GetGroundPos() - m_Character->GetGroundPos();
        const float d2 = d.x * d.x + d.y * d.y;
        if (picked == nullptr || d2 < best)
        {
            picked = creature;
            best = d2;
        }
    }
    if (picked != nullptr)
        m_Target.AppendActor(picked);
}

// Refreshes the target according to its kind. Setting a null actor while keeping the kind matters:
// the next think then searches again.
void AIController::Think()
{
    if (m_Character == nullptr)
        return;
    TargetCandidates candidates;
    auto first = [&candidates]() -> GameActor*
    { return candidates.count > 0 ? candidates.characters[0] : nullptr; };
    switch (m_Target.GetKind())
    {
        case AITarget::KIND_NEAREST_PLAYER_UNCHOSEN:
        case AITarget::KIND_NEAREST_PLAYER:
            FindNearbyPlayers(candidates);
            m_Target.SetActor(first(), AITarget::KIND_NEAREST_PLAYER);
            break;
        case AITarget::KIND_SPAWNER:
        case AITarget::KIND_SPAWNER_SCRIPTED:
            _ThinkSpawner();
            break;
        case AITarget::KIND_HOSTILE_AHEAD:
        case AITarget::KIND_FRIEND_AHEAD:
        {
            const int32_t kind = m_Target.GetKind();
            Character* found = nullptr;
            Character::FindTargetsInCone(m_Character, &found, 1,
                                         kind == AITarget::KIND_HOSTILE_AHEAD ? -1 : -2,
                                         m_Character->GetGroundPos(), m_Character->GetForward(), 20.0f);
            m_Target.SetActor(found, kind);
            break;
        }
        case AITarget::KIND_NEAREST_CHARACTER:
            if (Character::IsPlayerCreature(m_Character->GetCreatureType()))
                FindNearbyPlayers(candidates);
            else
                FindNearbyCharacters(candidates);
            m_Target.SetActor(first(), AITarget::KIND_NEAREST_CHARACTER);
            break;
        case AITarget::KIND_NEAREST_HOSTILE_PLAYER:
            FindNearbyEnemyPlayers(candidates);
            m_Target.SetActor(first(), AITarget::KIND_NEAREST_HOSTILE_PLAYER);
            break;
        case AITarget::KIND_FRIENDS_CENTRE:
            FindNearbyCharacters(candidates);
            if (candidates.count > 0)
            {
                m_Target.SetPosition(candidates.mean, AITarget::KIND_FRIENDS_CENTRE);
            }
            else
            {
                // Clear is followed by SetKind so that the search for friends goes on at the next
                // think.
                m_Target.Clear();
                m_Target.SetKind(AITarget::KIND_FRIENDS_CENTRE);
            }
            break;
        default: // 1 and 9: fixed targets
            break;
    }
}

// --- Moving ------------------------------------------------------------------------------------------

bool AIController::MoveTowards(const Vector2& point, float reach)
{
    if (m_Character == nullptr)
        return false;
    // On arrival nothing is written, so the direction keeps the zero that Tick gave it.
    if (IsPointWithinReach(point, reach))
        return true;
    CharacterActions& actions = m_Character->GetActions();
    actions.moveDirection = point - m_Character->GetGroundPos(); // the action step normalises it
    actions.SetRequestFlags(m_Character->GetCreatureType(), m_Character->GetStage());
    return false;
}

// Steers towards the target by path, by a place around it or straight, in that order of
// preference. True means arrived; false means still on the way or nothing to chase.
bool AIController::ChaseTarget(bool flank, bool setFacing)
{
    ActorRef* reference = GetTargetRef();
    if (reference == nullptr || m_Character == nullptr)
        return false;
    const Vector2 target = GetTargetPosition();
    const Vector2 position = m_Character->GetGroundPos();
    CharacterActions& actions = m_Character->GetActions();
    const float arrival = m_Character->GetCharSize().x * 0.6f;
    auto squared = [](const Vector2& a, const Vector2& b)
    {
        const float dx = a.x - b.x;
        const float dz = a.y - b.y;
        return dx * dx + dz * dz;
    };

    AIManager* manager = AIManager::Get();
    if (manager != nullptr && manager->GetUsePathFind() && m_Path != nullptr && !m_Path->finished &&
        !m_Path->failed)
    {
        m_Cursor = ProjectOntoPath(position, *m_Path);
        const float endToTarget = squared(m_Path->end, target);
        const uint64_t now = manager->GetClockUs();
        const double elapsed =
            now > m_Path->requestTime ? static_cast<double>(now - m_Path->requestTime) * 1e-6 : 0.0;
        // A character that cannot walk still expects a second per unit, never a division by 0.
        const double expected = m_Path->length / std::max(m_Character->GetSpeed(), 1.0f);
        // Walking 20 units at speed 4 should take 5 seconds, so after 3 the ratio is 0.6. Paths
        // expected to take less than a second are given a full one.
        const double ratio = elapsed / std::max(expected, 1.0);
        const float toTarget = squared(position, target);
        // The first half of the expected time is granted freely. In the second half the path must
        // still end no farther from the target than the character stands: an end 6 units away
        // loses to a character 4 units away (36 against 16). Past the expected time it is dropped.
        if (ratio <= 1.0 && (ratio <= 0.5 || endToTarget <= toTarget))
        {
            if (GameActor* actor = reference->Get(); actor != nullptr && IsActorWithinReach(actor, 0.0f))
            {
                if (setFacing)
                    actions.facing = target - position;
                // Marks the path as used up, not as wrong: with the target in reach, later calls
                // must not keep following it.
                m_Path->failed = true;
                return true;
            }
            // Aims at a point ahead of the cursor, not at the cursor itself, which would give next
            // to no direction.
            const Vector2 point = AdvanceAlongPath(m_Cursor, m_Character->GetPFTargetOffset());
            if (setFacing)
                actions.facing = point - position;
            if (MoveTowards(point, arrival))
            {
                m_Path->failed = true;
                return true;
            }
            return false;
        }
        // Given up: the manager computes a new one when the budget allows.
        m_Path->failed = true;
        return MoveTowards(target, arrival);
    }
    if (flank)
    {
        // Eight places around the target, one per network id modulo 8.
        const float angle = static_cast<float>(m_Character->GetNetworkID() & 7) * 0.7853982f;
        // Network id 3 gives 3 times 45 degrees, or 135; with a melee range of 2 the radius is 1.5
        // and the place lies about 1.06 units to -x and +y of the target.
        const float r = m_Character->GetMeleeRange() * 0.75f;
        return MoveTowards({target.x + std::cos(angle) * r, target.y + std::sin(angle) * r}, arrival);
    }
    if (setFacing)
        actions.facing = target - position;
    if (GameActor* actor = reference->Get(); actor != nullptr && IsActorWithinReach(actor, 0.0f))
        return true;
    return MoveTowards(target, arrival);
}
