// A plugin tree of a test's own. The process keeps its tree, class registry and resource
// counters in globals; the scoped tree returns all of them to their start values when it
// begins and again when it ends, so that no test sees what another left.
#pragma once

#include <gtest/gtest.h>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Plugins.h"
#include "tests/support/LogCapture.h"

namespace Keystone::Test
{

class ScopedPluginTree
{
public:
    // Resets the globals, then makes a root and publishes it as the process root; the
    // class registry is open for the test's plugins.
    ScopedPluginTree();
    // Stops the tree if it was started, sweeps it if still there, and resets the globals.
    ~ScopedPluginTree();
    ScopedPluginTree(const ScopedPluginTree&) = delete;
    ScopedPluginTree& operator=(const ScopedPluginTree&) = delete;

    // The three resets: plugin tree switches, class registry, resource counters.
    static void ResetGlobals();

    Plugins* Root() const { return m_Root; }

    template <class T>
    T* Create()
    {
        return CreatePlugin<T>(m_Root);
    }

    // Closes registration and runs the start-up broadcasts the entry point runs.
    void Start();
    // The shutdown broadcasts, once, in the entry point's order.
    void Stop();
    // Deletes the tree now (the shutdown sweep); Root() is null afterwards.
    void Sweep();

private:
    Plugins* m_Root = nullptr;
    bool m_Started = false;
};

// A fixture with a fresh tree and the debugger output captured. TearDown sweeps the tree
// unless the test already did.
class PluginTreeFixture : public ::testing::Test
{
protected:
    void TearDown() override { Sweep(); }

    void Sweep()
    {
        tree.Sweep();
        root = nullptr;
    }

    DebugCapture debug;
    ScopedPluginTree tree;
    Plugins* root = tree.Root();
};

} // namespace Keystone::Test
