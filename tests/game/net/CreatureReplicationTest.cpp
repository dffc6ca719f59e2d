// A creature chasing a walking player, run once as the host runs it and once as a client's copy
// fed the host's packets: the two must stand in the same place at the same moment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "game/ai/AIState.h"
#include "game/net/ActorPackets.h"
#include "game/ai/AIController.h"
#include "game/ai/AIManager.h"
#include "game/map/Map.h"
#include "tests/game/actors/ActorsTestSupport.h"

namespace Keystone::Test
{

namespace
{

// What the host hands to the session, with the host's clock at the moment it was handed over.
struct CreatureTrackSink : IPacketSink
{
    bool SendTo(uint64_t, const uint8_t* data, std::size_t size) override
    {
        Keep(data, size);
        return true;
    }
    std::size_t Broadcast(const uint8_t* data, std::size_t size, uint64_t) override
    {
        Keep(data, size);
        return 1;
    }
    void Keep(const uint8_t* data, std::size_t size) { packets.push_back({now, {data, data + size}}); }

    struct Timed
    {
        double at = 0.0;
        std::vector<uint8_t> bytes;
    };
    double now = 0.0;
    std::vector<Timed> packets;
};

constexpr int32_t kTrackCreatureID = 400;
constexpr int32_t kTrackPlayerID = 20;

// Where the player stands at a moment: it walks across the field at a steady pace and turns
// once, so that the creature keeps chasing.
Vector2 TrackPlayerAt(double t)
{
    const auto s = static_cast<float>(t);
    if (s < 4.0f)
        return {-10.0f + 3.0f * s, 12.0f};
    return {2.0f, 12.0f - 3.0f * (s - 4.0f)};
}

} // namespace

class CreatureReplicationTest : public ActorsSceneFixture
{
protected:
    CreatureReplicationTest() : ActorsSceneFixture({.skins = true}) {}

    void SetUp() override
    {
        ActorsSceneFixture::SetUp();
        ai->SetEnabled(true);
        ai->SetPathTaskInline(true); // the AI state goes out from the AI's update, as without a renderer
        // The demo's way of dressing a creature and its actions: standing and walking (one walk
        // animation), coupled, the walk above the stand.
        scripts->RunNow("function SetCreatureValues(t) end\n"
                        "function LaunchActionFX() end\n"
                        "function LoadCreatureModel(t, v) this.Model = 'Chain' end\n"
                        "local A = gActionsManager\n"
                        "for _, t in ipairs({5, 96}) do\n"
                        "  A.RegisterModel(t)\n"
                        "  local idle = A.RegisterAction(0, t)\n"
                        "  idle.AddAnimation(0)\n"
                        "  idle.LoopedAnim = true\n"
                        "  idle.AddCouple(1)\n"
                        "  local walk = A.RegisterAction(1, t)\n"
                        "  walk.AddAnimation(1)\n"
                        "  walk.LoopedAnim = true\n"
                        "  walk.Priority = 2\n"
                        "  walk.AddCouple(0)\n"
                        "end\n"
                        "A.SortActions()\n"
                        "A.Initialize()\n",
                        nullptr);
        game->Set("GameType", SValue::FromInt(Game::kGameTypeNetwork));
        network->SetInGame(true);
        network->SetPacketSink(&sink);
    }
    void TearDown() override
    {
        network->SetPacketSink(nullptr);
        network->SetRole(NetworkRole::Offline);
        network->SetInGame(false);
        game->Set("GameType", SValue::FromInt(0));
        ActorsSceneFixture::TearDown();
    }
    static AIController* AI(Character* c) { return c->GetAIController(); }
    static void Place(Character* c, float x, float z) { c->Set("Pos", SValue::FromVector3({x, 0.0f, z})); }

