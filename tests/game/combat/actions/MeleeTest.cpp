#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/PluginNode.h"
#include "game/actors/Character.h"
#include "game/combat/actions/Implementations.h"
#include "game/map/Map.h"
#include "tests/game/combat/actions/ActionsTestSupport.h"

namespace Keystone::Test
{

// Takes the blood particle's class key: the bleed of every blow asks it for a particle (the
// victims have no blood effect), so a test acts at that moment, in the middle of a sweep. It
// hands out no particle.
class BlowHook : public PluginNode
{
    KS_PLUGIN_CLASS(BlowHook, "BloodParticle")

public:
    PluginNode* Create() override
    {
        ++bleeds;
        if (action)
            std::exchange(action, nullptr)();
        return nullptr;
    }
    std::function<void()> action; // run once, at the first bleed after it is set
    int bleeds = 0;
};

class MeleeSweepTest : public ActionsFixture
{
protected:
    void CreateMorePlugins() override
    {
        ActionsFixture::CreateMorePlugins();
        hook = CreatePlugin<BlowHook>(root);
    }
    // A fresh registry with one swinging attacker at the origin facing +z.
    Character* NewAttacker(int32_t networkID)
    {
        Map::ClearRegistry();
        actionsManager->Clear();
        DefineOne(5, ACTION_MELEE, {0.2f, 0.0f, 45.0f});
        Character* attacker = MakeOwner(5, "Attacker");
        attacker->SetYaw(0.0f);
        attacker->Set("MeleeDamage", SValue::FromFloat(10.0f));
        attacker->Set("NetworkID", SValue::FromInt(networkID));
        Map::RegisterGameActor(attacker);
        return attacker;
    }
    BlowHook* hook = nullptr;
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
        Character* attacker = NewAttacker(++id);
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

// The sweep tests each actor when it comes to it: what the blow on one actor does to those after
// it (the registry's or their own change) shows in theirs. The actors it tests are those
// registered when it began.
TEST_F(MeleeSweepTest, ABlowChangesWhatTheRestOfTheSweepFinds)
{
    enum Change
    {
        kNone,
        kLeaves,     // the last leaves the registry: still struck (the sweep began with it)
        kJoins,      // a fourth joins the registry: not struck (the sweep began without it)
        kDies,       // the last dies
        kBefriended, // the last joins the attacker's side
        kMovesAway,  // the last moves out of reach
        kMovesIn,    // the last, out of reach until then, moves into reach
    };
    struct Case
    {
        const char* name;
        Change change;
        bool lastStruck;
    };
    const Case cases[] = {
        {"none", kNone, true},         {"leaves", kLeaves, true},        {"joins", kJoins, true},
        {"dies", kDies, false},        {"befriended", kBefriended, false}, {"moves away", kMovesAway, false},
        {"moves in", kMovesIn, true},
    };
    ASSERT_NE(hook, nullptr);
    int32_t id = 700;
    for (const Case& k : cases)
    {
        Character* attacker = NewAttacker(++id);
        const auto enemy = [&](const char* name, const Vector3& pos)
        {
            Character* v = MakeOwner(96, name);
            v->Set("Pos", SValue::FromVector3(pos));
            v->Set("TeamID", SValue::FromInt(1));
            v->Set("NetworkID", SValue::FromInt(++id));
            v->GetActions().hitFactor = 1.0f;
            return v;
        };
        // In registry order: the first in front of the attacker, a friend beside it, the last
        // further along the cone; the joiner in reach too.
        Character* first = enemy("First", Vector3{0.0f, 0.0f, 1.0f});
        Map::RegisterGameActor(first);
        Character* friendly = enemy("Friend", Vector3{0.2f, 0.0f, 1.0f});
        friendly->Set("TeamID", SValue::FromInt(0));
        Map::RegisterGameActor(friendly);
        Character* last =
            enemy("Last", k.change == kMovesIn ? Vector3{0.0f, 0.0f, 9.0f} : Vector3{-0.2f, 0.0f, 1.5f});
        Map::RegisterGameActor(last);
        Character* joiner = enemy("Joiner", Vector3{0.2f, 0.0f, 1.5f});

        CharacterActions& actions = attacker->GetActions();
        actions.Run(ACTION_MELEE);
        actions.Update(0.1f, true); // the swing starts
        hook->bleeds = 0;
        hook->action = [&]
        {
            switch (k.change)
            {
                case kLeaves:
                    Map::UnregisterGameActor(last);
                    break;
                case kJoins:
                    Map::RegisterGameActor(joiner);
                    break;
                case kDies:
                    last->Kill();
                    break;
                case kBefriended:
                    last->Set("TeamID", SValue::FromInt(0));
                    break;
                case kMovesAway:
                    last->Set("Pos", SValue::FromVector3(Vector3{0.0f, 0.0f, 9.0f}));
                    break;
                case kMovesIn:
                    last->SetPosValue(Vector3{-0.2f, 0.0f, 1.5f});
                    break;
                case kNone:
                    break;
            }
        };
        actions.Update(0.1f, true); // the strike
        EXPECT_EQ(hook->action, nullptr) << k.name << ": the first blow bled";
        EXPECT_EQ(first->GetHealth(), 90.0f) << k.name;
        EXPECT_EQ(friendly->GetHealth(), 100.0f) << k.name;
        EXPECT_EQ(friendly->GetBloodCount(), 0) << k.name;
        EXPECT_EQ(last->GetBloodCount(), k.lastStruck ? 1 : 0) << k.name;
        if (k.change != kDies)
        {
            EXPECT_EQ(last->GetHealth(), k.lastStruck ? 90.0f : 100.0f) << k.name;
        }
        EXPECT_EQ(joiner->GetHealth(), 100.0f) << k.name;
        EXPECT_EQ(hook->bleeds, k.lastStruck ? 2 : 1) << k.name;
        hook->action = nullptr;
        Map::ClearRegistry();
    }
}

} // namespace Keystone::Test
