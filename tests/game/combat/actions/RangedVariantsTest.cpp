/*
 * Checks how ACTION_SHOOT differs by who fires: a turret, a tank, or an attacker whose negative
 * fourth parameter selects a volley with its secondary weapons. An armed character is made after
 * its action is defined, and the weapon it then holds is cast to WeaponInstance, whose shot count
 * tells whether anything was really fired. The turret test runs whole frames through Run and
 * Update, because it also looks at the cooldown; the other two step a single instance with
 * StepSlot and read its state.
 */
#include <gtest/gtest.h>

#include "game/actors/Character.h"
#include "game/ai/AITarget.h"
#include "game/combat/actions/Implementations.h"
#include "tests/game/combat/actions/WeaponActionsTestSupport.h"

namespace Keystone::Test
{

class RangedVariantsTest : public WeaponActionsFixture
{
protected:
    // The character joins before it gets its weapon. GetWeapon then gives the held instance, which
    // is what counts shots, and not necessarily the object passed in here.
    Character* Armed(int32_t creature, const char* name, Weapon* weapon)
    {
        Character* c = MakeOwner(creature, name);
        Join(c);
        c->Set("Weapon", SValue::FromObject(weapon));
        return c;
    }
};

TEST_F(RangedVariantsTest, ATurretFiresItsClipThenPausesAndFinishesWithoutCooldown)
{
    Weapon* gun = MakeWeapon("TurretGun");
    gun->Set("ClipAmmo", SValue::FromInt(10));
    gun->Set("RateOfFire", SValue::FromFloat(600.0f)); // one shot every 0.1 s
    gun->Set("ReloadTime", SValue::FromFloat(0.5f));
    Actions::ActionData* data = DefineOne(22, ACTION_SHOOT, {});
    data->Set("Cooldown", SValue::FromFloat(3.0f)); // the pause replaces it
    Character* turret = Armed(22, "Turret", gun);
    auto* weapon = dynamic_cast<WeaponInstance*>(turret->GetWeapon());
    ASSERT_NE(weapon, nullptr);
    CharacterActions& actions = turret->GetActions();
    actions.Run(ACTION_SHOOT, 0);
    int32_t firing = 0;
    int32_t pausing = 0;
    uint32_t shotsCounted = 0;
    // At most 240 frames, or 4 s. Fire and pause need about 96 of them, so the loop normally
    // leaves through the break once the action is gone.
    for (int i = 0; i < 240; ++i)
    {
        // One frame of the turret: its weapon's clock, then its actions.
        weapon->Update();
        actions.Update(1.0f / 60.0f, false);
        const ActionInstance* shot = actions.FindRunning(ACTION_SHOOT);
        if (shot == nullptr)
            break;
        EXPECT_NE(shot->state, 50) << "no cooldown after the pause";
        firing += shot->state == 20 ? 1 : 0;
        pausing += shot->state == 21 ? 1 : 0;
        // Copied in each frame because the instance can no longer be found after the action ends;
        // aux[0] is its own count of shots.
        shotsCounted = shot->aux[0];
    }
    EXPECT_FALSE(actions.IsCoolingDown(ACTION_SHOOT));
    // 10 x 0.1 s + 0.1 s of fire, then 0.5 s of pause, in frames of 1/60 s.
    EXPECT_NEAR(firing, 66, 2);
    EXPECT_NEAR(pausing, 30, 2);
    EXPECT_GE(weapon->GetShotCount(), 10u);
    EXPECT_EQ(shotsCounted, weapon->GetShotCount()) << "only shots that fired are counted";
}

// One wall blocks the line of fire in all three cases, and the creature type and the sign of p3
// choose the outcome. State 60 ends the turret's attack, 40 finishes the volley, and 20 means the
// tank is still charging.
TEST_F(RangedVariantsTest, AMuzzleInsideAnObstacle)
{
    struct Case
    {
        const char* name;
        int32_t creature;
        float p3;           // negative: the volley of the secondary weapons
        bool fires;         // one shot after all (the tank)
        int32_t stateAfter; // after the start and one step of 0.1 s
    };
    const Case cases[] = {
        {"a turret ends its attack at once", 22, 0.0f, false, 60},
        {"a tank charges and fires on one second without its animation", 17, 0.0f, true, 20},
        {"a volley attacker finishes without firing", 5, -1.0f, false, 40},
    };
    auto* wall = Make<MapActor>("MapActor", "Wall");
    BlockLineOfFire(wall);
    for (const Case& k : cases)
    {
        actionsManager->Clear();
        Actions::ActionData* data = DefineOne(k.creature, ACTION_SHOOT, {0.0f, 0.3f, 0.6f, k.p3});
        Weapon* gun = MakeWeapon(k.name);
        Character* c = Armed(k.creature, k.name, gun);
        // The volley needs a secondary weapon in slot 0; the other two carry one as well, so its
        // presence alone does not select the volley.
        c->Set("SecondaryWeapons", SValue::FromObject(MakeWeapon("Side")), 0);
        auto* weapon = dynamic_cast<WeaponInstance*>(c->GetWeapon());
        ASSERT_NE(weapon, nullptr) << k.name;
        CharacterActions& actions = c->GetActions();
        ActionInstance instance;
        instance.data = data;
        Actions::StepSlot(actions, instance, 0.0f);
        Actions::StepSlot(actions, instance, 0.1f);
        EXPECT_EQ(instance.state, k.stateAfter) << k.name;
        // Twelve more steps bring the total to 1.3 s, past the second the tank charges for, so its
        // shot must have been fired by now.
        for (int i = 0; i < 12; ++i)
            Actions::StepSlot(actions, instance, 0.1f);
        EXPECT_EQ(weapon->GetShotCount() > 0, k.fires) << k.name;
        EXPECT_NE(instance.state, 20) << k.name << ": over within the second";
    }
    // The wall was shared by the cases and goes only after the last of them.
    wall->Delete();
}

TEST_F(RangedVariantsTest, AnAimedVolleyOutsideItsConeTurnsWithoutFiring)
{
    Actions::ActionData* data = DefineOne(5, ACTION_SHOOT, {1.0f, -0.2f, 0.0f, -1.0f});
    Weapon* gun = MakeWeapon("Gun");
    Character* c = Armed(5, "Volley", gun);
    c->Set("SecondaryWeapons", SValue::FromObject(MakeWeapon("Side")), 0);
    c->SetYaw(0.0f); // facing +z
    Character* target = MakeOwner(96, "Target");
    // Yaw 0 looks along +z and the target stands on +x, so the wanted facing is (1, 0), a quarter
    // turn away.
    target->Set("Pos", SValue::FromVector3(Vector3{10.0f, 0.0f, 0.0f})); // 90 degrees off
    AIController* controller = c->GetAIController();
    ASSERT_NE(controller, nullptr);
    controller->SetTargetActor(target, AITarget::KIND_ACTOR);
    CharacterActions& actions = c->GetActions();
    ActionInstance instance;
    instance.data = data;
    Actions::StepSlot(actions, instance, 0.0f);
    Actions::StepSlot(actions, instance, 0.1f);
    auto* weapon = dynamic_cast<WeaponInstance*>(c->GetWeapon());
    EXPECT_EQ(weapon->GetShotCount(), 0u);
    // Both counts must stay at 0: the weapon's own and the one the action keeps.
    EXPECT_EQ(instance.aux[0], 0u);
    EXPECT_NEAR(actions.facing.x, 1.0f, 1e-3f) << "turned towards the target";
}

} // namespace Keystone::Test
