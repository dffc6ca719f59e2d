/*
 * Packs the AI state of controllers into a byte packet and applies such a packet on the machine
 * that receives it. Write and Apply mirror each other field by field, with no record lengths in
 * between, so a change to one needs the same change in the other. Apply reads the packet first,
 * then looks up the controllers, then passes each record to ApplyRecord, which sets position,
 * path, target and behaviour in that order. Send checks the session before it calls Write, and
 * SendTimer tells its caller when a send is due.
 */
#include "game/ai/AIState.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/kernel/Log.h"
#include "game/actors/Character.h"
#include "game/ai/AIController.h"
#include "game/map/Map.h"
#include "game/net/NetworkManager.h"

using namespace Keystone;

namespace AIState
{

namespace
{

// Shared by Write (describe) and ApplyRecord (rebuild); a null hook leaves paths out on that side.
// It is read without a lock, and Write can run on the path task's thread, so install the hooks
// before packets flow.
PathHooks s_PathHooks;

class Writer
{
public:
    explicit Writer(std::vector<uint8_t>& bytes) : m_Bytes(bytes) {}
    void U8(uint32_t v) { m_Bytes.push_back(static_cast<uint8_t>(v)); }
    // Low byte first, as Reader::Take expects; shifting makes the packet the same whatever the
    // machine's own byte order.
    void U16(uint32_t v)
    {
        U8(v & 0xFFu);
        U8((v >> 8) & 0xFFu);
    }
    void U32(uint32_t v)
    {
        U16(v & 0xFFFFu);
        U16(v >> 16);
    }
    void Point(float x, float z)
    {
        // Two 12-bit codes share three bytes, x in the low half. The point (0, 512) has the codes
        // 2048 and 4095, packs to 0xFFF800 and goes out as 00 F8 FF.
        const uint32_t packed = Quantise(x) | (Quantise(z) << 12);
        U8(packed & 0xFFu);
        U8((packed >> 8) & 0xFFu);
        U8(packed >> 16);
    }

private:
    std::vector<uint8_t>& m_Bytes;
};

class Reader
{
public:
    Reader(const uint8_t* bytes, std::size_t size) : m_Bytes(bytes), m_Size(size) {}
    bool Take(std::size_t count, uint32_t& out)
    {
        // m_At never passes m_Size, so the subtraction cannot wrap. On failure nothing is consumed
        // and out keeps its value. A count above 4 would shift past the 32 bits of out.
        if (m_Size - m_At < count)
            return false;
        out = 0;
        for (std::size_t i = 0; i < count; ++i)
            out |= static_cast<uint32_t>(m_Bytes[m_At + i]) << (8 * i);
        m_At += count;
        return true;
    }
    bool Point(float& x, float& z)
    {
        uint32_t packed = 0;
        if (!Take(3, packed))
            return false;
        x = Dequantise(packed & 0xFFFu);
        z = Dequantise(packed >> 12);
        return true;
    }

private:
    const uint8_t* m_Bytes;
    std::size_t m_Size;
    std::size_t m_At = 0;
};

// This test and KindHasPoint decide what target data follows the flags: four bytes of network ID
// for an actor, three bytes for a point, nothing otherwise. Both machines must agree on these
// ranges or the reader loses its place.
bool KindHasActor(int32_t kind)
{
    return kind >= 1 && kind <= 8;
}

bool KindHasPoint(int32_t kind)
{
    return kind == 9 || kind == 10;
}

struct Record
{
    int32_t networkID = 0;
    float x = 0.0f;
    float z = 0.0f;
    int32_t kind = 0;
    bool hasTarget = false;
    bool hasPath = false;
    uint32_t startCell = 0;
    uint32_t endCell = 0;
    int32_t targetID = 0;
    float targetX = 0.0f;
    float targetZ = 0.0f;
    // -1 stands for an empty behaviour stack.
    int32_t behaviorID = -1;
    std::vector<uint32_t> words; // in the order written

