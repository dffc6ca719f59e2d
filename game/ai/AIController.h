// AIController: the AI of one character (a creature, a turret, or a player character while the
// AI drives it), made by the AI manager when the character registers. It owns the character's
// stack of behaviours and steps the top one every frame, re-chooses its target every half
// second of its own AI clock (the frame time summed while the stack holds a behaviour; only on
// the machine that decides for the AI), and offers the script methods level scripts and AI
// scripts steer the character with.
//
// On a client the host decides for the creatures: a creature's copy takes no step of its own
// until the host's first AI state for it has arrived (it stands, with the running actions and
// the place the host's packets gave it), and then steps the behaviour the host named.
//
// A behaviour popped while a step runs (a script of the behaviour pops or replaces it) lives
// until the step is over; only then is it destroyed.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/Math.h"
#include "engine/kernel/PluginNode.h"
#include "game/ai/AITarget.h"
#include "game/ai/NavGrid.h"
#include "game/ai/behaviors/Behavior.h"
#include "game/combat/actions/ActionTypes.h"

class BehaviorFollowScript;
class Character;
class GameActor;

class AIController : public Keystone::PluginNode
{
    KS_PLUGIN_CLASS(AIController, Keystone::ClassKeys::AIController)
    KS_PROTOTYPE(AIController)

public:
    static constexpr uint64_t kThinkPeriodUs = 500000;
    // Script texts cross to the scripts in pieces of this size.
    static constexpr std::size_t kScriptPieceBytes = 16384;

    enum AIType : int32_t
    {
        AI_NONE = 0,
        AI_IDLE = 1,
        AI_MELEE_WALKING = 2,
        AI_MELEE_RUNNING = 3,
        AI_MELEE_EVADING = 4,
        AI_MELEE_SHIELD = 5,
        AI_RANGED_WAVES = 6,
        AI_RANGED_STAY_AWAY = 7,
        AI_RANGED_TELEPORT = 8,
        AI_RANGED_SHIELD = 9,
        AI_RANGED_MELEE = 10,
        AI_TRAP = 11,
        AI_WANDERER = 12,
        AI_KAMIKAZE = 13,
        AI_HOLD_GROUND_RANGED = 14,
        AI_HOLD_GROUND_MELEE = 15,
        AI_TURRET = 16,
        AI_ASSIST_FRIENDS = 17,
        AI_SCRIPTED = 18
    };
    // Action types the controller requests.
    static constexpr int32_t kActionCharge = ACTION_CHARGE;
    static constexpr int32_t kActionMelee = ACTION_MELEE;
    static constexpr int32_t kActionShoot = ACTION_SHOOT;
    static constexpr int32_t kActionShield = ACTION_SHIELD;
    static constexpr int32_t kCreatureMartianCrater = 26;

    AIController();
    ~AIController() override;

    const char* GetDescription() const override { return "AIController"; }
    void Declare(const char* key) override;

    // --- Stack ------------------------------------------------------------------------------------
    // Creates the behaviour by name (false, nothing changed, for a name that cannot be made),
    // gives it the text, starts it over the old top and makes it the top; player input off.
    bool PushBehavior(const std::string& name, const std::string* paramText = nullptr);
    // Ends the top, resumes the one below (or switches player input on) and destroys it.
    void PopBehavior();
    // Pops every behaviour, then pushes the named one when there is a name; player input off when
    // that worked, else on.
    bool SetBehaviorByName(const std::string* name, const std::string* paramText = nullptr);
    // Marks every behaviour on the stack finished, leaving the stack as it is.
    void EndAllBehaviors();
    IBehavior* GetTopBehavior() const { return m_Stack.empty() ? nullptr : m_Stack.back().get(); }
    IBehavior* GetPreviousTop() const { return m_PreviousTop; }
    std::size_t GetStackSize() const { return m_Stack.size(); }
    // timeRunning += dt, Update, rules, then the sub-behaviours while it runs.
    void StepBehavior(IBehavior* behavior, float dt);