    // One machine's creature and the player it chases, joined at their starting places.
    void JoinPair()
    {
        player = Join("Hero", kTrackPlayerID, 96, 1, TrackPlayerAt(0.0));
        player->Set("AIType", SValue::FromInt(0));
        game->GetPlayerSlot(0).character = player;
        creature = Join("Walker", kTrackCreatureID, 5, 0, {20.0f, -6.0f});
        creature->Set("Speed", SValue::FromFloat(5.5f));
        creature->Set("AwarenessRadius", SValue::FromFloat(250.0f));
        creature->Set("AIType", SValue::FromInt(2)); // melee, walking: wanders until it has a target
    }
    Character* Join(const char* name, int32_t id, int32_t type, int32_t team, const Vector2& at)
    {
        auto* c = Make<Character>("Character", name);
        c->Set("CreatureType", SValue::FromInt(type));
        c->Set("NetworkID", SValue::FromInt(id));
        c->Set("TeamID", SValue::FromInt(team));
        c->Set("Pos", SValue::FromVector3({at.x, 0.0f, at.y}));
        scene->AddObject(c);
        Frame();
        return c;
    }
    void LeavePair()
    {
        game->GetPlayerSlot(0).character = nullptr;
        scene->RemoveObject(creature);
        scene->RemoveObject(player);
        Frame();
        Frame();
        creature = nullptr;
        player = nullptr;
    }
    // One frame of a machine at the clock's moment: the player where it walks, the AI, then the
    // scene.
    void StepMachine(double t)
    {
        const Vector2 p = TrackPlayerAt(t);
        Place(player, p.x, p.y);
        ai->Update();
        Frame();
    }
    Vector2 CreatureAt() const { return creature->GetGroundPos(); }

