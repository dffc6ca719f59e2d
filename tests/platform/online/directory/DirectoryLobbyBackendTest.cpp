// The client half against a directory inside the process, on a test clock.
#include "LobbyRecorder.h"

#include "platform/online/directory/DirectoryLobbyBackend.h"

#include <gtest/gtest.h>

#include <deque>

namespace Keystone::Test
{

using namespace Online;
using namespace Online::Directory;

// Runs several players against one directory and one clock. Time stands still unless a test
// advances it, and a player's callbacks arrive only when that player is polled, so each test
// decides who notices what and when. The players are declared last and so destroyed first, while
// the directory and the clock their backends use still exist.
class DirectoryLobbyBackendTest : public ::testing::Test
{
protected:
    struct Player
    {
        std::unique_ptr<DirectoryLobbyBackend> backend;
        LobbyRecorder events;
        // Warnings land here and quieter remarks in the notes, so a test can tell a reported
        // failure from a routine reconnection.
        std::vector<std::string> log;
        std::vector<std::string> notes;
        void Poll() { backend->Poll(events); }
    };

    // With the directory up, the player comes back signed in; with it down, the player is returned
    // all the same. The transport's port is 1000 times the id, so ids need to be distinct and at
    // most 65 to fit in 16 bits.
    Player& Add(UserId id, std::vector<UserId> friends = {})
    {
        auto player = std::make_unique<Player>();
        // The player lives on the heap, so this reference and the ones in the log handlers stay
        // valid when the vector grows.
        Player& p = *player;
        p.backend = std::make_unique<DirectoryLobbyBackend>(
            directory.MakeTransport(PeerAddress{0x0100007F, uint16_t(1000 * id)}), [this] { return m_Now; },
            [&p](const std::string& line) { p.log.push_back(line); },
            [&p](const std::string& line) { p.notes.push_back(line); });
        // The announced peer port is 6000 plus the id, for example 6001 for user 1, which the
        // member lists are checked against.
        p.backend->Start(LobbyUser{id, "player" + std::to_string(id), uint16_t(6000 + id), friends});
        p.Poll();
        m_Players.push_back(std::move(player));
        return p;
    }
    // Polls once, because the answer is delivered only there, and returns the latest creation's
    // lobby. The result is 0 when no answer came and also when the creation was refused.
    LobbyId CreateIn(Player& player, LobbyType type = LobbyType::Public)
    {
        player.backend->CreateLobby(type, 5);
        player.Poll();
        return player.events.created.empty() ? 0 : player.events.created.back().lobby;
    }
    // Moves the clock and nothing else; a backend acts on the new time at its next Poll.
    void Advance(uint64_t ms) { m_Now += ms; }

