#include "engine/kernel/Console.h"

#include <poll.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

#include "engine/kernel/Application.h"
#include "engine/kernel/Input.h"
#include "engine/kernel/Shutdown.h"
#include "engine/kernel/Thread.h"
#include "engine/kernel/detail/SignalSafeText.h"

namespace Keystone
{

namespace
{

std::atomic<bool> g_Permission{true};
std::atomic<Console::ScriptRunner> g_ScriptRunner{nullptr};

constexpr int32_t kKeyLeftAlt = 164;
constexpr int32_t kKeyC = 'C';
// The input thread looks at the open flag this often while nothing is typed.
constexpr int kPollMilliseconds = 20;
// The buffer moves up by this many lines when the row counter nears its end.
constexpr int32_t kScrollLines = 100;

} // namespace

Console::Console() : m_InputFd(STDIN_FILENO), m_OutputFd(STDOUT_FILENO)
{
    SetLogSink(this);
}

Console::~Console()
{
    Close();
    if (m_InputThread != nullptr)
    {
        m_InputThread->Join();
        CloseSystemHandle(m_InputThread);
    }
    if (GetLogSink() == this)
        SetLogSink(nullptr);
}

void Console::AllowConsole()
{
    g_Permission.store(true);
}

void Console::SetScriptRunner(ScriptRunner runner)
{
    g_ScriptRunner.store(runner);
}

void Console::SetStreams(int inputFd, int outputFd)
{
    m_InputFd.store(inputFd);
    m_OutputFd.store(outputFd);
}

void Console::SetScreenSize(int32_t width, int32_t height)
{
    ScopedLock guard(*this);
    m_Width = width;
    m_Height = height;
}

int32_t Console::GetRow()
{
    ScopedLock guard(*this);
    return m_Row;
}

void Console::Update()
{
    if (g_Permission.exchange(false))
        m_Enabled.store(true);
    if (!m_Enabled.load() || m_Open.load())
        return;
    const Input* input = Input::GetInstance();
    if (input != nullptr && input->KeyDown(kKeyLeftAlt) && input->KeyDown(kKeyC))
        Open();
}

void Console::Open()
{
    Thread* finished = nullptr;
    {
        ScopedLock guard(*this);
        if (m_Open.load())
            return;
        // The thread of an earlier Open that closed the console itself ("close" typed) is
        // reclaimed first. It ends once it sees the console closed, so the console opens only
        // after it has gone: opened earlier, that thread would read on and never be joined.
        finished = m_InputThread;
        m_InputThread = nullptr;
    }
    if (finished != nullptr)
    {
        finished->Join();
        CloseSystemHandle(finished);
    }
    {
        ScopedLock guard(*this);
        if (m_Open.load())
            return; // opened by another thread meanwhile
        m_Open.store(true);
        m_Row = 0;
    }
    if (isatty(m_OutputFd.load()))
    {
        static const char kTitle[] = "\x1b]0;Console\x07";
        Write(kTitle, sizeof(kTitle) - 1);
    }
    Thread* thread = StartThread(&Console::InputThreadEntry, this);
    ScopedLock guard(*this);
    m_InputThread = thread;
}

void Console::Close()
{
    Thread* thread = nullptr;
    {
        ScopedLock guard(*this);
        m_Open.store(false);
        // Closed from the input thread itself ("close"): it ends on its own and the next Open
        // or the destructor reclaims it.
        if (m_InputThread != nullptr && m_InputThread->GetId() != CurrentThreadId())
        {
            thread = m_InputThread;
            m_InputThread = nullptr;
        }
    }
    if (thread != nullptr)
    {
        thread->Join();
        CloseSystemHandle(thread);
    }
}

void Console::Execute(const char* text)
{
    if (!m_Enabled.load() || text == nullptr)
        return;
    ScopedLock guard(*this);
    if (strcasecmp(text, "close") == 0)
    {
        guard.Unlock();
        Close();
        return;
    }
    if (strcasecmp(text, "clr") == 0)
    {
        static const char kClear[] = "\x1b[2J\x1b[H";
        Write(kClear, sizeof(kClear) - 1);
        m_Row = 0;
        return;
    }
    guard.Unlock();
    if (ScriptRunner runner = g_ScriptRunner.load())
        runner(text);
    else
        KS_LOG(WARNING, Keystone::Console::Execute, 92, "No script manager runs '%s'", text);
}

void Console::Print(const char* text, uint32_t colour)
{
    ScopedLock guard(*this);
    if (!IsOpen() || text == nullptr)
        return;
    int32_t width = 0;
    int32_t height = 0;
    ScreenSize(width, height);
    const std::size_t length = std::strlen(text);
    m_Row = AdvanceRow(m_Row, length, width, height);
    std::string line = ColourEscape(colour);
    line.append(text, length);
    line.append("\x1b[0m\n");
    Write(line.data(), line.size());
}

int32_t Console::AdvanceRow(int32_t row, std::size_t length, int32_t width, int32_t height)
{
    const int32_t lines = width > 0 ? static_cast<int32_t>(length / static_cast<std::size_t>(width)) + 1 : 0;
    row += lines;
    if (row >= height - 2)
    {
        row = height - kScrollLines;
        if (row < 0)
            row = 0;
    }
    return row;
}

std::string Console::ColourEscape(uint32_t colour)
{
    // The colour bits are ANSI's order already (red 1, green 2, blue 4); bright uses 90-97.
    const uint32_t code = ((colour & 8u) != 0 ? 90u : 30u) + (colour & 7u);
    return "\x1b[" + std::to_string(code) + "m";
}

void Console::ScreenSize(int32_t& width, int32_t& height) const
{
    width = m_Width;
    height = m_Height;
    if (width > 0 || height > 0)
        return;
    winsize size = {};
    width = ioctl(m_OutputFd.load(), TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : kDefaultWidth;
    height = kBufferHeight;
}

void Console::Write(const char* data, std::size_t size) const
{
    Detail::WriteFully(m_OutputFd.load(), data, size);
}

bool Console::QuitRequested() const
{
    if (QuitSignalReceived())
        return true;
    const Application* application = Application::GetInstance();
    return application != nullptr && application->IsQuitRequested();
}

uint32_t Console::InputThreadEntry(void* self)
{
    static_cast<Console*>(self)->ReadInput();
    return 0;
}

void Console::ReadInput()
{
    std::string pending;
    bool dropping = false; // the rest of an over-long line
    char buffer[8192];
    while (m_Open.load() && !QuitRequested())
    {
        pollfd request = {m_InputFd.load(), POLLIN, 0};
        const int ready = poll(&request, 1, kPollMilliseconds);
        if (ready <= 0 || !m_Open.load())
            continue;
        const ssize_t got = read(request.fd, buffer, sizeof(buffer));
        if (got <= 0)
            return; // the input has ended: nothing more will be typed
        for (ssize_t i = 0; i < got; ++i)
        {
            const char c = buffer[i];
            if (c == '\n')
            {
                if (!pending.empty() && pending.back() == '\r')
                    pending.pop_back();
                if (!pending.empty())
                    Execute(pending.c_str());
                pending.clear();
                dropping = false;
            }
            else if (!dropping)
            {
                pending.push_back(c);
                dropping = pending.size() >= kMaxLineLength;
            }
            if (!m_Open.load())
                return;
        }
    }
}

} // namespace Keystone
