// A watch over every test case of a program whose time limit is given in KS_HANG_REPORT_SECONDS
// (ks_test sets it a little below the test's own limit). A case still running when it runs out
// has every thread of the process write its stack to standard error, then the program ends with
// a failure: a case stuck inside one frame, in a join or in a driver would otherwise be killed at
// its limit with nothing said about where it stood.
//
// Linked into each test program as an object of its own (a static library's unreferenced
// registration would be left out); without the variable, nothing is started.

#include <gtest/gtest.h>

#include <dirent.h>
#include <execinfo.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KS_HANG_SANITIZER_STACKS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KS_HANG_SANITIZER_STACKS 1
#endif
#ifdef KS_HANG_SANITIZER_STACKS
#include <sanitizer/common_interface_defs.h>
#endif

namespace
{

std::atomic<int> g_StackWritten{0};

void WriteOwnStack(int)
{
#ifdef KS_HANG_SANITIZER_STACKS
    // File and line where the symboliser is present.
    __sanitizer_print_stack_trace();
#else
    void* frames[64];
    const int count = backtrace(frames, 64);
    backtrace_symbols_fd(frames, count, STDERR_FILENO);
#endif
    g_StackWritten.store(1);
}

void WriteText(const std::string& text)
{
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0)
    {
        const ssize_t written = write(STDERR_FILENO, data, left);
        if (written <= 0)
            return;
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

std::vector<pid_t> ProcessThreads()
{
    std::vector<pid_t> threads;
    if (DIR* dir = opendir("/proc/self/task"))
    {
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                threads.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
        closedir(dir);
    }
    return threads;
}

std::string ThreadName(pid_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// Every other thread writes its stack in turn; one that does not answer within two seconds (its
// signal blocked, or stuck in the kernel) is named and passed over.
void ReportEveryStack(const std::string& caseName, double seconds)
{
    WriteText("\n==== hang: " + caseName + " still runs after " + std::to_string(static_cast<int>(seconds)) +
              " s; the stacks of its threads follow\n");
    const int signal = SIGRTMIN + 7;
    struct sigaction action = {};
    action.sa_handler = WriteOwnStack;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
    const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    for (const pid_t tid : ProcessThreads())
    {
        if (tid == self)
            continue;
        WriteText("---- thread " + std::to_string(tid) + " (" + ThreadName(tid) + ")\n");
        g_StackWritten.store(0);
        if (syscall(SYS_tgkill, getpid(), tid, signal) != 0)
            continue;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (g_StackWritten.load() == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        if (g_StackWritten.load() == 0)
            WriteText("     (no answer)\n");
    }
    WriteText("==== hang: the case is ended here\n");
}

class HangWatch : public ::testing::EmptyTestEventListener
{
public:
    explicit HangWatch(double seconds) : m_Seconds(seconds) {}

    // The watch is parked in its wait before the case starts: the case then runs with no other
    // thread of ours allocating (the allocation checks of the readers' tests count every thread).
    void OnTestStart(const ::testing::TestInfo& info) override
    {
        m_Name = std::string(info.test_suite_name()) + "." + info.name();
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Running = true;
        m_Parked = false;
        m_Thread = std::thread([this] { Watch(); });
        m_Wake.wait(lock, [this] { return m_Parked; });
    }

    void OnTestEnd(const ::testing::TestInfo&) override
    {
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            m_Running = false;
        }
        m_Wake.notify_all();
        if (m_Thread.joinable())
            m_Thread.join();
    }

private:
    void Watch()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Parked = true;
        m_Wake.notify_all();
        if (m_Wake.wait_for(lock, std::chrono::duration<double>(m_Seconds), [this] { return !m_Running; }))
            return;
        ReportEveryStack(m_Name, m_Seconds);
        std::fflush(nullptr);
        std::_Exit(3);
    }

    double m_Seconds;
    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    bool m_Running = false;
    bool m_Parked = false;
    std::string m_Name;
    std::thread m_Thread;
};

const bool g_Registered = []
{
    const char* value = std::getenv("KS_HANG_REPORT_SECONDS");
    const double seconds = value != nullptr ? std::atof(value) : 0.0;
    if (seconds > 0.0)
        ::testing::UnitTest::GetInstance()->listeners().Append(new HangWatch(seconds));
    return true;
}();

} // namespace
