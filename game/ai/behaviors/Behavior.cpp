/*
 * Keeps the process-wide table of behaviours, and creates, updates and parameterises them. A name
 * leads to an id and the id to a factory; CreateBehavior follows that path and gives the new
 * object to its caller. RegisterBehaviors must run first, since CreateBehavior, FindBehavior and
 * FindBehaviorID do not fill the table themselves. A behaviour owns the rules and sub-behaviours
 * added to it; UpdateSubBehaviors runs the children and lets their rules end them.
 */
#include "game/ai/behaviors/Behavior.h"

#include <cstdlib>
#include <map>

#include "game/ai/AIController.h"
#include "game/ai/AIRules.h"
#include "game/ai/behaviors/AttackBehaviors.h"
#include "game/ai/behaviors/BehaviorFollowScript.h"
#include "game/ai/behaviors/MovementBehaviors.h"
#include "game/ai/behaviors/TargetBehaviors.h"

namespace
{

template <class T>
IBehavior* Make(AIController* owner)
{
    return new T(owner);
}

// The behaviour of a name whose factory was taken away: registered, so the network can name it,
// but never made.
IBehavior* NotAvailable(AIController*)
{
    return nullptr;
}

// Both maps are filled together, so an id found in the first has an entry in the second. Map nodes
// do not move on insertion, so pointers from FindBehavior stay valid.
struct Registry
{
    std::map<std::string, int32_t> ids;
    std::map<int32_t, BehaviorRegistryEntry> entries;
};

Registry& GetRegistry()
{
    static Registry registry;
    return registry;
}

struct DefaultEntry
{
    const char* name;
    BehaviorFactory factory;
};

// The row number becomes the id: Idle is 0, Attack is 6. Moving a row renumbers behaviours, and
// all kBehaviorCount rows must be filled, as an empty one would register a null name.
const DefaultEntry kDefaultEntries[kBehaviorCount] = {
    {"Idle", &Make<BehaviorIdle>},
    {"Wandering", &Make<BehaviorWandering>},
    {"Goto", &Make<BehaviorGoto>},
    {"Flee", &Make<BehaviorFlee>},
    {"AIPlayer", &Make<BehaviorAIPlayer>},
    {"FollowScript", &Make<BehaviorFollowScript>},
    {"Attack", &Make<BehaviorAttack>},
    {"AttackMelee", &Make<BehaviorAttackMelee>},
    {"AttackMeleeRunning", &Make<BehaviorAttackMeleeRunning>},
    {"AttackEvadeing", &Make<BehaviorAttackEvadeing>},
    {"AttackShielded", &Make<BehaviorAttackShielded>},
    {"AttackRanged", &Make<BehaviorAttackRanged>},
    {"Kamikaze", &Make<BehaviorKamikaze>},
    {"HoldGround", &Make<BehaviorHoldGround>},
    {"Turret", &Make<BehaviorTurret>},
    {"LookAtTarget", &Make<BehaviorLookAtTarget>},
    {"FollowFriends", &Make<BehaviorFollowFriends>},
    {"ReturnToSpawnPoint", &Make<BehaviorReturnToSpawnPoint>},
    {"FollowTarget", &Make<BehaviorFollowTarget>},
    {"FleeFromTarget", &Make<BehaviorFleeFromTarget>},
    {"AttackTarget", &Make<BehaviorAttackTarget>},
    {"RunPeriodicAction", &Make<BehaviorRunPeriodicAction>},
};

} // namespace

IBehavior::~IBehavior() = default;

void RegisterBehaviors()
{
    Registry& registry = GetRegistry();
    for (int32_t id = 0; id < kBehaviorCount; ++id)
    {
        const DefaultEntry& entry = kDefaultEntries[id];
        registry.ids[entry.name] = id;
        BehaviorRegistryEntry& stored = registry.entries[id];
        stored.name = entry.name;
        // A factory installed by the behaviour's own code stays.
        if (stored.factory == nullptr || stored.factory == &NotAvailable)
            stored.factory = entry.factory;
    }
}

std::size_t GetBehaviorCount()
{
    return GetRegistry().entries.size();
}

bool SetBehaviorFactory(const std::string& name, BehaviorFactory factory)
{
    // Registering first makes this work at any time; a name outside the default table is refused,
    // not added.
    RegisterBehaviors();
    Registry& registry = GetRegistry();
    auto found = registry.ids.find(name);
    if (found == registry.ids.end())
        return false;
    registry.entries[found->second].factory = factory != nullptr ? factory : &NotAvailable;
    return true;
}

BehaviorFactory GetBehaviorFactory(const std::string& name)
{
    RegisterBehaviors();
    Registry& registry = GetRegistry();
    auto found = registry.ids.find(name);
    if (found == registry.ids.end())
        return nullptr;
    const BehaviorFactory factory = registry.entries[found->second].factory;
    return factory == &NotAvailable ? nullptr : factory;
}

