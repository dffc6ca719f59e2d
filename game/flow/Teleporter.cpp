/*
 * Each update measures the living players against a sphere around the actor and warps the
 * newcomers to the destination teleporter. A warped player is listed at both ends, and a listed
 * player is not warped again until it has been seen inside and then outside. The attribute
 * callbacks keep the enabled flag, the activation type and the destination reference in step with
 * their values, and Restart goes through the same callback.
 */
#include "game/flow/Teleporter.h"

#include <algorithm>

#include "engine/kernel/Scriptable.h"
#include "game/actors/Character.h"
#include "game/combat/actions/ActionTypes.h"
#include "game/flow/Game.h"
#include "game/flow/LevelObjects.h"
#include "game/net/NetworkManager.h"

using namespace Keystone;

void Teleporter::Declare(const char* key)
{
    MapActor::Declare(key);
    Declarator d(this, key);
    d.Group("Attributes");
    d.Attr("Radius", &Teleporter::m_Radius, 1.5f);
    d.Attr("InitialState", &Teleporter::m_InitialState, false);
    d.Attr("Enabled", &Teleporter::m_Enabled, false, &Teleporter::SetEnabledCB);
    d.Attr("Destination", &Teleporter::m_Destination, "", &Teleporter::SetDestinationCB);
}

void Teleporter::SetEnabledCB(const SValue& value, uint32_t)
{
    m_Enabled = value.ToBool();
    SetActivationTypeValue(m_Enabled ? ACTIVATION_ALWAYS_ACTIVE : ACTIVATION_VISIBILITY);
    // Every assignment is told, changed or not: the other machines follow the deciding one.
    if (!NetworkManager::HasAuthority())
        return;
    if (NetworkManager* network = NetworkManager::Get())
    {
        // The id is widened and masked to 32 bits so that the sign bits of a negative one cannot
        // reach bit 32, which carries the flag: id 5 switched on gives 0x100000005, id -1 switched
        // off gives 0xFFFFFFFF.
        const auto low = static_cast<uint64_t>(static_cast<int64_t>(GetNetworkID())) & 0xFFFFFFFFull;
        network->SendGameEvent(NetworkManager::GAME_EVENT_ACTOR_ENABLED, low | (m_Enabled ? 1ull << 32 : 0ull));
    }
}

void Teleporter::SetDestinationCB(const SValue& value, uint32_t)
{
    if (value.GetType() == VT_STRING)
    {
        m_Destination = String(value.ToStdString().c_str());
        // The old target is let go before the new name is looked up, so it cannot outlive a name
        // that finds nothing.
        m_DestinationRef.Assign(nullptr);
        LevelObjects::ResolveLink(m_DestinationRef, m_Destination.c_str());
        return;
    }
    // An object that is no Entity, or a value of another type, gives null here and clears both the
    // name and the reference.
    auto* entity = value.GetType() == VT_OBJECT ? dynamic_cast<Entity*>(value.AsObject()) : nullptr;
    m_Destination = String(entity != nullptr ? entity->GetName().c_str() : "");
    m_DestinationRef.Assign(entity);
}

void Teleporter::Restart()
{
    // With the list empty, a player standing inside after a restart counts as a newcomer.
    m_TeleportedPlayers.clear();
    SetEnabledCB(SValue::FromBool(m_InitialState), 0);
}

void Teleporter::AddTeleported(int32_t networkID)
{
    const bool listed = std::any_of(m_TeleportedPlayers.begin(), m_TeleportedPlayers.end(),
                                    [networkID](const TeleportedPlayer& p) { return p.networkID == networkID; });
    if (!listed)
        m_TeleportedPlayers.push_back(TeleportedPlayer{networkID, false});
}

void Teleporter::onUpdate()
{
    MapActor::onUpdate();
    if (!m_Enabled)
        return;
    const float radiusSquared = m_Radius * m_Radius;
    const LevelObjects::LocalFrame toLocal(*this);
    for (int32_t i = 0; i < Game::kPlayerSlotCount; ++i)
    {
        Character* player = LevelObjects::PresentPlayer(i);
        if (player == nullptr || player->IsDead())
            continue;
        const Vector3 local = toLocal(player->GetPos());
        // The comparison is strict: with radius 1.5 the limit is 2.25, so a player exactly 1.5
        // away is outside, and radius 0 catches nobody.
        const bool inside = radiusSquared > Dot(local, local);
        const int32_t id = player->GetNetworkID();
        auto listed = std::find_if(m_TeleportedPlayers.begin(), m_TeleportedPlayers.end(),
                                   [id](const TeleportedPlayer& p) { return p.networkID == id; });
        if (inside && listed == m_TeleportedPlayers.end())
        {
            auto* destination =
                dynamic_cast<Teleporter*>(LevelObjects::ResolveLink(m_DestinationRef, m_Destination.c_str()));
            // Only another teleporter receives players; anything else catches them but sends
            // them nowhere.
            if (destination == nullptr)
                continue;
            // Both lists are filled before the warp, so the destination already knows the player
            // on arrival. Adding may move the list's storage, so `listed` must not be used after
            // this.
            AddTeleported(id);
            destination->AddTeleported(id);
            const Vector3& to = destination->GetPos();
            // The slot number spreads arrivals out: slot 3 lands 0.25 further along x and 0.375
            // along z.
            player->GetActions().Run(ACTION_WARP, to.x + 0.25f * float(i % 2), to.z + 0.125f * float(i));
        }
        else if (inside)
        {
            listed->seenInside = true;
        }
        else if (listed != m_TeleportedPlayers.end() && listed->seenInside)
        {
            // An entry not yet seen inside stays, since its player may still be on the way.
            m_TeleportedPlayers.erase(listed);
        }
    }
}
