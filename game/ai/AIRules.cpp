/*
 * Holds the named conditions and the predicates behind them. RegisterRules copies the static list
 * into a map; FindRule then makes a record with the predicate and its parameter count,
 * SetRuleParams fills in the numbers, and EvaluateRule runs the record on a controller. The order
 * matters: before registration a lookup gives null, and before SetRuleParams a record compares
 * against zeros. Predicates keep no state and read what they need from the controller's character,
 * target and top behaviour, so one record can be evaluated on several controllers.
 */
#include "game/ai/AIRules.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <vector>

#include "game/actors/Character.h"
#include "game/ai/AIController.h"
#include "game/ai/behaviors/Behavior.h"

using namespace Keystone;

namespace
{

struct RuleTemplate
{
    RulePredicate predicate = nullptr;
    int32_t paramCount = 0;
};

std::map<std::string, RuleTemplate>& GetTable()
{
    // Built on first use, so the table works whatever order static objects are initialised in.
    static std::map<std::string, RuleTemplate> table;
    return table;
}

// Own health in percent; a character without a maximum counts as full while it lives.
float HealthPercent(AIController& c)
{
    const Character* own = c.GetCharacter();
    // Without a character the health reads as 0 percent, so HealthIsLowerThan 30 holds.
    if (own == nullptr)
        return 0.0f;
    if (own->GetMaxHealth() > 0.0f)
        return own->GetHealth() * 100.0f / own->GetMaxHealth();
    return own->GetHealth() > 0.0f ? 100.0f : 0.0f;
}

float Stage(AIController& c)
{
    return c.GetCharacter() != nullptr ? static_cast<float>(c.GetCharacter()->GetStage()) : 0.0f;
}

bool InRange(float value, float a, float b)
{
    // Both ends count and the bounds may come in either order: 5, 2 accepts the same values as 2,
    // 5.
    return value >= std::min(a, b) && value <= std::max(a, b);
}

// Squared ground distance to the target; -1 without a valid target or when its actor went away
// during the test.
float TargetDistanceSquared(AIController& c)
{
    ActorRef* target = c.GetTargetRef();
    const Character* own = c.GetCharacter();
    // A sum of squares is never negative, so -1 stands apart from a real distance. Callers must
    // test for it first: TargetIsCloserThan 3 would otherwise accept it, as -1 is below 9.
    if (target == nullptr || own == nullptr)
        return -1.0f;
    const bool hadActor = target->HasActor();
    const Vector2 position = target->GetPosition();
    if (hadActor && !target->HasActor())
        return -1.0f;
    const Vector2 d = position - own->GetGroundPos();
    return d.x * d.x + d.y * d.y;
}

bool TargetWithinReach(AIController& c, float reach)
{
    return c.IsTargetWithinReach(c.GetTargetRef(), reach);
}

bool WithinRange(AIController& c, const float* p)
{
    if (c.GetTargetRef() == nullptr)
        return false;
    // The larger number is the outer reach and the smaller the inner one. With 2, 8 the target
    // must be within reach at 8 but not at 2.
    return TargetWithinReach(c, std::max(p[0], p[1])) && !TargetWithinReach(c, std::min(p[0], p[1]));
}

bool WithinViewRange(AIController& c, const float* p)
{
    if (c.GetTargetRef() == nullptr)
        return false;
    // p[0] is the view angle and p[1] the reach. A reach of 0, which is also what a missing second
    // number becomes, leaves only the view test.
    if (p[1] > 0.0f && !TargetWithinReach(c, p[1]))
        return false;
    return IsWithinViewAngle(c, p[0]);
}

bool WithinReachAndView(AIController& c, float reach, float angle)
{
    if (c.GetTargetRef() == nullptr || !TargetWithinReach(c, reach))
        return false;
    // An angle of 0 or less switches the view test off, so a melee or shooting rule given no
    // number asks for reach alone. WithinViewRange makes no such exception and passes its angle on
    // as it is.
    return angle <= 0.0f || IsWithinViewAngle(c, angle);
}

bool WithinMelee(AIController& c, const float* p)
{
    return c.GetCharacter() != nullptr && WithinReachAndView(c, c.GetCharacter()->GetMeleeRange(), p[0]);
}

bool WithinShooting(AIController& c, const float* p)
{
    return c.GetCharacter() != nullptr && WithinReachAndView(c, c.GetCharacter()->GetShootRange(), p[0]);
}

bool TargetDeadOrGone(AIController& c, const float*)
{
    ActorRef* target = c.GetTargetRef();
    if (target == nullptr)
        return false;
    if (const auto* character = dynamic_cast<const Character*>(target->Get()))
        return character->IsDead();
    return false; // a bare position; map actors answer once they stand
}

float TopTime(AIController& c, bool& exists)
{
    const IBehavior* top = c.GetTopBehavior();
    // Keeps an empty stack apart from a behaviour that has only just started; without it
    // TimeRunningIsLowerThan would hold with no behaviour at all.
    exists = top != nullptr;
    return exists ? top->timeRunning : 0.0f;
}

bool TimeHigher(AIController& c, const float* p)
{
    bool exists = false;
    const float t = TopTime(c, exists);
    // Inclusive, like TimeRunningIsLowerThan: at exactly p[0] both rules hold.
    return exists && t >= p[0];
}

struct Entry
{
    const char* name;
    int32_t count;
    RulePredicate predicate;
};

// The array is sized by kRuleCount, so a new rule needs that constant raised too; with too few
// entries RegisterRules would build a string from a null name. The number is how many parameters
// SetRuleParams fills; those past it stay 0. The other health rules take percent, but
// HealthIsWithinRange takes fractions: 0.25, 0.5 holds at 30 percent, tested as 0.3.
const Entry kRules[kRuleCount] = {
    {"True", 0, [](AIController&, const float*) { return true; }},
    {"Done", 0,
     [](AIController& c, const float*)
     { return c.GetTopBehavior() != nullptr && c.GetTopBehavior()->done != 0; }},
    {"StageIs", 1, [](AIController& c, const float* p) { return Stage(c) == p[0]; }},
    {"StageIsNot", 1, [](AIController& c, const float* p) { return Stage(c) != p[0]; }},
    {"StageIsHigherThan", 1, [](AIController& c, const float* p) { return Stage(c) > p[0]; }},
    {"StageIsLowerThan", 1, [](AIController& c, const float* p) { return Stage(c) < p[0]; }},
    {"StageIsHigherEqThan", 1, [](AIController& c, const float* p) { return Stage(c) >= p[0]; }},
    {"StageIsLowerEqThan", 1, [](AIController& c, const float* p) { return Stage(c) <= p[0]; }},
    {"HealthIs", 1, [](AIController& c, const float* p) { return HealthPercent(c) == p[0]; }},
    {"HealthIsHigherThan", 1, [](AIController& c, const float* p) { return HealthPercent(c) > p[0]; }},
    {"HealthIsLowerThan", 1, [](AIController& c, const float* p) { return HealthPercent(c) < p[0]; }},
    {"HealthIsHigherEqThan", 1, [](AIController& c, const float* p) { return HealthPercent(c) >= p[0]; }},
    {"HealthIsLowerEqThan", 1, [](AIController& c, const float* p) { return HealthPercent(c) <= p[0]; }},
    {"HealthIsWithinRange", 2,
     [](AIController& c, const float* p) { return InRange(HealthPercent(c) / 100.0f, p[0], p[1]); }},
    {"TargetWithinRange", 2,
     [](AIController& c, const float* p)
     {
         const float d2 = TargetDistanceSquared(c);
         // Ordered before squaring, so 8, 2 works like 2, 8: a target 5 away gives 25, which lies
         // between 4 and 64.
         const float lo = std::min(p[0], p[1]);
         const float hi = std::max(p[0], p[1]);
         return d2 >= 0.0f && d2 >= lo * lo && d2 <= hi * hi;
     }},
    // Further: the squared distance beyond the squared parameter.
    {"TargetIsFurtherThan", 1,
     [](AIController& c, const float* p)
     {
         const float d2 = TargetDistanceSquared(c);
         return d2 >= 0.0f && d2 > p[0] * p[0];
     }},
    {"TargetIsCloserThan", 1,
     [](AIController& c, const float* p)
     {
         const float d2 = TargetDistanceSquared(c);
         return d2 >= 0.0f && d2 < p[0] * p[0];
     }},
    {"TargetIsDeadOrGone", 0, &TargetDeadOrGone},
    {"TargetIsWithinRange", 2, &WithinRange},
    {"TargetIsWithinViewRange", 2, &WithinViewRange},
    {"TargetIsWithinMeleeRange", 1, &WithinMelee},
    {"TargetIsWithinShootingRange", 1, &WithinShooting},
    {"TargetIsNotWithinRange", 2, [](AIController& c, const float* p) { return !WithinRange(c, p); }},
    {"TargetIsNotWithinViewRange", 2, [](AIController& c, const float* p) { return !WithinViewRange(c, p); }},
    {"TargetIsNotWithinMeleeRange", 1, [](AIController& c, const float* p) { return !WithinMelee(c, p); }},
    {"TargetIsNotWithinShootingRange", 1,
     [](AIController& c, const float* p) { return !WithinShooting(c, p); }},
    {"TimeRunningIsHigherThan", 1, &TimeHigher},
    {"TimeRunningIsLowerThan", 1,
     [](AIController& c, const float* p)
     {
         bool exists = false;
         const float t = TopTime(c, exists);
         return exists && t <= p[0];
     }},
    {"TimeRunningIs", 2,
     [](AIController& c, const float* p)
     {
         bool exists = false;
         const float t = TopTime(c, exists);
         return exists && InRange(t, p[0], p[1]);
     }},
    {"Time", 1, &TimeHigher},
};

} // namespace