    CreatureTrackSink sink;
    Character* player = nullptr;
    Character* creature = nullptr;
};

// The host steps at 60 frames a second and sends as it does in play; the client steps at 20 (and
// again at 8), receiving each packet a tenth of a second after it left. After the first seconds the client's
// copy of a quick creature stands within about a unit of where the host's stood at the same
// moment (a copy pulled back to each report's place trailed by the report's age: 1.9 units).
TEST_F(CreatureReplicationTest, TheClientsCopyWalksWithTheHostsCreature)
{
    constexpr double kRun = 7.0;
    constexpr double kHostFrame = 1.0 / 60.0;
    constexpr double kLatency = 0.1;
    // The client's pace, and how near its copy keeps: a slow client steps its copy's walk, its
    // turns and its choice of actions a frame at a time, so at 8 frames a second the copy walks on
    // up to a frame past where the host's creature stopped to strike before the strike reaches it.
    const struct
    {
        double frame;
        float within;
    } clients[] = {{1.0 / 20.0, 1.25f}, {1.0 / 8.0, 2.5f}};

    // The host: it decides and sends.
    network->SetRole(NetworkRole::Host);
    Game::SetFixedFrameSeconds(static_cast<float>(kHostFrame));
    JoinPair();
    std::vector<Vector2> hostTrack; // one place per host frame
    double t = 0.0;
    for (int frame = 0; t < kRun; ++frame)
    {
        t = frame * kHostFrame;
        sink.now = t;
        StepMachine(t);
        hostTrack.push_back(CreatureAt());
    }
    ASSERT_NE(AI(creature)->GetTargetActor(), nullptr);
    const Vector2 hostEnd = hostTrack.back();
    const Vector2 hostStart{20.0f, -6.0f};
    ASSERT_GT(std::hypot(hostEnd.x - hostStart.x, hostEnd.y - hostStart.y), 8.0f) << "the host's creature walked";
    ASSERT_FALSE(sink.packets.empty());
    LeavePair();

    // The client: its copies, fed what the host sent once it has travelled.
    network->SetRole(NetworkRole::Client);
    const std::vector<CreatureTrackSink::Timed> sent = sink.packets;
    sink.packets.clear();
    for (const auto& client : clients)
    {
        const double clientFrame = client.frame;
        Game::SetFixedFrameSeconds(static_cast<float>(clientFrame));
        JoinPair();
        std::size_t next = 0;
        float worst = 0.0f;
        double worstAt = 0.0;
        int compared = 0;
        t = 0.0;
        for (int frame = 0; t < kRun - clientFrame; ++frame)
        {
            t = frame * clientFrame;
            while (next < sent.size() && sent[next].at + kLatency <= t)
            {
                const std::vector<uint8_t>& bytes = sent[next].bytes;
                if (!bytes.empty() && (bytes[0] == ActorPackets::PACKET_AI_STATE ||
                                       bytes[0] == ActorPackets::PACKET_ACTOR_FLAGS ||
                                       bytes[0] == ActorPackets::PACKET_CHARACTER_INPUT))
                    ActorPackets::ReceivePacket(bytes.data(), bytes.size());
                ++next;
            }
            StepMachine(t);
            // The copy stands until the host's first AI state (0.6 s in), the host's creature
            // walking on meanwhile, and then catches up.
            if (t < 3.5)
                continue;
            const std::size_t hostFrame = static_cast<std::size_t>(std::lround(t / kHostFrame));
            ASSERT_LT(hostFrame, hostTrack.size());
            const Vector2 h = hostTrack[hostFrame];
            const Vector2 c = CreatureAt();
            const float apart = std::hypot(h.x - c.x, h.y - c.y);
            ++compared;
            if (apart > worst)
            {
                worst = apart;
                worstAt = t;
            }
        }
        EXPECT_GT(compared, int(3.0 / clientFrame));
        std::printf("creature copy at %.0f frames a second: farthest %.2f units from the host's at %.2f s\n",
                    1.0 / clientFrame, worst, worstAt);
        EXPECT_LT(worst, client.within) << "at " << worstAt << " s, " << 1.0 / clientFrame << " frames a second";
        LeavePair();
    }
}

// A copy the host's spawn packet made has nothing of its own to go by: until the host's first AI
// state for it arrives it stands where the host's packets put it (the spawn place, then the place
// the host reports), with the running actions the host sent, rather than choosing a walk of its
// own; once the AI state comes it walks with the host's creature. Here the host's first AI state
// reaches the client a full second late.
TEST_F(CreatureReplicationTest, ANewCopyWaitsForTheHostsFirstAIState)
{
    constexpr double kFrame = 1.0 / 60.0;
    constexpr double kLatency = 0.1;
    constexpr double kSilence = 1.0; // no AI state reaches the client before this moment
    constexpr double kRun = 3.0;
    constexpr float kStill = 0.3f; // how far a waiting copy may drift from where it was put
    const Vector2 spawnAt{20.0f, -6.0f};
    const Vector2 playerAt{4.0f, -6.0f};
    // A walking melee creature: it wanders until it has a target, and the host gives it the player.
    scripts->RunNow("function SetCreatureValues(t)\n"
                    "  if t == 5 then AIType = 2 Speed = 5.5 AwarenessRadius = 250 TeamID = 0 end\n"
                    "end\n",
                    nullptr);
    Game::SetFixedFrameSeconds(static_cast<float>(kFrame));
    const auto joinPlayer = [&]
    {
        player = Join("Hero", kTrackPlayerID, 96, 1, playerAt);
        player->Set("AIType", SValue::FromInt(0));
        game->GetPlayerSlot(0).character = player;
    };

    // The host spawns the creature and runs it: it turns to the player and walks west.
    network->SetRole(NetworkRole::Host);
    joinPlayer();
    sink.packets.clear(); // the player's own
    creature = game->SpawnCreature(Vector3{spawnAt.x, 0.0f, spawnAt.y}, 0.0f, 5, 0, 0);
    ASSERT_NE(creature, nullptr);
    const int32_t id = creature->GetNetworkID();
    std::vector<Vector2> hostTrack;
    for (int frame = 0; frame * kFrame < kRun; ++frame)
    {
        sink.now = frame * kFrame;
        ai->Update();
        Frame();
        hostTrack.push_back(CreatureAt());
    }
    ASSERT_LT(hostTrack.back().x, spawnAt.x - 8.0f) << "the host's creature walked west";
    const std::vector<CreatureTrackSink::Timed> sent = sink.packets;
    sink.packets.clear();
    ASSERT_FALSE(sent.empty());
    ASSERT_EQ(sent[0].bytes[0], NetworkManager::kPacketSpawnCreature);
    LeavePair();

    // The client: once with no more than the spawn before the AI state, once with the host's
    // running actions (its walk) and a report of its creature's place too.
    network->SetRole(NetworkRole::Client);
    for (const bool withFlagsAndPlace : {false, true})
    {
        SCOPED_TRACE(withFlagsAndPlace ? "running actions and place" : "the spawn alone");
        joinPlayer();
        ASSERT_TRUE(network->ReceiveSpawnPacket(sent[0].bytes.data(), sent[0].bytes.size()));
        // The place report: where the host's creature stood a fifth of a second in.
        const Vector2 reported = hostTrack[static_cast<std::size_t>(std::lround(0.2 / kFrame))];
        ActorPackets::CharacterInput place;
        place.characterID = static_cast<uint32_t>(id);
        place.x = reported.x;
        place.z = reported.y;
        const std::vector<uint8_t> placeBytes = ActorPackets::WriteCharacterInput(place);
        bool placeGiven = false;
        bool heard = false;
        Vector2 anchor = spawnAt;
        float allowed = kStill;
        float worstDrift = -1.0f;
        double worstAt = 0.0;
        std::size_t next = 1;
        creature = nullptr;
        double t = 0.0;
        for (int frame = 0; frame * kFrame < kRun; ++frame)
        {
            t = frame * kFrame;
            while (next < sent.size() && sent[next].at + kLatency <= t)
            {
                const std::vector<uint8_t>& bytes = sent[next].bytes;
                const bool aiState = bytes[0] == ActorPackets::PACKET_AI_STATE;
                if (aiState && t < kSilence)
                    break; // held back: what follows it waits too, as on a reliable channel
                if (aiState || (withFlagsAndPlace && bytes[0] == ActorPackets::PACKET_ACTOR_FLAGS))
                    ActorPackets::ReceivePacket(bytes.data(), bytes.size());
                heard = heard || aiState;
                ++next;
            }
            if (withFlagsAndPlace && !placeGiven && t >= 0.2 + kLatency && creature != nullptr)
            {
                ASSERT_TRUE(ActorPackets::ReceivePacket(placeBytes.data(), placeBytes.size()));
                placeGiven = true;
                const Vector2 c = CreatureAt();
                anchor = reported;
                allowed = std::hypot(c.x - anchor.x, c.y - anchor.y) + kStill;
            }
            ai->Update();
            Frame();
            if (creature == nullptr)
            {
                GameActor* copy = Map::FindGameActor(id);
                creature = copy != nullptr ? copy->AsCharacter() : nullptr;
                ASSERT_NE(creature, nullptr) << "the spawn packet made the copy";
            }
            if (heard)
                continue;
            const Vector2 c = CreatureAt();
            const float drift = std::hypot(c.x - anchor.x, c.y - anchor.y) - allowed;
            if (drift > worstDrift)
            {
                worstDrift = drift;
                worstAt = t;
            }
        }
        ASSERT_TRUE(heard);
        EXPECT_LE(worstDrift, 0.0f) << "the copy went its own way before the host's AI state, at " << worstAt
                                    << " s";
        if (withFlagsAndPlace)
            EXPECT_TRUE(placeGiven);
        // Then it follows the host's creature.
        const Vector2 h =
            hostTrack[std::min(hostTrack.size() - 1, static_cast<std::size_t>(std::lround(t / kFrame)))];
        const Vector2 c = CreatureAt();
        const float apart = std::hypot(h.x - c.x, h.y - c.y);
        std::printf("new copy: %.2f units past where it was put before the AI state, %.2f from the host's "
                    "at %.2f s\n",
                    worstDrift + kStill, apart, t);
        EXPECT_LT(apart, 1.5f) << "the copy follows the host's creature";
        LeavePair();
    }
}

} // namespace Keystone::Test