std::unique_ptr<IBehavior> CreateBehavior(const std::string& name, AIController* owner)
{
    Registry& registry = GetRegistry();
    auto id = registry.ids.find(name);
    if (id == registry.ids.end())
        return nullptr;
    auto entry = registry.entries.find(id->second);
    if (entry == registry.entries.end() || entry->second.factory == nullptr)
        return nullptr;
    // A factory may answer null, as NotAvailable does. The id is set here because factories
    // receive just the owner.
    std::unique_ptr<IBehavior> behavior(entry->second.factory(owner));
    if (behavior != nullptr)
        behavior->id = id->second;
    return behavior;
}

const BehaviorRegistryEntry* FindBehavior(int32_t id)
{
    Registry& registry = GetRegistry();
    auto found = registry.entries.find(id);
    return found != registry.entries.end() ? &found->second : nullptr;
}

int32_t FindBehaviorID(const std::string& name)
{
    Registry& registry = GetRegistry();
    auto found = registry.ids.find(name);
    return found != registry.ids.end() ? found->second : -1;
}

void AddBehaviorRule(const std::string& ruleName, IBehavior* behavior, const std::string& paramText)
{
    if (behavior == nullptr)
        return;
    // An unknown rule name adds nothing and reports nothing. Parameters are set before the record
    // moves into the behaviour, while the local pointer still holds it.
    std::unique_ptr<RuleRecord> record = FindRule(ruleName);
    if (record == nullptr)
        return;
    SetRuleParams(record.get(), paramText);
    behavior->rules.push_back(std::move(record));
}

IBehavior* AddSubBehavior(const std::string* paramText, IBehavior* parent, const std::string& name)
{
    if (parent == nullptr)
        return nullptr;
    std::unique_ptr<IBehavior> child = CreateBehavior(name, parent->owner);
    if (child == nullptr)
        return nullptr;
    if (paramText != nullptr)
        child->SetParams(*paramText);
    // The parent takes ownership and the caller gets a borrowed pointer, which stays valid when
    // the vector grows because only the unique_ptr moves.
    parent->subBehaviors.push_back(std::move(child));
    return parent->subBehaviors.back().get();
}

bool CheckBehaviorRules(IBehavior* behavior)
{
    if (behavior == nullptr || behavior->rules.empty() || behavior->owner == nullptr)
        return false;
    bool holds = false;
    // EvaluateRule stands left of the || so that it runs even after an earlier rule held; one
    // holding rule is enough to end the behaviour.
    for (const auto& record : behavior->rules) // every rule, no short cut
        holds = EvaluateRule(*record, *behavior->owner) || holds;
    if (holds)
        behavior->done = -1;
    return holds;
}

void UpdateSubBehaviors(IBehavior* behavior, float dt)
{
    if (behavior == nullptr)
        return;
    // Indexing and the plain child pointer survive a child that adds siblings during its Update,
    // which may reallocate the vector.
    for (std::size_t i = 0; i < behavior->subBehaviors.size(); ++i)
    {
        IBehavior* child = behavior->subBehaviors[i].get();
        if (child->done != 0)
            continue;
        child->Update(dt);
        // Tested after the update, so a child runs once before its rules can end it; finished
        // children stay in the list but are skipped.
        CheckBehaviorRules(child);
    }
}

namespace
{

void SplitField(const std::string& text, std::string& field, std::string& rest)
{
    // The text 5,2.5 gives field 5 and rest 2.5; without a comma the whole text is the field and
    // the rest is empty.
    const std::size_t comma = text.find(',');
    if (comma == std::string::npos)
    {
        field = text;
        rest.clear();
    }
    else
    {
        field = text.substr(0, comma);
        rest = text.substr(comma + 1);
    }
}

} // namespace

void ReadIntParam(const std::string& text, std::string& rest, int32_t& value)
{
    std::string field;
    std::string after;
    SplitField(text, field, after);
    // A field that does not start with a number, an empty one included, gives 0, and 12abc gives
    // 12. The locals let text and rest be the same string, so a caller can peel off field after
    // field.
    value = static_cast<int32_t>(std::strtol(field.c_str(), nullptr, 10));
    rest = std::move(after);
}

void ReadFloatParam(const std::string& text, std::string& rest, float& value)
{
    std::string field;
    std::string after;
    SplitField(text, field, after);
    value = std::strtof(field.c_str(), nullptr);
    rest = std::move(after);
}

void SplitParamText(const std::string& text, std::vector<std::string>& tokens)
{
    std::size_t at = 0;
    while (at < text.size())
    {
        const char c = text[at];
        // The first character decides how a token ends: 3,(1,2) yields 3 and then 1,2, as the
        // bracket keeps its comma. A newline ends a token of either kind.
        char closing = ',';
        std::size_t begin = at + 1; // the opening character is not part of the token
        if (c == '(')
            closing = ')';
        else if (c == '\'')
            closing = '\'';
        else if (c != ',')
            begin = at; // an ordinary character starts the token
        std::size_t end = begin;
        while (end < text.size() && text[end] != closing && text[end] != '\n')
            ++end;
        // Empty tokens are dropped, so a,,b gives two tokens, not three.
        if (end > begin)
            tokens.push_back(text.substr(begin, end - begin));
        if (end >= text.size())
            return;
        // Steps past the closing character, so the position grows on each pass and the loop ends.
        at = end + 1;
    }
}
