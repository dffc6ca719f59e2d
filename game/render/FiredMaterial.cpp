#include "game/render/FiredMaterial.h"

namespace Keystone
{

void FiredMaterial::Declare(const char* key)
{
    Material::Declare(key);
    Declarator d(this, key);
    d.Attr("IsWater", &FiredMaterial::m_IsWater, false);
}

bool FiredMaterial::IsWaterMaterial(const Material* material)
{
    const auto* fired = dynamic_cast<const FiredMaterial*>(material);
    return fired != nullptr && fired->IsWater();
}

} // namespace Keystone
