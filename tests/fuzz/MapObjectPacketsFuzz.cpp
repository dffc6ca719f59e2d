// The map objects' packets from outside bytes: prop damage (6), pickups taken (14), power-ups
// (19) and the pickups' game events 2 and 3, through the network manager's receive entry, onto
// a prop, a pickup and a box registered under ids 1 to 3. A packet is applied whole or dropped
// whole: what it leaves behind is always a known item type, power-up and finite health.
#include "FuzzSupport.h"

#include <cmath>
#include <cstdlib>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Plugins.h"
#include "game/flow/Game.h"
#include "game/map/Map.h"
#include "game/map/MapActor.h"
#include "game/map/Pickup.h"
#include "game/map/PickupsBox.h"
#include "game/net/NetworkManager.h"

using namespace Keystone;

namespace
{

struct World
{
    KeystoneFuzz::QuietLog log;
    Plugins* root = nullptr;
    NetworkManager* network = nullptr;
    MapActor* prop = nullptr;
    PickupeableActor* pickup = nullptr;
    PickupsBox* box = nullptr;

    World()
    {
        root = new Plugins();
        Plugins::SetRoot(root);
        CreatePlugin<Game>(root);
        network = CreatePlugin<NetworkManager>(root);
        CreatePlugin<MapActor>(root);
        CreatePlugin<PickupeableActor>(root);
        CreatePlugin<PickupsBox>(root);
        Scriptable::CloseRegistration();
        root->onRegister();
        root->onInit();
        root->onAllPluginsInit();
        prop = PluginNode::MakePrototypeObject<MapActor>();
        pickup = PluginNode::MakePrototypeObject<PickupeableActor>();
        box = PluginNode::MakePrototypeObject<PickupsBox>();
        prop->SetNetworkID(1);
        pickup->SetNetworkID(2);
        box->SetNetworkID(3);
        for (GameActor* a :
             {static_cast<GameActor*>(prop), static_cast<GameActor*>(pickup), static_cast<GameActor*>(box)})
            Map::RegisterGameActor(a);
        network->SetSession(false, true); // a client: it applies what the host sends
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static World world;
    world.network->ReceiveMapObjectPacket(data, size);
    if (world.pickup->GetItemType() < 0 || world.pickup->GetItemType() >= PickupeableActor::kItemTypeCount)
        std::abort();
    if (world.pickup->GetPowerUpType() < 0 ||
        world.pickup->GetPowerUpType() >= PickupeableActor::kPowerUpTypeCount)
        std::abort();
    if (world.pickup->GetWeaponType() < 0 ||
        world.pickup->GetWeaponType() >= PickupeableActor::kWeaponKeyCount)
        std::abort();
    if (!std::isfinite(world.prop->GetHealth()))
        std::abort();
    return 0;
}
