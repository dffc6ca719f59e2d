#include "game/render/RendererTundra.h"

#include <algorithm>
#include <cmath>

#include "engine/kernel/Application.h"
#include "engine/render/GUIRenderHook.h"
#include "engine/render/RenderScene.h"
#include "ui/gui/GUIBase.h"
#include "game/map/FiredHeightmap.h"
#include "game/map/Map.h"

using Keystone::ScopedLock;
using Keystone::Vector3;
using Keystone::Vector4;

namespace
{

bool IsFinite(const Vector3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

bool IsFinite(const Vector4& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w);
}

} // namespace

void RendererTundra::CullActiveTerrain()
{
    if (Keystone::Map* map = Keystone::Map::GetCurrentMap())
        Keystone::FiredHeightmap::CullBlocks(map->GetTerrain());
}

void RendererTundra::Update()
{
    CullActiveTerrain();
    float dt = 0.0f;
    if (Keystone::Application* application = Keystone::Application::GetInstance())
        dt = static_cast<float>(application->GetFrameTimeUs()) * 1e-6f;
    DrawBillboards(dt);
    Keystone::DX9::RendererDX::Update();
}

void RendererTundra::RenderDefault()
{
    SetRenderTarget(kBackBufferTarget, 0, 0);
    SetDepthTarget(kBackBufferTarget, 0);
    ClearTarget(0);
    Clear(true, true);
    const int32_t mask = GetMask();
    if (Keystone::RenderScene* scene = GetDefaultRenderScene())
    {
        // The layer bit is the stage: the map draws its terrain with "Default", its grass with
        // "Transparent" and its water with "Additive", after everything opaque.
        for (const uint32_t layer : {1u, 16u, 2u, 8u, 32u})
        {
            SetMask(static_cast<int32_t>(layer));
            SetStage(layer, kPassColor);
            scene->Render();
        }
    }
    // Outside the frame's passes nothing draws by stage.
    SetStage(0, 0);
    SetMask(mask);
    // The engine GUI over the frame, as the engine's default frame ends.
    Keystone::RenderGUI();
}

RendererTundra::ShadowMapRecord& RendererTundra::GetShadowMap(int32_t index)
{
    static ShadowMapRecord shadowMaps[kShadowMapCount];
    return shadowMaps[index & 1];
}

void RendererTundra::AddBillboard(const Vector3& position, const char* text, const Vector4& colour,
                                  float duration, float size)
{
    // A text that could never be seen, or one whose values would spread NaNs into the drawing.
    if (text == nullptr || !(duration > 0.0f) || !std::isfinite(duration) || !std::isfinite(size) ||
        !IsFinite(position) || !IsFinite(colour))
        return;
    ScopedLock guard(s_BillboardLock);
    s_Billboards.push_back(Billboard{position, duration, size, colour, text});
}

std::vector<RendererTundra::Billboard> RendererTundra::GetBillboards()
{
    ScopedLock guard(s_BillboardLock);
    return s_Billboards;
}

void RendererTundra::ClearBillboards()
{
    ScopedLock guard(s_BillboardLock);
    s_Billboards.clear();
}

void RendererTundra::AddWorldGUI(const Vector3& position, Keystone::GUIBase* element)
{
    if (element != nullptr)
        s_WorldGUI.push_back(WorldGUIEntry{element, position, 1.0f});
}

void RendererTundra::SetWorldGUIPosition(Keystone::GUIBase* element, const Vector3& position)
{
    auto found = std::find_if(s_WorldGUI.begin(), s_WorldGUI.end(),
                              [element](const WorldGUIEntry& entry) { return entry.element == element; });
    if (found != s_WorldGUI.end())
        found->position = position;
}

void RendererTundra::RemoveWorldGUI(Keystone::GUIBase* element)
{
    auto found = std::find_if(s_WorldGUI.begin(), s_WorldGUI.end(),
                              [element](const WorldGUIEntry& entry) { return entry.element == element; });
    if (found != s_WorldGUI.end())
        s_WorldGUI.erase(found);
}

void RendererTundra::DrawBillboards(float dt)
{
    if (!(dt >= 0.0f) || !std::isfinite(dt))
        dt = 0.0f;
    {
        ScopedLock guard(s_BillboardLock);
        for (std::size_t i = 0; i < s_Billboards.size();)
        {
            Billboard& billboard = s_Billboards[i];
            billboard.position.y += dt;
            billboard.remaining -= dt;
            if (billboard.remaining <= 0.0f)
                s_Billboards.erase(s_Billboards.begin() + static_cast<std::ptrdiff_t>(i));
            else
                ++i;
        }
    }
    // An element's step may remove its own entry: walk a copy.
    const std::vector<WorldGUIEntry> entries = s_WorldGUI;
    for (const WorldGUIEntry& entry : entries)
    {
        entry.element->Update();
        entry.element->Draw();
    }
}
