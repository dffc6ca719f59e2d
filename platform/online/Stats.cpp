/*
 * Keeps one user's statistics, achievements and leaderboards in two records: m_Record takes the
 * changes, and m_StoredRecord is what Write puts in the file. Start loads the file into both,
 * StoreStats copies the whole working record across, and UploadLeaderboardScore copies the boards
 * alone. Statistics and achievements can be read or set only once the queued answer to
 * RequestCurrentStats has run. Answers wait in m_Pending and handlers run from RunCallbacks, so
 * the owner has to keep calling it. The file is text with one entry a line, and parsing refuses it
 * whole at the first bad entry.
 */
#include "platform/online/Stats.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "platform/files/UserFolder.h"
#include "platform/online/detail/IdentityStore.h"
#include "platform/online/detail/Log.h"

namespace Keystone::Online
{

namespace
{

constexpr std::string_view kHeader = "ksstats 1";

// The next line without its ending; false at the end of the text.
bool NextLine(std::string_view& text, std::string_view& line)
{
    if (text.empty())
        return false;
    const std::size_t end = text.find('\n');
    line = text.substr(0, end);
    // For "a\nb\n" the calls give "a", then "b", then false: nothing is left after the last
    // newline, so a final newline adds no empty line.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return true;
}

// Space-separated words; false when there are not exactly `count`.
bool SplitWords(std::string_view line, std::string_view* words, std::size_t count)
{
    std::size_t n = 0;
    while (!line.empty())
    {
        const std::size_t space = line.find(' ');
        const std::string_view word = line.substr(0, space);
        // An empty word means a leading or doubled space. Testing n before the store keeps the
        // writes inside the caller's array, which needs room for `count` words.
        if (word.empty() || n == count)
            return false;
        words[n++] = word;
        line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
        if (space != std::string_view::npos && line.empty())
            return false; // a trailing space
    }
    return n == count;
}

template <class T>
bool ParseNumber(std::string_view word, T& value)
{
    // from_chars stops at the first character it cannot use, so success alone is not enough: "12x"
    // reads as 12 but is refused because ptr is short of the end. A leading space or plus sign
    // fails too.
    const char* end = word.data() + word.size();
    const auto [ptr, ec] = std::from_chars(word.data(), end, value);
    return ec == std::errc() && ptr == end;
}

bool ParseFinite(std::string_view word, double& value)
{
    // from_chars accepts "inf" and "nan" for a double, hence the second test.
    return ParseNumber(word, value) && std::isfinite(value);
}

std::string FormatDouble(double value)
{
    char buffer[64];
    // Seventeen significant digits let any finite double read back as the same value; a float
    // passed in widens exactly, so it survives as well.
    std::snprintf(buffer, sizeof(buffer), "%.17g", value);
    return buffer;
}

} // namespace

bool IsValidStatName(std::string_view name)
{
    if (name.empty() || name.size() > kMaxStatNameBytes)
        return false;
    for (const char c : name)
    {
        // Bytes from 0x80 up fail on either kind of char: where char is signed they are negative
        // and caught by the first test, where it is unsigned by the second. Refusing spaces and
        // control characters is what lets a name stand as one word in the file.
        if (c <= 0x20 || c >= 0x7F)
            return false;
    }
    return true;
}

bool ParseStatsFile(std::string_view text, StatsRecord& record, std::string& error)
{
    // Entries of an earlier use must not mix with this text, and a refused text must not leave
    // them behind either.
    record = StatsRecord();
    if (text.size() > kMaxStatsFileBytes)
    {
        error = "longer than " + std::to_string(kMaxStatsFileBytes) + " bytes";
        return false;
    }
    std::string_view line;
    if (!NextLine(text, line) || line != kHeader)
    {
        error = "no \"ksstats 1\" header";
        return false;
    }
    std::size_t lineNumber = 1;
    std::size_t entries = 0;
    while (NextLine(text, line))
    {
        // Blank lines count towards the line number in messages but not towards the entry limit.
        ++lineNumber;
        const std::string where = "line " + std::to_string(lineNumber);
        if (line.empty())
            continue;
        if (++entries > kMaxStatsEntries)
        {
            error = "more than " + std::to_string(kMaxStatsEntries) + " entries";
            return false;
        }
        std::string_view w[5];
        // The kind is a single letter followed by a space; anything else becomes '\0' and is
        // refused before the words are used.
        const char kind = line.size() >= 2 && line[1] == ' ' ? line[0] : '\0';
        // The count includes the kind and the name, so a rate ("r speed 30 60") and a board ("b
        // race 1 95") have four words and the others three.
        const std::size_t wordCount = kind == 'r' || kind == 'b' ? 4 : 3;
        if (kind == '\0' || !SplitWords(line, w, wordCount) || !IsValidStatName(w[1]))
        {
            error = where + ": not an entry";
            return false;
        }
        // Each kind is assigned by name, so when a name repeats within a kind the last line wins.
        // Values go in before `ok` is tested, which means a false return can leave part of the
        // file in the record; the caller has to drop it, as Start does.
        const std::string name(w[1]);
        bool ok = false;
        switch (kind)
        {
        case 'i':
        {
            int32_t value = 0;
            ok = ParseNumber(w[2], value);
            record.ints[name] = value;
            break;
        }
        case 'f':
        {
            double value = 0.0;
            ok = ParseFinite(w[2], value) && std::fabs(value) <= 3.4e38;
            record.floats[name] = static_cast<float>(value);
            break;
        }
        case 'r':
        {
            StatsRecord::Rate rate;
            // The count may be negative but the time may not, matching what UpdateAvgRateStat
            // accepts.
            ok = ParseFinite(w[2], rate.count) && ParseFinite(w[3], rate.seconds) && rate.seconds >= 0.0;
            record.rates[name] = rate;
            break;
        }
        case 'a':
            ok = w[2] == "0" || w[2] == "1";
            record.achievements[name] = w[2] == "1";
            break;
        case 'b':
        {
            StatsRecord::Board board;
            int32_t sort = 0;
            ok = ParseNumber(w[2], sort) && (sort == 1 || sort == 2);
            board.sort = static_cast<LeaderboardSort>(sort);
            // A dash stands for a board that exists without a score, which differs from a score of
            // 0: the first upload to it counts as better whatever its value.
            if (w[3] != "-")
            {
                board.hasScore = true;
                ok = ok && ParseNumber(w[3], board.score);
            }
            record.boards[name] = board;
            break;
        }
        // A three-word line of an unknown kind, such as "x a 1", gets this far; `ok` is still
        // false, so it is refused as a bad value.
        default:
            break;
        }
        if (!ok)
        {
            error = where + ": bad value";
            return false;
        }
    }
    return true;
}

// Writes the lines ParseStatsFile reads. Names go out unquoted, which works because the setters
// admit only valid names. The maps are ordered, so equal records give equal text.
std::string FormatStatsFile(const StatsRecord& record)
{
    std::string text(kHeader);
    text += '\n';
    for (const auto& [name, value] : record.ints)
        text += "i " + name + ' ' + std::to_string(value) + '\n';
    for (const auto& [name, value] : record.floats)
        text += "f " + name + ' ' + FormatDouble(value) + '\n';
    for (const auto& [name, rate] : record.rates)
        text += "r " + name + ' ' + FormatDouble(rate.count) + ' ' + FormatDouble(rate.seconds) + '\n';
    for (const auto& [name, achieved] : record.achievements)
        text += "a " + name + (achieved ? " 1\n" : " 0\n");
    for (const auto& [name, board] : record.boards)
        text += "b " + name + ' ' + std::to_string(static_cast<int32_t>(board.sort)) + ' ' +
                (board.hasScore ? std::to_string(board.score) : std::string("-")) + '\n';
    return text;
}

// ---------------------------------------------------------------------------------------------

std::unique_ptr<UserStats> UserStats::Start(StatsOptions options)
{
    std::unique_ptr<UserStats> stats(new UserStats());
    stats->m_AppId = options.appId;
    stats->m_InMemory = options.inMemory;
    std::string folderError;
    const std::filesystem::path folder =
        options.profileFolder.empty() ? Platform::UserDataFolder(&folderError) : options.profileFolder;
    stats->m_User = options.user;
    if (stats->m_User == 0)
    {
        // The profile's own id; the lock is only wanted while the id is read or made.
        Detail::ProfileIdentity identity = Detail::LoadIdentity(folder);
        stats->m_User = identity.identity.id;
        // Either source is enough: a guest identity forces memory even when the options asked for
        // a file.
        stats->m_InMemory = stats->m_InMemory || identity.guest;
        Detail::ReleaseIdentity(identity);
    }
    if (folder.empty() && !stats->m_InMemory)
    {
        Detail::Log("statistics kept in memory: no user folder (" + folderError + ")");
        stats->m_InMemory = true;
    }
    // From here m_Path stays empty and nothing is read; Write tests m_InMemory and so does not use
    // the path.
    if (stats->m_InMemory)
        return stats;

    stats->m_Path = folder / "online" / ("stats-" + std::to_string(stats->m_User) + ".txt");
    std::error_code ec;
    std::filesystem::create_directories(stats->m_Path.parent_path(), ec);
    // Read through the descriptor: the file is small, a stream's buffer would cost more than it.
    const int fd = ::open(stats->m_Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return stats; // a first start
    // At most one byte past the limit: enough to refuse a longer file.
    std::string text;
    char chunk[4096];
    while (text.size() <= kMaxStatsFileBytes)
    {
        const ssize_t n = ::read(fd, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // The cap lets the text grow to kMaxStatsFileBytes + 1, that is 1048577 bytes, which ends
        // the loop and makes ParseStatsFile refuse it by size.
        text.append(chunk, std::min(static_cast<std::size_t>(n), kMaxStatsFileBytes + 1 - text.size()));
    }
    ::close(fd);
    std::string error;
    if (!ParseStatsFile(text, stats->m_Record, error))
    {
        // Kept for whoever wants to look; the user starts again from nothing.
        std::filesystem::path bad = stats->m_Path;
        bad += ".bad";
        std::filesystem::rename(stats->m_Path, bad, ec);
        Detail::Log("the statistics file " + stats->m_Path.string() + " is damaged (" + error + "); kept as " +
                    bad.string() + ", statistics start empty");
        // Parsing may have filled some entries before it met the bad line.
        stats->m_Record = StatsRecord();
    }
    // Both records start equal, so achievements already in the file are not announced as newly
    // stored by the first StoreStats.
    stats->m_StoredRecord = stats->m_Record;
    return stats;
}

// Nothing is written here: changes made since the last StoreStats are lost with the object.
UserStats::~UserStats() = default;

void UserStats::DefineAchievements(const std::vector<AchievementDefinition>& definitions)
{
    for (const AchievementDefinition& definition : definitions)
    {
        // Invalid names are skipped silently and so never become achievements, since IsAchievement
        // looks only in this map.
        if (IsValidStatName(definition.name))
            m_Definitions[definition.name] = definition;
    }
}

bool UserStats::RequestCurrentStats()
{
    if (m_User == 0)
        return false;
    // m_Received changes when the queued answer runs, not now, so getters called right after this
    // still fail. It is set before the handlers are called so that they can already read and set
    // values.
    m_Pending.push_back([this] {
        m_Received = true;
        const UserStatsReceived received{m_AppId, StatsResult::OK, m_User};
        for (const auto& [id, handler] : m_ReceivedHandlers)
            handler(received);
    });
    return true;
}

bool UserStats::GetStat(const std::string& name, int32_t* value) const
{
    // A valid name that was never set succeeds with 0; false means not received, a null pointer or
    // an invalid name.
    const auto found = m_Record.ints.find(name);
    if (!m_Received || value == nullptr || !IsValidStatName(name))
        return false;
    *value = found != m_Record.ints.end() ? found->second : 0;
    return true;
}

bool UserStats::GetStat(const std::string& name, float* value) const
{
    if (!m_Received || value == nullptr || !IsValidStatName(name))
        return false;
    // Rates are looked up before plain floats. A count of 30 over 60 seconds gives 0.5, and a rate
    // with no time yet gives 0 instead of dividing by zero.
    if (const auto rate = m_Record.rates.find(name); rate != m_Record.rates.end())
    {
        *value = rate->second.seconds > 0.0 ? static_cast<float>(rate->second.count / rate->second.seconds) : 0.0f;
        return true;
    }
    const auto found = m_Record.floats.find(name);
    *value = found != m_Record.floats.end() ? found->second : 0.0f;
    return true;
}

bool UserStats::SetStat(const std::string& name, int32_t value)
{
    // The setters keep a name to one kind: once it is held as a float or a rate it cannot become
    // an integer, and the same goes the other way round.
    if (!m_Received || !IsValidStatName(name) || m_Record.floats.count(name) != 0 || m_Record.rates.count(name) != 0)
        return false;
    m_Record.ints[name] = value;
    return true;
}

bool UserStats::SetStat(const std::string& name, float value)
{
    if (!m_Received || !IsValidStatName(name) || !std::isfinite(value) || m_Record.ints.count(name) != 0 ||
        m_Record.rates.count(name) != 0)
        return false;
    m_Record.floats[name] = value;
    return true;
}

bool UserStats::UpdateAvgRateStat(const std::string& name, float countThisSession, double sessionLength)
{
    if (!m_Received || !IsValidStatName(name) || !std::isfinite(countThisSession) || !std::isfinite(sessionLength) ||
        sessionLength < 0.0 || m_Record.ints.count(name) != 0 || m_Record.floats.count(name) != 0)
        return false;
    // A missing rate is created here as 0 over 0. Finite values added to that stay finite, so the
    // refusal below can only meet an existing rate, which it leaves unchanged. Adding 5 over 10
    // seconds to 10 over 20 gives 15 over 30, not an average of averages.
    StatsRecord::Rate& rate = m_Record.rates[name];
    const double count = rate.count + countThisSession;
    const double seconds = rate.seconds + sessionLength;
    if (!std::isfinite(count) || !std::isfinite(seconds))
        return false;
    rate.count = count;
    rate.seconds = seconds;
    return true;
}

bool UserStats::GetAchievement(const std::string& name, bool* achieved) const
{
    // An achievement in the file without a definition cannot be read or set, yet it stays in the
    // record and is written back by the next store.
    if (!m_Received || achieved == nullptr || !IsAchievement(name))
        return false;
    const auto found = m_Record.achievements.find(name);
    *achieved = found != m_Record.achievements.end() && found->second;
    return true;
}

bool UserStats::SetAchievement(const std::string& name)
{
    if (!m_Received || !IsAchievement(name))
        return false;
    m_Record.achievements[name] = true;
    return true;
}

const char* UserStats::GetAchievementDisplayAttribute(const std::string& name, const std::string& key) const
{
    const auto found = m_Definitions.find(name);
    if (found == m_Definitions.end())
        return nullptr;
    // The pointer refers to text inside m_Definitions; it holds until this achievement is defined
    // again or the object goes away.
    if (key == "name")
        return found->second.displayName.c_str();
    if (key == "desc")
        return found->second.description.c_str();
    return nullptr;
}

bool UserStats::Write(std::string& error)
{
    if (m_InMemory)
        return true;
    // Formats m_StoredRecord, not m_Record, so a leaderboard upload does not carry unsaved
    // statistics into the file. Callers update m_StoredRecord first.
    return Platform::WriteFileAtomic(m_Path, FormatStatsFile(m_StoredRecord), &error);
}

bool UserStats::StoreStats()
{
    if (!m_Received)
        return false;
    const StatsRecord before = m_StoredRecord;
    m_StoredRecord = m_Record;
    std::string error;
    const bool written = Write(error);
    // Going back to the old record keeps the comparison below honest next time: an achievement
    // whose write failed is still reported as new when a later store succeeds.
    if (!written)
        m_StoredRecord = before;
    if (!written)
        Detail::Log("cannot store the statistics in " + m_Path.string() + ": " + error);
    std::vector<std::string> newlyStored;
    if (written)
    {
        for (const auto& [name, achieved] : m_Record.achievements)
        {
            const auto old = before.achievements.find(name);
            if (achieved && (old == before.achievements.end() || !old->second))
                newlyStored.push_back(name);
        }
    }
    // The outcome is captured by value because the locals are gone when this runs. StoreStats
    // returns true even after a failed write; the failure reaches the caller through this answer.
    m_Pending.push_back([this, written, newlyStored] {
        const UserStatsStored stored{m_AppId, written ? StatsResult::OK : StatsResult::Fail};
        for (const auto& [id, handler] : m_StoredHandlers)
            handler(stored);
        for (const std::string& name : newlyStored)
        {
            const UserAchievementStored achievement{m_AppId, name};
            for (const auto& [id, handler] : m_AchievementHandlers)
                handler(achievement);
        }
    });
    return true;
}

StatsCallHandle UserStats::FindOrCreateLeaderboard(const std::string& name, LeaderboardSort sort)
{
    if (m_User == 0 || !IsValidStatName(name))
        return 0;
    // An existing board keeps its own sort and the argument is ignored, so old scores are not
    // suddenly judged the other way. A new board reaches the file with the next store or kept
    // upload.
    if (m_Record.boards.count(name) == 0)
        m_Record.boards[name].sort = sort;
    LeaderboardHandle board = 0;
    for (std::size_t i = 0; i < m_BoardNames.size() && board == 0; ++i)
    {
        // A handle is the position in m_BoardNames plus one, so the third distinct name gets 3 and
        // asking again gives 3 again. Names are not removed, which keeps handles steady.
        if (m_BoardNames[i] == name)
            board = i + 1;
    }
    if (board == 0)
    {
        m_BoardNames.push_back(name);
        board = m_BoardNames.size();
    }
    const StatsCallHandle call = m_NextCall++;
    // The handler is looked up when the answer runs, so SetFindResult can be called with the
    // returned handle any time before the next RunCallbacks.
    m_Pending.push_back([this, call, board] {
        const auto handler = m_FindResults.find(call);
        if (handler == m_FindResults.end())
            return;
        // Moved out and erased before the call, so the handler can bind or cancel results without
        // destroying itself while it runs.
        const auto run = std::move(handler->second);
        m_FindResults.erase(handler);
        run(LeaderboardFindResult{board, true}, false);
    });
    return call;
}

const char* UserStats::GetLeaderboardName(LeaderboardHandle board) const
{
    return board >= 1 && board <= m_BoardNames.size() ? m_BoardNames[board - 1].c_str() : "";
}

StatsCallHandle UserStats::UploadLeaderboardScore(LeaderboardHandle board, LeaderboardUpload method, int32_t score)
{
    if (board < 1 || board > m_BoardNames.size())
        return 0;
    StatsRecord::Board& entry = m_Record.boards[m_BoardNames[board - 1]];
    // The first score is always better and an equal one never is. On an ascending board 90
    // replaces 95, on a descending one it does not.
    const bool better = !entry.hasScore || (entry.sort == LeaderboardSort::Descending ? score > entry.score
                                                                                       : score < entry.score);
    if (method == LeaderboardUpload::ForceUpdate || better)
    {
        entry.hasScore = true;
        entry.score = score;
        // Boards live on the service at once; statistics wait for StoreStats.
        m_StoredRecord.boards = m_Record.boards;
        std::string error;
        if (!Write(error))
            Detail::Log("cannot store the leaderboard " + m_BoardNames[board - 1] + ": " + error);
    }
    return m_NextCall++;
}

bool UserStats::GetLeaderboardScore(LeaderboardHandle board, int32_t* score) const
{
    if (board < 1 || board > m_BoardNames.size() || score == nullptr)
        return false;
    const auto found = m_Record.boards.find(m_BoardNames[board - 1]);
    if (found == m_Record.boards.end() || !found->second.hasScore)
        return false;
    *score = found->second.score;
    return true;
}

void UserStats::RunCallbacks()
{
    // Callbacks may queue more (a store from inside a received handler): those wait a frame.
    std::vector<std::function<void()>> pending;
    // Swapping leaves m_Pending empty for new entries, so the loop does not walk a vector that its
    // own callbacks are growing.
    pending.swap(m_Pending);
    for (const auto& run : pending)
        run();
}

UserStats::CallbackId UserStats::OnUserStatsReceived(std::function<void(const UserStatsReceived&)> handler)
{
    const CallbackId id = NextCallbackId();
    m_ReceivedHandlers[id] = std::move(handler);
    return id;
}

UserStats::CallbackId UserStats::OnUserStatsStored(std::function<void(const UserStatsStored&)> handler)
{
    const CallbackId id = NextCallbackId();
    m_StoredHandlers[id] = std::move(handler);
    return id;
}

UserStats::CallbackId UserStats::OnUserAchievementStored(std::function<void(const UserAchievementStored&)> handler)
{
    const CallbackId id = NextCallbackId();
    m_AchievementHandlers[id] = std::move(handler);
    return id;
}

UserStats::CallbackId UserStats::NextCallbackId()
{
    // One counter serves all objects and all three handler kinds, so an id sits in at most one
    // map. Ids rise, so the maps call handlers in the order they were registered.
    static std::atomic<CallbackId> s_Next{1};
    return s_Next.fetch_add(1);
}

bool UserStats::IsRegistered(CallbackId id) const
{
    return m_ReceivedHandlers.count(id) != 0 || m_StoredHandlers.count(id) != 0 ||
           m_AchievementHandlers.count(id) != 0;
}

void UserStats::Unregister(CallbackId id)
{
    m_ReceivedHandlers.erase(id);
    m_StoredHandlers.erase(id);
    m_AchievementHandlers.erase(id);
}

void UserStats::SetFindResult(StatsCallHandle call,
                              std::function<void(const LeaderboardFindResult&, bool ioFailure)> handler)
{
    // 0 is what a refused search returns, and no answer will come for it.
    if (call != 0)
        m_FindResults[call] = std::move(handler);
}

void UserStats::CancelFindResult(StatsCallHandle call)
{
    // The queued answer stays in m_Pending; it finds no handler and returns.
    m_FindResults.erase(call);
}

} // namespace Keystone::Online
