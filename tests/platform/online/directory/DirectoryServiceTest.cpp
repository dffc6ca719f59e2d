// The directory service in-process: its lobbies, rules and limits, with a wire that decodes
// everything it sends.
#include "ServiceWire.h"

#include "platform/online/directory/DirectoryService.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace Keystone::Test
{

using namespace Online;
using namespace Online::Directory;

// Drives a DirectoryService by direct calls, without sockets or a real clock. Send encodes a
// message and hands it over; the answers are in the wire when the call returns. All reads the
// messages of one type and leaves them there, while Take removes everything waiting for a
// connection, so a test that counts answers must first take the older ones. Time is whatever the
// caller passes. GoogleTest builds a new fixture for each test, so each starts with an empty
// directory.
class DirectoryServiceTest : public ::testing::Test
{
protected:
    // Connects and signs `user` in from its own address; the sign-in answer is taken.
    ConnectionId SignInUser(UserId user, std::vector<UserId> friends = {}, PeerAddress address = {})
    {
        const ConnectionId connection = m_Next++;
        if (address == PeerAddress{})
            address = PeerAddress{0x0100007F, uint16_t(40000 + connection)};
        service.OnConnect(connection, address);
        // The peer port follows from the user id, 5001 for user 1, and differs from the
        // connection's own port, so a test can tell which of the two ended up in a member's
        // record.
        Send(connection, SignIn{kProtocolVersion, user, "user" + std::to_string(user), uint16_t(5000 + user), friends});
        const auto answers = wire.All<SignInResult>(connection);
        EXPECT_EQ(answers.size(), 1u);
        // Leaves nothing waiting, so a test's later counts start at zero.
        wire.Take(connection);
        return connection;
    }
    void Send(ConnectionId connection, const ClientMessage& message, uint64_t nowMs = 0)
    {
        service.OnMessage(connection, Encode(message), nowMs);
    }
    // Skips the encoder, for bytes that no message would give.
    void SendBytes(ConnectionId connection, std::vector<uint8_t> bytes) { service.OnMessage(connection, bytes, 0); }
    // Returns 0 when the lobby was refused; that cannot be mistaken for a lobby, since lobby ids
    // have their top bit set. The state and entry that follow a creation are taken as well.
    LobbyId Create(ConnectionId connection, LobbyType type = LobbyType::Public, uint8_t maxMembers = 5)
    {
        Send(connection, CreateLobby{type, maxMembers});
        const auto created = wire.All<LobbyCreated>(connection);
        wire.Take(connection);
        return created.size() == 1 && created[0].result == LobbyCreateResult::OK ? created[0].lobby : 0;
    }
    // Leaves its messages in the wire, so a test can look at the state that came with the entry. A
    // second Join on the same connection therefore needs a Take between them, or two entries are
    // counted.
    LobbyEnterResponse Join(ConnectionId connection, LobbyId lobby)
    {
        Send(connection, JoinLobby{lobby});
        const auto entered = wire.All<LobbyEntered>(connection);
        EXPECT_EQ(entered.size(), 1u);
        return entered.empty() ? LobbyEnterResponse::Error : entered.back().response;
    }
    // Expects exactly one result waiting, then clears the connection, lobby states included. The
    // OK for an empty wire only avoids reading back() of nothing; the count above has failed the
    // test by then.
    RequestCode Result(ConnectionId connection)
    {
        const auto results = wire.All<RequestResult>(connection);
        EXPECT_EQ(results.size(), 1u);
        wire.Take(connection);
        return results.empty() ? RequestCode::OK : results.back().code;
    }
    // Keeps the order of the records, so a test can compare it with the order of creation.
    std::vector<LobbyId> List(ConnectionId connection)
    {
        Send(connection, RequestList{77});
        const auto lists = wire.All<ListResult>(connection);
        wire.Take(connection);
        std::vector<LobbyId> ids;
        if (lists.size() == 1)
            for (const ListRecord& record : lists[0].records)
                ids.push_back(record.lobby);
        return ids;
    }
    // Returns null for a lobby that is gone. The pointer goes into m_Summaries and holds only
    // until the next Find, which replaces that vector.
    const LobbySummary* Find(LobbyId lobby)
    {
        m_Summaries = service.Lobbies();
        for (const LobbySummary& summary : m_Summaries)
            if (summary.id == lobby)
                return &summary;
        return nullptr;
    }
    bool Closed(ConnectionId connection) const { return wire.closed.count(connection) != 0; }

    // Declared before the service, which is constructed from it: members are built in this order
    // and destroyed in reverse, so the wire outlives the service.
    ServiceWire wire;
    DirectoryService service{wire};

private:
    ConnectionId m_Next = 1;
    // The last snapshot of the lobbies, kept as a member so that what Find returns outlives the
    // call.
    std::vector<LobbySummary> m_Summaries;
};

// The creator hears of the new lobby in a fixed order: its id, its state, then its entry. By the
// time it has entered, it knows the members and the owner.
TEST_F(DirectoryServiceTest, CreateEntersTheCreatorWithStateFirst)
{
    const ConnectionId host = SignInUser(1);
    Send(host, CreateLobby{LobbyType::Public, 5});
    const auto messages = wire.Take(host);
    // Must stop the test on a mismatch, as the messages are indexed below. A message of another
    // type makes std::get throw, which fails the test too.
    ASSERT_EQ(messages.size(), 3u);
    const auto& created = std::get<LobbyCreated>(messages[0]);
    EXPECT_EQ(created.result, LobbyCreateResult::OK);
    EXPECT_TRUE(IsLobbyId(created.lobby));
    const auto& state = std::get<LobbyState>(messages[1]);
    EXPECT_EQ(state.owner, 1u);
    ASSERT_EQ(state.members.size(), 1u);
    // The address is the one the connection came from; the port is the one named at sign-in, 5000
    // + 1, not the connection's 40001.
    EXPECT_EQ(state.members[0].address, 0x0100007Fu);
    EXPECT_EQ(state.members[0].peerPort, 5001);
    EXPECT_EQ(state.maxMembers, 5);
    const auto& entered = std::get<LobbyEntered>(messages[2]);
    EXPECT_EQ(entered.lobby, created.lobby);
    EXPECT_EQ(entered.response, LobbyEnterResponse::Success);
}

TEST_F(DirectoryServiceTest, JoinLeaveDataAndList)
{
    const ConnectionId host = SignInUser(1);
    const ConnectionId guest = SignInUser(2);
    const LobbyId lobby = Create(host);
    Send(host, SetLobbyData{lobby, "map", "3"});
    // Result also takes the state that the change may have sent to the host, so the single state
    // counted after the join is the join's.
    EXPECT_EQ(Result(host), RequestCode::OK);

    EXPECT_EQ(List(guest), std::vector<LobbyId>{lobby});
    EXPECT_EQ(Join(guest, lobby), LobbyEnterResponse::Success);
    // Both members get the new state, with both addresses; the joiner's came before its entry.
    const auto guestMessages = wire.Take(guest);
    ASSERT_EQ(guestMessages.size(), 2u);
    const auto& state = std::get<LobbyState>(guestMessages[0]);
    ASSERT_EQ(state.members.size(), 2u);
    EXPECT_EQ(state.members[1].user, 2u);
    ASSERT_EQ(state.data.size(), 1u);
    EXPECT_EQ(state.data[0], (std::pair<std::string, std::string>("map", "3")));
    EXPECT_EQ(wire.All<LobbyState>(host).size(), 1u);
    wire.Take(host);

    Send(guest, LeaveLobby{lobby});
    EXPECT_EQ(Result(guest), RequestCode::OK);
    ASSERT_EQ(wire.All<LobbyState>(host).size(), 1u);
    EXPECT_EQ(wire.All<LobbyState>(host)[0].members.size(), 1u);
    // The host still keeps the lobby alive, so leaving twice gives NotMember and not NoSuchLobby.
    Send(guest, LeaveLobby{lobby});
    EXPECT_EQ(Result(guest), RequestCode::NotMember);

    // An empty value removes the key.
    Send(host, SetLobbyData{lobby, "map", ""});
    EXPECT_EQ(Result(host), RequestCode::OK);
    EXPECT_TRUE(Find(lobby)->data.empty());
}

// Only the owner's own friend list decides. X signs in without any friends and is let in, because
// the owner lists X.
TEST_F(DirectoryServiceTest, FriendsOnlyLobbiesAreSeenAndJoinedByTheOwnersFriendsOnly)
{
    const UserId owner = 1, friendX = 2, strangerY = 3;
    const ConnectionId host = SignInUser(owner, {friendX});
    const ConnectionId x = SignInUser(friendX);
    const ConnectionId y = SignInUser(strangerY, {owner}); // Y lists the owner: that is not enough
    const LobbyId lobby = Create(host, LobbyType::FriendsOnly);

    EXPECT_EQ(List(x), std::vector<LobbyId>{lobby});
    EXPECT_TRUE(List(y).empty());
    EXPECT_EQ(Join(y, lobby), LobbyEnterResponse::NotAllowed);
    EXPECT_EQ(Join(x, lobby), LobbyEnterResponse::Success);
}

TEST_F(DirectoryServiceTest, PrivateLobbiesAreUnlistedAndJoinedByInvitation)
{
    const ConnectionId host = SignInUser(1);
    // The guest lists the host, without which the invitation would be refused as NotFriend. That
    // alone gives no entry to a private lobby, as the first join shows.
    const ConnectionId guest = SignInUser(2, {1});
    const LobbyId lobby = Create(host, LobbyType::Private);
    EXPECT_TRUE(List(guest).empty());
    EXPECT_EQ(Join(guest, lobby), LobbyEnterResponse::NotAllowed);
    // Clears the refused entry, so the next Join finds just its own.
    wire.Take(guest);
    Send(host, Invite{lobby, 2});
    EXPECT_EQ(Result(host), RequestCode::OK);
    ASSERT_EQ(wire.All<Invited>(guest).size(), 1u);
    EXPECT_EQ(wire.All<Invited>(guest)[0].from, 1u);
    wire.Take(guest);
    EXPECT_EQ(Join(guest, lobby), LobbyEnterResponse::Success);
}

TEST_F(DirectoryServiceTest, TheSixthMemberOfAFiveMemberLobbyIsRefused)
{
    const ConnectionId host = SignInUser(1);
    const LobbyId lobby = Create(host, LobbyType::Public, 5);
    // The host holds the first of the five places, so users 2 to 5 fill the lobby and user 6 is
    // one too many.
    for (UserId user = 2; user <= 5; ++user)
        EXPECT_EQ(Join(SignInUser(user), lobby), LobbyEnterResponse::Success);
    EXPECT_EQ(Join(SignInUser(6), lobby), LobbyEnterResponse::Full);
    EXPECT_EQ(Find(lobby)->members.size(), 5u);
}

TEST_F(DirectoryServiceTest, MaximumMembersAreCappedAtEightAndZeroFails)
{
    const ConnectionId host = SignInUser(1);
    // Too large a maximum is lowered without an error: 200 becomes kMaxMembers. Zero is refused
    // instead, and the refused creator enters nothing.
    const LobbyId lobby = Create(host, LobbyType::Public, 200);
    ASSERT_NE(lobby, 0u);
    EXPECT_EQ(Find(lobby)->maxMembers, kMaxMembers);
    const ConnectionId other = SignInUser(2);
    Send(other, CreateLobby{LobbyType::Public, 0});
    ASSERT_EQ(wire.All<LobbyCreated>(other).size(), 1u);
    EXPECT_EQ(wire.All<LobbyCreated>(other)[0].result, LobbyCreateResult::Failed);
    EXPECT_TRUE(wire.All<LobbyEntered>(other).empty());
}

TEST_F(DirectoryServiceTest, OwnershipPassesToTheEarliestMemberAndEmptyLobbiesGo)
{
    const ConnectionId host = SignInUser(1);
    const ConnectionId second = SignInUser(2);
    const ConnectionId third = SignInUser(3);
    const LobbyId lobby = Create(host);
    Join(second, lobby);
    Join(third, lobby);
    // Drops the states from the joins, so the one counted below comes from the host's leaving.
    wire.Take(third);
    Send(host, LeaveLobby{lobby});
    EXPECT_EQ(Find(lobby)->owner, 2u);
    ASSERT_EQ(wire.All<LobbyState>(third).size(), 1u);
    EXPECT_EQ(wire.All<LobbyState>(third)[0].owner, 2u);

    // A lost connection leaves too.
    service.OnDisconnect(second);
    EXPECT_EQ(Find(lobby)->owner, 3u);
    Send(third, LeaveLobby{lobby});
    // The last member has left, and the lobby goes with it.
    EXPECT_EQ(Find(lobby), nullptr);
    EXPECT_TRUE(service.Lobbies().empty());
}

TEST_F(DirectoryServiceTest, OnlyTheOwnerSetsDataOrJoinabilityAndOnlyMembersInvite)
{
    const ConnectionId host = SignInUser(1);
    const ConnectionId member = SignInUser(2);
    const ConnectionId outsider = SignInUser(3);
    // User 4 lists all three others, so an invitation to it can fail only on the inviter's
    // membership. Its connection number is not needed.
    SignInUser(4, {1, 2, 3});
    const LobbyId lobby = Create(host);
    Join(member, lobby);
    wire.Take(member);

    struct Case
    {
        const char* what;
        ConnectionId from;
        ClientMessage message;
        RequestCode expected;
    };
    // The lobby is shared by all cases, so the change to joinability comes last. In lobby ^ 1 only
    // the lowest bit differs: the id keeps its top bit and gets past the decoder to the lookup.
    // User 3 is signed in but lists nobody, hence NotFriend.
    const Case cases[] = {
        {"member sets data", member, SetLobbyData{lobby, "name", "x"}, RequestCode::NotOwner},
        {"outsider sets data", outsider, SetLobbyData{lobby, "name", "x"}, RequestCode::NotMember},
        {"member sets joinability", member, SetJoinable{lobby, false}, RequestCode::NotOwner},
        {"outsider invites", outsider, Invite{lobby, 4}, RequestCode::NotMember},
        {"unknown lobby", host, SetLobbyData{lobby ^ 1, "name", "x"}, RequestCode::NoSuchLobby},
        {"invitee not signed in", host, Invite{lobby, 99}, RequestCode::NoSuchUser},
        {"invitee does not list the inviter", host, Invite{lobby, 3}, RequestCode::NotFriend},
        {"member invites a friend", member, Invite{lobby, 4}, RequestCode::OK},
        {"owner sets joinability", host, SetJoinable{lobby, false}, RequestCode::OK},
    };
    for (const Case& c : cases)
    {
        Send(c.from, c.message);
        EXPECT_EQ(Result(c.from), c.expected) << c.what;
        // Breaking a rule earns an answer, not a closed connection; that is kept for malformed or
        // untimely messages.
        EXPECT_FALSE(Closed(c.from)) << c.what;
    }
    // The refused changes left no data behind.
    EXPECT_TRUE(Find(lobby)->data.empty());
    EXPECT_FALSE(Find(lobby)->joinable);
    // Not joinable: unlisted, and joins are refused.
    EXPECT_TRUE(List(outsider).empty());
    EXPECT_EQ(Join(outsider, lobby), LobbyEnterResponse::NotAllowed);
}

// The data changes are sent to the second lobby before the first, so a list sorted by latest
// change would come out in another order than creation.
TEST_F(DirectoryServiceTest, AListAfterADataChangeKeepsIdsAndOrder)
{
    std::vector<LobbyId> created;
    std::vector<ConnectionId> hosts;
    for (UserId user = 1; user <= 4; ++user)
    {
        hosts.push_back(SignInUser(user));
        created.push_back(Create(hosts.back()));
    }
    const ConnectionId viewer = SignInUser(10);
    EXPECT_EQ(List(viewer), created);
    Send(hosts[1], SetLobbyData{created[1], "map", "7"});
    Send(hosts[0], SetLobbyData{created[0], "map", "2"});
    EXPECT_EQ(List(viewer), created);
}

TEST_F(DirectoryServiceTest, AListHoldsAtMostFiftyRecords)
{
    // Sixty public lobbies, ten more than a list may hold. The list repeats the request's number,
    // by which a client can match the answer.
    for (UserId user = 1; user <= 60; ++user)
        Create(SignInUser(user));
    const ConnectionId viewer = SignInUser(100);
    Send(viewer, RequestList{5});
    const auto lists = wire.All<ListResult>(viewer);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].request, 5u);
    EXPECT_EQ(lists[0].records.size(), kMaxListRecords);
}

