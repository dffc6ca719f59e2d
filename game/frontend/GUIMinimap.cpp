#include "game/frontend/GUIMinimap.h"

namespace Keystone
{

GUIMinimap::GUIMinimap(const char* name) : GUIBase(name) {}

} // namespace Keystone
