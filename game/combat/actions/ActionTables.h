// The three tables indexed by action type through which the action state reaches each type's
// code: the request-parameter table (packs the arguments of CharacterActions::Run into an
// ActionParam and requests the type) and two implementation tables (step a running instance;
// the second serves the bosses, creature types 28, 30, 33, 34 and 35). StepSlot is the one
// step every running instance takes: bans of the weapon actions, the implementation, and the
// default state transitions for whatever the implementation leaves.
#pragma once

#include <cstdint>

#include "game/combat/CharacterActions.h"
#include "game/combat/actions/ActionTypes.h"

namespace Actions
{

// True when the implementation handled the step; false lets the default step run.
using Implementation = bool (*)(CharacterActions& actions, ActionInstance& instance);

// Table 1 (every creature type but the bosses) and table 2 (the bosses), filled with every
// type's own implementation at start; SetImplementation and ResetImplementations change them.
// Read in place by every step of every running action.
struct ImplementationTables
{
    Implementation table1[kActionTypeCount] = {};
    Implementation table2[kActionTypeCount] = {};

    ImplementationTables();
    static ImplementationTables s_Current;
};

inline Implementation GetImplementation(int32_t table, int32_t type)
{
    if (!IsActionType(type))
        return nullptr;
    return table == 2 ? ImplementationTables::s_Current.table2[type]
                      : ImplementationTables::s_Current.table1[type];
}
// Tests and tools may put their own implementation in place of a type's, and put them back.
void SetImplementation(int32_t table, int32_t type, Implementation implementation);
void ResetImplementations();
// The table of the creature type: 2 for the bosses, else 1.
inline int32_t TableOf(int32_t creatureType)
{
    return IsBossCreature(creatureType) ? 2 : 1;
}

// Fills the request-parameter table with every type's own packing (the actions manager does it
// as it initialises; tests put a type's packing back the same way).
void FillRequestTable();
CharacterActions::ActionFunction GetRequestFunction(int32_t type);
void SetRequestFunction(int32_t type, CharacterActions::ActionFunction function);
// The packing of a type as a parameter, for the owner's current yaw and facing: what its
// request-parameter function requests.
ActionParam PackParam(CharacterActions& actions, int32_t type, const ActionArgs& arguments);

// One step of a running instance (see the file comment).
void StepSlot(CharacterActions& actions, ActionInstance& instance, float dt);

} // namespace Actions