// Each case uses a connection that has signed in, so the closing is due to the bytes and not to a
// missing sign-in.
TEST_F(DirectoryServiceTest, MalformedMessagesDisconnect)
{
    const std::string longKey(kMaxKeyLength + 1, 'k');
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // SET_LOBBY_DATA written by hand: the encoder writes whatever it is given, but spelled out
    // the hostile bytes are plain to see.
    auto setData = [](const std::string& key, const std::string& value) {
        std::vector<uint8_t> b{uint8_t(MessageKind::SetLobbyData), 5, 0, 0, 0, 0, 0, 0, 0x80};
        b.push_back(uint8_t(key.size()));
        b.insert(b.end(), key.begin(), key.end());
        b.push_back(uint8_t(value.size()));
        b.insert(b.end(), value.begin(), value.end());
        return b;
    };
    // The two length faults, each by a single byte: a join without its last byte and a list
    // request with one more.
    std::vector<uint8_t> cut = Encode(ClientMessage(JoinLobby{kLobbyIdBit | 9}));
    cut.pop_back();
    std::vector<uint8_t> longer = Encode(ClientMessage(RequestList{1}));
    longer.push_back(0);
    // Most of these fail in the decoder. The second sign-in is a valid message that the service
    // refuses because the connection already has a user.
    const Case cases[] = {
        {"a 33-character key", setData(longKey, "v")},
        {"NUL in a value", setData("k", std::string("a\0b", 3))},
        {"a key with a space", setData("a b", "v")},
        {"unknown kind", {0x42, 0, 0}},
        {"a service's message", Encode(ServiceMessage(Invited{kLobbyIdBit | 1, 2}))},
        {"empty", {}},
        {"cut short", cut},
        {"a byte too many", longer},
        {"a user id as lobby", Encode(ClientMessage(JoinLobby{7}))},
        {"a second sign-in", Encode(ClientMessage(SignIn{kProtocolVersion, 50, "again", 1, {}}))},
    };
    UserId user = 1;
    for (const Case& c : cases)
    {
        // The connection before was closed, so each case needs a fresh one, with a fresh user.
        const ConnectionId connection = SignInUser(user++);
        SendBytes(connection, c.bytes);
        EXPECT_TRUE(Closed(connection)) << c.what;
    }
    // OnDisconnect was not called here: when the service closes a connection itself, it also
    // forgets the connection and its user.
    EXPECT_EQ(service.SignedInCount(), 0u);
    EXPECT_EQ(service.ConnectionCount(), 0u);
}

