// Three runs of the built game play the demo mission together through the built lobby directory:
// one hosts, two join from the lobby list, the host starts the mission, every machine loads it,
// reports loaded and takes the slots the host hands out; a lobby member who is no player forges
// the host's packets, another's inputs and bad voice meanwhile, and one let into the table does
// no better; two players talk, each heard through the host by the others and never by itself;
// the players walk, a hit on one shows alike everywhere, one's shots show on the other machines,
// the host's player clears the level (every player firing) and the win ends the mission
// everywhere, each game showing the mission-end page; a client killed mid-mission leaves, its
// character dying on the other machines.
// Every wait is for a line one of the programs prints, bounded by the group's guard.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "game/frontend/menu/MainMenuState.h"
#include "tests/support/GameRuns.h"

namespace Keystone::Test
{
namespace
{

// Each limit only ends a hang: three sanitised games load their menus, then the level (compiling
// its shaders), side by side on two cores.
constexpr int kCoopGamesStartMs = 300000;
constexpr int kCoopLoadMs = 600000;
constexpr int kCoopNetworkMs = 60000;
// A killed peer is noticed by the peer layer's time-out or the session's, at most 30 s each.
constexpr int kCoopLostPeerMs = 75000;

constexpr uint64_t kCoopHostId = 2001;
constexpr uint64_t kCoopForgerId = 9002;
constexpr uint64_t kCoopIntruderId = 9003;

GamePrograms CoopGame()
{
    return {KS_EMBERTIDE_PATH, KS_LOBBYD_PATH, KS_GAME_BASE_DIR};
}

std::vector<std::string> Split(const std::string& text)
{
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, ',');)
        parts.push_back(part);
    while (parts.size() < 4)
        parts.emplace_back();
    return parts;
}

std::string HexBytes(const std::vector<uint8_t>& bytes)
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

// `size` little-endian bytes of the value (zeros past its eighth).
void Put(std::vector<uint8_t>& bytes, uint64_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes.push_back(i < 8 ? static_cast<uint8_t>(value >> (8 * i)) : 0);
}

// Packets only the host may send, laid out as the game writes them (whole bytes, little-endian).
std::vector<std::vector<uint8_t>> ForgedHostPackets(uint64_t victim)
{
    std::vector<uint8_t> won{10, 7};
    Put(won, 1, 8);
    std::vector<uint8_t> slot{8};
    Put(slot, 900, 4);
    Put(slot, victim, 8);
    slot.insert(slot.end(), {97, 1, 0});
    Put(slot, 0, 12); // the origin
    Put(slot, 3, 4);
    Put(slot, 3, 4);
    std::vector<uint8_t> spawn{9};
    Put(spawn, 901, 4);
    Put(spawn, 1, 4);
    Put(spawn, 5, 4);
    Put(spawn, 0, 16);
    std::vector<uint8_t> init{11};
    Put(init, 0, 4);
    Put(init, 0, 4);
    Put(init, 4, 4);
    init.insert(init.end(), {'d', 'e', 'm', 'o'});
    return {won, slot, spawn, init};
}

// Voice packets on the voice channel that a host drops: another player's voice, a voice of no
// player of the game, a length past the packet, a block whose step index is out of range.
std::vector<std::vector<uint8_t>> ForgedVoicePackets(uint64_t forger, uint64_t player)
{
    const auto voice = [](uint32_t length, uint64_t speaker, std::size_t blocks, uint8_t stepIndex)
    {
        std::vector<uint8_t> packet;
        Put(packet, 702, 4); // the voice tag
        Put(packet, length, 4);
        Put(packet, speaker, 8);
        for (std::size_t b = 0; b < blocks; ++b)
        {
            std::vector<uint8_t> block(256, 0);
            block[2] = stepIndex;
            packet.insert(packet.end(), block.begin(), block.end());
        }
        return packet;
    };
    return {voice(256, player, 1, 0), voice(256, forger, 1, 0), voice(1024, forger, 0, 0),
            voice(256, forger, 1, 89)};
}

