#include "game/combat/WeaponInstance.h"

#include "engine/scene/Entity.h"

using namespace Keystone;

bool WeaponInstance::Shoot(const Vector3&, int32_t, bool, bool charge)
{
    ++m_ShotCounter;
    m_Firing = true;
    m_Charging = charge;
    return true;
}

void WeaponInstance::StopShooting()
{
    m_Firing = false;
    m_Charging = false;
}

void WeaponInstance::StartCharge(float, const Vector3&)
{
    m_Charging = true;
}

Vector3 WeaponInstance::GetMuzzlePosition()
{
    auto* holder = dynamic_cast<Entity*>(GetOwner());
    return holder != nullptr ? holder->GetPos() : Vector3{};
}