TEST_F(DirectoryServiceTest, RequestsBeforeSigningInDisconnect)
{
    // Connects without the helper, which would sign in.
    service.OnConnect(900, PeerAddress{0x0100007F, 1});
    Send(900, RequestList{1});
    EXPECT_TRUE(Closed(900));
    // The connection is closed without any answer to the request.
    EXPECT_TRUE(wire.Take(900).empty());
}

TEST_F(DirectoryServiceTest, AConnectionThatDoesNotSignInIsClosedAfterFiveSeconds)
{
    // Both connect at 1000, but only 902 signs in. The limit is reached at exactly 1000 +
    // kSignInTimeoutMs; one millisecond earlier the silent connection is still open.
    service.OnConnect(901, PeerAddress{0x0100007F, 1}, 1000);
    service.OnConnect(902, PeerAddress{0x0100007F, 2}, 1000);
    Send(902, SignIn{kProtocolVersion, 9, "nine", 1, {}}, 1000);
    service.Tick(1000 + DirectoryService::kSignInTimeoutMs - 1);
    EXPECT_FALSE(Closed(901));
    service.Tick(1000 + DirectoryService::kSignInTimeoutMs);
    EXPECT_TRUE(Closed(901));
    EXPECT_FALSE(Closed(902));
    EXPECT_EQ(service.ConnectionCount(), 1u);
}

