// Areas and area triggers, checkpoints, condition and timer triggers and teleporters.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/render/Material.h"
#include "game/net/BitStream.h"
#include "tests/game/flow/LevelTestSupport.h"

namespace Keystone::Test
{

// Shares one way of building area triggers. The trigger scripts count their runs in Lua globals,
// which are nil until the first run; this is why many checks ask for "entered or 0".
class LevelTriggersTest : public LevelFixture
{
protected:
    // Makes an enabled trigger of radius 5 that counts entries in entered and exits in left. Place
    // already runs a frame, so the trigger is enabled last, once its condition and scripts are
    // set; otherwise it could fire half configured.
    AreaTrigger* Trigger(const char* name, const Vector3& pos, int32_t condition)
    {
        auto* trigger = Place<AreaTrigger>("AreaTrigger", name, pos);
        trigger->Set("ConditionToCheck", SValue::FromInt(condition));
        trigger->Set("Radius", SValue::FromFloat(5.0f));
        trigger->Set("OnEnter", SValue::FromString("entered = (entered or 0) + 1"));
        trigger->Set("OnLeave", SValue::FromString("left = (left or 0) + 1"));
        trigger->SetEnabled(true);
        return trigger;
    }
};

// --- Areas -----------------------------------------------------------------------------------------

TEST_F(LevelTriggersTest, ContainmentIsASphereOrATurnedSquareAtAnyHeight)
{
    auto* sphere = Place<Area>("Area", "Sphere", Vector3{10.0f, 0.0f, 0.0f});
    sphere->Set("Radius", SValue::FromFloat(3.0f));
    // This point is 2 from the centre and inside the radius of 3; the next is 3.5 straight above
    // it. A sphere limits the height, which the square below does not.
    EXPECT_TRUE(sphere->ContainsPoint(Vector3{12.0f, 0.0f, 0.0f}));
    EXPECT_FALSE(sphere->ContainsPoint(Vector3{10.0f, 3.5f, 0.0f})) << "above the sphere";

    auto* square = Place<Area>("Area", "Square", Vector3{});
    square->Set("FormType", SValue::FromString("Square"));
    // AreaSize is the surface and not the side: 16 gives a side of 4, so the edges lie 2 from the
    // centre.
    square->Set("AreaSize", SValue::FromFloat(16.0f));
    // After the turn by 45 degrees, (2.5, 0, 0) lies about 1.77 along both axes of the square and
    // is inside. The point (2, 0, 2) lies 2.83 along one axis, beyond the edge at 2.
    square->SetRotValue(QuaternionFromEulerDegrees(45.0f, 0.0f, 0.0f));
    const struct
    {
        Vector3 p;
        bool inside;
    } cases[] = {
        {{0.0f, 100.0f, 0.0f}, true},  // any height
        {{2.5f, 0.0f, 0.0f}, true},    // along x the turned square reaches 2 * sqrt(2)
        {{2.0f, 0.0f, 2.0f}, false},   // a corner of the unturned square lies outside
        {{1.9f, -50.0f, 0.0f}, true},
    };
    for (const auto& k : cases)
        EXPECT_EQ(square->ContainsPoint(k.p), k.inside) << k.p.x << "," << k.p.y << "," << k.p.z;
}

TEST_F(LevelTriggersTest, RandomPointOfASmallSquareIsItsPlace)
{
    auto* square = Place<Area>("Area", "Small", Vector3{3.0f, 1.0f, 4.0f});
    square->Set("FormType", SValue::FromInt(AREA_FORM_SQUARE));
    square->Set("AreaSize", SValue::FromFloat(0.5f));
    // A surface of 0.5 has a half side of about 0.35, too little for the half unit kept free at
    // the edges, so the answer is exactly the centre.
    EXPECT_EQ(GetRandomPointInArea(*square), square->GetPos());
    square->Set("AreaSize", SValue::FromFloat(16.0f));
    // The half side is now 2, and less the half unit it leaves at most 1.5 to either side. The
    // points are random, hence the many draws; the height stays that of the area.
    for (int i = 0; i < 50; ++i)
    {
        const Vector3 p = GetRandomPointInArea(*square);
        EXPECT_LE(std::fabs(p.x - 3.0f), 1.5f);
        EXPECT_EQ(p.y, 1.0f);
    }
}

TEST_F(LevelTriggersTest, AllPlayersAliveEntersWhenTheLivingAreInside)
{
    AreaTrigger* trigger = Trigger("Gate", Vector3{}, AREA_CONDITION_ALL_PLAYERS_ALIVE);
    Frame();
    EXPECT_EQ(Global("entered or 0"), 1.0) << "no living player: the condition holds";
    trigger->Restart(); // waiting and disabled while the players come
    scripts->RunNow("entered = 0; left = 0", nullptr);
    Character* a = AddPlayer(0, Vector3{1.0f, 0.0f, 0.0f}, 501);
    AddPlayer(1, Vector3{-1.0f, 0.0f, 0.0f}, 502);
    Character* c = AddPlayer(2, Vector3{40.0f, 0.0f, 0.0f}, 503);
    // Enabled only when all three have joined. With the first player alone inside, the condition
    // would already hold and the script would run too early.
    trigger->SetEnabled(true);
    Frame();
    EXPECT_EQ(Global("entered"), 0.0);
    EXPECT_EQ(trigger->GetCreaturesWithin(), 2);
    // The player at 40 is the one who kept the condition from holding. The dead are left out, so
    // two inside out of two living is enough.
    c->Kill();
    Frame();
    EXPECT_EQ(Global("entered"), 1.0) << "the two living ones are inside";
    EXPECT_TRUE(trigger->IsActivated());
    // One living player outside is enough to end the condition, although the other still stands in
    // the area.
    a->SetPosValue(Vector3{30.0f, 0.0f, 0.0f});
    Frame();
    EXPECT_EQ(Global("left"), 1.0);
    EXPECT_FALSE(trigger->IsActivated());
}

TEST_F(LevelTriggersTest, FivePlayersNeverTriggers)
{
    // The condition is given by its number here; one player at the centre does not meet it.
    Trigger("Five", Vector3{}, 4);
    AddPlayer(0, Vector3{}, 501);
    Frames(3);
    EXPECT_EQ(Global("entered or 0"), 0.0);
}

TEST_F(LevelTriggersTest, CooldownEntersAgainWhileThePlayerStays)
{
    AreaTrigger* trigger = Trigger("Cool", Vector3{}, AREA_CONDITION_1_PLAYER);
    trigger->Set("Cooldown", SValue::FromFloat(2.0f));
    AddPlayer(0, Vector3{}, 501);
    // The first frame enters and starts the cooldown. Two seconds are 120 frames of 1/60 s, so the
    // 121 frames below pass its end once and not twice.
    Frames(1);
    EXPECT_EQ(Global("entered"), 1.0);
    Frames(121); // a little past 2 s
    EXPECT_EQ(Global("entered"), 2.0);
    EXPECT_EQ(Global("left or 0"), 0.0) << "the cooldown ends quietly";
}

TEST_F(LevelTriggersTest, SpawnerConditionCountsItsCreatures)
{
    auto* spawner = Place<CreatureSpawner>("CreatureSpawner", "Pack", Vector3{}, 80);
    spawner->Set("DistributionType", SValue::FromString("Point"));
    // With -1 here both TrySpawn calls below produce a creature.
    spawner->Set("MaxCreaturesAtOnce", SValue::FromInt(-1));
    AreaTrigger* trigger = Trigger("Pen", Vector3{}, AREA_CONDITION_1_PLAYER);
    // Naming a spawner also switches the condition, so the one-player condition passed above no
    // longer counts.
    trigger->Set("Spawner", SValue::FromString("Pack"));
    EXPECT_EQ(trigger->GetConditionToCheck(), AREA_CONDITION_SPAWNER_PAWNS);
    Frame();
    EXPECT_EQ(Global("entered or 0"), 0.0) << "an empty list never holds";
    EXPECT_EQ(trigger->GetCreaturesWithin(), 0);
    spawner->TrySpawn(false);
    spawner->TrySpawn(false);
    // Both creatures stand at the spawner's point, inside the area, so the condition holds; it
    // fires once for the pair and not once for each creature.
    Frames(2);
    EXPECT_EQ(trigger->GetCreaturesWithin(), 2);
    EXPECT_EQ(Global("entered or 0"), 1.0);
    trigger->Set("Spawner", SValue::FromString(""));
    EXPECT_EQ(trigger->GetConditionToCheck(), AREA_CONDITION_SPAWNER_PAWNS) << "an empty name keeps it";
    // A spawner may be given as an object too; the trigger then reports its name.
    trigger->Set("Spawner", SValue::FromObject(spawner));
    EXPECT_EQ(trigger->GetSpawnerName(), "Pack");
}

TEST_F(LevelTriggersTest, ALedCreatureIsReleasedInsideTwoThirdsOfTheArea)
{
    auto* spawner = Place<CreatureSpawner>("CreatureSpawner", "Herd", Vector3{}, 81);
    spawner->Set("DistributionType", SValue::FromString("Point"));
    AreaTrigger* pen = Trigger("Fold", Vector3{30.0f, 0.0f, 0.0f}, AREA_CONDITION_1_PLAYER);
    pen->Set("Spawner", SValue::FromString("Herd"));
    spawner->TrySpawn(false);
    // front() on an empty list is undefined, so the test stops here if nothing was spawned.
    ASSERT_EQ(spawner->GetCreatures().size(), 1u);
    Character* sheep = spawner->GetCreatures().front();
    Character* shepherd = AddPlayer(0, Vector3{40.0f, 0.0f, 0.0f}, 601);
    // The shepherd leads the creature: its carry and the creature's record naming it.
    actionsManager->RegisterAction(ACTION_CARRIED, sheep->GetCreatureType());
    // Both actions are registered for the creature types concerned before they are requested and
    // started below.
    actionsManager->RegisterAction(ACTION_CARRY, shepherd->GetCreatureType());
    // The first word of the parameter is the leader's network id. It is the creature's link to the
    // shepherd, whose own carry must end as well.
    const ActionParam leader{{static_cast<uint32_t>(shepherd->GetNetworkID()), 0}};
    sheep->GetActions().Request(ACTION_CARRIED, &leader);
    sheep->GetActions().Start(ACTION_CARRIED);
    shepherd->GetActions().Request(ACTION_CARRY);
    shepherd->GetActions().Start(ACTION_CARRY);
    ASSERT_TRUE(sheep->GetActions().IsRunning(ACTION_CARRIED));
    ASSERT_TRUE(shepherd->GetActions().IsRunning(ACTION_CARRY));
    // Set by hand so that the release, which clears it, can be seen.
    sheep->SetInteractuable(true);

    // The trigger's own step alone: a frame would also step the creatures' actions.
    // Inside the rim (4 of radius 5): counted, still led.
    sheep->SetPosValue(Vector3{34.0f, 0.0f, 0.0f});
    // Two thirds of the radius 5 are about 3.33. At 4 from the centre the creature counts as
    // inside but is still led; at 3 it is let go.
    pen->onUpdate();
    EXPECT_EQ(pen->GetCreaturesWithin(), 1);
    EXPECT_TRUE(sheep->GetActions().FindRunning(ACTION_CARRIED) != nullptr);
    EXPECT_TRUE(sheep->IsInteractuable());
    // Within two thirds (3 of 5): released, the leader's carry stopped too.
    sheep->SetPosValue(Vector3{33.0f, 0.0f, 0.0f});
    pen->onUpdate();
    EXPECT_EQ(pen->GetCreaturesWithin(), 1);
    const ActionInstance* carried = sheep->GetActions().FindRunning(ACTION_CARRIED);
    const ActionInstance* carry = shepherd->GetActions().FindRunning(ACTION_CARRY);
    // A stopped action may be gone already or still be listed while it ends, so both count as
    // released.
    EXPECT_TRUE(carried == nullptr || carried->state >= ActionInstance::kEnding);
    EXPECT_TRUE(carry == nullptr || carry->state >= ActionInstance::kEnding);
    EXPECT_FALSE(sheep->IsInteractuable());
}

TEST_F(LevelTriggersTest, OnAClientTheSpawnerConditionCountsTheCopiesTheHostSent)
{
    game->Set("GameType", SValue::FromInt(Game::kGameTypeNetwork));
    network->SetRole(NetworkRole::Host);
    // Keeps the packets the host sends, so that they can be played back to the client below.
    network->SetRecording(true);
    auto* spawner = Place<CreatureSpawner>("CreatureSpawner", "Flock", Vector3{}, 82);
    spawner->Set("DistributionType", SValue::FromString("Point"));
    spawner->Set("MaxCreaturesAtOnce", SValue::FromInt(-1));
    spawner->TrySpawn(false);
    spawner->TrySpawn(false);
    std::vector<std::vector<uint8_t>> packets;
    // The first byte of a packet is its kind; other traffic recorded meanwhile is passed over.
    for (const std::vector<uint8_t>& p : network->GetSentPackets())
        if (p[0] == NetworkManager::kPacketSpawnCreature)
            packets.push_back(p);
    ASSERT_EQ(packets.size(), 2u);
    // The host's creatures leave; the client's copies come from the packets alone.
    const std::vector<Character*> made = spawner->GetCreatures();
    // Walks a copy, because a kill may change the spawner's own list during the loop.
    for (Character* c : made)
        c->Kill();
    // The spawner drops its dead during a frame, so its list is checked only after this one.
    Frame();
    ASSERT_TRUE(spawner->GetCreatures().empty());
    network->SetRole(NetworkRole::Client);
    AreaTrigger* pen = Trigger("Yard", Vector3{}, AREA_CONDITION_SPAWNER_PAWNS);
    pen->Set("Spawner", SValue::FromString("Flock"));
    Frame();
    EXPECT_EQ(Global("entered or 0"), 0.0);
    for (std::vector<uint8_t>& p : packets)
    {
        // Only this byte of the id is changed, and it wraps at 256 without a carry, so the host's
        // ids have to stay small for the new ones to be distinct.
        p[1] += 60; // ids of the client's own copies
        ASSERT_TRUE(network->ReceiveSpawnPacket(p.data(), p.size()));
    }
    Frames(2);
    EXPECT_EQ(spawner->GetCreatures().size(), 2u);
    EXPECT_EQ(pen->GetCreaturesWithin(), 2);
    EXPECT_EQ(Global("entered or 0"), 1.0) << "the client runs the trigger from its own copies";
    // The fixture's TearDown resets the network role and the recording but not the game type, so
    // it is set back here.
    game->Set("GameType", SValue::FromInt(0));
}

// With the materials the ring asks for.
class AreaRingTest : public LevelTriggersTest
{
protected:
    void CreateMorePlugins() override
    {
        LevelTriggersTest::CreateMorePlugins();
        // The manager and a Material prototype must be present before the test can create a
        // material by name.
        ringMaterials = CreatePlugin<MaterialManager>(root);
        CreatePlugin<Material>(ringMaterials);
    }
    MaterialManager* ringMaterials = nullptr;
};

TEST_F(AreaRingTest, TheRingIsQueuedRedWhileThePlayerIsOutsideAndGreenInside)
{
    // Made under the name the trigger uses for its round ring; the pointer is then the key under
    // which the queued quads are looked up.
    Resource* round = ringMaterials->CreateResource("Material", "GUI/Area_Trigger_Round");
    ASSERT_NE(round, nullptr);
    AreaTrigger* yard = Trigger("Ringed", Vector3{10.0f, 0.0f, 10.0f}, AREA_CONDITION_1_PLAYER);
    yard->Set("EnableGroundMesh", SValue::FromBool(true));
    Character* player = AddPlayer(0, Vector3{30.0f, 0.0f, 10.0f}, 611);
    struct Case
    {
        Vector3 at;
        Vector4 colour;
    };
    const Case cases[] = {
        {{30.0f, 0.0f, 10.0f}, {1.0f, 0.0f, 0.0f, 1.0f}}, // outside: waiting, red
        {{11.0f, 0.0f, 9.0f}, {0.0f, 1.0f, 0.0f, 1.0f}},  // inside: triggered, green
    };
    for (const Case& c : cases)
    {
        player->SetPosValue(c.at);
        // Queued quads stay until they are cleared, so without this the count of 1 would include
        // those of earlier frames.
        GroundMesh::ClearQueues();
        Frame();
        ASSERT_EQ(GroundMesh::GetQueuedCount(round), 1u) << c.at.x;
        const GroundMesh::Quad quad = GroundMesh::GetQueued(round)[0];
        // The quad is the box around the circle, in x and z: centre (10, 10) and radius 5 give 5
        // to 15 both ways.
        EXPECT_EQ(quad.minimum, (Vector2{5.0f, 5.0f}));
        EXPECT_EQ(quad.maximum, (Vector2{15.0f, 15.0f}));
        EXPECT_EQ(quad.colour, c.colour) << c.at.x;
    }
    // Without the switch no ring.
    yard->Set("EnableGroundMesh", SValue::FromBool(false));
    // Drops the quad left by the last pass of the loop, so that 0 speaks for the frame below
    // alone.
    GroundMesh::ClearQueues();
    Frame();
    EXPECT_EQ(GroundMesh::GetQueuedCount(round), 0u);
}

TEST_F(LevelTriggersTest, SetCameraByNameObjectAndId)
{
    // Made but not added to the scene, so the test has to delete it itself at the end.
    auto* camera = Make<GameCamera>("GameCamera", "GameCam");
    game->SetGameCamera(camera);
    auto* node = Place<CameraNode>("CameraNode", "Overlook", Vector3{});
    ASSERT_NE(node, nullptr);
    AreaTrigger* trigger = Trigger("Lookout", Vector3{}, AREA_CONDITION_1_PLAYER);
    // The script form finds the node by name, and its second argument becomes the blend rate.
    scripts->Eval("gSceneManager.Lookout.SetCamera('Overlook', 2)", nullptr);
    EXPECT_EQ(camera->GetCameraNode(), node);
    EXPECT_EQ(camera->GetBlendRate(), 2.0f);
    // Cleared between the calls, so that each check sees the work of its own call and not the node
    // set before.
    camera->SetCameraNode(nullptr);
    SValue args[2] = {SValue::FromObject(node), SValue::FromFloat(1.0f)};
    TriggerScripts::SetCamera(2, args);
    EXPECT_EQ(camera->GetCameraNode(), node);
    camera->SetCameraNode(nullptr);
    // A whole number is taken as the serial of the node. The count passed below is 1, so the
    // second entry of args is not part of this call.
    args[0] = SValue::FromInt(static_cast<int32_t>(node->GetSerial()));
    TriggerScripts::SetCamera(1, args);
    EXPECT_EQ(camera->GetCameraNode(), node);
    // "Camera" in a trigger's script is the game camera.
    scripts->RunNow("camName = Camera.Name", trigger);
    EXPECT_EQ(scripts->Eval("camName", nullptr).ToStdString(), "GameCam");
    // The game and the camera let go of their pointers before the camera is deleted.
    game->SetGameCamera(nullptr);
    camera->SetCameraNode(nullptr);
    camera->Delete();
}

// --- Checkpoints ---------------------------------------------------------------------------------

TEST_F(LevelTriggersTest, CheckpointsByModeAndTeam)
{
    auto* a = Place<Checkpoint>("Checkpoint", "A", Vector3{1.0f, 0.0f, 0.0f});
    auto* b = Place<Checkpoint>("Checkpoint", "B", Vector3{2.0f, 0.0f, 0.0f});
    auto* c = Place<Checkpoint>("Checkpoint", "C", Vector3{3.0f, 0.0f, 0.0f});
    // The checkpoint's Type is a mask of game modes, and the default of 1 admits cooperative play
    // alone.
    game->SetGameMode(Game::GM_SURVIVAL);
    EXPECT_EQ(GetRandomCheckpoint(), nullptr) << "every Type is 1 (cooperative)";
    game->SetGameMode(Game::GM_COOPERATIVE);
    EXPECT_NE(GetRandomCheckpoint(), nullptr);
    game->SetGameMode(Game::GM_TEAM_DEATHMATCH);
    // With 0xFF both a and b admit team deathmatch, while c keeps its default and stays out. Of
    // the two, b alone gets a team other than 0.
    a->Set("Type", SValue::FromInt(0xFF));
    b->Set("Type", SValue::FromInt(0xFF));
    b->Set("TeamID", SValue::FromInt(-1));
    // The draw is random, so one right answer would prove little; twenty in a row must all be b.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(GetRandomCheckpoint(), b) << "team 0 is never drawn";
    game->SetGameMode(Game::GM_COOPERATIVE);
    // Swap removal: the last one takes the removed one's place.
    scene->RemoveObject(a);
    // The removed checkpoint leaves the registry by the end of this frame: a, b, c becomes c, b.
    Frame();
    const std::vector<Checkpoint*> left = Checkpoint::CopyRegistry();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0], c);
    EXPECT_EQ(left[1], b);
}

