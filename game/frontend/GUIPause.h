// GUIPause: the pause menu over the game. GameGUI::SetPaused attaches it and opens it; its
// UserValue is 1 while it is open and 0 when closed. This element has no page of its own yet,
// so closing it takes it off the screen at once.
#pragma once

#include "ui/gui/GUIRect.h"

namespace Keystone
{

namespace LatticeFramework
{
class FlashContainer;
} // namespace LatticeFramework

class GUIPause : public GUIFullscreenRect
{
public:
    explicit GUIPause(const char* name);

    // Called by GameGUI::SetPaused(true) once the menu hangs under the game GUI's root.
    void Open();

    // The pause page (plays its closing state when the game is unpaused); none yet.
    LatticeFramework::FlashContainer* m_PausePage = nullptr;
    // The controls page is shown (one pause menu exists).
    static inline bool s_ControlsShown = false;
};

} // namespace Keystone
