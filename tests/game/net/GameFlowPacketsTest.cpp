// The game flow between machines, seen from one game in a level: the host's mission start with
// its loaded reports and player slots, a client's INIT_GAME and PLAYER_SLOT, the per-player values,
// the flow's game events and who may send them. Puppet machines are sender ids whose packets the
// test writes; what this game sends is kept by a sink.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "game/actors/Player.h"
#include "game/flow/ObjectiveSystem.h"
#include "tests/game/actors/ActorsTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestStream.h"

namespace Keystone::Test
{
namespace
{

constexpr uint64_t kHost = 500;
constexpr uint64_t kAnn = 501;
constexpr uint64_t kBob = 502;
constexpr uint64_t kStranger = 599;

struct FlowSink : IPacketSink
{
    bool SendTo(uint64_t peer, const uint8_t* data, std::size_t size) override
    {
        packets.emplace_back(data, data + size);
        peers.push_back(peer);
        return true;
    }
    std::size_t Broadcast(const uint8_t* data, std::size_t size, uint64_t except) override
    {
        packets.emplace_back(data, data + size);
        peers.push_back(except);
        return 1;
    }
    std::vector<std::vector<uint8_t>> Take(uint8_t id)
    {
        std::vector<std::vector<uint8_t>> found;
        for (const auto& packet : packets)
        {
            if (!packet.empty() && packet[0] == id)
                found.push_back(packet);
        }
        return found;
    }
    std::vector<std::vector<uint8_t>> packets;
    std::vector<uint64_t> peers;
};

std::vector<uint8_t> FlowEvent(uint8_t code, uint64_t argument)
{
    TestStream s;
    s.WriteU8(NetworkManager::PACKET_GAME_EVENT);
    s.WriteU8(code);
    s.WriteU64(argument);
    return s.GetBytes();
}

std::vector<uint8_t> FlowValue(uint32_t characterID, uint8_t kind, float value)
{
    TestStream s;
    s.WriteU8(NetworkManager::PACKET_TABLEBOARD_VALUE);
    s.WriteU32(characterID);
    s.WriteU8(kind);
    s.WriteFloat(value);
    return s.GetBytes();
}

// Game event 7 with a results block of `count` players (the list's size when -1) holding the
// list's records; no block at all with `block` false.
std::vector<uint8_t> FlowMissionEnd(uint64_t won, const std::vector<NetworkManager::MissionResult>& results,
                                    bool block = true, int count = -1)
{
    TestStream s;
    s.WriteU8(NetworkManager::PACKET_GAME_EVENT);
    s.WriteU8(NetworkManager::GAME_EVENT_MISSION_END);
    s.WriteU64(won);
    if (!block)
        return s.GetBytes();
    s.WriteU8(static_cast<uint8_t>(count < 0 ? results.size() : static_cast<std::size_t>(count)));
    for (const NetworkManager::MissionResult& result : results)
    {
        s.WriteU64(result.player);
        s.WriteU32(result.score);
        s.WriteU32(result.kills);
    }
    return s.GetBytes();
}

struct SlotFields
{
    uint32_t id = 0;
    uint64_t owner = 0;
    uint8_t character = 96;
    uint8_t team = 1;
    uint8_t variant = 0;
    float x = 0.0f, y = 0.0f, z = 0.0f;
    uint32_t lives = 3;
    uint32_t slot = 0;
};

std::vector<uint8_t> FlowSlot(const SlotFields& f)
{
    TestStream s;
    s.WriteU8(NetworkManager::PACKET_PLAYER_SLOT);
    s.WriteU32(f.id);
    s.WriteU64(f.owner);
    s.WriteU8(f.character);
    s.WriteU8(f.team);
    s.WriteU8(f.variant);
    s.WriteFloat(f.x);
    s.WriteFloat(f.y);
    s.WriteFloat(f.z);
    s.WriteU32(f.lives);
    s.WriteU32(f.slot);
    return s.GetBytes();
}

SlotFields ReadFlowSlot(const std::vector<uint8_t>& bytes)
{
    BitStream in(bytes.data(), bytes.size());
    in.ReadBits(8);
    SlotFields f;
    in.ReadU32(f.id);
    in.ReadU64(f.owner);
    in.ReadU8(f.character);
    in.ReadU8(f.team);
    in.ReadU8(f.variant);
    in.ReadFloat(f.x);
    in.ReadFloat(f.y);
    in.ReadFloat(f.z);
    in.ReadU32(f.lives);
    in.ReadU32(f.slot);
    EXPECT_FALSE(in.Failed());
    return f;
}

std::vector<uint8_t> FlowInitGame(uint32_t difficulty, uint32_t map, const std::string& scene)
{
    TestStream s;
    s.WriteU8(NetworkManager::PACKET_INIT_GAME);
    s.WriteU32(difficulty);
    s.WriteU32(map);
    s.WriteString(scene);
    return s.GetBytes();
}

std::vector<uint8_t> FlowChat(const std::string& line)
{
    TestStream s;
    s.WriteU8(NetworkManager::PACKET_CHAT);
    s.WriteString(line);
    return s.GetBytes();
}

std::vector<uint8_t> FlowPlayerInfo(uint64_t id, uint8_t state, uint8_t character, uint8_t team, uint8_t variant,
                                    bool inMission)
{
    TestStream s;
    s.WriteU8(NetworkManager::PACKET_PLAYER_INFO);
    s.WriteU64(id);
    s.WriteString("P" + std::to_string(id));
    s.WriteU8(state);
    s.WriteU8(character);
    s.WriteU8(team);
    s.WriteU8(variant);
    s.WriteFloat(0.0f);
    s.WriteBit(inMission);
    return s.GetBytes();
}

struct InfoFields
{
    uint64_t id = 0;
    int state = 0;
    int character = 0;
    int team = 0;
    bool inMission = false;
    bool operator==(const InfoFields&) const = default;
};

InfoFields ReadFlowPlayerInfo(const std::vector<uint8_t>& bytes)
{
    BitStream in(bytes.data(), bytes.size());
    in.ReadBits(8);
    InfoFields f;
    std::string name;
    uint8_t state = 0, character = 0, team = 0, variant = 0;
    float score = 0.0f;
    in.ReadU64(f.id);
    in.ReadString(name);
    in.ReadU8(state);
    in.ReadU8(character);
    in.ReadU8(team);
    in.ReadU8(variant);
    in.ReadFloat(score);
    f.inMission = in.ReadBit();
    EXPECT_FALSE(in.Failed());
    f.state = state;
    f.character = character;
    f.team = team;
    return f;
}

std::ostream& operator<<(std::ostream& out, const InfoFields& f)
{
    return out << "{state " << f.state << ", character " << f.character << ", team " << f.team
               << (f.inMission ? ", in mission}" : "}");
}

NetworkManager::TableBoardEntry FlowEntry(uint64_t id, int8_t character, int8_t team = 1, int8_t variant = 0)
{
    NetworkManager::TableBoardEntry entry;
    entry.steamID = id;
    entry.name = "P" + std::to_string(id);
    entry.character = character;
    entry.team = team;
    entry.variant = variant;
    entry.state = 2;
    return entry;
}

} // namespace

class GameFlowPacketsTest : public ActorsSceneFixture
{
protected:
    GameFlowPacketsTest() : ActorsSceneFixture({.players = true, .weapons = true}) {}