// Inputs for another's character: CHARACTER_INPUT naming `character`, standing still in the
// map's corner (the id, then 7 bits of facing, the moving bit and x and z in 12 bits each).
std::vector<uint8_t> ForgedInput(uint32_t character)
{
    std::vector<uint8_t> input{1};
    Put(input, character, 4);
    Put(input, 0, 4);
    return input;
}

// A client's word past its own: DAMAGE leaving `victim` without health, its body heat changed,
// and `self`'s PLAYER_INFO claiming a loaded place in the running mission.
std::vector<std::vector<uint8_t>> ForgedClientWords(uint32_t victim, uint64_t self)
{
    const auto putFloat = [](std::vector<uint8_t>& bytes, float value)
    {
        uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof(bits));
        Put(bytes, bits, 4);
    };
    std::vector<uint8_t> damage{4};
    Put(damage, victim, 4);
    Put(damage, 0, 4);          // damage type 0, direction 0
    Put(damage, 0xFFFFFFFF, 4); // no weapon
    putFloat(damage, 500.0f);
    putFloat(damage, 0.0f);
    uint32_t heatBits = 0;
    const float heat = -50.0f;
    std::memcpy(&heatBits, &heat, sizeof(heatBits));
    std::vector<uint8_t> cold{10, 12};
    Put(cold, victim | (uint64_t(heatBits) << 32), 8);
    std::vector<uint8_t> info{15};
    Put(info, self, 8);
    Put(info, 4, 4);
    info.insert(info.end(), {'e', 'v', 'e', '!'});
    info.insert(info.end(), {4, 96, 1, 0}); // loaded, character 96, team 1, variant 0
    putFloat(info, 0.0f);
    info.push_back(1); // in the mission
    return {damage, cold, info};
}

// A player's own word in its PLAYER_INFO: its entry by its id and name, in a state and character,
// on team 1, in the mission or not.
std::vector<uint8_t> HandWrittenPlayerInfo(uint64_t self, const std::string& name, uint8_t state, bool inMission)
{
    std::vector<uint8_t> info{15};
    Put(info, self, 8);
    Put(info, name.size(), 4);
    info.insert(info.end(), name.begin(), name.end());
    info.insert(info.end(), {state, 105, 1, 0}); // a character chosen at random, team 1, variant 0
    Put(info, 0, 4);                              // score 0.0
    info.push_back(inMission ? 1 : 0);
    return info;
}

// The hit that once took any character to 0 whatever it was: DAMAGE (damage 10) or BLOOD_FX
// (damage 5) with no weapon and a health after of 0.
std::vector<uint8_t> KillPacket(uint8_t id, uint32_t victim)
{
    const auto putFloat = [](std::vector<uint8_t>& bytes, float value)
    {
        uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof(bits));
        Put(bytes, bits, 4);
    };
    std::vector<uint8_t> packet{id};
    Put(packet, victim, 4);
    Put(packet, 0, id == 4 ? 4 : 1); // damage type and direction, or the blood's angle
    Put(packet, 0xFFFFFFFF, 4);      // no weapon
    putFloat(packet, id == 4 ? 10.0f : 5.0f);
    putFloat(packet, 0.0f);
    return packet;
}

const char* const kCoopNames[] = {"host", "ann", "bob"};

// Once a won mission ended, each game's main menu comes to show the mission-end page.
void ExpectMissionEndPage(GameRuns& runs, const std::vector<std::size_t>& games)
{
    ProcessGroup& group = runs.Group();
    const std::string page = std::to_string(static_cast<int>(MMS_MISSION_END));
    std::string line;
    for (const std::size_t game : games)
        runs.Command(game, "menu " + page);
    for (const std::size_t game : games)
    {
        ASSERT_TRUE(group.WaitFor(game, "^NET menu state=" + page + " ", &line)) << group.Name(game);
        EXPECT_EQ(GameRuns::Value(line, "game"), "1") << group.Name(game) << ": " << line; // at the menu
    }
}

