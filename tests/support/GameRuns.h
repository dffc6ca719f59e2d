// Runs of the built game meeting at the built lobby directory, for the tests of playing together:
// embertide-lobbyd on 127.0.0.1 at a port the system chooses, and games each on a copy of the
// shipped data with an identity of its own (its own XDG_DATA_HOME), a 440 Hz tone for a microphone
// (KS_CAPTURE_TONE) and "-lobby 127.0.0.1:PORT".
// Each game runs a driver script as a yieldable coroutine started by the start script: it takes
// command lines from a file the test appends to, one at a time, and prints report lines ("NET
// <step> key=value ...") that the test waits for through the process group. Every program runs
// in the group, so transcripts, hang guards and the kill at the end come from there.
//
// Commands (the driver runs the next once the one before finished):
//   host            hosts a public lobby; "NET hosted lobby=<id>" once the lobby is there
//   join <lobby>    asks for the lobby list until <lobby> is in it, then joins it;
//                   "NET joining lobby=<id> members=<n>"
//   table <n>       waits for a table of n players whose pings this machine measures were
//                   measured (the host's of every client, a client's of its host); then
//                   "NET table role=<r> count=<n> lag=<ms> players=<id>:<name>:<state>:<ping>,..."
//                   with the players sorted by id
//   player <id> <state>
//                   waits until the table holds the player of that id in that state (1 joined, 2
//                   ready); "NET player id=<id> state=<state>"
//   leave           leaves the game; "NET left role=<r>"
//   start           the host starts the mission (gNetworkManager.StartGame)
//   play            waits for play; "NET game state=5 local=<id> slots=<slot 0>,...,<slot 3>", each
//                   slot "owner:character id:type" or empty
//   fight <mode> [objective]
//                   plays until the mission ends (mode "kill": every spawned creature dies each half
//                   second; "-": nothing); "NET ended state=<s> menu=<menu state> frames=<n>
//                   completed=<whether the objective was seen completed> walkers=<the network ids of
//                   the walkers (creature type 5) seen, sorted, comma-separated>"
//                   the local player fires ahead every half second meanwhile
//   walk <dx> <dz>  moves the local player by (dx, dz) over a second and holds it there half a
//                   second; "NET walked id=<its network id> fromx=<x> fromz=<z> x=<x> z=<z>", where
//                   it stood before and where it stands then
//   seen <id> <x> <z>
//                   waits until the character of that network id stands within a unit of (x, z)
//                   here; "NET seen id=<id> x=<x> z=<z>"
//   hurt <id>       a walker's claws strike the character of that network id every half second
//                   until its health went down (hits are the host's to apply);
//                   "NET hurt id=<id> health=<health after>"
//   health <id> <h> waits until the character of that network id has health h here (to a
//                   hundredth); "NET health id=<id> health=<h>"
//   alive <id>      waits until the character of that network id is here with health above 0;
//                   "NET alive id=<id> health=<h>"
//   gone <id>       waits until no character of that network id is in the game here (a dead
//                   character leaves the scene); "NET gone id=<id>"
//   menu <state>    waits until the main menu's state (gGame.GetMenuState(), which a page's
//                   opening may trail behind the request) is <state>; "NET menu state=<state>
//                   game=<game state>"
//   talk            holds push-to-talk (every game's microphone is a 440 Hz tone); "NET talking
//                   id=<local id>" once a chunk of its voice went out; lets go when the next
//                   command comes and ends once its last chunk went out (250 ms before)
//   hears <id>      waits until the voice of that player is heard here (VoiceChat::IsSpeaking);
//                   "NET hears id=<id> speaking=<the table's ids speaking then, sorted>"
//   fire            the local player fires ahead every half second until the next command comes;
//                   "NET fired id=<its network id> shots=<shots asked for>"
//   shooting <id>   waits until the character of that network id is seen here running its shot
//                   (action 7); "NET shooting id=<id>"
//   echo <text>     "NET echo <text>" (every command before it was run)
// Whenever the role, the table's size, the connecting flag or the network's popup changes it
// prints "NET state role=<r> count=<n> connecting=<0|1> popup=<key or none>".
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/ProcessGroup.h"
#include "tests/support/TempFolder.h"

namespace Keystone::Test
{

// The built programs and the data the games copy.
struct GamePrograms
{
    std::string game;             // embertide
    std::string lobbyd;           // embertide-lobbyd
    std::filesystem::path data;   // data/base
};

class GameRuns
{
public:
    GameRuns(GamePrograms programs, int hangGuardMs);

    // Starts the directory at 127.0.0.1:0 and reads the port it took from its first line; false
    // (failing the test) when it never said.
    bool StartDirectory();
    uint16_t DirectoryPort() const { return m_Port; }
    std::string DirectoryAddress() const { return "127.0.0.1:" + std::to_string(m_Port); }
    std::size_t Directory() const { return m_Directory; }

    // How a game starts: `name` (no spaces) labels it, names its folder and, with `userId`, is
    // its identity's name.
    struct GameStart
    {
        std::string name;
        uint64_t userId = 0;         // 0: the game makes its identity as a player's first run does
        std::filesystem::path home;  // its XDG_DATA_HOME; empty: a folder of its own
        std::string lobby;           // "-lobby" address; empty: the directory's
        int width = 0;               // the window its settings file asks for; 0: the game's default
        int height = 0;
    };
    // Starts a game as user `userId` called `name`, meeting at the directory, in a small window
    // (several games share the machine's cores, and none of these runs reads its pictures).
    // Answers its index in the group.
    std::size_t StartGame(const std::string& name, uint64_t userId)
    {
        return StartGame(GameStart{name, userId, {}, {}, kSmallWidth, kSmallHeight});
    }
    static constexpr int kSmallWidth = 640;
    static constexpr int kSmallHeight = 360;
    std::size_t StartGame(const GameStart& start);
    // A program of the tests' own that runs the whole game itself (tests/game/app/online/peer) on a
    // run prepared as a game's (data copy, identity, settings file), with `arguments`; no driver
    // script, no command file. Answers its index in the group.
    std::size_t StartPlayer(const GameStart& start, const std::string& program, const std::vector<std::string>& arguments);
    // One command line to a game's driver.
    void Command(std::size_t game, const std::string& line);

    ProcessGroup& Group() { return m_Group; }
    const std::filesystem::path& Folder() const { return m_Folder.Path(); }

    // The words "key=value" of a report line, by key.
    static std::string Value(const std::string& line, const std::string& key);

private:
    // The run's folders made: its data copy under `run`, its identity and settings in `home`.
    struct RunFolders
    {
        std::filesystem::path folder;
        std::filesystem::path run;
        std::filesystem::path home;
    };
    RunFolders PrepareRun(const GameStart& start);
    std::vector<std::string> Environment(const RunFolders& folders) const;

    GamePrograms m_Programs;
    TempFolder m_Folder; // declared before the group: the programs end before their folders go
    ProcessGroup m_Group;
    std::size_t m_Directory = 0;
    uint16_t m_Port = 0;
    std::vector<std::filesystem::path> m_Commands; // by member index; empty for other programs
};

} // namespace Keystone::Test
