// What the HUD's elements share to draw: binding one of their images for the GUI's textured,
// blended 2D pass, hanging an element under the GUI's root at start-up, the images of the game
// GUI's texture table by index, the quads the minimap and the screen-edge indicators batch, and
// texts drawn at a scale.
#pragma once

#include <cstdint>
#include <string>

#include "engine/kernel/Math.h"
#include "engine/kernel/Plugins.h"

namespace Keystone
{

class Font;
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

// Indices of the game GUI's texture table that the HUD panels draw with.
enum HUDTextureIndex : int32_t
{
    HUD_TEXTURE_BOSS_FARM_FRAME = 32,
    HUD_TEXTURE_BOSS_CEMETERY_FRAME = 33,
    HUD_TEXTURE_BOSS_MARS_FRAME = 34,
    HUD_TEXTURE_BOSS_BACK = 35,
    HUD_TEXTURE_BOSS_BAR = 36,
    HUD_TEXTURE_ICON_ATLAS = 40,
    HUD_TEXTURE_ARROW = 41,
    HUD_TEXTURE_ARROW_HEALTH_BAR = 42,
    HUD_TEXTURE_STRIP = 43,
    HUD_TEXTURE_TIMER = 44,
};
// The image file of a table index the HUD uses; null for the others.
const char* GetHUDTextureFile(int32_t index);
// The game GUI's texture of the index; without a game GUI the GUI texture of its file.
TextureResourceBase* GetHUDTexture(int32_t index);

// A counted reference to the GUI texture of an image file, found again by name whenever the
// texture it holds has been deleted.
class HUDImageRef
{
public:
    explicit HUDImageRef(const char* file) : m_File(file != nullptr ? file : "") {}
    // The texture, resolved now when there is none or it was deleted; null when none can be made.
    TextureResourceBase* Resolve();
    void Reset() { m_Texture.Reset(); }
    const std::string& GetFile() const { return m_File; }

private:
    std::string m_File;
    PluginRef m_Texture;
};

// The game's objective-counter and timer fonts of the size.
Font* GetHUDCounterFont(int32_t size);
Font* GetHUDTimerFont(int32_t size);

// Depth of every vertex the quad functions below write: 0.5 unless a pass layers its quads by it
// (the indicators' health bars), which then puts it back.
float& HudQuadDepth();
// Quads appended to an open triangle-list batch of the immediate renderer, six vertices each
// (top-left, top-right, bottom-left; top-right, bottom-left, bottom-right), in the colour last
// set.
// One cell (column, row) of an atlas of columns x rows cells as a quad centred at (cx, cy).
void AddAtlasIconQuad(float column, float cx, float cy, float width, float height, float columns, float row,
                      float rows);
// A whole texture on a quad centred at (cx, cy) turned by the angle (radians; positive turns the
// top towards the left on a y-down screen).
void AddRotatedQuad(float cx, float cy, float width, float height, float angle);
// Column k of a four-column strip, cut at the fraction from the left (clamped to 0..1).
void AddBarQuad(float column, float width, float cx, float cy, float height, float fraction);

// Draws the text with its pen at (x, y) of a frame scaled by (scaleX, scaleY) about the origin and
// moved by (offsetX, offsetY): glyphs grow with the scale, in screen space as elsewhere.
void DrawScaledText(Font* font, const char* text, const Vector4& colour, float x, float y, float scaleX, float scaleY,
                    float offsetX, float offsetY);

} // namespace Keystone
