// The interfaces through which the rest of the engine meets the renderer's threading rules:
// objects with device data (IRendererResource), work that must run on the main thread (INotify)
// and per-frame worker tasks (IRendererTask, run by RendererTaskRunner).
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/kernel/Event.h"
#include "engine/resources/ResourceLoader.h" // INotify: work posted to the main thread

namespace Keystone
{

class Thread;

// Every object that owns device data hears about device loss, reset and destruction.
class IRendererResource
{
public:
    virtual ~IRendererResource() = default;
    // Release device data before a reset.
    virtual void OnDeviceLost() = 0;
    // Re-create device data after a successful reset.
    virtual void OnDeviceReset() = 0;
    // After OnDeviceReset, only when the reset was requested (window change) rather than forced.
    virtual void OnResetRequested() = 0;
    // The device is going away for good.
    virtual void OnDeviceDestroyed() = 0;
};

// A worker that runs once per frame on its own thread, between the frame's start signal and its
// end-of-frame wait. The runner owns the task once it is added and deletes it after its thread
// has been joined.
class IRendererTask
{
public:
    IRendererTask() = default;
    virtual ~IRendererTask();
    IRendererTask(const IRendererTask&) = delete;
    IRendererTask& operator=(const IRendererTask&) = delete;

    virtual void Run() = 0;

    bool IsRunning() const { return m_Running.load(); }

protected:
    int32_t m_User = 0; // left to the subclass

private:
    friend class RendererTaskRunner;
    AutoEvent m_StartEvent{false};
    AutoEvent m_DoneEvent{false};
    Thread* m_Thread = nullptr;
    std::atomic<bool> m_Running{true};
    bool m_SelfRemoved = false; // written and read by the task's own thread only
};

} // namespace Keystone
