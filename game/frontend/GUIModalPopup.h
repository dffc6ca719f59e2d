// GUIModalPopup: a full-screen darkened popup with a message and a button. Its UserValue is -1
// until a button is pressed, then the button's value. This element keeps its message; the panel,
// the button and the fades come with the popup screen.
#pragma once

#include <string>

#include "ui/gui/GUIRect.h"

namespace Keystone
{

class GUIModalPopup : public GUIFullscreenRect
{
public:
    GUIModalPopup(const char* name, const char* message);

    std::string m_Message;
};

} // namespace Keystone