// --- Condition and timer triggers ------------------------------------------------------------------

TEST_F(LevelTriggersTest, ConditionChunkRunsOnceAfterTheFrequency)
{
    auto* trigger = Place<ConditionTrigger>("ConditionTrigger", "When", Vector3{});
    trigger->Set("Condition", SValue::FromString("a > 1"));
    trigger->Set("Script", SValue::FromString("b = (b or 0) + 1"));
    // The condition and the script are pasted into one Lua chunk. The switch-off stands inside the
    // if and after the script, so it runs only when the condition held and the script came to its
    // end.
    EXPECT_EQ(trigger->GetChunk(), "if(a > 1) then b = (b or 0) + 1 Enabled = false; end");
    scripts->RunNow("a = 2", nullptr);
    trigger->Set("Frequency", SValue::FromFloat(0.5f));
    // The wait counts from here. Half a second is 30 frames, so 29 fall short, and two more pass
    // it with a frame to spare for rounding.
    trigger->Set("Enabled", SValue::FromBool(true));
    Frames(29); // below 0.5 s: not yet
    EXPECT_EQ(Global("b or 0"), 0.0);
    Frames(2);
    EXPECT_EQ(Global("b or 0"), 1.0);
    EXPECT_FALSE(trigger->IsEnabled());
    // Twice the frequency passes with the condition still true, but the chunk has switched the
    // trigger off.
    Frames(60);
    EXPECT_EQ(Global("b or 0"), 1.0);
    trigger->Set("Enabled", SValue::FromBool(true));
    // Enabling starts the wait from zero again, so a full 30 frames are needed and not just one.
    Frames(31);
    EXPECT_EQ(Global("b or 0"), 2.0) << "enabled again, it tests again";
}

