#include "game/render/RendererTundra.h"

#include <string>
#include <vector>

#include "game/map/FiredHeightmap.h"
#include "game/map/Map.h"

void RendererTundra::CullActiveTerrain()
{
    if (Keystone::Map* map = Keystone::Map::GetCurrentMap())
        Keystone::FiredHeightmap::CullBlocks(map->GetTerrain());
}

void RendererTundra::Update()
{
    CullActiveTerrain();
    Keystone::DX9::RendererDX::Update();
}

RendererTundra::ShadowMapRecord& RendererTundra::GetShadowMap(int32_t index)
{
    static ShadowMapRecord shadowMaps[kShadowMapCount];
    return shadowMaps[index & 1];
}

std::vector<RendererTundra::Billboard>& RendererTundra::GetBillboards()
{
    static std::vector<Billboard> s_Billboards;
    return s_Billboards;
}

void RendererTundra::AddBillboard(const Keystone::Vector3& position, const std::string& text,
                                  const Keystone::Vector4& colour, float duration, float size)
{
    GetBillboards().push_back(Billboard{position, text, colour, duration, size});
}
