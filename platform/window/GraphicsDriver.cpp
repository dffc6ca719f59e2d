#include "platform/window/GraphicsDriver.h"

#include <dlfcn.h>
#include <link.h>

#include <string_view>

namespace Keystone::Platform
{

namespace
{

bool IsGraphicsDriverPath(std::string_view path)
{
    const std::string_view file = path.substr(path.find_last_of('/') + 1);
    return file.ends_with("_dri.so") || file.starts_with("libgallium");
}

template <typename Visit>
int VisitGraphicsDrivers(Visit visit)
{
    struct Walk
    {
        Visit& visit;
        int count = 0;
    } walk{visit};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* w = static_cast<Walk*>(data);
            if (info->dlpi_name != nullptr && IsGraphicsDriverPath(info->dlpi_name))
            {
                ++w->count;
                w->visit(info->dlpi_name);
            }
            return 0;
        },
        &walk);
    return walk.count;
}

} // namespace

void KeepGraphicsDriverLoaded()
{
    // RTLD_NOLOAD only finds an object already there; with RTLD_NODELETE the loader then never
    // unloads it. The handle is kept on purpose: dropping it would change nothing either way.
    VisitGraphicsDrivers([](const char* path) { (void)dlopen(path, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE); });
}

int CountLoadedGraphicsDrivers()
{
    return VisitGraphicsDrivers([](const char*) {});
}

} // namespace Keystone::Platform