TEST_F(LevelTriggersTest, LongConditionsAndFailingScriptsKeepTheirSwitchOff)
{
    auto* trigger = Place<ConditionTrigger>("ConditionTrigger", "Long", Vector3{});
    // Padded to 6012 characters, so that any fixed-size buffer on the way to Lua would show as a
    // cut or broken chunk.
    const std::string condition = "true" + std::string(6000, ' ') + "and true";
    trigger->Set("Condition", SValue::FromString(condition.c_str()));
    trigger->Set("Script", SValue::FromString("long = 1"));
    // The length must be that of the condition plus the fixed text and the script, so nothing was
    // cut off.
    EXPECT_EQ(trigger->GetChunk().size(), condition.size() + std::strlen("if() then long = 1 Enabled = false; end"));
    // With a frequency of 0 the trigger tests without waiting.
    trigger->Set("Frequency", SValue::FromFloat(0.0f));
    trigger->Set("Enabled", SValue::FromBool(true));
    Frames(2);
    EXPECT_EQ(Global("long or 0"), 1.0);
    EXPECT_FALSE(trigger->IsEnabled());

    // A Lua error ends the chunk before its switch-off: the trigger keeps testing.
    trigger->Set("Script", SValue::FromString("error('boom')"));
    trigger->Set("Enabled", SValue::FromBool(true));
    Frames(3);
    EXPECT_TRUE(trigger->IsEnabled());
}

