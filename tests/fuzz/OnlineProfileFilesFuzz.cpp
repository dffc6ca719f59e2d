// The online profile's files as a client starts on them: the bytes up to the first zero byte are
// "online/identity.txt", the rest "online/friends.txt". The client always gets a non-zero id
// and a clean name; a damaged identity is set aside, never lost.
#include "FuzzSupport.h"

#include <cstdlib>
#include <string>

#include "platform/online/Client.h"
#include "platform/online/OnlineLog.h"
#include "platform/online/ProfileFiles.h"

using namespace Keystone::Online;

namespace
{

// Accepts 1 to 32 bytes without control characters. A null name becomes an empty text and so fails
// like one.
bool Clean(const char* name)
{
    const std::string text = name == nullptr ? std::string() : std::string(name);
    if (text.empty() || text.size() > 32)
        return false;
    for (const char c : text)
    {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would
        // fail as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static KeystoneFuzz::ScratchFolder folder("online_profile_files");
    static const bool quiet = (SetLogHandler([](const std::string&) {}), true);
    (void)quiet;
    // For the bytes "AB", zero, "CD" the split is 2: two bytes of identity, two of friends.
    // Without a zero byte the split equals the size and no friends file is written.
    std::size_t split = 0;
    while (split < size && data[split] != 0)
        ++split;
    const std::filesystem::path online = folder.Path() / "online";
    std::error_code ignored;
    // The folder is shared by all inputs. A leftover "identity.txt.bad" would satisfy the check
    // below for a later damaged identity.
    std::filesystem::remove_all(online, ignored);
    std::filesystem::create_directories(online);
    KeystoneFuzz::WriteBytes(online / "identity.txt", data, split);
    if (split < size)
        KeystoneFuzz::WriteBytes(online / "friends.txt", data + split + 1, size - split - 1);

    Identity parsed;
    std::string error;
    // The same bytes are parsed here on their own, to know whether the client must keep the id or
    // set the file aside.
    const bool valid =
        ParseIdentity(std::string_view(reinterpret_cast<const char*>(data), split), parsed, error);

    ClientOptions options;
    options.profileFolder = folder.Path();
    options.networkAddress.clear();
    auto client = Client::Start(std::move(options));
    const UserId id = client->GetUser()->GetSteamID();
    // Holds for damaged identities too: the id is non-zero with its top bit clear, and the user is
    // no guest.
    if (id == 0 || (id >> 63) != 0 || client->GetUser()->IsGuest() ||
        !Clean(client->GetFriends()->GetPersonaName()))
        std::abort();
    if (valid && id != parsed.id)
        std::abort();
    if (!valid && !std::filesystem::exists(online / "identity.txt.bad"))
        std::abort();
    std::vector<std::string> problems;
    const std::string friendsText =
        split < size ? std::string(reinterpret_cast<const char*>(data) + split + 1, size - split - 1) : "";
    // Only entries the parser accepts are demanded of the client; lines it rejects merely end up
    // in the problems.
    for (const FriendEntry& entry : ParseFriends(friendsText, problems))
    {
        if (!client->GetFriends()->HasFriend(entry.id, 4) || !Clean(entry.name.c_str()))
            std::abort();
    }
    return 0;
}
