#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace Keystone::Test
{

namespace
{

int MsLeft(std::chrono::steady_clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

} // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments, bool withErrors)
{
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0)
        return;
    if (::pipe2(out, O_CLOEXEC) != 0)
    {
        ::close(in[0]);
        ::close(in[1]);
        return;
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    m_Pid = ::fork();
    if (m_Pid == 0)
    {
        // The program ends with the test's process: one that crashed, was killed at its time
        // limit or was ended by its hang watch (no destructor runs to stop its programs) would
        // otherwise leave whole games running, and slowing every test after it, to the end of
        // the suite.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        if (withErrors)
            ::dup2(out[1], 2);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    m_In = in[1];
    m_Out = out[0];
    // A program that ended must not end the test with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
}

ChildProcess::~ChildProcess()
{
    Kill();
    if (m_In >= 0)
        ::close(m_In);
    if (m_Out >= 0)
        ::close(m_Out);
}

void ChildProcess::WriteLine(const std::string& line)
{
    const std::string text = line + "\n";
    if (m_In >= 0)
    {
        const ssize_t ignored = ::write(m_In, text.data(), text.size());
        (void)ignored;
    }
}

bool ChildProcess::ReadLine(std::string& line, int limitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;)
    {
        const std::size_t end = m_Buffer.find('\n');
        if (end != std::string::npos)
        {
            line = m_Buffer.substr(0, end);
            m_Buffer.erase(0, end + 1);
            return true;
        }
        pollfd fd{m_Out, POLLIN, 0};
        if (m_Out < 0 || ::poll(&fd, 1, MsLeft(deadline)) <= 0)
            return false;
        char buffer[512];
        const ssize_t n = ::read(m_Out, buffer, sizeof(buffer));
        if (n <= 0)
        {
            m_Ended = true;
            return false;
        }
        m_Buffer.append(buffer, static_cast<std::size_t>(n));
    }
}

bool ChildProcess::WaitFor(const std::string& prefix, std::string& line, int limitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (ReadLine(line, MsLeft(deadline)))
    {
        if (line.rfind(prefix, 0) == 0)
            return true;
    }
    return false;
}

void ChildProcess::Terminate()
{
    if (m_Pid > 0 && !m_Reaped)
        ::kill(m_Pid, SIGTERM);
}

void ChildProcess::Kill()
{
    if (m_Pid > 0 && !m_Reaped)
    {
        ::kill(m_Pid, SIGKILL);
        ::waitpid(m_Pid, &m_Status, 0);
        m_Reaped = true;
    }
}

int ChildProcess::Wait(int limitMs)
{
    if (m_Pid <= 0)
        return -1;
    if (!m_Reaped)
    {
        // The exit is seen through the output's end: no polling of the process.
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (ReadLine(line, MsLeft(deadline)))
        {
        }
        if (::waitpid(m_Pid, &m_Status, MsLeft(deadline) > 0 ? 0 : WNOHANG) != m_Pid)
            return -1;
        m_Reaped = true;
    }
    return WIFEXITED(m_Status) ? WEXITSTATUS(m_Status) : -1;
}

} // namespace Keystone::Test
