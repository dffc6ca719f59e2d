// The directory's codec: every message whole, cut anywhere, and against each field rule; and the
// directory address settings.
#include "platform/online/directory/DirectoryProtocol.h"
#include "platform/online/directory/DirectorySettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace Keystone::Test
{

using namespace Online;
using namespace Online::Directory;

namespace
{

// Lobby ids carry kLobbyIdBit and user ids must not, so the same value serves below both as a good
// lobby id and as a user id to refuse.
constexpr LobbyId kLobby = kLobbyIdBit | 0x1234;

// Fills a lobby to its key limit with values of the greatest length. The decoder takes keys only
// in ascending order, so the index is padded to two digits: k02 sorts before k10, where k2 would
// come after it.
LobbyData FullData()
{
    LobbyData data;
    for (std::size_t i = 0; i < kMaxKeysPerLobby; ++i)
    {
        // "k31" and its terminator take four bytes, so snprintf cuts nothing.
        char key[8];
        std::snprintf(key, sizeof key, "k%02zu", i);
        data.emplace_back(key, std::string(kMaxValueLength, 'v'));
    }
    return data;
}

// One message of each client kind, with the lists and strings at their limits where they have one.
// The sign-in name ends in a two-byte UTF-8 character, so cuts also fall inside a character, and
// the repeated friend id shows that duplicates in that list are accepted.
std::vector<ClientMessage> EveryClientMessage()
{
    return {SignIn{kProtocolVersion, 42, "Ana \xC3\xA9", 27000, std::vector<UserId>(kMaxFriends, 9)},
            CreateLobby{LobbyType::FriendsOnly, 5},
            JoinLobby{kLobby},
            LeaveLobby{kLobby},
            SetJoinable{kLobby, false},
            SetLobbyData{kLobby, std::string(kMaxKeyLength, 'K'), std::string(kMaxValueLength, 'x')},
            RequestList{0xFFFFFFFFFFull},
            Invite{kLobby, 77}};
}

// Service messages at their largest: a lobby with all members, names and data full, and a list of
// kMaxListRecords such lobbies. Both outcomes of a creation are here, because id 0 is valid only
// beside a failure.
std::vector<ServiceMessage> EveryServiceMessage()
{
    LobbyState state{kLobby, 2, LobbyType::Public, kMaxMembers, true, {}, FullData()};
    // Ids run from 1 to kMaxMembers, so owner 2 is among the members, as the decoder requires.
    for (UserId id = 1; id <= kMaxMembers; ++id)
        state.members.push_back(MemberRecord{id, std::string(kMaxNameBytes, 'n'), 0x0100007F, uint16_t(id)});
    ListResult list{8, {}};
    // Adding i gives each record its own lobby id; a list naming one lobby twice would be refused.
    // Each lobby holds 4 of 5 members.
    for (std::size_t i = 0; i < kMaxListRecords; ++i)
        list.records.push_back(ListRecord{kLobby + i, 3, 4, 5, FullData()});
    return {SignInResult{SignInCode::IdInUse},
            LobbyCreated{LobbyCreateResult::OK, kLobby},
            LobbyCreated{LobbyCreateResult::LimitReached, 0},
            LobbyEntered{kLobby, LobbyEnterResponse::Full},
            state,
            list,
            Invited{kLobby, 5},
            RequestResult{MessageKind::Invite, kLobby, RequestCode::NotFriend}};
}

} // namespace

// Compares the bytes of a second encoding with the first, so a field lost or changed in decoding
// shows up without comparing messages member by member.
TEST(DirectoryProtocol, EveryMessageRoundTripsAndNoCutOfItDecodes)
{
    for (const ClientMessage& message : EveryClientMessage())
    {
        const std::vector<uint8_t> bytes = Encode(message);
        std::string error;
        const auto decoded = DecodeClientMessage(bytes, &error);
        ASSERT_TRUE(decoded) << error;
        EXPECT_EQ(Encode(*decoded), bytes);
        // Starts at size 0, so the empty message is refused too. A proper prefix must not pass for
        // a shorter message.
        for (std::size_t size = 0; size < bytes.size(); ++size)
            EXPECT_FALSE(DecodeClientMessage({bytes.data(), size})) << "kind " << int(bytes[0]) << " cut at " << size;
        // One spare byte at the end must fail: a decoder has to use up exactly the bytes it was
        // given.
        std::vector<uint8_t> longer = bytes;
        longer.push_back(0);
        EXPECT_FALSE(DecodeClientMessage(longer));
        EXPECT_FALSE(DecodeServiceMessage(bytes)); // the other direction's decoder knows none of them
    }
    for (const ServiceMessage& message : EveryServiceMessage())
    {
        const std::vector<uint8_t> bytes = Encode(message);
        // The full list is the heavy case here: it must still fit in one message.
        EXPECT_LE(bytes.size(), kMaxMessageBytes);
        std::string error;
        const auto decoded = DecodeServiceMessage(bytes, &error);
        ASSERT_TRUE(decoded) << error;
        EXPECT_EQ(Encode(*decoded), bytes);
        // Cutting a full list at every length costs seconds: 256 lengths spread over it, and the
        // last few.
        const std::size_t step = std::max<std::size_t>(1, bytes.size() / 256);
        for (std::size_t size = 0; size < bytes.size(); size += (bytes.size() - size > 16 ? step : 1))
            EXPECT_FALSE(DecodeServiceMessage({bytes.data(), size})) << "kind " << int(bytes[0]) << " cut at " << size;
        EXPECT_FALSE(DecodeClientMessage(bytes));
    }
}

// Each case breaks one rule and leaves the others intact, so a refusal can be put down to that
// rule.
TEST(DirectoryProtocol, ServiceMessagesBreakingALimitAreRefused)
{
    // The encoder checks nothing, so a broken message reaches the decoder as bytes and the refusal
    // is the decoder's own.
    auto refused = [](const ServiceMessage& message) { return !DecodeServiceMessage(Encode(message)); };
    LobbyState base{kLobby, 2, LobbyType::Public, 5, true, {MemberRecord{2, "two", 1, 2}}, {}};
    // The unchanged state must decode first; otherwise every case below would pass whatever its
    // change did.
    ASSERT_FALSE(refused(base));

    struct Case
    {
        const char* what;
        LobbyState state;
    };
    std::vector<Case> cases;
    // Changes a copy, so no case inherits the damage of the one before it.
    auto add = [&](const char* what, auto change) {
        LobbyState s = base;
        change(s);
        cases.push_back({what, s});
    };
    // "zz" sorts after "k31", so the order still holds and only the count is wrong.
    add("33 keys", [](LobbyState& s) {
        s.data = FullData();
        s.data.emplace_back("zz", "v");
    });
    add("a 33-character key", [](LobbyState& s) { s.data = {{std::string(33, 'k'), "v"}}; });
    // The length of 3 keeps the NUL and the b; built from the literal alone, the string would end
    // after "a".
    add("NUL in a value", [](LobbyState& s) { s.data = {{"k", std::string("a\0b", 3)}}; });
    // An empty value is a client's way to remove a key, so a lobby's state has no use for one.
    add("an empty value", [](LobbyState& s) { s.data = {{"k", ""}}; });
    add("keys out of order", [](LobbyState& s) { s.data = {{"b", "1"}, {"a", "2"}}; });
    add("a key twice", [](LobbyState& s) { s.data = {{"a", "1"}, {"a", "2"}}; });
    add("a control character in a name", [](LobbyState& s) { s.members[0].name = "a\x1b[2J"; });
    // C2 85 is well-formed UTF-8 for U+0085, so only the check for control characters can refuse
    // it.
    add("a C1 control in a name", [](LobbyState& s) { s.members[0].name = "a\xC2\x85"; });
    // C3 opens a two-byte character whose second byte is missing.
    add("broken UTF-8 in a name", [](LobbyState& s) { s.members[0].name = "a\xC3"; });
    // C0 AF spells "/" (0x2F) in two bytes, though UTF-8 allows only its one-byte form.
    add("an overlong encoding in a name", [](LobbyState& s) { s.members[0].name = "\xC0\xAF"; });
    add("a 33-byte name", [](LobbyState& s) { s.members[0].name = std::string(33, 'n'); });
    add("an empty name", [](LobbyState& s) { s.members[0].name.clear(); });
    add("the owner not a member", [](LobbyState& s) { s.owner = 3; });
    add("a member twice", [](LobbyState& s) { s.members.push_back(s.members[0]); });
    // The added member has an id of its own, so two members against a maximum of 1 is the only
    // fault.
    add("more members than the maximum", [](LobbyState& s) {
        s.maxMembers = 1;
        s.members.push_back(MemberRecord{3, "three", 1, 2});
    });
    add("a maximum above 8", [](LobbyState& s) { s.maxMembers = 9; });
    add("no members", [](LobbyState& s) { s.members.clear(); });
    // Owner and member change together; otherwise the state would be refused for an owner who is
    // not a member.
    add("a user id with the top bit", [](LobbyState& s) { s.owner = s.members[0].user = kLobbyIdBit | 2; });
    add("a lobby id without the top bit", [](LobbyState& s) { s.lobby = 5; });
    for (const Case& c : cases)
        EXPECT_TRUE(refused(c.state)) << c.what;

    // The loop runs up to and including kMaxListRecords, which makes one record too many, with ids
    // that all differ.
    ListResult list{1, {}};
    for (std::size_t i = 0; i <= kMaxListRecords; ++i)
        list.records.push_back(ListRecord{kLobby + i, 3, 1, 5, {}});
    EXPECT_TRUE(refused(list)) << "51 records";
    EXPECT_TRUE(refused(ListResult{1, {ListRecord{kLobby, 3, 6, 5, {}}}})) << "more members than the maximum";
    EXPECT_TRUE(refused(ListResult{1, {ListRecord{kLobby, 3, 1, 5, {}}, ListRecord{kLobby, 3, 1, 5, {}}}}))
        << "a lobby twice";
    EXPECT_TRUE(refused(LobbyCreated{LobbyCreateResult::OK, 0})) << "created without an id";
    EXPECT_TRUE(refused(LobbyCreated{LobbyCreateResult::NoDirectory, 0})) << "a client-side result on the wire";
    EXPECT_TRUE(refused(LobbyEntered{kLobby, LobbyEnterResponse::Error})) << "a client-side response on the wire";
    EXPECT_TRUE(refused(RequestResult{MessageKind::RequestList, kLobby, RequestCode::OK})) << "a list has no result";
}

TEST(DirectoryProtocol, ClientMessagesBreakingALimitAreRefused)
{
    // As for the service's messages: encoded unchecked, then judged by the decoder.
    auto refused = [](const ClientMessage& message) { return !DecodeClientMessage(Encode(message)); };
    EXPECT_TRUE(refused(SignIn{kProtocolVersion, 0, "a", 1, {}})) << "user id 0";
    EXPECT_TRUE(refused(SignIn{kProtocolVersion, kLobby, "a", 1, {}})) << "a lobby id as user";
    EXPECT_TRUE(refused(SignIn{kProtocolVersion, 1, "a\tb", 1, {}})) << "a tab in the name";
    EXPECT_TRUE(refused(SignIn{kProtocolVersion, 1, "a", 1, {0}})) << "friend 0";
    // 257 friends: the count is checked before the ids are read.
    EXPECT_TRUE(refused(SignIn{kProtocolVersion, 1, "a", 1, std::vector<UserId>(kMaxFriends + 1, 3)}));
    EXPECT_TRUE(refused(CreateLobby{LobbyType(3), 5})) << "unknown type";
    EXPECT_FALSE(refused(SetJoinable{kLobby, true})) << "a valid message";
    EXPECT_TRUE(refused(Invite{kLobby, 0})) << "invitee 0";
    // A bool cannot hold 2, so the byte is changed after encoding. The flag is the last field,
    // hence back().
    std::vector<uint8_t> flag = Encode(ClientMessage(SetJoinable{kLobby, true}));
    flag.back() = 2;
    EXPECT_FALSE(DecodeClientMessage(flag)) << "a flag of 2";
}

TEST(DirectorySettings, ParsingAddresses)
{
    struct Case
    {
        const char* text;
        bool ok;
        const char* host;
        uint16_t port;
    };
    // A missing port means the default, but a colon with nothing after it is an error. Ports must
    // lie in 1 to 65535 and be digits to the end.
    const Case cases[] = {
        {"127.0.0.1:27901", true, "127.0.0.1", 27901},
        {"lanhost", true, "lanhost", kDefaultPort},
        {"192.168.1.20:9", true, "192.168.1.20", 9},
        {"host:0", false, "", 0},
        {"host:65536", false, "", 0},
        {"host:", false, "", 0},
        {":27901", false, "", 0},
        {"host:12x", false, "", 0},
        {"ho st:1", false, "", 0},
        {"host;rm -rf:1", false, "", 0},
        {"", false, "", 0},
    };
    for (const Case& c : cases)
    {
        const auto address = ParseDirectoryAddress(c.text);
        // Stops the test on a mismatch, because the lines below dereference the address.
        ASSERT_EQ(address.has_value(), c.ok) << c.text;
        if (c.ok)
        {
            EXPECT_EQ(*address, (DirectoryAddress{c.host, c.port})) << c.text;
        }
    }
    // With the second argument true, port 0 is accepted, which the table above shows refused
    // without it.
    EXPECT_TRUE(ParseDirectoryAddress("0.0.0.0:0", true));
}

// The arguments are the setting, the environment's value and the command line, from weakest to
// strongest. With none of them given, the result is the local machine at port 27901.
TEST(DirectorySettings, CommandLineOverEnvironmentOverSetting)
{
    const std::vector<std::string> none;
    const std::vector<std::string> args = {"embertide", "-safe", "-lobby", "10.0.0.5:4000"};
    std::vector<std::string> warnings;
    EXPECT_EQ(ResolveDirectoryAddress("", nullptr, none), (DirectoryAddress{"127.0.0.1", 27901}));
    EXPECT_EQ(ResolveDirectoryAddress("lan:1", nullptr, none), (DirectoryAddress{"lan", 1}));
    EXPECT_EQ(ResolveDirectoryAddress("lan:1", "env:2", none), (DirectoryAddress{"env", 2}));
    EXPECT_EQ(ResolveDirectoryAddress("lan:1", "env:2", args), (DirectoryAddress{"10.0.0.5", 4000}));
    // A bad source is skipped, and said.
    EXPECT_EQ(ResolveDirectoryAddress("lan:1", "bad value", {"-lobby"}, &warnings), (DirectoryAddress{"lan", 1}));
    EXPECT_EQ(warnings.size(), 2u);
    EXPECT_TRUE(IsLoopbackHost("127.0.0.1"));
    EXPECT_TRUE(IsLoopbackHost("localhost"));
    EXPECT_FALSE(IsLoopbackHost("192.168.0.1"));
}

} // namespace Keystone::Test
