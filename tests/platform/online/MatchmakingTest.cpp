/*
 * Drives lobby creation, listing, joining, invitations and leaving through three clients that
 * share one directory in memory. Host and Friend name each other as friends and Stranger names
 * nobody, so the tests can compare what friendship permits. A request goes to a client's
 * Matchmaking, and its answer comes back as a callback while the clients run their callbacks. The
 * fixture appends creations and entries to m_Created and m_Entered, which the tests read by order
 * of arrival.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/online/Client.h"
#include "platform/online/OnlineLog.h"
#include "tests/support/TempFolder.h"
#include "tests/support/online/MemoryLobbies.h"
#include "tests/support/online/Pump.h"
#include "tests/support/online/TestClients.h"

namespace Keystone::Test
{
namespace
{

using namespace Online;

constexpr UserId kHostId = 2001;
constexpr UserId kFriendId = 2002;
constexpr UserId kStrangerId = 2003;

class OnlineMatchmaking : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Swallows the log lines during the test; TearDown sets the handler back to null.
        SetLogHandler([](const std::string&) {});
        // The last argument is the friends text, one id and name to a line. 2002 is kFriendId and
        // 2001 is kHostId, so the friendship is stated on both sides.
        m_Host = Start(kHostId, "Host", "2002 Friend\n");
        m_Friend = Start(kFriendId, "Friend", "2001 Host\n");
        m_Stranger = Start(kStrangerId, "Stranger", "");
        for (auto* client : {m_Host.get(), m_Friend.get(), m_Stranger.get()})
        {
            client->OnLobbyCreated([this](const LobbyCreated& c) { m_Created.push_back(c); });
            // The client pointer is captured by value, so each entry records whose it is: all
            // three clients share the one list.
            client->OnLobbyEnter([this, client](const LobbyEnter& e) { m_Entered.push_back({client, e}); });
        }
    }
    void TearDown() override { SetLogHandler(nullptr); }

    std::unique_ptr<Client> Start(UserId id, const std::string& name, const std::string& friends)
    {
        TestClientOptions options;
        options.id = id;
        options.name = name;
        options.friends = friends;
        // Each client gets a backend of its own from the same directory, which is how a lobby made
        // by one can be seen by the others.
        options.lobbies = m_Directory.MakeBackend();
        return StartTestClient(m_Folder.Path(), std::move(options));
    }

    bool Pump(const std::function<bool()>& done)
    {
        return PumpUntil({m_Host.get(), m_Friend.get(), m_Stranger.get()}, done);
    }

    // Creates the lobby as Host and waits for Host's own entry, so m_Entered holds one element on
    // return and the tests count later joins from two. Call it before anything else enters a
    // lobby, as the wait is for a size of exactly 1. Returns 0 when no LobbyCreated arrived.
    LobbyId CreateFriendsLobby()
    {
        m_Host->GetMatchmaking()->CreateLobby(LobbyType::FriendsOnly, 5);
        EXPECT_TRUE(Pump([&] { return m_Entered.size() == 1; }));
        return m_Created.empty() ? 0 : m_Created[0].lobby;
    }

    // The lobbies a client's list shows, through the call result.
    std::vector<LobbyId> List(Client& client)
    {
        Matchmaking& mm = *client.GetMatchmaking();
        mm.AddRequestLobbyListDistanceFilter(1);
        bool answered = false;
        uint32_t count = 0;
        client.SetLobbyListResult(mm.RequestLobbyList(),
                                  [&](const LobbyMatchList& list, bool failure)
                                  {
                                      // A failed request leaves answered false, so the wait below
                                      // runs out and is reported as a test failure instead of
                                      // passing for an empty list.
                                      answered = !failure;
                                      count = list.lobbiesMatching;
                                  });
        EXPECT_TRUE(Pump([&] { return answered; }));
        std::vector<LobbyId> ids;
        for (uint32_t i = 0; i < count; ++i)
            ids.push_back(mm.GetLobbyByIndex(static_cast<int32_t>(i)));
        return ids;
    }

    // Members are destroyed in reverse order, so the clients go before the folder and the
    // directory they were started with.
    TempFolder m_Folder;
    MemoryLobbyDirectory m_Directory;
    std::unique_ptr<Client> m_Host;
    std::unique_ptr<Client> m_Friend;
    std::unique_ptr<Client> m_Stranger;
    std::vector<LobbyCreated> m_Created;
    std::vector<std::pair<Client*, LobbyEnter>> m_Entered;
};

TEST_F(OnlineMatchmaking, CreateEntersTheCreatorInsideRunCallbacksOnly)
{
    m_Host->GetMatchmaking()->CreateLobby(LobbyType::Public, 5);
    // The answer is not reported from within CreateLobby, even with a directory in memory. One
    // RunCallbacks then brings both the creation and the creator's entry.
    EXPECT_TRUE(m_Created.empty());
    m_Host->RunCallbacks();
    ASSERT_EQ(m_Created.size(), 1u);
    EXPECT_EQ(m_Created[0].result, LobbyCreateResult::OK);
    ASSERT_EQ(m_Entered.size(), 1u);
    EXPECT_EQ(m_Entered[0].first, m_Host.get());
    EXPECT_EQ(m_Entered[0].second.lobby, m_Created[0].lobby);
    EXPECT_EQ(m_Entered[0].second.response, LobbyEnterResponse::Success);
    Matchmaking& mm = *m_Host->GetMatchmaking();
    const LobbyId lobby = m_Created[0].lobby;
    EXPECT_EQ(mm.GetLobbyOwner(lobby), kHostId);
    EXPECT_EQ(mm.GetNumLobbyMembers(lobby), 1);
    EXPECT_TRUE(mm.SetLobbyData(lobby, "map", "m01"));
    EXPECT_EQ(mm.GetLobbyData(lobby, "map"), "m01");
    // A key that was not set reads as an empty string, whereas writing under a malformed key is
    // refused.
    EXPECT_EQ(mm.GetLobbyData(lobby, "missing"), "");
    EXPECT_FALSE(mm.SetLobbyData(lobby, "bad key!", "x"));
}

TEST_F(OnlineMatchmaking, FriendsOnlyListedAndJoinableByFriends)
{
    const LobbyId lobby = CreateFriendsLobby();
    ASSERT_NE(lobby, 0u);
    m_Host->GetMatchmaking()->SetLobbyData(lobby, "name", "Host's game");
    EXPECT_EQ(List(*m_Friend), std::vector<LobbyId>{lobby});
    // The friend can read the lobby's data from the listing, before joining.
    EXPECT_EQ(m_Friend->GetMatchmaking()->GetLobbyData(lobby, "name"), "Host's game");
    EXPECT_TRUE(List(*m_Stranger).empty());
    // A refused join raises a LobbyEnter too and so takes a place in m_Entered: index 0 is the
    // creator, 1 the stranger and 2 the friend.
    m_Stranger->GetMatchmaking()->JoinLobby(lobby);
    ASSERT_TRUE(Pump([&] { return m_Entered.size() == 2; }));
    EXPECT_EQ(m_Entered[1].second.response, LobbyEnterResponse::NotAllowed);
    m_Friend->GetMatchmaking()->JoinLobby(lobby);
    ASSERT_TRUE(Pump([&] { return m_Entered.size() == 3; }));
    EXPECT_EQ(m_Entered[2].second.response, LobbyEnterResponse::Success);
    EXPECT_EQ(m_Host->GetMatchmaking()->GetNumLobbyMembers(lobby), 2);
    // Only the owner describes the lobby.
    EXPECT_FALSE(m_Friend->GetMatchmaking()->SetLobbyData(lobby, "name", "mine"));
    EXPECT_FALSE(m_Friend->GetMatchmaking()->SetLobbyJoinable(lobby, false));
    EXPECT_TRUE(m_Host->GetMatchmaking()->SetLobbyJoinable(lobby, false));
}

TEST_F(OnlineMatchmaking, ListResultRebindingDropsTheOldAnswer)
{
    Matchmaking& mm = *m_Friend->GetMatchmaking();
    int first = 0;
    int second = 0;
    m_Friend->SetLobbyListResult(mm.RequestLobbyList(), [&](const LobbyMatchList&, bool) { ++first; });
    // Bound before any callbacks have run, this replaces the first handler. The first request's
    // answer is then dropped, not passed to the new handler, so second ends at 1.
    m_Friend->SetLobbyListResult(mm.RequestLobbyList(), [&](const LobbyMatchList&, bool) { ++second; });
    ASSERT_TRUE(Pump([&] { return second == 1; }));
    EXPECT_EQ(first, 0);
    // With the directory down, a list request still reaches its handler, with the failure flag
    // set. A creation is answered with NoDirectory and no entry follows it.
    m_Directory.SetDown(true);
    bool failure = false;
    m_Friend->SetLobbyListResult(mm.RequestLobbyList(), [&](const LobbyMatchList&, bool f) { failure = f; });
    ASSERT_TRUE(Pump([&] { return failure; }));
    m_Host->GetMatchmaking()->CreateLobby(LobbyType::Public, 5);
    ASSERT_TRUE(Pump([&] { return !m_Created.empty(); }));
    EXPECT_EQ(m_Created[0].result, LobbyCreateResult::NoDirectory);
    EXPECT_TRUE(m_Entered.empty());
}

TEST_F(OnlineMatchmaking, InvitationFromAFriendRaisesTheJoinRequest)
{
    const LobbyId lobby = CreateFriendsLobby();
    std::vector<GameLobbyJoinRequested> requests;
    // Both handlers fill the same list, so its final size of 1 also covers the stranger, whose
    // invitation was refused.
    m_Friend->OnGameLobbyJoinRequested([&](const GameLobbyJoinRequested& r) { requests.push_back(r); });
    m_Stranger->OnGameLobbyJoinRequested([&](const GameLobbyJoinRequested& r) { requests.push_back(r); });
    EXPECT_TRUE(m_Host->GetMatchmaking()->InviteUserToLobby(lobby, kFriendId));
    EXPECT_FALSE(m_Host->GetMatchmaking()->InviteUserToLobby(lobby, kStrangerId));
    ASSERT_TRUE(Pump([&] { return !requests.empty(); }));
    EXPECT_EQ(requests[0].lobby, lobby);
    EXPECT_EQ(requests[0].friendId, kHostId);
    EXPECT_EQ(requests.size(), 1u);
}

TEST_F(OnlineMatchmaking, MembersReachEachOtherByTheLobbysAddresses)
{
    const LobbyId lobby = CreateFriendsLobby();
    m_Friend->GetMatchmaking()->JoinLobby(lobby);
    ASSERT_TRUE(Pump([&] { return m_Entered.size() == 2; }));
    std::vector<UserId> requests;
    m_Host->OnP2PSessionRequest(
        [&](const P2PSessionRequest& r)
        {
            requests.push_back(r.remote);
            // Accepting inside the callback releases the packet that raised the request, which the
            // wait below depends on.
            m_Host->GetNetworking()->AcceptP2PSessionWithUser(r.remote);
        });
    const uint8_t hello[] = {'h', 'i'};
    // No AddKnownPeer: the friend knows the host's address from the lobby, and the host checks
    // the friend's HELLO against the lobby's record.
    ASSERT_TRUE(m_Friend->GetNetworking()->SendP2PPacket(kHostId, hello, 2, true, 0));
    ASSERT_TRUE(Pump([&] { return m_Host->GetNetworking()->IsP2PPacketAvailable(nullptr, 0); }));
    EXPECT_EQ(requests, std::vector<UserId>{kFriendId});
    // Ownership passes to the earliest member when the owner leaves; an empty lobby goes.
    m_Host->GetMatchmaking()->LeaveLobby(lobby);
    // Read without pumping in between: the friend sees the new owner as soon as LeaveLobby has
    // returned.
    EXPECT_EQ(m_Friend->GetMatchmaking()->GetLobbyOwner(lobby), kFriendId);
    m_Friend->GetMatchmaking()->LeaveLobby(lobby);
    EXPECT_EQ(m_Directory.LobbyCount(), 0u);
}

} // namespace
} // namespace Keystone::Test
