/*
 * Implements the online client on one ClientCore, to which the User, Friends, Networking and
 * Matchmaking objects forward their calls. The core loads the identity and friends first, then
 * sets up peer channels and lobbies where the options ask for them. The caller pumps RunCallbacks:
 * it serves the peer transport, raises its events to registered handlers, then polls the lobby
 * service with the core as receiver. Lobby events also feed member addresses to the transport.
 * Voice takes a separate path, pulled from the capture device and encoded whenever the caller asks
 * for it or stops recording.
 */
#include "platform/online/Client.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/online/detail/ClientCore.h"
#include "platform/online/detail/Log.h"

namespace Keystone::Online
{

namespace Detail
{

namespace
{

// Upper limit in bytes on what one GetVoice call hands out, however large the caller's buffer is.
constexpr std::size_t kMaxVoiceChunk = 1024;
// Two seconds of voice wait at most; older blocks go when nobody reads them.
constexpr std::size_t kMaxVoiceBytes = 2 * kVoiceSampleRate / kVoiceBlockSamples * kVoiceBlockBytes;

} // namespace

// The order matters: the identity names this user to both the transport and the lobby service, and
// the transport must exist before the lobby part reads its port.
ClientCore::ClientCore(ClientOptions options)
{
    m_Identity = LoadIdentity(options.profileFolder);
    m_Friends = LoadFriends(options.profileFolder);
    m_User.reset(new User(*this));
    m_FriendsFace.reset(new Friends(*this));
    // Without an address or a transport factory there are no peer channels. A transport that
    // cannot be created is logged and the client carries on without one, so m_Networking exists
    // exactly when m_Peers was created.
    if (!options.networkAddress.empty() || options.transport)
    {
        PeerTransportOptions peerOptions;
        peerOptions.address = options.networkAddress;
        peerOptions.self = m_Identity.identity.id;
        peerOptions.name = m_Identity.identity.name;
        peerOptions.peerTimeoutMs = options.peerTimeoutMs;
        peerOptions.helloTimeoutMs = options.helloTimeoutMs;
        std::string error;
        m_Peers =
            options.transport ? options.transport(peerOptions) : CreateEnetTransport(peerOptions, error);
        if (m_Peers)
            m_Networking.reset(new Networking(*this));
        else
            Log("no peer channels: " + error);
    }
    if (options.lobbies)
    {
        m_Lobbies = std::move(options.lobbies);
        LobbyUser user;
        user.id = m_Identity.identity.id;
        user.name = m_Identity.identity.name;
        // Port 0 tells other members that this user takes no peer channels; LearnMembers skips
        // such members.
        user.peerPort = m_Peers ? m_Peers->Port() : 0;
        for (const FriendEntry& entry : m_Friends)
            user.friends.push_back(entry.id);
        m_Lobbies->Start(user);
        m_Matchmaking.reset(new Matchmaking(*this));
    }
}

// Lobbies go down before the transport, which then gets up to 250 ms to send what is still queued
// before it is destroyed. The identity is released last.
ClientCore::~ClientCore()
{
    m_Matchmaking.reset();
    m_Lobbies.reset();
    if (m_Peers)
        m_Peers->Flush(250);
    m_Peers.reset();
    ReleaseIdentity(m_Identity);
}

void ClientCore::RunCallbacks()
{
    if (m_Peers)
    {
        // Serve comes first so that events it produces are raised in this same call rather than
        // the next one.
        m_Peers->Serve();
        for (const PeerEvent& event : m_Peers->TakeEvents())
        {
            // Every kind other than Request is reported as a failed connection, so a new event
            // kind needs its own branch here.
            if (event.kind == PeerEvent::Kind::Request)
                m_OnRequest.Raise({event.peer});
            else
                m_OnConnectFail.Raise({event.peer, event.error});
        }
    }
    if (m_Lobbies)
        m_Lobbies->Poll(*this);
}

// Moves captured sound into m_VoiceBytes as encoded blocks. It does nothing unless recording, so
// StopVoiceRecording has to call it before clearing m_Recording. StopVoiceRecording,
// GetAvailableVoice and GetVoice drive it; no thread or timer here does.
void ClientCore::PullVoice()
{
    if (!m_Recording || !m_Capture)
        return;
    int16_t buffer[1024];
    for (;;)
    {
        const int count = m_Capture->Read(buffer, static_cast<int>(std::size(buffer)));
        if (count <= 0)
            break;
        m_CapturedSamples.insert(m_CapturedSamples.end(), buffer, buffer + count);
        // A short read means the device has no more for now, which saves a further read that would
        // return nothing.
        if (count < static_cast<int>(std::size(buffer)))
            break;
    }
    std::size_t used = 0;
    uint8_t block[kVoiceBlockBytes];
    // Encodes whole blocks only and keeps the remainder for the next pull. If a block held 400
    // samples, 1000 captured samples would give two blocks and leave 200 waiting.
    while (m_CapturedSamples.size() - used >= kVoiceBlockSamples)
    {
        EncodeVoiceBlock(m_CapturedSamples.data() + used, m_VoiceStepIndex, block);
        m_VoiceBytes.insert(m_VoiceBytes.end(), block, block + kVoiceBlockBytes);
        used += kVoiceBlockSamples;
    }
    m_CapturedSamples.erase(m_CapturedSamples.begin(),
                            m_CapturedSamples.begin() + static_cast<std::ptrdiff_t>(used));
    // Drops the oldest sound first, a whole block at a time. Both the cap and the queue are
    // multiples of the block size, so the front of the queue stays on a block boundary, which
    // GetVoice relies on.
    while (m_VoiceBytes.size() > kMaxVoiceBytes)
        m_VoiceBytes.erase(m_VoiceBytes.begin(), m_VoiceBytes.begin() + kVoiceBlockBytes);
}

// Tells the transport where the other members of a lobby can be reached, as "host:port". It runs
// on entering and again on each lobby change, so members who join later become known too.
void ClientCore::LearnMembers(LobbyId lobby)
{
    if (!m_Peers || !m_Lobbies)
        return;
    for (const LobbyMember& member : m_Lobbies->GetLobbyMembers(lobby))
    {
        // Skips this user and members without a peer port, as there is nothing to connect to.
        if (member.id == m_Identity.identity.id || member.peerPort == 0)
            continue;
        m_Peers->AddKnown(member.id, member.host + ":" + std::to_string(member.peerPort));
    }
}

void ClientCore::OnLobbyCreated(LobbyCreateResult result, LobbyId lobby)
{
    // Handlers get lobby id 0 for any result other than OK, whatever id came with it.
    m_OnLobbyCreated.Raise({result, result == LobbyCreateResult::OK ? lobby : 0});
}

void ClientCore::OnLobbyEntered(LobbyId lobby, LobbyEnterResponse response)
{
    if (response == LobbyEnterResponse::Success)
    {
        // The transport learns the lobby and its members before the event is raised, so a handler
        // can already address them. A failed entry leaves the transport alone but is still raised.
        if (m_Peers)
            m_Peers->SetLobby(lobby);
        LearnMembers(lobby);
    }
    m_OnLobbyEnter.Raise({lobby, response});
}

void ClientCore::OnLobbyChanged(LobbyId lobby)
{
    LearnMembers(lobby);
}

void ClientCore::OnInvited(LobbyId lobby, UserId from)
{
    // Only users in the friend list loaded at construction can raise a join request; other
    // invitations are logged and dropped.
    const bool isFriend = std::any_of(m_Friends.begin(), m_Friends.end(),
                                      [&](const FriendEntry& entry) { return entry.id == from; });
    if (!isFriend)
    {
        Log("an invitation from " + std::to_string(from) + ", not a friend, ignored");
        return;
    }
    m_OnJoinRequested.Raise({lobby, from});
}

// Delivers a lobby list to the handler bound by SetLobbyListResult. An answer to any other request
// is dropped and leaves m_LastList as it was.
void ClientCore::OnLobbyList(uint64_t requestId, bool failed, const std::vector<LobbyId>& lobbies)
{
    if (requestId != m_BoundList || !m_ListHandler)
        return;
    // Stored before the handler runs, because the handler receives just a count and fetches the
    // ids through GetLobbyByIndex.
    m_LastList = lobbies;
    m_BoundList = 0;
    // The handler is taken out and the binding cleared before the call, so it runs once and may
    // itself bind a new request without that being wiped afterwards.
    auto handler = std::move(m_ListHandler);
    m_ListHandler = nullptr;
    handler(LobbyMatchList{static_cast<uint32_t>(lobbies.size())}, failed);
}

} // namespace Detail

// --- Client --------------------------------------------------------------------------------------

Client::Client() = default;
Client::~Client() = default;

// Returns a client even when peer channels or lobbies could not be set up; callers find out from a
// null GetNetworking or GetMatchmaking.
std::unique_ptr<Client> Client::Start(ClientOptions options)
{
    std::unique_ptr<Client> client(new Client());
    client->m_Core = std::make_unique<Detail::ClientCore>(std::move(options));
    return client;
}

void Client::RunCallbacks()
{
    m_Core->RunCallbacks();
}

User* Client::GetUser()
{
    return m_Core->m_User.get();
}

Friends* Client::GetFriends()
{
    return m_Core->m_FriendsFace.get();
}

// Null when the client has no transport. The Networking methods use m_Peers unchecked, which holds
// because that object is created only after the transport.
Networking* Client::GetNetworking()
{
    return m_Core->m_Networking.get();
}

// Null when the options brought no lobby service; the Matchmaking methods rely on this in the same
// way.
Matchmaking* Client::GetMatchmaking()
{
    return m_Core->m_Matchmaking.get();
}

namespace
{

// Ids come from one counter shared by all the event lists, so an id never stands for two
// registrations of different events.
template <typename T, typename H>
Client::CallbackId Add(Detail::ClientCore& core, H& handlers, std::function<void(const T&)> handler)
{
    const Client::CallbackId id = core.m_NextCallbackId++;
    handlers.list.emplace_back(id, std::move(handler));
    return id;
}

template <typename H>
void Remove(H& handlers, Client::CallbackId id)
{
    auto& list = handlers.list;
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& entry) { return entry.first == id; }),
               list.end());
}

} // namespace

