#include "game/frontend/GUIChat.h"

namespace Keystone
{

GUIChat::GUIChat(const char* name) : GUIBase(name) {}

} // namespace Keystone
