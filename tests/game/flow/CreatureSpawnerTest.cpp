// The creature spawner: limits scaled by players, the refill hysteresis, finishing a run, the
// "NearPlayer" sweep, its script methods and its restarts.
#include <gtest/gtest.h>

#include <cstring>

#include "game/flow/Objective.h"
#include "game/flow/ObjectiveSystem.h"
#include "tests/game/flow/LevelTestSupport.h"

namespace Keystone::Test
{

// The tests drive a spawner in two ways: through frames, where its switch and timer decide, or by
// calling TrySpawn directly, which works even while the spawner is not enabled and makes the count
// of attempts exact. Scripts reach a spawner by its name, as gSceneManager.Nest.
class CreatureSpawnerTest : public LevelFixture
{
protected:
    CreatureSpawner* Spawner(const char* name = "Nest", int32_t networkID = 70)
    {
        auto* spawner = Place<CreatureSpawner>("CreatureSpawner", name, Vector3{}, networkID);
        // Unlike "NearPlayer", this distribution makes creatures with no player in the level.
        spawner->Set("DistributionType", SValue::FromString("Point"));
        return spawner;
    }

    // Attempts by the timer: the threshold passed once each.
    static void Attempts(CreatureSpawner* spawner, int count)
    {
        // With false the attempt keeps to the spawner's limits, so it may make nothing.
        for (int i = 0; i < count; ++i)
            spawner->TrySpawn(false);
    }

