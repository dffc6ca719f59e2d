/*
 * Turns the running game's points of interest into icons near the screen's border. DrawPass builds
 * the camera's combined matrix, switches the scissor off and hands the result of CollectTargets to
 * DrawScreenEdgeIndicators, which has Place compute the geometry and then draws it. Targets and
 * placements are parallel lists: entry i of one belongs to entry i of the other, so neither may be
 * filtered or sorted alone. The drawing changes shared renderer state (scissor, cull override,
 * quad depth), and each of these is set again before the pass ends.
 */
#include "game/frontend/GUIScreenEdgeIndicators.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>

#include "engine/render/ImmediateRenderer.h"
#include "engine/render/RenderTypes.h"
#include "engine/render/Renderer.h"
#include "engine/render/ShaderManager.h"
#include "engine/render/texture/TextureResources.h"
#include "engine/scene/Camera.h"
#include "game/actors/Character.h"
#include "game/actors/Player.h"
#include "game/flow/Game.h"
#include "game/flow/Objective.h"
#include "game/flow/ObjectiveSystem.h"
#include "game/frontend/FrontEndLookups.h"
#include "game/frontend/HUDDrawing.h"
#include "game/map/MapActor.h"

namespace Keystone
{

namespace
{

// The grid must agree with the split of the icon index when drawing, where the low five bits are
// the column and the rest the row.
constexpr float kEdgeIconColumns = 32.0f;
constexpr float kEdgeIconRows = 8.0f;
constexpr float kEdgePi = 3.14159265358979f;

// (x, y, w) of p times the matrix (row vectors).
Vector3 EdgeClipXYW(const Matrix4& m, const Vector3& p)
{
    // The third component is w, not depth: column 2 of the matrix is skipped because callers only
    // need the perspective divide. The translation sits in row 3.
    return {p.x * m[0][0] + p.y * m[1][0] + p.z * m[2][0] + m[3][0],
            p.x * m[0][1] + p.y * m[1][1] + p.z * m[2][1] + m[3][1],
            p.x * m[0][3] + p.y * m[1][3] + p.z * m[2][3] + m[3][3]};
}

// Screen fractions of a world point: x from the left, y from the top.
Vector2 EdgeScreenFraction(const Matrix4& m, const Vector3& p)
{
    const Vector3 clip = EdgeClipXYW(m, p);
    // Maps -1..1 to 0..1 and flips y, since clip space points up and the screen down: (0.5, 0.5)
    // after the divide becomes (0.75, 0.25).
    return {clip.x / clip.z * 0.5f + 0.5f, 1.0f - (clip.y / clip.z * 0.5f + 0.5f)};
}

bool IsLiveCharacter(const Character* character)
{
    return character != nullptr && !character->IsDeleted() && !character->IsDead();
}

// The bar of an objective's target: only plain characters and map actors have one.
float TargetHealthFraction(Entity* target)
{
    // -1 means no bar, and the bar batch skips it. The test must come first, as typeid on a
    // dereferenced null pointer throws.
    if (target == nullptr)
        return -1.0f;
    // typeid matches the exact class, so an object of a class derived from Character falls through
    // and gets no bar; a dynamic_cast would let it in.
    if (typeid(*target) == typeid(Character))
    {
        const auto* character = static_cast<const Character*>(target);
        if (character->GetMaxHealth() > 0.0f)
            return std::clamp(character->GetHealth() / character->GetMaxHealth(), 0.0f, 1.0f);
        // Without a positive maximum there is nothing to divide by, so the bar is simply full or
        // empty.
        return character->GetHealth() > 0.0f ? 1.0f : 0.0f;
    }
    if (typeid(*target) == typeid(MapActor))
    {
        const auto* actor = static_cast<const MapActor*>(target);
        // Healed past its initial health the bar is full; below nothing, empty (not a mirrored
        // quad, nor no bar at all).
        if (actor->GetInitialHealth() > 0.0f)
            return std::clamp(actor->GetHealth() / actor->GetInitialHealth(), 0.0f, 1.0f);
        return actor->GetHealth() > 0.0f ? 1.0f : 0.0f;
    }
    return -1.0f;
}

// Red marks what is to be attacked, yellow what is to be guarded; a type not listed here gets a
// white arrow.
Vector4 ObjectiveTint(int32_t type)
{
    switch (type)
    {
        case OBJECTIVE_DESTROY:
        case OBJECTIVE_KILL:
            return {1.0f, 0.0f, 0.0f, 1.0f};
        case OBJECTIVE_PROTECT:
        case OBJECTIVE_HOLD_AREA:
        case OBJECTIVE_KEEP_ENEMIES_OUT:
            return {1.0f, 1.0f, 0.0f, 1.0f};
        default:
            return {1.0f, 1.0f, 1.0f, 1.0f};
    }
}

} // namespace

// Measures C and D against the line through AB: rc and rd are their signed distances from it, pc
// and pd their positions along it. The crossing is written only when the result is true.
bool GUIScreenEdgeIndicators::IntersectSegments(const Vector2& a, const Vector2& b, const Vector2& c, const Vector2& d,
                                                Vector2& crossing)
{
    const auto same = [](const Vector2& p, const Vector2& q) { return p.x == q.x && p.y == q.y; };
    // Segments that share an end point count as not crossing. Refusing a equal to b also keeps a
    // zero length out of the division below.
    if (same(a, b) || same(c, d) || same(a, c) || same(b, c) || same(a, d) || same(b, d))
        return false;
    const float length = std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y));
    const Vector2 e{(b.x - a.x) / length, (b.y - a.y) / length};
    const float rc = e.x * (c.y - a.y) - e.y * (c.x - a.x);
    const float rd = e.x * (d.y - a.y) - e.y * (d.x - a.x);
    // Both ends on one side means no crossing. Parallel segments stop here too, so rd - rc cannot
    // be zero further down. A distance of exactly zero counts as the positive side.
    if ((rc < 0.0f) == (rd < 0.0f))
        return false;
    const float pc = e.x * (c.x - a.x) + e.y * (c.y - a.y);
    const float pd = e.x * (d.x - a.x) + e.y * (d.y - a.y);
    // Interpolates along CD to where the distance is zero. With A (0,0), B (10,0), C (4,-2) and D
    // (8,2): rc = -2, rd = 2, pc = 4, pd = 8, so s = -4 * 2 / 4 + 8 = 6.
    const float s = (pc - pd) * rd / (rd - rc) + pd;
    // Written as a negated range so that a NaN is refused as well.
    if (!(s >= 0.0f && s <= length))
        return false;
    crossing = Vector2{a.x + s * e.x, a.y + s * e.y};
    return true;
}