Client::CallbackId Client::OnP2PSessionRequest(std::function<void(const P2PSessionRequest&)> handler)
{
    return Add(*m_Core, m_Core->m_OnRequest, std::move(handler));
}

Client::CallbackId Client::OnP2PSessionConnectFail(std::function<void(const P2PSessionConnectFail&)> handler)
{
    return Add(*m_Core, m_Core->m_OnConnectFail, std::move(handler));
}

Client::CallbackId Client::OnLobbyCreated(std::function<void(const LobbyCreated&)> handler)
{
    return Add(*m_Core, m_Core->m_OnLobbyCreated, std::move(handler));
}

Client::CallbackId Client::OnLobbyEnter(std::function<void(const LobbyEnter&)> handler)
{
    return Add(*m_Core, m_Core->m_OnLobbyEnter, std::move(handler));
}

Client::CallbackId
Client::OnGameLobbyJoinRequested(std::function<void(const GameLobbyJoinRequested&)> handler)
{
    return Add(*m_Core, m_Core->m_OnJoinRequested, std::move(handler));
}

// The id does not say which event it belongs to, so each list is searched; lists without it stay
// unchanged, and an unknown id has no effect.
void Client::Unregister(CallbackId id)
{
    Remove(m_Core->m_OnRequest, id);
    Remove(m_Core->m_OnConnectFail, id);
    Remove(m_Core->m_OnLobbyCreated, id);
    Remove(m_Core->m_OnLobbyEnter, id);
    Remove(m_Core->m_OnJoinRequested, id);
}

