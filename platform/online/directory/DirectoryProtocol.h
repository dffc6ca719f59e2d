// The lobby directory's messages: their kinds, fields, codes and limits, and the codec both ends
// use. Every message is one ENet packet on channel 0, sent reliably: a kind byte, then the fields,
// little-endian, strings as a u8 length and the bytes. PROTOCOL.md beside this file is the
// reference. Decoding checks every length and limit: whatever it returns keeps them all.
#pragma once

#include "platform/online/LobbyBackend.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace Keystone::Online::Directory
{

constexpr uint16_t kProtocolVersion = 1;
constexpr uint16_t kDefaultPort = 27901;

// Limits: every message is outside input, both ways.
constexpr std::size_t kMaxFriends = 256;
constexpr std::size_t kMaxKeyLength = 32;
constexpr std::size_t kMaxValueLength = 255;
constexpr std::size_t kMaxKeysPerLobby = 32;
constexpr std::size_t kMaxNameBytes = 32;
constexpr std::size_t kMaxLobbies = 1024;
constexpr std::size_t kMaxListRecords = 50;
constexpr uint8_t kMaxMembers = 8;
constexpr uint32_t kMessagesPerSecond = 64;
constexpr uint32_t kExcessSecondsToDisconnect = 60;
constexpr std::size_t kMaxInvitationsPerLobby = 64;
// The largest message either end sends (a full list result) with room to spare; ENet refuses
// anything larger before assembling it.
constexpr std::size_t kMaxMessageBytes = 512 * 1024;
constexpr uint64_t kLobbyIdBit = uint64_t(1) << 63;

enum class MessageKind : uint8_t
{
    // client to service
    SignIn = 1,
    CreateLobby = 2,
    JoinLobby = 3,
    LeaveLobby = 4,
    SetJoinable = 5,
    SetLobbyData = 6,
    RequestList = 7,
    Invite = 8,
    // service to client
    SignInResult = 0x81,
    LobbyCreated = 0x82,
    LobbyEntered = 0x83,
    LobbyState = 0x84,
    ListResult = 0x85,
    Invited = 0x86,
    RequestResult = 0x87,
};

enum class SignInCode : uint8_t
{
    OK = 1,
    VersionMismatch = 2,
    IdInUse = 3,   // signed in from another address
    InvalidId = 4, // 0, or the top bit set (a lobby id)
};

// The answer to LEAVE_LOBBY, SET_JOINABLE, SET_LOBBY_DATA and INVITE.
enum class RequestCode : uint8_t
{
    OK = 1,
    NoSuchLobby = 2,
    NotMember = 3,
    NotOwner = 4,
    NotFriend = 5,  // the invitee's friend list does not hold the inviter
    NoSuchUser = 6, // the invitee is not signed in
    LimitReached = 7, // the lobby's 32 keys are taken
};

// --- client to service -------------------------------------------------------------------------
struct SignIn
{
    uint16_t version = kProtocolVersion;
    UserId user = 0;
    std::string name;
    uint16_t peerPort = 0;
    std::vector<UserId> friends;
};
struct CreateLobby
{
    LobbyType type = LobbyType::Public;
    uint8_t maxMembers = 0;
};
struct JoinLobby
{
    LobbyId lobby = 0;
};
struct LeaveLobby
{
    LobbyId lobby = 0;
};
struct SetJoinable
{
    LobbyId lobby = 0;
    bool joinable = true;
};
struct SetLobbyData
{
    LobbyId lobby = 0;
    std::string key;
    std::string value; // empty removes the key
};
struct RequestList
{
    uint64_t request = 0;
};
struct Invite
{
    LobbyId lobby = 0;
    UserId invitee = 0;
};

// --- service to client -------------------------------------------------------------------------
using LobbyData = std::vector<std::pair<std::string, std::string>>; // sorted by key, unique

struct SignInResult
{
    SignInCode code = SignInCode::OK;
};
struct LobbyCreated
{
    LobbyCreateResult result = LobbyCreateResult::OK;
    LobbyId lobby = 0;
};
struct LobbyEntered
{
    LobbyId lobby = 0;
    LobbyEnterResponse response = LobbyEnterResponse::Success;
};
struct MemberRecord
{
    UserId user = 0;
    std::string name;
    uint32_t address = 0; // IPv4 as the service saw it, first octet in the low byte
    uint16_t peerPort = 0;
};
struct LobbyState
{
    LobbyId lobby = 0;
    UserId owner = 0;
    LobbyType type = LobbyType::Public;
    uint8_t maxMembers = 0;
    bool joinable = true;
    std::vector<MemberRecord> members; // in join order; the owner among them
    LobbyData data;
};
struct ListRecord
{
    LobbyId lobby = 0;
    UserId owner = 0;
    uint8_t members = 0;
    uint8_t maxMembers = 0;
    LobbyData data;
};
struct ListResult
{
    uint64_t request = 0;
    std::vector<ListRecord> records;
};
struct Invited
{
    LobbyId lobby = 0;
    UserId from = 0;
};
struct RequestResult
{
    MessageKind request = MessageKind::LeaveLobby;
    LobbyId lobby = 0;
    RequestCode code = RequestCode::OK;
};

using ClientMessage =
    std::variant<SignIn, CreateLobby, JoinLobby, LeaveLobby, SetJoinable, SetLobbyData, RequestList, Invite>;
using ServiceMessage =
    std::variant<SignInResult, LobbyCreated, LobbyEntered, LobbyState, ListResult, Invited, RequestResult>;

std::vector<uint8_t> Encode(const ClientMessage& message);
std::vector<uint8_t> Encode(const ServiceMessage& message);

// Whole, well-formed messages within every limit, else nothing and the reason in `error`.
std::optional<ClientMessage> DecodeClientMessage(std::span<const uint8_t> bytes, std::string* error = nullptr);
std::optional<ServiceMessage> DecodeServiceMessage(std::span<const uint8_t> bytes, std::string* error = nullptr);

// The field rules, shared by both ends and the settings.
bool IsValidKey(std::string_view key);     // 1-32 characters of [A-Za-z0-9_]
bool IsValidValue(std::string_view value); // at most 255 bytes, no NUL
bool IsValidName(std::string_view name);   // 1-32 bytes of UTF-8 without control characters
bool IsLobbyId(uint64_t id);               // the top bit set
bool IsUserId(uint64_t id);                // not 0, top bit clear

// "a.b.c.d" of an address in the wire's order.
std::string AddressText(uint32_t address);

} // namespace Keystone::Online::Directory
