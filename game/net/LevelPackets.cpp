// The level logic's messages: the objective list (packet 17) and the objective and survival
// game events (9, 16, 17), on a client.
#include "engine/kernel/Log.h"
#include "game/flow/Game.h"
#include "game/flow/ObjectiveSystem.h"
#include "game/flow/SurvivalSystem.h"
#include "game/net/BitStream.h"
#include "game/net/NetworkManager.h"

namespace
{

// Caps the id vector below at 256 entries, whatever count the packet states.
constexpr uint32_t kMaxObjectiveIds = 256;

} // namespace

bool NetworkManager::ReceiveObjectiveList(const uint8_t* data, std::size_t size)
{
    // A null pointer is paired with size 0, so the reader is never told there are bytes behind it.
    BitStream in(data, data != nullptr ? size : 0);
    uint8_t id = 0;
    uint32_t count = 0;
    if (!in.ReadU8(id) || id != PACKET_OBJECTIVE_LIST || !in.ReadU32(count))
    {
        // NoteRefusal settles only whether this refusal is logged; the packet is dropped either
        // way.
        if (const RefusalNote note = NoteRefusal(PACKET_OBJECTIVE_LIST, "cut short"); note.write)
            KS_LOG(WARNING, NetworkManager::ReceiveObjectiveList, 1,
                   "objective list of %zu bytes dropped: cut short%s", size, note.suffix.c_str());
        return false;
    }
    // The count is the sender's word: it must fit the bytes that came and the list's limit.
    if (count > kMaxObjectiveIds || count > in.Remaining() / 2)
    {
        // Each id takes two bytes: with 5 bytes left, a count of 2 passes and 3 ends here. A count
        // of 257 ends here however many bytes came.
        if (const RefusalNote note = NoteRefusal(PACKET_OBJECTIVE_LIST, "more ids than bytes"); note.write)
            KS_LOG(WARNING, NetworkManager::ReceiveObjectiveList, 2,
                   "objective list dropped: %u ids in %zu bytes (at most %u)%s", count, in.Remaining(),
                   kMaxObjectiveIds, note.suffix.c_str());
        return false;
    }
    std::vector<uint32_t> ids(count);
    for (uint32_t& value : ids)
    {
        uint16_t low = 0;
        // The result needs no test, since the count check left two bytes for every id. Bytes after
        // the last id are ignored.
        in.ReadU16(low);
        value = low;
    }
    Game* game = Game::Get();
    // A list that arrives outside GS_GAME is discarded, not kept for later.
    if (game == nullptr || game->GetState() != Game::GS_GAME)
        return false; // only in a game
    if (ObjectiveSystem* objectives = ObjectiveSystem::Get())
        objectives->ReceiveObjectiveList(ids);
    return true;
}

bool NetworkManager::ReceiveLevelEvent(int32_t event, uint64_t argument)
{
    if (event == ObjectiveSystem::kGameEventObjective)
    {
        ObjectiveSystem* objectives = ObjectiveSystem::Get();
        if (objectives == nullptr)
            return false;
        objectives->OnObjectiveEvent(argument);
        return true;
    }
    // The argument is unsigned, so one bound is enough: 0 to 4 go on to the survival system, 5 is
    // refused.
    if (event == 17 && argument > 4)
    {
        if (const RefusalNote note = NoteRefusal(PACKET_GAME_EVENT, "survival state out of range");
            note.write)
            KS_LOG(WARNING, NetworkManager::ReceiveLevelEvent, 1,
                   "survival state %llu out of range, ignored%s", static_cast<unsigned long long>(argument),
                   note.suffix.c_str());
        return false;
    }
    SurvivalSystem* survival = SurvivalSystem::Get();
    if (survival == nullptr)
        return false;
    // Every event but the objective one ends up here, 17 only with a state in range.
    survival->OnGameEvent(event, argument);
    return true;
}
