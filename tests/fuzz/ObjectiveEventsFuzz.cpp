// What a client receives of the level logic, from outside bytes: the objective list (packet 17)
// and game events 9, 16 and 17, through the network manager's receive entry, onto three
// registered objectives. The list never holds more than the ids the bytes carry (256 at most),
// only registered objectives, and events change objectives only through their setters.
#include "FuzzSupport.h"

#include <algorithm>
#include <cstdlib>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Plugins.h"
#include "game/flow/Game.h"
#include "game/flow/Objective.h"
#include "game/flow/ObjectiveSystem.h"
#include "game/net/NetworkManager.h"

using namespace Keystone;

namespace
{

struct World
{
    KeystoneFuzz::QuietLog log;
    Plugins* root = nullptr;
    Game* game = nullptr;
    NetworkManager* network = nullptr;
    ObjectiveSystem* system = nullptr;
    Objective* objectives[3] = {};

    World()
    {
        root = new Plugins();
        Plugins::SetRoot(root);
        game = CreatePlugin<Game>(root);
        network = CreatePlugin<NetworkManager>(root);
        CreatePlugin<Objective>(root);
        system = CreatePlugin<ObjectiveSystem>(root);
        Scriptable::CloseRegistration();
        root->onRegister();
        root->onInit();
        root->onAllPluginsInit();
        game->SetState(Game::GS_GAME);
        for (int32_t i = 0; i < 3; ++i)
        {
            objectives[i] = PluginNode::MakePrototypeObject<Objective>();
            objectives[i]->SetNetworkID(i + 1);
            objectives[i]->Set("ObjectiveType", SValue::FromInt(OBJECTIVE_HOLD_AREA));
            system->RegisterObjective(objectives[i]);
        }
        network->SetSession(false, true); // a client: it applies what the host sends
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static World world;
    world.system->ReceiveObjectiveList({}); // each input starts from an empty list
    world.network->ReceiveMapObjectPacket(data, size);
    const std::vector<Objective*>& active = world.system->GetActiveList();
    if (active.size() > 256 || active.size() > size)
        std::abort();
    for (const Objective* objective : active)
    {
        if (std::find(std::begin(world.objectives), std::end(world.objectives), objective) ==
            std::end(world.objectives))
            std::abort();
    }
    for (const Objective* objective : world.objectives)
    {
        if (objective->IsEnabled() && objective->IsEnded())
            std::abort();
    }
    return 0;
}
