// GUIScreenEdgeIndicators: icons at the screen's edge that point the local player at teammates and
// at the targets of the running objectives while they are out of view. Each indicator is the
// target's icon, an arrow around it turned towards the target and, for targets with health, a small
// bar. It sits where the direction from the player towards the target leaves the screen and fades
// in as its target leaves the view, so a target well inside the view has an invisible one.
//
// The minimap runs the pass at the end of its own drawing, over the whole screen, every frame the
// game has its camera. Targets are collected anew every frame; nothing is kept between frames.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/kernel/Math.h"
#include "ui/gui/GUIBase.h"

namespace Keystone
{

// One thing an indicator points at.
struct IndicatorTarget
{
    int32_t IconIndex = 0;         // icon atlas cell: column = index mod 32, row = index div 32
    Vector3 WorldPosition{};
    Vector4 Tint{1, 1, 1, 1};      // the arrow's colour (alpha unused)
    float HealthFraction = -1.0f;  // 0..1 for targets with health, -1 none
};

// Where and how one indicator is drawn.
struct IndicatorPlacement
{
    float EdgeAlpha = 0.0f; // 0 inside the view, opaque from 0.25 beyond its edge
    float ScreenX = 0.0f;   // centre, pixels
    float ScreenY = 0.0f;
    float IconSize = 0.0f;  // the icon's side, pixels
    float ArrowAngle = 0.0f; // radians; 0 points straight up
};

// The element stays for screens that still hang one; it draws nothing of its own, the pass being
// the minimap's.
class GUIScreenEdgeIndicators : public GUIBase
{
public:
    explicit GUIScreenEdgeIndicators(const char* name = "ScreenEdgeIndicators") : GUIBase(name) {}

    // Icon sides of a near and of a far target (pixels).
    static constexpr float kMinIconSize = 48.0f;
    static constexpr float kMaxIconSize = 64.0f;

    // The whole pass over the screen, seen through the game's camera from the reference position
    // (the minimap's view centre): the running game's targets placed and drawn, with the scissor
    // switched off meanwhile and put back after. Nothing without the game's camera.
    static void DrawPass(const Vector3& reference);

    // The running game's targets seen from the local player: teammates of the local side, then
    // each running objective's icon targets.
    static std::vector<IndicatorTarget> CollectTargets();

    // Places every target for a screen of width x height pixels, seen through viewProjection
    // (row vectors) from the reference position.
    static std::vector<IndicatorPlacement> Place(const Matrix4& viewProjection, const std::vector<IndicatorTarget>& targets,
                                                 const Vector3& reference, float width, float height,
                                                 float minSize = kMinIconSize, float maxSize = kMaxIconSize);
    // Places and draws the indicators on the back buffer in three batches (icons, arrows, health
    // bars), each with its one texture, with culling off; the cull override found is put back.
    static void DrawScreenEdgeIndicators(const Matrix4& viewProjection, const std::vector<IndicatorTarget>& targets,
                                         const Vector3& reference, float minSize = kMinIconSize,
                                         float maxSize = kMaxIconSize);

    // Where the line from start towards end (fractions of the screen) leaves a screen of W x H
    // pixels; the start itself when it does not.
    static Vector2 FindScreenEdgePoint(float width, float height, const Vector2& start, const Vector2& end);
    // Whether the segments AB and CD cross, and where.
    static bool IntersectSegments(const Vector2& a, const Vector2& b, const Vector2& c, const Vector2& d,
                                  Vector2& crossing);
};

} // namespace Keystone
