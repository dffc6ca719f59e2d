// The game's answers to the engine GUI's front-end services (menu fonts for the widgets'
// captions, the element cursor navigation runs over), installed while the game is up.
#pragma once

namespace Keystone
{

void InstallGameGUIFrontEnd();
void RemoveGameGUIFrontEnd();

} // namespace Keystone
