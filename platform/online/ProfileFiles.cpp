/*
 * Reads the text of a profile's identity and friend list, and writes the identity back as text.
 * Both parsers go through ForEachLine for numbered lines and ParseUserId for ids, but treat bad
 * input differently. ParseIdentity refuses the whole text on one bad line, while ParseFriends
 * notes the problem and keeps the remaining entries. The functions work on text alone; opening and
 * saving files is left to the caller.
 */
#include "platform/online/ProfileFiles.h"

#include "platform/online/detail/Names.h"

namespace Keystone::Online
{

namespace
{

constexpr UserId kTopBit = UserId{1} << 63;

// Calls `line` for every line without its end (a "\r" before the "\n" dropped).
template <typename Fn>
void ForEachLine(std::string_view text, Fn&& line)
{
    // Blank lines are counted and passed on too, so the numbers match what an editor shows. A
    // final "\n" does not produce an extra empty line.
    int number = 0;
    while (!text.empty())
    {
        const std::size_t end = text.find('\n');
        std::string_view current = text.substr(0, end);
        if (!current.empty() && current.back() == '\r')
            current.remove_suffix(1);
        line(++number, current);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
}

} // namespace

bool ParseUserId(std::string_view text, UserId& id)
{
    // Counts characters, not significant digits: "007" gives 7, but an id padded with zeros to 20
    // characters is refused.
    if (text.empty() || text.size() > 19)
        return false;
    UserId value = 0;
    for (const char c : text)
    {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<UserId>(c - '0');
    }
    // 19 digits cannot overflow 64 bits; ids with the top bit set are lobby ids.
    if (value == 0 || (value & kTopBit) != 0)
        return false;
    // Written only on success, so a refused text leaves the caller's `id` as it was.
    id = value;
    return true;
}

bool ParseIdentity(std::string_view text, Identity& identity, std::string& error)
{
    bool haveId = false;
    bool haveName = false;
    Identity read;
    bool ok = true;
    ForEachLine(text,
                [&](int number, std::string_view line)
                {
                    // ForEachLine cannot be stopped early, so after a failure the remaining lines
                    // are skipped here, which keeps the first error as the one reported.
                    if (!ok || line.empty())
                        return;
                    if (line.substr(0, 3) == "id ")
                    {
                        if (haveId || !ParseUserId(line.substr(3), read.id))
                        {
                            error = "line " + std::to_string(number) + ": a bad or second id";
                            ok = false;
                        }
                        haveId = true;
                    }
                    else if (line.substr(0, 5) == "name ")
                    {
                        if (haveName)
                        {
                            error = "line " + std::to_string(number) + ": a second name";
                            ok = false;
                        }
                        // An empty result is not refused here but by the check after the loop,
                        // whose message carries no line number.
                        read.name = Detail::CleanName(line.substr(5), "");
                        haveName = true;
                    }
                    else
                    {
                        error = "line " + std::to_string(number) + ": not an id or name line";
                        ok = false;
                    }
                });
    if (!ok)
        return false;
    if (!haveId || !haveName || read.name.empty())
    {
        error = !haveId ? "no id line" : "no usable name";
        return false;
    }
    // Filled from the local copy only now, so a failed parse never leaves the caller with half an
    // identity.
    identity = std::move(read);
    return true;
}

// Writes the two lines ParseIdentity reads. The name goes out as given, so it must hold no line
// break: the rest would be read as a line of its own.
std::string FormatIdentity(const Identity& identity)
{
    return "id " + std::to_string(identity.id) + "\nname " + identity.name + "\n";
}

std::vector<FriendEntry> ParseFriends(std::string_view text, std::vector<std::string>& problems)
{
    std::vector<FriendEntry> friends;
    ForEachLine(text,
                [&](int number, std::string_view line)
                {
                    if (line.empty() || line.front() == '#')
                        return;
                    const std::size_t space = line.find(' ');
                    FriendEntry entry;
                    // Only the first space separates, so "42 Ann Lee" gives id 42 and passes "Ann
                    // Lee" on as the name. A line starting with a space has an empty id and is
                    // refused.
                    if (space == std::string_view::npos || !ParseUserId(line.substr(0, space), entry.id))
                    {
                        problems.push_back("line " + std::to_string(number) + ": no \"<id> <name>\"");
                        return;
                    }
                    entry.name = Detail::CleanName(line.substr(space + 1), "");
                    if (entry.name.empty())
                    {
                        problems.push_back("line " + std::to_string(number) + ": no usable name");
                        return;
                    }
                    // Tested after the line has parsed, so only valid entries count towards the
                    // limit, and malformed lines beyond it still report their own problem.
                    // Repeated ids are not merged; each takes a place.
                    if (friends.size() >= kMaxFriends)
                    {
                        problems.push_back("line " + std::to_string(number) + ": more than 256 friends");
                        return;
                    }
                    friends.push_back(std::move(entry));
                });
    return friends;
}

} // namespace Keystone::Online
