// Chat lines between the machines of a network game (packet 0), and the figures the in-game
// network overlay shows: traffic per second, the average ping and each player's ping.
#include <algorithm>
#include <string>

#include "game/flow/Game.h"
#include "game/frontend/GUIChat.h"
#include "game/frontend/GameGUI.h"
#include "game/frontend/menu/GUIMainMenu.h"
#include "engine/kernel/Log.h"
#include "game/net/BitStream.h"
#include "game/net/NetworkManager.h"

void NetworkManager::SendChat(const std::string& text)
{
    if (!IsConnected())
        return;
    BitStream stream = BitStream::BeginPacket(kPacketChat);
    stream.WriteString(text.data(), std::min(text.size(), kMaxChatLength));
    SendPacket(stream);
}

namespace
{

// Whether the line begins with the name and ": ", the name whole or as a chat box narrower than it
// shows it: cut to the characters that fit, its last two of them made "..".
bool LineNamesItsSender(const std::string& line, const std::string& name)
{
    if (name.empty())
        return false;
    if (line.compare(0, name.size() + 2, name + ": ") == 0)
        return true;
    const std::size_t colon = line.find(": ");
    if (colon == std::string::npos || colon < 3 || colon >= name.size())
        return false;
    return line.compare(0, colon - 2, name, 0, colon - 2) == 0 && line.compare(colon - 2, 2, "..") == 0;
}

} // namespace

bool NetworkManager::HandleChat(const ReceivedPacket& packet)
{
    BitStream in(packet.data, packet.size);
    in.ReadBits(8);
    std::string line;
    if (!in.ReadString(line))
    {
        LogDropOnce(packet.sender, kPacketChat, "cut short");
        return false;
    }
    // A line is what a player could type: no longer than a sent one, no control characters
    // (which would steer the chat log's layout).
    const bool control = std::any_of(line.begin(), line.end(),
                                     [](char c) { return static_cast<unsigned char>(c) < 32 || c == 127; });
    if (line.size() > kMaxChatLength || control)
    {
        LogDropOnce(packet.sender, kPacketChat, "a line too long or with control characters");
        return false;
    }
    // Every machine shows a line as it came, its sender's name first. On the host a client's line
    // must begin with that client's own name as the table holds it; the lines the host passes on
    // then stand for their senders, and the clients take lines from the host alone.
    if (m_Server)
    {
        const TableBoardEntry* entry = FindPlayer(packet.sender);
        if (entry == nullptr || !entry->described || !LineNamesItsSender(line, entry->name))
        {
            LogDropOnce(packet.sender, kPacketChat, "a line that does not begin with its sender's name");
            return false;
        }
    }
    Game* game = Game::Get();
    GameGUI* gui = GetGameGUI();
    const Game::GameState state = game != nullptr ? game->GetState() : Game::GS_NONE;
    bool shown = false;
    if (state == Game::GS_MENU)
    {
        if (Keystone::GUIMainMenu* menu = gui != nullptr ? gui->GetMainMenu() : nullptr)
        {
            menu->AppendChatLine(line);
            shown = true;
        }
    }
    else if (state == Game::GS_GAME)
    {
        if (Keystone::GUIChat* chat = gui != nullptr ? gui->GetChat() : nullptr)
        {
            // Shown as received: never sent on, never a command.
            chat->SubmitLine(line, false);
            shown = true;
        }
    }
    // Lines arriving while a mission loads are dropped; the others hear every sound line.
    if (state != Game::GS_MENU && state != Game::GS_GAME)
        return false;
    if (m_Server)
        SendPacket(packet.data, packet.size, packet.sender, true);
    return shown;
}

NetworkManager::TrafficFigures NetworkManager::GetTrafficFigures() const
{
    TrafficFigures figures;
    figures.sentPerSecond = m_BytesSentPerSecond;
    figures.receivedPerSecond = m_BytesReceivedPerSecond;
    figures.mostSentPerSecond = m_MostBytesSent;
    figures.mostReceivedPerSecond = m_MostBytesReceived;
    return figures;
}

void NetworkManager::SetTrafficFigures(const TrafficFigures& figures)
{
    m_BytesSentPerSecond = figures.sentPerSecond;
    m_BytesReceivedPerSecond = figures.receivedPerSecond;
    m_MostBytesSent = figures.mostSentPerSecond;
    m_MostBytesReceived = figures.mostReceivedPerSecond;
}

int32_t NetworkManager::GetPeerPing(uint64_t id) const
{
    for (const TableBoardEntry& entry : m_TableBoard)
    {
        if (entry.steamID == id)
            return entry.ping;
    }
    return -1;
}

void NetworkManager::SetPeerPing(uint64_t id, int32_t milliseconds)
{
    if (TableBoardEntry* entry = FindPlayer(id))
        entry->ping = milliseconds;
}