bool IsWithinViewAngle(AIController& controller, float angleDegrees)
{
    const Character* own = controller.GetCharacter();
    if (own == nullptr || controller.GetTargetRef() == nullptr)
        return false;
    Vector2 o = controller.GetTargetPosition() - own->GetGroundPos();
    const float length = std::sqrt(o.x * o.x + o.y * o.y);
    if (length <= 0.0f)
        return true; // on top of the character: straight ahead
    o = o * (1.0f / length);
    const Vector2 f = own->GetForward();
    // The dot product is a cosine only while GetForward returns a unit vector. The clamp stops
    // rounding from pushing it past 1, where acos gives NaN and a target dead ahead would fail.
    // With an angle of 90 a target 30 degrees off the facing passes and one 60 degrees off fails.
    const float c = std::clamp(f.x * o.x + f.y * o.y, -1.0f, 1.0f);
    // The unsigned angle from the facing: inside when it is below half the view angle, either side.
    return std::acos(c) < angleDegrees * 0.5f * 0.017453292f;
}

void RegisterRules()
{
    auto& table = GetTable();
    // Assigning by name lets a second call overwrite the same entries, so the table stays at 30.
    for (const Entry& entry : kRules)
        table[entry.name] = RuleTemplate{entry.predicate, entry.count};
}

