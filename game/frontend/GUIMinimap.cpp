#include "game/frontend/GUIMinimap.h"

#include <cmath>

#include "engine/kernel/FastCast.h"
#include "engine/kernel/Lock.h"
#include "engine/render/ImmediateRenderer.h"
#include "engine/render/RenderTypes.h"
#include "engine/render/Renderer.h"
#include "engine/render/ShaderManager.h"
#include "engine/render/texture/TextureResources.h"
#include "engine/resources/Resource.h"
#include "engine/scene/Entity.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "game/actors/Character.h"
#include "game/flow/Game.h"
#include "game/flow/Objective.h"
#include "game/flow/ObjectiveSystem.h"
#include "game/flow/SurvivalSystem.h"
#include "game/frontend/GUIScreenEdgeIndicators.h"
#include "game/map/Map.h"
#include "game/map/Pickup.h"
#include "game/map/PickupsBox.h"

namespace Keystone
{

namespace
{

constexpr float kMinimapPi = 3.14159265358979f;
// Item type of a pickup that adds ultra charge (never shown) and of a weapon.
constexpr int32_t kMinimapUltraItem = 5;
constexpr int32_t kMinimapWeaponItem = 7;
// Atlas cells (column, row 0): objective markers and survival enemies, weapons, other pickups.
constexpr int32_t kMinimapMarkerColumn = 5;
constexpr int32_t kMinimapWeaponColumn = 4;
constexpr int32_t kMinimapPickupColumn = 6;

bool IsAliveCharacter(const Character* character)
{
    return character != nullptr && !character->IsDeleted();
}

// Lower bound tested first: a panel too small for the inset keeps the icon at its low side.
float PinInside(float value, float low, float high)
{
    if (value < low)
        return low;
    if (value > high)
        return high;
    return value;
}

void AddMinimapIcon(std::vector<MinimapIcon>& icons, const MinimapView& view, const GUIArea* pin, const Vector3& world,
                    int32_t column, int32_t row, const Vector4& colour)
{
    Vector2 at = view.ToScreen(world);
    if (pin != nullptr)
    {
        const float inset = GUIMinimap::kPinInset;
        at.x = PinInside(at.x, pin->x + inset, pin->x + pin->w - inset);
        at.y = PinInside(at.y, pin->y + inset, pin->y + pin->h - inset);
    }
    icons.push_back(MinimapIcon{column, row, at.x, at.y, colour});
}

// The texture of the map's minimap instance (or of a texture set there directly).
TextureResourceBase* MinimapPicture(const Map& map)
{
    ILoadable* loadable = map.GetMinimap();
    if (auto* texture = dynamic_cast<TextureResourceBase*>(loadable))
        return texture;
    auto* instance = dynamic_cast<ResourceInstance*>(loadable);
    return instance != nullptr ? FastCast<TextureResourceBase>(instance->GetMaster()) : nullptr;
}

} // namespace

// ---- The view --------------------------------------------------------------------------------

MinimapView MinimapView::Make(const Vector3& centre, float yawDegrees, const GUIArea& client)
{
    MinimapView view;
    view.Centre = centre;
    view.ScaleX = GUIMinimap::kViewUnits / client.w;
    view.ScaleY = -GUIMinimap::kViewUnits / client.h;
    view.ScreenX = client.x + client.w * 0.5f;
    view.ScreenY = client.y + client.h * 0.5f;
    const float a = -yawDegrees * kMinimapPi / 180.0f;
    view.Cos = std::cos(a);
    view.Sin = std::sin(a);
    return view;
}

Vector2 MinimapView::ToScreen(const Vector3& world) const
{
    const float dx = world.x - Centre.x;
    const float dz = world.z - Centre.z;
    return {(dx * Cos + dz * Sin) * ScaleX + ScreenX, (dz * Cos - dx * Sin) * ScaleY + ScreenY};
}

// ---- The panel -------------------------------------------------------------------------------

TextureResourceBase* GUIMinimap::GetMapPicture(const Map& map)
{
    return map.GetMinimap() != nullptr ? MinimapPicture(map) : nullptr;
}

GUIMinimap::GUIMinimap(const char* name) : GUIRect(name)
{
    m_Position = Vector2{-20.0f, -20.0f};
    m_Alignment = ALIGN_RIGHT | ALIGN_BOTTOM;
    m_Pivot = Vector2{1.0f, 1.0f};
    m_Size = Vector2{133.0f, 132.0f};
    m_Flags |= GUI_CLIP_CHILDREN;
    AddChild(new Minimap("Minimap"));
}

GUIMinimap::~GUIMinimap()
{
    m_IconsTexture.Reset();
    m_FrameTexture.Reset();
}

int32_t GUIMinimap::OnInput(int32_t, uint32_t, uint32_t)
{
    return 0;
}

void GUIMinimap::Update()
{
    // A frame picture made ready before the panel first shows (while the loading screen stood)
    // sizes the panel in its first layout, not a frame later.
    TextureResourceBase* frame = m_FrameTexture.Resolve();
    if (frame != nullptr && frame->IsReady())
        m_Size = Vector2{static_cast<float>(frame->GetWidth()) - 2.0f * kFrameBorder,
                         static_cast<float>(frame->GetHeight()) - 2.0f * kFrameBorder};
    GUIRect::Update();
}

void GUIMinimap::Draw()
{
    TextureResourceBase* frame = m_FrameTexture.Resolve();
    // The picture's size is known once it is on the device; the layout takes it next time.
    if (frame != nullptr && frame->IsReady())
        m_Size = Vector2{static_cast<float>(frame->GetWidth()) - 2.0f * kFrameBorder,
                         static_cast<float>(frame->GetHeight()) - 2.0f * kFrameBorder};
    GUIBase::Draw();
    Game* game = Game::Get();
    if (game == nullptr)
        return;
    const int32_t local = game->GetLocalPlayerSlot();
    const bool alive = local >= 0 && local < 4 && IsAliveCharacter(game->GetPlayerSlot(local).character);
    if (!alive && game->GetCurrentMap() == nullptr)
        return;
    ImmediateRenderer* immediate = ImmediateRenderer::Get();
    // The frame only once its picture is on the device: drawn untextured it is a white box.
    if (immediate == nullptr || frame == nullptr || !frame->IsReady())
        return;
    BindHUDImage(frame);
    // Snapped to whole pixels, so that the picture keeps its own pixels on an unscaled panel.
    const float x = std::floor(m_WorldPos.x - kFrameBorder), y = std::floor(m_WorldPos.y - kFrameBorder);
    const float w = std::floor(m_WorldSize.x + 2.0f * kFrameBorder), h = std::floor(m_WorldSize.y + 2.0f * kFrameBorder);
    immediate->Begin(PRIM_TRIANGLELIST);
    immediate->Color(1.0f, 1.0f, 1.0f, 1.0f);
    AddAtlasIconQuad(0.0f, x + w * 0.5f, y + h * 0.5f, w, h, 1.0f, 0.0f, 1.0f);
    immediate->End();
}

Vector3 GUIMinimap::ViewCentre()
{
    Game* game = Game::Get();
    if (game == nullptr)
        return Vector3{0, 0, 0};
    const int32_t local = game->GetLocalPlayerSlot();
    if (local < 0 || local >= 4)
        return Vector3{0, 0, 0};
    const Character* character = game->GetPlayerSlot(local).character;
    if (IsAliveCharacter(character))
        return character->GetPos();
    if (game->IsPositionKnown(local))
        return game->GetLastKnownPosition(local);
    return Vector3{0, 0, 0};
}

float GUIMinimap::CameraYaw()
{
    SceneManager* scenes = SceneManager::Get();
    Scene* scene = scenes != nullptr ? scenes->GetCurrentScene() : nullptr;
    const Entity* camera = scene != nullptr ? scene->GetCamera() : nullptr;
    return camera != nullptr ? camera->GetYawAngle() : 0.0f;
}

void GUIMinimap::PlayerIconCell(int32_t characterId, int32_t& column, int32_t& row)
{
    // Ids below the players' first (none is) take the first cell.
    const int32_t cell = characterId > PlayerSlot::kFirstPlayer ? characterId - PlayerSlot::kFirstPlayer : 0;
    column = cell % 8;
    row = 1 + cell / 8;
}

void GUIMinimap::CollectIcons(const MinimapView& view, const GUIArea& clip, std::vector<MinimapIcon>& icons)
{
    Game* game = Game::Get();
    if (game == nullptr)
        return;
    const Vector4 white{1, 1, 1, 1};
    // Objective markers, pinned.
    if (ObjectiveSystem* objectives = ObjectiveSystem::Get())
    {
        const int32_t running = objectives->GetActiveObjectiveCount();
        for (int32_t n = 0; n < running; ++n)
        {
            ::Objective* objective = objectives->GetActiveObjective(n);
            if (objective == nullptr)
                continue;
            const int32_t markers = objective->GetMarkerCount();
            const Vector4 colour = objective->GetMarkerColor();
            for (int32_t j = 0; j < markers; ++j)
                AddMinimapIcon(icons, view, &clip, objective->GetMarkerPosition(j), kMinimapMarkerColumn, 0, colour);
        }
    }
    // A survival wave's enemies, pinned; the list is walked under its lock, which the game takes
    // to add and remove enemies.
    if (SurvivalSystem::Get() != nullptr)
    {
        ScopedLock guard(game->GetActiveCharactersLock());
        for (Character* enemy : game->GetActiveEnemiesLocked())
        {
            // Made by a spawner or the survival (not placed in the level), and dropped at once
            // when it dies although the list may hold it a while longer.
            if (enemy == nullptr || enemy->IsDeleted() || enemy->IsDead() ||
                !(enemy->IsSurvivalCreature() || enemy->GetSpawner() != nullptr))
                continue;
            AddMinimapIcon(icons, view, &clip, enemy->GetPos(), kMinimapMarkerColumn, 0, Vector4{1, 0, 0, 1});
        }
    }
    // Pickups, not pinned: one outside the panel is simply cut off.
    for (PluginNode* item : game->GetItems())
    {
        auto* entity = dynamic_cast<Entity*>(item);
        if (entity == nullptr || entity->IsDeleted())
            continue;
        int32_t column = kMinimapPickupColumn;
        if (const auto* pickup = dynamic_cast<const PickupeableActor*>(entity))
        {
            if (!pickup->IsEnabled() || pickup->GetItemType() == kMinimapUltraItem)
                continue;
            if (pickup->GetItemType() == kMinimapWeaponItem)
                column = kMinimapWeaponColumn;
        }
        else if (const auto* box = dynamic_cast<const PickupsBox*>(entity))
        {
            if (!box->IsEnabled() || box->IsBroken())
                continue;
        }
        AddMinimapIcon(icons, view, nullptr, entity->GetPos(), column, 0, white);
    }
    // The other players, pinned.
    const int32_t local = game->GetLocalPlayerSlot();
    for (int32_t i = 0; i < 4; ++i)
    {
        if (i == local)
            continue;
        const Character* other = game->GetPlayerSlot(i).character;
        if (!IsAliveCharacter(other))
            continue;
        int32_t column = 0, row = 0;
        PlayerIconCell(other->GetCreatureType(), column, row);
        AddMinimapIcon(icons, view, &clip, other->GetPos(), column, row, white);
    }
    // The local player at the centre, on top.
    int32_t column = 0, row = 0;
    PlayerIconCell(game->GetLocalCharacterChoice(), column, row);
    icons.push_back(MinimapIcon{column, row, view.ScreenX, view.ScreenY, white});
}

void GUIMinimap::DrawIcons(TextureResourceBase* atlas, const std::vector<MinimapIcon>& icons)
{
    ImmediateRenderer* immediate = ImmediateRenderer::Get();
    // The icons only once their atlas is on the device: drawn untextured they are white squares.
    if (immediate == nullptr || atlas == nullptr || !atlas->IsReady())
        return;
    BindHUDImage(atlas);
    immediate->Begin(PRIM_TRIANGLELIST);
    for (const MinimapIcon& icon : icons)
    {
        immediate->Color(icon.Colour);
        AddAtlasIconQuad(static_cast<float>(icon.Column), icon.X, icon.Y, kIconSize, kIconSize, kIconColumns,
                         static_cast<float>(icon.Row), kIconRows);
    }
    immediate->End();
    if (ShaderManager* shaders = ShaderManager::Get())
        shaders->SetupBasicPass(false, false, false);
    if (Renderer* renderer = Renderer::Get())
        renderer->SetTexture(0, nullptr);
}

// ---- The drawing element ---------------------------------------------------------------------

GUIMinimap::Minimap::Minimap(const char* name) : GUIBase(name) {}

void GUIMinimap::Minimap::Draw()
{
    Game* game = Game::Get();
    Map* map = game != nullptr ? game->GetCurrentMap() : nullptr;
    auto* panel = dynamic_cast<GUIMinimap*>(m_Parent);
    ImmediateRenderer* immediate = ImmediateRenderer::Get();
    if (map == nullptr || panel == nullptr || immediate == nullptr)
        return;
    const Vector3 centre = ViewCentre();
    const MinimapView view = MinimapView::Make(centre, CameraYaw(), panel->m_ClientRect);

    // The map's picture: one strip over the map's extent about the world's origin, turned with the
    // view and cut by the panel's scissor; only once it is on the device (drawn untextured it is
    // a white strip).
    TextureResourceBase* picture = map->GetMinimap() != nullptr ? MinimapPicture(*map) : nullptr;
    if (picture != nullptr && !picture->IsReady())
        picture->MakeLoaded();
    if (picture != nullptr && picture->IsReady())
    {
        BindHUDImage(picture);
        const Vector2 size = map->GetTerrainSize();
        const float corners[4][4] = {{-size.x * 0.5f, -size.y * 0.5f, 0.0f, 0.0f},
                                     {size.x * 0.5f, -size.y * 0.5f, 1.0f, 0.0f},
                                     {-size.x * 0.5f, size.y * 0.5f, 0.0f, 1.0f},
                                     {size.x * 0.5f, size.y * 0.5f, 1.0f, 1.0f}};
        immediate->Begin(PRIM_TRIANGLESTRIP);
        immediate->Color(1.0f, 1.0f, 1.0f, 1.0f);
        for (const auto& corner : corners)
        {
            const Vector2 at = view.ToScreen(Vector3{corner[0], 0.0f, corner[1]});
            immediate->TexCoord0(corner[2], corner[3]);
            immediate->Vertex3(at.x, at.y, 0.5f);
        }
        immediate->End();
    }

    m_Icons.clear();
    CollectIcons(view, panel->m_ClipRect, m_Icons);
    DrawIcons(panel->GetIconsTexture(), m_Icons);

    // The screen-edge indicators over the whole screen, seen from the same centre.
    if (game->GetGameCamera() != nullptr)
        GUIScreenEdgeIndicators::DrawPass(centre);
    GUIBase::Draw();
}

} // namespace Keystone
