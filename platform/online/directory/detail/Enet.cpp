/*
 * Starts ENet on the first call and repeats that result afterwards.
 */
#include "platform/online/directory/detail/Enet.h"

namespace Keystone::Online::Directory::Detail
{

bool EnsureEnet()
{
    static const bool ok = enet_initialize() == 0;
    return ok;
}

} // namespace Keystone::Online::Directory::Detail
