#include "game/map/MapActor.h"

using namespace Keystone;

void MapActor::Declare(const char* key)
{
    GameActor::Declare(key);
    Declarator d(this, key);
    d.Attr("Health", &MapActor::m_Health, 100.0f);
}

void MapActor::ApplyHit(MapActor* actor, const Vector3& position, const Quaternion& rotation, float amount,
                        int32_t attackerID)
{
    if (actor == nullptr)
        return;
    actor->SpawnImpactEffect(position, rotation);
    actor->ApplyDamage(amount, actor->GetPos(), 0, attackerID, false, true);
}

float MapActor::ApplyDamage(float amount, const Vector3&, int32_t, int32_t, bool, bool)
{
    if (amount <= 0.0f || m_Health <= 0.0f)
        return 0.0f;
    const float dealt = amount < m_Health ? amount : m_Health;
    m_Health -= dealt;
    return dealt;
}
