/*
 * Tracks the checkpoints that are in a scene and draws one at random for the current game mode.
 * Entering a scene adds a checkpoint to a shared registry and leaving it takes it out again, both
 * under the registry's lock. The draw filters the registry under that lock and picks from the
 * result after letting go of it.
 */
#include "game/flow/Checkpoint.h"

#include <algorithm>

#include "engine/kernel/Lock.h"
#include "engine/kernel/Random.h"
#include "engine/kernel/Scriptable.h"
#include "game/flow/Game.h"

using namespace Keystone;

const char* const Checkpoint::kTeamNames[3] = {"RED", "BLUE", nullptr};

namespace
{

// The registry of checkpoints in play, for the whole program, each entry holding one reference.
struct Registry
{
    ICriticalSection lock;
    std::vector<Checkpoint*> list;
};

Registry& TheRegistry()
{
    // Built on the first call, so the registry exists whichever code asks for it first.
    static Registry registry;
    return registry;
}

} // namespace

void Checkpoint::Declare(const char* key)
{
    Area::Declare(key);
    Declarator d(this, key);
    d.Group("Attributes");
    d.Attr("Type", &Checkpoint::m_Type, 1);
    d.Attr(VT_ENUM, "TeamID", &Checkpoint::m_TeamID, 0, &Checkpoint::SetTeamIDCB);
}

void Checkpoint::SetTeamIDCB(const SValue& value, uint32_t)
{
    m_TeamID = value.ToEnum(kTeamNames);
}

void Checkpoint::onAddToScene(Scene* scene)
{
    Registry& registry = TheRegistry();
    // The registry's reference is taken before the entry becomes visible to other users of the
    // list.
    AddRef();
    {
        ScopedLock guard(registry.lock);
        registry.list.push_back(this);
    }
    Area::onAddToScene(scene);
}

void Checkpoint::onRemoveFromScene(Scene* scene)
{
    Registry& registry = TheRegistry();
    bool found = false;
    {
        ScopedLock guard(registry.lock);
        auto it = std::find(registry.list.begin(), registry.list.end(), this);
        if (it != registry.list.end())
        {
            // The last one takes the place of the removed one.
            *it = registry.list.back();
            registry.list.pop_back();
            found = true;
        }
    }
    Area::onRemoveFromScene(scene);
    // Only an entry that was really in the list gives its reference back, and it does so last,
    // since this may be the reference that keeps the object alive.
    if (found)
        Release();
}

std::vector<Checkpoint*> Checkpoint::CopyRegistry()
{
    Registry& registry = TheRegistry();
    ScopedLock guard(registry.lock);
    return registry.list;
}

const ICriticalSection& Checkpoint::GetRegistryLock()
{
    return TheRegistry().lock;
}

Checkpoint* GetRandomCheckpoint()
{
    Game* game = Game::Get();
    const int32_t mode = game != nullptr ? game->GetGameMode() : Game::GM_COOPERATIVE;
    // Mode 3 gives 1u << 3 = 8. A mode outside 0 to 31 would be an invalid shift, so it gives 0,
    // which matches no checkpoint and makes the result null.
    const uint32_t bit = mode >= 0 && mode < 32 ? 1u << mode : 0u;
    const bool teams = mode == Game::GM_TEAM_DEATHMATCH || mode == Game::GM_CTF;
    std::vector<Checkpoint*> candidates;
    {
        Registry& registry = TheRegistry();
        ScopedLock guard(registry.lock);
        for (Checkpoint* checkpoint : registry.list)
        {
            if ((static_cast<uint32_t>(checkpoint->GetTypeMask()) & bit) == 0)
                continue;
            if (teams && checkpoint->GetTeamID() != -1)
                continue;
            candidates.push_back(checkpoint);
        }
    }
    if (candidates.empty())
        return nullptr;
    return candidates[static_cast<std::size_t>(Random()) % candidates.size()];
}
