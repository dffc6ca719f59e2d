/*
 * Exercises the client's networking over loopback sockets, first between two clients and then
 * between one client and a bare ENet host that sends frames of its own making. Ann and Bob are
 * told each other's address in SetUp, and Pump runs both while callbacks collect requests and
 * failures. Data from a peer not yet accepted is held until the session is accepted or closed. The
 * later tests reuse the fixture with RawPeer in Ann's place, break the order of HELLO and data,
 * the identity check or the limits on waiting packets, and watch how Bob answers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include <enet/enet.h>

#include "platform/online/Client.h"
#include "platform/online/OnlineLog.h"
#include "platform/online/PeerProtocol.h"
#include "tests/support/TempFolder.h"
#include "tests/support/online/Pump.h"
#include "tests/support/online/TestClients.h"

namespace Keystone::Test
{
namespace
{

using namespace Online;

constexpr UserId kAnnId = 1001;
constexpr UserId kBobId = 1002;

// Builds a packet that can be known by its number: the first four bytes hold the number and each
// later byte i is number + i cut to 8 bits. For number 300, byte 4 is 304 - 256 = 48. Sizes below
// 4 are raised to 4 so that the number fits.
std::vector<uint8_t> Numbered(uint32_t number, std::size_t size)
{
    std::vector<uint8_t> bytes(std::max<std::size_t>(size, 4));
    std::memcpy(bytes.data(), &number, 4);
    for (std::size_t i = 4; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(number + i);
    return bytes;
}

struct Received
{
    UserId from = 0;
    std::vector<uint8_t> bytes;
};

// Everything waiting on the channel.
std::vector<Received> ReadAllPackets(Networking& networking, int channel)
{
    std::vector<Received> packets;
    uint32_t size = 0;
    while (networking.IsP2PPacketAvailable(&size, channel))
    {
        Received packet;
        packet.bytes.resize(size);
        uint32_t got = 0;
        // A failed read ends the loop and returns what was gathered so far.
        if (!networking.ReadP2PPacket(packet.bytes.data(), size, &got, &packet.from, channel))
            break;
        packet.bytes.resize(got);
        packets.push_back(std::move(packet));
    }
    return packets;
}

class OnlineNetworking : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetLogHandler(
            [this](const std::string& line)
            {
                // One test sends from four threads, and a line may be logged on whichever thread
                // is running, so m_Log is written and copied under the mutex.
                std::lock_guard<std::mutex> guard(m_LogMutex);
                m_Log += line + "\n";
            });
        m_Ann = Start(kAnnId, "Ann");
        m_Bob = Start(kBobId, "Bob");
        ASSERT_NE(m_Ann->GetNetworking(), nullptr);
        ASSERT_NE(m_Bob->GetNetworking(), nullptr);
        // Both clients must be running before this, as each address is taken from the live client.
        // Without it a send to the other's id is refused, as UnknownAddressFailsToConnect shows.
        m_Ann->GetNetworking()->AddKnownPeer(kBobId, LoopbackAddress(*m_Bob));
        m_Bob->GetNetworking()->AddKnownPeer(kAnnId, LoopbackAddress(*m_Ann));
        m_Bob->OnP2PSessionRequest([this](const P2PSessionRequest& r) { m_Requests.push_back(r.remote); });
        m_Ann->OnP2PSessionConnectFail([this](const P2PSessionConnectFail& f)
                                       { m_AnnFailures.push_back(f); });
        m_Bob->OnP2PSessionConnectFail([this](const P2PSessionConnectFail& f)
                                       { m_BobFailures.push_back(f); });
    }

    void TearDown() override { SetLogHandler(nullptr); }

    std::unique_ptr<Client> Start(UserId id, const std::string& name, uint32_t helloTimeoutMs = 5000)
    {
        TestClientOptions options;
        options.id = id;
        options.name = name;
        // Below the 5000 ms that Pump waits by default, so a peer that does not answer is reported
        // while a test is still waiting for it.
        options.peerTimeoutMs = 2000;
        options.helloTimeoutMs = helloTimeoutMs;
        return StartTestClient(m_Folder.Path(), std::move(options));
    }

    bool Pump(const std::function<bool()>& done, int limitMs = 5000)
    {
        return PumpUntil({m_Ann.get(), m_Bob.get()}, done, limitMs);
    }

    bool Available(Client& client, int channel)
    {
        return client.GetNetworking()->IsP2PPacketAvailable(nullptr, channel);
    }

    // Hands out a copy made under the lock, so a test can search it while lines are still being
    // added.
    std::string Log()
    {
        std::lock_guard<std::mutex> guard(m_LogMutex);
        return m_Log;
    }

    TempFolder m_Folder;
    std::mutex m_LogMutex;
    std::string m_Log;
    std::unique_ptr<Client> m_Ann;
    std::unique_ptr<Client> m_Bob;
    std::vector<UserId> m_Requests;
    std::vector<P2PSessionConnectFail> m_AnnFailures;
    std::vector<P2PSessionConnectFail> m_BobFailures;
};

TEST_F(OnlineNetworking, WholeAndInOrderPerChannel)
{
    // Accepted ahead: more than the 32 packets an unaccepted peer may have waiting come at once.
    ASSERT_TRUE(m_Bob->GetNetworking()->AcceptP2PSessionWithUser(kAnnId));
    Networking& ann = *m_Ann->GetNetworking();
    for (uint32_t i = 0; i < 300; ++i)
    {
        // Sizes lie between 4 and 3003 bytes: packet 100 has 4 + 3700 % 3000 = 704. Multiples of
        // three go on channel 1, which makes 100 of the 300, and the rest on channel 0.
        const auto bytes = Numbered(i, 4 + (i * 37) % 3000);
        ASSERT_TRUE(
            ann.SendP2PPacket(kBobId, bytes.data(), static_cast<uint32_t>(bytes.size()), true, i % 3 == 0));
    }
    std::vector<Received> channel0;
    std::vector<Received> channel1;
    ASSERT_TRUE(Pump(
        [&]
        {
            for (auto& p : ReadAllPackets(*m_Bob->GetNetworking(), 0))
                channel0.push_back(std::move(p));
            for (auto& p : ReadAllPackets(*m_Bob->GetNetworking(), 1))
                channel1.push_back(std::move(p));
            return channel0.size() + channel1.size() == 300;
        }));
    ASSERT_EQ(channel1.size(), 100u);
    uint32_t expected0 = 0;
    uint32_t expected1 = 0;
    for (const auto& [packets, channel] : {std::pair{&channel0, 0}, std::pair{&channel1, 1}})
    {
        for (const Received& p : *packets)
        {
            uint32_t& expected = channel == 0 ? expected0 : expected1;
            // Steps to the next number that was sent on this channel. On channel 0, after packet 2
            // expected is 3, a multiple of three, so it moves on to 4. On channel 1, after packet
            // 0 it passes 1 and 2 and stops at 3.
            while (expected % 3 == 0 ? channel != 1 : channel != 0)
                ++expected;
            EXPECT_EQ(p.from, kAnnId);
            EXPECT_EQ(p.bytes, Numbered(expected, 4 + (expected * 37) % 3000)) << "packet " << expected;
            ++expected;
        }
    }
    // Accepting ahead means that no request is raised at all.
    EXPECT_TRUE(m_Requests.empty());
    // Bob's HELLO named him to Ann.
    EXPECT_STREQ(m_Ann->GetFriends()->GetFriendPersonaName(kBobId), "Bob");
    EXPECT_STREQ(m_Bob->GetFriends()->GetFriendPersonaName(kAnnId), "Ann");
}

TEST_F(OnlineNetworking, BothOpeningAtOnceLoseNothing)
{
    // Each side opens a link to the other before either is greeted; one link stays, and what
    // each sent arrives whole and in order.
    for (uint32_t i = 0; i < 200; ++i)
    {
        const auto bytes = Numbered(i, 8);
        ASSERT_TRUE(m_Ann->GetNetworking()->SendP2PPacket(kBobId, bytes.data(), 8, true, 0));
        ASSERT_TRUE(m_Bob->GetNetworking()->SendP2PPacket(kAnnId, bytes.data(), 8, true, 0));
    }
    std::vector<Received> atAnn;
    std::vector<Received> atBob;
    ASSERT_TRUE(Pump(
        [&]
        {
            for (auto& p : ReadAllPackets(*m_Ann->GetNetworking(), 0))
                atAnn.push_back(std::move(p));
            for (auto& p : ReadAllPackets(*m_Bob->GetNetworking(), 0))
                atBob.push_back(std::move(p));
            return atAnn.size() == 200 && atBob.size() == 200;
        }))
        << atAnn.size() << " " << atBob.size();
    // Both lists hold exactly 200 packets once the wait has passed, so position i must hold number
    // i. A lost, doubled or swapped packet would show here.
    for (uint32_t i = 0; i < 200; ++i)
    {
        EXPECT_EQ(atAnn[i].bytes, Numbered(i, 8));
        EXPECT_EQ(atBob[i].bytes, Numbered(i, 8));
    }
    // Giving up one of the two links is not reported to either side as a failure.
    EXPECT_TRUE(m_AnnFailures.empty());
    EXPECT_TRUE(m_BobFailures.empty());
}

TEST_F(OnlineNetworking, RequestOnceDataHeldUntilAcceptedDroppedOnClose)
{
    Networking& ann = *m_Ann->GetNetworking();
    const uint8_t first[] = {1};
    ann.SendP2PPacket(kBobId, first, 1, true, 0);
    ASSERT_TRUE(Pump([&] { return !m_Requests.empty(); }));
    const uint8_t second[] = {2};
    ann.SendP2PPacket(kBobId, second, 1, true, 0);
    ann.Flush();
    // The condition is never met, so this simply runs both clients for 50 ms. That gives the
    // second packet time to arrive, and the checks below then show that it raised no second
    // request and is not readable.
    Pump([] { return false; }, 50);
    EXPECT_EQ(m_Requests.size(), 1u);
    EXPECT_FALSE(Available(*m_Bob, 0));
    // Closing drops what waited; nothing is read afterwards.
    EXPECT_TRUE(m_Bob->GetNetworking()->CloseP2PSessionWithUser(kAnnId));
    EXPECT_FALSE(Available(*m_Bob, 0));
    // Ann hears the channel end.
    ASSERT_TRUE(Pump([&] { return !m_AnnFailures.empty(); }));
    EXPECT_EQ(m_AnnFailures[0].remote, kBobId);
}

TEST_F(OnlineNetworking, AcceptedRequestDeliversInOrder)
{
    Networking& ann = *m_Ann->GetNetworking();
    for (uint8_t i = 0; i < 5; ++i)
        ann.SendP2PPacket(kBobId, &i, 1, true, 0);
    // The request proves only that the first packet arrived. The flush and the 50 ms of pumping
    // let the others come in before Bob accepts, so the test covers packets that are held and then
    // released.
    ASSERT_TRUE(Pump([&] { return !m_Requests.empty(); }));
    ann.Flush();
    Pump([] { return false; }, 50);
    m_Bob->GetNetworking()->AcceptP2PSessionWithUser(kAnnId);
    std::vector<Received> got;
    ASSERT_TRUE(Pump(
        [&]
        {
            for (auto& p : ReadAllPackets(*m_Bob->GetNetworking(), 0))
                got.push_back(std::move(p));
            return got.size() == 5;
        }));
    for (uint8_t i = 0; i < 5; ++i)
        EXPECT_EQ(got[i].bytes, std::vector<uint8_t>{i});
}

TEST_F(OnlineNetworking, SmallCapacityDropsThePacket)
{
    m_Bob->GetNetworking()->AcceptP2PSessionWithUser(kAnnId);
    const std::vector<uint8_t> big(100, 7);
    const std::vector<uint8_t> small(10, 8);
    m_Ann->GetNetworking()->SendP2PPacket(kBobId, big.data(), 100, true, 0);
    m_Ann->GetNetworking()->SendP2PPacket(kBobId, small.data(), 10, true, 0);
    // Waits until the packet of 100 bytes is next on the channel. It was sent first, so the small
    // one stands behind it.
    ASSERT_TRUE(Pump(
        [&]
        {
            uint32_t size = 0;
            return m_Bob->GetNetworking()->IsP2PPacketAvailable(&size, 0) && size == 100;
        }));
    std::vector<uint8_t> buffer(64, 0);
    uint32_t size = 0;
    UserId sender = 0;
    // A buffer of 64 cannot take 100 bytes: the read fails, leaves the buffer as it was and
    // removes the packet. The packet of 10 bytes is therefore the next one read.
    EXPECT_FALSE(m_Bob->GetNetworking()->ReadP2PPacket(buffer.data(), 64, &size, &sender, 0));
    EXPECT_EQ(buffer, std::vector<uint8_t>(64, 0)); // nothing written past, nothing at all
    EXPECT_NE(Log().find("dropped"), std::string::npos);
    ASSERT_TRUE(Pump([&] { return Available(*m_Bob, 0); }));
    EXPECT_TRUE(m_Bob->GetNetworking()->ReadP2PPacket(buffer.data(), 64, &size, &sender, 0));
    EXPECT_EQ(size, 10u);
    // One packet was dropped and the other read, so nothing is left.
    EXPECT_FALSE(m_Bob->GetNetworking()->ReadP2PPacket(buffer.data(), 64, &size, &sender, 0));
}

TEST_F(OnlineNetworking, LargestPacketWholeLargerRefused)
{
    std::vector<uint8_t> largest(kMaxPacketSize);
    for (std::size_t i = 0; i < largest.size(); ++i)
        largest[i] = static_cast<uint8_t>(i * 7);
    Networking& ann = *m_Ann->GetNetworking();
    // The length given is one more than the vector holds, so the refusal has to come before any of
    // the bytes are read.
    EXPECT_FALSE(ann.SendP2PPacket(kBobId, largest.data(), kMaxPacketSize + 1, true, 0));
    EXPECT_FALSE(ann.SendP2PPacket(kBobId, largest.data(), 10, true, 2));
    ASSERT_TRUE(ann.SendP2PPacket(kBobId, largest.data(), kMaxPacketSize, true, 0));
    ASSERT_TRUE(Pump([&] { return !m_Requests.empty(); }));
    m_Bob->GetNetworking()->AcceptP2PSessionWithUser(kAnnId);
    std::vector<Received> got;
    ASSERT_TRUE(Pump(
        [&]
        {
            // Assigned, not appended: one packet is expected, and the wait ends in the first round
            // that yields any.
            got = ReadAllPackets(*m_Bob->GetNetworking(), 0);
            return !got.empty();
        }));
    EXPECT_EQ(got[0].bytes, largest);
}

TEST_F(OnlineNetworking, UnknownAddressFailsToConnect)
{
    const uint8_t byte = 1;
    // An id without an address fails at once, yet its failure callback still comes through
    // RunCallbacks. An id with an address is taken for sending and fails later by timeout, hence
    // two failures in this order.
    EXPECT_FALSE(m_Ann->GetNetworking()->SendP2PPacket(4242, &byte, 1, true, 0));
    m_Ann->GetNetworking()->AddKnownPeer(4343, "127.0.0.1:9"); // nobody answers there
    EXPECT_TRUE(m_Ann->GetNetworking()->SendP2PPacket(4343, &byte, 1, true, 0));
    ASSERT_TRUE(Pump([&] { return m_AnnFailures.size() == 2; }, 8000));
    EXPECT_EQ(m_AnnFailures[0].remote, 4242u);
    EXPECT_EQ(m_AnnFailures[1].remote, 4343u);
    EXPECT_EQ(m_AnnFailures[1].error, P2PError::Timeout);
}

TEST_F(OnlineNetworking, CallbacksOnlyInsideRunCallbacks)
{
    const uint8_t byte = 1;
    m_Ann->GetNetworking()->SendP2PPacket(kBobId, &byte, 1, true, 0);
    // Flush is called here but no client's RunCallbacks, so the request may not be raised until
    // Pump runs.
    for (int i = 0; i < 20; ++i)
        m_Ann->GetNetworking()->Flush(10);
    EXPECT_TRUE(m_Requests.empty());
    ASSERT_TRUE(Pump([&] { return !m_Requests.empty(); }));
}

TEST_F(OnlineNetworking, SendsFromFourThreadsDuringCallbacks)
{
    m_Bob->GetNetworking()->AcceptP2PSessionWithUser(kAnnId);
    constexpr int kThreads = 4;
    constexpr uint32_t kEach = 120; // within the 512 a peer may have waiting
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                for (uint32_t i = 0; i < kEach; ++i)
                {
                    // The upper 16 bits carry the thread and the lower 16 its count: packet 5 of
                    // thread 2 is 0x00020005. kEach must stay within 16 bits or the two would run
                    // together.
                    const uint32_t tagged = (static_cast<uint32_t>(t) << 16) | i;
                    // A refused send is tried again with the same number, so a thread's numbers
                    // are neither skipped nor swapped.
                    while (!m_Ann->GetNetworking()->SendP2PPacket(kBobId, &tagged, 4, true, 0))
                        std::this_thread::yield();
                }
                finished.fetch_add(1);
            });
    }
    std::map<uint32_t, uint32_t> next;
    std::size_t total = 0;
    bool ordered = true;
    // The outcome is kept and checked after the joins. An ASSERT here would return with the
    // threads still joinable, and destroying a joinable std::thread ends the program.
    const bool all = Pump(
        [&]
        {
            for (const Received& p : ReadAllPackets(*m_Bob->GetNetworking(), 0))
            {
                uint32_t tagged = 0;
                std::memcpy(&tagged, p.bytes.data(), 4);
                // next holds the number due from each thread and starts at 0 for a new one. Order
                // is checked within each thread only, as the four interleave freely.
                ordered = ordered && (tagged & 0xFFFF) == next[tagged >> 16]++;
                ++total;
            }
            // Waiting for finished as well means that each sender has left its loop before the
            // pumping stops.
            return total == kThreads * kEach && finished.load() == kThreads;
        },
        20000);
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_TRUE(all) << total << " " << Log();
    EXPECT_TRUE(ordered);
}

// --- Peers that do not play by the rules, played by a bare ENet host ------------------------------

class RawPeer
{
public:
    // Opens an ENet host on a free loopback port, with room for one peer and two channels, and
    // starts to connect to targetPort. The link is not up on return: Serve has to run, and the
    // other side too, until m_Connected is set.
    explicit RawPeer(uint16_t targetPort)
    {
        enet_initialize();
        ENetAddress local{};
        local.host = ENET_HOST_ANY;
        enet_address_set_host_ip(&local, "127.0.0.1");
        local.port = 0;
        m_Host = enet_host_create(&local, 1, 2, 0, 0);
        ENetAddress bound{};
        // Port 0 let the system choose, so the port in use is read back from the socket. Address()
        // needs it to register this peer with Bob.
        enet_socket_get_address(m_Host->socket, &bound);
        m_Port = bound.port;
        ENetAddress target{};
        enet_address_set_host_ip(&target, "127.0.0.1");
        target.port = targetPort;
        m_Peer = enet_host_connect(m_Host, &target, 2, 1);
    }
    ~RawPeer()
    {
        // Closes the host and its socket before ENet itself is shut down.
        enet_host_destroy(m_Host);
        enet_deinitialize();
    }

    std::string Address() const { return "127.0.0.1:" + std::to_string(m_Port); }

    // Sends the bytes as they stand, without checking that they form a valid frame. ENet copies
    // them into its packet, so the caller's vector need not outlive the call, and the flush sends
    // them without waiting for the next Serve.
    void Send(const std::vector<uint8_t>& bytes, int channel = 0)
    {
        enet_peer_send(m_Peer, static_cast<enet_uint8>(channel),
                       enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE));
        enet_host_flush(m_Host);
    }

    // Serves the host once; true while connected.
    void Serve()
    {
        ENetEvent event;
        // A timeout of 0 returns at once when nothing is waiting, so this can share a thread with
        // Bob's pumping. A received packet belongs to the receiver and has to be destroyed here.
        while (enet_host_service(m_Host, &event, 0) > 0)
        {
            if (event.type == ENET_EVENT_TYPE_CONNECT)
                m_Connected = true;
            else if (event.type == ENET_EVENT_TYPE_DISCONNECT)
                m_Disconnected = true;
            else if (event.type == ENET_EVENT_TYPE_RECEIVE)
                enet_packet_destroy(event.packet);
        }
    }

    // Serve only ever sets these two. m_Connected stays true after the link ends, so ask
    // m_Disconnected whether the peer was cut off.
    bool m_Connected = false;
    bool m_Disconnected = false;

private:
    ENetHost* m_Host = nullptr;
    ENetPeer* m_Peer = nullptr;
    uint16_t m_Port = 0;
};

// Builds a data frame: a header of kFrameHeaderSize bytes that begins with the frame's kind, then
// size bytes of payload. The remaining header bytes take the fill value too.
std::vector<uint8_t> DataFrame(std::size_t size, uint8_t fill = 0)
{
    std::vector<uint8_t> frame(kFrameHeaderSize + size, fill);
    frame[0] = kFrameData;
    return frame;
}

// Sets Bob against raw peers. The inherited SetUp still starts Ann, whose id and address one test
// relies on, but PumpRaw does not run her.
class OnlineHostilePeers : public OnlineNetworking
{
protected:
    // Serves the raw host each time the condition is tested. Its connects and disconnects are
    // noticed only in Serve, so under the plain Pump neither flag would change.
    bool PumpRaw(RawPeer& raw, const std::function<bool()>& done, int limitMs = 5000)
    {
        return PumpUntil(
            {m_Bob.get()},
            [&]
            {
                raw.Serve();
                return done();
            },
            limitMs);
    }

    // A raw peer that said HELLO as `claimed`.
    std::unique_ptr<RawPeer> Greeted(UserId claimed, bool knownHere)
    {
        // With knownHere the peer's real address is registered for the claimed id, and this has to
        // happen before the HELLO goes out, as Bob checks the id against it. Without it the claim
        // has no matching address and Bob cuts the link.
        auto raw = std::make_unique<RawPeer>(m_Bob->GetNetworking()->GetPort());
        if (knownHere)
            m_Bob->GetNetworking()->AddKnownPeer(claimed, raw->Address());
        EXPECT_TRUE(PumpRaw(*raw, [&] { return raw->m_Connected; }));
        Hello hello;
        hello.user = claimed;
        hello.name = "Raw";
        raw->Send(WriteHello(hello));
        return raw;
    }
};

TEST_F(OnlineHostilePeers, DataBeforeHelloCutsOff)
{
    RawPeer raw(m_Bob->GetNetworking()->GetPort());
    ASSERT_TRUE(PumpRaw(raw, [&] { return raw.m_Connected; }));
    raw.Send(DataFrame(8));
    EXPECT_TRUE(PumpRaw(raw, [&] { return raw.m_Disconnected; }));
    // The link ends before the peer is accepted as anyone, so the game hears of no request.
    EXPECT_TRUE(m_Requests.empty());
    EXPECT_NE(Log().find("cut off"), std::string::npos);
}

TEST_F(OnlineHostilePeers, LyingAboutTheIdCutsOff)
{
    // Ann's id, claimed from another address.
    auto liar = Greeted(kAnnId, false);
    // Data sent behind the false HELLO must not raise a request either, which the last check
    // confirms.
    liar->Send(DataFrame(8));
    EXPECT_TRUE(PumpRaw(*liar, [&] { return liar->m_Disconnected; }));
    // An id nobody gave an address for.
    auto stranger = Greeted(777, false);
    EXPECT_TRUE(PumpRaw(*stranger, [&] { return stranger->m_Disconnected; }));
    EXPECT_TRUE(m_Requests.empty());
}

TEST_F(OnlineHostilePeers, MalformedHelloAndSilenceCutOff)
{
    RawPeer raw(m_Bob->GetNetworking()->GetPort());
    ASSERT_TRUE(PumpRaw(raw, [&] { return raw.m_Connected; }));
    Hello hello;
    hello.user = 5;
    hello.name = "X";
    std::vector<uint8_t> bad = WriteHello(hello);
    bad.back() = 0x01; // a control character in the name
    raw.Send(bad);
    EXPECT_TRUE(PumpRaw(raw, [&] { return raw.m_Disconnected; }));

    // A new Bob with a HELLO timeout of 100 ms, not 5000, so the silent peer is cut off well
    // within the wait. He has none of the callbacks or known addresses that SetUp gave the first
    // Bob, and the silent peer must take its port from him.
    m_Bob = Start(kBobId, "Bob", 100);
    RawPeer silent(m_Bob->GetNetworking()->GetPort());
    ASSERT_TRUE(PumpRaw(silent, [&] { return silent.m_Connected; }));
    EXPECT_TRUE(PumpRaw(silent, [&] { return silent.m_Disconnected; }));
    EXPECT_NE(Log().find("no HELLO in time"), std::string::npos);
}

TEST_F(OnlineHostilePeers, FloodBeforeAcceptanceCutsOff)
{
    auto raw = Greeted(555, true);
    // 40 frames exceed the 32 packets that an unaccepted peer may have waiting.
    for (int i = 0; i < 40; ++i)
        raw->Send(DataFrame(16));
    EXPECT_TRUE(PumpRaw(*raw, [&] { return raw->m_Disconnected; }));
    EXPECT_EQ(m_Requests, std::vector<UserId>{555});
    ASSERT_EQ(m_BobFailures.size(), 1u);
    EXPECT_EQ(m_BobFailures[0].error, P2PError::Refused);
    // The packets that were held go with the link.
    EXPECT_FALSE(Available(*m_Bob, 0));
}

TEST_F(OnlineHostilePeers, FloodOfAnAcceptedPeerCutsOff)
{
    // Accepts from inside the request, so the peer meets the limit for accepted peers and not the
    // lower one.
    m_Bob->OnP2PSessionRequest([this](const P2PSessionRequest& r)
                               { m_Bob->GetNetworking()->AcceptP2PSessionWithUser(r.remote); });
    auto raw = Greeted(556, true);
    // More than the 512 packets a peer may have waiting. Nothing reads them while Bob is pumped,
    // so they pile up until he cuts the link.
    for (int i = 0; i < 600; ++i)
        raw->Send(DataFrame(16));
    EXPECT_TRUE(PumpRaw(*raw, [&] { return raw->m_Disconnected; }));
    ASSERT_EQ(m_BobFailures.size(), 1u);
    EXPECT_FALSE(Available(*m_Bob, 0));
}

TEST_F(OnlineHostilePeers, OversizedFrameNeverArrives)
{
    m_Bob->OnP2PSessionRequest([this](const P2PSessionRequest& r)
                               { m_Bob->GetNetworking()->AcceptP2PSessionWithUser(r.remote); });
    auto raw = Greeted(557, true);
    raw->Send(DataFrame(kMaxPacketSize + 1));
    // The small frame uses channel 1 so that the wait can end on it while channel 0 is checked to
    // be empty.
    raw->Send(DataFrame(4), 1);
    ASSERT_TRUE(PumpRaw(*raw, [&] { return Available(*m_Bob, 1); }));
    uint32_t size = 0;
    EXPECT_FALSE(m_Bob->GetNetworking()->IsP2PPacketAvailable(&size, 0));
}

} // namespace
} // namespace Keystone::Test