// Three games meet in the host's lobby and the host starts the demo mission: every machine loads
// it and plays in the slots the host gave: the host in slot 0, the clients in 1 and 2 in the
// table's order, slot 3 empty; each machine's own player is the character of its slot, by the
// same id everywhere. Answers the lobby, the three players' characters' network ids by slot and
// the slots as every machine told them.
void StartCoopMission(GameRuns& runs, std::vector<std::size_t>& games, std::string& lobby,
                      std::vector<std::string>& heroes, std::string* slotsTold = nullptr)
{
    ProcessGroup& group = runs.Group();
    ASSERT_TRUE(runs.StartDirectory());
    const char* const* names = kCoopNames;
    for (uint64_t i = 0; i < 3; ++i)
        games.push_back(runs.StartGame(names[i], kCoopHostId + i));
    const std::size_t host = games[0];
    for (const std::size_t game : games)
        ASSERT_TRUE(group.WaitFor(game, "^NET ready id=[0-9]+$", nullptr, kCoopGamesStartMs));

    std::string line;
    runs.Command(host, "host");
    ASSERT_TRUE(group.WaitFor(host, "^NET hosted lobby=[0-9]+$", &line));
    lobby = GameRuns::Value(line, "lobby");
    for (const std::size_t client : {games[1], games[2]})
        runs.Command(client, "join " + lobby);
    for (const std::size_t game : games)
        runs.Command(game, "table 3");
    for (const std::size_t game : games)
        ASSERT_TRUE(group.WaitFor(game, "^NET table ", nullptr, kCoopNetworkMs));

    runs.Command(host, "start");
    std::vector<std::string> slotLines;
    for (const std::size_t game : games)
        runs.Command(game, "play");
    for (std::size_t i = 0; i < games.size(); ++i)
    {
        ASSERT_TRUE(group.WaitFor(games[i], "^NET game state=5 ", &line, kCoopLoadMs));
        const std::string slots = GameRuns::Value(line, "slots");
        slotLines.push_back(slots);
        const std::vector<std::string> parts = Split(slots);
        for (std::size_t s = 0; s < 3; ++s)
            EXPECT_EQ(parts[s].substr(0, parts[s].find(':')), std::to_string(kCoopHostId + s))
                << names[i] << ": " << line;
        EXPECT_EQ(parts[3], "") << line;
        const std::string own = parts[i].substr(parts[i].find(':') + 1);
        EXPECT_EQ(own.substr(0, own.find(':')), GameRuns::Value(line, "local")) << names[i] << ": " << line;
    }
    for (const std::string& slots : slotLines)
        EXPECT_EQ(slots, slotLines[0]);
    for (std::string slot : Split(slotLines[0]))
    {
        slot = slot.substr(slot.find(':') + 1);
        if (!slot.empty())
            heroes.push_back(slot.substr(0, slot.find(':')));
    }
    ASSERT_EQ(heroes.size(), 3u) << slotLines[0];
    if (slotsTold != nullptr)
        *slotsTold = slotLines[0];
}