Vector2 GUIScreenEdgeIndicators::FindScreenEdgePoint(float width, float height, const Vector2& start, const Vector2& end)
{
    const Vector2 s{start.x * width, start.y * height};
    const Vector2 e{end.x * width, end.y * height};
    // The step passed in may be only a few pixels, so it is stretched a hundredfold to reach the
    // border. On a 1280 wide screen, 0.5 to 0.51 is 12.8 pixels and ends at 640 + 1280 = 1920.
    const Vector2 far{s.x + 100.0f * (e.x - s.x), s.y + 100.0f * (e.y - s.y)};
    // Top, left, right, bottom; the first hit wins. From a start off the screen the line can meet
    // two borders, and this order then decides.
    const Vector2 edges[4][2] = {{{0, 0}, {width, 0}},
                                 {{0, 0}, {0, height}},
                                 {{width, 0}, {width, height}},
                                 {{0, height}, {width, height}}};
    Vector2 crossing{};
    for (const auto& edge : edges)
        if (IntersectSegments(s, far, edge[0], edge[1], crossing))
            return crossing;
    // Reached, for example, when start and end project to the same point and there is no direction
    // to follow.
    return s;
}

std::vector<IndicatorPlacement> GUIScreenEdgeIndicators::Place(const Matrix4& viewProjection,
                                                               const std::vector<IndicatorTarget>& targets,
                                                               const Vector3& reference, float width, float height,
                                                               float minSize, float maxSize)
{
    std::vector<IndicatorPlacement> placements;
    // Every target gets a placement, even one whose alpha is zero, which keeps the two lists in
    // step.
    placements.reserve(targets.size());
    const Vector2 start = EdgeScreenFraction(viewProjection, reference);
    for (const IndicatorTarget& target : targets)
    {
        IndicatorPlacement placement;
        const Vector3 clip = EdgeClipXYW(viewProjection, target.WorldPosition);
        const float nx = clip.x / clip.z, ny = clip.y / clip.z;
        Vector3 d = target.WorldPosition - reference;
        const float distance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        if (distance > 0.0f)
            d = d * (1.0f / distance);
        // With the default sizes the icon is 64 up to a distance of 40, 51.2 at 50, and stays at
        // 48 from about 53.3 on.
        placement.IconSize = std::max(std::min(maxSize * 40.0f / distance, maxSize), minSize);
        // Projects a step of at most one unit towards the target, not the target itself: a point
        // behind the camera has a negative w, and the divide would mirror its direction.
        const Vector2 end = EdgeScreenFraction(viewProjection, reference + d);
        const Vector2 point = FindScreenEdgePoint(width, height, start, end);
        // A 64 pixel icon keeps its centre 48 pixels from the border, leaving 16 pixels beyond its
        // own edge.
        const float margin = 0.75f * placement.IconSize;
        // Each lower bound first: on a screen too small for the icon it stays at the far side.
        placement.ScreenX = std::min(std::max(point.x, margin), width - margin);
        placement.ScreenY = std::min(std::max(point.y, margin), height - margin);
        // The larger axis counts, so leaving by any side fades the icon in: 1.1 gives 0.4. The
        // clamp comes before the factor, so values run up to 4.
        placement.EdgeAlpha = 4.0f * std::clamp(std::max(std::fabs(nx), std::fabs(ny)) - 1.0f, 0.0f, 1.0f);
        float vx = placement.ScreenX - width * 0.5f, vy = placement.ScreenY - height * 0.5f;
        float length = std::sqrt(vx * vx + vy * vy);
        // An icon exactly at the screen's centre has no direction; dividing by 1 keeps the angle
        // finite.
        if (length == 0.0f)
            length = 1.0f;
        vx /= length;
        vy /= length;
        // The angle follows the icon's place relative to the screen's centre. At the top centre
        // atan2(-1, 0) is -pi/2 and the result 0; at the right edge it is -pi/2.
        placement.ArrowAngle = -std::atan2(vy, vx) - kEdgePi * 0.5f;
        placements.push_back(placement);
    }
    return placements;
}

