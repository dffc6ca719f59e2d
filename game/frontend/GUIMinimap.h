// GUIMinimap: the framed panel in the bottom-right corner of the in-game screen. It shows the
// level's minimap picture around the local player, turned with the camera, and icons over it: the
// markers of the running objectives, the enemies of a survival wave, the pickups lying in the
// level, the other players and, in the centre, the local player. Markers, enemies and players
// outside the panel stay pinned to its inner border; pickups outside it are cut off. After its
// contents the same drawing element draws the screen-edge indicators over the whole screen.
//
// The panel clips its one child, the drawing element, to its rectangle and draws its frame
// picture over it; it takes no input, so clicks reach what lies below. Its size follows the frame
// picture (the picture less its border) once that is known.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/kernel/Math.h"
#include "game/frontend/HUDDrawing.h"
#include "ui/gui/GUIRect.h"

namespace Keystone
{

class Map;

// One icon of the minimap: its cell of the icon atlas, its centre in screen pixels, its colour.
struct MinimapIcon
{
    int32_t Column = 0;
    int32_t Row = 0;
    float X = 0.0f;
    float Y = 0.0f;
    Vector4 Colour{1, 1, 1, 1};
};

// How the minimap puts the world on the screen: centred on a world point, 500 world units across
// the panel each way, +z up, turned with the camera; the height is ignored.
struct MinimapView
{
    Vector3 Centre{};
    float ScaleX = 1.0f; // pixels per world unit; negative on y so that +z goes up
    float ScaleY = -1.0f;
    float ScreenX = 0.0f; // the panel's centre, pixels
    float ScreenY = 0.0f;
    float Cos = 1.0f;
    float Sin = 0.0f;

    // The view of a panel whose client rectangle is given, centred on the world point, for a
    // camera turned by the yaw (degrees).
    static MinimapView Make(const Vector3& centre, float yawDegrees, const GUIArea& client);
    Vector2 ToScreen(const Vector3& world) const;
};

class GUIMinimap : public GUIRect
{
public:
    static constexpr const char* kFrameImage = "gui/ingame/minimap_frame.png";
    static constexpr const char* kIconsImage = "gui/ingame/minimap_icons.png";
    // The icon atlas: 8 columns x 3 rows; every icon is drawn 16 x 16.
    static constexpr float kIconColumns = 8.0f;
    static constexpr float kIconRows = 3.0f;
    static constexpr float kIconSize = 16.0f;
    // Pinned icons stay this far inside the clip rectangle.
    static constexpr float kPinInset = 8.0f;
    // World units across the panel, each way.
    static constexpr float kViewUnits = 500.0f;
    // The frame picture's border around the panel.
    static constexpr float kFrameBorder = 10.0f;

    // The drawing element: the map picture, the icons and then the screen-edge indicators, relative
    // to the panel's rectangles.
    class Minimap : public GUIBase
    {
    public:
        explicit Minimap(const char* name = "Minimap");
        void Draw() override;

    private:
        std::vector<MinimapIcon> m_Icons; // reused from frame to frame
    };

    explicit GUIMinimap(const char* name = "Minimap");
    ~GUIMinimap() override;

    // The size from the frame picture, the child clipped to the panel, then the frame over it.
    // Takes the frame picture's size once it is on the device, before the layout places the panel.
    void Update() override;
    void Draw() override;
    // Takes nothing: every event passes on to the elements below.
    int32_t OnInput(int32_t event, uint32_t a, uint32_t b) override;
    void OnMouseEnter() override {}
    void OnMouseLeave() override {}

    TextureResourceBase* GetFrameTexture() { return m_FrameTexture.Resolve(); }
    TextureResourceBase* GetIconsTexture() { return m_IconsTexture.Resolve(); }
    // The map's picture the panel draws under the icons, or null.
    static TextureResourceBase* GetMapPicture(const Map& map);

    // The running game's view centre: the local player's character while alive, else where the
    // game last saw it, else the world's origin.
    static Vector3 ViewCentre();
    // The yaw (degrees) of the active scene's active camera; 0 without one.
    static float CameraYaw();
    // The atlas cell of a player's character id (96 to 104).
    static void PlayerIconCell(int32_t characterId, int32_t& column, int32_t& row);
    // The running game's icons in drawing order (markers, survival enemies, pickups, other
    // players, the local player), placed by the view; markers, enemies and players pinned inside
    // the clip rectangle. Appended to icons.
    static void CollectIcons(const MinimapView& view, const GUIArea& clip, std::vector<MinimapIcon>& icons);
    // Draws the icons in one triangle-list batch with the atlas bound.
    static void DrawIcons(TextureResourceBase* atlas, const std::vector<MinimapIcon>& icons);

private:
    // Released in reverse order: the icons first, then the frame.
    HUDImageRef m_FrameTexture{kFrameImage};
    HUDImageRef m_IconsTexture{kIconsImage};
};

} // namespace Keystone
