// What the HUD's elements share to draw: binding one of their images for the GUI's textured,
// blended 2D pass, and hanging an element under the GUI's root at start-up.
#pragma once

namespace Keystone
{

class GUIBase;
class TextureResourceBase;

// Binds the image when it is on the device; otherwise the quads that follow draw in their colour
// alone.
void BindHUDImage(TextureResourceBase* image);
// Adds the element under the GUI's root, which owns it from then on; without a GUI (or its root)
// the element is deleted and null comes back.
GUIBase* AddToGUIRoot(GUIBase* element);

} // namespace Keystone
