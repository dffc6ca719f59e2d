// Keystone::FrameSteps: the time a frame spends in named kinds of work that no plugin's update
// bounds on its own (the characters' actions and animation, the effects and the shots in flight
// all run inside the scene's update), summed over frames for the frame programs that print each
// step's share.
//
// Off unless switched on: a marked scope then costs a load and a branch. Switched on, a scope
// reads the monotonic clock on entry and exit (not the thread's processor clock, whose reads
// are system calls and would weigh more than the work of a small entity). Steps are exclusive:
// a step marked inside another pauses the outer one, so nested marks never count twice.
// Only the thread that switched them on is timed; every other thread's marks cost the branch.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Keystone::FrameSteps
{

constexpr int32_t kMaxSteps = 16;

// The id of the step of that name (registered on first use; -1 once kMaxSteps are taken).
int32_t Register(const char* name);
// Timing on (for the calling thread) or off; switching on clears every step's sum.
void SetEnabled(bool on);
bool IsEnabled();
// Seconds summed in the step since timing was switched on (0 for an unknown name).
double GetSeconds(const char* name);
// The registered names, in their order of registration.
std::vector<std::string> GetNames();
// The clock in nanoseconds (the monotonic clock unless a test sets another; null restores it).
using Clock = uint64_t (*)();
void SetClock(Clock clock);

// A marked scope: the step's clock runs from construction to destruction.
class [[nodiscard]] Scope
{
public:
    explicit Scope(int32_t id)
    {
        if (IsTimedThread())
            _Enter(id);
    }
    ~Scope()
    {
        if (m_Entered)
            _Leave();
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    static bool IsTimedThread();
    void _Enter(int32_t id);
    void _Leave();

    bool m_Entered = false;
    int32_t m_Outer = -1;
};

} // namespace Keystone::FrameSteps

// Marks the rest of the enclosing block as the step `name` (a string literal).
#define KS_FRAME_STEP(name)                                                                                  \
    static const int32_t ksFrameStepId = ::Keystone::FrameSteps::Register(name);                               \
    ::Keystone::FrameSteps::Scope ksFrameStepScope(ksFrameStepId)