TEST(NetworkProcesses, ThreePlayersStartPlayAndWinTheDemoMissionTogether)
{
    GameRuns runs(CoopGame(), kCoopNetworkMs);
    ProcessGroup& group = runs.Group();
    std::vector<std::size_t> games;
    std::string lobby;
    std::vector<std::string> heroes;
    std::string slots;
    StartCoopMission(runs, games, lobby, heroes, &slots);
    if (HasFatalFailure())
        return;
    const std::size_t host = games[0];
    const char* const* names = kCoopNames;
    std::string line;

    // A member of the lobby who is no player sends the host's packets (a won end, a player slot,
    // a creature, a new mission) to the host and to a client: the host drops each, logged; the
    // client's peer layer holds them unread, since a client lets in no session but its host's
    // (what its dispatch would do with them is the unit tests' part). Nothing changes anywhere.
    const std::filesystem::path forgerFolder = runs.Folder() / "forger";
    WriteAll(forgerFolder / "online" / "identity.txt",
             "id " + std::to_string(kCoopForgerId) + "\nname forger\n");
    WriteAll(forgerFolder / "online" / "friends.txt", "");
    const std::size_t forger =
        group.Start("forger", KS_ONLINE_PEER,
                    {"--folder", forgerFolder.string(), "--id", std::to_string(kCoopForgerId), "--lobby",
                     runs.DirectoryAddress()},
                    forgerFolder);
    ASSERT_TRUE(group.WaitFor(forger, "^SIGNEDIN$"));
    group.Process(forger).WriteLine("JOIN " + lobby);
    ASSERT_TRUE(group.WaitFor(forger, "^ENTERED " + lobby + " "));
    for (const uint64_t target : {kCoopHostId, kCoopHostId + 1})
    {
        std::vector<std::vector<uint8_t>> forged = ForgedHostPackets(kCoopForgerId);
        forged.push_back(ForgedInput(static_cast<uint32_t>(std::stoul(heroes[target == kCoopHostId ? 1 : 0]))));
        for (const auto& packet : forged)
        {
            group.Process(forger).WriteLine("RAW " + std::to_string(target) + " 0 " + HexBytes(packet));
            ASSERT_TRUE(group.WaitFor(forger, "^RAW 1$"));
        }
    }
    for (const char* id : {"10", "8", "9", "11", "1"})
        ASSERT_TRUE(group.WaitFor(host, std::string("packet ") + id +
                                            " from 232a dropped: not taken from this sender"));
    for (const auto& packet : ForgedVoicePackets(kCoopForgerId, kCoopHostId + 1))
    {
        group.Process(forger).WriteLine("RAW " + std::to_string(kCoopHostId) + " 1 " + HexBytes(packet));
        ASSERT_TRUE(group.WaitFor(forger, "^RAW 1$"));
    }
    for (const char* why : {"the speaker is not its sender", "the speaker is not a player of this game",
                            "a length beyond the packet or above 1024 bytes",
                            "a voice block's step index above 88"})
        ASSERT_TRUE(group.WaitFor(host, std::string("Voice packet from 232a dropped: ") + why));
    group.Process(forger).WriteLine("QUIT");
    ASSERT_TRUE(group.WaitForEnd(forger));
    for (const std::size_t game : {host, games[1]})
    {
        runs.Command(game, "play");
        ASSERT_TRUE(group.WaitFor(game, "^NET game state=5 ", &line)) << group.Name(game);
        EXPECT_EQ(GameRuns::Value(line, "slots"), slots) << group.Name(game);
    }

    // Another member asks to connect and is accepted into the host's table mid-mission: as a
    // player now, its host packets, its input for Ann's character, a hit taking all her health,
    // her body heat and its own entry claiming a loaded place in the mission are still dropped,
    // logged (Ann walks, is hurt and plays on below as if nothing came); its leaving takes it off
    // the table again.
    const std::filesystem::path intruderFolder = runs.Folder() / "intruder";
    WriteAll(intruderFolder / "online" / "identity.txt",
             "id " + std::to_string(kCoopIntruderId) + "\nname intruder\n");
    WriteAll(intruderFolder / "online" / "friends.txt", "");
    const std::size_t intruder =
        group.Start("intruder", KS_ONLINE_PEER,
                    {"--folder", intruderFolder.string(), "--id", std::to_string(kCoopIntruderId), "--lobby",
                     runs.DirectoryAddress(), "--raw"},
                    intruderFolder);
    ASSERT_TRUE(group.WaitFor(intruder, "^SIGNEDIN$"));
    group.Process(intruder).WriteLine("JOIN " + lobby);
    ASSERT_TRUE(group.WaitFor(intruder, "^ENTERED " + lobby + " "));
    const auto sendRaw = [&](const std::vector<uint8_t>& packet)
    {
        group.Process(intruder).WriteLine("RAW " + std::to_string(kCoopHostId) + " 0 " + HexBytes(packet));
        return group.WaitFor(intruder, "^RAW 1$");
    };
    ASSERT_TRUE(sendRaw({23}));                         // REQUEST_CONNECTION
    ASSERT_TRUE(group.WaitFor(intruder, "^GOT 0 24$")); // CONNECTION_ACCEPTED
    ASSERT_TRUE(group.WaitFor(host, "^NET state role=1 count=4 "));
    std::vector<std::vector<uint8_t>> intrusions = ForgedHostPackets(kCoopIntruderId);
    intrusions.push_back(ForgedInput(static_cast<uint32_t>(std::stoul(heroes[1]))));
    for (auto& packet : ForgedClientWords(static_cast<uint32_t>(std::stoul(heroes[1])), kCoopIntruderId))
        intrusions.push_back(std::move(packet));
    for (const auto& packet : intrusions)
        ASSERT_TRUE(sendRaw(packet));
    const std::pair<const char*, const char*> drops[] = {
        {"10", "a host's game event from a client"},
        {"8", "not taken from this sender"},
        {"9", "not taken from this sender"},
        {"11", "not taken from this sender"},
        {"1", "names a character the sender does not control"},
        {"4", "a hit without a character of the sender's"},
        {"10", "names a character the sender does not control"},
        {"15", "a change that is not the client's to make"}};
    for (const auto& [id, why] : drops)
        ASSERT_TRUE(group.WaitFor(host, std::string("packet ") + id + " from 232b dropped: " + why));
    ASSERT_TRUE(sendRaw({25})); // DISCONNECT
    ASSERT_TRUE(group.WaitFor(host, "^NET state role=1 count=3 "));
    group.Process(intruder).WriteLine("QUIT");
    ASSERT_TRUE(group.WaitForEnd(intruder));

    // Ann holds push-to-talk (every game's microphone is a tone): her voice reaches Bob through
    // the host under her id, never the host's, and the host hears her too; once she is quiet,
    // Bob's reaches her the same way. Nothing comes back to its speaker (looked for once the
    // mission is over).
    const std::size_t ann = games[1];
    const std::size_t bob = games[2];
    const std::pair<std::size_t, std::size_t> talks[] = {{ann, bob}, {bob, ann}};
    for (const auto& [speaker, listener] : talks)
    {
        const std::string speakerId = std::to_string(speaker == ann ? kCoopHostId + 1 : kCoopHostId + 2);
        runs.Command(speaker, "talk");
        ASSERT_TRUE(group.WaitFor(speaker, "^NET talking id=" + speakerId + "$", nullptr, kCoopLoadMs))
            << group.Name(speaker);
        for (const std::size_t game : {host, listener})
            runs.Command(game, "hears " + speakerId);
        for (const std::size_t game : {host, listener})
        {
            ASSERT_TRUE(group.WaitFor(game, "^NET hears id=" + speakerId + " ", &line, kCoopLoadMs))
                << group.Name(game);
            // The other client may still be heard a moment after it let go; the host never spoke.
            const std::vector<std::string> speaking = Split(GameRuns::Value(line, "speaking"));
            EXPECT_NE(std::find(speaking.begin(), speaking.end(), speakerId), speaking.end()) << line;
            EXPECT_EQ(std::find(speaking.begin(), speaking.end(), std::to_string(kCoopHostId)), speaking.end())
                << group.Name(game) << ": " << line;
        }
        runs.Command(speaker, "echo quiet");
        ASSERT_TRUE(group.WaitFor(speaker, "^NET echo quiet$")) << group.Name(speaker);
    }

    // Each player walks its own way; every machine sees each one arrive where its own machine
    // put it (the forged inputs moved no one).
    const char* const walks[] = {"walk 2 0", "walk 0 2", "walk -2 0"};
    std::vector<std::string> walked;
    for (std::size_t i = 0; i < games.size(); ++i)
        runs.Command(games[i], walks[i]);
    for (std::size_t i = 0; i < games.size(); ++i)
    {
        ASSERT_TRUE(group.WaitFor(games[i], "^NET walked ", &line, kCoopLoadMs));
        EXPECT_EQ(GameRuns::Value(line, "id"), heroes[i]) << line;
        const double movedX = std::stod(GameRuns::Value(line, "x")) - std::stod(GameRuns::Value(line, "fromx"));
        const double movedZ = std::stod(GameRuns::Value(line, "z")) - std::stod(GameRuns::Value(line, "fromz"));
        EXPECT_GT(std::hypot(movedX, movedZ), 1.5) << line;
        walked.push_back(heroes[i] + " " + GameRuns::Value(line, "x") + " " + GameRuns::Value(line, "z"));
    }
    for (std::size_t i = 0; i < games.size(); ++i)
    {
        for (std::size_t j = 0; j < games.size(); ++j)
        {
            if (i != j)
                runs.Command(games[i], "seen " + walked[j]);
        }
        runs.Command(games[i], "echo seen");
        ASSERT_TRUE(group.WaitFor(games[i], "^NET echo seen$")) << names[i];
    }

    // A walker's claws strike Ann's character on the host, whose hits they are: every machine
    // shows her health after the hit.
    runs.Command(host, "hurt " + heroes[1]);
    ASSERT_TRUE(group.WaitFor(host, "^NET hurt ", &line, kCoopLoadMs));
    const std::string health = GameRuns::Value(line, "health");
    for (const std::size_t game : games)
    {
        runs.Command(game, "health " + heroes[1] + " " + health);
        ASSERT_TRUE(group.WaitFor(game, "^NET health id=" + heroes[1] + " ")) << group.Name(game);
    }

    // Ann fires ahead: the host and Bob see her character shoot, as her machine said.
    runs.Command(ann, "fire");
    for (const std::size_t game : {host, bob})
        runs.Command(game, "shooting " + heroes[1]);
    for (const std::size_t game : {host, bob})
        ASSERT_TRUE(group.WaitFor(game, "^NET shooting id=" + heroes[1] + "$", nullptr, kCoopLoadMs))
            << group.Name(game);
    runs.Command(ann, "echo fired");
    ASSERT_TRUE(group.WaitFor(ann, "^NET fired id=" + heroes[1] + " shots=[1-9]", nullptr, kCoopLoadMs));

    // The host's player clears the level; the win ends the mission on every machine, each back
    // at the menu showing the mission-end page.
    runs.Command(host, "fight kill DemoKill");
    for (const std::size_t client : {games[1], games[2]})
        runs.Command(client, "fight - DemoKill");
    std::vector<std::string> walkers;
    for (std::size_t i = 0; i < games.size(); ++i)
    {
        ASSERT_TRUE(group.WaitFor(games[i], "^NET ended ", &line, kCoopLoadMs));
        walkers.push_back(GameRuns::Value(line, "walkers"));
        EXPECT_EQ(GameRuns::Value(line, "state"), "1") << names[i] << ": " << line;
        EXPECT_EQ(GameRuns::Value(line, "completed"), "true") << names[i] << ": " << line;
    }
    // The host's two spawners made six walkers and six runners, and every machine saw the same
    // twelve, by the host's ids.
    EXPECT_EQ(Split(walkers[0]).size(), 12u) << walkers[0];
    for (const std::string& seen : walkers)
        EXPECT_EQ(seen, walkers[0]);
    ExpectMissionEndPage(runs, games);
    if (HasFatalFailure())
        return;
    group.Drain();
    for (const std::size_t game : games)
        EXPECT_FALSE(group.Printed(game, "this machine's own voice")) << group.Name(game);
    for (const std::size_t game : games)
        EXPECT_EQ(group.Stop(game), 0) << group.Name(game);
}

