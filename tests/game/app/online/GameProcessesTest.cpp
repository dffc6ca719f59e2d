// Two runs of the built game on one machine, from one user's profile, with the built lobby
// directory: both sign in as players of their own (the second as a guest) and stop cleanly.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/support/GameRuns.h"
#include "tests/support/online/SilentPort.h"

namespace Keystone::Test
{
namespace
{

// Limits that only end a hang: sanitised games loading their menus beside a suite's other games
// took over a minute on a loaded machine.
constexpr int kStartMs = 300000;
constexpr int kStopMs = 120000;

GamePrograms ProfileGame()
{
    return {KS_EMBERTIDE_PATH, KS_LOBBYD_PATH, KS_GAME_BASE_DIR};
}

// The "N users signed in" of the directory's "list" answers, asked again until it is `wanted`
// or `limitMs` passed: each answer comes within one round of the directory. The last count read.
int SignedInUntil(ProcessGroup& group, std::size_t directory, int wanted, int limitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    int signedIn = -1;
    std::string line;
    while (signedIn != wanted && std::chrono::steady_clock::now() < deadline)
    {
        group.Process(directory).WriteLine("list");
        if (!group.WaitFor(directory, "^[0-9]+ lobbies, [0-9]+ users signed in$", &line, 5000))
            return -1;
        signedIn = std::stoi(line.substr(line.find(", ") + 2));
    }
    return signedIn;
}

TEST(GameProcesses, TwoRunsOfOneProfileSignInAsTwoPlayersAndStopCleanly)
{
    GameRuns runs(ProfileGame(), kStartMs);
    ASSERT_TRUE(runs.StartDirectory());
    const std::filesystem::path home = runs.Folder() / "home";
    std::vector<std::size_t> games;
    for (const char* run : {"a", "b"})
        games.push_back(runs.StartGame({run, 0, home, {}}));
    for (const std::size_t game : games)
        ASSERT_TRUE(runs.Group().WaitFor(game, "^NET ready "));
    // Two players: the directory refuses a second sign-in of one id, so the second run signed in
    // as a guest of its own beside the identity the first one made.
    EXPECT_EQ(SignedInUntil(runs.Group(), runs.Directory(), 2, kStartMs), 2);
    EXPECT_TRUE(std::filesystem::exists(home / "Ytx" / "online" / "identity.txt"));

    for (const std::size_t game : games)
        EXPECT_EQ(runs.Group().Stop(game, kStopMs), 0) << runs.Group().Name(game);
    // They said goodbye to the directory on their way out.
    EXPECT_EQ(SignedInUntil(runs.Group(), runs.Directory(), 0, kStopMs), 0);
}

// Without a directory the game plays on alone, and stops as cleanly.
TEST(GameProcesses, ARunWithoutADirectoryStopsCleanly)
{
    GameRuns runs(ProfileGame(), kStartMs);
    SilentPort nowhere;
    const std::size_t game = runs.StartGame({"a", 0, {}, nowhere.Address()});
    // Its online client starts with the game (the identity made) before the menu is up; it is
    // asked to stop while the directory it signs in to stays silent.
    ASSERT_TRUE(runs.Group().WaitFor(game, "^NET ready "));
    EXPECT_TRUE(std::filesystem::exists(runs.Folder() / "a" / "home" / "Ytx" / "online" / "identity.txt"));
    EXPECT_EQ(runs.Group().Stop(game, kStopMs), 0);
}

} // namespace
} // namespace Keystone::Test
