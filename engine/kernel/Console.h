// Keystone::Console: the engine's debugging console on the terminal the program was started
// from. While open it prints log lines (and the "Help" dump, and the profiler's report) in
// colour with ANSI escapes, and a thread of its own reads typed lines from standard input and
// runs each as script text, or as one of the commands "close" and "clr" (any letter case).
// Left Alt + C opens it.
//
// The standard plugin sets do not create a console; a tool or a debugging build creates one
// with CreatePlugin<Console>. It becomes the log's sink while it lives; while it is closed (or
// before its first Update has enabled it) log lines go to standard error instead.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/CurrentInstance.h"
#include "engine/kernel/Lock.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/PluginNode.h"

namespace Keystone
{

class Thread;

class Console : public PluginNode, public ICriticalSection, public ILogSink
{
    KS_PLUGIN_CLASS(Console, ClassKeys::Console)

public:
    // Longest typed line run; the rest of a longer line is dropped.
    static constexpr std::size_t kMaxLineLength = 8191;
    // The screen buffer the row counter runs over when the terminal does not say.
    static constexpr int32_t kDefaultWidth = 120;
    static constexpr int32_t kBufferHeight = 300;

    Console();
    ~Console() override;

    // The newest console, or null.
    static Console* GetInstance() { return CurrentInstance<Console>::Get(); }

    void onCreate() override { SetUpdatePriority(kPriorityConsole); }
    // Nothing: the console keeps no attributes to reset.
    void onInit() override {}
    // Enables the console on its first call; opens it on left Alt + C.
    void Update() override;
    const char* GetDescription() const override { return "ConsoleBase"; }
    int32_t GetPluginKind() const override { return kPluginKindLifecycle; }

    // Starts the input thread (nothing when open).
    virtual void Open();
    // Stops reading and printing; the input thread ends within one poll.
    virtual void Close();
    // Runs one typed line: "close", "clr", or script text. Nothing until enabled.
    virtual void Execute(const char* text);
    // One line in colour (log colour code: bit 0 red, 1 green, 2 blue, 3 bright).
    void Print(const char* text, uint32_t colour) override;
    // Open and enabled: lines reach the terminal.
    bool IsOpen() const override { return m_Open.load() && m_Enabled.load(); }

    bool IsWindowOpen() const { return m_Open.load(); }
    bool IsEnabled() const { return m_Enabled.load(); }
    int32_t GetRow();

    // Where typed lines come from and printed lines go (standard input and output unless
    // changed; tests use pipes). Takes effect at the next Open.
    void SetStreams(int inputFd, int outputFd);
    // The buffer the row counter runs over; 0 x 0 asks the terminal (width) and uses the
    // default height.
    void SetScreenSize(int32_t width, int32_t height);

    // Re-arms the process-wide permission that the first Update of a console consumes.
    static void AllowConsole();

    // Who runs typed script text: the script manager installs itself.
    using ScriptRunner = void (*)(const char* text);
    static void SetScriptRunner(ScriptRunner runner);

    // The row after printing a text of that length: it takes length / width + 1 lines (none
    // when the width is 0); reaching height - 2 moves the buffer up by 100 lines.
    static int32_t AdvanceRow(int32_t row, std::size_t length, int32_t width, int32_t height);
    // The escape that starts text of the colour code ("\x1b[31m", bright "\x1b[91m").
    static std::string ColourEscape(uint32_t colour);

private:
    static uint32_t InputThreadEntry(void* self);
    void ReadInput();
    bool QuitRequested() const;
    void ScreenSize(int32_t& width, int32_t& height) const;
    void Write(const char* data, std::size_t size) const;

    std::atomic<int> m_InputFd;
    std::atomic<int> m_OutputFd;
    int32_t m_Row = 0;
    std::atomic<bool> m_Open{false};
    std::atomic<bool> m_Enabled{false};
    int32_t m_Width = 0;
    int32_t m_Height = 0;
    Thread* m_InputThread = nullptr;
    CurrentInstance<Console> m_Current{this};
};

} // namespace Keystone
