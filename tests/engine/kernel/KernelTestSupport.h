// Helpers shared by the kernel tests: capture of the debugger output and a fixture that
// gives each test a fresh plugin tree and class registry.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "engine/kernel/DebugOutput.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Plugins.h"
#include "engine/kernel/Scriptable.h"

namespace KernelTest
{

// Collects everything written to the debugger output while it lives.
class DebugCapture
{
public:
    DebugCapture()
    {
        m_Previous = Keystone::SetDebugOutputHandler(&DebugCapture::Append);
        Text().clear();
    }
    ~DebugCapture() { Keystone::SetDebugOutputHandler(m_Previous); }
    static std::string& Text()
    {
        static std::string text;
        return text;
    }
    bool Contains(const std::string& piece) const { return Text().find(piece) != std::string::npos; }

private:
    static void Append(const char* text) { Text() += text; }
    Keystone::DebugOutputHandler m_Previous = nullptr;
};

// Collects lines sent to the console sink.
class ConsoleCapture : public Keystone::ILogSink
{
public:
    ConsoleCapture() { Keystone::SetLogSink(this); }
    ~ConsoleCapture() override { Keystone::SetLogSink(nullptr); }
    void Print(const char* text, uint32_t colour) override
    {
        lines.push_back(text);
        colours.push_back(colour);
    }
    std::vector<std::string> lines;
    std::vector<uint32_t> colours;
};

// A fresh root (published as the process root), an open registry and captured debug output.
// TearDown sweeps whatever the test left unless the test already did.
class TreeFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Keystone::Plugins::ResetForTests();
        Keystone::Scriptable::ResetRegistryForTests();
        root = new Keystone::Plugins();
        Keystone::Plugins::SetRoot(root);
    }

    void TearDown() override
    {
        if (!swept)
            Sweep();
        Keystone::Plugins::ResetForTests();
        Keystone::Scriptable::ResetRegistryForTests();
    }

    void Sweep()
    {
        swept = true;
        root->Delete();
        root = nullptr;
    }

    Keystone::Plugins* root = nullptr;
    bool swept = false;
    DebugCapture debug;
};

} // namespace KernelTest