    // Back to a fresh record, its word list's room kept.
    void Reset()
    {
        std::vector<uint32_t> kept = std::move(words);
        *this = Record{};
        words = std::move(kept);
        words.clear();
    }
};

AIController* ControllerOf(GameActor* actor)
{
    Character* character = actor != nullptr ? actor->AsCharacter() : nullptr;
    return character != nullptr ? character->GetAIController() : nullptr;
}

void ApplyRecord(AIController& controller, const Record& record, uint64_t clockUs)
{
    controller.NoteHostState();
    if (Character* character = controller.GetCharacter())
        character->SetNetworkTarget({record.x, record.z}, true);
    // A path is rebuilt only for a controller that has been lent a path record here.
    if (record.hasPath && controller.GetPath() != nullptr && s_PathHooks.rebuild != nullptr)
        s_PathHooks.rebuild(controller, record.startCell, record.endCell, clockUs);
    AITarget& target = controller.GetTarget();
    if (record.hasTarget && KindHasActor(record.kind))
    {
        // The same target again (the common case, twice a second) keeps its reference, without
        // a lookup.
        GameActor* current = target.GetKind() == record.kind && target.GetCount() == 1
                                 ? controller.GetTargetActor()
                                 : nullptr;
        if (current == nullptr || current->GetNetworkID() != record.targetID)
            controller.SetTargetActor(Map::FindGameActor(record.targetID), record.kind);
    }
    else if (record.hasTarget && KindHasPoint(record.kind))
    {
        target.SetPosition({record.targetX, record.targetZ}, record.kind);
    }
    else
    {
        // Also reached when the host had a kind but no target it could send, such as an actor
        // without a network ID: the reference goes, the kind is still taken over.
        target.Clear();
        target.SetKind(record.kind);
    }
    IBehavior* top = controller.GetTopBehavior();
    const int32_t topID = top != nullptr ? top->id : -1;
    if (topID != record.behaviorID)
    {
        if (record.behaviorID < 0)
        {
            // A null name is how the stack is emptied when the host has no behaviour.
            controller.SetBehaviorByName(nullptr);
        }
        else if (const BehaviorRegistryEntry* entry = FindBehavior(record.behaviorID))
        {
            const std::string name = entry->name;
            controller.SetBehaviorByName(&name);
        }
        // Setting the behaviour changed the stack, so the earlier pointer must not be used again.
        top = controller.GetTopBehavior();
    }
    // State words mean something only to the kind of behaviour that wrote them, so they are
    // skipped if the named behaviour did not end up on top.
    if (top != nullptr && top->id == record.behaviorID && !record.words.empty())
        top->ReadState(record.words);
}

} // namespace

void SetPathHooks(const PathHooks& hooks)
{
    s_PathHooks = hooks;
}

const PathHooks& GetPathHooks()
{
    return s_PathHooks;
}

uint32_t Quantise(float value)
{
    if (!(value > -512.0f)) // NaN too
        return 0;
    if (value >= 512.0f)
        return 4095;
    // Rounds to the nearest of 4096 codes, about 0.25 apart, so a value in range comes back within
    // about 0.125. For example, 0 gives 2047.5, is sent as 2048 and returns as 0.125.
    return static_cast<uint32_t>(std::lround((value + 512.0f) / 1024.0f * 4095.0f));
}

float Dequantise(uint32_t code)
{
    return static_cast<float>(std::min<uint32_t>(code, 4095)) * (1024.0f / 4095.0f) - 512.0f;
}

// A record takes 16 bytes at least: network ID 4, position 3, kind and flags 4, behaviour 4, word
// count 1. A path adds 8, an actor target 4, a point target 3 and each state word 4, so an actor
// target with two words and no path makes 28.
std::vector<uint8_t> Write(const std::vector<AIController*>& controllers)
{
    std::vector<uint8_t> bytes;
    // A record with a path, a target and six words takes 48 bytes.
    bytes.reserve(2 + controllers.size() * 48);
    Writer out(bytes);
    out.U16(0); // the count, written at the end
    uint32_t count = 0;
    std::vector<uint32_t> words; // one list for every record: no allocation per controller
    words.reserve(kMaxWords);
    for (AIController* controller : controllers)
    {
        Character* character = controller != nullptr ? controller->GetCharacter() : nullptr;
        // The receiver finds a character by its network ID, so one without an ID cannot be sent.
        // The count field has 16 bits, hence the stop at 0xFFFF.
        if (character == nullptr || character->GetNetworkID() <= 0 || count == 0xFFFF)
            continue;
        const Vector2 position = character->GetGroundPos();
        out.U32(static_cast<uint32_t>(character->GetNetworkID()));
        out.Point(position.x, position.y);

        AITarget& target = controller->GetTarget();
        // Apply drops a record whose kind is out of range, so the kind is kept inside it here.
        const int32_t kind = std::clamp(target.GetKind(), 0, AITarget::kKindCount - 1);
        ActorRef* current = controller->GetTargetRef();
        int32_t targetID = 0;
        bool hasTarget = false;
        if (current != nullptr && KindHasActor(kind))
        {
            if (auto* actor = dynamic_cast<GameActor*>(current->Get()))
            {
                targetID = actor->GetNetworkID();
                // An actor without a network ID cannot be named to the other machine; the flag
                // then stays off and no ID is written.
                hasTarget = targetID > 0;
            }
        }
        else if (current != nullptr && KindHasPoint(kind))
        {
            hasTarget = true;
        }
        uint32_t startCell = 0;
        uint32_t endCell = 0;
        // One bad cell would make Apply drop the whole record, so the path alone is left out
        // instead. The cells are compared only after describe has succeeded.
        const bool hasPath = s_PathHooks.describe != nullptr && controller->GetPath() != nullptr &&
                             s_PathHooks.describe(*controller, startCell, endCell) &&
                             startCell < kCellCount && endCell < kCellCount;
        out.U32(static_cast<uint32_t>(kind) | (hasTarget ? kTargetDataFlag : 0u) |
                (hasPath ? kPathFlag : 0u));
        if (hasPath)
        {
            out.U32(startCell);
            out.U32(endCell);
        }
        if (hasTarget && KindHasActor(kind))
        {
            out.U32(static_cast<uint32_t>(targetID));
        }
        else if (hasTarget)
        {
            // Only point kinds get here with hasTarget set, and for those current was found not to
            // be null.
            const Vector2 point = current->GetPosition();
            out.Point(point.x, point.y);
        }
        IBehavior* top = controller->GetTopBehavior();
        out.U32(static_cast<uint32_t>(top != nullptr ? top->id : -1));
        words.clear();
        if (top != nullptr)
            top->WriteState(words);
        // Apply drops records with more than kMaxWords words; cutting the tail keeps the rest of
        // this one. The count is sent as one byte, so kMaxWords must not exceed 255.
        if (words.size() > kMaxWords)
            words.resize(kMaxWords);
        out.U8(static_cast<uint32_t>(words.size()));
        // Sent last word first: A, B, C goes out as C, B, A, and Apply fills its list from the end
        // to restore the order.
        for (auto word = words.rbegin(); word != words.rend(); ++word)
            out.U32(*word);
        ++count;
    }
    // Skipped controllers are not in the count, so it is known only now. Low byte first, like U16.
    bytes[0] = static_cast<uint8_t>(count & 0xFFu);
    bytes[1] = static_cast<uint8_t>(count >> 8);
    return bytes;
}

AIController* FindControllerByNetworkID(int32_t networkID)
{
    return ControllerOf(Map::FindGameActor(networkID));
}

// Two kinds of bad input are kept apart. A record with a wrong value is dropped, but its bytes are
// still read so that the next one starts in the right place. When the bytes run out or a size is
// unknown, reading stops and truncated is set. Sound records read before that point are still
// applied.
ReadResult Apply(const uint8_t* bytes, std::size_t size, uint64_t clockUs, ControllerLookup lookup)
{
    ReadResult result;
    if (bytes == nullptr)
        size = 0;
    Reader in(bytes, size);
    uint32_t count = 0;
    if (!in.Take(2, count))
    {
        result.truncated = true;
        KS_LOG_BARE_WARNING("AI state: %u bytes, no record count", static_cast<uint32_t>(size));
        return result;
    }
    int32_t knownBehavior = -1;
    // The sound records are read first, their controllers then looked up together (one hold of
    // the map's registry for the packet), then applied in order. The records and their word
    // lists are kept from packet to packet: a packet allocates nothing once one as large came.
    thread_local std::vector<Record> records;
    std::size_t used = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        if (used == records.size())
        {
            records.emplace_back();
            records.back().words.reserve(kMaxWords);
        }
        Record& record = records[used];
        // A dropped record does not advance used, so the next one reuses its slot and must not
        // inherit its fields.
        record.Reset();
        uint32_t value = 0;
        uint32_t flags = 0;
        bool sound = true;
        if (!in.Take(4, value) || !in.Point(record.x, record.z) || !in.Take(4, flags))
        {
            result.truncated = true;
            break;
        }
        record.networkID = static_cast<int32_t>(value);
        record.hasTarget = (flags & kTargetDataFlag) != 0;
        record.hasPath = (flags & kPathFlag) != 0;
        const uint32_t kind = flags & ~(kTargetDataFlag | kPathFlag);
        if (kind >= static_cast<uint32_t>(AITarget::kKindCount))
        {
            ++result.dropped;
            KS_LOG_BARE_WARNING("AI state: record of %d dropped, target kind %u", record.networkID, kind);
            if (record.hasTarget) // its target data has no known size: nothing after it can be read
            {
                result.truncated = true;
                break;
            }
            sound = false;
        }
        record.kind = static_cast<int32_t>(kind);
        if (record.hasPath)
        {
            if (!in.Take(4, record.startCell) || !in.Take(4, record.endCell))
            {
                result.truncated = true;
                break;
            }
            // Testing sound first counts a record with several faults as dropped only once.
            if (sound && (record.startCell >= kCellCount || record.endCell >= kCellCount))
            {
                ++result.dropped;
                KS_LOG_BARE_WARNING("AI state: record of %d dropped, path cells %u, %u", record.networkID,
                                    record.startCell, record.endCell);
                sound = false;
            }
        }
        if (record.hasTarget && KindHasActor(record.kind))
        {
            if (!in.Take(4, value))
            {
                result.truncated = true;
                break;
            }
            record.targetID = static_cast<int32_t>(value);
        }
        else if (record.hasTarget && KindHasPoint(record.kind))
        {
            if (!in.Point(record.targetX, record.targetZ))
            {
                result.truncated = true;
                break;
            }
        }
        else if (record.hasTarget && sound)
        {
            record.hasTarget = false; // kind 0 carries no target data; the flag says nothing
        }
        uint32_t wordCount = 0;
        if (!in.Take(4, value) || !in.Take(1, wordCount))
        {
            result.truncated = true;
            break;
        }
        record.behaviorID = static_cast<int32_t>(value);
        // Most records name the behaviour the one before named: it is looked up once.
        if (sound && record.behaviorID != -1 && record.behaviorID != knownBehavior &&
            FindBehavior(record.behaviorID) == nullptr)
        {
            ++result.dropped;
            KS_LOG_BARE_WARNING("AI state: record of %d dropped, behaviour id %d", record.networkID,
                                record.behaviorID);
            sound = false;
        }
        else if (sound)
        {
            knownBehavior = record.behaviorID;
        }
        if (sound && wordCount > kMaxWords)
        {
            ++result.dropped;
            KS_LOG_BARE_WARNING("AI state: record of %d dropped, %u state words", record.networkID,
                                wordCount);
            sound = false;
        }
        // Read for dropped records too, to stay in step with the bytes. The count came from one
        // byte, so the list holds at most 255 words.
        record.words.resize(wordCount);
        bool wordsRead = true;
        for (uint32_t w = 0; w < wordCount && wordsRead; ++w)
            wordsRead = in.Take(4, record.words[wordCount - 1 - w]); // sent last first
        if (!wordsRead)
        {
            result.truncated = true;
            break;
        }
        if (sound)
            ++used;
    }
    if (result.truncated)
        KS_LOG_BARE_WARNING("AI state: %u bytes end inside a record", static_cast<uint32_t>(size));

