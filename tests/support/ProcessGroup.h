// Several programs a test runs side by side (a lobby directory and the games meeting there), each
// in a folder of its own with an environment of its own, its output and errors read through one
// pipe. Every line each one prints is kept; waits are for a line or for the output's end, each
// bounded by a hang guard: a wall-clock limit that fails the test with the transcripts rather
// than letting it hang. Nothing here sleeps. Every program still running is killed when the group
// goes; the transcripts are printed then when the test failed.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace Keystone::Test
{

class ProcessGroup
{
public:
    // `hangGuardMs`: how long a wait may take at most unless it names its own limit.
    explicit ProcessGroup(int hangGuardMs);
    ~ProcessGroup();
    ProcessGroup(const ProcessGroup&) = delete;
    ProcessGroup& operator=(const ProcessGroup&) = delete;

    // Starts `program` with `arguments` in `folder`, with `environment` ("NAME=value") added to
    // the test's; `name` labels its transcript. Answers its index in the group. A program that
    // could not start fails the test (its Started() is false).
    std::size_t Start(const std::string& name, const std::string& program, const std::vector<std::string>& arguments,
                      const std::filesystem::path& folder, const std::vector<std::string>& environment = {});
    std::size_t Size() const { return m_Members.size(); }
    ChildProcess& Process(std::size_t member) { return *m_Members.at(member).process; }
    const std::string& Name(std::size_t member) const { return m_Members.at(member).name; }

    // Reads every member's output (so that none of them blocks on a full pipe) until a line of
    // `member` after the ones earlier waits took matches `pattern` (an ECMAScript regular
    // expression searched in the line), answered in `*line`. False when the output ended or the
    // hang guard (`limitMs`, 0: the group's) ran out first: the test then fails with the
    // transcripts.
    bool WaitFor(std::size_t member, const std::string& pattern, std::string* line = nullptr, int limitMs = 0);
    // Reads until `member`'s output ends (it ended or closed it); false, failing the test, when
    // the hang guard ran out first.
    bool WaitForEnd(std::size_t member, int limitMs = 0);
    // Whether a line of `member` read so far matches `pattern` (no wait, no failure).
    bool Printed(std::size_t member, const std::string& pattern) const;
    // Reads whatever the members printed, without waiting.
    void Drain();

    // SIGKILL and reaped at once (a crash or a pulled plug as the others see it).
    void Kill(std::size_t member);
    // Asked to stop (SIGTERM); its exit code once it ended within the hang guard, else -1.
    int Stop(std::size_t member, int limitMs = 0);

    const std::vector<std::string>& Transcript(std::size_t member) const { return m_Members.at(member).lines; }
    // The last `lines` lines of every member's transcript, each labelled with its name.
    std::string Transcripts(std::size_t lines = 200) const;

private:
    struct Member
    {
        std::string name;
        std::unique_ptr<ChildProcess> process;
        std::vector<std::string> lines;
        std::size_t waited = 0; // lines before this one were taken by earlier waits
    };
    // Reads what every member printed, waiting up to `waitMs` for the first byte of anything.
    void ReadAll(int waitMs);
    static std::string LastLines(const Member& member, std::size_t lines);
    int Limit(int limitMs) const { return limitMs > 0 ? limitMs : m_HangGuardMs; }

    int m_HangGuardMs;
    std::vector<Member> m_Members;
};

} // namespace Keystone::Test
