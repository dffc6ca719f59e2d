// A program the test starts, with its standard input and output joined to the test: lines are
// written to it and read from it with deadlines, never by sleeping.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace Keystone::Test
{

class ChildProcess
{
public:
    // With `withErrors` its standard error joins its output (one transcript of both, in order).
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments, bool withErrors = false);
    ~ChildProcess(); // kills the program if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return m_Pid > 0; }
    void WriteLine(const std::string& line);
    // The next line of its output; false when none came within `limitMs` or the output ended.
    bool ReadLine(std::string& line, int limitMs);
    // Reads lines until one starts with `prefix` (answered in `line`); false on time-out or end.
    bool WaitFor(const std::string& prefix, std::string& line, int limitMs);
    // Its output ended (the program closed it or ended).
    bool OutputEnded() const { return m_Ended; }
    // The descriptor its output is read from, for a poll over several programs (-1: none).
    int OutputHandle() const { return m_Out; }
    pid_t Pid() const { return m_Pid; }
    void Kill();
    // Asks it to stop (SIGTERM), as a user's Ctrl+C or a service manager would; Wait answers
    // how it ended.
    void Terminate();
    // Its exit code once it ended within `limitMs` (-1 otherwise, or when killed by a signal).
    int Wait(int limitMs);

private:
    pid_t m_Pid = -1;
    int m_In = -1;
    int m_Out = -1;
    std::string m_Buffer;
    bool m_Reaped = false;
    bool m_Ended = false;
    int m_Status = 0;
};

} // namespace Keystone::Test
