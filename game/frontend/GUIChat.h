// GUIChat: the in-game chat of a network game, a box at the lower left of the screen that the
// game GUI places. This element only stands where the chat will draw.
#pragma once

#include "ui/gui/GUIBase.h"

namespace Keystone
{

class GUIChat : public GUIBase
{
public:
    explicit GUIChat(const char* name);
};

} // namespace Keystone
