// Records the lobby events a backend hands out, in order, as short texts and fields.
#pragma once

#include "platform/online/LobbyBackend.h"

#include <string>
#include <vector>

namespace Keystone::Test
{

// Each callback appends a tag to `order` and its arguments to the vector of its kind, so a test
// can check the sequence across kinds apart from the details; entries pile up until `Clear`.
struct LobbyRecorder : Online::LobbyEvents
{
    struct Created
    {
        Online::LobbyCreateResult result;
        Online::LobbyId lobby;
    };
    struct Entered
    {
        Online::LobbyId lobby;
        Online::LobbyEnterResponse response;
    };
    struct Listed
    {
        uint64_t request;
        bool failed;
        std::vector<Online::LobbyId> lobbies;
    };
    // Filled by position in `OnInvited`, so the fields must keep the order of the braces there.
    struct InvitedTo
    {
        Online::LobbyId lobby;
        Online::UserId from;
    };

    void OnLobbyCreated(Online::LobbyCreateResult result, Online::LobbyId lobby) override
    {
        order.push_back("created");
        created.push_back({result, lobby});
    }
    void OnLobbyEntered(Online::LobbyId lobby, Online::LobbyEnterResponse response) override
    {
        order.push_back("entered");
        entered.push_back({lobby, response});
    }
    // Repeats are kept: a lobby reported twice is listed twice.
    void OnLobbyChanged(Online::LobbyId lobby) override
    {
        order.push_back("changed");
        changed.push_back(lobby);
    }
    void OnInvited(Online::LobbyId lobby, Online::UserId from) override
    {
        order.push_back("invited");
        invited.push_back({lobby, from});
    }
    void OnLobbyList(uint64_t requestId, bool failed, const std::vector<Online::LobbyId>& lobbies) override
    {
        order.push_back("list");
        lists.push_back({requestId, failed, lobbies});
    }
    // Replaces the contents as a whole, so `order` and the vectors empty together while the object
    // keeps its address.
    void Clear() { *this = LobbyRecorder(); }

    // After created, entered, changed, entered, `order[3]` goes with `entered[1]`.
    std::vector<std::string> order;
    std::vector<Created> created;
    std::vector<Entered> entered;
    std::vector<Online::LobbyId> changed;
    std::vector<InvitedTo> invited;
    std::vector<Listed> lists;
};

} // namespace Keystone::Test