TEST_F(LevelTriggersTest, TimerTriggerIntervalsAndRestart)
{
    auto* timer = Place<TimerTrigger>("TimerTrigger", "Tick", Vector3{});
    timer->Set("InitialTimerThreshold", SValue::FromFloat(2.0f));
    timer->Set("Script", SValue::FromString("ticks = (ticks or 0) + 1"));
    timer->Set("InitialState", SValue::FromBool(true));
    // The restart puts InitialState and the initial threshold into effect; without it the timer
    // would not run yet.
    timer->Restart();
    // Two seconds are 120 frames, so one run falls into these 121.
    Frames(121);
    EXPECT_EQ(Global("ticks or 0"), 1.0);
    // A new interval counts from the last run on.
    timer->Set("TimerThreshold", SValue::FromFloat(5.0f));
    // Five seconds are 300 frames from the last run. After 290 the timer is still short of that,
    // and the 12 below carry it past; a further 302 hold exactly one more run.
    Frames(290);
    EXPECT_EQ(Global("ticks or 0"), 1.0);
    Frames(12);
    EXPECT_EQ(Global("ticks or 0"), 2.0);
    Frames(302);
    EXPECT_EQ(Global("ticks or 0"), 3.0);
    timer->Restart();
    // The threshold of 5 s was set during play, and the restart returns to the initial 2 s.
    EXPECT_EQ(timer->GetThresholdUs(), 2000000u);

    // Paused, outside play or on a connected client: nothing counts.
    game->SetPaused(true);
    // Each of the three stretches is longer than the 120 frames a run now needs, so any of them
    // would add a tick if it counted. Each obstacle is lifted before the next one is set, so they
    // are tested one by one.
    Frames(200);
    game->SetPaused(false);
    game->SetState(Game::GS_MENU);
    Frames(200);
    game->SetState(Game::GS_GAME);
    network->SetRole(NetworkRole::Client);
    Frames(200);
    network->SetRole(NetworkRole::Offline);
    EXPECT_EQ(Global("ticks or 0"), 3.0);
}

