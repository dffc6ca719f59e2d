// Two players of the built game play the demo mission together, each in a process of its own
// (game-peer, tests/game/app/online/peer) and each only by input: the host goes "PLAY_ONLINE",
// "COOP", "CREATE" and "NEXT_BTN" to a lobby at the built lobby directory; the client goes
// "PLAY_ONLINE", "COOP" and "JOIN", picks the host's lobby on the list, says a line on the lobby
// page that the host reads and answers, and marks itself ready; the
// host starts, both bots fight the mission to its end (the creatures standing alike on both
// machines at the same moments), and each game shows it won, leaves by its
// menus and ends cleanly, its stats keeping the mission; each mission-end page is saved as a
// picture under the build folder. Every wait is for a line a program prints, bounded by the group's guard.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "game/flow/Game.h"
#include "game/frontend/menu/MainMenuState.h"
#include "tests/game/app/demo/MenuHands.h"
#include "tests/support/GameRuns.h"
#include "tests/support/PngWriter.h"

namespace Keystone::Test
{
namespace
{

// Each limit only ends a hang: two sanitised games start, load the level (compiling its shaders)
// and play it side by side on two cores.
constexpr int kTogetherStartMs = 300000;
constexpr int kTogetherStepMs = 120000;
constexpr int kTogetherPlayMs = 480000;
constexpr uint64_t kTogetherHostId = 3101;
constexpr uint64_t kTogetherClientId = 3102;
constexpr int kTogetherWidth = 640;
constexpr int kTogetherHeight = 360;

// The states as the peer's trace names them.
std::string TogetherMenu(MainMenuState state)
{
    return MenuHands::MenuStep(static_cast<int32_t>(state));
}
std::string TogetherPlay(int32_t state)
{
    return MenuHands::PlayStep(state);
}

// The states a peer's "walked" line names, in order.
std::vector<std::string> TogetherWalked(const std::string& line)
{
    std::vector<std::string> states;
    std::size_t at = line.find("walked");
    at = at == std::string::npos ? line.size() : at + 6;
    while (at < line.size())
    {
        const std::size_t start = line.find_first_not_of(' ', at);
        if (start == std::string::npos)
            break;
        const std::size_t end = line.find(' ', start);
        states.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        at = end == std::string::npos ? line.size() : end;
    }
    return states;
}

// Lines of a peer's log that a healthy run never writes: the game logs warnings and errors there.
// A packet about a character that is not (or no longer) there is dropped and logged, which two
// machines meet as they load at different paces and as characters die: such lines are excused.
void ExpectTogetherCleanLog(ProcessGroup& group, std::size_t peer)
{
    const char* const excused[] = {"dropped: not a character", "dropped: names a character the sender does not control"};
    for (const std::string& line : group.Transcript(peer))
    {
        if (std::any_of(std::begin(excused), std::end(excused),
                        [&](const char* text) { return line.find(text) != std::string::npos; }))
            continue;
        const bool bad = line.find("LUA") != std::string::npos || line.find("ERROR") != std::string::npos ||
                         line.find("WARNING") != std::string::npos || line.find("Warning") != std::string::npos ||
                         line.find("AddressSanitizer") != std::string::npos ||
                         line.find("runtime error") != std::string::npos;
        EXPECT_FALSE(bad) << group.Name(peer) << ": " << line;
    }
}

// A peer's "creatures" lines by the period of the game clock they were taken in: the moment (the
// shared real clock), the game clock, and each living creature's place and speed by network id.
struct TogetherCreature
{
    float x = 0.0f;
    float z = 0.0f;
    float speed = 0.0f;
};
struct TogetherCreatures
{
    int64_t at = 0;
    int64_t clock = 0;
    std::map<int32_t, TogetherCreature> creatures;
};
std::map<int64_t, TogetherCreatures> TogetherCreatureLines(const ProcessGroup& group, std::size_t peer)
{
    constexpr int64_t kPeriodUs = 2000000; // the peer's
    std::map<int64_t, TogetherCreatures> lines;
    for (const std::string& line : group.Transcript(peer))
    {
        if (line.rfind("PEER creatures ", 0) != 0)
            continue;
        TogetherCreatures taken;
        taken.at = std::stoll("0" + GameRuns::Value(line, "at"));
        taken.clock = std::stoll("0" + GameRuns::Value(line, "clock"));
        std::stringstream list(GameRuns::Value(line, "list"));
        std::string entry;
        while (std::getline(list, entry, ','))
        {
            int32_t id = 0;
            TogetherCreature c;
            if (std::sscanf(entry.c_str(), "%d:%f:%f:%f", &id, &c.x, &c.z, &c.speed) == 4)
                taken.creatures[id] = c;
        }
        lines[taken.clock / kPeriodUs] = taken;
    }
    return lines;
}

// An integer of a stats file ("i <name> <value>" lines); -1 when absent.
int64_t TogetherStat(const std::filesystem::path& file, const std::string& name)
{
    std::ifstream in(file);
    std::string kind, key;
    while (in >> kind >> key)
    {
        int64_t value = 0;
        if (kind == "i" && key == name && in >> value)
            return value;
        std::string rest;
        std::getline(in, rest);
    }
    return -1;
}

TEST(Together, HostAndClientMeetByTheirMenusFightTheMissionAndBothWinIt)
{
    GameRuns runs({KS_EMBERTIDE_PATH, KS_LOBBYD_PATH, KS_GAME_BASE_DIR}, kTogetherStepMs);
    ProcessGroup& group = runs.Group();
    ASSERT_TRUE(runs.StartDirectory());
    const std::string lobbyd = runs.DirectoryAddress();
    const std::filesystem::path pictures[] = {PicturePath("-host"), PicturePath("-client")};
    // The two games keep step in play, as two machines keeping real time do (see game-peer).
    const std::string step = (runs.Folder() / "step").string();
    const std::size_t host =
        runs.StartPlayer({"host", kTogetherHostId, {}, {}, kTogetherWidth, kTogetherHeight}, KS_GAME_PEER,
                         {"--role", "host", "--lobby", lobbyd, "--picture", pictures[0].string(), "--step-with", step});
    const std::size_t client = runs.StartPlayer(
        {"client", kTogetherClientId, {}, {}, kTogetherWidth, kTogetherHeight}, KS_GAME_PEER,
        {"--role", "client", "--lobby", lobbyd, "--join", std::to_string(kTogetherHostId), "--picture",
         pictures[1].string(), "--step-with", step});
    const std::vector<std::size_t> peers{host, client};
    for (const std::size_t peer : peers)
        ASSERT_TRUE(group.WaitFor(peer, "^PEER menu$", nullptr, kTogetherStartMs)) << group.Name(peer);

    // The lobby made by the host's menus is the one the client's menus joined; the host starts
    // once the client is ready.
    std::string line;
    ASSERT_TRUE(group.WaitFor(host, "^PEER hosted lobby=[0-9]+$", &line));
    const std::string lobby = GameRuns::Value(line, "lobby");
    ASSERT_TRUE(group.WaitFor(client, "^PEER joined lobby=[0-9]+$", &line));
    EXPECT_EQ(GameRuns::Value(line, "lobby"), lobby);
    // A line typed on the client's lobby page shows on the host's, and the host's answer back.
    ASSERT_TRUE(group.WaitFor(host, "^PEER heard ", &line));
    EXPECT_EQ(line, "PEER heard line=client: hello from the client");
    ASSERT_TRUE(group.WaitFor(client, "^PEER heard ", &line));
    EXPECT_EQ(line, "PEER heard line=host: hello from the host");
    ASSERT_TRUE(group.WaitFor(client, "^PEER ready$"));
    ASSERT_TRUE(group.WaitFor(host, "^PEER table ", &line));
    EXPECT_EQ(line, "PEER table count=2 ready=2");

    // Both play in the slots the host handed out: the host 0, the client 1.
    ASSERT_TRUE(group.WaitFor(host, "^PEER playing ", &line, kTogetherStartMs));
    EXPECT_EQ(line, "PEER playing slot=0 players=0,1");
    ASSERT_TRUE(group.WaitFor(client, "^PEER playing ", &line, kTogetherStartMs));
    EXPECT_EQ(line, "PEER playing slot=1 players=0,1");

    // The bots fight until the mission ends on both; each game is back at the menu showing the
    // mission won, with its player's kills and score as its slot has them.
    int64_t kills = 0;
    std::vector<std::string> scores;
    for (const std::size_t peer : peers)
    {
        ASSERT_TRUE(group.WaitFor(peer, "^PEER ended ", &line, kTogetherPlayMs)) << group.Name(peer);
        EXPECT_EQ(GameRuns::Value(line, "state"), std::to_string(Game::GS_MENU)) << line;
        const std::string slotKills = GameRuns::Value(line, "kills");
        const std::string slotScore = GameRuns::Value(line, "score");
        kills += std::stoll(slotKills);
        scores.push_back(slotScore);
        ASSERT_TRUE(group.WaitFor(peer, "^PEER missionend ", &line)) << group.Name(peer);
        EXPECT_EQ(GameRuns::Value(line, "title"), "MissionComplete") << group.Name(peer);
        EXPECT_EQ(GameRuns::Value(line, "kills"), slotKills) << group.Name(peer) << ": " << line;
        EXPECT_EQ(GameRuns::Value(line, "score"), slotScore) << group.Name(peer) << ": " << line;
        EXPECT_NE(GameRuns::Value(line, "row"), "0") << group.Name(peer) << ": no row of its own: " << line;
        // The page's picture, saved under the build folder: the whole small window, drawn.
        ASSERT_TRUE(group.WaitFor(peer, "^PEER picture ", &line)) << group.Name(peer);
        EXPECT_EQ(GameRuns::Value(line, "width"), std::to_string(kTogetherWidth)) << line;
        EXPECT_EQ(GameRuns::Value(line, "height"), std::to_string(kTogetherHeight)) << line;
        EXPECT_GE(std::stoi("0" + GameRuns::Value(line, "lit")), 20) << group.Name(peer) << ": " << line;
        EXPECT_GE(std::stoi("0" + GameRuns::Value(line, "colours")), 64) << group.Name(peer) << ": " << line;
        EXPECT_TRUE(std::filesystem::exists(pictures[peer == host ? 0 : 1])) << pictures[peer == host ? 0 : 1];
    }
    // The farm's twelve creatures fell to the two players between them.
    EXPECT_GE(kills, 12);

    // A creature walks at the same speed and stands in the same place on both machines at the
    // same moment: the lists both took in one period of the game clock (the two games keep step,
    // so these were taken within a frame of each other in real time too) are compared creature by
    // creature (one made or killed in between is on one list only), for the creatures settled on
    // both machines: on both lists of the two periods before (a copy stands where it was made
    // until the host's first word on it, and a runner's copy then closes a few units at the
    // correction's pace) and of the period after (a creature in its last moments is thrown by the
    // blow that kills it, which the other machine learns of with its death). A copy trails the
    // host's creature by what its walk covers while the host's word on it is on its way (taken at
    // the host's AI step, sent at the end of its frame, read in the client's next, a frame of play
    // each, and the games up to 40 ms of play apart: a fifth of a second at most) and by the
    // clocks' difference when the lists were taken; beyond that it stands within two units (a
    // runner's copy cuts a corner differently between two words). A blow's push crosses between
    // the machines within a frame or two while the creature flies at many units a second: a copy
    // may stand further at one moment, never at two in a row.
    {
        constexpr float kNearUnits = 2.0f;
        constexpr int64_t kSameMomentUs = 100000;
        constexpr float kWordWaySeconds = 0.2f;
        const std::map<int64_t, TogetherCreatures> hostLines = TogetherCreatureLines(group, host);
        const std::map<int64_t, TogetherCreatures> clientLines = TogetherCreatureLines(group, client);
        int seen = 0;
        int compared = 0;
        float worst = 0.0f;
        std::string worstAt;
        int periods = 0;
        int periodsInStep = 0;
        std::vector<float> aparts;
        // Per creature, the periods compared and how far apart it stood then.
        std::map<int32_t, std::vector<std::pair<int64_t, float>>> tracks;
        for (const auto& [period, h] : hostLines)
        {
            const auto c = clientLines.find(period);
            if (c == clientLines.end())
                continue;
            const bool comparable = std::abs(h.clock - c->second.clock) <= kSameMomentUs;
            ++periods;
            periodsInStep += comparable ? 1 : 0;
            const int64_t now = period; // a lambda takes no structured binding
            const auto settled = [&](int32_t id)
            {
                for (const int64_t other : {now - 2, now - 1, now + 1})
                {
                    const auto hOther = hostLines.find(other);
                    const auto cOther = clientLines.find(other);
                    if (hOther == hostLines.end() || cOther == clientLines.end() ||
                        hOther->second.creatures.count(id) == 0 || cOther->second.creatures.count(id) == 0)
                        return false;
                }
                return true;
            };
            const float trail = float(std::abs(h.clock - c->second.clock)) * 1e-6f + kWordWaySeconds;
            for (const auto& [id, original] : h.creatures)
            {
                const auto copy = c->second.creatures.find(id);
                if (copy == c->second.creatures.end())
                    continue;
                ++seen;
                EXPECT_FLOAT_EQ(copy->second.speed, original.speed) << "creature " << id;
                if (!comparable || !settled(id))
                    continue;
                // How far past what its trail explains.
                const float apart =
                    std::max(0.0f, std::hypot(original.x - copy->second.x, original.z - copy->second.z) -
                                       original.speed * trail);
                ++compared;
                aparts.push_back(apart);
                tracks[id].emplace_back(period, apart);
                if (apart > worst)
                {
                    worst = apart;
                    worstAt = "creature " + std::to_string(id) + " at " + std::to_string(h.at) +
                              " us (client's " + std::to_string(c->second.at) + ")";
                }
            }
        }
        std::sort(aparts.begin(), aparts.end());
        const float median = aparts.empty() ? 0.0f : aparts[aparts.size() / 2];
        std::printf("periods on both: %d, in step: %d; creatures seen on both: %d, compared: %d, beyond their "
                    "trail %.2f units apart at the median, %.2f at most (%s)\n",
                    periods, periodsInStep, seen, compared, double(median), double(worst), worstAt.c_str());
        EXPECT_GE(seen, 10) << "creatures seen on both machines at the same moments";
        // Both games in step for most of the play: the moments compared are most of the mission's.
        EXPECT_GE(periodsInStep * 4, periods * 3) << "the two games' clocks kept apart";
        EXPECT_GE(compared, 10) << "creatures settled on both machines at the same moments";
        EXPECT_LT(median, kNearUnits);
        for (const auto& [id, track] : tracks)
            for (std::size_t i = 1; i < track.size(); ++i)
                if (track[i].first == track[i - 1].first + 1)
                    EXPECT_FALSE(track[i - 1].second >= kNearUnits && track[i].second >= kNearUnits)
                        << "creature " << id << " stands " << track[i - 1].second << " then " << track[i].second
                        << " units apart beyond its trail, at two moments in a row";
    }

    // Both leave by their menus and end with status 0, having walked the states a player walks.
    const std::vector<std::string> hostWalk = {
        TogetherMenu(MMS_INTRO),       TogetherMenu(MMS_MENU),        TogetherMenu(MMS_CREATE_GAME),
        TogetherMenu(MMS_LOBBY),       TogetherMenu(MMS_START_GAME),  TogetherPlay(Game::GS_LOADING),
        TogetherPlay(Game::GS_GAME),   TogetherMenu(MMS_MISSION_END), TogetherMenu(MMS_MENU)};
    // The client follows the host's start from its lobby page, waits for the others once loaded,
    // and comes back to that page, which closes as the mission-end page opens.
    const std::vector<std::string> clientWalk = {
        TogetherMenu(MMS_INTRO),     TogetherMenu(MMS_MENU),              TogetherMenu(MMS_JOIN_GAME),
        TogetherMenu(MMS_LOBBY),     TogetherPlay(Game::GS_LOADING),      TogetherPlay(Game::GS_WAITING_FOR_GAME),
        TogetherPlay(Game::GS_GAME), TogetherMenu(MMS_LOBBY),             TogetherMenu(MMS_MISSION_END),
        TogetherMenu(MMS_MENU)};
    for (const std::size_t peer : peers)
    {
        ASSERT_TRUE(group.WaitFor(peer, "^PEER walked ", &line, kTogetherStepMs)) << group.Name(peer);
        std::vector<std::string> walked = TogetherWalked(line);
        // The host waits for the others too, but a client that loaded first has it start the
        // mission within the frame the host's load ended: its wait shows only behind a slower client.
        if (peer == host)
            std::erase(walked, TogetherPlay(Game::GS_WAITING_FOR_GAME));
        EXPECT_EQ(walked, peer == host ? hostWalk : clientWalk) << group.Name(peer) << ": " << line;
        ASSERT_TRUE(group.WaitFor(peer, "^PEER exit status=0$")) << group.Name(peer);
        ASSERT_TRUE(group.WaitForEnd(peer)) << group.Name(peer);
        EXPECT_EQ(group.Process(peer).Wait(kTogetherStepMs), 0) << group.Name(peer);
        ExpectTogetherCleanLog(group, peer);
    }

    // Each player's own stats keep the first mission's bit and its score.
    const std::pair<const char*, uint64_t> players[] = {{"host", kTogetherHostId}, {"client", kTogetherClientId}};
    for (std::size_t i = 0; i < 2; ++i)
    {
        const std::filesystem::path stats = runs.Folder() / players[i].first / "home" / "Ytx" / "online" /
                                            ("stats-" + std::to_string(players[i].second) + ".txt");
        const int64_t progress = TogetherStat(stats, "Stat/Progress/Campaign");
        EXPECT_EQ(progress & 1, 1) << stats << ": " << progress;
        EXPECT_EQ(std::to_string(TogetherStat(stats, "Stat/Score/Mission_1")), scores[i]) << stats;
    }
}

} // namespace
} // namespace Keystone::Test
