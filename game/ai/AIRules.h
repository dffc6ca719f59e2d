// AI rules: named conditions with up to two number parameters, evaluated on a controller
// ("HealthIsLowerThan" 30, "TargetIsWithinMeleeRange" 90, "TimeRunningIs" 2, 5). Behaviours
// carry them as end conditions; the AI script also tests one once by name.
//
// The target rules use the controller's current target reference: a live actor is tested by
// reach, a bare position by distance; without a valid reference every target rule is false
// (so the negated ones hold). The view test holds when the target lies within half the view
// angle on either side of the facing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class AIController;

using RulePredicate = bool (*)(AIController& controller, const float* params);

struct RuleRecord
{
    static constexpr int32_t kParamRoom = 5;

    RulePredicate predicate = nullptr;
    int32_t paramCount = 0;
    float params[kParamRoom] = {};
};

constexpr int32_t kRuleCount = 30;

// Fills the table with the 30 rules (find-or-insert). ClearRules empties it.
void RegisterRules();
void ClearRules();
std::size_t GetRuleCount();
// A new record for the rule (predicate and parameter count), or null for an empty or unknown
// name or an empty table.
std::unique_ptr<RuleRecord> FindRule(const std::string& name);
// Parameter i := token i of the text as a number (0 when missing), for i below the count.
void SetRuleParams(RuleRecord* record, const std::string& text);
bool EvaluateRule(const RuleRecord& record, AIController& controller);

// The view test: whether the target lies within half the angle (degrees) either side of the
// character's facing.
bool IsWithinViewAngle(AIController& controller, float angleDegrees);