    void TearDown() override
    {
        network->SetPacketSink(nullptr);
        network->Disconnect();
        network->SetLocalUserID(0);
        ActorsSceneFixture::TearDown();
    }

    // This game hosts Ann and Bob (and itself), each described, in the lobby.
    void HostThree()
    {
        network->SetLocalUserID(kHost);
        network->SetSession(true, true);
        network->SetPacketSink(&sink);
        network->AddPlayer(FlowEntry(kHost, 96));
        network->AddPlayer(FlowEntry(kAnn, 97));
        network->AddPlayer(FlowEntry(kBob, 98));
    }
    // This game is a client of kHost, in a mission.
    void JoinAsAnn()
    {
        network->SetLocalUserID(kAnn);
        network->SetSession(false, true);
        network->SetHostSteamID(kHost);
        network->SetPacketSink(&sink);
        network->AddPlayer(FlowEntry(kHost, 96));
        network->AddPlayer(FlowEntry(kAnn, 97));
        network->SetInGame(true);
    }
    bool Dispatch(uint64_t sender, const std::vector<uint8_t>& bytes)
    {
        return network->DispatchPacket(sender, bytes.data(), bytes.size());
    }
    // The clients' word after INIT_GAME: in the mission, started.
    void ClientsStarted()
    {
        for (uint64_t id : {kAnn, kBob})
        {
            network->FindPlayer(id)->inMission = true;
            network->FindPlayer(id)->state = 3;
        }
        network->SortTableBoard();
    }
    // The host's mission has loaded: it waits for the others.
    void HostLoaded()
    {
        game->SetState(Game::GS_WAITING_FOR_GAME);
        network->UpdateGameFlow(0);
    }

    FlowSink sink;
};

TEST_F(GameFlowPacketsTest, ThreePlayersStartOnlyOnceBothClientsLoadedInSlotsOfTableOrder)
{
    HostThree();
    network->StartGame();
    EXPECT_TRUE(network->IsInGame());
    ASSERT_EQ(sink.Take(NetworkManager::PACKET_INIT_GAME).size(), 1u);
    EXPECT_EQ(network->GetLocalPlayer()->state, 3);
    EXPECT_TRUE(network->GetLocalPlayer()->inMission);
    EXPECT_EQ(network->GetStartedPlayers().size(), 3u);
    ClientsStarted();

    HostLoaded();
    EXPECT_TRUE(Dispatch(kBob, FlowEvent(0, 0)));
    network->UpdateGameFlow(0);
    EXPECT_EQ(game->GetState(), Game::GS_WAITING_FOR_GAME) << "Ann has not loaded";
    EXPECT_TRUE(sink.Take(NetworkManager::PACKET_PLAYER_SLOT).empty());

    EXPECT_TRUE(Dispatch(kAnn, FlowEvent(0, 0)));
    network->UpdateGameFlow(0);
    EXPECT_EQ(game->GetState(), Game::GS_GAME);
    const auto slots = sink.Take(NetworkManager::PACKET_PLAYER_SLOT);
    ASSERT_EQ(slots.size(), 3u);
    const uint64_t owners[] = {kHost, kAnn, kBob};
    const uint8_t characters[] = {96, 97, 98};
    for (uint32_t i = 0; i < 3; ++i)
    {
        const SlotFields f = ReadFlowSlot(slots[i]);
        EXPECT_EQ(f.slot, i);
        EXPECT_EQ(f.owner, owners[i]);
        EXPECT_EQ(f.character, characters[i]);
        EXPECT_EQ(f.lives, 3u);
        const PlayerSlot& slot = game->GetPlayerSlot(static_cast<int32_t>(i));
        ASSERT_NE(slot.character, nullptr) << i;
        EXPECT_EQ(static_cast<uint32_t>(slot.character->GetNetworkID()), f.id);
        EXPECT_EQ(slot.ownerId, owners[i]);
        EXPECT_EQ(slot.inputDevice, i == 0 ? 4 : 5);
    }
    EXPECT_EQ(game->GetLocalPlayerSlot(), 0);
    EXPECT_EQ(static_cast<uint32_t>(game->GetLocalPlayerID()), ReadFlowSlot(slots[0]).id);
    // The start event follows the slots, with the difficulty.
    const auto events = sink.Take(NetworkManager::PACKET_GAME_EVENT);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), FlowEvent(1, static_cast<uint64_t>(game->GetDifficulty())));
}

TEST_F(GameFlowPacketsTest, APlayerRemovedBeforeLoadingDoesNotHoldTheStart)
{
    HostThree();
    network->StartGame();
    ClientsStarted();
    HostLoaded();
    EXPECT_TRUE(Dispatch(kAnn, FlowEvent(0, 0)));
    network->RemoveClient(kBob);
    network->UpdateGameFlow(0);
    EXPECT_EQ(game->GetState(), Game::GS_GAME);
    EXPECT_EQ(sink.Take(NetworkManager::PACKET_PLAYER_SLOT).size(), 2u);
    EXPECT_FALSE(game->GetPlayerSlot(2).IsOccupied());
}

TEST_F(GameFlowPacketsTest, AClientFollowsInitGameSlotsAndTheStartFromItsHost)
{
    scripts->RunNow("gGame.SetMapList(StructFromTable({'alpha','C','beta','C'}))", nullptr);
    JoinAsAnn();
    network->SetInGame(false);
    EXPECT_TRUE(Dispatch(kHost, FlowInitGame(1, 1, "beta")));
    EXPECT_TRUE(network->IsInGame());
    EXPECT_EQ(game->GetSceneName(), "beta");
    EXPECT_EQ(game->GetCurrentMapIndex(), 1u);
    EXPECT_EQ(game->GetDifficulty(), 1);
    EXPECT_EQ(network->GetLocalPlayer()->state, 3);
    ASSERT_EQ(network->GetSentPlayerInfo().size(), 0u); // not recording
    ASSERT_FALSE(sink.Take(NetworkManager::PACKET_PLAYER_INFO).empty());

    // Play cannot start before the mission loaded.
    EXPECT_FALSE(Dispatch(kHost, FlowEvent(1, 2)));
    EXPECT_EQ(game->GetState(), Game::GS_LOADING);
    game->SetState(Game::GS_WAITING_FOR_GAME);
    EXPECT_TRUE(Dispatch(kHost, FlowSlot({.id = 40, .owner = kHost, .character = 96, .x = 5.0f, .slot = 0})));
    EXPECT_TRUE(Dispatch(kHost, FlowSlot({.id = 41, .owner = kAnn, .character = 97, .x = -5.0f, .slot = 1})));
    // Told twice, one character.
    EXPECT_TRUE(Dispatch(kHost, FlowSlot({.id = 41, .owner = kAnn, .character = 97, .x = -5.0f, .slot = 1})));
    EXPECT_EQ(game->GetPlayerSlot(0).inputDevice, 5);
    EXPECT_EQ(game->GetPlayerSlot(1).inputDevice, 4);
    ASSERT_NE(game->GetPlayerSlot(1).character, nullptr);
    EXPECT_EQ(game->GetPlayerSlot(1).character->GetNetworkID(), 41);
    EXPECT_EQ(game->GetLocalPlayerSlot(), 1);
    EXPECT_EQ(game->GetLocalPlayerID(), 41);
    EXPECT_GT(network->GetNextNetworkID(), 41u);

    EXPECT_TRUE(Dispatch(kHost, FlowEvent(1, 2)));
    EXPECT_EQ(game->GetState(), Game::GS_GAME);
    EXPECT_EQ(game->GetDifficulty(), 2);
}

