// Gameplay effect packets (packet 21) as a client receives them from the host: the reader
// accepts only a whole packet of its id with finite numbers that names a known weapon (network
// id 12), and hands it to the weapon's gameplay effect.
#include "FuzzSupport.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Plugins.h"
#include "game/combat/Weapon.h"
#include "game/flow/Game.h"
#include "game/net/NetworkManager.h"

using namespace Keystone;

namespace
{

// The tree lives as long as the process: the fuzzer ends it without unwinding.
struct World
{
    KeystoneFuzz::QuietLog log;
    Plugins* root = nullptr;
    NetworkManager* network = nullptr;

    World()
    {
        root = new Plugins();
        Plugins::SetRoot(root);
        CreatePlugin<Game>(root);
        network = CreatePlugin<NetworkManager>(root);
        WeaponManager* weapons = CreatePlugin<WeaponManager>(root);
        Scriptable::CloseRegistration();
        root->onRegister();
        root->onInit();
        root->onAllPluginsInit();
        Resource* weapon = weapons->CreateResource("Weapon", "Burner");
        weapon->Set("NetworkID", SValue::FromInt(12));
        weapon->Set("Effect", SValue::FromString("Fire"));
        network->SetRole(NetworkRole::Client);
    }
};

float FloatAt(const std::uint8_t* data)
{
    float value = 0.0f;
    std::memcpy(&value, data, sizeof value);
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static World world;
    const bool accepted = world.network->ReceiveGameplayEffect(data, size);
    if (!accepted)
        return 0;
    // What was accepted keeps every promise of the layout.
    if (size != NetworkManager::kGameplayEffectPacketSize || data[0] != NetworkManager::kPacketGameplayEffect)
        std::abort();
    int32_t weaponID = 0;
    std::memcpy(&weaponID, data + 1, sizeof weaponID);
    if (weaponID != 12)
        std::abort();
    for (std::size_t offset = 9; offset < 21; offset += 4)
        if (!std::isfinite(FloatAt(data + offset)))
            std::abort();
    return 0;
}
