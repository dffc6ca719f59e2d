// The process group the real-process tests run their programs in: each member in its own folder
// and environment, lines waited for across all of them, hang guards that fail with the
// transcripts, and nothing left running.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/ProcessGroup.h"
#include "tests/support/TempFolder.h"

namespace Keystone::Test
{
namespace
{

constexpr int kGroupGuardMs = 10000;

// A program started by a test process that then ends at once (as its hang watch ends it, no
// destructor run) is ended with it: the pipe end the program inherited closes within the wait,
// where a program left running would hold it for its 60 s.
TEST(ChildProcessEnd, AProgramEndsWithTheProcessThatStartedIt)
{
    int held[2];
    ASSERT_EQ(::pipe(held), 0);
    const pid_t starter = ::fork();
    ASSERT_GE(starter, 0);
    if (starter == 0)
    {
        ::close(held[0]);
        ChildProcess sleeper("/bin/sleep", {"60"}); // inherits held[1]
        ::close(held[1]);
        ::_exit(sleeper.Started() ? 0 : 1);
    }
    ::close(held[1]);
    int status = -1;
    ASSERT_EQ(::waitpid(starter, &status, 0), starter);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    pollfd end{held[0], POLLIN, 0};
    const int ready = ::poll(&end, 1, kGroupGuardMs);
    char byte = 0;
    EXPECT_EQ(ready, 1) << "the program still runs after its starter ended";
    if (ready == 1)
        EXPECT_EQ(::read(held[0], &byte, 1), 0);
    ::close(held[0]);
}

TEST(ProcessGroup, EachMemberRunsInItsFolderWithItsEnvironmentAndIsWaitedForByLine)
{
    TempFolder folder({"one", "two"});
    ProcessGroup group(kGroupGuardMs);
    const std::string script = "echo \"in $(basename \"$PWD\") as $WHO\"; echo to-errors >&2; echo done";
    const std::size_t one = group.Start("one", "/bin/sh", {"-c", script}, folder.Path() / "one", {"WHO=first"});
    const std::size_t two = group.Start("two", "/bin/sh", {"-c", script}, folder.Path() / "two", {"WHO=second"});
    std::string line;
    // Lines are taken in order, each wait after the one before; errors join the output.
    ASSERT_TRUE(group.WaitFor(two, "^in two as second$", &line));
    ASSERT_TRUE(group.WaitFor(two, "^to-errors$"));
    ASSERT_TRUE(group.WaitFor(one, "^in one as first$"));
    ASSERT_TRUE(group.WaitFor(one, "^done$"));
    EXPECT_TRUE(group.WaitForEnd(one));
    EXPECT_TRUE(group.WaitForEnd(two));
    EXPECT_EQ(group.Transcript(one), (std::vector<std::string>{"in one as first", "to-errors", "done"}));
    EXPECT_TRUE(group.Printed(two, "second"));
    EXPECT_FALSE(group.Printed(two, "first"));
    EXPECT_EQ(group.Stop(one), 0);
}

// A line that never comes, or comes after the output ended, fails the test within the guard and
// names what was awaited, with the member's last lines.
TEST(ProcessGroup, AMissingLineFailsWithinTheHangGuardWithTheTranscript)
{
    TempFolder folder;
    struct Case
    {
        const char* what;
        const char* script;
        const char* failure;
    };
    const Case cases[] = {
        {"silent", "echo waiting; exec cat", "within the hang guard"},
        {"ended", "echo finished", "before its output ended"},
    };
    for (const Case& k : cases)
    {
        ProcessGroup group(kGroupGuardMs);
        const std::size_t member = group.Start(k.what, "/bin/sh", {"-c", k.script}, folder.Path());
        ASSERT_TRUE(group.WaitFor(member, "^(waiting|finished)$")) << k.what;
        EXPECT_NONFATAL_FAILURE(group.WaitFor(member, "^never$", nullptr, 300), k.failure);
        EXPECT_NONFATAL_FAILURE(group.WaitFor(member, "^never$", nullptr, 300), std::string(k.what) + "| ");
    }
}

// Whatever still runs when the group goes is killed and reaped.
TEST(ProcessGroup, EveryMemberIsKilledWhenTheGroupGoes)
{
    TempFolder folder;
    pid_t pid = 0;
    {
        ProcessGroup group(kGroupGuardMs);
        const std::size_t member = group.Start("stays", "/bin/sh", {"-c", "echo up; exec cat"}, folder.Path());
        ASSERT_TRUE(group.WaitFor(member, "^up$"));
        pid = group.Process(member).Pid();
        ASSERT_GT(pid, 0);
        EXPECT_EQ(::kill(pid, 0), 0);
    }
    EXPECT_NE(::kill(pid, 0), 0) << "still running";
}

} // namespace
} // namespace Keystone::Test