// --- Teleporters -----------------------------------------------------------------------------------

TEST_F(LevelTriggersTest, TeleporterSendsPlayersToSlotOffsetsAndTellsSwitches)
{
    network->SetRecording(true);
    auto* from = Place<Teleporter>("Teleporter", "From", Vector3{}, 90);
    auto* to = Place<Teleporter>("Teleporter", "To", Vector3{20.0f, 0.0f, 20.0f}, 91);
    auto* wall = Place<Area>("Area", "Wall", Vector3{-20.0f, 0.0f, 0.0f});
    // Turning the recording on again starts an empty list, so packets from placing the objects do
    // not count below.
    network->SetRecording(true);
    from->Set("Destination", SValue::FromString("To"));
    from->Set("Enabled", SValue::FromBool(true));
    // The same value again, on purpose: a repeated assignment is sent as well, not just a change.
    from->Set("Enabled", SValue::FromBool(true));
    ASSERT_EQ(network->GetSentPackets().size(), 2u) << "every assignment is told";
    BitStream in(network->GetSentPackets()[0].data(), network->GetSentPackets()[0].size());
    uint8_t packet = 0;
    uint8_t event = 0;
    uint64_t argument = 0;
    ASSERT_TRUE(in.ReadU8(packet) && in.ReadU8(event) && in.ReadU64(argument));
    EXPECT_EQ(event, NetworkManager::GAME_EVENT_ACTOR_ENABLED);
    // The upper 32 bits hold the new switch, here 1, and the lower 32 the network id of the
    // teleporter, 90.
    EXPECT_EQ(argument, (1ull << 32) | 90u);

    AddPlayer(0, Vector3{0.5f, 0.0f, 0.0f}, 501);
    Character* second = AddPlayer(1, Vector3{-0.5f, 0.0f, 0.0f}, 502);
    AddPlayer(2, Vector3{0.0f, 2.0f, 0.0f}, 503); // on a ledge above the sphere
    Frame();
    ASSERT_EQ(from->GetTeleportedPlayers().size(), 2u);
    // The destination lists the arrivals too, although it was never enabled itself.
    EXPECT_EQ(to->GetTeleportedPlayers().size(), 2u);
    const ActionParam* warp = second->GetActions().FindRequestParam(ACTION_WARP);
    ASSERT_NE(warp, nullptr);
    // The player of slot 1 arrives beside the destination's centre and not on it: 0.25 further in
    // x and 0.125 further in z than (20, 20), which keeps players from landing on one spot.
    EXPECT_FLOAT_EQ(warp->GetFloat(0), 20.25f);
    EXPECT_FLOAT_EQ(warp->GetFloat(1), 20.125f);

    // A destination that is no teleporter catches but never moves.
    from->Restart();
    // The destination may be an object as well as a name; this one is a plain Area.
    from->Set("Destination", SValue::FromObject(wall));
    from->Set("Enabled", SValue::FromBool(true));
    Frame();
    EXPECT_TRUE(from->GetTeleportedPlayers().empty());

    // A client never tells.
    network->SetRole(NetworkRole::Client);
    // Empties the list again, so the switch below is the one thing that could be recorded.
    network->SetRecording(true);
    from->Set("Enabled", SValue::FromBool(false));
    EXPECT_TRUE(network->GetSentPackets().empty());
}