TEST_F(DirectoryServiceTest, SignInRefusals)
{
    struct Case
    {
        const char* what;
        SignIn message;
        SignInCode expected;
    };
    SignInUser(1);
    const Case cases[] = {
        {"another version", SignIn{kProtocolVersion + 1, 5, "a", 1, {}}, SignInCode::VersionMismatch},
        {"an id signed in from another address", SignIn{kProtocolVersion, 1, "a", 1, {}}, SignInCode::IdInUse},
    };
    // Numbers from 501 on stay clear of those that SignInUser hands out.
    ConnectionId connection = 500;
    for (const Case& c : cases)
    {
        service.OnConnect(++connection, PeerAddress{0x0200007F, 2});
        Send(connection, c.message);
        const auto answers = wire.All<SignInResult>(connection);
        // Unlike a malformed message, a refused sign-in is told its reason before the connection
        // is closed.
        ASSERT_EQ(answers.size(), 1u) << c.what;
        EXPECT_EQ(answers[0].code, c.expected) << c.what;
        EXPECT_TRUE(Closed(connection)) << c.what;
    }
    EXPECT_EQ(service.SignedInCount(), 1u);
}

// A client may come back before the directory has noticed the loss of its old connection. The same
// address shows it to be the same client, so it is let in where another address would get IdInUse.
TEST_F(DirectoryServiceTest, ASignInFromTheSameAddressReplacesTheStaleConnection)
{
    const PeerAddress address{0x0100007F, 3000};
    const ConnectionId old = SignInUser(1, {}, address);
    const LobbyId lobby = Create(old);
    const ConnectionId fresh = SignInUser(1, {}, address);
    EXPECT_TRUE(Closed(old));
    EXPECT_FALSE(Closed(fresh));
    service.OnDisconnect(old); // its late disconnection changes nothing
    EXPECT_EQ(service.SignedInCount(), 1u);
    // The old connection's lobby waits for the new one, which takes it back by joining it.
    ASSERT_NE(Find(lobby), nullptr);
    EXPECT_EQ(Join(fresh, lobby), LobbyEnterResponse::Success);
    EXPECT_EQ(Find(lobby)->owner, 1u);
    // Joining took over the held place and did not add a second one for the same user.
    EXPECT_EQ(Find(lobby)->members.size(), 1u);
}

