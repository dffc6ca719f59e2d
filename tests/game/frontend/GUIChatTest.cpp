// The in-game chat: its input table row by row, submitted lines (commands, sent messages with the
// fitted name and shown here as sent, the 50-line history, received lines that are never commands
// and are cut to 256 characters), the visible history, the network overlay's rows coloured by
// ping, the lag icon and F11.
#include <gtest/gtest.h>

#include <string>

#include "engine/render/ImmediateRenderer.h"
#include "game/frontend/GUIChat.h"
#include "game/net/BitStream.h"
#include "tests/game/frontend/HUDScreenFixture.h"

namespace Keystone::Test
{
namespace
{

constexpr uint32_t kReturn = 13;
constexpr uint32_t kEscape = 27;
constexpr uint32_t kBackspace = 8;
constexpr int32_t kBlocked = GUIBase::GUI_RESULT_BLOCKED;

class ChatTest : public HUDScreenFixture
{
protected:
    void SetUp() override
    {
        HUDScreenFixture::SetUp();
        chat = new GUIChat();
        chat->m_Position = Vector2{24, 200};
        chat->m_Size = Vector2{400, 120};
        Root().AddChild(chat);
        game->SetUserName("Ada");
        network->SetSession(true, true);
        network->SetRecording(true);
    }

    int32_t Char(uint32_t code) { return chat->OnInput(GUIBase::GUI_CHAR, code, 0); }
    void Type(const std::string& text)
    {
        for (const char c : text)
            Char(static_cast<unsigned char>(c));
    }

    static std::vector<uint8_t> ChatBytes(const std::string& text)
    {
        BitStream stream = BitStream::BeginPacket(NetworkManager::kPacketChat);
        stream.WriteString(text);
        stream.Finish();
        return std::vector<uint8_t>(stream.GetData(), stream.GetData() + stream.GetLength());
    }

