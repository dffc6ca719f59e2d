/*
 * Checks how a player's identity and friend list are read from text and how a client uses those
 * files when it starts. The first tests call the parsers directly with good and bad text. The
 * others start real clients on a temporary profile folder, some with files written beforehand, and
 * look at the user, the names, the files left behind and the log. How long each client lives
 * matters, because a profile has one owner at a time.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/online/Client.h"
#include "platform/online/OnlineLog.h"
#include "platform/online/ProfileFiles.h"
#include "tests/support/TempFolder.h"

namespace Keystone::Test
{
namespace
{

using namespace Online;

// Both lines are needed, once each and in either order, and CR LF line ends are accepted. Ids run
// from 1 to 2^63 - 1. A name of 40 digits is cut to 32, and one that is empty after its control
// characters are dropped is refused.
TEST(OnlineProfileFiles, IdentityTable)
{
    struct Case
    {
        const char* text;
        bool ok;
        UserId id;
        const char* name;
    };
    const Case cases[] = {
        {"id 42\nname Ann\n", true, 42, "Ann"},
        {"name Ann\r\nid 7\r\n", true, 7, "Ann"},
        {"id 42\nname A\x01n\x7Fn\n", true, 42, "Ann"}, // control characters dropped
        {"id 42\nname \xC3\xA9t\xC3\xA9\n", true, 42, "\xC3\xA9t\xC3\xA9"},
        {"id 42\nname 0123456789012345678901234567890123456789\n", true, 42,
         "01234567890123456789012345678901"},
        {"", false, 0, ""},
        {"id 0\nname Ann\n", false, 0, ""},
        {"id 9223372036854775808\nname Ann\n", false, 0, ""}, // the top bit marks lobbies
        {"id 12a\nname Ann\n", false, 0, ""},
        {"id 42\n", false, 0, ""},
        {"id 42\nname \x01\x02\n", false, 0, ""},
        {"id 42\nid 43\nname Ann\n", false, 0, ""},
        {"id 42\nname Ann\nmore\n", false, 0, ""},
    };
    for (const Case& c : cases)
    {
        Identity identity;
        std::string error;
        EXPECT_EQ(ParseIdentity(c.text, identity, error), c.ok) << c.text;
        if (c.ok)
        {
            EXPECT_EQ(identity.id, c.id);
            EXPECT_EQ(identity.name, c.name);
        }
        else
            EXPECT_FALSE(error.empty());
    }
    // Formatted text has to parse back to the same identity, since a client reads on its next
    // start what an earlier one wrote.
    Identity identity{123456789, "Bob"};
    Identity back;
    std::string error;
    ASSERT_TRUE(ParseIdentity(FormatIdentity(identity), back, error));
    EXPECT_EQ(back.id, identity.id);
    EXPECT_EQ(back.name, identity.name);
}

TEST(OnlineProfileFiles, FriendsSkipBadLines)
{
    std::vector<std::string> problems;
    const auto friends = ParseFriends("# mine\n11 Ann\n\nx Bob\n12\n0 Zero\n13 Cy Dee\n14 \x01\n", problems);
    ASSERT_EQ(friends.size(), 2u);
    EXPECT_EQ(friends[0].id, 11u);
    EXPECT_EQ(friends[0].name, "Ann");
    EXPECT_EQ(friends[1].name, "Cy Dee");
    EXPECT_EQ(problems.size(), 4u);
}

// Starts clients on one shared profile folder and collects what they log.
class OnlineIdentity : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetLogHandler([this](const std::string& line) { m_Log += line + "\n"; });
    }
    // The handler captures this fixture, so it has to go before the fixture does. Clients are
    // locals of the tests and have ended by then, so their last lines are still caught.
    void TearDown() override { SetLogHandler(nullptr); }

    std::unique_ptr<Client> Start()
    {
        ClientOptions options;
        options.profileFolder = m_Folder.Path();
        // Without a network address the client starts with neither matchmaking nor networking, as
        // the first test below checks.
        options.networkAddress.clear();
        return Client::Start(std::move(options));
    }

    std::filesystem::path IdentityPath() const { return m_Folder.Path() / "online" / "identity.txt"; }

    TempFolder m_Folder;
    std::string m_Log;
};

TEST_F(OnlineIdentity, FirstStartMakesAnIdKeptAcrossRuns)
{
    // The inner block ends the first client before the next one starts; with both alive the second
    // would be a guest with another id.
    UserId first = 0;
    {
        auto client = Start();
        first = client->GetUser()->GetSteamID();
        EXPECT_NE(first, 0u);
        EXPECT_FALSE(client->GetUser()->IsGuest());
        EXPECT_EQ(client->GetMatchmaking(), nullptr);
        EXPECT_EQ(client->GetNetworking(), nullptr);
    }
    Identity stored;
    std::string error;
    ASSERT_TRUE(ParseIdentity(ReadAll(IdentityPath()), stored, error)) << error;
    EXPECT_EQ(stored.id, first);
    auto again = Start();
    EXPECT_EQ(again->GetUser()->GetSteamID(), first);
    EXPECT_STREQ(again->GetFriends()->GetPersonaName(), stored.name.c_str());
}

// A file that cannot be parsed does not stop the start: the client gets a new id as a full user,
// and the old text is kept under another name.
TEST_F(OnlineIdentity, DamagedFileKeptAsBad)
{
    m_Folder.Write("online/identity.txt", "id banana\n");
    auto client = Start();
    EXPECT_FALSE(client->GetUser()->IsGuest());
    EXPECT_NE(client->GetUser()->GetSteamID(), 0u);
    EXPECT_EQ(ReadAll(m_Folder.Path() / "online" / "identity.txt.bad"), "id banana\n");
    EXPECT_NE(m_Log.find("damaged"), std::string::npos);
}

TEST_F(OnlineIdentity, SecondHolderPlaysAsGuest)
{
    // The bell character at the end of the name is dropped on reading, so the names below are
    // built from plain "Ann".
    m_Folder.Write("online/identity.txt", "id 77\nname Ann\x07\n");
    auto owner = Start();
    EXPECT_EQ(owner->GetUser()->GetSteamID(), 77u);
    EXPECT_STREQ(owner->GetFriends()->GetPersonaName(), "Ann");
    auto guest = Start();
    EXPECT_TRUE(guest->GetUser()->IsGuest());
    EXPECT_NE(guest->GetUser()->GetSteamID(), 77u);
    EXPECT_STREQ(guest->GetFriends()->GetPersonaName(), "Ann (2)");
    EXPECT_NE(m_Log.find("guest"), std::string::npos);
    // The guest leaves the file alone; once the owner ends, the next start owns the profile.
    guest.reset();
    // Both clients are ended before the last start, which would be a guest again while the owner
    // lived.
    owner.reset();
    EXPECT_FALSE(Start()->GetUser()->IsGuest());
}

TEST_F(OnlineIdentity, FriendsAndNames)
{
    m_Folder.Write("online/identity.txt", "id 5\nname Me\n");
    m_Folder.Write("online/friends.txt", "11 Ann\nbad line\n12 Bob\n");
    auto client = Start();
    Friends* friends = client->GetFriends();
    EXPECT_TRUE(friends->HasFriend(11, Friends::kFriendFlagImmediate));
    // Flags choose which kinds of friend count, so 0 matches nobody, not even a listed friend.
    EXPECT_FALSE(friends->HasFriend(11, 0));
    EXPECT_FALSE(friends->HasFriend(13, Friends::kFriendFlagImmediate));
    EXPECT_STREQ(friends->GetFriendPersonaName(12), "Bob");
    EXPECT_EQ(friends->GetFriendPersonaName(13), nullptr);
    EXPECT_NE(m_Log.find("line 2"), std::string::npos);
}

} // namespace
} // namespace Keystone::Test
