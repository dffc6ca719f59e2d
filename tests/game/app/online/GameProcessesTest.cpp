// Two runs of the built game on one machine, from one user's profile, with the built lobby
// directory: both sign in as players of their own (the second as a guest) and stop cleanly.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/platform/online/directory/LobbyProgram.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"
#include "tests/support/online/SilentPort.h"

namespace Keystone::Test
{
namespace
{

constexpr int kStartMs = 60000; // two sanitised games loading their menus side by side
constexpr int kStopMs = 30000;

// The "N users signed in" of the directory's "list" answer; -1 without an answer.
int SignedIn(LobbyProgram& directory)
{
    std::string line;
    if (!directory.Command("list") || !directory.WaitFor("", line, 5000))
        return -1;
    const std::size_t comma = line.find(", ");
    return comma != std::string::npos && line.find("lobbies") != std::string::npos
               ? std::stoi(line.substr(comma + 2))
               : -1;
}

// A run of the game in `folder`/`run` holding a copy of the demo data (the game writes its
// shader cache beside the data), its user data folder `folder`/"home".
std::unique_ptr<ChildProcess> StartGame(const std::filesystem::path& folder, const std::string& run,
                                        const std::string& lobby)
{
    const std::filesystem::path data = folder / run;
    std::filesystem::create_directories(data);
    std::filesystem::copy(KS_GAME_BASE_DIR, data / "base", std::filesystem::copy_options::recursive);
    return std::make_unique<ChildProcess>(
        "/usr/bin/env", std::vector<std::string>{"-C", data.string(), "XDG_DATA_HOME=" + (folder / "home").string(),
                                                 KS_EMBERTIDE_PATH, "-lobby", lobby});
}

TEST(GameProcesses, TwoRunsOfOneProfileSignInAsTwoPlayersAndStopCleanly)
{
    LobbyProgram directory;
    ASSERT_TRUE(directory.Start(0));
    TempFolder folder;
    std::vector<std::unique_ptr<ChildProcess>> games;
    for (const char* run : {"a", "b"})
    {
        games.push_back(StartGame(folder.Path(), run, "127.0.0.1:" + std::to_string(directory.Port())));
        ASSERT_TRUE(games.back()->Started());
    }
    // Asked again until both signed in: each answer comes within one round of the directory.
    auto until = [&](int wanted, int limitMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        int signedIn = -1;
        while (signedIn != wanted && std::chrono::steady_clock::now() < deadline)
        {
            signedIn = SignedIn(directory);
            // What the games print goes nowhere, so that their output never blocks them.
            std::string line;
            for (auto& game : games)
                while (game->ReadLine(line, 0))
                {
                }
        }
        return signedIn;
    };
    // Two players: the directory refuses a second sign-in of one id, so the second run signed in
    // as a guest of its own beside the identity the first one made.
    EXPECT_EQ(until(2, kStartMs), 2);
    EXPECT_TRUE(std::filesystem::exists(folder.Path() / "home" / "Ytx" / "online" / "identity.txt"));

    for (auto& game : games)
        game->Terminate();
    for (auto& game : games)
        EXPECT_EQ(game->Wait(kStopMs), 0);
    // They said goodbye to the directory on their way out.
    EXPECT_EQ(until(0, kStopMs), 0);
}

// Without a directory the game plays on alone, and stops as cleanly.
TEST(GameProcesses, ARunWithoutADirectoryStopsCleanly)
{
    TempFolder folder;
    SilentPort nowhere;
    auto game = StartGame(folder.Path(), "a", nowhere.Address());
    ASSERT_TRUE(game->Started());
    // Its online client starts with the game (the identity made); it is asked to stop while the
    // directory it signs in to stays silent.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
    const std::filesystem::path identity = folder.Path() / "home" / "Ytx" / "online" / "identity.txt";
    std::string line;
    while (!std::filesystem::exists(identity) && std::chrono::steady_clock::now() < deadline)
        game->ReadLine(line, 100); // its output, or the next look at the folder
    EXPECT_TRUE(std::filesystem::exists(identity));
    game->Terminate();
    EXPECT_EQ(game->Wait(kStopMs), 0);
}

} // namespace
} // namespace Keystone::Test
