// Path files ("resources/paths/<name>.path") from outside bytes: parsed (the count must fit the
// bytes), and the accepted points prepared as the path's curve and asked for points along it.
#include "FuzzSupport.h"

#include <cstdlib>

#include "engine/scene/Curve.h"
#include "engine/scene/Path.h"

using namespace Keystone;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static KeystoneFuzz::QuietLog log;
    const PathFileData file = ParsePathFile(data, size);
    if (file.status != PathFileData::STATUS_OK)
        return 0;
    if (size < 8 || file.points.size() > (size - 8) / 12)
        std::abort(); // more points than the bytes hold
    if (file.points.size() > 4096)
        return 0;
    Curve curve;
    curve.SetDefaultMode(Curve::MODE_CUBIC);
    for (std::size_t i = 0; i < file.points.size(); ++i)
        curve.AddKey(static_cast<float>(i) / static_cast<float>(file.points.size()), file.points[i]);
    curve.Finalize();
    for (float t = -0.25f; t <= 1.25f; t += 0.125f)
        (void)curve.Evaluate(t);
    return 0;
}
