// embertide-lobbyd (KS_LOBBYD_PATH) as the real-process tests start and stop it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace Keystone::Test
{

// The program, started and stopped by the test.
class LobbyProgram
{
public:
    // Starts embertide-lobbyd listening at 127.0.0.1:`port` (0: the system's choice), with
    // `more` arguments, and reads the port it took from its first line.
    bool Start(uint16_t port, const std::vector<std::string>& more = {})
    {
        const std::string listen = "127.0.0.1:" + std::to_string(port);
        std::vector<std::string> arguments{"--listen", listen, "--idle-exit", "60"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        m_Child = std::make_unique<ChildProcess>(KS_LOBBYD_PATH, arguments);
        std::string line;
        if (!m_Child->Started() || !m_Child->ReadLine(line, 10000))
            return false;
        const std::size_t colon = line.rfind(':');
        if (line.find("listening on") == std::string::npos || colon == std::string::npos)
            return false;
        m_Port = uint16_t(std::stoi(line.substr(colon + 1)));
        return true;
    }
    // A command line on the program's standard input.
    bool Command(const std::string& line)
    {
        if (!m_Child || !m_Child->Started())
            return false;
        m_Child->WriteLine(line);
        return true;
    }
    // Its output up to the first line starting with `prefix`; false on time-out or end.
    bool WaitFor(const std::string& prefix, std::string& line, int limitMs)
    {
        return m_Child && m_Child->WaitFor(prefix, line, limitMs);
    }
    // The next line of its output; false on time-out or end.
    bool ReadLine(std::string& line, int limitMs) { return m_Child && m_Child->ReadLine(line, limitMs); }
    void Kill()
    {
        if (m_Child)
            m_Child->Kill();
    }
    uint16_t Port() const { return m_Port; }

private:
    std::unique_ptr<ChildProcess> m_Child;
    uint16_t m_Port = 0;
};

} // namespace Keystone::Test
