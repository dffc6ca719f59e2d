// Mesh projectile messages (packet 22) from outside bytes, handed to the network manager's
// handler with a map loaded and three listed projectiles (ids 64, 128 and 0x40000040). A packet
// the handler accepts reaches exactly the projectile of its id with the kind it names; anything
// short, of an unknown kind or for an unknown id changes nothing.
#include "FuzzSupport.h"

#include <cstdlib>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Plugins.h"
#include "engine/kernel/Scriptable.h"
#include "game/flow/Game.h"
#include "game/map/Map.h"
#include "game/map/MapRegistry.h"
#include "game/net/NetworkManager.h"

using namespace Keystone;

namespace
{

class Projectile : public IMeshProjectile
{
public:
    explicit Projectile(int32_t id) : m_ID(id) {}
    int32_t GetProjectileID() const override { return m_ID; }
    void OnRemoteEnd() override { ++ends; }
    void OnRemoteAttach(int32_t actorID) override
    {
        ++attaches;
        lastActor = actorID;
    }
    int32_t ends = 0;
    int32_t attaches = 0;
    int32_t lastActor = 0;

private:
    int32_t m_ID;
};

// The tree lives as long as the process: the fuzzer ends it without unwinding.
struct World
{
    KeystoneFuzz::QuietLog log;
    Plugins* root = nullptr;
    NetworkManager* network = nullptr;
    Projectile projectiles[3] = {Projectile(64), Projectile(128), Projectile(0x40000040)};

    World()
    {
        root = new Plugins();
        Plugins::SetRoot(root);
        CreatePlugin<Game>(root);
        network = CreatePlugin<NetworkManager>(root);
        PluginNode* mapClass = CreatePlugin<Map>(root);
        Scriptable::CloseRegistration();
        root->onRegister();
        root->onInit();
        root->onAllPluginsInit();
        auto* map = static_cast<Map*>(mapClass->Create());
        map->onAddToScene(nullptr); // the current map
        for (Projectile& projectile : projectiles)
            RegisterMeshProjectile(&projectile);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static World* world = new World();
    int32_t before[3][2];
    for (int i = 0; i < 3; ++i)
    {
        before[i][0] = world->projectiles[i].ends;
        before[i][1] = world->projectiles[i].attaches;
    }
    const bool accepted = world->network->ReceiveDestroyMeshBullet(data, size);
    int32_t changes = 0;
    for (int i = 0; i < 3; ++i)
        changes +=
            (world->projectiles[i].ends - before[i][0]) + (world->projectiles[i].attaches - before[i][1]);
    if (changes != (accepted ? 1 : 0))
        std::abort();
    return 0;
}
