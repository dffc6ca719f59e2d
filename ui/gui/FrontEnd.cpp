#include "ui/gui/FrontEnd.h"

#include <atomic>

namespace Keystone
{

namespace
{
std::atomic<IGUIFrontEnd*> g_FrontEnd{nullptr};
}

IGUIFrontEnd* IGUIFrontEnd::Get()
{
    return g_FrontEnd.load();
}

void IGUIFrontEnd::Install(IGUIFrontEnd* frontEnd)
{
    g_FrontEnd.store(frontEnd);
}

} // namespace Keystone