    GUIChat* chat = nullptr;
};

TEST_F(ChatTest, TheInputTableRowByRow)
{
    // Closed: keys and characters other than Return pass on (nothing below takes them).
    EXPECT_EQ(chat->OnInput(GUIBase::GUI_KEY_DOWN, 65, 0), 0);
    EXPECT_EQ(Char('a'), 0);
    EXPECT_FALSE(chat->m_Typing);
    // Return opens the line and marks activity.
    chat->m_TimeSinceMessage = 7.0f;
    EXPECT_EQ(Char(kReturn), kBlocked);
    EXPECT_TRUE(chat->m_Typing);
    EXPECT_FLOAT_EQ(chat->m_TimeSinceMessage, 0.0f);
    // While typing keys stop at the chat: the game does not see them.
    EXPECT_EQ(chat->OnInput(GUIBase::GUI_KEY_DOWN, 87, 0), kBlocked);
    EXPECT_EQ(chat->OnInput(GUIBase::GUI_KEY_UP, 87, 0), kBlocked);
    // Characters of the game's map are typed, others swallowed; backspace removes one.
    chat->m_InputIdleTime = 5.0f;
    EXPECT_EQ(Char('h'), kBlocked);
    EXPECT_FLOAT_EQ(chat->m_InputIdleTime, 0.0f);
    Char('i');
    EXPECT_EQ(Char(0x4E2D), kBlocked); // no entry in the map
    EXPECT_EQ(Char(0x0105), kBlocked); // a Polish letter the fonts keep at code 16
    EXPECT_EQ(chat->m_Input, std::string("hi\x10"));
    EXPECT_EQ(Char(kBackspace), kBlocked);
    EXPECT_EQ(chat->m_Input, "hi");
    // Return sends and closes; the history keeps the line as the others read it, named.
    EXPECT_EQ(Char(kReturn), kBlocked);
    EXPECT_FALSE(chat->m_Typing);
    EXPECT_TRUE(chat->m_Input.empty());
    ASSERT_EQ(network->GetSentPackets().size(), 1u);
    EXPECT_EQ(network->GetSentPackets()[0], ChatBytes("Ada: hi"));
    ASSERT_EQ(chat->m_Lines.size(), 1u);
    EXPECT_EQ(chat->m_Lines.back(), "Ada: hi");
    // Return on an empty line, and Escape over text, only close.
    Char(kReturn);
    EXPECT_EQ(Char(kReturn), kBlocked);
    EXPECT_FALSE(chat->m_Typing);
    Char(kReturn);
    Type("dropped");
    EXPECT_EQ(Char(kEscape), kBlocked);
    EXPECT_FALSE(chat->m_Typing);
    EXPECT_TRUE(chat->m_Input.empty());
    // Backspace on an empty line leaves it empty.
    Char(kReturn);
    Char(kBackspace);
    EXPECT_TRUE(chat->m_Input.empty());
    EXPECT_EQ(network->GetSentPackets().size(), 1u);
    EXPECT_EQ(chat->m_Lines.size(), 1u);
}

TEST_F(ChatTest, CommandsAreLocalAndAMinusAloneIsAMessage)
{
    const struct
    {
        const char* line;
        bool toggles;
        bool sent;
    } cases[] = {{"-netstat", true, false}, {"-netstat foo bar", true, false}, {"-other", false, false},
                 {"-", false, true}, {"netstat", false, true}};
    for (const auto& c : cases)
    {
        network->SetRecording(true);
        const bool before = chat->m_ShowNetStats;
        const std::size_t lines = chat->m_Lines.size();
        chat->SubmitLine(c.line, true);
        EXPECT_EQ(chat->m_ShowNetStats != before, c.toggles) << c.line;
        EXPECT_EQ(network->GetSentPackets().size(), c.sent ? 1u : 0u) << c.line;
        EXPECT_EQ(chat->m_Lines.size(), lines + 1) << c.line;
        // A message shows as sent, with the name; a command as typed.
        EXPECT_EQ(chat->m_Lines.back(), c.sent ? "Ada: " + std::string(c.line) : std::string(c.line));
        if (c.sent)
            EXPECT_EQ(network->GetSentPackets()[0], ChatBytes(chat->m_Lines.back()));
    }
    // An empty line changes nothing.
    const std::size_t lines = chat->m_Lines.size();
    chat->m_TimeSinceMessage = 4.0f;
    chat->SubmitLine("", true);
    EXPECT_EQ(chat->m_Lines.size(), lines);
    EXPECT_FLOAT_EQ(chat->m_TimeSinceMessage, 4.0f);
}

TEST_F(ChatTest, AReceivedLineIsShownNeverObeyedNeverSentAndCut)
{
    chat->m_TimeSinceMessage = 8.0f;
    chat->SubmitLine("-netstat", false);
    EXPECT_FALSE(chat->m_ShowNetStats);
    EXPECT_TRUE(network->GetSentPackets().empty());
    EXPECT_EQ(chat->m_Lines.back(), "-netstat");
    EXPECT_FLOAT_EQ(chat->m_TimeSinceMessage, 0.0f);
    chat->SubmitLine(std::string(5000, 'w'), false);
    EXPECT_EQ(chat->m_Lines.back(), std::string(GUIChat::kMaxReceivedLength, 'w'));
    // A line typed here keeps its length, after the name.
    chat->SubmitLine(std::string(300, 't'), true);
    EXPECT_EQ(chat->m_Lines.back().size(), 305u);
}

TEST_F(ChatTest, TheFiftyFirstLineRemovesTheOldest)
{
    for (int i = 1; i <= 51; ++i)
        chat->SubmitLine("line " + std::to_string(i), false);
    ASSERT_EQ(chat->m_Lines.size(), GUIChat::kMaxLines);
    EXPECT_EQ(chat->m_Lines.front(), "line 2");
    EXPECT_EQ(chat->m_Lines.back(), "line 51");
}

TEST_F(ChatTest, ALongNameIsCutInTheSentText)
{
    // 10 pixels a character: the 13th reaches 128, so 12 stay and the last two become dots.
    game->SetUserName("Bartholomew the Great");
    chat->SubmitLine("hello", true);
    ASSERT_EQ(network->GetSentPackets().size(), 1u);
    EXPECT_EQ(network->GetSentPackets()[0], ChatBytes("Bartholome..: hello"));
    // Nothing goes out unless connected.
    network->SetSession(false, false);
    network->SetRecording(true);
    chat->SubmitLine("alone", true);
    EXPECT_TRUE(network->GetSentPackets().empty());
}

TEST_F(ChatTest, FittingAsTheGameGUIDoes)
{
    Font* blocks = fonts->FindFont("gui/chat/20");
    const std::string eleven = "abcdefghijk";
    EXPECT_EQ(FitChatText(blocks, eleven, 55.0f), "abc..");
    EXPECT_EQ(FitChatText(blocks, eleven, 200.0f), eleven);
    EXPECT_EQ(FitChatText(blocks, eleven, 0.0f), "");
    EXPECT_EQ(FitChatText(blocks, eleven, 15.0f), "a"); // one kept: no room for dots
    EXPECT_EQ(FitChatText(nullptr, eleven, 5.0f), eleven);
}

TEST_F(ChatTest, TheHistoryShowsItsNewestLinesThatFitAndTheInputLineItsCaret)
{
    // Box 120 high, lines of 20 (the chat font's size): 6 - 5 = 1 line feed, two lines.
    for (int i = 1; i <= 6; ++i)
        chat->SubmitLine("m" + std::to_string(i), false);
    game->SetState(Game::GS_GAME);
    BlockFont::s_Drawn.clear();
    Frame();
    int32_t feeds = 0;
    EXPECT_EQ(chat->VisibleText(fonts->FindFont("gui/chat/20"), feeds), "m5\nm6");
    EXPECT_EQ(feeds, 1);
    // Shadowed: black one pixel down and right, then white; the last line on the box's bottom
    // area (y = 120 + 200 + 16 - 1 x 20 - 3 x 20).
    ASSERT_EQ(BlockFont::s_Drawn.size(), 2u);
    EXPECT_EQ(BlockFont::s_Drawn[0].colour, (Vector4{0, 0, 0, 1}));
    EXPECT_EQ(BlockFont::s_Drawn[1].colour, (Vector4{1, 1, 1, 1}));
    EXPECT_FLOAT_EQ(BlockFont::s_Drawn[1].position.x, 24.0f);
    EXPECT_FLOAT_EQ(BlockFont::s_Drawn[1].position.y, 120.0f + 200.0f + 16.0f - 80.0f);
    EXPECT_FLOAT_EQ(BlockFont::s_Drawn[0].position.y, BlockFont::s_Drawn[1].position.y + 1.0f);
    // Ten seconds after the last activity the history hides in play (it shows outside play).
    for (int i = 0; i < 601; ++i)
        Frame();
    BlockFont::s_Drawn.clear();
    Frame();
    EXPECT_TRUE(BlockFont::s_Drawn.empty());
    game->SetState(Game::GS_MENU);
    Frame();
    EXPECT_EQ(BlockFont::s_Drawn.size(), 2u);
    // The input line: ">" and the text, "|" in the second half of each second.
    chat->m_Input = "yo";
    chat->m_CaretPhase = 0.2f;
    EXPECT_EQ(chat->InputLineText(), ">yo");
    chat->m_CaretPhase = 0.7f;
    EXPECT_EQ(chat->InputLineText(), ">yo|");
}

TEST_F(ChatTest, TwentySecondsWithoutAnEditCloseTheLineKeepingItsText)
{
    Char(kReturn);
    Type("wait");
    for (int i = 0; i < 60 * 20 + 2; ++i)
        Frame();
    EXPECT_FALSE(chat->m_Typing);
    EXPECT_EQ(chat->m_Input, "wait");
}

TEST_F(ChatTest, TheOverlayListsOtherPlayersColouredByPingAndF11TogglesIt)
{
    game->SetState(Game::GS_GAME);
    chat->m_TimeSinceMessage = GUIChat::kShowSeconds; // the history hidden
    network->SetSession(true, true); // hosting
    network->SetLocalUserID(1);
    auto& board = network->GetTableBoard();
    board.clear();
    for (const uint64_t id : {1ull, 2ull, 3ull, 4ull})
    {
        NetworkManager::TableBoardEntry entry;
        entry.steamID = id;
        board.push_back(entry);
    }
    network->SetPeerPing(2, 150);
    network->SetPeerPing(3, 250);
    network->SetPeerPing(4, 600);
    network->SetLag(333);
    network->SetTrafficFigures({2048, 1024, 4096, 3072});
    TapKey(GUIChat::kNetStatsKey);
    EXPECT_TRUE(chat->m_ShowNetStats);
    BlockFont::s_Drawn.clear();
    Frame();
    ASSERT_EQ(BlockFont::s_Drawn.size(), 4u);
    EXPECT_EQ(BlockFont::s_Drawn[0].text, "Network: sent 2.00 k[4.00 k] recv 1.00 k [3.00 k] Lag = 333");
    EXPECT_EQ(BlockFont::s_Drawn[0].position, (Vector2{32, 32}));
    const Vector4 colours[] = {{0, 1, 0, 1}, {1, 1, 0, 1}, {1, 0, 0, 1}};
    for (int row = 0; row < 3; ++row)
    {
        const DrawnText& line = BlockFont::s_Drawn[1 + row];
        EXPECT_EQ(line.colour, colours[row]) << line.text;
        EXPECT_FLOAT_EQ(line.position.y, 48.0f + 16.0f * static_cast<float>(row));
        EXPECT_NE(line.text.find(std::string("ping: ") + (row == 0 ? "150" : row == 1 ? "250" : "600")),
                  std::string::npos)
            << line.text;
        EXPECT_EQ(line.text.find("[Host]"), std::string::npos); // the host is this machine
    }
    // A client lists the host, marked; a player without a measured ping is left out.
    network->SetSession(false, true);
    network->SetHostID(3);
    network->SetPeerPing(4, -1);
    BlockFont::s_Drawn.clear();
    Frame();
    ASSERT_EQ(BlockFont::s_Drawn.size(), 3u);
    EXPECT_NE(BlockFont::s_Drawn[2].text.find("[Host] ping: 250"), std::string::npos) << BlockFont::s_Drawn[2].text;
    // F11 again hides it; offline it never shows.
    TapKey(GUIChat::kNetStatsKey);
    BlockFont::s_Drawn.clear();
    Frame();
    EXPECT_TRUE(BlockFont::s_Drawn.empty());
    chat->m_ShowNetStats = true;
    network->SetSession(false, false);
    Frame();
    EXPECT_TRUE(BlockFont::s_Drawn.empty());
}

TEST_F(ChatTest, TheLagIconShowsOnlyAboveFiveHundredMilliseconds)
{
    game->SetState(Game::GS_GAME);
    chat->m_TimeSinceMessage = GUIChat::kShowSeconds;
    ImmediateRenderer* immediate = ImmediateRenderer::Get();
    ASSERT_NE(immediate, nullptr);
    // With nothing else to draw, the chat's vertices are the icon's quad.
    const struct
    {
        int32_t lag;
        uint32_t vertices;
    } cases[] = {{0, 0}, {500, 0}, {501, 4}, {600, 4}};
    for (const auto& c : cases)
    {
        network->SetLag(c.lag);
        const uint32_t before = immediate->GetWritePosition();
        chat->Draw();
        EXPECT_EQ(immediate->GetWritePosition() - before, c.vertices) << c.lag;
    }
}

} // namespace
} // namespace Keystone::Test
