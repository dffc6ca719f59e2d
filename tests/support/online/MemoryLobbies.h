// Lobbies in memory for the multiplayer tests: one `MemoryLobbyDirectory` a test, one backend per
// client made from it. Answers and pushes wait in each backend until its client's RunCallbacks
// polls it, as they would coming over the wire.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/online/LobbyBackend.h"

namespace Keystone::Test
{

class MemoryLobbyDirectory
{
public:
    static constexpr int32_t kMaxMembers = 8;

    // A backend whose members are seen at `host` (the peer port is the client's).
    std::unique_ptr<Online::LobbyBackend> MakeBackend(const std::string& host = "127.0.0.1");
    // While set, requests are answered as if no directory were reachable.
    void SetDown(bool down) { m_Down = down; }
    std::size_t LobbyCount() const { return m_Lobbies.size(); }

private:
    class Backend;
    friend class Backend;

    struct Lobby
    {
        Online::LobbyType type = Online::LobbyType::Public;
        int32_t maxMembers = 5;
        bool joinable = true;
        std::vector<Online::LobbyMember> members; // the owner first
        std::map<std::string, std::string> data;
    };

    Backend* Find(Online::UserId user) const;
    void Broadcast(Online::LobbyId lobby);
    bool IsFriendOf(Online::UserId owner, Online::UserId user) const;

    bool m_Down = false;
    Online::LobbyId m_NextLobby = (Online::LobbyId{1} << 63) | 1;
    std::map<Online::LobbyId, Lobby> m_Lobbies;
    std::vector<Backend*> m_Backends;
};

} // namespace Keystone::Test
