#include "game/render/RendererTundra.h"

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
