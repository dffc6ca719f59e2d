// Teleporter: a map actor that sends a player stepping into its sphere to another teleporter,
// named by its "Destination". The move is the character's warp action given the destination's
// place; a list of players just teleported keeps the destination from sending them straight back.
// Switching a teleporter on or off is sent to the other players (game event 3).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/kernel/ClassKeys.h"
#include "engine/scene/EntityRef.h"
#include "game/map/MapActor.h"

class Teleporter : public MapActor
{
    KS_PLUGIN_CLASS(Teleporter, Keystone::ClassKeys::Teleporter)
    KS_PROTOTYPE(Teleporter)

public:
    // A player character just sent (or received) and whether it has been seen inside since.
    struct TeleportedPlayer
    {
        int32_t networkID = 0;
        bool seenInside = false;
    };

    const char* GetDescription() const override { return "Teleporter"; }
    void Declare(const char* key) override;
    void onUpdate() override;
    void Restart() override;

    void SetEnabledCB(const Keystone::SValue& value, uint32_t index);
    void SetDestinationCB(const Keystone::SValue& value, uint32_t index);

    bool IsEnabled() const { return m_Enabled; }
    float GetRadius() const { return m_Radius; }
    const std::vector<TeleportedPlayer>& GetTeleportedPlayers() const { return m_TeleportedPlayers; }
    // Lists the id (not seen inside yet) unless it is listed already.
    void AddTeleported(int32_t networkID);

private:
    bool m_Enabled = false;
    bool m_InitialState = false;
    float m_Radius = 1.5f;
    Keystone::String m_Destination;
    Keystone::EntityRef m_DestinationRef;
    std::vector<TeleportedPlayer> m_TeleportedPlayers;
};
