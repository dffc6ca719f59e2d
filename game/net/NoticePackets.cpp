// HUD notices shown with the broadcast flag go to the other machines of a network game as
// packet 16; a received one is shown there for five seconds and not sent on.
#include <algorithm>
#include <string>

#include "engine/kernel/Log.h"
#include "game/flow/Game.h"
#include "game/net/BitStream.h"
#include "game/net/NetworkManager.h"

namespace
{

constexpr int32_t kMaxNoticeStyle = 16;
constexpr float kReceivedNoticeSeconds = 5.0f;
// The id byte, the text's length and the style byte around the text.
constexpr std::size_t kNoticeFraming = 1 + 4 + 1;

bool DropNotice(const char* why)
{
    if (const NetworkManager::RefusalNote note =
            NetworkManager::NoteRefusal(NetworkManager::PACKET_NOTICE, why);
        note.write)
        KS_LOG(WARNING, NetworkManager::ReceiveNotice, 1, "Packet 16 dropped: %s%s", why,
               note.suffix.c_str());
    return false;
}

} // namespace

void NetworkManager::SendNotice(const std::string& text, int32_t style)
{
    Game* game = Game::Get();
    if (game == nullptr || !game->IsNetworkGame() || !IsConnected())
        return;
    // The stream holds 4096 bytes: a longer text is cut so that the packet still reads whole.
    const std::size_t room = kNoticeStreamBytes - kNoticeFraming;
    BitStream stream = BitStream::BeginPacket(PACKET_NOTICE);
    stream.WriteString(text.data(), std::min(text.size(), room));
    stream.WriteU8(static_cast<uint8_t>(std::clamp(style, 0, kMaxNoticeStyle)));
    SendPacket(stream);
}

bool NetworkManager::ReceiveNotice(const uint8_t* data, std::size_t size)
{
    if (data == nullptr || size == 0)
        return DropNotice("empty");
    BitStream in(data, size);
    uint8_t id = 0;
    std::string text;
    uint8_t style = 0;
    if (!in.ReadU8(id) || id != PACKET_NOTICE)
        return DropNotice("not a notice");
    if (!in.ReadString(text) || !in.ReadU8(style))
        return DropNotice("cut short");
    if (style > kMaxNoticeStyle)
        return DropNotice("style out of range");
    if (in.Remaining() != 0)
        return DropNotice("bytes after the style");
    if (Game* game = Game::Get())
        game->ShowNotice(text, kReceivedNoticeSeconds, style, false);
    return true;
}
