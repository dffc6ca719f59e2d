/*
 * Tests the manager apart from real behaviours: ticks, path requests, lent records and behaviour
 * calls go through FakeControllers, which records them. A test registers characters, describes
 * their chases in the fake and runs frames; an update hands out search grants and fills the list
 * of best requests, and computed paths land in the lent records, which the tests read back. Frames
 * are fixed at 1/60 s, so grants and timers can be counted in frames. The last tests add a
 * renderer's task runner, which does the searches between two updates unless they are set to run
 * inline.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "engine/render/RendererTasks.h"
#include "game/actors/Character.h"
#include "game/ai/AIManager.h"
#include "game/flow/Game.h"
#include "game/net/NetworkManager.h"
#include "tests/support/PluginTree.h"

namespace Keystone::Test
{

// Controllers as the manager sees them: a target and a behaviour stack per controller.
class FakeControllers : public AIControllerAccess
{
public:
    void Tick(AIController&, float) override { ++ticks; }
    PathRequestView DescribePathRequest(AIController& controller) override
    {
        // A controller that no test described gets a default view, which the manager does not
        // score, and find is used so that asking adds no entry.
        auto found = views.find(&controller);
        return found != views.end() ? found->second : PathRequestView{};
    }
    void LendPath(AIController& controller, PathRecord* path) override { lent[&controller] = path; }
    bool PushBehavior(AIController&, const std::string& name, const std::string& text) override
    {
        calls.push_back("push " + name + " " + text);
        return name != "Nonsense";
    }
    bool SetBehaviorByName(AIController&, const std::string& name, const std::string& text) override
    {
        calls.push_back("set " + name + " " + text);
        return true;
    }
    void SendAIState(const std::vector<AIController*>& controllers) override
    {
        ++sends;
        sentCount = controllers.size();
    }

    // A chase of a point.
    void Chase(AIController* controller, float x, float z, bool idle = false)
    {
        PathRequestView view;
        view.targetKind = 9;
        view.targetValid = true;
        view.targetPosition = Vector2{x, z};
        view.hasBehavior = true;
        view.topIsIdle = idle;
        views[controller] = view;
    }

    std::map<AIController*, PathRequestView> views;
    std::map<AIController*, PathRecord*> lent;
    std::vector<std::string> calls;
    int ticks = 0;
    int sends = 0;
    std::size_t sentCount = 0;
};

class AIManagerTest : public PluginTreeFixture
{
protected:
    void SetUp() override
    {
        NavGrid::Clear();
        ResetNavSearch();
        // A fixed frame makes the budget and the send timer countable: 60 frames are one second.
        // The setting is static, so TearDown puts it back to 0 for later tests.
        Game::SetFixedFrameSeconds(1.0f / 60.0f);
        game = tree.Create<Game>();
        network = tree.Create<NetworkManager>();
        ai = tree.Create<AIManager>();
        tree.Create<Character>();
        tree.Start();
        game->SetState(Game::GS_GAME);
        game->SetPaused(false); // the start left the menu paused
        ai->SetControllerAccess(&fake);
    }
    void TearDown() override
    {
        for (Character* c : characters)
        {
            // Tests may have unregistered a character already, and doing it again would log a
            // warning. The rest leave the manager before they are deleted, so it holds no pointer
            // to a deleted character.
            if (ai->FindController(c) != nullptr)
                ai->UnregisterCharacter(c);
            c->Delete();
        }
        ai->SetControllerAccess(nullptr);
        PluginTreeFixture::TearDown();
        Game::SetFixedFrameSeconds(0.0f);
    }
    Character* Make(float x = 0.0f, float z = 0.0f)
    {
        characters.push_back(dynamic_cast<Character*>(CreateByClassKey("Character")));
        // Chase targets in Chaser get the same half unit, so the distance passed there is exactly
        // the gap along x.
        characters.back()->SetPosValue(Vector3{x + 0.5f, 0.0f, z + 0.5f});
        characters.back()->SetName(("Zombie" + std::to_string(characters.size())).c_str());
        return characters.back();
    }
    // A registered character chasing a point at the distance along x.
    AIController* Chaser(float distance, float x = 0.0f, float z = 0.0f)
    {
        Character* c = Make(x, z);
        AIController* controller = ai->RegisterCharacter(c);
        fake.Chase(controller, x + 0.5f + distance, z + 0.5f);
        return controller;
    }
    void Frames(int count)
    {
        for (int i = 0; i < count; ++i)
            ai->Update();
    }

    Game* game = nullptr;
    NetworkManager* network = nullptr;
    AIManager* ai = nullptr;
    FakeControllers fake;
    std::vector<Character*> characters;
};

TEST_F(AIManagerTest, OneControllerPerCharacterUntilItUnregisters)
{
    Character* a = Make();
    Character* b = Make();
    AIController* controller = ai->RegisterCharacter(a);
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(ai->RegisterCharacter(a), controller); // registering again keeps it
    EXPECT_NE(ai->RegisterCharacter(b), controller);
    EXPECT_EQ(ai->FindController(a), controller);
    EXPECT_EQ(controller->GetCharacter(), a);
    EXPECT_EQ(ai->RegisterCharacter(nullptr), nullptr);
    controller->SetAIType(18, 5);
    EXPECT_EQ(controller->GetAIType(), 18);
    EXPECT_EQ(controller->GetCreatureType(), 5);
    ai->UnregisterCharacter(a);
    ai->UnregisterCharacter(a); // twice: nothing more
    EXPECT_EQ(ai->FindController(a), nullptr);
    EXPECT_EQ(ai->GetCharacterCount(), 1u);
}

TEST_F(AIManagerTest, RegisteringTwiceOrUnregisteringAStrangerIsLogged)
{
    LogCapture log;
    Character* a = Make();
    a->SetName("Ghoul");
    AIController* controller = ai->RegisterCharacter(a);
    EXPECT_EQ(ai->RegisterCharacter(a), controller);
    EXPECT_TRUE(
        log.Contains("AIManager::RegisterCharacter(258)->Warning: Character already registered (Ghoul)"));
    Character* b = Make();
    b->SetName("Stranger");
    ai->UnregisterCharacter(b);
    EXPECT_TRUE(log.Contains("AIManager::UnregisterCharacter(291)->Warning: Character not found (Stranger)"));
}

TEST_F(AIManagerTest, TheBudgetGrantsSearchesPerSecond)
{
    struct Case
    {
        float rate;
        int total; // searches granted in 60 frames of 1/60 s
        int most;  // most in one frame
    };
    // A rate of 10 adds 1/6 of a search per frame, so at most one is granted at a time; 120 adds 2
    // in each frame. Rates of 0 and below grant nothing and must not drive the budget below 0.
    const Case cases[] = {{10.0f, 10, 1}, {120.0f, 120, 2}, {0.0f, 0, 0}, {-3.0f, 0, 0}};
    for (const Case& c : cases)
    {
        ai->Set("PathUpdatesPerSecond", SValue::FromFloat(c.rate));
        int total = 0;
        int most = 0;
        for (int frame = 0; frame < 60; ++frame)
        {
            ai->Update();
            total += ai->GetPathUpdates();
            most = std::max(most, ai->GetPathUpdates());
            EXPECT_TRUE(std::isfinite(ai->GetBudget()));
            EXPECT_GE(ai->GetBudget(), 0.0f);
        }
        EXPECT_NEAR(total, c.total, 1) << c.rate;
        EXPECT_EQ(most, c.most) << c.rate;
        if (c.rate <= 0.0f)
        {
            EXPECT_EQ(ai->GetBudget(), 0.0f);
        }
    }
    // Switching path finding off empties the budget too, so half a second of frames saves nothing
    // up for later.
    ai->Set("UsePathFind", SValue::FromBool(false));
    Frames(30);
    EXPECT_EQ(ai->GetPathUpdates(), 0);
    EXPECT_EQ(ai->GetBudget(), 0.0f);
}

TEST_F(AIManagerTest, TheFourBestScoresAreListedNearestFirst)
{
    ai->Set("PathUpdatesPerSecond", SValue::FromFloat(240.0f));
    std::vector<AIController*> controllers;
    for (float distance : {30.0f, 5.0f, 20.0f, 2.0f, 40.0f, 10.0f})
        controllers.push_back(Chaser(distance, 0.0f, static_cast<float>(controllers.size()) * 3.0f));
    Frames(1); // every record is fresh: all score the same, and a later equal score takes the fourth place
    // By index the distances are 30, 5, 20, 2, 40, 10. With equal scores the first three keep
    // their places, while the fourth goes from 3 to 4 to 5 as later ones arrive. Distance plays no
    // part yet.
    EXPECT_EQ(ai->GetPathUpdateList(),
              (std::vector<AIController*>{controllers[0], controllers[1], controllers[2], controllers[5]}));
    Frames(1); // those four were served; the two fresh ones come first, then the nearest
    // 0, 1, 2 and 5 now have paths. 3 and 4 are still fresh and lead, then come 1 at distance 5
    // and 5 at distance 10, while 0 at 30 and 2 at 20 drop out.
    EXPECT_EQ(ai->GetPathUpdateList(),
              (std::vector<AIController*>{controllers[3], controllers[4], controllers[1], controllers[5]}));
}

TEST_F(AIManagerTest, AFreshSlotIsServedFirstAndGetsAPath)
{
    AIController* old = Chaser(3.0f);
    Frames(7); // granted, listed, then served
    PathRecord* oldRecord = fake.lent[old];
    ASSERT_NE(oldRecord, nullptr);
    // A record is lent with finished set, meaning that there is nothing to follow; a successful
    // search clears it.
    EXPECT_FALSE(oldRecord->finished);
    EXPECT_FALSE(oldRecord->failed);
    EXPECT_EQ(oldRecord->stepCount, 3);
    AIController* fresh = Chaser(50.0f, 10.0f, 10.0f);
    // A fresh record scores a fixed 10000000 even at a distance of 50, and so comes before the old
    // one, which is just 3 away.
    EXPECT_EQ(ai->ScorePathRequest(*fresh, *fake.lent[fresh]), 10000000.0f);
    EXPECT_LT(ai->ScorePathRequest(*old, *oldRecord), 10000000.0f);
    // The next grant goes to the fresh record.
    for (int i = 0; i < 12 && fake.lent[fresh]->finished; ++i)
        Frames(1);
    EXPECT_FALSE(fake.lent[fresh]->finished);
    // The loop stopped in the update that served it. The search took the clock before that update
    // added its frame, 1/60 s or 16666 whole microseconds.
    EXPECT_EQ(fake.lent[fresh]->requestTime, ai->GetClockUs() - 16666);
}

TEST_F(AIManagerTest, IdleAndTargetlessCharactersAreNeverScored)
{
    AIController* idle = Chaser(4.0f);
    fake.Chase(idle, 10.0f, 0.0f, true);
    AIController* none = ai->RegisterCharacter(Make(5.0f, 5.0f));
    AIController* slow = Chaser(4.0f, 20.0f, 20.0f);
    characters.back()->Set("Speed", SValue::FromFloat(0.0f));
    // Three ways to be left out are tried: Idle on top, no described target, and a speed of 0. The
    // 20 frames are well over the 7 in which a chaser gets its path above, so the empty list is
    // not a matter of time.
    Frames(20);
    EXPECT_TRUE(ai->GetPathUpdateList().empty());
    for (AIController* c : {idle, none, slow})
    {
        EXPECT_EQ(fake.lent[c]->score, 0.0f);
        EXPECT_TRUE(fake.lent[c]->finished);
    }
}

TEST_F(AIManagerTest, ADisabledManagerStepsNoControllerYetSearches)
{
    AIController* chaser = Chaser(6.0f);
    ai->SetEnabled(false);
    Frames(10);
    EXPECT_EQ(fake.ticks, 0);
    // Switching the manager off stops the controllers' steps but not the search, so chasers have
    // paths as soon as steps start again.
    EXPECT_FALSE(fake.lent[chaser]->finished);
    ai->SetEnabled(true);
    Frames(1);
    EXPECT_EQ(fake.ticks, 1);
}

TEST_F(AIManagerTest, The201stCharacterGetsNoRecord)
{
    for (int i = 0; i < AIManager::kPathSlotCount; ++i)
    {
        Character* c = Make(static_cast<float>(i % 20), static_cast<float>(i / 20));
        ai->RegisterCharacter(c);
        ASSERT_NE(ai->FindPath(c), nullptr);
    }
    Character* last = Make(100.0f, 100.0f);
    AIController* controller = ai->RegisterCharacter(last);
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(ai->FindPath(last), nullptr);
    EXPECT_EQ(fake.lent[controller], nullptr);
    // A slot given back is marked failed (nothing follows it any more), and lent again fresh.
    PathRecord* freed = ai->FindPath(characters[7]);
    ai->UnregisterCharacter(characters[7]);
    EXPECT_TRUE(freed->failed);
    Character* next = Make(101.0f, 100.0f);
    ai->RegisterCharacter(next);
    // The freed slot goes to the newly registered character; the 201st, registered earlier, does
    // not move up into it.
    EXPECT_EQ(ai->FindPath(next), freed);
    EXPECT_TRUE(freed->finished);
    EXPECT_FALSE(freed->failed);
}

TEST_F(AIManagerTest, AnUnregisteredControllerLeavesThePathUpdateList)
{
    ai->Set("PathUpdatesPerSecond", SValue::FromFloat(60.0f));
    AIController* gone = Chaser(3.0f);
    AIController* stays = Chaser(4.0f, 0.0f, 20.0f);
    Frames(1);
    // One search per frame is granted but both chasers are listed, so a request is still pending
    // when its controller leaves.
    ASSERT_EQ(ai->GetPathUpdateList(), (std::vector<AIController*>{gone, stays}));
    PathRecord* slot = fake.lent[gone];
    ai->UnregisterCharacter(characters[0]);
    EXPECT_EQ(ai->GetPathUpdateList(), (std::vector<AIController*>{stays}));
    // The slot's next holder is not written by the request of the one that left.
    Character* newcomer = Make(-50.0f, -50.0f);
    AIController* next = ai->RegisterCharacter(newcomer);
    ASSERT_EQ(fake.lent[next], slot);
    // Copied by value to compare with later. The newcomer describes no chase, so a change to the
    // slot would come from the old request.
    const PathRecord before = *slot;
    Frames(1);
    EXPECT_EQ(slot->requestTime, before.requestTime);
    EXPECT_EQ(slot->stepCount, before.stepCount);
    EXPECT_FALSE(fake.lent[stays]->finished);
}

TEST_F(AIManagerTest, AClientComputesNothing)
{
    network->SetSession(false, true);
    AIController* chaser = Chaser(3.0f);
    Frames(60);
    EXPECT_TRUE(ai->GetPathUpdateList().empty());
    EXPECT_TRUE(fake.lent[chaser]->finished);
    EXPECT_EQ(fake.sends, 0);
    network->SetSession(true, true); // the host does both
    Frames(60);
    EXPECT_FALSE(fake.lent[chaser]->finished);
    EXPECT_GT(fake.sends, 0);
}

TEST_F(AIManagerTest, TheAIStateLeavesOnItsOwnTimer)
{
    ai->Set("UsePathFind", SValue::FromBool(false)); // no search at all
    ai->RegisterCharacter(Make());
    ai->RegisterCharacter(Make(3.0f, 3.0f));
    Frames(31); // just past half a second, served at the start of the next frame
    EXPECT_EQ(fake.sends, 0);
    Frames(1);
    EXPECT_EQ(fake.sends, 1);
    EXPECT_EQ(fake.sentCount, 2u);
    // 32 + 31 = 63 frames hold the second send. The timer does not wait for a search, since path
    // finding is off.
    Frames(31);
    EXPECT_EQ(fake.sends, 2);
    game->SetPaused(true); // nothing moves while paused
    Frames(100);
    EXPECT_EQ(fake.sends, 2);
}

TEST_F(AIManagerTest, ScriptMethodsAnswerOneOnSuccess)
{
    Character* c = Make();
    ai->RegisterCharacter(c);
    const SValue push[] = {SValue::FromObject(c), SValue::FromString("Goto"), SValue::FromString("3,4")};
    EXPECT_EQ(Scriptable::CallFunction(ai, "PushBehavior", 3, push).ToInt(), 1);
    const SValue bad[] = {SValue::FromObject(c), SValue::FromString("Nonsense"), SValue::FromString("")};
    EXPECT_EQ(Scriptable::CallFunction(ai, "PushBehavior", 3, bad).ToInt(), 0);
    EXPECT_EQ(Scriptable::CallFunction(ai, "SetBehavior", 3, push).ToInt(), 1);
    const SValue script[] = {SValue::FromObject(c), SValue::FromString("Say('hi')")};
    EXPECT_EQ(Scriptable::CallFunction(ai, "RunScript", 2, script).ToInt(), 1);
    // The array still holds two values, but the count says one, and the count decides.
    EXPECT_EQ(Scriptable::CallFunction(ai, "RunScript", 1, script).ToInt(), 0); // too few: nothing runs
    // The manager is an object but no Character. It is refused before the fake is asked, which is
    // why the log below has four calls and not five.
    const SValue notACharacter[] = {SValue::FromObject(ai), SValue::FromString("Idle"),
                                    SValue::FromString("")};
    EXPECT_EQ(Scriptable::CallFunction(ai, "PushBehavior", 3, notACharacter).ToInt(), 0);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"push Goto 3,4", "push Nonsense ", "set Goto 3,4",
                                                    "push FollowScript Say('hi')"}));
    EXPECT_FALSE(ai->HasRendererTask()); // headless: the task's work runs in Update
}

// A slot lent again starts fresh: the next holder never inherits the old path or its age.
TEST_F(AIManagerTest, ASlotLentAgainHoldsAFreshRecord)
{
    Character* first = Make();
    ai->RegisterCharacter(first);
    PathRecord* record = ai->FindPath(first);
    ASSERT_NE(record, nullptr);
    // Written by hand to look like a path in use; the unregistering then adds failed, and the next
    // lending has to reset all of it.
    record->finished = false;
    record->failed = false;
    record->requestTime = 123456;
    record->stepCount = 5;
    ai->UnregisterCharacter(first);
    Character* second = Make(3, 0);
    ai->RegisterCharacter(second);
    PathRecord* again = ai->FindPath(second);
    ASSERT_EQ(again, record);
    EXPECT_TRUE(again->finished);
    EXPECT_FALSE(again->failed);
    EXPECT_EQ(again->requestTime, 0u);
    EXPECT_EQ(again->stepCount, 0);
}

// With a renderer the searches run on its task thread, between the frame's start and its wait,
// on the list the manager's previous update filled.
class AIManagerTaskTest : public AIManagerTest
{
protected:
    void SetUp() override
    {
        // Has to come before the base SetUp: the manager looks for the runner while it starts and
        // puts its task there. In TearDown the order is reversed, so the manager shuts down while
        // its runner is still set.
        AIManager::SetTaskRunner(&runner);
        AIManagerTest::SetUp();
    }
    void TearDown() override
    {
        AIManagerTest::TearDown();
        AIManager::SetTaskRunner(nullptr);
    }
    void RendererFrames(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            // The update runs after the tasks are done, so it refills the list while no search is
            // reading it. The first round finds the list empty.
            runner.SignalTasks();
            runner.WaitTasks();
            ai->Update();
        }
    }
    RendererTaskRunner runner;
};

TEST_F(AIManagerTaskTest, SearchesRunOnTheRenderersTaskThread)
{
    ASSERT_TRUE(ai->HasRendererTask());
    EXPECT_EQ(runner.GetTaskCount(), 1u);
    ai->Set("PathUpdatesPerSecond", SValue::FromFloat(120.0f));
    std::vector<AIController*> chasers;
    for (int i = 0; i < 6; ++i)
        chasers.push_back(Chaser(4.0f + static_cast<float>(i), 0.0f, static_cast<float>(i) * 4.0f));
    // 120 per second is 2 per frame. The first of the 6 rounds has no list yet, and the other 5
    // allow up to 10 searches, with fresh records first, enough for 6 chasers.
    RendererFrames(6);
    for (AIController* c : chasers)
    {
        EXPECT_FALSE(fake.lent[c]->finished);
        EXPECT_FALSE(fake.lent[c]->failed);
        EXPECT_GT(fake.lent[c]->stepCount, 0);
    }
    EXPECT_EQ(fake.sends, 0); // not yet half a second
    // 6 + 30 = 36 frames are 0.6 s, past the half second once.
    RendererFrames(30);
    EXPECT_EQ(fake.sends, 1);
    ai->onUninit(); // the task leaves the runner
    EXPECT_EQ(runner.GetTaskCount(), 0u);
}

// Inline, the same searches run in the manager's update on the main thread, with the renderer's
// runner left without the task, through a later init too; off again brings the task back.
TEST_F(AIManagerTaskTest, InlineSearchesRunInTheUpdateUntilTheTaskIsWantedAgain)
{
    ai->SetPathTaskInline(true);
    EXPECT_TRUE(ai->IsPathTaskInline());
    EXPECT_FALSE(ai->HasRendererTask());
    EXPECT_EQ(runner.GetTaskCount(), 0u);
    ai->Set("PathUpdatesPerSecond", SValue::FromFloat(120.0f));
    std::vector<AIController*> chasers;
    for (int i = 0; i < 3; ++i)
        chasers.push_back(Chaser(4.0f + static_cast<float>(i), 0.0f, static_cast<float>(i) * 4.0f));
    Frames(6); // no renderer frame: the searches can only have run in Update
    for (AIController* c : chasers)
    {
        EXPECT_FALSE(fake.lent[c]->failed);
        EXPECT_GT(fake.lent[c]->stepCount, 0);
    }
    // A second init does not bring the task back while inline is set; switching inline off does,
    // at once and without another init.
    ai->onInit();
    EXPECT_FALSE(ai->HasRendererTask());
    ai->SetPathTaskInline(false);
    EXPECT_TRUE(ai->HasRendererTask());
    EXPECT_EQ(runner.GetTaskCount(), 1u);
}

} // namespace Keystone::Test
