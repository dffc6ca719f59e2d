/*
 * Holds the installed front end and its serial in two atomics, which callers read without a lock.
 */
#include "ui/gui/FrontEnd.h"

#include <atomic>

namespace Keystone
{

namespace
{
std::atomic<IGUIFrontEnd*> g_FrontEnd{nullptr};
std::atomic<uint32_t> g_InstallSerial{0};
}

IGUIFrontEnd* IGUIFrontEnd::Get()
{
    return g_FrontEnd.load();
}

void IGUIFrontEnd::Install(IGUIFrontEnd* frontEnd)
{
    g_FrontEnd.store(frontEnd);
    // Counted after the store, so a reader who sees the new serial also gets the new pointer.
    g_InstallSerial.fetch_add(1);
}

uint32_t IGUIFrontEnd::GetInstallSerial()
{
    return g_InstallSerial.load();
}

} // namespace Keystone
