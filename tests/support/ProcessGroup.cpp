/*
 * Runs several child processes for one test and keeps the lines each has printed. Start returns an
 * index that names the member in later calls. Output is gathered only when a call reaches ReadAll,
 * which reads the whole group, so waiting on one member also collects from the others. Waits share
 * one pattern: fix a deadline, look at what is there, then poll for the time left. The destructor
 * kills the members and prints the transcripts if the test failed.
 */
#include "tests/support/ProcessGroup.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <regex>

namespace Keystone::Test
{

namespace
{

int GroupMsLeft(std::chrono::steady_clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Held at 0 because poll() takes a negative timeout as no limit and could block for good.
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

} // namespace

std::string ProcessGroup::LastLines(const Member& member, std::size_t lines)
{
    std::string text;
    // Subtracts only when there are more lines than asked for, as the unsigned difference would
    // otherwise wrap. 100 lines with 40 wanted start at index 60.
    const std::size_t first = member.lines.size() > lines ? member.lines.size() - lines : 0;
    for (std::size_t i = first; i < member.lines.size(); ++i)
        text += member.name + "| " + member.lines[i] + "\n";
    return text;
}

ProcessGroup::ProcessGroup(int hangGuardMs) : m_HangGuardMs(hangGuardMs) {}

ProcessGroup::~ProcessGroup()
{
    for (Member& member : m_Members)
        member.process->Kill();
    // What each printed up to its end, so that a failure shows the last words too.
    ReadAll(0);
    if (::testing::Test::HasFailure())
        std::fprintf(stderr, "%s", Transcripts().c_str());
}

std::size_t ProcessGroup::Start(const std::string& name, const std::string& program,
                                const std::vector<std::string>& arguments, const std::filesystem::path& folder,
                                const std::vector<std::string>& environment)
{
    // env needs its words in this order: options, NAME=value settings, then the program and its
    // arguments. -C makes it change to the folder before it runs the program.
    std::vector<std::string> words{"-C", folder.string()};
    words.insert(words.end(), environment.begin(), environment.end());
    words.push_back(program);
    words.insert(words.end(), arguments.begin(), arguments.end());
    Member member;
    member.name = name;
    member.process = std::make_unique<ChildProcess>("/usr/bin/env", words, true);
    EXPECT_TRUE(member.process->Started()) << name << ": " << program << " did not start";
    m_Members.push_back(std::move(member));
    return m_Members.size() - 1;
}

void ProcessGroup::ReadAll(int waitMs)
{
    std::vector<pollfd> handles;
    for (const Member& member : m_Members)
    {
        if (!member.process->OutputEnded() && member.process->OutputHandle() >= 0)
            handles.push_back({member.process->OutputHandle(), POLLIN, 0});
    }
    // poll() gives 0 on a timeout and a negative value on an error. Both leave the lines as they
    // were, and the waiting callers go round again until their deadline.
    if (handles.empty() || ::poll(handles.data(), handles.size(), waitMs) <= 0)
        return;
    for (Member& member : m_Members)
    {
        std::string line;
        while (!member.process->OutputEnded() && member.process->ReadLine(line, 0))
            member.lines.push_back(line);
    }
}

void ProcessGroup::Drain()
{
    ReadAll(0);
}

bool ProcessGroup::WaitFor(std::size_t index, const std::string& pattern, std::string* line, int limitMs)
{
    const std::regex wanted(pattern);
    Member& member = m_Members.at(index);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Limit(limitMs));
    for (;;)
    {
        // waited counts the lines already looked at, so a match is used up: if "ready" was printed
        // twice, one wait takes the first and the next wait the second. A wait that fails uses up
        // the lines it passed as well.
        while (member.waited < member.lines.size())
        {
            const std::string& candidate = member.lines[member.waited++];
            if (std::regex_search(candidate, wanted))
            {
                if (line != nullptr)
                    *line = candidate;
                return true;
            }
        }
        // Tested after the scan, so lines brought in by the last read are still matched when the
        // output has ended or the time is up.
        if (member.process->OutputEnded() || GroupMsLeft(deadline) == 0)
            break;
        ReadAll(GroupMsLeft(deadline));
    }
    ADD_FAILURE() << member.name << ": no line matching /" << pattern << "/ "
                  << (member.process->OutputEnded() ? "before its output ended" : "within the hang guard") << " ("
                  << Limit(limitMs) << " ms); its last lines:\n"
                  << LastLines(member, 40);
    return false;
}

bool ProcessGroup::WaitForEnd(std::size_t index, int limitMs)
{
    Member& member = m_Members.at(index);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Limit(limitMs));
    while (!member.process->OutputEnded())
    {
        if (GroupMsLeft(deadline) == 0)
        {
            ADD_FAILURE() << member.name << ": its output did not end within the hang guard (" << Limit(limitMs)
                          << " ms)";
            return false;
        }
        ReadAll(GroupMsLeft(deadline));
    }
    return true;
}

bool ProcessGroup::Printed(std::size_t index, const std::string& pattern) const
{
    // Searches from the first line and leaves waited alone, so it also finds lines a WaitFor has
    // passed. It reads nothing new; call Drain first to include the latest output.
    const std::regex wanted(pattern);
    for (const std::string& line : m_Members.at(index).lines)
    {
        if (std::regex_search(line, wanted))
            return true;
    }
    return false;
}

void ProcessGroup::Kill(std::size_t index)
{
    ReadAll(0);
    m_Members.at(index).process->Kill();
}

int ProcessGroup::Stop(std::size_t index, int limitMs)
{
    Member& member = m_Members.at(index);
    member.process->Terminate();
    // The others are read while this one finishes, so that none of them blocks meanwhile.
    if (!WaitForEnd(index, limitMs))
        return -1;
    // A closed output does not prove that the process has exited, so the exit is awaited too. This
    // wait gets the full limit again, on top of the time already spent. The -1 above means the
    // output never ended in time.
    return member.process->Wait(Limit(limitMs));
}

std::string ProcessGroup::Transcripts(std::size_t lines) const
{
    std::string text;
    for (const Member& member : m_Members)
    {
        text += "---- " + member.name + " (" + std::to_string(member.lines.size()) + " lines";
        text += member.lines.size() > lines ? ", the last " + std::to_string(lines) + ")\n" : ")\n";
        text += LastLines(member, lines);
    }
    return text;
}

} // namespace Keystone::Test
