// The engine GUI's drawing as the renderer sees it: a hook the GUI plugin installs (none until
// then). The renderer's default frame ends with RenderGUI, and a render script reaches it through
// the game renderer's "RenderGUI". The renderer includes no GUI header: the GUI sits above it.
#pragma once

namespace Keystone
{

using GUIRenderHook = void (*)();

void SetGUIRenderHook(GUIRenderHook hook);
GUIRenderHook GetGUIRenderHook();
// Runs the installed hook, if any (main thread, inside a frame).
void RenderGUI();

} // namespace Keystone