// A mission this game cannot play (a difficulty, map or scene outside its own list, or a packet cut
// short) is not waited out in the lobby: the client says why, leaves the lobby, and tells the
// host, which then starts without it.
TEST_F(GameFlowPacketsTest, AClientThatCannotPlayTheHostsMissionSaysWhyAndLeaves)
{
    scripts->RunNow("gGame.SetMapList(StructFromTable({'alpha','C','beta','C'}))", nullptr);
    auto cut = FlowInitGame(1, 1, "beta");
    cut.resize(6);
    struct Case
    {
        const char* what;
        std::vector<uint8_t> packet;
    };
    const Case cases[] = {
        {"a map outside the list", FlowInitGame(1, 2, "beta")},
        {"a scene not the entry's", FlowInitGame(1, 1, "../../secret")},
        {"a difficulty outside the list", FlowInitGame(7, 1, "beta")},
        {"cut short", cut},
    };
    for (const Case& c : cases)
    {
        JoinAsAnn();
        network->SetInGame(false);
        game->SetState(Game::GS_MENU);
        GameGUI::SetMenuState(GameGUI::MMS_LOBBY);
        GameGUI::ClosePopup();
        sink.packets.clear();
        LogCapture log;
        EXPECT_FALSE(Dispatch(kHost, c.packet)) << c.what;
        EXPECT_TRUE(log.Contains("INIT_GAME")) << c.what;
        EXPECT_FALSE(network->IsConnected()) << c.what;
        EXPECT_FALSE(network->IsInGame()) << c.what;
        EXPECT_TRUE(network->GetTableBoard().empty()) << c.what;
        EXPECT_EQ(game->GetState(), Game::GS_MENU) << c.what;
        EXPECT_EQ(GameGUI::GetMenuState(), GameGUI::MMS_JOIN_GAME) << c.what;
        EXPECT_EQ(GameGUI::GetPopup(), "MissionNotAvailable") << c.what;
        EXPECT_EQ(sink.packets, std::vector<std::vector<uint8_t>>{{NetworkManager::PACKET_DISCONNECT}}) << c.what;
    }
    GameGUI::ClosePopup();
    GameGUI::SetMenuState(0);
}

// The host, told by such a client that it leaves, starts with the others.
TEST_F(GameFlowPacketsTest, TheHostStartsWithoutAClientThatLeftInsteadOfLoading)
{
    HostThree();
    network->StartGame();
    EXPECT_TRUE(Dispatch(kAnn, FlowPlayerInfo(kAnn, 3, 97, 1, 0, true)));
    HostLoaded();
    EXPECT_TRUE(Dispatch(kAnn, FlowEvent(0, 0)));
    network->UpdateGameFlow(0);
    EXPECT_EQ(game->GetState(), Game::GS_WAITING_FOR_GAME) << "Bob has neither loaded nor left";
    EXPECT_TRUE(Dispatch(kBob, {NetworkManager::PACKET_DISCONNECT}));
    network->UpdateGameFlow(0);
    EXPECT_EQ(game->GetState(), Game::GS_GAME);
    EXPECT_EQ(sink.Take(NetworkManager::PACKET_PLAYER_SLOT).size(), 2u);
}

TEST_F(GameFlowPacketsTest, PlayerSlotsOutOfRangeAreDropped)
{
    JoinAsAnn();
    game->SetState(Game::GS_WAITING_FOR_GAME);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const SlotFields bad[] = {
        {.id = 40, .owner = kHost, .slot = 4},
        {.id = 40, .owner = kHost, .character = 95},
        {.id = 40, .owner = kHost, .character = 106},
        {.id = 40, .owner = kHost, .team = 9},
        {.id = 40, .owner = kHost, .variant = 3},
        {.id = 40, .owner = kHost, .y = nan},
        {.id = 0, .owner = kHost},
        {.id = 40, .owner = kHost, .lives = 0xFFFFFFFFu},
    };
    for (const SlotFields& f : bad)
        EXPECT_FALSE(Dispatch(kHost, FlowSlot(f)));
    auto cut = FlowSlot({.id = 40, .owner = kHost});
    cut.resize(cut.size() - 1);
    EXPECT_FALSE(Dispatch(kHost, cut));
    for (int32_t i = 0; i < Game::kPlayerSlotCount; ++i)
        EXPECT_FALSE(game->GetPlayerSlot(i).IsOccupied()) << i;
}