// A member whose link is lost keeps its places a while: the others still see it, and the same
// user from the same machine takes each back by joining it. Leaving, a sign-in from another
// machine or the end of the time gives them up; a goodbye gives them up at once.
TEST_F(DirectoryServiceTest, ALostMemberKeepsItsPlacesUntilItComesBackOrTheTimeEnds)
{
    const PeerAddress hostAddress{0x0100007F, 3000};
    const PeerAddress otherMachine{0x0200007F, 3000};
    struct Case
    {
        const char* what;
        bool lost;             // the link was lost (no goodbye)
        PeerAddress comesBack; // {}: does not sign in again
        bool joinsBack;
        uint64_t tickMs; // the directory's time afterwards
        bool kept;       // the host is a member (and the owner) at the end
    };
    // The link is lost at 1000, so a place ends at exactly 1000 + kHoldPlacesMs and is still there
    // a millisecond before. The first case ticks well past that, to show that joining back ended
    // the wait. Port 3001 in place of 3000 shows that the machine is known by its host address
    // alone. A time of 0 marks cases settled without waiting.
    const Case cases[] = {
        {"back from its machine", true, {0x0100007F, 3001}, true, 1000 + 2 * DirectoryService::kHoldPlacesMs, true},
        {"held a while", true, {}, false, 1000 + DirectoryService::kHoldPlacesMs - 1, true},
        {"never back", true, {}, false, 1000 + DirectoryService::kHoldPlacesMs, false},
        {"back and leaves", true, {0x0100007F, 3001}, false, 0, false},
        {"back from elsewhere", true, otherMachine, true, 0, false},
        {"said goodbye", false, {}, false, 0, false},
    };
    for (const Case& c : cases)
    {
        const ConnectionId host = SignInUser(1, {}, hostAddress);
        const ConnectionId pal = SignInUser(2, {1});
        // A private lobby refuses a join without an invitation, so the host can get back in only
        // through its held place. From the other machine, where the place is given up, the same
        // join fails.
        const LobbyId lobby = Create(host, LobbyType::Private);
        Send(host, Invite{lobby, 2});
        ASSERT_EQ(Join(pal, lobby), LobbyEnterResponse::Success) << c.what;
        // From here on, a state in the pal's wire is due to the host's loss or return.
        wire.Take(pal);
        service.OnDisconnect(host, c.lost, 1000);
        if (c.lost)
        {
            // Nothing changed for the others: the host is away, not gone.
            EXPECT_TRUE(wire.All<LobbyState>(pal).empty()) << c.what;
            ASSERT_NE(Find(lobby), nullptr) << c.what;
            EXPECT_EQ(Find(lobby)->owner, 1u) << c.what;
        }
        // Stays 0 if the host does not come back. Connection numbers start at 1, so the
        // disconnection at the end then names no connection.
        ConnectionId again = 0;
        if (c.comesBack.host != 0)
        {
            again = SignInUser(1, {}, c.comesBack);
            if (c.kept)
            {
                // A held place counts against the limits: it still owns that lobby.
                Send(again, CreateLobby{LobbyType::Public, 5});
                const auto created = wire.All<LobbyCreated>(again);
                ASSERT_EQ(created.size(), 1u) << c.what;
                EXPECT_EQ(created[0].result, LobbyCreateResult::LimitReached) << c.what;
            }
            if (c.joinsBack)
                Join(again, lobby);
            else
            {
                // The held place still counts as membership: the host may leave without joining
                // first, and the answer is OK.
                Send(again, LeaveLobby{lobby});
                EXPECT_EQ(Result(again), RequestCode::OK) << c.what;
            }
            if (c.kept)
            {
                // The others learn where it is now.
                const auto states = wire.All<LobbyState>(pal);
                ASSERT_FALSE(states.empty()) << c.what;
                EXPECT_EQ(states.back().members[0].peerPort, 5001) << c.what;
                EXPECT_EQ(states.back().members[0].address, c.comesBack.host) << c.what;
            }
        }
        service.Tick(c.tickMs);
        const LobbySummary* summary = Find(lobby);
        ASSERT_NE(summary, nullptr) << c.what; // the pal is still in it
        const bool member = std::any_of(summary->members.begin(), summary->members.end(),
                                        [](const MemberRecord& m) { return m.user == 1; });
        EXPECT_EQ(member, c.kept) << c.what;
        // When the host's place is given up, the pal is the earliest member left and becomes the
        // owner.
        EXPECT_EQ(summary->owner, c.kept ? 1u : 2u) << c.what;
        service.OnDisconnect(again);
        service.OnDisconnect(pal);
        // In the case still holding a place, the lobby outlives the pal's goodbye until this time
        // has passed. It must be gone before the next case, which uses the same service and users.
        service.Tick(1000 + 2 * DirectoryService::kHoldPlacesMs);
        EXPECT_TRUE(service.Lobbies().empty()) << c.what;
        wire.Take(pal);
    }
}