std::vector<IndicatorTarget> GUIScreenEdgeIndicators::CollectTargets()
{
    std::vector<IndicatorTarget> targets;
    Game* game = Game::Get();
    if (game == nullptr)
        return targets;
    const int32_t localIndex = game->GetLocalPlayerSlot();
    const PlayerSlot* local = localIndex >= 0 && localIndex < 4 ? &game->GetPlayerSlot(localIndex) : nullptr;
    const Character* localCharacter = local != nullptr ? local->character : nullptr;
    // Without a live local character team 1 is assumed; a character whose team is -1 takes its
    // slot's team instead.
    int32_t team = IsLiveCharacter(localCharacter) ? localCharacter->GetTeamID() : 1;
    if (team == -1 && local != nullptr)
        team = local->team;
    for (int32_t i = 0; i < 4; ++i)
    {
        const PlayerSlot& slot = game->GetPlayerSlot(i);
        Character* mate = slot.character;
        if (slot.team != team || !IsLiveCharacter(mate) || mate == localCharacter)
            continue;
        // Adding 32 moves to the atlas's second row, so creature type 5 becomes cell 37. Teammates
        // carry no health bar.
        targets.push_back({mate->GetCreatureType() + 32, mate->GetPos(), Player::PlayerColour(mate->GetCreatureType()),
                           -1.0f});
    }
    ObjectiveSystem* objectives = ObjectiveSystem::Get();
    const int32_t running = objectives != nullptr ? objectives->GetActiveObjectiveCount() : 0;
    for (int32_t k = 0; k < running; ++k)
    {
        ::Objective* objective = objectives->GetActiveObjective(k);
        if (objective == nullptr)
            continue;
        const int32_t count = objective->GetIconCount();
        for (int32_t j = 0; j < count; ++j)
        {
            Entity* entity = objective->GetIconEntity(j);
            // A target without an entity has no place: an arrow to the world's origin would
            // point the player nowhere.
            if (entity == nullptr)
                continue;
            IndicatorTarget target;
            target.IconIndex = objective->GetIconIndex(j);
            target.WorldPosition = objective->GetIconPosition(j);
            target.Tint = ObjectiveTint(objective->GetType());
            // This type keeps the default of -1, so its targets never show a bar, whatever their
            // entity is.
            if (objective->GetType() != OBJECTIVE_SAFEKEEP)
                target.HealthFraction = TargetHealthFraction(entity);
            targets.push_back(target);
        }
    }
    return targets;
}