    // --- Frame ------------------------------------------------------------------------------------
    // One frame: AI clock, think every 0.5 s (offline or on the host), the character's wishes
    // cleared, the top stepped and popped when it finished (on a client, only once the host's AI
    // state for the character has come).
    void Tick(float dt);
    // The host's AI state for the character was applied here.
    void NoteHostState() { m_HostStateSeen = true; }
    // A copy of a creature the host decides for, whose AI state has not come yet: it makes up no
    // moves of its own.
    bool AwaitsHostState() const;
    // The defaults of an AI type: target kind and behaviour.
    void SetAIType(int32_t aiType, int32_t creatureType);
    int32_t GetAIType() const { return m_AIType; }
    int32_t GetCreatureType() const { return m_CreatureType; }
    bool PushAttackBehavior();
    // Requests the attack action: 0 by AI type, 1 melee, 2 shooting; false for other modes.
    bool Attack(int32_t mode);
    float GetMeleeReach() const;
    // Tests a rule once by name; a missing rule logs a warning and answers false.
    bool TestRule(const std::string& name, const std::string& paramText);

    // --- Targets ------------------------------------------------------------------------------------
    AITarget& GetTarget() { return m_Target; }
    void SetTargetActor(GameActor* actor, int32_t kind) { m_Target.SetActor(actor, kind); }
    // The current reference when it is valid, else null.
    ActorRef* GetTargetRef();
    GameActor* GetTargetActor();
    // (0, 0) without a valid current reference.
    Keystone::Vector2 GetTargetPosition();
    // "SetTarget": a position, a scene-object name or an object.
    void SetTargetValue(const Keystone::SValue& value);
    void Think();
    void FindNearbyPlayers(TargetCandidates& out);
    void FindNearbyEnemyPlayers(TargetCandidates& out);
    void FindNearbyCharacters(TargetCandidates& out);
    static bool IsEnemyTeam(const Character* a, const Character* b);
    bool IsActorWithinReach(GameActor* actor, float reach) const;
    bool IsPointWithinReach(const Keystone::Vector2& point, float reach) const;
    bool IsTargetWithinReach(ActorRef* reference, float reach) const;

    // --- Moving ---------------------------------------------------------------------------------------
    // One step towards the ground point: true (nothing requested) when the character already stands
    // within max(half its width + 0.2, reach - 0.2) of it; otherwise the wanted move direction
    // points at it, the move action is requested and the answer is false.
    bool MoveTowards(const Keystone::Vector2& point, float reach);
    // One step towards the current target: along the grid path while it is usable, straight, or
    // to the flank place of the character's network id. True once the target is reached.
    bool ChaseTarget(bool flank, bool setFacing);
    const PathCursor& GetCursor() const { return m_Cursor; }

    // --- AI scripts -------------------------------------------------------------------------------
    // Set while a script behaviour runs the character.
    bool IsScripted() const { return m_Scripted; }
    void SetScripted(bool on) { m_Scripted = on; }
    // The script behaviour whose text the script side is reading (only during its parse).
    void SetParsingScript(BehaviorFollowScript* script) { m_ParsingScript = script; }
    BehaviorFollowScript* GetParsingScript() const { return m_ParsingScript; }

    // --- State ------------------------------------------------------------------------------------
    Character* GetCharacter() const { return m_Character; }
    void SetCharacter(Character* character) { m_Character = character; }
    bool IsEnabled() const { return m_Enabled; }
    void SetEnabled(bool on) { m_Enabled = on; }
    PathRecord* GetPath() const { return m_Path; }
    void SetPath(PathRecord* path) { m_Path = path; }
    uint64_t GetAIClock() const { return m_AIClockUs; }
    void SetAIClock(uint64_t us) { m_AIClockUs = us; }
    uint64_t GetLastThink() const { return m_LastThinkUs; }
    // Player input of a player character the stack steers.
    void SetPlayerInput(bool on);

private:
    void _Candidate(TargetCandidates& out, Character* candidate);
    void _DestroyPopped(std::unique_ptr<IBehavior> behavior);
    void _ThinkSpawner();

    bool m_Enabled = true;
    Character* m_Character = nullptr; // not counted: the character unregisters before it goes
    int32_t m_AIType = 0;
    int32_t m_CreatureType = -1;
    std::deque<std::unique_ptr<IBehavior>> m_Stack;
    IBehavior* m_PreviousTop = nullptr;
    AITarget m_Target;
    PathRecord* m_Path = nullptr; // lent by the AI manager; null when every slot was taken
    PathCursor m_Cursor;
    bool m_Scripted = false;
    BehaviorFollowScript* m_ParsingScript = nullptr;
    uint64_t m_AIClockUs = 0;
    uint64_t m_LastThinkUs = 0;
    bool m_HostStateSeen = false;
    // Behaviours popped while a step runs, destroyed once it is over.
    int32_t m_StepDepth = 0;
    std::vector<std::unique_ptr<IBehavior>> m_Popped;
};