// A player of the mission whose packets are written by hand (the test peer: it joins the host's
// lobby, takes its place in the table, answers the start and the pings as a game does, lives as
// long as the mission's load may take, and is given a slot and a character) sends the hits that
// once took any character to 0 at once: DAMAGE and BLOOD_FX on the host's player and on the other
// client's. The host refuses them, one line for each kind, and neither player's health changes,
// on either machine.
TEST(NetworkProcesses, AHandWrittenKillFromAPlayerOfTheMissionChangesNoHealth)
{
    GameRuns runs(CoopGame(), kCoopNetworkMs);
    ProcessGroup& group = runs.Group();
    ASSERT_TRUE(runs.StartDirectory());
    const std::size_t host = runs.StartGame("host", kCoopHostId);
    const std::size_t ann = runs.StartGame("ann", kCoopHostId + 1);
    for (const std::size_t game : {host, ann})
        ASSERT_TRUE(group.WaitFor(game, "^NET ready id=[0-9]+$", nullptr, kCoopGamesStartMs));
    std::string line;
    runs.Command(host, "host");
    ASSERT_TRUE(group.WaitFor(host, "^NET hosted lobby=[0-9]+$", &line));
    const std::string lobby = GameRuns::Value(line, "lobby");
    runs.Command(ann, "join " + lobby);

    constexpr uint64_t kRawId = 9004; // 232c
    const std::filesystem::path rawFolder = runs.Folder() / "raw";
    WriteAll(rawFolder / "online" / "identity.txt", "id " + std::to_string(kRawId) + "\nname raw\n");
    WriteAll(rawFolder / "online" / "friends.txt", "");
    const std::size_t raw = group.Start("raw", KS_ONLINE_PEER,
                                        {"--folder", rawFolder.string(), "--id", std::to_string(kRawId), "--lobby",
                                         runs.DirectoryAddress(), "--raw", "--pong", "--life", "900"},
                                        rawFolder);
    ASSERT_TRUE(group.WaitFor(raw, "^SIGNEDIN$"));
    group.Process(raw).WriteLine("JOIN " + lobby);
    ASSERT_TRUE(group.WaitFor(raw, "^ENTERED " + lobby + " "));
    const auto sendRaw = [&](const std::vector<uint8_t>& packet)
    {
        group.Process(raw).WriteLine("RAW " + std::to_string(kCoopHostId) + " 0 " + HexBytes(packet));
        return group.WaitFor(raw, "^RAW 1$");
    };
    ASSERT_TRUE(sendRaw({23}));                    // REQUEST_CONNECTION
    ASSERT_TRUE(group.WaitFor(raw, "^GOT 0 24$")); // CONNECTION_ACCEPTED
    ASSERT_TRUE(sendRaw(HandWrittenPlayerInfo(kRawId, "raw", 2, false)));
    for (const std::size_t game : {host, ann})
        runs.Command(game, "table 3");
    for (const std::size_t game : {host, ann})
        ASSERT_TRUE(group.WaitFor(game, "^NET table ", nullptr, kCoopNetworkMs)) << group.Name(game);

    // The start: the peer, told INIT_GAME, is in the mission and has loaded at once.
    runs.Command(host, "start");
    for (const std::size_t game : {host, ann})
        runs.Command(game, "play");
    ASSERT_TRUE(group.WaitFor(raw, "^GOT 0 11$", nullptr, kCoopLoadMs));
    ASSERT_TRUE(sendRaw(HandWrittenPlayerInfo(kRawId, "raw", 3, true)));
    std::vector<uint8_t> loaded{10, 0}; // game event 0
    Put(loaded, 0, 8);
    ASSERT_TRUE(sendRaw(loaded));
    std::vector<std::string> heroes;
    for (const std::size_t game : {host, ann})
    {
        ASSERT_TRUE(group.WaitFor(game, "^NET game state=5 ", &line, kCoopLoadMs)) << group.Name(game);
        const std::vector<std::string> slots = Split(GameRuns::Value(line, "slots"));
        EXPECT_EQ(slots[2].substr(0, slots[2].find(':')), std::to_string(kRawId)) << line; // the peer plays
        if (heroes.empty())
        {
            for (std::size_t s = 0; s < 2; ++s)
            {
                const std::string slot = slots[s].substr(slots[s].find(':') + 1);
                heroes.push_back(slot.substr(0, slot.find(':')));
            }
        }
    }
    ASSERT_EQ(heroes.size(), 2u);
    std::vector<std::string> healths;
    for (const std::string& hero : heroes)
    {
        runs.Command(host, "alive " + hero);
        ASSERT_TRUE(group.WaitFor(host, "^NET alive id=" + hero + " ", &line));
        healths.push_back(GameRuns::Value(line, "health"));
    }

    for (const std::string& hero : heroes)
    {
        for (const uint8_t id : {4, 5})
            ASSERT_TRUE(sendRaw(KillPacket(id, static_cast<uint32_t>(std::stoul(hero)))));
    }
    for (const char* id : {"4", "5"})
        ASSERT_TRUE(group.WaitFor(host, std::string("packet ") + id +
                                            " from 232c dropped: a hit beyond what the sender's character deals"));
    // Whatever the host sent Ann after it refused them has reached her: its player's walk.
    runs.Command(host, "walk 2 0");
    ASSERT_TRUE(group.WaitFor(host, "^NET walked ", &line, kCoopLoadMs));
    runs.Command(ann, "seen " + heroes[0] + " " + GameRuns::Value(line, "x") + " " + GameRuns::Value(line, "z"));
    ASSERT_TRUE(group.WaitFor(ann, "^NET seen ", nullptr, kCoopLoadMs));
    for (const std::size_t game : {host, ann})
    {
        for (std::size_t i = 0; i < heroes.size(); ++i)
        {
            runs.Command(game, "health " + heroes[i] + " " + healths[i]);
            ASSERT_TRUE(group.WaitFor(game, "^NET health id=" + heroes[i] + " ")) << group.Name(game);
        }
    }
    // One line for each kind of refused hit, though two of each came: the second is counted, and
    // told only by the line of repeats written once ten seconds have passed (a slow machine may
    // have come that far).
    group.Drain();
    for (const char* id : {"4", "5"})
    {
        const std::string refused = std::string("packet ") + id + " from 232c dropped";
        const auto& transcript = group.Transcript(host);
        const auto lines = [&](const std::string& text)
        {
            return std::count_if(transcript.begin(), transcript.end(),
                                 [&](const std::string& line) { return line.find(text) != std::string::npos; });
        };
        EXPECT_EQ(lines(refused + ": "), 1) << refused;
        EXPECT_LE(lines(refused + " 1 more times since the last line: "), 1) << refused;
        EXPECT_EQ(lines(refused), lines(refused + ": ") + lines(refused + " 1 more times since the last line: "))
            << refused;
    }
    group.Process(raw).WriteLine("QUIT");
    ASSERT_TRUE(group.WaitForEnd(raw));
    for (const std::size_t game : {host, ann})
        EXPECT_EQ(group.Stop(game), 0) << group.Name(game);
}