// --- Scene files ------------------------------------------------------------------------------------

TEST_F(LevelTriggersTest, EveryLevelObjectLoadsFromASceneFileAndRunsAfterTheRestart)
{
    // Values appear in the forms a scene file may use: conditions, shapes and creature types by
    // name, and positions as text. The spawner has InitialState 1 but Enabled 0, so the checks can
    // tell which of them decides, and when.
    WriteFile("scenes/level.scene",
              "<Checkpoint><Att Name=\"Name\" Val=\"Start\"/><Att Name=\"TypeName\" Val=\"Checkpoint\"/>"
              "<Att Name=\"Pos\" Val=\"(30,0,40)\"/>"
              "<Att Name=\"FormType\" Val=\"Square\"/><Att Name=\"AreaSize\" Val=\"0.5\"/></Checkpoint>"
              "<CreatureSpawner><Att Name=\"Name\" Val=\"Nest\"/><Att Name=\"TypeName\" Val=\"CreatureSpawner\"/>"
              "<Att Name=\"NetworkID\" Val=\"60\"/>"
              "<Att Name=\"InitialState\" Val=\"1\"/><Att Name=\"Enabled\" Val=\"0\"/>"
              "<Att Name=\"DistributionType\" Val=\"Point\"/><Att Name=\"CreatureType\" Val=\"Zombie_Base\"/>"
              "<Att Name=\"MaxCreaturesToSpawn\" Val=\"1\"/><Att Name=\"TimerThreashold\" Val=\"0\"/>"
              "</CreatureSpawner>"
              "<AreaTrigger><Att Name=\"Name\" Val=\"Gate\"/><Att Name=\"TypeName\" Val=\"AreaTrigger\"/>"
              "<Att Name=\"InitialState\" Val=\"1\"/>"
              "<Att Name=\"ConditionToCheck\" Val=\"All players alive\"/>"
              "<Att Name=\"OnEnter\" Val=\"gateEntered = 1\"/></AreaTrigger>"
              "<ConditionTrigger><Att Name=\"Name\" Val=\"When\"/><Att Name=\"TypeName\" Val=\"ConditionTrigger\"/>"
              "<Att Name=\"InitialState\" Val=\"1\"/>"
              "<Att Name=\"Condition\" Val=\"gateEntered == 1\"/><Att Name=\"Script\" Val=\"whenRan = 1\"/>"
              "<Att Name=\"Frequency\" Val=\"0\"/></ConditionTrigger>"
              "<TimerTrigger><Att Name=\"Name\" Val=\"Tick\"/><Att Name=\"TypeName\" Val=\"TimerTrigger\"/>"
              "<Att Name=\"InitialState\" Val=\"1\"/>"
              "<Att Name=\"InitialTimerThreshold\" Val=\"0.05\"/><Att Name=\"Script\" Val=\"ticked = 1\"/>"
              "</TimerTrigger>"
              "<Teleporter><Att Name=\"Name\" Val=\"Door\"/><Att Name=\"TypeName\" Val=\"Teleporter\"/>"
              "<Att Name=\"Destination\" Val=\"Door2\"/>"
              "<Att Name=\"InitialState\" Val=\"1\"/></Teleporter>"
              "<Teleporter><Att Name=\"Name\" Val=\"Door2\"/><Att Name=\"TypeName\" Val=\"Teleporter\"/>"
              "<Att Name=\"Pos\" Val=\"(9,0,9)\"/></Teleporter>");
    LoadSceneFile("level.scene");
    auto* nest = dynamic_cast<CreatureSpawner*>(scene->FindObject("Nest"));
    ASSERT_NE(nest, nullptr);
    EXPECT_FALSE(nest->IsEnabled()) << "InitialState decides, at the restart";
    // The name Zombie_Base from the file has been turned into its type number.
    EXPECT_EQ(nest->GetCreatureType(), 5);
    ASSERT_NE(dynamic_cast<AreaTrigger*>(scene->FindObject("Gate")), nullptr);
    ASSERT_NE(dynamic_cast<Teleporter*>(scene->FindObject("Door")), nullptr);
    // The start point is the small checkpoint's own place.
    EXPECT_EQ(Game::StartPoint(), (Vector3{30.0f, 0.0f, 40.0f}));
    // Loading alone starts nothing; the restart applies InitialState to each object. The loop runs
    // over a copy of the actor list.
    for (GameActor* actor : Map::CopyGameActors())
        actor->Restart();
    EXPECT_TRUE(nest->IsEnabled());
    // Six frames are 0.1 s, past the timer's 0.05 s. They also leave room for a chain: with no
    // players the gate's condition holds at once, its script sets gateEntered, and the condition
    // trigger can then run its own script.
    Frames(6);
    // MaxCreaturesToSpawn is 1, so the spawner stops after the first although its timer threshold
    // is 0.
    EXPECT_EQ(nest->GetSpawnedCount(), 1u);
    EXPECT_EQ(Global("gateEntered or 0"), 1.0);
    EXPECT_EQ(Global("whenRan or 0"), 1.0);
    EXPECT_EQ(Global("ticked or 0"), 1.0);
}

} // namespace Keystone::Test
