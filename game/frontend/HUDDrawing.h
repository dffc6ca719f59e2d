// What the HUD's elements share to draw: binding one of their images for the GUI's textured,
// blended 2D pass, and hanging an element under the GUI's root at start-up.
#pragma once

#include "engine/kernel/Math.h"

namespace Keystone
{

class GUIBase;
class TextureResourceBase;

// Binds the image when it is on the device; otherwise the quads that follow draw in their colour
// alone.
void BindHUDImage(TextureResourceBase* image);
// The immediate renderer's current colour (red, green, blue, alpha), when there is one.
void ImmediateColour(const Vector4& colour);
// Adds the element under the GUI's root, which owns it from then on; without a GUI (or its root)
// the element is deleted and null comes back.
GUIBase* AddToGUIRoot(GUIBase* element);

} // namespace Keystone
