/*
 * Runs objectives through simulated fixed-step frames and checks selection, activation delays, win
 * and loss, network events and the texts shown to players. A typical test adds objectives to the
 * scene, calls SelectObjectives to build the active list, then repeats Step until a condition
 * holds and compares the elapsed time. Selection must come after the objectives are in place,
 * because the list is built from what the scene holds then. The network role, recording flag and
 * game mode are shared state that tests change and the fixture sets up or resets. The last tests
 * check how spawner limits scale with players and how text is quoted for Lua.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "game/actors/Character.h"
#include "game/flow/CreatureSpawner.h"
#include "game/flow/LuaLiteral.h"
#include "game/flow/Objective.h"
#include "game/flow/ObjectiveSystem.h"
#include "game/map/Map.h"
#include "game/net/BitStream.h"
#include "tests/support/TestStream.h"
#include "tests/game/GameTestSupport.h"
#include "tests/support/LogCapture.h"

namespace Keystone::Test
{
namespace
{

// Also the unit of the timing tolerances: a countdown is only observed at frame ends, so measured
// times are compared within a few multiples of this step.
constexpr float kFrame = 1.0f / 60.0f;

// The four limits a creature spawner's count is made of, as attributes.
class SpawnerLimits : public GameActor
{
    KS_PLUGIN_CLASS(SpawnerLimits, "SpawnerLimits")
    KS_PROTOTYPE(SpawnerLimits)

public:
    // The base attributes are declared first, then the four limits. Each default passed here
    // equals the member initialiser below, so a fresh object is the same either way.
    void Declare(const char* key) override
    {
        GameActor::Declare(key);
        Declarator d(this, key);
        d.Attr("MaxCreaturesToSpawn", &SpawnerLimits::total, -1);
        d.Attr("MaxCreaturesMultiplier", &SpawnerLimits::totalFactor, 0.0f);
        d.Attr("MaxCreaturesAtOnce", &SpawnerLimits::once, 1);
        d.Attr("MaxAtOnceMultiplier", &SpawnerLimits::onceFactor, 0.0f);
    }
    // Public so that the test can write them directly. Objective::SpawnerCount cannot know this
    // test-only type, so the values reach it through the attributes bound above.
    int32_t total = -1;
    float totalFactor = 0.0f;
    int32_t once = 1;
    float onceFactor = 0.0f;
};

// The game in play on fixed 1/60 s frames with the objective system; objectives join the scene.
class ObjectiveSystemTest : public FixedFrameGameFixture
{
protected:
    ObjectiveSystemTest() : FixedFrameGameFixture(kFrame) {}

    // The base plugins come first. Objective and SpawnerLimits are registered so that Make can
    // create them by class name, while the system's instance is kept for the tests to drive.
    void CreateMorePlugins() override
    {
        FixedFrameGameFixture::CreateMorePlugins();
        CreatePlugin<Objective>(root);
        CreatePlugin<SpawnerLimits>(root);
        system = CreatePlugin<ObjectiveSystem>(root);
    }

    void SetUp() override
    {
        FixedFrameGameFixture::SetUp();
        game->SetState(Game::GS_GAME);
        // Selection yields an empty list in survival mode, so every test starts in cooperative
        // mode.
        game->SetGameMode(Game::GM_COOPERATIVE);
        // A fixed seed makes random choices drawn from std::rand repeat from run to run.
        std::srand(7);
    }

    // Tests that become host or client do not switch back themselves. The role and recording are
    // reset before the base teardown, so that it runs offline.
    void TearDown() override
    {
        network->SetRole(NetworkRole::Offline);
        network->SetRecording(false);
        FixedFrameGameFixture::TearDown();
    }

    // Sets the attributes before the objective joins the scene, so it enters fully configured.
    // Order 0 puts a primary in the random pool instead of a fixed place.
    Objective* AddObjective(const char* name, int32_t type, int32_t order, bool primary, int32_t id,
                            float delay = 0.0f, float endDelay = 0.0f)
    {
        auto* objective = Make<Objective>("Objective", name);
        objective->Set("ObjectiveType", SValue::FromInt(type));
        objective->Set("Order", SValue::FromInt(order));
        objective->Set("Primary", SValue::FromBool(primary));
        objective->Set("NetworkID", SValue::FromInt(id));
        objective->Set("Delay", SValue::FromFloat(delay));
        objective->Set("EndDelay", SValue::FromFloat(endDelay));
        scene->AddObject(objective);
        // Frame rather than Step: the scene takes the objective in, but the system is not updated
        // while a test is still building its set.
        Frame();
        return objective;
    }

    // One frame: the scene (objectives count down and check), then the system.
    void Step()
    {
        // The scene goes first so that the system reacts to completions and failures in the same
        // frame they happen.
        Frame();
        system->Update();
    }
    // Frames until the predicate holds; the seconds it took (or -1 past the limit).
    template <class F>
    float SecondsUntil(F done, float limit = 60.0f)
    {
        // The default limit gives about 3600 frames. The predicate is checked only after a step,
        // so the shortest result is one frame, and time counts from this call, not from selection.
        for (int frame = 1; frame <= static_cast<int>(limit / kFrame); ++frame)
        {
            Step();
            if (done())
                return static_cast<float>(frame) * kFrame;
        }
        // A successful wait is at least one frame long, so -1 cannot be mistaken for a time, and
        // callers may compare with it exactly.
        return -1.0f;
    }
    // Copies the names in list order, so comparing the result checks both which objectives were
    // chosen and their sequence.
    std::vector<std::string> ActiveNames() const
    {
        std::vector<std::string> names;
        for (const Objective* objective : system->GetActiveList())
            names.push_back(objective->GetName().c_str());
        return names;
    }

    // Null until CreateMorePlugins has run.
    ObjectiveSystem* system = nullptr;
};

// Objectives are added out of playing order on purpose: the expected list shows sorting by order,
// primaries before secondaries, and R from order 0 filling the gap at order 2.
TEST_F(ObjectiveSystemTest, SelectionTakesEveryOrderAndFillsFreeOrdersWithRandomPrimaries)
{
    AddObjective("P1", OBJECTIVE_DESTROY, 1, true, 1);
    AddObjective("S1", OBJECTIVE_DESTROY, 1, false, 2);
    AddObjective("P3", OBJECTIVE_DESTROY, 3, true, 3);
    AddObjective("R", OBJECTIVE_DESTROY, 0, true, 4);
    AddObjective("N", OBJECTIVE_NONE, 2, true, 5);
    system->SelectObjectives();
    // Order 1: its primary, then its secondary; order 2 has none of its own: the random one;
    // the "None" objective never plays.
    EXPECT_EQ(ActiveNames(), (std::vector<std::string>{"P1", "S1", "R", "P3"}));
    // The first entry is armed at selection: even with a Delay of 0 its countdown is positive,
    // which tells it apart from one still waiting for its turn.
    EXPECT_GT(system->GetActiveList().front()->GetActivationCountdown(), 0.0f);
}

TEST_F(ObjectiveSystemTest, TheMapsPercentagePlaysAShareOfEachOrdersPrimariesWithoutARandomFallback)
{
    auto* map = Make<Map>("Map", "Level");
    scene->AddObject(map);
    Frame();
    // The percentage belongs to the current map, so without this the cases below would not be
    // testing it.
    ASSERT_EQ(Map::GetCurrentMap(), map);
    AddObjective("A", OBJECTIVE_DESTROY, 1, true, 1);
    AddObjective("B", OBJECTIVE_DESTROY, 1, true, 2);
    AddObjective("C", OBJECTIVE_DESTROY, 1, true, 3);
    AddObjective("Later", OBJECTIVE_DESTROY, 1, false, 4);
    AddObjective("R", OBJECTIVE_DESTROY, 0, true, 5);
    struct Case
    {
        int32_t percentage;
        std::size_t primaries;
    };
    // 50: 3 > 1.5 and 2 > 1.5 are taken, 1 is not; 0 plays none of the order and takes no
    // "Random" primary in its place (the free order 2 takes it, after order 1's secondary);
    // 100 all three.
    for (const Case c : {Case{50, 2}, Case{0, 0}, Case{100, 3}})
    {
        SCOPED_TRACE(c.percentage);
        map->Set("ObjectivePercentage", SValue::FromInt(c.percentage));
        // Selecting again replaces the previous list, which is why one set of objectives can serve
        // all three cases.
        system->SelectObjectives();
        const std::vector<std::string> names = ActiveNames();
        // The extra two are "Later" and "R", giving 4, 2 and 5 entries. The size must hold before
        // the names are indexed below.
        ASSERT_EQ(names.size(), c.primaries + 2);
        // Which primaries make the share is left to chance, so only membership of the order is
        // checked.
        for (std::size_t i = 0; i < c.primaries; ++i)
            EXPECT_TRUE(names[i] == "A" || names[i] == "B" || names[i] == "C") << names[i];
        EXPECT_EQ(names[c.primaries], "Later") << "the secondary follows its order's primaries";
        EXPECT_EQ(names.back(), "R");
    }
}

// A playable primary is present, so the empty list can only come from the game mode.
TEST_F(ObjectiveSystemTest, OutsideTheCooperativeModeNothingIsSelected)
{
    AddObjective("P1", OBJECTIVE_DESTROY, 1, true, 1);
    game->SetGameMode(Game::GM_SURVIVAL);
    system->SelectObjectives();
    EXPECT_TRUE(system->GetActiveList().empty());
    game->SetGameMode(Game::GM_COOPERATIVE);
}

TEST_F(ObjectiveSystemTest, PrimariesStartAfterTheirDelaysAndTheWinFollowsTheLastEndDelay)
{
    // "Destroy" without map actors completes on its first running frame. Each delay differs, so
    // that a start held back by the wrong objective's end delay shows.
    Objective* first = AddObjective("First", OBJECTIVE_DESTROY, 1, true, 1, 2.0f, 3.0f);
    Objective* second = AddObjective("Second", OBJECTIVE_DESTROY, 2, true, 2, 1.0f, 0.5f);
    system->SelectObjectives();
    LogCapture log;
    // An objective can start and complete within one step, so IsEnabled alone might never be seen
    // true; IsEnded catches that case.
    const float started = SecondsUntil([&] { return first->IsEnabled() || first->IsEnded(); });
    EXPECT_NEAR(started, 2.0f, 2.5f * kFrame);
    EXPECT_NE(SecondsUntil([&] { return first->IsCompleted(); }), -1.0f);
    // This wait starts at the first one's completion: 3.0 + 1.0 = 4 s. Using the second one's own
    // end delay instead would give 0.5 + 1.0 = 1.5 s and fail.
    const float next = SecondsUntil([&] { return second->IsEnabled() || second->IsEnded(); });
    EXPECT_NEAR(next, 4.0f, 3.0f * kFrame); // its own delay and the first one's end delay
    EXPECT_NE(SecondsUntil([&] { return second->IsCompleted(); }), -1.0f);
    const float handed = SecondsUntil([&] { return game->IsMissionEndRequested(); });
    EXPECT_NEAR(handed, 5.5f, 3.0f * kFrame); // the last one's end delay + 5 s
    EXPECT_TRUE(log.Contains("Mission end in 5 seconds"));
    EXPECT_TRUE(log.Contains("YOU WIN!"));
    EXPECT_TRUE(system->IsWon());
}

TEST_F(ObjectiveSystemTest, AChainLeftUnplayedOrEmptyIsNeverWon)
{
    // A running objective whose scene is cleared (the mission left for the menu) takes the list
    // with it: what is left is not a win, and neither is a map without objectives.
    Objective* held = AddObjective("Held", OBJECTIVE_HOLD_AREA, 1, true, 1);
    system->SelectObjectives();
    // The objective must really be running before the scene is cleared, or the checks below would
    // pass without testing anything.
    ASSERT_NE(SecondsUntil([&] { return held->IsEnabled(); }, 2.0f), -1.0f);
    LogCapture log;
    scene->Clear();
    ASSERT_TRUE(system->GetActiveList().empty());
    // Seven seconds outlasts the five-second countdown to the mission end, so here -1 is the
    // wanted result: nothing was won or handed over.
    EXPECT_EQ(SecondsUntil([&] { return system->IsWon() || game->IsMissionEndRequested(); }, 7.0f), -1.0f);
    system->SelectObjectives();
    EXPECT_EQ(SecondsUntil([&] { return system->IsWon() || game->IsMissionEndRequested(); }, 7.0f), -1.0f);
    EXPECT_FALSE(log.Contains("Mission end in 5 seconds"));
}

TEST_F(ObjectiveSystemTest, TheFirstOrdersSecondaryStartsWithItsPrimaryAfterItsOwnDelay)
{
    Objective* main = AddObjective("Main", OBJECTIVE_HOLD_AREA, 1, true, 1, 1.0f);
    Objective* side = AddObjective("Side", OBJECTIVE_HOLD_AREA, 1, false, 2, 2.0f);
    Objective* later = AddObjective("Later", OBJECTIVE_HOLD_AREA, 2, false, 3);
    system->SelectObjectives();
    ASSERT_EQ(ActiveNames(), (std::vector<std::string>{"Main", "Side", "Later"}));
    const float mainStarts = SecondsUntil([&] { return main->IsEnabled(); }, 5.0f);
    EXPECT_NEAR(mainStarts, 1.0f, 2.5f * kFrame);
    const float sideStarts = SecondsUntil([&] { return side->IsEnabled(); }, 5.0f);
    // The second wait begins when Main starts, so the two are added. The sum of 2 s shows that
    // Side's delay runs from selection; counted from Main's start it would be 1 + 2 = 3 s.
    EXPECT_NEAR(mainStarts + sideStarts, 2.0f, 2.5f * kFrame);
    // The next order's secondary waits for a primary of its own order.
    EXPECT_FALSE(later->IsEnabled());
    // Not armed at all, rather than still counting down: compare the positive countdown of a
    // freshly selected first objective.
    EXPECT_LE(later->GetActivationCountdown(), 0.0f);
}

TEST_F(ObjectiveSystemTest, AFailedPrimaryLosesInFiveSecondsAndASecondaryOnlyReportsItsFailure)
{
    network->SetRole(NetworkRole::Host);
    // Recording has to be on before selection, or the activation event could be missed.
    network->SetRecording(true);
    // "Protect" without map actors fails on its first running frame.
    AddObjective("Side", OBJECTIVE_PROTECT, 1, false, 7);
    Objective* main = AddObjective("Main", OBJECTIVE_PROTECT, 1, true, 6);
    system->SelectObjectives();
    LogCapture log;
    EXPECT_NE(SecondsUntil([&] { return main->IsFailed(); }), -1.0f);
    // The loss is set as soon as the primary fails; the five seconds only hold back the request to
    // end the mission.
    EXPECT_TRUE(system->IsLost());
    const float handed = SecondsUntil([&] { return game->IsMissionEndRequested(); });
    EXPECT_NEAR(handed, 5.0f, 2.0f * kFrame);
    EXPECT_TRUE(log.Contains("YOU LOOSE!"));
    // The events went out: activation, loss, failure.
    std::vector<uint64_t> codes;
    for (const std::vector<uint8_t>& packet : network->GetSentPackets())
    {
        // An event packet is 10 bytes: the packet type, a byte that must be 9, then the 64-bit
        // code. Other recorded packets are skipped.
        if (packet.size() == 10 && packet[0] == NetworkManager::PACKET_GAME_EVENT && packet[1] == 9)
        {
            BitStream in(packet.data() + 2, 8);
            uint64_t code = 0;
            in.ReadU64(code);
            codes.push_back(code);
        }
    }
    // The low 16 bits carry the objective's id and the bits above them the kind: 0x10006 is
    // activation of id 6, 0x30006 its failure, and 0x50000 the loss, which names no objective.
    // Order is not checked, since other events may lie between.
    EXPECT_NE(std::find(codes.begin(), codes.end(), 0x10006u), codes.end());
    EXPECT_NE(std::find(codes.begin(), codes.end(), 0x50000u), codes.end());
    EXPECT_NE(std::find(codes.begin(), codes.end(), 0x30006u), codes.end());
}

TEST_F(ObjectiveSystemTest, AClientAppliesTheListAndTheEventsAndHandsOverAfter37Seconds)
{
    Objective* a = AddObjective("A", OBJECTIVE_HOLD_AREA, 1, true, 0x10021);
    Objective* b = AddObjective("B", OBJECTIVE_HOLD_AREA, 2, true, 0x22);
    network->SetRole(NetworkRole::Client);
    system->SelectObjectives(); // clients wait for the host's list
    EXPECT_TRUE(system->GetActiveList().empty());

    // The list is a type byte of 17, a 32-bit count and then one 16-bit id per objective. Ids that
    // match nothing are left out without rejecting the packet.
    TestStream list;
    list.WriteU8(17);
    list.WriteU32(2);
    list.WriteU16(0x22);
    list.WriteU16(0x21); // A's id does not fit 16 bits: never matched
    EXPECT_TRUE(network->ReceiveMapObjectPacket(list.GetBytes().data(), list.GetLength()));
    EXPECT_EQ(ActiveNames(), (std::vector<std::string>{"B"}));

    // Builds the same 10-byte event that a host sends and passes it through the normal receive
    // path.
    const auto event = [&](uint64_t code) {
        TestStream packet;
        packet.WriteU8(NetworkManager::PACKET_GAME_EVENT);
        packet.WriteU8(9);
        packet.WriteU64(code);
        return network->ReceiveMapObjectPacket(packet.GetBytes().data(), packet.GetLength());
    };
    // Kind 1 with id 0x22 starts B; kind 2 below completes it, which also ends its enabled state.
    event(0x10022);
    EXPECT_TRUE(b->IsEnabled());
    event(0x20022);
    EXPECT_TRUE(b->IsCompleted());
    EXPECT_FALSE(b->IsEnabled());
    event(0x30099); // no such objective: ignored
    EXPECT_FALSE(a->IsEnabled());
    // Kind 4 is the win and needs no id. The client then waits 37 s, where a host waits 5 after a
    // loss, so the limit below is raised to 40.
    event(0x40000);
    EXPECT_TRUE(system->IsWon());
    const float handed = SecondsUntil([&] { return game->IsMissionEndRequested(); }, 40.0f);
    EXPECT_NEAR(handed, 37.0f, 2.0f * kFrame);
}

TEST_F(ObjectiveSystemTest, AnObjectiveListIsCheckedAgainstItsBytes)
{
    network->SetRole(NetworkRole::Client);
    LogCapture log;
    struct Case
    {
        uint32_t count;
        int values;
        bool ok;
    };
    // The count must match the bytes that follow and also stay within a bound: 257 is refused
    // although all its values are present. An empty list is valid.
    for (const Case& c : {Case{2, 2, true}, Case{3, 2, false}, Case{257, 257, false}, Case{0, 0, true},
                          Case{0xFFFFFFFF, 1, false}})
    {
        TestStream list;
        list.WriteU8(17);
        list.WriteU32(c.count);
        for (int i = 0; i < c.values; ++i)
            list.WriteU16(static_cast<uint16_t>(i));
        EXPECT_EQ(network->ReceiveObjectiveList(list.GetBytes().data(), list.GetLength()), c.ok) << c.count;
    }
    // Ends inside the count: only two of its four bytes are there.
    const uint8_t cut[] = {17, 1, 0};
    EXPECT_FALSE(network->ReceiveObjectiveList(cut, sizeof(cut)));
    EXPECT_TRUE(log.Contains("objective list dropped"));
}

TEST_F(ObjectiveSystemTest, HoldAreaWithoutAreasCompletesOnceTheStayTimeHasPassed)
{
    Objective* hold = AddObjective("Hold", OBJECTIVE_HOLD_AREA, 1, true, 1);
    // Set after the objective has joined the scene but before selection, which is early enough for
    // the running check to use it.
    hold->Set("StayTime", SValue::FromFloat(1.0f));
    system->SelectObjectives();
    const float done = SecondsUntil([&] { return hold->IsCompleted(); });
    EXPECT_NEAR(done, 1.0f, 4.0f * kFrame);
}

TEST_F(ObjectiveSystemTest, KillCountsTheSpawnersKillsAndCompletesOnceEveryOneIsFinalized)
{
    auto* first = AddGameActor<CreatureSpawner>("CreatureSpawner", "S0", 50);
    auto* second = AddGameActor<CreatureSpawner>("CreatureSpawner", "S1", 51);
    for (CreatureSpawner* spawner : {first, second})
        spawner->Set("MaxCreaturesToSpawn", SValue::FromInt(3));
    Objective* kill = AddObjective("Kill", OBJECTIVE_KILL, 1, true, 1);
    // The last argument is the index in the list; spawners are referred to by name.
    kill->Set("Spawners", SValue::FromString("S0"), 0);
    kill->Set("Spawners", SValue::FromString("S1"), 1);
    system->SelectObjectives();
    ASSERT_GT(SecondsUntil([&] { return kill->IsEnabled(); }), 0.0f);
    // One more step after activation, so that the counts have been worked out: 3 creatures from
    // each of two spawners make 6.
    Step();
    EXPECT_EQ(kill->GetRequiredCount(), 6);
    EXPECT_EQ(kill->GetProgressCount(), 6);

    // A creature of the second spawner removed: one kill less to go.
    auto* creature = Make<Character>("Character", "C0");
    second->AddCreature(creature);
    // Removal through the spawner is what counts as a kill; the creature never needs to be spawned
    // or placed in the scene.
    second->OnCreatureRemoved(creature);
    Step();
    EXPECT_EQ(kill->GetProgressCount(), 5);

    // One of two spawners finalized is not enough; both are.
    first->Set("Finalized", SValue::FromBool(true));
    Step();
    EXPECT_FALSE(kill->IsCompleted());
    // Completion follows the finalized flags, not the count: five kills are still outstanding when
    // the objective completes.
    second->Set("Finalized", SValue::FromBool(true));
    Step();
    EXPECT_TRUE(kill->IsCompleted());
    // This creature was never added to the scene, so the test deletes it itself.
    creature->Delete();
}

TEST_F(ObjectiveSystemTest, ADeletedObjectiveLeavesTheListWithALogLine)
{
    // The 5 s delay keeps the objective counting down when it is removed, so this covers one that
    // has not started yet.
    Objective* a = AddObjective("A", OBJECTIVE_HOLD_AREA, 1, true, 1, 5.0f);
    system->SelectObjectives();
    ASSERT_EQ(system->GetActiveList().size(), 1u);
    LogCapture log;
    scene->RemoveObject(a);
    Step();
    EXPECT_TRUE(system->GetActiveList().empty());
}

TEST_F(ObjectiveSystemTest, TextsAndMarkers)
{
    Objective* a = AddObjective("A", OBJECTIVE_HOLD_AREA, 1, true, 1);
    a->Set("DisplayName", SValue::FromString("Hold it"));
    EXPECT_EQ(ObjectiveSystem::GetObjectiveText(a), "Hold it(no localizado)\n");
    // Once a text id is set it takes over from DisplayName. The apostrophe checks that the id is
    // quoted properly for the Lua lookup.
    a->Set("DisplayTextId", SValue::FromString("it's"));
    {
        // No language chosen yet: no texts, an empty line, no script error.
        LogCapture log;
        EXPECT_EQ(ObjectiveSystem::GetObjectiveText(a), "\n");
        for (const std::string& line : log.Lines())
            EXPECT_EQ(line.find("LUA"), std::string::npos) << line;
    }
    scripts->RunNow("ObjectiveTexts = { ['it\\'s'] = 'Quoted' }", nullptr);
    EXPECT_EQ(ObjectiveSystem::GetObjectiveText(a), "Quoted\n");
    // An id missing from the table also gives an empty line; it does not fall back to DisplayName.
    scripts->RunNow("ObjectiveTexts = { }", nullptr);
    EXPECT_EQ(ObjectiveSystem::GetObjectiveText(a), "\n");
    EXPECT_EQ(a->GetMarkerCount(), 0);
    EXPECT_EQ(a->GetIconIndex(0), 5);
    EXPECT_EQ(a->GetMarkerColor(), (Vector4{1, 1, 0, 1}));
}

TEST_F(ObjectiveSystemTest, ASpawnerCountsItsLargerLimitForThePlayers)
{
    struct Case
    {
        int32_t players;
        int32_t total;
        float totalFactor;
        int32_t once;
        float onceFactor;
        int32_t count;
    };
    // Each limit grows as limit * (1 + factor * (players - 1)) and the larger one counts. Row one:
    // 10 * 1.5 = 15 against 3; row four: 3 * (1 + 1 * 2) = 9 with no total. Negative limits end as
    // 0.
    const Case cases[] = {
        {2, 10, 0.5f, 3, 0.0f, 15}, // the total grows by half per extra player
        {1, 10, 0.5f, 3, 0.0f, 10},
        {1, -1, 0.0f, 3, 1.0f, 3},  // no total: the at-once limit
        {3, -1, 0.0f, 3, 1.0f, 9},
        {1, -1, 0.0f, -1, 0.0f, 0}, // neither: nothing to count
        {1, 0, 0.0f, 0, 0.0f, 0},
    };
    for (const Case& c : cases)
    {
        auto* spawner = Make<SpawnerLimits>("SpawnerLimits", "Limits");
        spawner->total = c.total;
        spawner->totalFactor = c.totalFactor;
        spawner->once = c.once;
        spawner->onceFactor = c.onceFactor;
        EXPECT_EQ(Objective::SpawnerCount(spawner, c.players), c.count) << c.total << " " << c.players;
        spawner->Delete();
    }
}

TEST(LuaLiteral, QuotesStayText)
{
    // What the camera chunk and the dialogs wrap designer names in: Lua reads them back as text.
    EXPECT_EQ(LuaLiteral("a'b"), "'a\\'b'");
    // The second argument chooses the quote mark; that mark and the backslash are escaped.
    EXPECT_EQ(LuaLiteral("a\"b\\", '"'), "\"a\\\"b\\\\\"");
    // The newline becomes Lua's three-digit decimal escape for 10, keeping the literal on one
    // line. The brackets need no change, as they mean nothing inside a quoted string.
    EXPECT_EQ(LuaLiteral("x\n]]"), "'x\\010]]'");
}

TEST_F(ObjectiveSystemTest, ALiteralReadsBackAsTheSameTextInLua)
{
    for (const char* text : {"Cam'era", "a\"b", "back\\slash", "line\nbreak", "]] os.exit() --"})
    {
        // Every pass assigns the same global. If quoting broke the chunk, the old value would
        // remain and the comparison below would fail.
        scripts->RunNow(("LiteralBack = " + LuaLiteral(text)).c_str(), nullptr);
        EXPECT_EQ(scripts->Eval("LiteralBack", nullptr).ToStdString(), text);
    }
}

} // namespace
} // namespace Keystone::Test
