/*
 * Gives the HUD its drawing helpers: binding an image, looking textures up by table index, and
 * turning rectangles into vertices for the immediate renderer. The three quad functions work out
 * four corners with their texture coordinates and pass them to one emitter, which adds two
 * triangles at a depth they all share. They neither bind a texture nor set a colour, so
 * BindHUDImage and ImmediateColour have to come before them. A missing renderer or GUI makes the
 * drawing calls do nothing instead of failing.
 */
#include "game/frontend/HUDDrawing.h"

#include <algorithm>
#include <cmath>

#include "engine/kernel/Format.h"
#include "engine/render/ImmediateRenderer.h"
#include "engine/render/RenderTypes.h"
#include "engine/render/Renderer.h"
#include "engine/render/ShaderManager.h"
#include "engine/render/texture/TextureResources.h"
#include "game/flow/Game.h"
#include "game/frontend/FrontEndLookups.h"
#include "game/frontend/GameGUI.h"
#include "game/frontend/MenuFont.h"
#include "ui/fonts/Font.h"
#include "ui/gui/GUI.h"
#include "ui/gui/GUIBase.h"

namespace Keystone
{

namespace
{

// Read as each quad is emitted, so a change affects only quads added after it.
float g_HudQuadDepth = 0.5f;

// Six vertices of one quad from its four corners (top-left, top-right, bottom-left,
// bottom-right), each (x, y, u, v).
void EmitHUDQuad(const float (&corners)[4][4])
{
    ImmediateRenderer* immediate = ImmediateRenderer::Get();
    if (immediate == nullptr)
        return;
    // The triangles share the diagonal from corner 1 to corner 2 and wind in opposite directions,
    // so culling by facing would drop half of the quad.
    for (const int k : {0, 1, 2, 1, 2, 3})
    {
        immediate->TexCoord0(corners[k][2], corners[k][3]);
        immediate->Vertex3(corners[k][0], corners[k][1], g_HudQuadDepth);
    }
}

} // namespace

void BindHUDImage(TextureResourceBase* image)
{
    // One flag drives both the shader pass and the binding, so they agree. An image that is still
    // loading clears slot 0, and the previous element's texture is not left there.
    const bool ready = image != nullptr && image->IsReady();
    if (ShaderManager* shaders = ShaderManager::Get())
        shaders->SetupBasicPass(ready, false, false);
    if (Renderer* renderer = Renderer::Get())
    {
        renderer->SetBlendMode(kBlendBlend);
        renderer->SetTexture(0, ready ? image : nullptr);
    }
}

void ImmediateColour(const Vector4& colour)
{
    if (ImmediateRenderer* immediate = ImmediateRenderer::Get())
        immediate->Color(colour);
}

GUIBase* AddToGUIRoot(GUIBase* element)
{
    GUI* gui = GUI::Get();
    if (gui == nullptr || gui->GetRoot() == nullptr)
    {
        // The caller's pointer dangles after this, so only the returned one may be used.
        delete element;
        return nullptr;
    }
    gui->GetRoot()->AddChild(element);
    return element;
}

const char* GetHUDTextureFile(int32_t index)
{
    switch (index)
    {
        case HUD_TEXTURE_BOSS_FARM_FRAME:
            return "gui/ingame/Boss_Farm_HealthBar_Frame.png";
        case HUD_TEXTURE_BOSS_CEMETERY_FRAME:
            return "gui/ingame/Boss_Cem_HealthBar_Frame.png";
        case HUD_TEXTURE_BOSS_MARS_FRAME:
            return "gui/ingame/Boss_Mars_HealthBar_Frame.png";
        case HUD_TEXTURE_BOSS_BACK:
            return "gui/ingame/Boss_HealthBar_Back.png";
        case HUD_TEXTURE_BOSS_BAR:
            return "gui/ingame/Boss_HealthBar_Bar.png";
        case HUD_TEXTURE_ICON_ATLAS:
            return "gui/ingame/Arrows_Icons_1.png";
        case HUD_TEXTURE_ARROW:
            return "gui/ingame/Arrows_1.png";
        case HUD_TEXTURE_ARROW_HEALTH_BAR:
            return "gui/ingame/Arrow_healthbar.png";
        case HUD_TEXTURE_STRIP:
            return "gui/ingame/grad.tga";
        case HUD_TEXTURE_TIMER:
            return "gui/ingame/Timer.png";
        default:
            return nullptr;
    }
}

TextureResourceBase* GetHUDTexture(int32_t index)
{
    // A game GUI's answer is final: a null from it does not lead on to the file lookup below.
    if (GameGUI* gui = GetGameGUI())
        return gui->GetTexture(index);
    // Without a game (tools, the panels drawn on their own) the GUI texture of the file, made
    // only the first time: finding an existing one is a name search.
    const char* file = GetHUDTextureFile(index);
    TextureManager* textures = TextureManager::Get();
    if (file == nullptr || textures == nullptr)
        return nullptr;
    // Index 44, for example, is searched as "_gui/gui/ingame/Timer.png". A resource of another
    // type or a deleted one counts as not found.
    auto* found = dynamic_cast<TextureResourceBase*>(textures->FindResource(Format("_gui/%s", file)));
    if (found != nullptr && !found->IsDeleted())
        return found;
    return GetGUITexture(file);
}

TextureResourceBase* HUDImageRef::Resolve()
{
    // The cast needs no check because only this method fills m_Texture, and with this type.
    auto* held = static_cast<TextureResourceBase*>(m_Texture.Get());
    if (held != nullptr && !held->IsDeleted())
        return held;
    TextureResourceBase* found = m_File.empty() ? nullptr : GetGUITexture(m_File.c_str());
    // Stored even when null, which lets go of a deleted texture; the next call then tries again.
    m_Texture.Set(found);
    return found;
}

Font* GetHUDCounterFont(int32_t size)
{
    return GetObjectiveCounterFont(static_cast<float>(size));
}

Font* GetHUDTimerFont(int32_t size)
{
    return GetTimerFont(static_cast<float>(size));
}

float& HudQuadDepth()
{
    return g_HudQuadDepth;
}

void AddAtlasIconQuad(float column, float cx, float cy, float width, float height, float columns, float row,
                      float rows)
{
    const float x0 = cx - width * 0.5f, x1 = cx + width * 0.5f, y0 = cy - height * 0.5f, y1 = cy + height * 0.5f;
    // Column 2 of 4 spans u 0.5 to 0.75. Columns and rows must not be zero.
    const float u0 = column / columns, u1 = (column + 1.0f) / columns, v0 = row / rows, v1 = (row + 1.0f) / rows;
    EmitHUDQuad({{x0, y0, u0, v0}, {x1, y0, u1, v0}, {x0, y1, u0, v1}, {x1, y1, u1, v1}});
}

void AddRotatedQuad(float cx, float cy, float width, float height, float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    const auto corner = [&](float lx, float ly, float u, float v, float (&out)[4])
    {
        // Offsets from the centre are turned, then moved to it. In a 20 x 10 quad at a quarter
        // turn, the top-left offset (-10, -5) becomes (-5, 10).
        out[0] = cx + lx * c + ly * s;
        out[1] = cy + ly * c - lx * s;
        out[2] = u;
        out[3] = v;
    };
    float corners[4][4];
    corner(-width * 0.5f, -height * 0.5f, 0.0f, 0.0f, corners[0]);
    corner(width * 0.5f, -height * 0.5f, 1.0f, 0.0f, corners[1]);
    corner(-width * 0.5f, height * 0.5f, 0.0f, 1.0f, corners[2]);
    corner(width * 0.5f, height * 0.5f, 1.0f, 1.0f, corners[3]);
    EmitHUDQuad(corners);
}

void AddBarQuad(float column, float width, float cx, float cy, float height, float fraction)
{
    // Beyond 0..1 the quad would pass the frame or turn over into a mirrored one.
    const float f = std::clamp(fraction, 0.0f, 1.0f);
    const float x0 = cx - width * 0.5f, x1 = x0 + width * f, y0 = cy - height * 0.5f, y1 = cy + height * 0.5f;
    // The texture is cut in step with the width, so the bar is cropped, not squeezed. Width 100 at
    // centre 200 with fraction 0.25 covers x 150 to 175, and in column 1 u 0.25 to 0.3125.
    const float u0 = column / 4.0f, u1 = (column + f) / 4.0f;
    EmitHUDQuad({{x0, y0, u0, 0.0f}, {x1, y0, u1, 0.0f}, {x0, y1, u0, 1.0f}, {x1, y1, u1, 1.0f}});
}

void DrawScaledText(Font* font, const char* text, const Vector4& colour, float x, float y, float scaleX, float scaleY,
                    float offsetX, float offsetY)
{
    if (font == nullptr || text == nullptr || *text == '\0')
        return;
    ImmediateRenderer* immediate = ImmediateRenderer::Get();
    if (immediate == nullptr)
        return;
    immediate->SetTransform2D(scaleX, scaleY, offsetX, offsetY);
    font->DrawText(text, colour, Vector2{x, y}, false);
    // The transform belongs to the shared renderer; left set, it would also scale and move what is
    // drawn next.
    immediate->ResetTransform2D();
}

} // namespace Keystone
