// The online profile's two text files in the user folder, read as outside input.
//   "online/identity.txt": "id <decimal user id>" and "name <UTF-8 persona name>", one a line.
//   "online/friends.txt":  "<decimal user id> <name>" a line; "#" starts a comment line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/online/LobbyBackend.h"

namespace Keystone::Online
{

struct Identity
{
    UserId id = 0;
    std::string name;
};

// False (reason in `error`) unless both lines are there once each, the id is a non-zero decimal
// below 2^63 and the name is non-empty; the name comes back clean (controls dropped, 32 bytes).
bool ParseIdentity(std::string_view text, Identity& identity, std::string& error);
std::string FormatIdentity(const Identity& identity);

struct FriendEntry
{
    UserId id = 0;
    std::string name;
};

// The well-formed lines; each bad line adds its reason to `problems`. At most kMaxFriends are kept.
constexpr std::size_t kMaxFriends = 256;
std::vector<FriendEntry> ParseFriends(std::string_view text, std::vector<std::string>& problems);

// A decimal user id: digits only, non-zero, below 2^63 (the top bit marks lobby ids).
bool ParseUserId(std::string_view text, UserId& id);

} // namespace Keystone::Online
