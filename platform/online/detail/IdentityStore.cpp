/*
 * Settles which id and name a client plays under, and reads its friends list, from small text
 * files in the profile's "online" folder. LoadIdentity reads the identity before it tries the
 * lock, so that a guest can still take its name from the file. The process that gets the lock uses
 * the stored id, or makes and writes a new one. The lock lives in the returned descriptor, which
 * must stay open while the id is in use and be given to ReleaseIdentity afterwards. LoadFriends
 * takes no lock.
 */
#include "platform/online/detail/IdentityStore.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#include "platform/files/UserFolder.h"
#include "platform/online/detail/Log.h"
#include "platform/online/detail/Names.h"

namespace Keystone::Online::Detail
{

namespace
{

constexpr std::size_t kMaxProfileFileBytes = 64 * 1024;

// The environment comes first, then the password database. Both pass through CleanName, so the
// result is fit to be a player name whatever they hold.
std::string LoginName()
{
    if (const char* user = std::getenv("USER"); user != nullptr && *user != '\0')
        return CleanName(user, "Player");
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_name != nullptr)
        return CleanName(entry->pw_name, "Player");
    return "Player";
}

// The file's bytes; false when it is missing or unreadable. Over-long files count as damaged.
bool ReadSmallFile(const std::filesystem::path& path, std::string& text, bool& tooLong)
{
    tooLong = false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    // Asking for one byte above the limit tells a full file from an over-long one: 65536 bytes
    // pass, 65537 set tooLong, and nothing beyond that is read.
    text.assign(kMaxProfileFileBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    tooLong = text.size() > kMaxProfileFileBytes;
    return true;
}

// The guest's name: the profile's, marked as the second player of this machine.
std::string GuestName(const std::string& name)
{
    std::string base = name;
    // The suffix takes 4 bytes, so the base may have 28. Cutting one byte can split a character;
    // CleanName then drops its remaining bytes, so each pass leaves whole characters.
    while (base.size() + 4 > kMaxNameBytes)
        base = CleanName(base.substr(0, base.size() - 1), "Player");
    return CleanName(base + " (2)", "Player (2)");
}

// The id is new on each call and lockFd stays -1, so a guest owns nothing that needs releasing.
ProfileIdentity Guest(const std::string& name, const std::string& why)
{
    ProfileIdentity result;
    result.guest = true;
    result.identity.id = NewUserId();
    result.identity.name = GuestName(name);
    Log("playing as guest " + std::to_string(result.identity.id) + " \"" + result.identity.name +
        "\" (statistics kept in memory only): " + why);
    return result;
}

} // namespace

UserId NewUserId()
{
    std::random_device device;
    for (;;)
    {
        // Two 32-bit draws make 64 bits, then bit 63 is cleared: a high half of 0xFFFFFFFF becomes
        // 0x7FFFFFFF. A result of 0 is drawn again.
        const UserId id = ((static_cast<UserId>(device()) << 32) | device()) & ~(UserId{1} << 63);
        if (id != 0)
            return id;
    }
}

ProfileIdentity LoadIdentity(const std::filesystem::path& folderGiven)
{
    std::string folderError;
    const std::filesystem::path folder =
        folderGiven.empty() ? Platform::UserDataFolder(&folderError) : folderGiven;
    if (folder.empty())
        return Guest(LoginName(), "no user folder (" + folderError + ")");
    const std::filesystem::path online = folder / "online";
    std::error_code ec;
    // The error is not checked here: without the folder the lock file cannot be opened below, and
    // that path returns a guest.
    std::filesystem::create_directories(online, ec);
    const std::filesystem::path path = online / "identity.txt";

    // The identity as it stands, for the name; a guest never changes the file.
    std::string text;
    bool tooLong = false;
    const bool exists = ReadSmallFile(path, text, tooLong);
    Identity identity;
    std::string error;
    const bool valid = exists && !tooLong && ParseIdentity(text, identity, error);

    // A separate lock file: the identity file itself is replaced by renames.
    const int fd = ::open((online / "identity.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return Guest(valid ? identity.name : LoginName(),
                     std::string("cannot open the identity lock: ") + std::strerror(errno));
    // LOCK_NB makes a second client fall back to a guest at once instead of waiting. The lock
    // belongs to this one open of the file, so another open in the same process is refused too.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
    {
        // Saved first, because close may change errno.
        const int err = errno;
        ::close(fd);
        return Guest(valid ? identity.name : LoginName(),
                     err == EWOULDBLOCK ? "another process holds this profile"
                                        : std::string("cannot lock the identity: ") + std::strerror(err));
    }

    ProfileIdentity result;
    result.lockFd = fd;
    if (valid)
    {
        result.identity = identity;
        return result;
    }
    if (exists)
    {
        // Kept for whoever wants to look: the id in it is given up.
        std::filesystem::path bad = path;
        bad += ".bad";
        // This replaces a .bad file left from an earlier time.
        std::filesystem::rename(path, bad, ec);
        Log("the identity file " + path.string() + " is damaged (" + (tooLong ? "too long" : error) +
            "); kept as " + bad.string() + ", a new id made");
    }
    result.identity.id = NewUserId();
    result.identity.name = LoginName();
    std::string writeError;
    // A failed write is only logged: the new id still serves this run, without being stored for
    // the next.
    if (!Platform::WriteFileAtomic(path, FormatIdentity(result.identity), &writeError))
        Log("cannot write the identity file: " + writeError);
    return result;
}

void ReleaseIdentity(ProfileIdentity& identity)
{
    if (identity.lockFd >= 0)
        ::close(identity.lockFd); // closing drops the lock
    // With -1 a repeated call does nothing, as for a guest.
    identity.lockFd = -1;
}

std::vector<FriendEntry> LoadFriends(const std::filesystem::path& folderGiven)
{
    const std::filesystem::path folder = folderGiven.empty() ? Platform::UserDataFolder() : folderGiven;
    if (folder.empty())
        return {};
    const std::filesystem::path path = folder / "online" / "friends.txt";
    std::string text;
    bool tooLong = false;
    if (!ReadSmallFile(path, text, tooLong))
        return {};
    // Unlike an over-long identity, an over-long list is still used, up to the limit.
    if (tooLong)
        text.resize(kMaxProfileFileBytes);
    std::vector<std::string> problems;
    std::vector<FriendEntry> friends = ParseFriends(text, problems);
    for (const std::string& problem : problems)
        Log(path.string() + " " + problem + "; skipped");
    return friends;
}

} // namespace Keystone::Online::Detail
