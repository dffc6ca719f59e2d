// Outside text through the in-game chat and the HUD notice: any bytes as a line received from
// another player (shown, cut to 256 characters, never a command, never sent on), as a notice's
// text and as a player's name fitted to the chat's name width, each drawn (wrapped and measured
// in the built-in font) the way the HUD draws them.
#include "FuzzSupport.h"

#include <cstdlib>
#include <string>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Plugins.h"
#include "engine/kernel/Scriptable.h"
#include "game/flow/Game.h"
#include "game/frontend/GUIChat.h"
#include "game/frontend/GUINotice.h"
#include "game/net/NetworkManager.h"
#include "ui/fonts/Font.h"

using namespace Keystone;

namespace
{

// The tree lives as long as the process: the fuzzer ends it without unwinding.
struct World
{
    KeystoneFuzz::QuietLog log;
    Plugins* root = nullptr;
    NetworkManager* network = nullptr;
    FontManager* fonts = nullptr;
    GUIBase* hud = nullptr;
    GUIChat* chat = nullptr;
    GUINotice* notice = nullptr;

    World()
    {
        root = new Plugins();
        Plugins::SetRoot(root);
        CreatePlugin<Game>(root);
        network = CreatePlugin<NetworkManager>(root);
        fonts = CreatePlugin<FontManager>(root);
        Scriptable::CloseRegistration();
        root->onRegister();
        root->onInit();
        root->onAllPluginsInit();
        network->SetSession(true, true);
        network->SetRecording(true);
        hud = new GUIBase("Game GUI");
        hud->m_Size = Vector2{1280, 720};
        chat = new GUIChat();
        chat->m_Size = Vector2{400, 120};
        notice = new GUINotice();
        hud->AddChild(chat);
        hud->AddChild(notice);
        hud->Update();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static World* world = new World();
    const std::string text(reinterpret_cast<const char*>(data), size);
    GUIChat& chat = *world->chat;
    world->network->SetRecording(true);
    const bool overlay = chat.m_ShowNetStats;
    const std::size_t lines = chat.m_Lines.size();
    chat.SubmitLine(text, false);
    if (!text.empty() && (chat.m_Lines.back().size() > GUIChat::kMaxReceivedLength ||
                          chat.m_Lines.back() != text.substr(0, GUIChat::kMaxReceivedLength)))
        std::abort();
    if (text.empty() && chat.m_Lines.size() != lines)
        std::abort();
    if (chat.m_ShowNetStats != overlay || !world->network->GetSentPackets().empty() ||
        chat.m_Lines.size() > GUIChat::kMaxLines)
        std::abort();
    chat.m_Input = text.substr(0, 512);
    chat.m_Typing = size % 2 == 0;
    chat.Draw();

    world->notice->Show(text, 1.0f, size > 0 ? data[0] : 0);
    if (world->notice->m_Style > GUINotice::kMaxStyle)
        std::abort();
    world->notice->Draw();

    Font* font = world->fonts->FindFont("internal/font14");
    const std::string name = FitChatText(font, text, GUIChat::kNameWidth);
    if (name.size() > text.size())
        std::abort();
    int32_t feeds = 0;
    (void)chat.VisibleText(font, feeds);
    if (feeds < 0)
        std::abort();
    return 0;
}
