#include "ui/gui/FrontEnd.h"

namespace Keystone
{

namespace
{
IGUIFrontEnd* g_FrontEnd = nullptr;
}

IGUIFrontEnd* IGUIFrontEnd::Get()
{
    return g_FrontEnd;
}

void IGUIFrontEnd::Install(IGUIFrontEnd* frontEnd)
{
    g_FrontEnd = frontEnd;
}

} // namespace Keystone
