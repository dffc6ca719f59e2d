// The per-frame worker the physics step runs on when "MultiThreaded" is on, and the runner
// that owns such workers. The renderer runs its frame tasks this way (one thread per task,
// woken at the start of a frame and waited for at its end); it implements IPhysicsTaskRunner
// and hands itself to the physics manager, so physics needs nothing of the renderer itself.
#pragma once

namespace Keystone
{

class IPhysicsTask
{
public:
    virtual ~IPhysicsTask() = default;
    // One frame's work, on the runner's thread for this task.
    virtual void Run() = 0;
};

class IPhysicsTaskRunner
{
public:
    virtual ~IPhysicsTaskRunner() = default;
    // Starts the task's thread and takes ownership; false when it cannot (the caller keeps it).
    virtual bool AddTask(IPhysicsTask* task) = 0;
    // Stops the task's thread, waits for it to end and deletes the task.
    virtual void RemoveTask(IPhysicsTask* task) = 0;
};

} // namespace Keystone
