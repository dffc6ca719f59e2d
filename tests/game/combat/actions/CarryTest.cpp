/*
 * Checks the two linked actions of carrying: ACTION_CARRY on the player and ACTION_CARRIED on the
 * hostage, each of which watches the other. A carry is given the carried creature's type and a
 * number, which is the network id for a hostage (type 4) and the turret type for a turret (type
 * 22). The tests follow it from the start, through the frames in which both sides keep each other
 * alive, to the stop, which puts the hostage down or deploys a turret. Session, game mode and game
 * type are shared by the cases, so a test that changes them resets them at its end.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "game/combat/actions/StateActions.h"
#include "tests/game/combat/actions/StateActionsTestSupport.h"

namespace Keystone::Test
{

class CarryTest : public StateActionsFixture
{
protected:
    void SetUp() override
    {
        StateActionsFixture::SetUp();
        actionsManager->RegisterModel(96);
        // The player type gets the carrying side and type 4 the carried side. Both are defined
        // before the single sort and initialise, so a test can start either action at once.
        Actions::ActionData* carry = Define(96, {ACTION_CARRY, 4, {}});
        for (int32_t i = 0; i < 5; ++i)
            carry->AddAnimation(40 + i);
        actionsManager->RegisterModel(4);
        Define(4, {ACTION_CARRIED, 4, {}});
        actionsManager->SortActions();
        actionsManager->Initialize();
    }

    // Frames of both sides, carrier first.
    static void StepBoth(Character* a, Character* b, int frames)
    {
        for (int i = 0; i < frames; ++i)
        {
            Step(a, 1);
            Step(b, 1);
        }
    }
    // std::fmod keeps the sign of its argument, so a negative rest is shifted by a full turn: -150
    // becomes 210. Without it the same direction could compare as two different yaws.
    static float Yaw360(float degrees)
    {
        const float y = std::fmod(degrees, 360.0f);
        return y < 0.0f ? y + 360.0f : y;
    }
};

TEST_F(CarryTest, AHostageIdThatNamesNoHostageStopsTheCarryAtOnce)
{
    LogCapture log;
    game->SetLocalPlayer(41, 0);
    Player* hero = MakePlayer(96, 41);
    Character* zombie = MakeWithID(5, 42, "NotAHostage");
    // Two ways to be wrong: 999 belongs to nobody here, and 42 belongs to a character of type 5,
    // which is no hostage.
    for (int32_t id : {999, zombie->GetNetworkID()})
    {
        SCOPED_TRACE(id);
        log.Clear();
        // The script's record of calls is emptied for each id, so the check below sees nothing but
        // what this carry called.
        scripts->RunNow("calls = {}", nullptr);
        hero->GetActions().Run(ACTION_CARRY, 4, id);
        Step(hero, 1);
        EXPECT_TRUE(log.Contains("ERROR: Missing carried hostage? Invalid network id or "));
        EXPECT_FALSE(log.Contains("Run(ACTION_CARRY"));
        EXPECT_FALSE(scripts->Eval("#calls > 0", nullptr).ToBool());
        // The error shows on the first step, but the action is given two more to leave the running
        // list.
        Step(hero, 2);
        EXPECT_FALSE(hero->GetActions().IsRunning(ACTION_CARRY));
    }
}

TEST_F(CarryTest, TheCarryEffectFollowsTheModeTheTeamOrTheTurretType)
{
    struct Case
    {
        const char* what;
        int32_t mode;
        int32_t team;
        int32_t carriedType;
        int32_t carriedID;
        int32_t effect;
    };
    // In co-operative mode the effect follows the hostage's id and not its team: 12 gives 3 and 10
    // gives 1. In deathmatch an odd team gives 1 and an even one 2, whatever the id. A turret
    // gives 1000 plus its type.
    const Case cases[] = {
        {"co-operative, hostage 12", Game::GM_COOPERATIVE, 0, 4, 12, 3},
        {"co-operative, hostage 10", Game::GM_COOPERATIVE, 1, 4, 10, 1},
        {"deathmatch, odd team", Game::GM_DEATHMATCH, 3, 4, 12, 1},
        {"deathmatch, even team", Game::GM_DEATHMATCH, 2, 4, 13, 2},
        {"turret type 3", Game::GM_COOPERATIVE, 0, 22, 3, 1003},
    };
    game->SetLocalPlayer(41, 0);
    Player* hero = MakePlayer(96, 41);
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        game->Set("GameMode", SValue::FromInt(k.mode));
        Character* hostage = nullptr;
        // The turret case needs no character, as its number is a turret type and is not looked up
        // as an id.
        if (k.carriedType == 4)
        {
            hostage = MakeWithID(4, k.carriedID, "Hostage");
            hostage->Set("TeamID", SValue::FromInt(k.team));
        }
        hero->GetActions().Run(ACTION_CARRY, k.carriedType, k.carriedID);
        Step(hero, 1);
        const ActionInstance* carry = hero->GetActions().FindRunning(ACTION_CARRY);
        ASSERT_NE(carry, nullptr);
        EXPECT_EQ(static_cast<int32_t>(carry->aux[0]), k.effect);
        EXPECT_TRUE(Called("L19:" + std::to_string(k.effect)));
        hero->GetActions().StopAll();
        // Id 12 is used by two cases, so the earlier hostage has to leave the registry or the
        // later carry could find the wrong one.
        if (hostage != nullptr)
            Map::UnregisterGameActor(hostage);
    }
    game->Set("GameMode", SValue::FromInt(0));
}

TEST_F(CarryTest, APickedUpHostageVanishesAndIsPutDownFacingAway)
{
    LogCapture log;
    game->SetLocalPlayer(41, 0);
    Player* hero = MakePlayer(96, 41);
    hero->SetYaw(30.0f);
    hero->Set("Pos", SValue::FromVector3(Vector3{4.0f, 0.0f, 2.0f}));
    Character* hostage = MakeWithID(4, 50, "Hostage");
    hostage->Set("Interactuable", SValue::FromBool(true));
    // Only the hostage's side is started, with the id of its carrier. That the player carries
    // three frames later shows that the hostage's action sets off the other one.
    hostage->GetActions().Run(ACTION_CARRIED, 41);
    // The hostage is the first argument, so its step comes before the carrier's in each frame.
    StepBoth(hostage, hero, 3);
    EXPECT_TRUE(hostage->GetActions().IsRunning(ACTION_CARRIED));
    EXPECT_TRUE(hero->GetActions().IsRunning(ACTION_CARRY));
    EXPECT_FALSE(hostage->IsInteractuable());
    EXPECT_TRUE(log.Contains("|Hostage_Minita_50 Running(ACTION_CARRIED, 41,...)"));
    EXPECT_TRUE(log.Contains("Run(ACTION_CARRY, 'Hostage_Minita_50')"));
    // Both sides keep each other alive past their grace times.
    hero->Set("Pos", SValue::FromVector3(Vector3{6.0f, 0.0f, 2.0f}));
    // 150 frames are 2.5 s, longer than the 133 frames after which a hostage with an idle carrier
    // has stopped in the test below. The move to x = 6 shows that the hostage is taken along.
    StepBoth(hostage, hero, 150);
    EXPECT_TRUE(hero->GetActions().IsRunning(ACTION_CARRY));
    EXPECT_TRUE(hostage->GetActions().IsRunning(ACTION_CARRIED));
    EXPECT_NEAR(hostage->GetPos().x, 6.0f, 1e-4f);
    // The player lets go: the hostage stands where the player is, turned the other way.
    hero->GetActions().Stop(ACTION_CARRY);
    EXPECT_TRUE(log.Contains("Finalizing ACTION_CARRY. Stopping Hostage_Minita_50's ACTION_CARRIED"));
    EXPECT_FALSE(hostage->GetActions().IsRunning(ACTION_CARRIED));
    EXPECT_TRUE(hostage->IsInteractuable());
    // The player's yaw of 30 plus half a turn is 210.
    EXPECT_NEAR(Yaw360(hostage->GetYaw()), 210.0f, 0.01f);
    EXPECT_NEAR(hostage->GetPos().x, 6.0f, 1e-4f);
    // Further frames make sure that neither side starts the other again after the stop.
    StepBoth(hostage, hero, 10);
    EXPECT_FALSE(hostage->GetActions().IsRunning(ACTION_CARRIED));
}

TEST_F(CarryTest, AHostageLeftByItsCarrierStopsItself)
{
    game->SetLocalPlayer(41, 0);
    Player* hero = MakePlayer(96, 41);
    Character* hostage = MakeWithID(4, 51, "Hostage");
    hostage->GetActions().Run(ACTION_CARRIED, 41);
    Step(hostage, 3); // the carrier never steps: it never carries
    EXPECT_TRUE(hostage->GetActions().IsRunning(ACTION_CARRIED));
    // The three frames above fall within the grace time for a carrier that has not begun; 130
    // more, a little over 2 s, outlast it.
    Step(hostage, 130);
    EXPECT_FALSE(hostage->GetActions().IsRunning(ACTION_CARRIED));
    (void)hero;
}

TEST_F(CarryTest, ARemoteCarryStopsUnlessItsMachineReportsIt)
{
    LogCapture log;
    game->Set("GameType", SValue::FromInt(1));
    network->SetSession(false, true); // a client
    // The local player is 1, so the players 44 and 45 belong to another machine and their actions
    // are remote.
    game->SetLocalPlayer(1, 0);
    for (bool reported : {false, true})
    {
        SCOPED_TRACE(reported);
        log.Clear();
        Player* other = MakePlayer(96, reported ? 45 : 44, "Other");
        EXPECT_TRUE(other->GetActions().IsRemote());
        // A remote copy requests what the owner's machine reports as running.
        const uint64_t carrying = uint64_t(1) << ACTION_CARRY;
        ActionParam param;
        param.SetInt(0, 22);
        param.SetInt(1, 1);
        other->GetActions().Request(ACTION_CARRY, &param);
        // Both cases report the carry at first so that it can start. The mask is cleared
        // afterwards in one of them, which leaves the missing report as the sole reason to stop.
        other->GetActions().SetReceivedRequestMask(carrying);
        Step(other, 1);
        EXPECT_TRUE(other->GetActions().IsRunning(ACTION_CARRY));
        other->GetActions().SetReceivedRequestMask(reported ? carrying : 0);
        Step(other, 3);
        EXPECT_EQ(other->GetActions().IsRunning(ACTION_CARRY), reported);
        EXPECT_EQ(log.Contains("Reason:'Remote player not running this action'"), !reported);
        other->GetActions().StopAll();
    }
    network->SetSession(false, false);
    game->Set("GameType", SValue::FromInt(0));
}

TEST_F(CarryTest, ATurretIsDeployedOnceByTheMachineWithAuthorityWithItsTeam)
{
    struct Case
    {
        const char* what;
        bool server;
        bool connected;
        int32_t turretType;
        int32_t team;
        bool deployed;
    };
    const Case cases[] = {
        {"offline, team -1", false, false, 2, -1, true},
        {"host, team 3", true, true, 4, 3, true},
        {"client", false, true, 2, 1, false},
        {"turret type 7", false, false, 7, 1, false},
        {"turret type -1", false, false, -1, 1, false},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        LogCapture log;
        // The count of deployed turrets is kept outside the fixture, so it goes back to zero for
        // each case.
        AchievementsManager::Get().Reset();
        network->SetSession(k.server, k.connected);
        game->SetLocalPlayer(41, 0);
        Player* hero = MakePlayer(96, 41);
        hero->Set("TeamID", SValue::FromInt(k.team));
        hero->SetYaw(90.0f);
        hero->Set("Pos", SValue::FromVector3(Vector3{1.0f, 0.0f, 1.0f}));
        const std::size_t before = scene->GetObjects().size();
        hero->GetActions().Run(ACTION_CARRY, 22, k.turretType);
        Step(hero, 2);
        EXPECT_TRUE(hero->GetActions().IsRunning(ACTION_CARRY));
        hero->GetActions().Stop(ACTION_CARRY);
        // A second stop right after the first must not deploy again; the count of 1 and the scene
        // size below would both show it.
        hero->GetActions().StopAll();
        Frame();
        // The count rises even where no turret appears, on a client or for an unknown type: it
        // follows the carry being let go, not the object made.
        EXPECT_EQ(AchievementsManager::Get().GetStat("Stat/TurretsDeployed"), 1);
        Character* turret = nullptr;
        for (Entity* e : scene->GetObjects())
        {
            // Searching backwards from position 0 can match nowhere but at the start, so this
            // tests for the prefix.
            if (std::string(e->GetName().c_str()).rfind("ZTemp/turret_", 0) == 0)
                turret = dynamic_cast<Character*>(e);
        }
        EXPECT_EQ(turret != nullptr, k.deployed);
        EXPECT_EQ(scene->GetObjects().size(), before + (k.deployed ? 1 : 0));
        if (turret != nullptr)
        {
            EXPECT_EQ(turret->GetTeamID(), k.team);
            EXPECT_EQ(turret->GetCreatureType(), 22);
            EXPECT_FALSE(turret->IsSaveable());
            EXPECT_NEAR(Yaw360(turret->GetYaw()), 90.0f, 0.01f);
            // A yaw of 90 faces +x, so 1.5 ahead of x = 1 is 2.5.
            EXPECT_NEAR(turret->GetPos().x, 2.5f, 1e-3f); // 1.5 ahead of the carrier
            EXPECT_NE(turret->GetNetworkID(), 0);
            // A turret left in the scene would be found by the next case's search, and a client
            // would seem to have deployed it.
            scene->RemoveObject(turret);
            Frame();
        }
        // Types 0 to 4 can be deployed. A client with a valid type also gets no turret, but no
        // message is expected of it.
        if (k.turretType < 0 || k.turretType > 4)
        {
            EXPECT_TRUE(log.Contains("no turret deployed"));
        }
    }
    network->SetSession(false, false);
}

} // namespace Keystone::Test