    static void RemoveFirst(CreatureSpawner* spawner, int count)
    {
        // Kill takes the creature out of the spawner's list at once, so front() is a new one on
        // each turn; holding an iterator over the list would break here. The loop ends early when
        // fewer than count are alive.
        for (int i = 0; i < count && !spawner->GetCreatures().empty(); ++i)
            spawner->GetCreatures().front()->Kill();
    }
};

TEST_F(CreatureSpawnerTest, DefaultsSpawnOneAtATimeAndNeverFinish)
{
    CreatureSpawner* spawner = Spawner();
    EXPECT_FALSE(spawner->IsEnabled());
    EXPECT_EQ(spawner->GetMaxCreaturesAtOnce(), 1);
    EXPECT_EQ(spawner->GetMinSpawnedThreshold(), 1);
    // -1 means no total, so the run can never come to an end.
    EXPECT_EQ(spawner->GetMaxCreaturesToSpawn(), -1);
    EXPECT_EQ(spawner->GetCreatureType(), 5);
    const std::string script = spawner->Get("SpawnScript").ToStdString();
    // The default script is fixed to the byte: 717 characters, a tab before the plus sign and no
    // line break at the end.
    EXPECT_EQ(script.size(), 717u);
    EXPECT_EQ(script, CreatureSpawner::kDefaultSpawnScript);
    EXPECT_NE(script.find("Speed = (Speed\t+ (0.2"), std::string::npos);
    EXPECT_NE(script.back(), '\n');

    // InitialState takes effect at a restart, so setting it alone does not switch the spawner on.
    spawner->Set("InitialState", SValue::FromBool(true));
    spawner->Restart();
    // One second of frames: one attempt.
    Frames(61);
    ASSERT_EQ(spawner->GetCreatures().size(), 1u);
    Frames(61);
    EXPECT_EQ(spawner->GetCreatures().size(), 1u) << "the at-once limit holds";
    // The death makes room under the limit of one, and the next second's attempt fills it.
    RemoveFirst(spawner, 1);
    Frames(61);
    EXPECT_EQ(spawner->GetCreatures().size(), 1u);
    EXPECT_FALSE(spawner->IsFinalized());
    EXPECT_EQ(spawner->GetKilledCount(), 1u);
}

TEST_F(CreatureSpawnerTest, RefillWaitsForTheThresholdThenFillsUp)
{
    CreatureSpawner* spawner = Spawner();
    // This sets the threshold to 5 as well, so a threshold of one's own has to be set after it,
    // never before.
    spawner->Set("MaxCreaturesAtOnce", SValue::FromInt(5));
    EXPECT_EQ(spawner->GetMinSpawnedThreshold(), 5) << "the callback sets both";
    spawner->Set("MinSpawnedThreshold", SValue::FromInt(2));
    // Five attempts fill the spawner and the last two are refused.
    Attempts(spawner, 7);
    ASSERT_EQ(spawner->GetCreatures().size(), 5u);
    // 5 - 2 leaves three alive, still more than the threshold of 2, so no refill starts yet.
    RemoveFirst(spawner, 2);
    Attempts(spawner, 2);
    EXPECT_EQ(spawner->GetCreatures().size(), 3u) << "three alive: above the threshold";
    // Now two are alive, which meets the threshold. Once begun, the refill carries on past it at
    // three and four alive until five are there; the fourth attempt is refused.
    RemoveFirst(spawner, 1);
    Attempts(spawner, 4);
    EXPECT_EQ(spawner->GetCreatures().size(), 5u);
}

TEST_F(CreatureSpawnerTest, TwoPlayersScaleTheTotalAndTheLastRemovalFinishes)
{
    // The players are there for their number, which scales the total.
    AddPlayer(0, Vector3{50.0f, 0.0f, 0.0f}, 501);
    AddPlayer(1, Vector3{60.0f, 0.0f, 0.0f}, 502);
    CreatureSpawner* spawner = Spawner();
    // -1 lifts the at-once limit, so that the whole run can be alive together.
    spawner->Set("MaxCreaturesAtOnce", SValue::FromInt(-1));
    spawner->Set("MaxCreaturesToSpawn", SValue::FromInt(10));
    spawner->Set("MaxCreaturesMultiplier", SValue::FromFloat(0.5f));
    // The counter would show a second run of the script, and the other global keeps the state the
    // script itself saw.
    spawner->Set("EndScript", SValue::FromString("ended = (ended or 0) + 1 endSawFinalized = this.Finalized"));
    // The second player adds half of the total: 10 + 10 * 0.5 = 15.
    EXPECT_EQ(spawner->GetTotalLimit(), 15u);
    // Five attempts more than the total, and all five are refused.
    Attempts(spawner, 20);
    EXPECT_EQ(spawner->GetSpawnedCount(), 15u);
    EXPECT_EQ(spawner->GetCreatures().size(), 15u);
    RemoveFirst(spawner, 14);
    // Everything has been spawned, but one creature is still alive: the run ends with the last
    // removal, not the last spawn.
    EXPECT_FALSE(spawner->IsFinalized());
    RemoveFirst(spawner, 1);
    EXPECT_TRUE(spawner->IsFinalized());
    EXPECT_FALSE(spawner->IsEnabled());
    // Scripts see the same state: a level script's test and the end script's own.
    EXPECT_TRUE(scripts->Eval("gSceneManager.Nest.Finalized", nullptr).ToBool());
    EXPECT_FALSE(scripts->Eval("gSceneManager.Nest.Enabled", nullptr).ToBool());
    EXPECT_EQ(Global("ended or 0"), 0.0) << "the end script waits 0.1 s";
    // Moves script time past the 0.1 s delay.
    scripts->UpdateScripts(0.2f);
    EXPECT_EQ(Global("ended or 0"), 1.0);
    // Finalized has to be set before the end script runs, as the script may test it.
    EXPECT_TRUE(scripts->Eval("endSawFinalized", nullptr).ToBool());
    Frames(2);
    EXPECT_TRUE(scripts->Eval("gSceneManager.Nest.Finalized", nullptr).ToBool()) << "it stays until a restart";
    spawner->OnCreatureRemoved(nullptr); // not one of its own: ignored
    EXPECT_EQ(spawner->GetKilledCount(), 15u);
}

TEST_F(CreatureSpawnerTest, TotalZeroRefusesEveryAttemptAndNeverFinishes)
{
    CreatureSpawner* spawner = Spawner();
    // Zero is a real total and not "no limit" as -1 is. Although the spawned count equals it from
    // the start, the run must not count as finished.
    spawner->Set("MaxCreaturesToSpawn", SValue::FromInt(0));
    Attempts(spawner, 5);
    EXPECT_TRUE(spawner->GetCreatures().empty());
    EXPECT_EQ(spawner->GetSpawnedCount(), 0u);
    EXPECT_FALSE(spawner->IsFinalized());
}

TEST_F(CreatureSpawnerTest, ScriptSpawnCreatureGoesPastTheLimitButNotOnAClient)
{
    CreatureSpawner* spawner = Spawner();
    // Fills the default at-once limit of one, so the script call below goes beyond it.
    Attempts(spawner, 1);
    EXPECT_TRUE(scripts->Eval("gSceneManager.Nest.SpawnCreature()", nullptr).ToBool());
    EXPECT_EQ(spawner->GetCreatures().size(), 2u);
    // A creature made by script still counts towards the total.
    EXPECT_EQ(spawner->GetSpawnedCount(), 2u);

    // The game type and the role have to be set before StartGame, which works out the client flag
    // from them.
    game->Set("GameType", SValue::FromInt(Game::kGameTypeNetwork));
    network->SetRole(NetworkRole::Client);
    game->StartGame(); // the network-client flag
    ASSERT_TRUE(game->IsNetworkClient());
    EXPECT_FALSE(scripts->Eval("gSceneManager.Nest.SpawnCreature()", nullptr).ToBool());
    EXPECT_EQ(spawner->GetCreatures().size(), 2u);
    // Goes back to offline play, in the same order, before the fixture is taken down.
    game->Set("GameType", SValue::FromInt(0));
    network->SetRole(NetworkRole::Offline);
    game->StartGame();
}

TEST_F(CreatureSpawnerTest, GranularityKeepsWholeRows)
{
    CreatureSpawner* spawner = Spawner();
    // The value is cut down to the nearest square below: the root of 20 is 4.47, so 4 rows of 4
    // give 16, and 3 gives 1. Zero and negative values become 0.
    const struct
    {
        float given;
        float kept;
    } cases[] = {{20.0f, 16.0f}, {16.0f, 16.0f}, {3.0f, 1.0f}, {0.0f, 0.0f}, {-4.0f, 0.0f}};
    for (const auto& k : cases)
    {
        spawner->Set("Granularity", SValue::FromFloat(k.given));
        EXPECT_EQ(spawner->GetGranularity(), k.kept) << k.given;
    }
}

TEST_F(CreatureSpawnerTest, NearPlayerStragglersDieEvenWhileDisabled)
{
    Character* player = AddPlayer(0, Vector3{}, 501);
    CreatureSpawner* spawner = Spawner();
    spawner->Set("DistributionType", SValue::FromString("NearPlayer"));
    spawner->Set("SpawnRadius", SValue::FromFloat(100.0f));
    spawner->Set("MaxCreaturesAtOnce", SValue::FromInt(-1));
    Attempts(spawner, 1);
    // One frame passes with the player close by, which shows that the sweep spares a creature
    // within reach.
    Frame();
    ASSERT_EQ(spawner->GetCreatures().size(), 1u);
    Character* creature = spawner->GetCreatures().front();
    EXPECT_FALSE(creature->IsDead());
    // The creature was made around the origin, so moving the player 200 away puts it beyond the
    // radius of 100.
    player->SetPosValue(Vector3{200.0f, 0.0f, 0.0f});
    EXPECT_FALSE(spawner->IsEnabled());
    Frame();
    EXPECT_TRUE(creature->IsDead());
}

TEST_F(CreatureSpawnerTest, NearPlayerAttemptsThatMakeNothingStillFinishTheRun)
{
    // No player within reach of the spawner: the attempts count and make nothing.
    AddPlayer(0, Vector3{500.0f, 0.0f, 500.0f}, 501);
    CreatureSpawner* spawner = Spawner();
    spawner->Set("DistributionType", SValue::FromString("NearPlayer"));
    // Three attempts use up the total, although not one of them finds a place to spawn.
    spawner->Set("MaxCreaturesToSpawn", SValue::FromInt(3));
    spawner->Set("EndScript", SValue::FromString("nearEnded = 1"));
    Attempts(spawner, 3);
    // The spawned count goes up with the attempt, not with the creature.
    EXPECT_EQ(spawner->GetSpawnedCount(), 3u);
    EXPECT_TRUE(spawner->GetCreatures().empty());
    // With no creature alive there will be no removal to end the run, so the last attempt has to
    // do it; otherwise the end script would never come.
    EXPECT_TRUE(spawner->IsFinalized()) << "a run whose last attempts made nothing ends";
    scripts->UpdateScripts(0.2f);
    EXPECT_EQ(Global("nearEnded or 0"), 1.0);
}

TEST_F(CreatureSpawnerTest, ResetKillsTheCreaturesAndStartsAgain)
{
    CreatureSpawner* spawner = Spawner();
    spawner->Set("MaxCreaturesAtOnce", SValue::FromInt(3));
    // Keeps the spawner on after the Reset below, which goes back to the initial state.
    spawner->Set("InitialState", SValue::FromBool(true));
    Attempts(spawner, 3);
    Frame();
    // A copy, because Reset empties the spawner's own list.
    const std::vector<Character*> creatures = spawner->GetCreatures();
    ASSERT_EQ(creatures.size(), 3u);
    scripts->Eval("gSceneManager.Nest.Reset()", nullptr);
    for (Character* c : creatures)
        EXPECT_TRUE(c->IsDead());
    EXPECT_TRUE(spawner->IsEnabled()) << "restarted with its initial state";
    EXPECT_EQ(spawner->GetSpawnedCount(), 0u);
    // The three deaths caused by the reset itself do not carry over into the new run.
    EXPECT_EQ(spawner->GetKilledCount(), 0u);
}

// A creature released without ever leaving play (its scene gone first, or never joined) leaves
// its spawner's list uncounted; a spawner released first leaves its creatures without it.
TEST_F(CreatureSpawnerTest, EitherSideMayGoFirstWithoutADanglingPointer)
{
    CreatureSpawner* spawner = Spawner();
    // Made but not added to the scene, so it never takes the way out that leaving play would give
    // it.
    auto* stray = Make<Character>("Character", "Stray");
    spawner->AddCreature(stray);
    // AddCreature ties both sides: the creature also points back at its spawner, so whichever is
    // released first has to clear the other's pointer.
    ASSERT_EQ(stray->GetSpawner(), spawner);
    stray->Delete(); // destroyed by the loader a frame or two later
    Frames(4);
    EXPECT_TRUE(spawner->GetCreatures().empty());
    // Being released is not being killed, so it brings the run no nearer to its end.
    EXPECT_EQ(spawner->GetKilledCount(), 0u);

    auto* orphan = Make<Character>("Character", "Orphan");
    auto* alone = Make<CreatureSpawner>("CreatureSpawner", "Alone");
    alone->AddCreature(orphan);
    alone->Delete();
    Frames(4);
    // The spawner's end has cleared the pointer; without that the creature's own release below
    // would reach into a destroyed object.
    EXPECT_EQ(orphan->GetSpawner(), nullptr);
    orphan->Delete();
    Frames(4);
}

TEST_F(CreatureSpawnerTest, RestartsInEitherOrderLeaveACleanRun)
{
    for (const bool spawnerFirst : {true, false})
    {
        SCOPED_TRACE(spawnerFirst ? "spawner first" : "creatures first");
        // The first round's spawner is still in the level during the second, so each has its own
        // name and network number.
        CreatureSpawner* spawner = Spawner(spawnerFirst ? "NestA" : "NestB", spawnerFirst ? 71 : 171);
        spawner->Set("MaxCreaturesAtOnce", SValue::FromInt(2));
        spawner->Set("MaxCreaturesToSpawn", SValue::FromInt(2));
        Attempts(spawner, 2);
        Frame();
        // A copy, since either restart takes creatures out of the spawner's list while the loop
        // below runs.
        const std::vector<Character*> creatures = spawner->GetCreatures();
        // Restarted first, the spawner sets its counts to zero, and the two creatures removed
        // afterwards are counted as killed in the new run. In the other order the zeroing comes
        // last.
        if (spawnerFirst)
            spawner->Restart();
        for (Character* c : creatures)
            c->Restart();
        if (!spawnerFirst)
            spawner->Restart();
        EXPECT_TRUE(spawner->GetCreatures().empty());
        EXPECT_EQ(spawner->GetSpawnedCount(), 0u);
        // With the spawner first, two late removals must not end a run that has spawned nothing.
        // In the other order the restart has to leave no finished state behind.
        EXPECT_FALSE(spawner->IsFinalized());
        // The removals a restart makes count from the run's start only when they come after it.
        EXPECT_EQ(spawner->GetKilledCount(), spawnerFirst ? 2u : 0u);
    }
}

TEST_F(CreatureSpawnerTest, SceneValueOfEnabledCountsForNothing)
{
    auto* spawner = Make<CreatureSpawner>("CreatureSpawner", "Loaded");
    // Set before the object joins the scene, as a loaded value would be; on joining, InitialState
    // decides and overrules it.
    spawner->Set("Enabled", SValue::FromBool(true));
    spawner->Set("InitialState", SValue::FromBool(false));
    scene->AddObject(spawner);
    Frame();
    EXPECT_FALSE(spawner->IsEnabled());
    spawner->Set("StartInmediately", SValue::FromBool(true));
    spawner->SetEnabled(true);
    // A single frame is enough, where without StartInmediately the first creature waits out the
    // timer.
    Frame();
    EXPECT_EQ(spawner->GetCreatures().size(), 1u) << "switched on with StartInmediately: at once";
}

TEST_F(CreatureSpawnerTest, SpawnFXWithoutAnEffectIsRefused)
{
    CreatureSpawner* spawner = Spawner();
    EXPECT_FALSE(spawner->PlaySpawnFX(Vector3{}));
}

// With the objective system: a Kill objective on the spawner.
class SpawnerUnderObjectiveTest : public CreatureSpawnerTest
{
protected:
    void CreateMorePlugins() override
    {
        LevelFixture::CreateMorePlugins();
        CreatePlugin<Objective>(root);
        objectives = CreatePlugin<ObjectiveSystem>(root);
    }
    ObjectiveSystem* objectives = nullptr;
};

TEST_F(SpawnerUnderObjectiveTest, AKillObjectiveWonByTheRunLeavesItFinalizedForTheEndScript)
{
    CreatureSpawner* spawner = Spawner();
    // With three at once and six in all, the run needs a refill after the first creatures die, so
    // both the threshold and the total come into play.
    spawner->Set("MaxCreaturesAtOnce", SValue::FromInt(3));
    spawner->Set("MaxCreaturesToSpawn", SValue::FromInt(6));
    spawner->Set("EndScript", SValue::FromString("endSawItFinalized = this.Finalized"));
    auto* objective = Make<Objective>("Objective", "ClearTheNest");
    objective->Set("ObjectiveType", SValue::FromInt(OBJECTIVE_KILL));
    objective->Set("Order", SValue::FromInt(1));
    objective->Set("Primary", SValue::FromBool(true));
    objective->Set("NetworkID", SValue::FromInt(300));
    // The objective finds its spawner by this name, which has to match the one given to the placed
    // spawner.
    objective->Set("Spawners", SValue::FromString("Nest"), 0);
    scene->AddObject(objective);
    Frame();
    // Nothing in this test enables the spawner itself; that follows from the objective being
    // selected.
    objectives->SelectObjectives();
    // The objective switches the spawner on; every half second its creatures are killed.
    for (int frame = 0; frame < 3000 && !spawner->IsFinalized(); ++frame)
    {
        Frame();
        objectives->Update();
        // Frames 29, 59, 89 and so on. RemoveFirst copes with fewer than three alive, and the cap
        // of 3000 frames ends the loop if the run never finishes.
        if (frame % 30 == 29)
            RemoveFirst(spawner, 3);
    }
    ASSERT_TRUE(spawner->IsFinalized());
    EXPECT_EQ(spawner->GetKilledCount(), 6u);
    // Gives the objective time to notice the finished run and complete. Completing leaves the
    // spawner switched off, and that must not wipe its Finalized state.
    for (int frame = 0; frame < 30; ++frame)
    {
        Frame();
        objectives->Update();
    }
    // The end script runs only after its delay, by when the objective is already won; it still has
    // to see the finished state.
    scripts->UpdateScripts(0.2f);
    EXPECT_TRUE(objective->Get("Completed").ToBool());
    EXPECT_FALSE(spawner->IsEnabled());
    EXPECT_TRUE(scripts->Eval("gSceneManager.Nest.Finalized", nullptr).ToBool()) << "the won run stays finished";
    EXPECT_TRUE(scripts->Eval("endSawItFinalized", nullptr).ToBool());
    EXPECT_EQ(spawner->GetKilledCount(), 6u);
    // The mission's restart begins a new run.
    spawner->Restart();
    // Only a restart clears the state, so the same spawner can serve the mission again.
    EXPECT_FALSE(scripts->Eval("gSceneManager.Nest.Finalized", nullptr).ToBool());
}

} // namespace Keystone::Test
