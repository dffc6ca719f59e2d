// Skinned model descriptions from outside bytes: the input is split at NUL bytes into the
// descriptions "0", "1", ... and "0" is parsed; includes name the others (or themselves).
// The promises: it ends, no include nests deeper than the limit, and no more descriptions
// are read than the limit allows.
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "engine/geometry/detail/SkinDescription.h"

namespace
{

struct Sink : Keystone::Detail::SkinDescriptionSink
{
    std::size_t lines = 0;
    void OnScale(float) override { ++lines; }
    void OnMesh(const std::string&) override { ++lines; }
    void OnAnimation(const std::string&, bool) override { ++lines; }
    void OnSkeleton(const std::string&) override { ++lines; }
    void OnAnimSkeleton(const std::string&) override { ++lines; }
    void OnCallback(const std::string& animation, int kind, float, const std::string& script) override
    {
        if (animation.empty() || script.empty() || kind < 1 || kind > 3)
            std::abort();
        ++lines;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static KeystoneFuzz::QuietLog log;
    std::vector<std::string> files(1);
    for (std::size_t i = 0; i < size; ++i)
    {
        if (data[i] == 0)
            files.emplace_back();
        else
            files.back() += char(data[i]);
    }
    int reads = 0;
    Sink sink;
    Keystone::Detail::ParseSkinDescription(
        "0",
        [&](const std::string& path, std::string& text)
        {
            ++reads;
            const std::size_t index = std::strtoul(path.c_str(), nullptr, 10);
            if (path.empty() || path.find_first_not_of("0123456789") != std::string::npos || index >= files.size())
                return false;
            text = files[index];
            return true;
        },
        sink);
    if (reads > Keystone::Detail::kMaxDescriptionFiles)
        std::abort();
    return 0;
}