    LocalDirectory directory;

private:
    uint64_t m_Now = 1000;
    std::vector<std::unique_ptr<Player>> m_Players;
};

TEST_F(DirectoryLobbyBackendTest, CallbacksOnlyInsidePollAndTheCreatorEnters)
{
    Player& host = Add(1);
    ASSERT_TRUE(host.backend->IsSignedIn());
    host.backend->CreateLobby(LobbyType::FriendsOnly, 5);
    // The directory is in the same process and could answer at once, yet nothing may reach the
    // game before it polls.
    EXPECT_TRUE(host.events.order.empty());
    host.Poll();
    // The creator is entered without calling JoinLobby, and hears of the creation first.
    ASSERT_EQ(host.events.order, (std::vector<std::string>{"created", "entered"}));
    const LobbyId lobby = host.events.created[0].lobby;
    EXPECT_EQ(host.events.created[0].result, LobbyCreateResult::OK);
    EXPECT_EQ(host.events.entered[0].lobby, lobby);
    EXPECT_EQ(host.events.entered[0].response, LobbyEnterResponse::Success);
    EXPECT_EQ(host.backend->GetLobbyOwner(lobby), 1u);
    EXPECT_EQ(host.backend->GetNumLobbyMembers(lobby), 1);
    const auto members = host.backend->GetLobbyMembers(lobby);
    ASSERT_EQ(members.size(), 1u);
    // 0x0100007F holds the first octet in its lowest byte: 7F, 00, 00, 01 reads as 127.0.0.1.
    EXPECT_EQ(members[0].host, "127.0.0.1");
    EXPECT_EQ(members[0].peerPort, 6001);
}

TEST_F(DirectoryLobbyBackendTest, AFailedCreationIsReportedAndNotEntered)
{
    Player& host = Add(1);
    CreateIn(host);
    // Drops the events of the first creation, so the order below shows the second one alone.
    host.events.Clear();
    host.backend->CreateLobby(LobbyType::Public, 5); // a second owned lobby
    host.Poll();
    // A refused creation must not be followed by an entry, and it carries lobby 0.
    ASSERT_EQ(host.events.order, std::vector<std::string>{"created"});
    EXPECT_EQ(host.events.created[0].result, LobbyCreateResult::LimitReached);
    EXPECT_EQ(host.events.created[0].lobby, 0u);
}

TEST_F(DirectoryLobbyBackendTest, DataOwnerOnlyAndReadableByListingNonMembers)
{
    Player& host = Add(1);
    Player& guest = Add(2);
    const LobbyId lobby = CreateIn(host);
    EXPECT_TRUE(host.backend->SetLobbyData(lobby, "name", "Host game"));
    EXPECT_EQ(host.backend->GetLobbyData(lobby, "name"), "Host game"); // readable at once
    EXPECT_FALSE(host.backend->SetLobbyData(lobby, std::string(33, 'k'), "x"));
    // The explicit length of 3 keeps the zero byte in the value; without it the string would end
    // after the first letter.
    EXPECT_FALSE(host.backend->SetLobbyData(lobby, "k", std::string("a\0b", 3)));
    EXPECT_FALSE(guest.backend->SetLobbyData(lobby, "name", "mine"));
    host.Poll();

    // The guest has neither listed nor joined the lobby, so it has no copy to read from and gets
    // an empty string.
    EXPECT_EQ(guest.backend->GetLobbyData(lobby, "name"), "");
    guest.backend->RequestLobbyList(9);
    guest.Poll();
    ASSERT_EQ(guest.events.lists.size(), 1u);
    // The caller's own number comes back with the answer, which is how a game matches a list to
    // its request.
    EXPECT_EQ(guest.events.lists[0].request, 9u);
    EXPECT_FALSE(guest.events.lists[0].failed);
    EXPECT_EQ(guest.events.lists[0].lobbies, std::vector<LobbyId>{lobby});
    EXPECT_EQ(guest.backend->GetLobbyData(lobby, "name"), "Host game");
    EXPECT_EQ(guest.backend->GetLobbyData(lobby, "missing"), "");
    EXPECT_EQ(guest.backend->GetNumLobbyMembers(lobby), 1);
    EXPECT_EQ(guest.backend->GetLobbyOwner(lobby), 1u);
    EXPECT_TRUE(guest.backend->GetLobbyMembers(lobby).empty()); // addresses go to members only
    // Flipping one bit gives an id the guest has never heard of. Unknown lobbies read as empty
    // rather than failing.
    EXPECT_EQ(guest.backend->GetLobbyData(lobby ^ 2, "name"), "");
    EXPECT_EQ(guest.backend->GetNumLobbyMembers(lobby ^ 2), 0);

    // Joined: the members, their addresses, and later changes.
    guest.backend->JoinLobby(lobby);
    guest.Poll();
    ASSERT_EQ(guest.events.entered.size(), 1u);
    EXPECT_EQ(guest.events.entered[0].response, LobbyEnterResponse::Success);
    EXPECT_EQ(guest.backend->GetLobbyMembers(lobby).size(), 2u);
    host.backend->SetLobbyData(lobby, "map", "4");
    guest.Poll();
    // Exactly one change is reported, the new map entry; the guest's own join did not count as
    // one.
    EXPECT_EQ(guest.events.changed, std::vector<LobbyId>{lobby});
    EXPECT_EQ(guest.backend->GetLobbyData(lobby, "map"), "4");
}

TEST_F(DirectoryLobbyBackendTest, InvitationsReachTheFriend)
{
    Player& host = Add(1);
    // Only the invited side lists the other as a friend, and that is enough for both the
    // invitation and the join.
    Player& pal = Add(2, {1});
    const LobbyId lobby = CreateIn(host, LobbyType::FriendsOnly);
    EXPECT_TRUE(host.backend->InviteUserToLobby(lobby, 2));
    // Refused on the spot from what the backend knows itself, so no second invitation shows up
    // below.
    EXPECT_FALSE(host.backend->InviteUserToLobby(lobby ^ 4, 2)); // not a member there
    host.Poll();
    pal.Poll();
    ASSERT_EQ(pal.events.invited.size(), 1u);
    EXPECT_EQ(pal.events.invited[0].lobby, lobby);
    EXPECT_EQ(pal.events.invited[0].from, 1u);
    pal.backend->JoinLobby(lobby);
    pal.Poll();
    ASSERT_EQ(pal.events.entered.size(), 1u);
    EXPECT_EQ(pal.events.entered[0].response, LobbyEnterResponse::Success);
}

TEST_F(DirectoryLobbyBackendTest, LeavingAndJoinabilityOwnerOnly)
{
    Player& host = Add(1);
    Player& guest = Add(2);
    const LobbyId lobby = CreateIn(host);
    guest.backend->JoinLobby(lobby);
    guest.Poll();
    EXPECT_FALSE(guest.backend->SetLobbyJoinable(lobby, false));
    EXPECT_TRUE(host.backend->SetLobbyJoinable(lobby, false));
    host.backend->LeaveLobby(lobby);
    // Leaving takes effect locally at once, before any Poll.
    EXPECT_EQ(host.backend->GetNumLobbyMembers(lobby), 0);
    guest.Poll();
    // Ownership passes to the member who remains, and the owner's rights come with it: the guest
    // may now reopen the lobby it could not close before.
    EXPECT_EQ(guest.backend->GetLobbyOwner(lobby), 2u);
    EXPECT_TRUE(guest.backend->SetLobbyJoinable(lobby, true));
}

TEST_F(DirectoryLobbyBackendTest, LeavingBeforeTheJoinIsAnsweredStillAnswersIt)
{
    Player& host = Add(1);
    Player& guest = Add(2);
    const LobbyId lobby = CreateIn(host);
    guest.backend->JoinLobby(lobby);
    // No Poll comes between the two calls, so the guest gives up the join before it has seen the
    // answer.
    guest.backend->LeaveLobby(lobby);
    guest.Poll();
    // A game waiting for the join gets exactly one answer. It is an error, because by then the
    // user is no longer in the lobby.
    ASSERT_EQ(guest.events.entered.size(), 1u);
    EXPECT_EQ(guest.events.entered[0].response, LobbyEnterResponse::Error);
    EXPECT_EQ(guest.backend->GetNumLobbyMembers(lobby), 0);
    host.Poll();
    EXPECT_EQ(host.backend->GetNumLobbyMembers(lobby), 1);
}

TEST_F(DirectoryLobbyBackendTest, DirectoryDownThenUp)
{
    // Set before the player is added, so that even its first attempt to connect fails.
    directory.SetDown(true);
    Player& host = Add(1);
    EXPECT_FALSE(host.backend->IsSignedIn());
    // Every request is answered, with a failure.
    host.backend->CreateLobby(LobbyType::Public, 5);
    host.backend->JoinLobby(kLobbyIdBit | 3);
    host.backend->RequestLobbyList(4);
    EXPECT_FALSE(host.backend->SetLobbyData(kLobbyIdBit | 3, "k", "v"));
    EXPECT_FALSE(host.backend->InviteUserToLobby(kLobbyIdBit | 3, 2));
    host.Poll();
    // The answers keep the order of the requests, all within one Poll. The two calls that return a
    // bool report their failure directly and add no event.
    ASSERT_EQ(host.events.order, (std::vector<std::string>{"created", "entered", "list"}));
    EXPECT_EQ(host.events.created[0].result, LobbyCreateResult::NoDirectory);
    EXPECT_EQ(host.events.entered[0].response, LobbyEnterResponse::Error);
    EXPECT_TRUE(host.events.lists[0].failed);
    ASSERT_FALSE(host.log.empty()); // said once, not every attempt
    const std::size_t logged = host.log.size();

    directory.SetDown(false);
    // The first attempt was made at 1000 and the wait is 5000 ms, so the next is due at 6000. This
    // Poll happens at 5999, the one after it at 6000.
    Advance(DirectoryLobbyBackend::kRetryMs - 1);
    host.Poll();
    EXPECT_FALSE(host.backend->IsSignedIn()); // not before 5 s
    Advance(1);
    host.Poll();
    EXPECT_TRUE(host.backend->IsSignedIn());
    // Coming back adds no warning either.
    EXPECT_EQ(host.log.size(), logged);

    // Lost in the middle of requests: the ones in flight are answered, then it comes back. The
    // lobby reads as it was until the directory, stopped meanwhile, says it is gone.
    host.events.Clear();
    const LobbyId lobby = CreateIn(host);
    ASSERT_NE(lobby, 0u);
    directory.SetDown(true);
    host.Poll();
    EXPECT_FALSE(host.backend->IsSignedIn());
    // Losing the link alone doesn't empty the lobby, so the game keeps its view until the
    // directory has answered again.
    EXPECT_EQ(host.backend->GetNumLobbyMembers(lobby), 1);
    directory.SetDown(false);
    Advance(DirectoryLobbyBackend::kRetryMs);
    host.Poll();
    host.Poll();
    EXPECT_TRUE(host.backend->IsSignedIn());
    EXPECT_EQ(host.backend->GetNumLobbyMembers(lobby), 0);
    // The game learns that the lobby is gone through a change event, after which the lobby reads
    // as having no members.
    EXPECT_EQ(host.events.changed, std::vector<LobbyId>{lobby});
    // The lost lobby no longer counts against the limit of one owned lobby.
    EXPECT_NE(CreateIn(host), 0u);
}

// A link lost while signed in (the network, not the directory): each player signs in again at
// once, with a note rather than a warning, and takes back the lobby it was in, as its owner or
// member, without an entry the game never asked for. A lobby left meanwhile is not taken back.
TEST_F(DirectoryLobbyBackendTest, ALostLinkSignsInAgainQuietlyAndKeepsTheLobby)
{
    Player& host = Add(1, {2});
    Player& pal = Add(2);
    Player& other = Add(3);
    const LobbyId lobby = CreateIn(host, LobbyType::FriendsOnly);
    ASSERT_NE(lobby, 0u);
    ASSERT_TRUE(host.backend->SetLobbyData(lobby, "map", "tundra"));
    pal.backend->JoinLobby(lobby);
    other.backend->JoinLobby(CreateIn(other));
    for (Player* p : {&host, &pal, &other})
        p->Poll();
    ASSERT_EQ(pal.events.entered.size(), 1u);
    ASSERT_EQ(pal.events.entered[0].response, LobbyEnterResponse::Success);
    const LobbyId otherLobby = other.events.created.back().lobby;
    // Cleared so that any entry found after the reconnection must have been caused by it.
    for (Player* p : {&host, &pal, &other})
        p->events.Clear();

    // The links are kRelinkMs old when they break, and the clock doesn't move afterwards. Signing
    // in again therefore can't depend on waiting for kRetryMs.
    Advance(DirectoryLobbyBackend::kRelinkMs);
    directory.LoseLinks();
    other.Poll(); // it notices first, and leaves its lobby before it is signed in again
    // Left while there is no link: the directory can't be told, so the backend itself must
    // remember not to take this lobby back.
    other.backend->LeaveLobby(otherLobby);
    for (Player* p : {&host, &pal, &other})
        p->Poll();
    for (Player* p : {&host, &pal, &other})
        p->Poll();
    for (Player* p : {&host, &pal, &other})
    {
        EXPECT_TRUE(p->backend->IsSignedIn());
        // The message is only evaluated when the check fails, that is when the log has a first
        // line to show.
        EXPECT_TRUE(p->log.empty()) << p->log.front();
        EXPECT_FALSE(p->notes.empty());
        EXPECT_TRUE(p->events.entered.empty());
    }
    EXPECT_EQ(host.backend->GetLobbyOwner(lobby), 1u);
    EXPECT_EQ(pal.backend->GetNumLobbyMembers(lobby), 2);
    EXPECT_EQ(pal.backend->GetLobbyData(lobby, "map"), "tundra");
    // Being the owner again has to work both ways: the directory accepts the change and still
    // passes it on to the other member.
    EXPECT_TRUE(host.backend->SetLobbyData(lobby, "map", "marsh"));
    pal.Poll();
    EXPECT_EQ(pal.backend->GetLobbyData(lobby, "map"), "marsh");
    ASSERT_EQ(directory.Service().Lobbies().size(), 2u); // the other's waits for the end of its time
    // The host's lobby was created first. Both players are in it once each, so taking it back did
    // not add them a second time.
    EXPECT_EQ(directory.Service().Lobbies()[0].members.size(), 2u);
    EXPECT_EQ(other.backend->GetNumLobbyMembers(otherLobby), 0);
}

// A transport whose service is the test: replies are scripted bytes.
class ScriptedTransport final : public ClientTransport
{
public:
    // Only refers to the script, which has to outlive the transport.
    explicit ScriptedTransport(std::deque<TransportEvent>& script) : m_Script(script) {}
    bool Connect() override
    {
        // Goes in front of the waiting replies, since a backend has to see the connection before
        // any message.
        m_Script.push_front({TransportEvent::Kind::Connected, {}});
        return true;
    }
    // Whatever is sent is dropped and reported as sent, so the replies come from the script alone
    // and may answer requests nobody made.
    bool Send(std::span<const uint8_t>) override { return true; }
    // Counting the calls lets the test see that the backend itself ended the connection.
    void Close() override { ++closes; }
    bool Poll(TransportEvent& event) override
    {
        if (m_Script.empty())
            return false;
        event = std::move(m_Script.front());
        m_Script.pop_front();
        return true;
    }
    int closes = 0;

private:
    std::deque<TransportEvent>& m_Script;
};

TEST(DirectoryLobbyBackendReplies, BadRepliesEndTheConnection)
{
    // Builds replies with the real encoder, so apart from the deliberately cut one they are well
    // formed and wrong only in their timing or kind.
    auto message = [](const ServiceMessage& m) { return TransportEvent{TransportEvent::Kind::Message, Encode(m)}; };
    const TransportEvent signedIn = message(SignInResult{SignInCode::OK});
    LobbyState stranger; // a state for an entering lobby that does not hold this user
    stranger.lobby = kLobbyIdBit | 1;
    stranger.owner = 7;
    stranger.maxMembers = 5;
    // The only member is user 7, while the backend under test signs in as user 1.
    stranger.members = {MemberRecord{7, "seven", 0x0100007F, 1}};
    struct Case
    {
        const char* what;
        std::vector<TransportEvent> replies;
        bool lost;
    };
    // A valid entry message with its last byte removed, so the decoder runs out of data in the
    // final field.
    std::vector<uint8_t> cut = Encode(ServiceMessage(LobbyEntered{kLobbyIdBit | 1, LobbyEnterResponse::Success}));
    cut.pop_back();
    // Answers without a matching request end the connection. A lobby's state or an invitation may
    // arrive unasked, because a state can cross with the user's own leaving and an invitation is
    // always started by someone else.
    const Case cases[] = {
        {"a list nobody asked for", {signedIn, message(ListResult{3, {}})}, true},
        {"a creation nobody asked for", {signedIn, message(LobbyCreated{LobbyCreateResult::OK, kLobbyIdBit | 1})}, true},
        {"an entry nobody asked for", {signedIn, message(LobbyEntered{kLobbyIdBit | 1, LobbyEnterResponse::Success})}, true},
        {"cut short", {signedIn, {TransportEvent::Kind::Message, cut}}, true},
        {"a request's message", {signedIn, {TransportEvent::Kind::Message, Encode(ClientMessage(RequestList{1}))}}, true},
        {"a second sign-in answer", {signedIn, signedIn}, true},
        {"a push before signing in", {message(Invited{kLobbyIdBit | 1, 2})}, true},
        {"the state of a lobby this user left", {signedIn, message(stranger)}, false},
        {"an invitation", {signedIn, message(Invited{kLobbyIdBit | 1, 2})}, false},
    };
    for (const Case& c : cases)
    {
        std::deque<TransportEvent> script(c.replies.begin(), c.replies.end());
        auto transport = std::make_unique<ScriptedTransport>(script);
        // Taken before the transport is moved into the backend; the object itself stays where it
        // is, so its counter can still be read.
        ScriptedTransport& t = *transport;
        std::vector<std::string> log;
        uint64_t now = 0;
        DirectoryLobbyBackend backend(std::move(transport), [&] { return now; },
                                      [&](const std::string& line) { log.push_back(line); });
        backend.Start(LobbyUser{1, "one", 0, {}});
        LobbyRecorder events;
        backend.Poll(events);
        // Ending the connection and logging a warning go together: a tolerated message causes
        // neither.
        EXPECT_EQ(t.closes > 0, c.lost) << c.what;
        EXPECT_EQ(!log.empty(), c.lost) << c.what;
        // Staying signed in takes both a tolerated script and a sign-in answer as its first reply.
        EXPECT_EQ(backend.IsSignedIn(), !c.lost && c.replies.front().bytes == signedIn.bytes) << c.what;
    }
}

TEST(DirectoryLobbyBackendReplies, TheAnnouncedIdentityKeepsTheLimits)
{
    LocalDirectory directory;
    DirectoryLobbyBackend backend(directory.MakeTransport(PeerAddress{0x0100007F, 1}), [] { return uint64_t(0); },
                                  [](const std::string&) {});
    // A list of 300 with a zero, an id carrying kLobbyIdBit and 298 repeats of the same user.
    // Signing in has to succeed even with friends like these.
    std::vector<UserId> friends(300, 5);
    friends[0] = 0;
    friends[1] = kLobbyIdBit | 2;
    // A long name is cut at a character boundary (the euro sign's three bytes stay whole).
    std::string name = std::string(30, 'a') + "\xE2\x82\xAC";
    backend.Start(LobbyUser{1, name, 0, friends});
    // Signed in without a Poll: only the callbacks wait for one, not the link itself.
    EXPECT_TRUE(backend.IsSignedIn());
    backend.CreateLobby(LobbyType::Public, 5);
    LobbyRecorder events;
    backend.Poll(events);
    ASSERT_EQ(events.created.size(), 1u);
    const auto members = backend.GetLobbyMembers(events.created[0].lobby);
    ASSERT_EQ(members.size(), 1u);
    // The name is 30 letters and a three-byte character, 33 bytes in all. Cutting at 31 or 32
    // would split that character, so it is dropped whole and 30 letters remain.
    EXPECT_EQ(members[0].name, std::string(30, 'a'));
}

} // namespace Keystone::Test
