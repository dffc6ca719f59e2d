#include <gtest/gtest.h>

#include "game/actors/Character.h"
#include "game/combat/actions/Implementations.h"
#include "game/map/Map.h"
#include "tests/game/combat/actions/ActionsTestSupport.h"

namespace Keystone::Test
{

class MeleeSweepTest : public ActionsFixture
{
};

// The sweep reads where actors stand from their places in the registry: whatever happens to the
// victim between the start of the swing and its strike shows in the strike.
TEST_F(MeleeSweepTest, TheStrikeFindsEachActorAsItIsThen)
{
    enum Change
    {
        kNone,
        kMovedAway, // by its attribute, out of reach
        kMovedIn,   // from code, from far off into reach
        kLeft,      // leaves the registry
        kJoined,    // joins the registry
        kDied,
    };
    struct Case
    {
        const char* name;
        Change change;
        Vector3 start;
        bool struck;
    };
    const Case cases[] = {
        {"stays", kNone, Vector3{0.0f, 0.0f, 1.0f}, true},
        {"moved away", kMovedAway, Vector3{0.0f, 0.0f, 1.0f}, false},
        {"moved in", kMovedIn, Vector3{0.0f, 0.0f, 9.0f}, true},
        {"left", kLeft, Vector3{0.0f, 0.0f, 1.0f}, false},
        {"joined", kJoined, Vector3{0.0f, 0.0f, 1.0f}, true},
        {"died", kDied, Vector3{0.0f, 0.0f, 1.0f}, false},
    };
    int32_t id = 500;
    for (const Case& k : cases)
    {
        Map::ClearRegistry();
        actionsManager->Clear();
        DefineOne(5, ACTION_MELEE, {0.2f, 0.0f, 45.0f});
        Character* attacker = MakeOwner(5, "Attacker");
        attacker->SetYaw(0.0f);
        attacker->Set("MeleeDamage", SValue::FromFloat(10.0f));
        attacker->Set("NetworkID", SValue::FromInt(++id));
        Map::RegisterGameActor(attacker);
        Character* victim = MakeOwner(96, "Victim");
        victim->Set("Pos", SValue::FromVector3(k.start));
        victim->Set("TeamID", SValue::FromInt(1));
        victim->Set("NetworkID", SValue::FromInt(++id));
        victim->GetActions().hitFactor = 1.0f;
        if (k.change != kJoined)
            Map::RegisterGameActor(victim);

        CharacterActions& actions = attacker->GetActions();
        actions.Run(ACTION_MELEE);
        actions.Update(0.1f, true); // the swing starts
        switch (k.change)
        {
            case kMovedAway:
                victim->Set("Pos", SValue::FromVector3(Vector3{0.0f, 0.0f, 9.0f}));
                break;
            case kMovedIn:
                victim->SetPosValue(Vector3{0.0f, 0.0f, 1.0f});
                break;
            case kLeft:
                Map::UnregisterGameActor(victim);
                break;
            case kJoined:
                Map::RegisterGameActor(victim);
                break;
            case kDied:
                victim->Kill();
                break;
            case kNone:
                break;
        }
        actions.Update(0.1f, true); // the strike
        EXPECT_EQ(victim->GetBloodCount(), k.struck ? 1 : 0) << k.name;
        if (k.change != kDied)
        {
            EXPECT_EQ(victim->GetHealth(), k.struck ? 90.0f : 100.0f) << k.name;
        }
        Map::ClearRegistry();
    }
}

} // namespace Keystone::Test
