// Pickup-box drops from outside bytes (the body of packet 18 after the box id): read by the
// box's drop builder. Without a scene no pickup is made, so every input exercises the checks
// alone; the reader must never read past the bytes, and a list it accepts holds only known item
// types, sub-types within their tables and ids no placed actor holds.
#include "FuzzSupport.h"

#include <cstdlib>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Plugins.h"
#include "game/flow/Game.h"
#include "game/map/Map.h"
#include "game/map/Pickup.h"
#include "game/map/PickupsBox.h"
#include "game/net/BitStream.h"
#include "game/net/NetworkManager.h"

using namespace Keystone;

namespace
{

// The tree lives as long as the process: the fuzzer ends it without unwinding.
struct World
{
    KeystoneFuzz::QuietLog log;
    Plugins* root = nullptr;
    PickupsBox* box = nullptr;

    World()
    {
        root = new Plugins();
        Plugins::SetRoot(root);
        CreatePlugin<Game>(root);
        CreatePlugin<NetworkManager>(root);
        CreatePlugin<PickupeableActor>(root);
        CreatePlugin<PickupsBox>(root);
        Scriptable::CloseRegistration();
        root->onRegister();
        root->onInit();
        root->onAllPluginsInit();
        box = PluginNode::MakePrototypeObject<PickupsBox>();
        box->SetNetworkID(7);
        Map::RegisterGameActor(box);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static World world;
    BitStream in(data, size);
    const bool accepted = world.box->SpawnPickups(&in);
    // A read past the bytes gives zeros and marks the stream failed (sanitizers catch any byte
    // actually read beyond); passing the end unmarked is the fault.
    if (in.GetReadPosition() > size && !in.Failed())
        std::abort();
    if (accepted && in.Failed())
        std::abort();
    return 0;
}
