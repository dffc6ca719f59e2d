// The action implementations the tables hold (see ActionTables.h). Each steps one running
// instance and answers whether it handled the step.
#pragma once

#include "engine/kernel/Math.h"
#include "game/combat/CharacterActions.h"

class WeaponInstance;

namespace Actions
{

// Standing: creatures (table 1, handing players to their own idle) and bosses (table 2).
bool IdleAction(CharacterActions& actions, ActionInstance& instance);
bool BossIdleAction(CharacterActions& actions, ActionInstance& instance);
// Walking (ACTION_MOVE and ACTION_MOVE_2 to ACTION_MOVE_4), creatures and players.
bool MoveAction(CharacterActions& actions, ActionInstance& instance);
// Turning in place to the target yaw of the parameter.
bool TurnAction(CharacterActions& actions, ActionInstance& instance);
// Shooting (ACTION_SHOOT, ACTION_SHOOT_2 to ACTION_SHOOT_11).
bool ShootAction(CharacterActions& actions, ActionInstance& instance);
bool BossShootAction(CharacterActions& actions, ActionInstance& instance);
// The player shooting step alone (a grenade throw by a character that is no Player takes it).
bool PlayerShootStep(CharacterActions& actions, ActionInstance& instance);
// Where a boss's weapons aim by mode (p3): straight ahead below 2 and from 5 on or without an AI
// target; 4 ahead at the target's distance; 3 the target's predicted point; other modes from 2
// its position. Modes 2 and 3 without a live target aim ahead at the first weapon's range.
Keystone::Vector3 BossAimPoint(Character& owner, float mode, WeaponInstance* first);
// Melee (ACTION_MELEE, ACTION_MELEE_2 to ACTION_MELEE_4).
bool MeleeAction(CharacterActions& actions, ActionInstance& instance);
bool BossMeleeAction(CharacterActions& actions, ActionInstance& instance);
// Ranged variants the shooting hands its step to: the volley of the secondary weapons (the
// base angle is the request's yaw as the shooting reads it), the burst of turrets and craters,
// the charged shot of the Martian tank.
bool VolleyShot(CharacterActions& actions, ActionInstance& instance, float baseAngle);
bool BurstShot(CharacterActions& actions, ActionInstance& instance);
bool ChargedShot(CharacterActions& actions, ActionInstance& instance);
bool HasSecondaryWeapon(Character& character);
// Running attacks (ACTION_CHARGE, ACTION_CHARGE_2), creatures and bosses.
bool ChargeAction(CharacterActions& actions, ActionInstance& instance);
bool BossChargeAction(CharacterActions& actions, ActionInstance& instance);
// Movement and reactions.
bool EvadeAction(CharacterActions& actions, ActionInstance& instance);
bool RollAction(CharacterActions& actions, ActionInstance& instance);
bool SlowTurnAction(CharacterActions& actions, ActionInstance& instance);
bool TurnToTargetAction(CharacterActions& actions, ActionInstance& instance);
bool KnockbackAction(CharacterActions& actions, ActionInstance& instance);
bool MoveToPointAction(CharacterActions& actions, ActionInstance& instance);
bool WarpAction(CharacterActions& actions, ActionInstance& instance);
// Weapon handling: a grenade throw, a weapon change, a reload.
bool GrenadeAction(CharacterActions& actions, ActionInstance& instance);
bool ChangeWeaponAction(CharacterActions& actions, ActionInstance& instance);
bool ReloadAction(CharacterActions& actions, ActionInstance& instance);
// Nothing: the default step (a boss given a voice command).
bool NoAction(CharacterActions& actions, ActionInstance& instance);

} // namespace Actions
