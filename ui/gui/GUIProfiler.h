// Keystone::GUIProfiler: the profiler's on-screen view. It covers the window, keeps itself the
// topmost element of the tree, shows the last 600 frame times along the bottom of the screen
// ("Performance graph") and, while the pointer is over the graph or above it, the profiler's
// report of the frame under the pointer in a panel ("Performance details"). The engine's profiler
// plugin makes it through the hook the GUI plugin installs, shows and hides it (its value is 1
// while shown) and feeds it a sample and the font every captured frame.
#pragma once

#include "ui/gui/GUIBase.h"

namespace Keystone
{

class Font;
class GUILineGraph;
class GUITextRect;

class GUIProfiler : public GUIBase
{
public:
    static constexpr uint32_t kFrames = 600;

    explicit GUIProfiler(const char* name = "");

    void Update() override;
    // The graph's labels font (a counted reference) and the details' (a plain pointer).
    void SetFont(Font* font);

    GUILineGraph* GetGraph() const { return m_Graph; }
    GUITextRect* GetDetails() const { return m_Details; }

private:
    GUILineGraph* m_Graph;
    GUITextRect* m_Details;
};

// Makes the profiler plugin's view (see engine/kernel/Profiler.h) from GUIProfiler.
void InstallProfilerView();
void RemoveProfilerView();

} // namespace Keystone