TEST_F(DirectoryServiceTest, LobbyAndKeyLimits)
{
    // The 33rd key is refused, a changed one still taken.
    const ConnectionId host = SignInUser(1);
    const LobbyId lobby = Create(host);
    for (std::size_t i = 0; i < kMaxKeysPerLobby; ++i)
    {
        Send(host, SetLobbyData{lobby, "k" + std::to_string(i), std::string(kMaxValueLength, 'v')});
        ASSERT_EQ(Result(host), RequestCode::OK);
    }
    // With the lobby full, a new key is refused, but setting "k0" replaces a value and leaves the
    // count as it was.
    Send(host, SetLobbyData{lobby, "extra", "v"});
    EXPECT_EQ(Result(host), RequestCode::LimitReached);
    Send(host, SetLobbyData{lobby, "k0", "changed"});
    EXPECT_EQ(Result(host), RequestCode::OK);

    // A second owned lobby, and a second joined one, are refused.
    Send(host, CreateLobby{LobbyType::Public, 5});
    ASSERT_EQ(wire.All<LobbyCreated>(host).size(), 1u);
    EXPECT_EQ(wire.All<LobbyCreated>(host)[0].result, LobbyCreateResult::LimitReached);
    wire.Take(host);
    const ConnectionId other = SignInUser(2);
    // A second lobby, owned by someone else, so that the guest's next join can fail only on its
    // own limit.
    const LobbyId second = Create(other);
    const ConnectionId guest = SignInUser(3);
    EXPECT_EQ(Join(guest, lobby), LobbyEnterResponse::Success);
    wire.Take(guest);
    EXPECT_EQ(Join(guest, second), LobbyEnterResponse::LimitReached);
    wire.Take(guest);
    // ... but a member may still own one lobby of its own.
    EXPECT_NE(Create(guest), 0u);
}