// Holds one binding at a time: a second call replaces the first, whose answer is then ignored.
// Bind the handle from RequestLobbyList before its answer is delivered, or OnLobbyList drops that
// answer.
void Client::SetLobbyListResult(CallHandle handle, std::function<void(const LobbyMatchList&, bool)> handler)
{
    m_Core->m_BoundList = handle;
    m_Core->m_ListHandler = std::move(handler);
}

// --- User ----------------------------------------------------------------------------------------

UserId User::GetSteamID() const
{
    return m_Core.m_Identity.identity.id;
}

bool User::IsGuest() const
{
    return m_Core.m_Identity.guest;
}

namespace
{

// The microphone: a tone when the environment names one (machines without a microphone, such as
// the test runs of whole games), else the default capture device.
std::unique_ptr<Platform::Audio::CaptureDevice> OpenVoiceCapture()
{
    using Platform::Audio::CaptureDevice;
    const char* tone = std::getenv(CaptureDevice::kToneEnvironment);
    // An empty variable counts as unset. A value that is not a valid pitch is logged and falls
    // through to the default device.
    if (tone != nullptr && *tone != '\0')
    {
        const int pitch = CaptureDevice::ParseTonePitch(tone);
        if (pitch > 0)
        {
            Detail::Log("the voice is a tone of " + std::to_string(pitch) + " Hz (" +
                        CaptureDevice::kToneEnvironment + ")");
            return CaptureDevice::OpenTone(kVoiceSampleRate, pitch);
        }
        Detail::Log(std::string(CaptureDevice::kToneEnvironment) + " is not a pitch of " +
                    std::to_string(CaptureDevice::kMinTonePitch) + " to " +
                    std::to_string(CaptureDevice::kMaxTonePitch) +
                    " Hz; the default capture device is opened");
    }
    return CaptureDevice::OpenDefault(kVoiceSampleRate);
}

} // namespace