TEST_F(GameFlowPacketsTest, PerPlayerValuesComeOnlyFromTheirOwnerAndStayInRange)
{
    HostThree();
    network->SetInGame(true);
    auto* ann = JoinCreature<Player>("Player", "Ann", 97, 20);
    PlayerSlot& slot = game->GetPlayerSlot(1);
    slot.character = ann;
    slot.characterType = 97;
    slot.ownerId = kAnn;
    sink.packets.clear();

    struct Case
    {
        uint64_t sender;
        uint8_t kind;
        float value;
        bool taken;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {kAnn, 2, 150.0f, true},   {kAnn, 2, -4.0f, true},     {kAnn, 2, nan, false},
        {kAnn, 0, 1e20f, true},    {kAnn, 1, -3.0f, true},     {kBob, 0, 5.0f, false},
        {kStranger, 0, 5.0f, false}, {kAnn, 9, 5.0f, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Dispatch(c.sender, FlowValue(20, c.kind, c.value)), c.taken) << c.sender << " " << int(c.kind);
    EXPECT_EQ(slot.ultraCharge, 0.0f);
    EXPECT_EQ(slot.score, 2147483520);
    EXPECT_EQ(slot.kills, 0);
    EXPECT_TRUE(Dispatch(kAnn, FlowValue(20, 2, 150.0f)));
    EXPECT_EQ(slot.ultraCharge, 100.0f);
    // What was taken went on to the others (never back), the rest nowhere.
    EXPECT_EQ(sink.Take(NetworkManager::PACKET_TABLEBOARD_VALUE).size(), 5u);
    for (uint64_t except : sink.peers)
        EXPECT_EQ(except, kAnn);
    LogCapture log;
    EXPECT_FALSE(Dispatch(kAnn, FlowValue(77, 0, 1.0f)));
    EXPECT_TRUE(log.Contains("!warning: player not found in tableboard."));
}

TEST_F(GameFlowPacketsTest, TheLocalPlayersChangedValuesGoOutOnceASecond)
{
    JoinAsAnn();
    game->Set("GameType", SValue::FromInt(Game::kGameTypeNetwork));
    auto* ann = JoinCreature<Player>("Player", "Ann", 97, 30);
    PlayerSlot& slot = game->GetPlayerSlot(2);
    slot.character = ann;
    slot.characterType = 97;
    slot.ownerId = kAnn;
    slot.kills = 4;
    sink.packets.clear();
    network->UpdateGameFlow(900000);
    EXPECT_TRUE(sink.packets.empty());
    network->UpdateGameFlow(200000);
    EXPECT_EQ(sink.Take(NetworkManager::PACKET_TABLEBOARD_VALUE),
              (std::vector<std::vector<uint8_t>>{FlowValue(30, 0, 0.0f), FlowValue(30, 1, 4.0f), FlowValue(30, 2, 0.0f)}));
    sink.packets.clear();
    slot.ultraCharge = 40.0f;
    network->UpdateGameFlow(1100000);
    EXPECT_EQ(sink.Take(NetworkManager::PACKET_TABLEBOARD_VALUE),
              (std::vector<std::vector<uint8_t>>{FlowValue(30, 2, 40.0f)}));
}

TEST_F(GameFlowPacketsTest, CharacterChangesInDeathmatchCycleVariantsAndNeverClash)
{
    HostThree();
    game->SetGameMode(Game::GM_DEATHMATCH);
    network->SetRecording(true);
    network->FindPlayer(kBob)->character = 98;
    network->FindPlayer(kBob)->variant = 0;
    NetworkManager::TableBoardEntry& ann = *network->FindPlayer(kAnn);
    ann.character = 97;
    ann.variant = 0;
    // Not in a game: code 4 counts at any time.
    EXPECT_TRUE(Dispatch(kAnn, FlowEvent(4, 1)));
    EXPECT_EQ(ann.variant, 1);
    EXPECT_TRUE(Dispatch(kAnn, FlowEvent(4, 1)));
    EXPECT_EQ(ann.variant, 2);
    EXPECT_EQ(ann.character, 97);
    // The next character is Bob's in variant 0: Ann takes 98's variant 1 instead.
    EXPECT_TRUE(Dispatch(kAnn, FlowEvent(4, 1)));
    EXPECT_EQ(ann.character, 98);
    EXPECT_EQ(ann.variant, 1);
    ASSERT_FALSE(network->GetSentPlayerInfo().empty());
    EXPECT_EQ(network->GetSentPlayerInfo().back().steamID, kAnn);
    // Backwards through 96 wraps to 105 (none), which clashes with nobody.
    EXPECT_TRUE(Dispatch(kAnn, FlowEvent(4, 0)));
    EXPECT_TRUE(Dispatch(kAnn, FlowEvent(4, 0)));
    EXPECT_EQ(ann.character, 97);
    // In co-op the character changes at once and skips a teammate's.
    game->SetGameMode(Game::GM_COOPERATIVE);
    ann.character = 97;
    EXPECT_TRUE(Dispatch(kAnn, FlowEvent(4, 1)));
    EXPECT_EQ(ann.character, 99);
    // Never relayed: the entry's PLAYER_INFO tells the others.
    EXPECT_TRUE(sink.Take(NetworkManager::PACKET_GAME_EVENT).empty());
    network->SetRecording(false);
}

// A client's PLAYER_INFO speaks for its own entry, and only where that entry is the client's to
// change: in the lobby its ready mark and a character nobody on its side has (the host's check);
// once a mission has started for it, only the mission's states in their order, the loaded one
// coming from its loaded report. What the host holds after each word is what everyone hears:
// the word passed on as it came, or, when the host kept something, the entry as it stands, sent
// to the client too.
TEST_F(GameFlowPacketsTest, AClientsPlayerInfoChangesOnlyWhatIsItsToChange)
{
    HostThree();
    network->FindPlayer(kAnn)->state = 1;
    LogCapture log;
    struct Step
    {
        const char* what;
        std::vector<uint8_t> info;
        InfoFields held;
        bool passedOn; // as it came, to the others only; else the host's entry, to everyone
    };
    auto step = [&](const Step& k)
    {
        sink.packets.clear();
        sink.peers.clear();
        Dispatch(kAnn, k.info);
        const NetworkManager::TableBoardEntry* ann = network->FindPlayer(kAnn);
        ASSERT_NE(ann, nullptr) << k.what;
        EXPECT_EQ((InfoFields{kAnn, ann->state, ann->character, ann->team, ann->inMission}), k.held) << k.what;
        ASSERT_EQ(sink.packets.size(), 1u) << k.what;
        EXPECT_EQ(ReadFlowPlayerInfo(sink.packets[0]), k.held) << k.what;
        EXPECT_EQ(sink.peers[0], k.passedOn ? kAnn : 0u) << k.what;
    };
    const Step lobby[] = {
        {"ready, with a free character", FlowPlayerInfo(kAnn, 2, 99, 1, 0, false), {kAnn, 2, 99, 1, false}, true},
        {"not ready again", FlowPlayerInfo(kAnn, 1, 99, 1, 0, false), {kAnn, 1, 99, 1, false}, true},
        {"Bob's character on Bob's side", FlowPlayerInfo(kAnn, 1, 98, 1, 0, false), {kAnn, 1, 99, 1, false}, false},
        {"started before any start", FlowPlayerInfo(kAnn, 3, 99, 1, 0, true), {kAnn, 1, 99, 1, false}, false},
        {"loaded before any start", FlowPlayerInfo(kAnn, 4, 99, 1, 0, true), {kAnn, 1, 99, 1, false}, false},
    };
    for (const Step& k : lobby)
        step(k);
    network->StartGame();
    const Step mission[] = {
        {"a character of its choice at the start", FlowPlayerInfo(kAnn, 3, 100, 1, 0, true),
         {kAnn, 3, 99, 1, true}, false},
        {"its start", FlowPlayerInfo(kAnn, 3, 99, 1, 0, true), {kAnn, 3, 99, 1, true}, true},
        {"loaded before its loaded report", FlowPlayerInfo(kAnn, 4, 99, 1, 0, true), {kAnn, 3, 99, 1, true}, false},
        {"another team", FlowPlayerInfo(kAnn, 3, 99, 2, 0, true), {kAnn, 3, 99, 1, true}, false},
    };
    for (const Step& k : mission)
        step(k);
    EXPECT_TRUE(Dispatch(kAnn, FlowEvent(0, 0)));
    EXPECT_EQ(network->FindPlayer(kAnn)->state, 4);
    const Step loaded[] = {
        {"loaded, as reported", FlowPlayerInfo(kAnn, 4, 99, 1, 0, true), {kAnn, 4, 99, 1, true}, true},
        {"back to ready", FlowPlayerInfo(kAnn, 2, 99, 1, 0, true), {kAnn, 4, 99, 1, true}, false},
        {"out of the mission", FlowPlayerInfo(kAnn, 4, 99, 1, 0, false), {kAnn, 4, 99, 1, true}, false},
        {"another character", FlowPlayerInfo(kAnn, 4, 101, 1, 0, true), {kAnn, 4, 99, 1, true}, false},
    };
    for (const Step& k : loaded)
        step(k);
    // Nor through the host's own character change.
    sink.packets.clear();
    EXPECT_FALSE(Dispatch(kAnn, FlowEvent(4, 1)));
    EXPECT_EQ(network->FindPlayer(kAnn)->character, 99);
    EXPECT_TRUE(sink.packets.empty());
    EXPECT_TRUE(log.Contains("packet 15 from 1f5 dropped"));
}

TEST_F(GameFlowPacketsTest, ClientEventsOfTheHostRemovePlayersAndEndTheMission)
{
    JoinAsAnn();
    game->Set("GameType", SValue::FromInt(Game::kGameTypeNetwork));
    network->AddPlayer(FlowEntry(kBob, 98));
    auto* bob = JoinCreature<Player>("Player", "Bob", 98, 50);
    PlayerSlot& slot = game->GetPlayerSlot(2);
    slot.character = bob;
    slot.characterType = 98;
    slot.ownerId = kBob;
    // From the host: Bob left; his entry and his slot go (his character is asked to die).
    ASSERT_TRUE(bob->GetActions().IsRemote());
    bob->GetActions().SetReceivedMotion(Vector2{1.0f, 0.0f}, Vector2{1.0f, 0.0f}, true);
    bob->GetActions().SetReceivedRequestMask(uint64_t(1) << CharacterActions::ACTION_MOVE);
    EXPECT_TRUE(Dispatch(kHost, FlowEvent(6, kBob)));
    EXPECT_EQ(network->FindPlayer(kBob), nullptr);
    EXPECT_FALSE(slot.IsOccupied());
    EXPECT_EQ(slot.character, nullptr);
    // His copy here runs only what his machine reports, which reports nothing more: the death
    // stands as if reported, and the copy stops walking.
    EXPECT_EQ(bob->GetActions().GetReceivedRequestMask(), uint64_t(1) << CharacterActions::ACTION_DIE);
    EXPECT_FALSE(bob->GetActions().IsReceivedMoving());
    // The mission is won.
    EXPECT_TRUE(Dispatch(kHost, FlowEvent(7, 1)));
    EXPECT_TRUE(game->IsMissionEndRequested());
    // The ending page.
    EXPECT_TRUE(Dispatch(kHost, FlowEvent(14, 0)));
    EXPECT_EQ(GameGUI::GetMenuState(), GameGUI::MMS_ENDING);
    GameGUI::SetMenuState(0);
    // From anyone else: nothing.
    EXPECT_FALSE(Dispatch(kStranger, FlowEvent(7, 1)));
}

// The host's respawn reaches a client as PLAYER_SLOT: the slot is in play again there at once,
// whatever respawn time the client's own clock gave it when the character died there.
TEST_F(GameFlowPacketsTest, AHostsRespawnPutsItsSlotInPlayOnAClient)
{
    JoinAsAnn();
    game->Set("GameType", SValue::FromInt(Game::kGameTypeNetwork));
    game->SetState(Game::GS_GAME);
    ASSERT_TRUE(Dispatch(kHost, FlowSlot({.id = 40, .owner = kHost, .character = 96, .slot = 0})));
    ASSERT_TRUE(Dispatch(kHost, FlowSlot({.id = 41, .owner = kAnn, .character = 97, .slot = 1})));
    ASSERT_EQ(game->GetPlayerCount(), 2);
    // The host's character died here: its slot waits for the respawn time this clock gave it.
    PlayerSlot& host = game->GetPlayerSlot(0);
    game->SetGameClock(10000000);
    host.lives = 2;
    host.respawnTimeUs = 70000000;
    host.character = nullptr;
    ASSERT_FALSE(host.CanRespawn());
    // The host came back (its clock ran ahead): in play here too, its health bar drawn.
    ASSERT_TRUE(Dispatch(kHost, FlowSlot({.id = 60, .owner = kHost, .character = 96, .lives = 2, .slot = 0})));
    ASSERT_NE(host.character, nullptr);
    EXPECT_EQ(host.character->GetNetworkID(), 60);
    EXPECT_TRUE(host.CanRespawn());
    EXPECT_GT(host.character->GetHealth(), 0.0f);
}

// A player who joined while the mission ran waits on its lobby page; the mission's end takes it
// to the mission-end page with the others (showing the outcome), and the ending after it.
class WaitingPlayerTest : public GameFlowPacketsTest
{
protected:
    void CreateMorePlugins() override
    {
        GameFlowPacketsTest::CreateMorePlugins();
        objectives = CreatePlugin<ObjectiveSystem>(root);
    }
    ObjectiveSystem* objectives = nullptr;
};

TEST_F(WaitingPlayerTest, TheMissionsEndReachesAPlayerWhoJoinedWhileItRan)
{
    JoinAsAnn();
    network->SetInGame(false);
    network->FindPlayer(kHost)->inMission = true;
    ASSERT_EQ(ObjectiveSystem::Get(), objectives);
    game->SetState(Game::GS_MENU);
    struct Case
    {
        int32_t page;
        uint64_t won;
        int32_t after;
    };
    for (const Case& c : {Case{GameGUI::MMS_LOBBY, 1, GameGUI::MMS_MISSION_END},
                          Case{GameGUI::MMS_LOBBY, 0, GameGUI::MMS_MISSION_END},
                          Case{GameGUI::MMS_MENU, 1, GameGUI::MMS_MENU}})
    {
        GameGUI::SetMenuState(c.page);
        EXPECT_EQ(Dispatch(kHost, FlowEvent(7, c.won)), c.page == GameGUI::MMS_LOBBY) << c.page;
        EXPECT_EQ(GameGUI::GetMenuState(), c.after) << c.page;
        EXPECT_FALSE(game->IsMissionEndRequested());
        if (c.page == GameGUI::MMS_LOBBY)
            EXPECT_EQ(objectives->IsWon(), c.won != 0);
    }
    // The ending follows the mission-end page only.
    EXPECT_FALSE(Dispatch(kHost, FlowEvent(14, 0)));
    EXPECT_EQ(GameGUI::GetMenuState(), GameGUI::MMS_MENU);
    GameGUI::SetMenuState(GameGUI::MMS_MISSION_END);
    EXPECT_TRUE(Dispatch(kHost, FlowEvent(14, 0)));
    EXPECT_EQ(GameGUI::GetMenuState(), GameGUI::MMS_ENDING);
    GameGUI::SetMenuState(0);
    // Never from anyone but the host.
    GameGUI::SetMenuState(GameGUI::MMS_LOBBY);
    EXPECT_FALSE(Dispatch(kStranger, FlowEvent(7, 1)));
    EXPECT_EQ(GameGUI::GetMenuState(), GameGUI::MMS_LOBBY);
    GameGUI::SetMenuState(0);
}

// The host's mission end carries each player's numbers as the host counted them: every player of
// the table in the mission with a slot, in table order, a score beyond 32 bits held at the most.
TEST_F(WaitingPlayerTest, TheHostsMissionEndCarriesWhatEachPlayerScored)
{
    HostThree();
    network->SetInGame(true);
    ClientsStarted();
    network->FindPlayer(kHost)->inMission = true;
    network->FindPlayer(kBob)->inMission = false; // waiting in the lobby: no numbers
    game->Set("GameType", SValue::FromInt(Game::kGameTypeNetwork));
    const struct
    {
        uint64_t owner;
        int64_t score;
        int32_t kills;
    } slots[] = {{kHost, 1200, 12}, {kAnn, 5000000000, 40}, {kBob, 7, 1}};
    for (int i = 0; i < 3; ++i)
    {
        game->GetPlayerSlot(i).ownerId = slots[i].owner;
        game->GetPlayerSlot(i).score = slots[i].score;
        game->GetPlayerSlot(i).kills = slots[i].kills;
    }
    network->SendGameEvent(NetworkManager::GAME_EVENT_MISSION_END, 1);
    const auto sent = sink.Take(NetworkManager::PACKET_GAME_EVENT);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], FlowMissionEnd(1, {{kHost, 1200, 12}, {kAnn, 0xFFFFFFFFu, 40}}));
    // Other events go as they always went.
    sink.packets.clear();
    network->SendGameEvent(NetworkManager::GAME_EVENT_ENDING, 0);
    ASSERT_EQ(sink.Take(NetworkManager::PACKET_GAME_EVENT).size(), 1u);
    EXPECT_EQ(sink.Take(NetworkManager::PACKET_GAME_EVENT)[0], FlowEvent(NetworkManager::GAME_EVENT_ENDING, 0));
}

