// Broadcast HUD notices between the machines of a network game (packet 16): what the sender
// writes, when it writes nothing, and what a receiver shows or drops.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "game/flow/Game.h"
#include "game/frontend/GameGUI.h"
#include "game/net/BitStream.h"
#include "tests/support/TestStream.h"
#include "game/net/NetworkManager.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PluginTree.h"

namespace Keystone::Test
{

class NoticePacketsTest : public PluginTreeFixture
{
protected:
    void SetUp() override
    {
        game = tree.Create<Game>();
        network = tree.Create<NetworkManager>();
        tree.Start();
        game->Set("GameType", SValue::FromInt(Game::kGameTypeNetwork));
        network->SetSession(true, true);
        network->SetRecording(true);
        GameGUI::Get().Reset();
    }
    void TearDown() override
    {
        network->SetRecording(false);
        network->SetSession(false, false);
        GameGUI::Get().Reset();
    }

    static std::vector<uint8_t> NoticeBytes(const std::string& text, uint8_t style)
    {
        TestStream stream;
        stream.WriteU8(NetworkManager::PACKET_NOTICE);
        stream.WriteString(text);
        stream.WriteU8(style);
        return stream.GetBytes();
    }

    Game* game = nullptr;
    NetworkManager* network = nullptr;
};

TEST_F(NoticePacketsTest, ABroadcastNoticeGoesOutWithItsStyleClampedAndAPlainOneStaysHome)
{
    GameGUI::Get().ShowNotice("Wave 3", 2.0f, 7, true);
    GameGUI::Get().ShowNotice("mine only", 2.0f, 7, false);
    GameGUI::Get().ShowNotice("loud", 2.0f, 35, true);
    const auto& sent = network->GetSentPackets();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], NoticeBytes("Wave 3", 7));
    EXPECT_EQ(sent[1], NoticeBytes("loud", 16));
    // Shown here as asked, whatever went out.
    EXPECT_EQ(GameGUI::Get().GetNoticeStyle(), 35);
}

TEST_F(NoticePacketsTest, NothingGoesOutOfflineOrOutsideANetworkGame)
{
    network->SetSession(false, false);
    GameGUI::Get().ShowNotice("alone", 1.0f, 0, true);
    network->SetSession(true, true);
    game->Set("GameType", SValue::FromInt(0));
    GameGUI::Get().ShowNotice("single player", 1.0f, 0, true);
    EXPECT_TRUE(network->GetSentPackets().empty());
    EXPECT_EQ(GameGUI::Get().GetNoticeCount(), 2);
}

TEST_F(NoticePacketsTest, AnOverlongTextIsCutSoThePacketFitsItsStreamAndReadsWhole)
{
    GameGUI::Get().ShowNotice(std::string(5000, 'n').c_str(), 1.0f, 3, true);
    const auto& sent = network->GetSentPackets();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].size(), NetworkManager::kNoticeStreamBytes);
    GameGUI::Get().Reset();
    ASSERT_TRUE(network->ReceiveNotice(sent[0].data(), sent[0].size()));
    EXPECT_EQ(GameGUI::Get().GetNotice(), std::string(NetworkManager::kNoticeStreamBytes - 6, 'n'));
}

TEST_F(NoticePacketsTest, AReceivedNoticeShowsForFiveSecondsAndIsNotSentOn)
{
    // A client in a game, the notice from its host.
    network->SetSession(false, true);
    network->SetHostSteamID(9);
    network->SetInGame(true);
    const std::vector<uint8_t> bytes = NoticeBytes("Boss incoming", 12);
    ASSERT_TRUE(network->DispatchPacket(9, bytes.data(), bytes.size()));
    network->SetInGame(false);
    network->SetHostSteamID(0);
    EXPECT_EQ(GameGUI::Get().GetNotice(), "Boss incoming");
    EXPECT_EQ(GameGUI::Get().GetNoticeStyle(), 12);
    EXPECT_EQ(GameGUI::Get().GetNoticeSeconds(), 5.0f);
    EXPECT_FALSE(GameGUI::Get().IsNoticeBroadcast());
    EXPECT_TRUE(network->GetSentPackets().empty());
}

TEST_F(NoticePacketsTest, BadPacketsAreDroppedWithALogLine)
{
    const std::vector<uint8_t> good = NoticeBytes("hi", 1);
    std::vector<uint8_t> lengthTooLong = good;
    lengthTooLong[1] = 200;
    std::vector<uint8_t> trailing = good;
    trailing.push_back(0);
    const std::vector<std::vector<uint8_t>> cases = {
        {NetworkManager::PACKET_NOTICE},                         // no text
        std::vector<uint8_t>(good.begin(), good.end() - 1),      // no style
        lengthTooLong,                                           // a length past the end
        NoticeBytes("hi", 17),                                   // style out of range
        trailing,                                                // bytes after the style
        {0x05, 0, 0, 0, 0, 1},                                   // another packet
    };
    LogCapture log;
    for (const std::vector<uint8_t>& bytes : cases)
        EXPECT_FALSE(network->ReceiveNotice(bytes.data(), bytes.size())) << bytes.size();
    EXPECT_FALSE(network->ReceiveNotice(nullptr, 0));
    EXPECT_EQ(GameGUI::Get().GetNoticeCount(), 0);
    EXPECT_EQ(log.Lines().size(), cases.size() + 1);
}

} // namespace Keystone::Test