TEST(NetworkProcesses, AClientKilledMidMissionIsRemovedAndTheOthersStillWin)
{
    GameRuns runs(CoopGame(), kCoopNetworkMs);
    ProcessGroup& group = runs.Group();
    std::vector<std::size_t> games;
    std::string lobby;
    std::vector<std::string> heroes;
    StartCoopMission(runs, games, lobby, heroes);
    if (HasFatalFailure())
        return;
    const std::size_t host = games[0];
    const std::size_t bob = games[2];
    for (const std::size_t game : {host, bob})
    {
        runs.Command(game, "alive " + heroes[1]);
        ASSERT_TRUE(group.WaitFor(game, "^NET alive id=" + heroes[1] + " ")) << group.Name(game);
    }
    // Ann's game dies outright: once the host's link to it times out the host removes her, and
    // Bob, told so, empties her slot too.
    group.Kill(games[1]);
    for (const std::size_t game : {host, bob})
        ASSERT_TRUE(group.WaitFor(game, "^NET state role=[12] count=2 ", nullptr, kCoopLostPeerMs));
    // Her character dies where it stood on both remaining machines and leaves the game.
    for (const std::size_t game : {host, bob})
    {
        runs.Command(game, "gone " + heroes[1]);
        ASSERT_TRUE(group.WaitFor(game, "^NET gone id=" + heroes[1] + "$")) << group.Name(game);
    }
    std::string line;
    for (const std::size_t game : {host, bob})
    {
        runs.Command(game, "play");
        ASSERT_TRUE(group.WaitFor(game, "^NET game state=5 .*slots=[0-9]+:[0-9]+:[0-9]+,,[0-9]+:", &line))
            << line;
    }
    runs.Command(host, "fight kill DemoKill");
    runs.Command(bob, "fight - DemoKill");
    for (const std::size_t game : {host, bob})
    {
        ASSERT_TRUE(group.WaitFor(game, "^NET ended ", &line, kCoopLoadMs));
        EXPECT_EQ(GameRuns::Value(line, "state"), "1") << group.Name(game) << ": " << line;
        EXPECT_EQ(GameRuns::Value(line, "completed"), "true") << group.Name(game) << ": " << line;
    }
    ExpectMissionEndPage(runs, {host, bob});
    if (HasFatalFailure())
        return;
    for (const std::size_t game : {host, bob})
        EXPECT_EQ(group.Stop(game), 0) << group.Name(game);
}

} // namespace
} // namespace Keystone::Test