// One user may own only one lobby, so filling the directory takes kMaxLobbies users. User 5000
// lies beyond their ids and owns nothing, so its refusal comes from the directory's limit and not
// its own.
TEST_F(DirectoryServiceTest, TheLobby1025IsRefused)
{
    for (UserId user = 1; user <= kMaxLobbies; ++user)
        ASSERT_NE(Create(SignInUser(user)), 0u);
    const ConnectionId late = SignInUser(5000);
    Send(late, CreateLobby{LobbyType::Public, 5});
    ASSERT_EQ(wire.All<LobbyCreated>(late).size(), 1u);
    EXPECT_EQ(wire.All<LobbyCreated>(late)[0].result, LobbyCreateResult::LimitReached);
    EXPECT_TRUE(wire.All<LobbyEntered>(late).empty());
}

TEST_F(DirectoryServiceTest, AFloodIsDroppedAndAMinuteOfItDisconnects)
{
    const ConnectionId flooder = SignInUser(1); // the sign-in counted at time 0
    // Starts in a later second than the sign-in, so the first flood has the whole allowance of 64
    // messages.
    uint64_t second = 1000;
    // Sends all its messages at one instant, returns how many were answered and moves on to the
    // next second.
    auto flood = [&](int messages) {
        for (int i = 0; i < messages; ++i)
            Send(flooder, RequestList{uint64_t(i)}, second);
        const std::size_t answered = wire.All<ListResult>(flooder).size();
        wire.Take(flooder);
        second += 1000;
        return answered;
    };
    EXPECT_EQ(flood(64), 64u);
    EXPECT_EQ(flood(100), 64u); // the excess is dropped
    // The flood of 100 was the first second of excess. With a limit of 60, this loop adds 58 more,
    // for 59 in a row, one short of being closed.
    for (uint32_t s = 2; s < kExcessSecondsToDisconnect; ++s)
        flood(65);
    EXPECT_FALSE(Closed(flooder));
    flood(65); // the sixtieth second in a row
    EXPECT_TRUE(Closed(flooder));
}

// Two runs of 59 seconds, each one short of the limit, make 118 seconds of excess in all. The
// client stays connected because the gap between them starts the count again.
TEST_F(DirectoryServiceTest, AQuietSecondEndsARunOfExcess)
{
    const ConnectionId client = SignInUser(1);
    uint64_t now = 1000;
    for (int round = 0; round < 2; ++round)
    {
        for (uint32_t s = 0; s < kExcessSecondsToDisconnect - 1; ++s, now += 1000)
            for (int i = 0; i < 65; ++i)
                Send(client, RequestList{1}, now);
        now += 1000; // a second without messages
    }
    EXPECT_FALSE(Closed(client));
}

} // namespace Keystone::Test
