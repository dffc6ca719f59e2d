// AI state records from outside bytes (what a host sends every half second): read and applied
// to three controllers (ids 1 to 3 name them, others none), with the path rebuilds they ask
// for, then written back and read again. A record the reader accepts never names a target kind
// outside 0 to 10, a cell off the grid, or a behaviour outside the registry. The behaviours the
// record set are then stepped for a few frames, as the client's AI update does, each controller
// driving a character of its own.
#include "FuzzSupport.h"

#include <cstdlib>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Plugins.h"
#include "game/actors/Character.h"
#include "game/ai/AIController.h"
#include "game/ai/AIManager.h"
#include "game/ai/AIState.h"
#include "game/flow/Game.h"
#include "game/net/NetworkManager.h"

using namespace Keystone;

namespace
{

struct PathRecord
{
    uint32_t start = 0;
    uint32_t end = 0;
};

// The tree lives as long as the process: the fuzzer ends it without unwinding.
struct World
{
    KeystoneFuzz::QuietLog log;
    Plugins* root = nullptr;
    AIController* controllers[3] = {};
    Character* characters[3] = {};
    ::PathRecord* paths[3] = {};
    PathRecord records[3];

    World()
    {
        root = new Plugins();
        Plugins::SetRoot(root);
        CreatePlugin<Game>(root);
        CreatePlugin<NetworkManager>(root);
        CreatePlugin<AIManager>(root);
        CreatePlugin<GameActor>(root);
        CreatePlugin<Character>(root);
        Scriptable::CloseRegistration();
        root->onRegister();
        root->onInit();
        root->onAllPluginsInit();
        for (int i = 0; i < 3; ++i)
        {
            controllers[i] = PluginNode::MakePrototypeObject<AIController>();
            characters[i] = PluginNode::MakePrototypeObject<Character>();
            controllers[i]->SetCharacter(characters[i]);
            paths[i] = reinterpret_cast<::PathRecord*>(&records[i]);
            if (i != 2) // the third has no path slot
                controllers[i]->SetPath(paths[i]);
        }
        AIState::PathHooks hooks;
        hooks.describe = [](AIController& c, uint32_t& start, uint32_t& end)
        {
            const auto* record = reinterpret_cast<const PathRecord*>(c.GetPath());
            start = record->start;
            end = record->end;
            return true;
        };
        hooks.rebuild = [](AIController& c, uint32_t start, uint32_t end, uint64_t)
        {
            if (c.GetPath() == nullptr || start >= AIState::kCellCount || end >= AIState::kCellCount)
                std::abort();
            auto* record = reinterpret_cast<PathRecord*>(c.GetPath());
            record->start = start;
            record->end = end;
        };
        AIState::SetPathHooks(hooks);
    }

    static AIController* Lookup(int32_t id);
};

World* g_World = nullptr;

AIController* World::Lookup(int32_t id)
{
    return id >= 1 && id <= 3 ? g_World->controllers[id - 1] : nullptr;
}

void Check(AIController* c)
{
    AITarget& target = c->GetTarget();
    if (target.GetKind() < 0 || target.GetKind() >= AITarget::kKindCount || target.GetCount() > 4)
        std::abort();
    const IBehavior* top = c->GetTopBehavior();
    if (top != nullptr && FindBehavior(top->id) == nullptr)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static World world;
    g_World = &world;
    const AIState::ReadResult result = AIState::Apply(data, size, 1, &World::Lookup);
    if (result.applied > 65535 || result.dropped > 65535)
        std::abort();
    for (AIController* c : world.controllers)
        Check(c);
    // The client steps what it was told: a few frames of every controller.
    for (int frame = 0; frame < 4; ++frame)
        for (AIController* c : world.controllers)
            c->Tick(1.0f / 30.0f);
    for (AIController* c : world.controllers)
        Check(c);
    // What the controllers hold now travels back intact (they have no characters: no records).
    const std::vector<uint8_t> again = AIState::Write({world.controllers[0], world.controllers[1]});
    const AIState::ReadResult reread = AIState::Apply(again.data(), again.size(), 2, &World::Lookup);
    if (reread.truncated || reread.dropped != 0)
        std::abort();
    return 0;
}
