// Camera paths (".cam" text) from outside bytes: read (refused without a frame rate above zero
// and a key), then sampled across and past the whole run and played as an instance on a
// made-up clock with a listener, its action texts fired as the run passes them.
#include "FuzzSupport.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "game/flow/CameraPath.h"

namespace
{

class Counter : public CameraPathEventListener
{
public:
    int32_t OnEvent(const char* text) override
    {
        if (text == nullptr)
            std::abort();
        ++told;
        return 1;
    }
    int told = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static KeystoneFuzz::QuietLog log;
    auto path = std::make_shared<CameraPath>();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!ParseCameraPath(*path, text, "fuzz.cam"))
    {
        if (!path->keys.empty() || path->duration != 0.0f)
            std::abort(); // a refused file leaves nothing to play
        return 0;
    }
    if (path->keys.empty() || !(path->duration > 0.0f))
        std::abort();
    for (const CameraPathEvent& event : path->events)
    {
        if (event.text.size() > 127)
            std::abort();
    }
    for (float t = -1.0f; t <= path->duration + 1.0f; t += path->duration / 7.0f + 0.01f)
        (void)CameraPath::SampleCameraPath(*path, t);
    auto* counter = new Counter;
    auto run = CameraPath::CreateCameraPathInstance(path, counter);
    uint64_t clock = 1;
    for (int i = 0; i < 64; ++i)
    {
        clock += 1 + (i * 7919u) % 200000u;
        CameraPath::UpdateCameraPathInstance(run.get(), clock);
    }
    CameraPath::DeleteCameraPathInstance(run.get());
    return 0;
}