void ClearRules()
{
    GetTable().clear();
}

std::size_t GetRuleCount()
{
    return GetTable().size();
}

std::unique_ptr<RuleRecord> FindRule(const std::string& name)
{
    auto& table = GetTable();
    if (name.empty() || table.empty())
        return nullptr;
    auto found = table.find(name);
    if (found == table.end())
        return nullptr;
    // The caller owns this record and its parameters. It holds the predicate itself, not a link
    // into the table, so it still works after ClearRules.
    auto record = std::make_unique<RuleRecord>();
    record->predicate = found->second.predicate;
    record->paramCount = found->second.paramCount;
    return record;
}

void SetRuleParams(RuleRecord* record, const std::string& text)
{
    if (record == nullptr)
        return;
    std::vector<std::string> tokens;
    SplitParamText(text, tokens);
    // Limited by the rule's count and by the array's room. A rule of two given the tokens 2, 5 and
    // 9 keeps 2 and 5; a token that is not a number becomes 0.
    for (int32_t i = 0; i < record->paramCount && i < RuleRecord::kParamRoom; ++i)
    {
        const auto index = static_cast<std::size_t>(i);
        record->params[i] =
            index < tokens.size() ? static_cast<float>(std::atof(tokens[index].c_str())) : 0.0f;
    }
}

bool EvaluateRule(const RuleRecord& record, AIController& controller)
{
    // A record made by default has no predicate and evaluates to false.
    return record.predicate != nullptr && record.predicate(controller, record.params);
}
