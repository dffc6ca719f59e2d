// Broadcast HUD notices between the machines of a network game (packet 16): what the sender
// writes, when it writes nothing, and what a receiver shows or drops.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "game/flow/Game.h"
#include "game/frontend/GUINotice.h"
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
        gui = game->GetGUI();
        ASSERT_NE(gui, nullptr);
    }
    void TearDown() override
    {
        network->SetRecording(false);
        network->SetSession(false, false);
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
    GameGUI* gui = nullptr;
    NetworkManager* network = nullptr;
};

TEST_F(NoticePacketsTest, ABroadcastNoticeGoesOutWithItsStyleClampedAndAPlainOneStaysHome)
{
    gui->ShowNotice("Wave 3", 2.0f, 7, true);
    gui->ShowNotice("mine only", 2.0f, 7, false);
    gui->ShowNotice("loud", 2.0f, 35, true);
    const auto& sent = network->GetSentPackets();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], NoticeBytes("Wave 3", 7));
    EXPECT_EQ(sent[1], NoticeBytes("loud", 16));
    // Shown here with the style it went out with.
    EXPECT_EQ(gui->GetNotice()->m_Style, 16);
}

TEST_F(NoticePacketsTest, NothingGoesOutOfflineOrOutsideANetworkGame)
{
    network->SetSession(false, false);
    gui->ShowNotice("alone", 1.0f, 0, true);
    network->SetSession(true, true);
    game->Set("GameType", SValue::FromInt(0));
    gui->ShowNotice("single player", 1.0f, 0, true);
    EXPECT_TRUE(network->GetSentPackets().empty());
    EXPECT_EQ(gui->GetNotice()->m_Text, "single player"); // shown all the same
}

TEST_F(NoticePacketsTest, AnOverlongTextIsCutSoThePacketFitsItsStreamAndReadsWhole)
{
    gui->ShowNotice(std::string(5000, 'n').c_str(), 1.0f, 3, true);
    const auto& sent = network->GetSentPackets();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].size(), NetworkManager::kNoticeStreamBytes);
    gui->GetNotice()->m_Text.clear();
    ASSERT_TRUE(network->ReceiveNotice(sent[0].data(), sent[0].size()));
    EXPECT_EQ(gui->GetNotice()->m_Text, std::string(NetworkManager::kNoticeStreamBytes - 6, 'n'));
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
    EXPECT_EQ(gui->GetNotice()->m_Text, "Boss incoming");
    EXPECT_EQ(gui->GetNotice()->m_Style, 12);
    EXPECT_EQ(gui->GetNotice()->m_TimeLeft, 5.0f);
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
    EXPECT_EQ(gui->GetNotice()->m_Text, "");
    EXPECT_EQ(log.Lines().size(), cases.size() + 1);
}

} // namespace Keystone::Test
