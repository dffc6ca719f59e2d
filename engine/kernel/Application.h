// Keystone::Application (class key "Application"): the lifecycle plugin that owns the frame
// loop's end. This is the small stand-in until the windowed application replaces it; what the
// entry point relies on, and what the replacement must keep:
//  - IsQuitRequested(): the main loop ends once this is true (and no scene load runs);
//  - RequestQuit(): asks for the end (closing the window does the same);
//  - SetLowMemoryProfile(bool) / the "LowMemoryProfile" attribute: set for "-lowmem";
//  - Update() turns a received SIGINT/SIGTERM (QuitSignalReceived, Shutdown.h) into RequestQuit.
// Update priority 10; describes itself as "ApplicationBase".
#pragma once

#include <cstdint>

#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/PluginNode.h"

namespace Keystone
{

class Application : public PluginNode
{
    KS_PLUGIN_CLASS(Application, ClassKeys::Application)

public:
    int32_t GetPluginKind() const override { return PluginKindLifecycle; }
    const char* GetDescription() const override { return "ApplicationBase"; }
    void onCreate() override;
    void Declare(const char* key) override;
    void Update() override;

    virtual bool IsQuitRequested() const;
    virtual void RequestQuit();

    bool IsLowMemoryProfile() const { return m_LowMemoryProfile; }
    void SetLowMemoryProfile(bool on) { m_LowMemoryProfile = on; }

    // Without a window nothing paces the frames; the stand-in waits this long per frame
    // (0 for tests).
    void SetIdleFrameMilliseconds(uint32_t milliseconds) { m_IdleFrameMs = milliseconds; }

protected:
    bool m_LowMemoryProfile = false;
    bool m_QuitRequested = false;
    uint32_t m_IdleFrameMs = 16;
};

} // namespace Keystone
