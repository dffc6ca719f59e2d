// The multi-process tests' runs of online-peer (KS_ONLINE_PEER): each run gets a profile folder
// of its own holding the identity (and friend list) it is given, and answers the port its peer
// channels took from the program's first line.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/online/ProfileFiles.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"

namespace Keystone::Test
{

class PeerPrograms
{
public:
    static constexpr int kStartMs = 10000;

    // Starts online-peer as user `id` with `arguments` after its folder and id; `*port` is its
    // peer channels' port (0 when it never said). With `withErrors` the lines its online layer
    // logs join its output.
    std::unique_ptr<ChildProcess> Run(Online::UserId id, std::vector<std::string> arguments, uint16_t* port,
                                      const std::vector<Online::UserId>& friends = {}, bool withErrors = false)
    {
        const std::filesystem::path folder = m_Folder.Path() / ("p" + std::to_string(m_Runs++));
        WriteAll(folder / "online" / "identity.txt", Online::FormatIdentity({id, "P" + std::to_string(id)}));
        std::string friendLines;
        for (Online::UserId friendId : friends)
            friendLines += std::to_string(friendId) + " P" + std::to_string(friendId) + "\n";
        WriteAll(folder / "online" / "friends.txt", friendLines);
        arguments.insert(arguments.begin(), {"--folder", folder.string(), "--id", std::to_string(id)});
        auto process = std::make_unique<ChildProcess>(KS_ONLINE_PEER, arguments, withErrors);
        std::string line;
        *port = process->WaitFor("PORT ", line, kStartMs) && line.size() > 5
                    ? static_cast<uint16_t>(std::stoul(line.substr(5)))
                    : 0;
        return process;
    }

    static std::string Loopback(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

private:
    TempFolder m_Folder;
    int m_Runs = 0;
};

// Lines of `process` up to the first that starts with `prefix`; false on time-out or end.
inline bool LinesUntil(ChildProcess& process, const std::string& prefix, std::vector<std::string>& lines,
                       int limitMs)
{
    std::string line;
    while (process.ReadLine(line, limitMs))
    {
        lines.push_back(line);
        if (line.rfind(prefix, 0) == 0)
            return true;
    }
    return false;
}

} // namespace Keystone::Test