void GUIScreenEdgeIndicators::DrawScreenEdgeIndicators(const Matrix4& viewProjection,
                                                       const std::vector<IndicatorTarget>& targets,
                                                       const Vector3& reference, float minSize, float maxSize)
{
    Renderer* renderer = Renderer::Get();
    ImmediateRenderer* immediate = ImmediateRenderer::Get();
    if (renderer == nullptr || immediate == nullptr)
        return;
    const auto width = static_cast<float>(renderer->GetBackBufferWidth());
    const auto height = static_cast<float>(renderer->GetBackBufferHeight());
    const std::vector<IndicatorPlacement> placements =
        Place(viewProjection, targets, reference, width, height, minSize, maxSize);
    renderer->SetBlendMode(kBlendBlend);
    // The arrows turn, so culling is off for the pass; the override found (none, usually) is put
    // back, or the next frame's scene would draw without culling.
    const SValue foundCull = static_cast<Scriptable*>(renderer)->Get("ForceCullMode");
    renderer->Set("ForceCullMode", SValue::FromInt(0));

    BindHUDImage(GetHUDTexture(HUD_TEXTURE_ICON_ATLAS));
    immediate->Begin(PRIM_TRIANGLELIST);
    for (size_t i = 0; i < placements.size(); ++i)
    {
        const IndicatorPlacement& p = placements[i];
        const int32_t icon = targets[i].IconIndex;
        immediate->Color(1.0f, 1.0f, 1.0f, p.EdgeAlpha);
        // Index 70 is column 6 (70 - 64) of row 2.
        AddAtlasIconQuad(static_cast<float>(icon & 31), p.ScreenX, p.ScreenY, p.IconSize, p.IconSize,
                         kEdgeIconColumns, static_cast<float>(icon >> 5), kEdgeIconRows);
    }
    immediate->End();

    BindHUDImage(GetHUDTexture(HUD_TEXTURE_ARROW));
    immediate->Begin(PRIM_TRIANGLELIST);
    for (size_t i = 0; i < placements.size(); ++i)
    {
        const IndicatorPlacement& p = placements[i];
        const Vector4& tint = targets[i].Tint;
        immediate->Color(tint.x, tint.y, tint.z, p.EdgeAlpha);
        // The arrow's quad is larger than the icon's so that it shows around it: 105.6 pixels for
        // a 64 pixel icon.
        AddRotatedQuad(p.ScreenX, p.ScreenY, 1.65f * p.IconSize, 1.65f * p.IconSize, p.ArrowAngle);
    }
    immediate->End();

    BindHUDImage(GetHUDTexture(HUD_TEXTURE_ARROW_HEALTH_BAR));
    immediate->Begin(PRIM_TRIANGLELIST);
    // A reference to a shared value: the writes in this loop outlast it, hence the reset to 0.5
    // after the last bar.
    float& depth = HudQuadDepth();
    for (size_t i = 0; i < placements.size(); ++i)
    {
        if (!(targets[i].HealthFraction > -1.0f))
            continue;
        const IndicatorPlacement& p = placements[i];
        const float size = p.IconSize;
        // Near the bottom of the screen the bar goes above the icon.
        const float dy = p.ScreenY + 0.65f * size >= 0.89f * height ? -0.65f * size : 0.65f * size;
        // On a 720 pixel high screen the limit is 640.8. A 48 pixel icon at 620 would put its bar
        // at 651.2, so it goes to 588.8 instead.
        const float y = p.ScreenY + dy;
        immediate->Color(1.0f, 1.0f, 1.0f, p.EdgeAlpha);
        depth = 0.5f;
        // Three quads share one place at rising depths; only the middle one is given the health
        // fraction, the outer two are always full.
        AddBarQuad(1.0f, size, p.ScreenX, y, 0.25f * size, 1.0f);
        depth = 0.55f;
        AddBarQuad(0.0f, size, p.ScreenX, y, 0.25f * size, targets[i].HealthFraction);
        depth = 0.6f;
        AddBarQuad(2.0f, size, p.ScreenX, y, 0.25f * size, 1.0f);
    }
    depth = 0.5f;
    immediate->End();
    renderer->Set("ForceCullMode", foundCull);
}

void GUIScreenEdgeIndicators::DrawPass(const Vector3& reference)
{
    Game* game = Game::Get();
    Camera* camera = game != nullptr ? game->GetGameCamera() : nullptr;
    Renderer* renderer = Renderer::Get();
    if (camera == nullptr || renderer == nullptr)
        return;
    if (ShaderManager* shaders = ShaderManager::Get())
        shaders->SetupBasicPass(true, false, false);
    // View comes first, then projection, because vectors are rows multiplied from the left.
    const Matrix4 viewProjection = Matrix4Multiply(camera->GetViewMatrix(), camera->GetProjectionMatrix());
    // The pass covers the screen, not the minimap it is drawn from.
    const PipelineState& state = renderer->GetState();
    // The state is held by reference, so the flag and rectangle are copied before SetScissor can
    // change them.
    const bool scissored = state.scissorEnabled;
    int32_t saved[4];
    std::copy(std::begin(state.scissor), std::end(state.scissor), saved);
    renderer->SetScissor(false, saved[0], saved[1], saved[2], saved[3]);
    DrawScreenEdgeIndicators(viewProjection, CollectTargets(), reference);
    if (scissored)
        renderer->SetScissor(true, saved[0], saved[1], saved[2], saved[3]);
}

} // namespace Keystone
