// GUIMinimap: the in-game minimap. This element only stands where the map will draw.
#pragma once

#include "ui/gui/GUIBase.h"

namespace Keystone
{

class GUIMinimap : public GUIBase
{
public:
    explicit GUIMinimap(const char* name);
};

} // namespace Keystone
