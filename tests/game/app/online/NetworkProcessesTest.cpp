// Runs of the built game playing together through the built lobby directory, each with its own
// identity, driven by a script of the test's (tests/support/GameRuns.h): one hosts, three join
// from the lobby list and a fifth finds the game full; then a client leaves, a stranger in the
// lobby forges packets, a client is killed and at last the host is killed. Every wait is for a
// line one of the programs prints, bounded by the group's hang guard.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/GameRuns.h"

namespace Keystone::Test
{
namespace
{

// Each limit only ends a hang. Five sanitised games load their menus side by side on two cores.
constexpr int kGamesStartMs = 300000;
// The rest is traffic on loopback between running games, on the same busy cores.
constexpr int kNetworkMs = 60000;
// A killed peer is noticed by the peer layer's time-out (ENet's, at most 30 s) or the
// session's (a PING unanswered for 30 s), whichever comes first.
constexpr int kLostPeerMs = 75000;

constexpr uint64_t kHostId = 1001;
constexpr uint64_t kForgerId = 9001;

GamePrograms BuiltGame()
{
    return {KS_EMBERTIDE_PATH, KS_LOBBYD_PATH, KS_GAME_BASE_DIR};
}

// A "players=" value without the pings: id:name:state, sorted by id.
std::string PlayersWithoutPings(const std::string& players)
{
    std::string text;
    std::istringstream in(players);
    for (std::string entry; std::getline(in, entry, ',');)
        text += entry.substr(0, entry.rfind(':')) + ",";
    return text;
}

// The pings of a "players=" value by id.
std::vector<std::pair<std::string, int>> Pings(const std::string& players)
{
    std::vector<std::pair<std::string, int>> pings;
    std::istringstream in(players);
    for (std::string entry; std::getline(in, entry, ',');)
        pings.emplace_back(entry.substr(0, entry.find(':')), std::stoi(entry.substr(entry.rfind(':') + 1)));
    return pings;
}

std::string Hex(const std::vector<uint8_t>& bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const uint8_t byte : bytes)
    {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

void PutU64(std::vector<uint8_t>& bytes, uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Packets a stranger might forge, laid out as the game writes them (whole bytes, little-endian).
std::vector<uint8_t> ForgedPlayerInfo(uint64_t player, const std::string& name)
{
    std::vector<uint8_t> bytes{15};
    PutU64(bytes, player);
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<uint8_t>(name.size() >> (8 * i)));
    bytes.insert(bytes.end(), name.begin(), name.end());
    bytes.insert(bytes.end(), {2, 97, 1, 0, 0, 0, 0, 0, 0}); // state, character, team, variant, score, bit
    return bytes;
}

std::vector<uint8_t> ForgedPlayerLeft(uint64_t player)
{
    std::vector<uint8_t> bytes{10, 6};
    PutU64(bytes, player);
    return bytes;
}

TEST(NetworkProcesses, FourPlayersShareOneTableAndLosePlayersAsTheyGo)
{
    GameRuns runs(BuiltGame(), kNetworkMs);
    ProcessGroup& group = runs.Group();
    ASSERT_TRUE(runs.StartDirectory());
    const char* const names[] = {"host", "ann", "bob", "cid", "dee"};
    std::vector<std::size_t> games;
    for (uint64_t i = 0; i < 5; ++i)
        games.push_back(runs.StartGame(names[i], kHostId + i));
    const std::size_t host = games[0];
    const std::vector<std::size_t> clients{games[1], games[2], games[3]};
    const std::size_t fifth = games[4];
    for (const std::size_t game : games)
        ASSERT_TRUE(group.WaitFor(game, "^NET ready id=[0-9]+$", nullptr, kGamesStartMs));

    // The host's lobby, joined from the lobby list by three clients at once.
    std::string line;
    runs.Command(host, "host");
    ASSERT_TRUE(group.WaitFor(host, "^NET hosted lobby=[0-9]+$", &line));
    const std::string lobby = GameRuns::Value(line, "lobby");
    for (const std::size_t client : clients)
        runs.Command(client, "join " + lobby);
    for (const std::size_t client : clients)
        ASSERT_TRUE(group.WaitFor(client, "^NET state role=2 "));

    // Every machine shows the same table of four, with the pings it measures measured: the
    // host's of every client, a client's of its host.
    std::vector<std::string> tables;
    for (const std::size_t game : games)
    {
        if (game != fifth)
            runs.Command(game, "table 4");
    }
    for (const std::size_t game : {host, clients[0], clients[1], clients[2]})
    {
        ASSERT_TRUE(group.WaitFor(game, "^NET table ", &line));
        EXPECT_EQ(GameRuns::Value(line, "role"), game == host ? "1" : "2") << line;
        const std::string players = GameRuns::Value(line, "players");
        tables.push_back(PlayersWithoutPings(players));
        for (const auto& [id, ping] : Pings(players))
        {
            const bool measuredHere = game == host ? id != std::to_string(kHostId) : id == std::to_string(kHostId);
            if (measuredHere)
                EXPECT_GE(ping, 0) << group.Name(game) << ": " << line;
        }
    }
    // The host ready (2), each client joined (1), every one named by its own identity.
    EXPECT_EQ(tables[0], "1001:host:2,1002:ann:1,1003:bob:1,1004:cid:1,");
    for (const std::string& table : tables)
        EXPECT_EQ(table, tables[0]);

    // A fifth player finds the lobby full: it says so and stays alone.
    runs.Command(fifth, "join " + lobby);
    ASSERT_TRUE(group.WaitFor(fifth, "^NET joining lobby=[0-9]+ members=4$"));
    ASSERT_TRUE(group.WaitFor(fifth, "^NET state role=0 .*popup=ConnectionFailed$"));
    EXPECT_TRUE(group.Printed(fifth, "cannot join lobby .* \\(full\\)"));

    // A client that leaves is removed from every table.
    runs.Command(clients[2], "leave");
    ASSERT_TRUE(group.WaitFor(clients[2], "^NET left role=0$"));
    for (const std::size_t game : {host, clients[0], clients[1]})
        ASSERT_TRUE(group.WaitFor(game, "^NET state role=[12] count=3 "));

    // A member of the lobby who is no player forges a player's entry, a departure and a goodbye,
    // to the host and to a client: all of it is dropped and the tables stay as they were.
    const std::filesystem::path forgerFolder = runs.Folder() / "forger";
    WriteAll(forgerFolder / "online" / "identity.txt", "id " + std::to_string(kForgerId) + "\nname forger\n");
    WriteAll(forgerFolder / "online" / "friends.txt", "");
    const std::size_t forger = group.Start(
        "forger", KS_ONLINE_PEER,
        {"--folder", forgerFolder.string(), "--id", std::to_string(kForgerId), "--lobby", runs.DirectoryAddress()},
        forgerFolder);
    ASSERT_TRUE(group.WaitFor(forger, "^SIGNEDIN$"));
    group.Process(forger).WriteLine("JOIN " + lobby);
    ASSERT_TRUE(group.WaitFor(forger, "^ENTERED " + lobby + " 1$"));
    const std::vector<std::vector<uint8_t>> forged = {
        ForgedPlayerInfo(kHostId + 1, "forged"), ForgedPlayerLeft(kHostId + 2), {25}};
    for (const uint64_t target : {kHostId + 1, kHostId})
    {
        for (const auto& packet : forged)
        {
            group.Process(forger).WriteLine("RAW " + std::to_string(target) + " 0 " + Hex(packet));
            ASSERT_TRUE(group.WaitFor(forger, "^RAW 1$"));
        }
    }
    // The host read each (its session with a lobby member is taken) and dropped it unread.
    for (const char* id : {"15", "10", "25"})
        ASSERT_TRUE(group.WaitFor(host, std::string("packet ") + id + " from 2329 dropped: not taken from this sender"));
    for (const std::size_t game : {host, clients[0], clients[1]})
        runs.Command(game, "table 3");
    for (const std::size_t game : {host, clients[0], clients[1]})
    {
        ASSERT_TRUE(group.WaitFor(game, "^NET table ", &line));
        EXPECT_EQ(PlayersWithoutPings(GameRuns::Value(line, "players")), "1001:host:2,1002:ann:1,1003:bob:1,")
            << group.Name(game) << ": " << line;
    }
    group.Process(forger).WriteLine("QUIT");
    ASSERT_TRUE(group.WaitForEnd(forger));

    // A client killed outright is removed once the host's link to it times out.
    group.Kill(clients[1]);
    for (const std::size_t game : {host, clients[0]})
        ASSERT_TRUE(group.WaitFor(game, "^NET state role=[12] count=2 ", nullptr, kLostPeerMs));

    // A killed host leaves its client alone, told so.
    group.Kill(host);
    ASSERT_TRUE(group.WaitFor(clients[0], "^NET state role=0 .*popup=HostDisconnected$", nullptr, kLostPeerMs));
    for (const std::size_t game : {clients[0], clients[2], fifth})
        EXPECT_EQ(group.Stop(game), 0) << group.Name(game);
}

} // namespace
} // namespace Keystone::Test