// Opens the device at the first call and keeps it for later recordings. A failed opening is
// remembered and not tried again for this client.
void User::StartVoiceRecording()
{
    if (!m_Core.m_CaptureTried)
    {
        m_Core.m_CaptureTried = true;
        m_Core.m_Capture = OpenVoiceCapture();
        if (!m_Core.m_Capture)
            Detail::Log("no capture device: no voice is recorded");
    }
    // Starting while already recording changes nothing, so voice still waiting to be read is kept.
    if (!m_Core.m_Capture || m_Core.m_Recording)
        return;
    m_Core.m_Capture->Start();
    m_Core.m_Recording = true;
    // A new recording starts clean: encoder step, leftover samples and any unread blocks of the
    // previous recording are discarded.
    m_Core.m_VoiceStepIndex = 0;
    m_Core.m_CapturedSamples.clear();
    m_Core.m_VoiceBytes.clear();
}

void User::StopVoiceRecording()
{
    if (!m_Core.m_Recording)
        return;
    // Collects the last sound while m_Recording is still set. Blocks encoded here remain readable
    // after the stop.
    m_Core.PullVoice();
    m_Core.m_Capture->Stop();
    m_Core.m_Recording = false;
}

VoiceResult User::GetAvailableVoice(uint32_t* compressed)
{
    if (compressed != nullptr)
        *compressed = 0;
    m_Core.PullVoice();
    // Queued voice is reported even after recording stopped; NotRecording appears once the queue
    // is empty.
    if (m_Core.m_VoiceBytes.empty())
        return m_Core.m_Recording ? VoiceResult::NoData : VoiceResult::NotRecording;
    // This is an upper bound for the next GetVoice, which additionally rounds down to whole
    // blocks.
    if (compressed != nullptr)
        *compressed = static_cast<uint32_t>(std::min(m_Core.m_VoiceBytes.size(), Detail::kMaxVoiceChunk));
    return VoiceResult::OK;
}

