// IBehavior: one entry of an AI controller's behaviour stack. The top behaviour is stepped once
// a frame; it steers its character only by writing the character's wanted move direction and
// facing and by requesting actions, and it ends by setting `done` (or its rules end it).
//
// Behaviours are made by name through the registry of 22 names (case-sensitive). A name whose
// factory is taken away (SetBehaviorFactory with null) stays registered, so the network can
// name it by id, but creating it answers null like an unknown name.
//
// Parameter texts are comma-separated fields read in order; missing fields read as 0.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "game/ai/AIRules.h"

class AIController;

class IBehavior
{
public:
    explicit IBehavior(AIController* owner, const char* name) : owner(owner), name(name) {}
    virtual ~IBehavior();
    IBehavior(const IBehavior&) = delete;
    IBehavior& operator=(const IBehavior&) = delete;

    virtual void Update(float dt) {}
    // Pushed onto the stack over `previous` (null when the stack was empty).
    virtual void OnStart(IBehavior* previous) {}
    // Popped, before it is destroyed.
    virtual void OnEnd() {}
    // The top again because `popped` (still alive) was popped.
    virtual void OnResume(IBehavior* popped) {}
    // Another behaviour was pushed over it.
    virtual void OnCovered(IBehavior* newTop) {}
    virtual void SetParams(const std::string& text) {}
    // Appends the replicated parameters (the first call on an object only, see WriteStateOnce).
    virtual void WriteState(std::vector<uint32_t>& words) {}
    // Takes the words back; fewer words than the behaviour writes change nothing.
    virtual void ReadState(const std::vector<uint32_t>& words) {}
    // The AI script's sleep ("SleepScript"); only the script behaviour sleeps.
    virtual void Sleep(float seconds) {}

    AIController* owner = nullptr;
    int32_t done = 0; // not 0: finished
    int32_t id = -1;  // the registry id, -1 until made by name
    float timeRunning = 0.0f;
    const char* name = "";
    std::vector<std::unique_ptr<RuleRecord>> rules;
    std::vector<std::unique_ptr<IBehavior>> subBehaviors;
    bool stateSent = false; // WriteState appended its words once
};

using BehaviorFactory = IBehavior* (*)(AIController* owner);

struct BehaviorRegistryEntry
{
    std::string name;
    BehaviorFactory factory = nullptr;
};

constexpr int32_t kBehaviorCount = 22;

// Fills the registry (find-or-insert, in id order). Idempotent.
void RegisterBehaviors();
// The names registered so far (0 before the first RegisterBehaviors).
std::size_t GetBehaviorCount();
// A new behaviour of that name with its id set (owned by the caller), or null for a name that is
// not registered or whose behaviour is not available. Neither SetParams nor OnStart runs.
std::unique_ptr<IBehavior> CreateBehavior(const std::string& name, AIController* owner);
// The registry entry of the id, or null.
const BehaviorRegistryEntry* FindBehavior(int32_t id);
// The id of a registered name, or -1.
int32_t FindBehaviorID(const std::string& name);
// Installs the factory of a registered name (behaviours built elsewhere register this way);
// false for a name outside the registry.
bool SetBehaviorFactory(const std::string& name, BehaviorFactory factory);
// The factory a registered name makes its behaviour with (null for a name outside the registry
// or one whose behaviour is not available).
BehaviorFactory GetBehaviorFactory(const std::string& name);

// Attaches a rule record made from the name and its parameter text; nothing for an empty or
// unknown name.
void AddBehaviorRule(const std::string& ruleName, IBehavior* behavior, const std::string& paramText);
// Makes the named behaviour a sub-behaviour of the parent (with the parent's owner); null and
// nothing changed when it cannot be made. SetParams runs when a text is given; OnStart does not.
IBehavior* AddSubBehavior(const std::string* paramText, IBehavior* parent, const std::string& name);
// Evaluates every rule (no short cut); when any holds the behaviour is finished. False without rules.
bool CheckBehaviorRules(IBehavior* behavior);
// Steps the sub-behaviours that are not finished, in order, each followed by its rules.
void UpdateSubBehaviors(IBehavior* behavior, float dt);

// The leading comma-separated field as a number (0 when it does not convert) and the rest
// after the comma (empty without one).
void ReadIntParam(const std::string& text, std::string& rest, int32_t& value);
void ReadFloatParam(const std::string& text, std::string& rest, float& value);
// Splits a parameter text into tokens: "(...)" and "'...'" are single tokens, fields end at ","
// or a line break, empty fields give no token, spaces stay.
void SplitParamText(const std::string& text, std::vector<std::string>& tokens);

// Stands still: writes nothing, so its character stands.
class BehaviorIdle : public IBehavior
{
public:
    explicit BehaviorIdle(AIController* owner) : IBehavior(owner, "Idle") {}
};

// Its periodic action is requested by the AI script that pushed it; the step itself does nothing.
class BehaviorRunPeriodicAction : public IBehavior
{
public:
    explicit BehaviorRunPeriodicAction(AIController* owner) : IBehavior(owner, "RunPeriodicAction") {}
};
