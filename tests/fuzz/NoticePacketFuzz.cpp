// Broadcast notices (packet 16) from outside bytes, through the network manager's handler. A
// packet it accepts shows exactly one notice of a style within 0..16 and a text no longer than
// the packet; anything else shows nothing.
#include "FuzzSupport.h"

#include <cstdlib>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Plugins.h"
#include "engine/kernel/Scriptable.h"
#include "game/flow/Game.h"
#include "game/frontend/GUINotice.h"
#include "game/frontend/GameGUI.h"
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
        Scriptable::CloseRegistration();
        root->onRegister();
        root->onInit();
        root->onAllPluginsInit();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static World* world = new World();
    GameGUI* gui = GetGameGUI();
    if (gui == nullptr)
        std::abort();
    // A notice shown stays its five seconds: the time left tells whether one came.
    GUINotice& notice = *gui->GetNotice();
    notice.m_Text.clear();
    notice.m_TimeLeft = -1.0f;
    notice.m_Style = 0;
    const bool accepted = world->network->ReceiveNotice(data, size);
    if ((notice.m_TimeLeft > 0.0f) != accepted)
        std::abort();
    if (accepted && (notice.m_Style > 16 || notice.m_Text.size() >= size))
        std::abort();
    return 0;
}
