#include "platform/online/directory/DirectoryProtocol.h"

#include "platform/online/directory/detail/Bytes.h"

namespace Keystone::Online::Directory
{

using Detail::ByteReader;
using Detail::ByteWriter;

bool IsValidKey(std::string_view key)
{
    if (key.empty() || key.size() > kMaxKeyLength)
        return false;
    for (char c : key)
    {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

bool IsValidValue(std::string_view value)
{
    return value.size() <= kMaxValueLength && value.find('\0') == std::string_view::npos;
}

bool IsValidName(std::string_view name)
{
    if (name.empty() || name.size() > kMaxNameBytes)
        return false;
    // Well-formed UTF-8 (shortest forms, no surrogates, at most U+10FFFF) without C0, DEL or C1.
    std::size_t i = 0;
    while (i < name.size())
    {
        const uint8_t lead = uint8_t(name[i]);
        uint32_t code = 0;
        std::size_t length = 0;
        if (lead < 0x80)
        {
            code = lead;
            length = 1;
        }
        else if (lead >= 0xC2 && lead <= 0xDF)
        {
            code = lead & 0x1Fu;
            length = 2;
        }
        else if (lead >= 0xE0 && lead <= 0xEF)
        {
            code = lead & 0x0Fu;
            length = 3;
        }
        else if (lead >= 0xF0 && lead <= 0xF4)
        {
            code = lead & 0x07u;
            length = 4;
        }
        else
            return false;
        if (name.size() - i < length)
            return false;
        for (std::size_t k = 1; k < length; ++k)
        {
            const uint8_t next = uint8_t(name[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3Fu);
        }
        if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
            (code >= 0xD800 && code <= 0xDFFF))
            return false;
        if (code < 0x20 || (code >= 0x7F && code <= 0x9F))
            return false;
        i += length;
    }
    return true;
}

bool IsLobbyId(uint64_t id) { return (id & kLobbyIdBit) != 0; }
bool IsUserId(uint64_t id) { return id != 0 && (id & kLobbyIdBit) == 0; }

std::string AddressText(uint32_t address)
{
    return std::to_string(address & 0xFF) + "." + std::to_string((address >> 8) & 0xFF) + "." +
           std::to_string((address >> 16) & 0xFF) + "." + std::to_string(address >> 24);
}

namespace
{

void PutData(ByteWriter& w, const LobbyData& data)
{
    w.U8(uint8_t(data.size()));
    for (const auto& [key, value] : data)
    {
        w.Str(key);
        w.Str(value);
    }
}

struct Encoder
{
    ByteWriter& w;

    void operator()(const SignIn& m)
    {
        w.U8(uint8_t(MessageKind::SignIn));
        w.U16(m.version);
        w.U64(m.user);
        w.Str(m.name);
        w.U16(m.peerPort);
        w.U16(uint16_t(m.friends.size()));
        for (UserId id : m.friends)
            w.U64(id);
    }
    void operator()(const CreateLobby& m)
    {
        w.U8(uint8_t(MessageKind::CreateLobby));
        w.U8(uint8_t(m.type));
        w.U8(m.maxMembers);
    }
    void operator()(const JoinLobby& m)
    {
        w.U8(uint8_t(MessageKind::JoinLobby));
        w.U64(m.lobby);
    }
    void operator()(const LeaveLobby& m)
    {
        w.U8(uint8_t(MessageKind::LeaveLobby));
        w.U64(m.lobby);
    }
    void operator()(const SetJoinable& m)
    {
        w.U8(uint8_t(MessageKind::SetJoinable));
        w.U64(m.lobby);
        w.U8(m.joinable ? 1 : 0);
    }
    void operator()(const SetLobbyData& m)
    {
        w.U8(uint8_t(MessageKind::SetLobbyData));
        w.U64(m.lobby);
        w.Str(m.key);
        w.Str(m.value);
    }
    void operator()(const RequestList& m)
    {
        w.U8(uint8_t(MessageKind::RequestList));
        w.U64(m.request);
    }
    void operator()(const Invite& m)
    {
        w.U8(uint8_t(MessageKind::Invite));
        w.U64(m.lobby);
        w.U64(m.invitee);
    }
    void operator()(const SignInResult& m)
    {
        w.U8(uint8_t(MessageKind::SignInResult));
        w.U8(uint8_t(m.code));
    }
    void operator()(const LobbyCreated& m)
    {
        w.U8(uint8_t(MessageKind::LobbyCreated));
        w.U8(uint8_t(m.result));
        w.U64(m.lobby);
    }
    void operator()(const LobbyEntered& m)
    {
        w.U8(uint8_t(MessageKind::LobbyEntered));
        w.U64(m.lobby);
        w.U8(uint8_t(m.response));
    }
    void operator()(const LobbyState& m)
    {
        w.U8(uint8_t(MessageKind::LobbyState));
        w.U64(m.lobby);
        w.U64(m.owner);
        w.U8(uint8_t(m.type));
        w.U8(m.maxMembers);
        w.U8(m.joinable ? 1 : 0);
        w.U8(uint8_t(m.members.size()));
        for (const MemberRecord& member : m.members)
        {
            w.U64(member.user);
            w.Str(member.name);
            w.U32(member.address);
            w.U16(member.peerPort);
        }
        PutData(w, m.data);
    }
    void operator()(const ListResult& m)
    {
        w.U8(uint8_t(MessageKind::ListResult));
        w.U64(m.request);
        w.U8(uint8_t(m.records.size()));
        for (const ListRecord& r : m.records)
        {
            w.U64(r.lobby);
            w.U64(r.owner);
            w.U8(r.members);
            w.U8(r.maxMembers);
            PutData(w, r.data);
        }
    }
    void operator()(const Invited& m)
    {
        w.U8(uint8_t(MessageKind::Invited));
        w.U64(m.lobby);
        w.U64(m.from);
    }
    void operator()(const RequestResult& m)
    {
        w.U8(uint8_t(MessageKind::RequestResult));
        w.U8(uint8_t(m.request));
        w.U64(m.lobby);
        w.U8(uint8_t(m.code));
    }
};

// Reads a field and gives up on the whole message at the first broken promise.
class Decoder
{
public:
    Decoder(std::span<const uint8_t> bytes, std::string* error) : m_Reader(bytes), m_Error(error) {}

    ByteReader& R() { return m_Reader; }

    bool Fail(const char* why)
    {
        if (m_Error && m_Error->empty())
            *m_Error = why;
        m_Failed = true;
        return false;
    }
    bool Failed() const { return m_Failed; }

    // The message ends exactly after its last field.
    bool Whole()
    {
        if (!m_Reader.Ok())
            return Fail("message cut short");
        if (!m_Reader.Done())
            return Fail("bytes after the message");
        return !m_Failed;
    }

    LobbyId Lobby()
    {
        const uint64_t id = m_Reader.U64();
        if (m_Reader.Ok() && !IsLobbyId(id))
            Fail("not a lobby id");
        return id;
    }
    UserId User()
    {
        const uint64_t id = m_Reader.U64();
        if (m_Reader.Ok() && !IsUserId(id))
            Fail("not a user id");
        return id;
    }
    std::string Name()
    {
        std::string name = m_Reader.Str();
        if (m_Reader.Ok() && !IsValidName(name))
            Fail("name not 1-32 bytes of UTF-8 without control characters");
        return name;
    }
    bool Flag()
    {
        const uint8_t v = m_Reader.U8();
        if (v > 1)
            Fail("flag not 0 or 1");
        return v == 1;
    }
    LobbyType Type()
    {
        const uint8_t v = m_Reader.U8();
        if (v > uint8_t(LobbyType::Public))
            Fail("unknown lobby type");
        return LobbyType(v);
    }
    uint8_t Maximum()
    {
        const uint8_t v = m_Reader.U8();
        if (m_Reader.Ok() && (v == 0 || v > kMaxMembers))
            Fail("maximum members not 1-8");
        return v;
    }
    LobbyData Data()
    {
        LobbyData data;
        const std::size_t count = m_Reader.U8();
        if (count > kMaxKeysPerLobby)
        {
            Fail("more than 32 keys");
            return data;
        }
        for (std::size_t i = 0; i < count && m_Reader.Ok() && !m_Failed; ++i)
        {
            std::string key = m_Reader.Str();
            std::string value = m_Reader.Str();
            if (!m_Reader.Ok())
                break;
            if (!IsValidKey(key))
                Fail("key not 1-32 characters of [A-Za-z0-9_]");
            else if (value.empty() || !IsValidValue(value))
                Fail("value empty or holding NUL");
            else if (!data.empty() && !(data.back().first < key))
                Fail("keys not sorted and unique");
            data.emplace_back(std::move(key), std::move(value));
        }
        return data;
    }

private:
    ByteReader m_Reader;
    std::string* m_Error;
    bool m_Failed = false;
};

// The message whole, as the direction's variant, or nothing.
template <typename Variant, typename T> std::optional<Variant> Done(Decoder& d, T&& message)
{
    if (!d.Whole())
        return std::nullopt;
    return Variant(std::forward<T>(message));
}

// Reads the kind byte; false (and the reason) for an empty message.
bool ReadKind(Decoder& d, MessageKind& kind)
{
    kind = MessageKind(d.R().U8());
    return d.R().Ok() || d.Fail("empty message");
}

} // namespace

std::vector<uint8_t> Encode(const ClientMessage& message)
{
    ByteWriter w;
    std::visit(Encoder{w}, message);
    return w.Take();
}

std::vector<uint8_t> Encode(const ServiceMessage& message)
{
    ByteWriter w;
    std::visit(Encoder{w}, message);
    return w.Take();
}

std::optional<ClientMessage> DecodeClientMessage(std::span<const uint8_t> bytes, std::string* error)
{
    Decoder d(bytes, error);
    ByteReader& r = d.R();
    MessageKind kind;
    if (!ReadKind(d, kind))
        return std::nullopt;
    switch (kind)
    {
    case MessageKind::SignIn:
    {
        SignIn m;
        m.version = r.U16();
        m.user = d.User();
        m.name = d.Name();
        m.peerPort = r.U16();
        const std::size_t count = r.U16();
        if (count > kMaxFriends)
        {
            d.Fail("more than 256 friends");
            return std::nullopt;
        }
        if (r.Remaining() < count * 8)
        {
            d.Fail("message cut short");
            return std::nullopt;
        }
        m.friends.reserve(count);
        for (std::size_t i = 0; i < count; ++i)
            m.friends.push_back(d.User());
        return Done<ClientMessage>(d, std::move(m));
    }
    case MessageKind::CreateLobby:
    {
        CreateLobby m;
        m.type = d.Type();
        m.maxMembers = r.U8(); // any count: the service answers 0 with a failure, caps the rest
        return Done<ClientMessage>(d, std::move(m));
    }
    case MessageKind::JoinLobby:
    {
        JoinLobby m{d.Lobby()};
        return Done<ClientMessage>(d, std::move(m));
    }
    case MessageKind::LeaveLobby:
    {
        LeaveLobby m{d.Lobby()};
        return Done<ClientMessage>(d, std::move(m));
    }
    case MessageKind::SetJoinable:
    {
        SetJoinable m;
        m.lobby = d.Lobby();
        m.joinable = d.Flag();
        return Done<ClientMessage>(d, std::move(m));
    }
    case MessageKind::SetLobbyData:
    {
        SetLobbyData m;
        m.lobby = d.Lobby();
        m.key = r.Str();
        m.value = r.Str();
        if (r.Ok() && !IsValidKey(m.key))
            d.Fail("key not 1-32 characters of [A-Za-z0-9_]");
        if (r.Ok() && !IsValidValue(m.value))
            d.Fail("value holding NUL");
        return Done<ClientMessage>(d, std::move(m));
    }
    case MessageKind::RequestList:
    {
        RequestList m{r.U64()};
        return Done<ClientMessage>(d, std::move(m));
    }
    case MessageKind::Invite:
    {
        Invite m;
        m.lobby = d.Lobby();
        m.invitee = d.User();
        return Done<ClientMessage>(d, std::move(m));
    }
    default:
        break;
    }
    d.Fail("unknown message kind");
    return std::nullopt;
}

std::optional<ServiceMessage> DecodeServiceMessage(std::span<const uint8_t> bytes, std::string* error)
{
    Decoder d(bytes, error);
    ByteReader& r = d.R();
    MessageKind kind;
    if (!ReadKind(d, kind))
        return std::nullopt;
    switch (kind)
    {
    case MessageKind::SignInResult:
    {
        SignInResult m;
        const uint8_t code = r.U8();
        if (code < uint8_t(SignInCode::OK) || code > uint8_t(SignInCode::InvalidId))
            d.Fail("unknown sign-in code");
        m.code = SignInCode(code);
        return Done<ServiceMessage>(d, std::move(m));
    }
    case MessageKind::LobbyCreated:
    {
        LobbyCreated m;
        const uint8_t result = r.U8();
        if (result != uint8_t(LobbyCreateResult::OK) && result != uint8_t(LobbyCreateResult::Failed) &&
            result != uint8_t(LobbyCreateResult::LimitReached))
            d.Fail("unknown creation result");
        m.result = LobbyCreateResult(result);
        m.lobby = r.U64();
        // A created lobby has a lobby id; a refusal names none.
        if (r.Ok() && (m.result == LobbyCreateResult::OK ? !IsLobbyId(m.lobby) : m.lobby != 0))
            d.Fail("creation result and lobby id disagree");
        return Done<ServiceMessage>(d, std::move(m));
    }
    case MessageKind::LobbyEntered:
    {
        LobbyEntered m;
        m.lobby = d.Lobby();
        const uint8_t response = r.U8();
        if (response < uint8_t(LobbyEnterResponse::Success) || response > uint8_t(LobbyEnterResponse::LimitReached) ||
            response == uint8_t(LobbyEnterResponse::Error))
            d.Fail("unknown enter response");
        m.response = LobbyEnterResponse(response);
        return Done<ServiceMessage>(d, std::move(m));
    }
    case MessageKind::LobbyState:
    {
        LobbyState m;
        m.lobby = d.Lobby();
        m.owner = d.User();
        m.type = d.Type();
        m.maxMembers = d.Maximum();
        m.joinable = d.Flag();
        const std::size_t count = r.U8();
        if (r.Ok() && (count == 0 || count > m.maxMembers))
            d.Fail("member count not 1 to the maximum");
        bool ownerFound = false;
        for (std::size_t i = 0; i < count && r.Ok() && !d.Failed(); ++i)
        {
            MemberRecord member;
            member.user = d.User();
            member.name = d.Name();
            member.address = r.U32();
            member.peerPort = r.U16();
            for (const MemberRecord& other : m.members)
                if (other.user == member.user)
                    d.Fail("a member listed twice");
            ownerFound = ownerFound || member.user == m.owner;
            m.members.push_back(std::move(member));
        }
        if (r.Ok() && !d.Failed() && !ownerFound)
            d.Fail("the owner is not a member");
        if (!d.Failed())
            m.data = d.Data();
        return Done<ServiceMessage>(d, std::move(m));
    }
    case MessageKind::ListResult:
    {
        ListResult m;
        m.request = r.U64();
        const std::size_t count = r.U8();
        if (count > kMaxListRecords)
            d.Fail("more than 50 records");
        for (std::size_t i = 0; i < count && r.Ok() && !d.Failed(); ++i)
        {
            ListRecord record;
            record.lobby = d.Lobby();
            record.owner = d.User();
            record.members = r.U8();
            record.maxMembers = d.Maximum();
            if (r.Ok() && (record.members == 0 || record.members > record.maxMembers))
                d.Fail("member count not 1 to the maximum");
            for (const ListRecord& other : m.records)
                if (other.lobby == record.lobby)
                    d.Fail("a lobby listed twice");
            if (!d.Failed())
                record.data = d.Data();
            m.records.push_back(std::move(record));
        }
        return Done<ServiceMessage>(d, std::move(m));
    }
    case MessageKind::Invited:
    {
        Invited m;
        m.lobby = d.Lobby();
        m.from = d.User();
        return Done<ServiceMessage>(d, std::move(m));
    }
    case MessageKind::RequestResult:
    {
        RequestResult m;
        const uint8_t request = r.U8();
        if (request < uint8_t(MessageKind::LeaveLobby) || request > uint8_t(MessageKind::Invite) ||
            request == uint8_t(MessageKind::RequestList))
            d.Fail("not a request with a result");
        m.request = MessageKind(request);
        m.lobby = d.Lobby();
        const uint8_t code = r.U8();
        if (code < uint8_t(RequestCode::OK) || code > uint8_t(RequestCode::LimitReached))
            d.Fail("unknown request code");
        m.code = RequestCode(code);
        return Done<ServiceMessage>(d, std::move(m));
    }
    default:
        break;
    }
    d.Fail("unknown message kind");
    return std::nullopt;
}

} // namespace Keystone::Online::Directory