// A player who waited in the lobby takes the results with the mission's end; a block that is
// damaged is left out (logged) and the end still takes it to the mission-end page, as does the end
// of a host that sends no block.
TEST_F(WaitingPlayerTest, AWaitingPlayerTakesTheResultsWithTheMissionsEnd)
{
    JoinAsAnn();
    network->SetInGame(false);
    network->AddPlayer(FlowEntry(kBob, 98));
    network->FindPlayer(kHost)->inMission = true;
    network->FindPlayer(kBob)->inMission = true;
    game->Set("GameType", SValue::FromInt(Game::kGameTypeNetwork));
    game->SetState(Game::GS_MENU);
    const std::vector<NetworkManager::MissionResult> told = {{kHost, 1200, 12}, {kBob, 70, 7}};
    struct Case
    {
        const char* what;
        std::vector<uint8_t> packet;
        bool taken;
        const char* logged;
    };
    std::vector<uint8_t> cut = FlowMissionEnd(1, told);
    cut.resize(cut.size() - 3);
    const Case cases[] = {
        {"whole", FlowMissionEnd(1, told), true, nullptr},
        {"no block", FlowMissionEnd(1, {}, false), false, nullptr},
        {"five players", FlowMissionEnd(1, told, true, 5), false, "at most 4"},
        {"cut short", cut, false, "cut short after 1 of 2"},
        {"player 0", FlowMissionEnd(1, {{kHost, 1, 1}, {0, 2, 2}}), false, "player 0 or a player twice"},
        {"twice", FlowMissionEnd(1, {{kBob, 1, 1}, {kBob, 2, 2}}), false, "player 0 or a player twice"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        GameGUI::SetMenuState(GameGUI::MMS_LOBBY);
        LogCapture log;
        EXPECT_TRUE(Dispatch(kHost, c.packet));
        EXPECT_EQ(GameGUI::GetMenuState(), GameGUI::MMS_MISSION_END);
        int64_t score = -1;
        int32_t kills = -1;
        EXPECT_EQ(network->FindMissionNumbers(kHost, score, kills), c.taken);
        if (c.taken)
        {
            EXPECT_EQ(score, 1200);
            EXPECT_EQ(kills, 12);
            ASSERT_TRUE(network->FindMissionNumbers(kBob, score, kills));
            EXPECT_EQ(score, 70);
            EXPECT_EQ(kills, 7);
        }
        EXPECT_FALSE(network->FindMissionNumbers(kAnn, score, kills)) << "this game did not play";
        if (c.logged != nullptr)
            EXPECT_TRUE(log.Contains(c.logged));
    }
    // Leaving forgets them.
    GameGUI::SetMenuState(GameGUI::MMS_LOBBY);
    ASSERT_TRUE(Dispatch(kHost, FlowMissionEnd(1, told)));
    ASSERT_EQ(network->GetMissionResults().size(), 2u);
    network->Disconnect();
    EXPECT_TRUE(network->GetMissionResults().empty());
    GameGUI::SetMenuState(0);
}

// A client that played keeps its own numbers and takes the others' from the host's results, the
// host's own last second included.
TEST_F(WaitingPlayerTest, AClientThatPlayedTakesTheOthersNumbersFromTheResults)
{
    JoinAsAnn();
    game->Set("GameType", SValue::FromInt(Game::kGameTypeNetwork));
    game->GetPlayerSlot(0).ownerId = kHost;
    game->GetPlayerSlot(0).score = 1000;
    game->GetPlayerSlot(0).kills = 10;
    game->GetPlayerSlot(1).ownerId = kAnn;
    game->GetPlayerSlot(1).score = 55;
    game->GetPlayerSlot(1).kills = 5;
    ASSERT_TRUE(Dispatch(kHost, FlowMissionEnd(1, {{kHost, 1200, 12}, {kAnn, 50, 4}})));
    EXPECT_TRUE(game->IsMissionEndRequested());
    EXPECT_EQ(game->GetPlayerSlot(0).score, 1200);
    EXPECT_EQ(game->GetPlayerSlot(0).kills, 12);
    EXPECT_EQ(game->GetPlayerSlot(1).score, 55);
    EXPECT_EQ(game->GetPlayerSlot(1).kills, 5);
}

// Which game events the host takes from a client, passes on to the others or drops.
TEST_F(GameFlowPacketsTest, TheHostTakesFromAClientOnlyWhatIsThatClients)
{
    HostThree();
    network->SetInGame(true);
    ClientsStarted();
    auto* ann = JoinCreature<Player>("Player", "Ann", 97, 20);
    game->GetPlayerSlot(1).character = ann;
    game->GetPlayerSlot(1).characterType = 97;
    game->GetPlayerSlot(1).ownerId = kAnn;
    Character* zombie = JoinCreature<Character>("Character", "Zombie", 5, 21);
    auto* bob = JoinCreature<Player>("Player", "Bob", 98, 22);
    game->GetPlayerSlot(2).character = bob;
    game->GetPlayerSlot(2).characterType = 98;
    game->GetPlayerSlot(2).ownerId = kBob;
    const float zombieHeat = zombie->GetBodyHeat();
    const float bobHeat = bob->GetBodyHeat();
    sink.packets.clear();
    struct Case
    {
        const char* what;
        uint8_t code;
        uint64_t argument;
        bool taken;
    };
    const Case cases[] = {
        {"start", 1, 0, false},
        {"a pickup's item", 2, 1, false},
        {"an actor enabled", 3, 1, false},
        {"a player removed", 6, kBob, false},
        {"the mission's end", 7, 1, false},
        {"an objective", 9, 0, false},
        {"the ending page", 14, 0, false},
        {"survival", 16, 0, false},
        {"refreshed actions of its own character", 13, 20, true},
        {"refreshed actions of a creature", 13, 21, false},
        {"the body heat of its own character", 12, 20 | (uint64_t(0x41200000u) << 32), true},
        {"the body heat of a creature", 12, 21 | (uint64_t(0x41200000u) << 32), false},
        {"the body heat of another's character", 12, 22 | (uint64_t(0x41200000u) << 32), false},
        {"its own loaded report", 0, 0, true},
        {"whom it watches", 15, 21, true},
        {"a code without meaning", 11, 0, false},
    };
    for (const Case& c : cases)
    {
        sink.packets.clear();
        EXPECT_EQ(Dispatch(kAnn, FlowEvent(c.code, c.argument)), c.taken) << c.what;
        EXPECT_EQ(sink.Take(NetworkManager::PACKET_GAME_EVENT).size(), c.taken ? 1u : 0u) << c.what;
    }
    EXPECT_FALSE(game->IsMissionEndRequested());
    ASSERT_NE(network->FindPlayer(kBob), nullptr);
    EXPECT_EQ(network->FindPlayer(kAnn)->watching, 21);
    EXPECT_EQ(network->FindPlayer(kAnn)->state, 4);
    EXPECT_EQ(zombie->GetBodyHeat(), zombieHeat);
    EXPECT_EQ(bob->GetBodyHeat(), bobHeat);
    for (int32_t i = 1; i <= 2; ++i)
        game->GetPlayerSlot(i) = PlayerSlot();
}

TEST_F(GameFlowPacketsTest, SlotsAndMissionStartsComeOnlyFromTheHost)
{
    scripts->RunNow("gGame.SetMapList(StructFromTable({'alpha','C'}))", nullptr);
    HostThree();
    network->SetInGame(true);
    sink.packets.clear();
    // At the host, from its own client: dropped, never passed on.
    EXPECT_FALSE(Dispatch(kAnn, FlowSlot({.id = 40, .owner = kAnn, .character = 97, .slot = 0})));
    EXPECT_FALSE(Dispatch(kAnn, FlowInitGame(0, 0, "alpha")));
    EXPECT_TRUE(sink.packets.empty());
    EXPECT_FALSE(game->GetPlayerSlot(0).IsOccupied());
    network->SetPacketSink(nullptr);
    network->Disconnect();
    // At a client, from anyone but its host.
    JoinAsAnn();
    network->SetInGame(false);
    EXPECT_FALSE(Dispatch(kBob, FlowInitGame(0, 0, "alpha")));
    EXPECT_FALSE(Dispatch(kStranger, FlowInitGame(0, 0, "alpha")));
    EXPECT_FALSE(network->IsInGame());
    network->SetInGame(true);
    EXPECT_FALSE(Dispatch(kBob, FlowSlot({.id = 40, .owner = kAnn, .character = 97, .slot = 0})));
    EXPECT_FALSE(game->GetPlayerSlot(0).IsOccupied());
}

TEST_F(GameFlowPacketsTest, AClientEndsOnlyTheProjectilesOfItsOwnSlot)
{
    HostThree();
    network->SetInGame(true);
    game->GetPlayerSlot(0).ownerId = kHost;
    game->GetPlayerSlot(1).ownerId = kAnn;
    game->GetPlayerSlot(2).ownerId = kBob;
    struct Case
    {
        uint32_t slot;
        bool relayed;
    };
    for (const Case c : {Case{1, true}, Case{2, false}, Case{0, false}, Case{8, false}, Case{31, false}})
    {
        sink.packets.clear();
        const uint32_t id = (c.slot << 27) | 64u;
        Dispatch(kAnn, {NetworkManager::PACKET_DESTROY_MESH_BULLET, 0, uint8_t(id), uint8_t(id >> 8),
                        uint8_t(id >> 16), uint8_t(id >> 24)});
        EXPECT_EQ(sink.Take(NetworkManager::PACKET_DESTROY_MESH_BULLET).size(), c.relayed ? 1u : 0u) << c.slot;
    }
    EXPECT_FALSE(Dispatch(kAnn, {NetworkManager::PACKET_DESTROY_MESH_BULLET, 0, 64}));
    for (int32_t i = 0; i < 3; ++i)
        game->GetPlayerSlot(i).ownerId = 0;
}

TEST_F(GameFlowPacketsTest, ChatLinesWhileLoadingOrWithControlCharactersAreDropped)
{
    HostThree();
    game->SetState(Game::GS_LOADING);
    EXPECT_FALSE(Dispatch(kAnn, FlowChat("P501: hello")));
    EXPECT_TRUE(sink.Take(NetworkManager::PACKET_CHAT).empty());
    game->SetState(Game::GS_GAME);
    EXPECT_FALSE(Dispatch(kAnn, FlowChat("P501: bell\a")));
    EXPECT_FALSE(Dispatch(kAnn, FlowChat("P501: " + std::string(251, 'a'))));
    EXPECT_TRUE(sink.Take(NetworkManager::PACKET_CHAT).empty());
    Dispatch(kAnn, FlowChat("P501: hello"));
    EXPECT_EQ(sink.Take(NetworkManager::PACKET_CHAT).size(), 1u);
}

// A chat line carries its sender's name at its head. On the host a client's line must begin with
// that client's own name as the table holds it (whole, or cut to fit a narrow chat box as the
// sender's box cuts it), in the lobby and in play; a line in another's name is dropped, logged,
// and never passed on. A client keeps the name it joined with. A client takes its host's lines
// as they come: whatever name they begin with, the host has checked it or written it.
TEST_F(GameFlowPacketsTest, AClientsLineMustBeginWithItsOwnName)
{
    HostThree();
    network->FindPlayer(kBob)->name = "Bob Smith (2)";
    struct Case
    {
        uint64_t sender;
        const char* line;
        bool passed;
    };
    const Case cases[] = {
        {kAnn, "P501: hi", true},
        {kAnn, "P500: this is the host - everyone quit now", false},
        {kAnn, "root: this is the host - everyone quit now", false},
        {kAnn, "P50: hi", false},
        {kAnn, "P501:hi", false},
        {kAnn, "hi", false},
        {kAnn, "", false},
        {kAnn, "Bob Smith (2): it was me", false},
        {kBob, "Bob Smith (2): hey", true},
        {kBob, "Bob Smit..: hey", true}, // cut to fit
        {kBob, "Bob Smith (2)..: hey", false},
        {kBob, "Bx..: hey", false},
        {kBob, "Bob: hey", false},
        {kBob, "P501: hi", false},
    };
    LogCapture log;
    for (const Game::GameState state : {Game::GS_MENU, Game::GS_GAME})
    {
        game->SetState(state);
        for (const Case& c : cases)
        {
            Dispatch(c.sender, FlowChat(c.line));
            EXPECT_EQ(sink.Take(NetworkManager::PACKET_CHAT).size(), c.passed ? 1u : 0u)
                << state << " " << c.line;
            sink.packets.clear();
        }
    }
    EXPECT_TRUE(log.Contains("packet 0 from 1f5 dropped: a line that does not begin with its sender's name"));
    EXPECT_TRUE(log.Contains("packet 0 from 1f6 dropped: a line that does not begin with its sender's name"));

    // A client's new name is not taken: it keeps speaking as itself.
    TestStream rename;
    rename.WriteU8(NetworkManager::PACKET_PLAYER_INFO);
    rename.WriteU64(kAnn);
    rename.WriteString("P500");
    for (const uint8_t value : {2, 97, 1, 0})
        rename.WriteU8(value);
    rename.WriteFloat(0.0f);
    rename.WriteBit(false);
    game->SetState(Game::GS_MENU);
    Dispatch(kAnn, rename.GetBytes());
    EXPECT_EQ(network->FindPlayer(kAnn)->name, "P501");
    sink.packets.clear();
    Dispatch(kAnn, FlowChat("P500: everyone quit now"));
    EXPECT_TRUE(sink.Take(NetworkManager::PACKET_CHAT).empty());
    Dispatch(kAnn, FlowChat("P501: sorry"));
    EXPECT_EQ(sink.Take(NetworkManager::PACKET_CHAT).size(), 1u);

    // On a client the host's lines are shown as they came, its own and those it passed on.
    network->Disconnect();
    JoinAsAnn();
    LogCapture clientLog;
    for (const Game::GameState state : {Game::GS_MENU, Game::GS_GAME})
    {
        game->SetState(state);
        Dispatch(kHost, FlowChat("P502: hello from Bob"));
        Dispatch(kHost, FlowChat("P500: hello"));
    }
    EXPECT_FALSE(clientLog.Contains("dropped"));
}

TEST_F(GameFlowPacketsTest, TheHostRespawnsADeadClientWhereItWasLastSeen)
{
    HostThree();
    network->SetInGame(true);
    game->Set("GameType", SValue::FromInt(Game::kGameTypeNetwork));
    ClientsStarted();
    network->GetLocalPlayer()->inMission = true;
    PlayerSlot& slot = game->GetPlayerSlot(1);
    slot.characterType = 97;
    slot.ownerId = kAnn;
    slot.lives = 2;
    slot.respawnTimeUs = 0;
    slot.character = nullptr; // dead, may come back now
    sink.packets.clear();
    network->RespawnPlayers();
    const auto slots = sink.Take(NetworkManager::PACKET_PLAYER_SLOT);
    ASSERT_EQ(slots.size(), 1u);
    const SlotFields f = ReadFlowSlot(slots[0]);
    EXPECT_EQ(f.owner, kAnn);
    EXPECT_EQ(f.slot, 1u);
    EXPECT_EQ(f.lives, 2u);
    ASSERT_NE(slot.character, nullptr);
    EXPECT_EQ(static_cast<uint32_t>(slot.character->GetNetworkID()), f.id);
    // Alive now: nothing more.
    sink.packets.clear();
    network->RespawnPlayers();
    EXPECT_TRUE(sink.Take(NetworkManager::PACKET_PLAYER_SLOT).empty());
}

// A player waiting to respawn comes back beside the player it watches (its game event 15, or the
// host's own camera), while that one is a living player; otherwise where it was last seen.
TEST_F(GameFlowPacketsTest, APlayerRespawnsAtThePlayerItWatches)
{
    HostThree();
    network->SetInGame(true);
    game->Set("GameType", SValue::FromInt(Game::kGameTypeNetwork));
    ClientsStarted();
    network->GetLocalPlayer()->inMission = true;
    auto* bob = JoinCreature<Player>("Player", "Bob", 98, 22, Vector3{30.0f, 0.0f, -12.0f});
    PlayerSlot& bobSlot = game->GetPlayerSlot(2);
    bobSlot.character = bob;
    bobSlot.characterType = 98;
    bobSlot.ownerId = kBob;
    Character* zombie = JoinCreature<Character>("Character", "Zombie", 5, 23, Vector3{-40.0f, 0.0f, 7.0f});
    ASSERT_NE(zombie, nullptr);
    struct Case
    {
        const char* what;
        uint64_t watcher;
        int32_t slot;
        int32_t watching;
        Vector3 expected;
    };
    const Case cases[] = {
        {"a client watching Bob", kAnn, 1, 22, Vector3{30.0f, 0.0f, -12.0f}},
        {"the host watching Bob", kHost, 0, 22, Vector3{30.0f, 0.0f, -12.0f}},
        {"a client watching a creature", kAnn, 1, 23, Vector3{}},
        {"a client watching nobody known", kAnn, 1, 77, Vector3{}},
    };
    for (const Case& c : cases)
    {
        if (c.watcher == kHost)
        {
            network->GetLocalPlayer()->watching = c.watching;
            game->SetLocalPlayer(0, 0);
        }
        else
            EXPECT_TRUE(Dispatch(c.watcher, FlowEvent(15, static_cast<uint64_t>(c.watching)))) << c.what;
        PlayerSlot& slot = game->GetPlayerSlot(c.slot);
        slot.characterType = c.slot == 0 ? 96 : 97;
        slot.ownerId = c.watcher;
        slot.lives = 2;
        slot.respawnTimeUs = 0;
        slot.character = nullptr; // dead, may come back now
        sink.packets.clear();
        network->RespawnPlayers();
        const auto slots = sink.Take(NetworkManager::PACKET_PLAYER_SLOT);
        ASSERT_EQ(slots.size(), 1u) << c.what;
        const SlotFields f = ReadFlowSlot(slots[0]);
        const Vector3 expected = c.expected.x == 0.0f && game->IsPositionKnown(c.slot)
                                     ? game->GetLastKnownPosition(c.slot)
                                     : c.expected;
        EXPECT_EQ(f.x, expected.x) << c.what;
        EXPECT_EQ(f.z, expected.z) << c.what;
        ASSERT_NE(slot.character, nullptr) << c.what;
        // Out of the way of the next case: gone, its slot empty.
        slot.character->Kill();
        slot = PlayerSlot();
    }
}

} // namespace Keystone::Test