VoiceResult User::GetVoice(void* destination, uint32_t capacity, uint32_t* written)
{
    if (written != nullptr)
        *written = 0;
    m_Core.PullVoice();
    if (m_Core.m_VoiceBytes.empty())
        return m_Core.m_Recording ? VoiceResult::NoData : VoiceResult::NotRecording;
    const std::size_t room = std::min<std::size_t>(capacity, Detail::kMaxVoiceChunk);
    // Rounds down so that a block is never split between two calls. If blocks were 100 bytes, 1050
    // queued bytes and room for 1024 would give 1000, leaving 50 bytes of room unused.
    const std::size_t bytes =
        std::min(room, m_Core.m_VoiceBytes.size()) / kVoiceBlockBytes * kVoiceBlockBytes;
    // Nothing is removed from the queue here, so the caller can try again with a larger buffer.
    if (bytes == 0 || destination == nullptr)
        return VoiceResult::BufferTooSmall;
    std::copy_n(m_Core.m_VoiceBytes.begin(), bytes, static_cast<uint8_t*>(destination));
    m_Core.m_VoiceBytes.erase(m_Core.m_VoiceBytes.begin(),
                              m_Core.m_VoiceBytes.begin() + static_cast<std::ptrdiff_t>(bytes));
    if (written != nullptr)
        *written = static_cast<uint32_t>(bytes);
    return VoiceResult::OK;
}

VoiceResult User::DecompressVoice(const void* data, uint32_t size, void* destination, uint32_t capacity,
                                  uint32_t* written, uint32_t sampleRate)
{
    if (written != nullptr)
        *written = 0;
    // No resampling is done: the caller must ask for the rate at which voice is recorded.
    if (sampleRate != static_cast<uint32_t>(kVoiceSampleRate))
        return VoiceResult::UnsupportedCodec;
    std::size_t bytes = 0;
    const VoiceResult result = DecodeVoice(static_cast<const uint8_t*>(data), size,
                                           static_cast<int16_t*>(destination), capacity, bytes);
    // Set whatever the result, so check the returned value before using the output.
    if (written != nullptr)
        *written = static_cast<uint32_t>(bytes);
    return result;
}

// --- Friends -------------------------------------------------------------------------------------

const char* Friends::GetPersonaName() const
{
    return m_Core.m_Identity.identity.name.c_str();
}

// Looks at this user first, then the name known to the transport, then the friend list, so a
// connected peer's own name wins over the stored one. Null means the user is unknown. The text
// belongs to the client and must not be freed.
const char* Friends::GetFriendPersonaName(UserId user) const
{
    if (user == m_Core.m_Identity.identity.id)
        return GetPersonaName();
    if (m_Core.m_Peers)
    {
        if (const std::string* name = m_Core.m_Peers->PeerName(user))
            return name->c_str();
    }
    for (const FriendEntry& entry : m_Core.m_Friends)
    {
        if (entry.id == user)
            return entry.name.c_str();
    }
    return nullptr;
}

bool Friends::HasFriend(UserId user, int flags) const
{
    // Immediate friends are the one kind kept here, so flags without that bit match nobody.
    if ((flags & kFriendFlagImmediate) == 0)
        return false;
    return std::any_of(m_Core.m_Friends.begin(), m_Core.m_Friends.end(),
                       [&](const FriendEntry& entry) { return entry.id == user; });
}

// --- Networking ----------------------------------------------------------------------------------

bool Networking::SendP2PPacket(UserId peer, const void* data, uint32_t size, bool reliable, int channel)
{
    return m_Core.m_Peers->Send(peer, data, size, reliable, channel);
}

bool Networking::IsP2PPacketAvailable(uint32_t* size, int channel)
{
    return m_Core.m_Peers->Available(size, channel);
}

