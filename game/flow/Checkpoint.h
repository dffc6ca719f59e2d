// Checkpoint: an area where players are placed at the start of a mission, when the cameras are
// first positioned and when players respawn in a network game. Each says in which game modes it
// may be used ("Type", bit n for GameMode n) and for which team. Every checkpoint in play sits in
// one registry, from which a random allowed one is drawn.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/kernel/ClassKeys.h"
#include "game/flow/Area.h"

namespace Keystone
{
class ICriticalSection;
}

class Checkpoint : public Area
{
    KS_PLUGIN_CLASS(Checkpoint, Keystone::ClassKeys::Checkpoint)
    KS_PROTOTYPE(Checkpoint)

public:
    static const char* const kTeamNames[3]; // "RED", "BLUE"

    const char* GetDescription() const override { return "Players Check Point"; }
    void Declare(const char* key) override;
    void onAddToScene(Keystone::Scene* scene) override;
    void onRemoveFromScene(Keystone::Scene* scene) override;

    void SetTeamIDCB(const Keystone::SValue& value, uint32_t index);
    int32_t GetTypeMask() const { return m_Type; }
    int32_t GetTeamID() const { return m_TeamID; }

    // The checkpoints in play, in registry order (a copy taken under the registry lock).
    static std::vector<Checkpoint*> CopyRegistry();
    // The registry's lock, for checks of what the process holds.
    static const Keystone::ICriticalSection& GetRegistryLock();

private:
    int32_t m_Type = 1;
    int32_t m_TeamID = 0;
};

// A random checkpoint allowed in the current game mode (in the team modes only those of no
// team), or null when none is.
Checkpoint* GetRandomCheckpoint();
