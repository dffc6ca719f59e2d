// Drawing and layout steps the engine GUI widgets share.
#pragma once

#include <cstdint>
#include <string>

#include "engine/kernel/Math.h"

namespace Keystone
{
class BaseTexture;
class Font;
class GUIBase;
struct GUIArea;
} // namespace Keystone

namespace Keystone::Detail
{

// A size of (-1, -1) takes the texture's pixel size (the laid-out size follows at once); false
// when there is no texture to take it from, and the widget then draws nothing at all.
bool TakeTextureSize(GUIBase& element, BaseTexture* texture);
// Built-in shading (textured when there is a texture) and the texture on stage 0; with
// makeLoaded an unloaded texture is asked to load and its idle time restarts.
void SelectTexture(BaseTexture* texture, bool makeLoaded);
// The rectangles' first drawing steps: the size from the texture, shading and texture (asked to
// load), blend mode 1, and the laid-out rectangle floored to whole pixels; false when nothing is
// to be drawn (no size and no texture, or no renderer).
bool BeginRectangle(GUIBase& element, BaseTexture* texture, GUIArea& floored);
// The hover test of rectangles and buttons: strictly inside the laid-out rectangle, so a point on
// an edge is outside.
bool HoverTest(const GUIBase& element, int32_t x, int32_t y);
// -0.5 where the device puts pixel centres on half pixels, 0 elsewhere (GL).
float HalfPixelShift();
Vector4 WithAlpha(const Vector4& colour, float alpha);
// One quad of the open triangle strip: top-left, top-right, bottom-left, bottom-right with
// their colours and the texture rectangle uv (x, y top-left; z, w bottom-right). repeatFirst and
// repeatLast emit that corner twice, joining the quad to its neighbours in the strip.
void EmitQuad(float x, float y, float w, float h, const Vector4 (&colours)[4], const Vector4& uv,
              bool repeatFirst, bool repeatLast);
void EmitQuad(float x, float y, float w, float h, const Vector4& colour, bool repeatFirst, bool repeatLast);
// The four corner cells of the texture's 3 x 3 grid at the rectangle's corners.
void EmitCornerCells(float x, float y, float w, float h, const BaseTexture& texture);
// Draws the caption aligned in the element's laid-out rectangle by the alignment code (low
// nibble 2 centred, 4 right, else left; high nibble likewise downwards), a third of the font's
// size lower, wrapped to the clip width.
void DrawCaption(const GUIBase& element, Font& font, const std::string& text, uint32_t alignment,
                 const Vector4& colour);
// The menu font of the laid-out height scale (from the front end) when the scale changed, and
// with autoSize the width that fits the caption; both from the previous layout.
void FitMenuCaption(GUIBase& element, Font*& font, float& cachedScale, float fontSize, bool autoSize,
                    const std::string& text, bool hasTexture);

} // namespace Keystone::Detail