bool Networking::ReadP2PPacket(void* destination, uint32_t capacity, uint32_t* size, UserId* sender,
                               int channel)
{
    return m_Core.m_Peers->Read(destination, capacity, size, sender, channel);
}

bool Networking::AcceptP2PSessionWithUser(UserId peer)
{
    return m_Core.m_Peers->Accept(peer);
}

bool Networking::CloseP2PSessionWithUser(UserId peer)
{
    return m_Core.m_Peers->Close(peer);
}

bool Networking::AddKnownPeer(UserId peer, const std::string& address)
{
    return m_Core.m_Peers->AddKnown(peer, address);
}

bool Networking::Flush(uint32_t maxMs)
{
    return m_Core.m_Peers->Flush(maxMs);
}

uint16_t Networking::GetPort() const
{
    return m_Core.m_Peers->Port();
}

// --- Matchmaking ---------------------------------------------------------------------------------

void Matchmaking::CreateLobby(LobbyType type, int32_t maxMembers)
{
    m_Core.m_Lobbies->CreateLobby(type, maxMembers);
}

void Matchmaking::JoinLobby(LobbyId lobby)
{
    m_Core.m_Lobbies->JoinLobby(lobby);
}

void Matchmaking::LeaveLobby(LobbyId lobby)
{
    m_Core.m_Lobbies->LeaveLobby(lobby);
    // Undoes the SetLobby made on entry. The check is needed because lobbies can work without a
    // transport.
    if (m_Core.m_Peers)
        m_Core.m_Peers->SetLobby(0);
}

bool Matchmaking::SetLobbyJoinable(LobbyId lobby, bool joinable)
{
    return m_Core.m_Lobbies->SetLobbyJoinable(lobby, joinable);
}

int32_t Matchmaking::GetNumLobbyMembers(LobbyId lobby) const
{
    return m_Core.m_Lobbies->GetNumLobbyMembers(lobby);
}

UserId Matchmaking::GetLobbyMemberByIndex(LobbyId lobby, int32_t index) const
{
    // Fetches the member list anew on each call, so an index may mean someone else after the lobby
    // changes. Outside the list the result is 0: with three members, index 3 gives 0.
    const std::vector<LobbyMember> members = m_Core.m_Lobbies->GetLobbyMembers(lobby);
    return index >= 0 && static_cast<std::size_t>(index) < members.size() ? members[static_cast<std::size_t>(index)].id
                                                                          : 0;
}

UserId Matchmaking::GetLobbyOwner(LobbyId lobby) const
{
    return m_Core.m_Lobbies->GetLobbyOwner(lobby);
}

std::string Matchmaking::GetLobbyData(LobbyId lobby, const std::string& key) const
{
    return m_Core.m_Lobbies->GetLobbyData(lobby, key);
}

bool Matchmaking::SetLobbyData(LobbyId lobby, const std::string& key, const std::string& value)
{
    return m_Core.m_Lobbies->SetLobbyData(lobby, key, value);
}

CallHandle Matchmaking::RequestLobbyList()
{
    // The same number travels with the request and returns in OnLobbyList, where it is compared
    // with the bound handle.
    const CallHandle handle = m_Core.m_NextCall++;
    m_Core.m_Lobbies->RequestLobbyList(handle);
    return handle;
}

// Reads the list last accepted by OnLobbyList, which stays until another one is accepted; a
// negative or too large index gives 0.
LobbyId Matchmaking::GetLobbyByIndex(int32_t index) const
{
    if (index < 0 || static_cast<std::size_t>(index) >= m_Core.m_LastList.size())
        return 0;
    return m_Core.m_LastList[static_cast<std::size_t>(index)];
}

bool Matchmaking::InviteUserToLobby(LobbyId lobby, UserId invitee)
{
    return m_Core.m_Lobbies->InviteUserToLobby(lobby, invitee);
}

} // namespace Keystone::Online
