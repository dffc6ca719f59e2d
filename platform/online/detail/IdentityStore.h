// Who this client is: the profile's identity file under an advisory lock, or a guest identity
// for a second process of the same profile.
#pragma once

#include <filesystem>
#include <vector>

#include "platform/online/ProfileFiles.h"

namespace Keystone::Online::Detail
{

struct ProfileIdentity
{
    Identity identity;
    bool guest = false;
    int lockFd = -1; // held for the client's life; -1 for a guest
};

// `folder` holds "online/" (made when missing). Never fails: without a usable folder or lock
// the client plays as a guest (logged).
ProfileIdentity LoadIdentity(const std::filesystem::path& folder);
void ReleaseIdentity(ProfileIdentity& identity);

// "online/friends.txt"; missing is an empty list, bad lines skipped (logged).
std::vector<FriendEntry> LoadFriends(const std::filesystem::path& folder);

// A random id: non-zero, top bit clear (lobby ids have it set).
UserId NewUserId();

} // namespace Keystone::Online::Detail