    thread_local std::vector<AIController*> controllers;
    // Starts as nulls, so a null lookup applies nothing.
    controllers.assign(used, nullptr);
    // The default lookup is recognised by its address and replaced by one batch call; other
    // lookups run once per record.
    if (lookup == &FindControllerByNetworkID)
    {
        thread_local std::vector<int32_t> ids;
        thread_local std::vector<GameActor*> actors;
        ids.resize(used);
        actors.assign(used, nullptr);
        for (std::size_t i = 0; i < used; ++i)
            ids[i] = records[i].networkID;
        Map::FindGameActors(ids.data(), used, actors.data());
        for (std::size_t i = 0; i < used; ++i)
            controllers[i] = ControllerOf(actors[i]);
    }
    else if (lookup != nullptr)
    {
        for (std::size_t i = 0; i < used; ++i)
            controllers[i] = lookup(records[i].networkID);
    }
    // In packet order, so the later of two records for one character wins. The lists are shared by
    // calls on the same thread, so nothing reached from ApplyRecord may call Apply again.
    for (std::size_t i = 0; i < used; ++i)
    {
        // An ID with no controller on this machine is passed over and counts as neither applied
        // nor dropped.
        if (controllers[i] == nullptr)
            continue;
        ApplyRecord(*controllers[i], records[i], clockUs);
        ++result.applied;
    }
    return result;
}

bool SendTimer::Advance(uint64_t elapsedUs)
{
    m_ElapsedUs += elapsedUs;
    // Reaching the period exactly is not enough, and the excess is thrown away. With a period of
    // 500000, steps of 200000 fire on the third call, at 600000, and counting restarts from 0.
    if (m_ElapsedUs <= kSendPeriodUs)
        return false;
    m_ElapsedUs = 0;
    return true;
}

void Send(const std::vector<AIController*>& controllers)
{
    // The path task's thread: the session is read through the manager's guarded copy.
    NetworkManager* network = NetworkManager::Get();
    // Checked before Write, so no packet is built when it could not be sent.
    if (network == nullptr || !network->CanSendAIState())
        return; // only a host has anyone to send to
    network->SendAIState(Write(controllers));
}

} // namespace AIState
