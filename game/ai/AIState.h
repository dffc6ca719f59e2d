// The AI state the deciding machine (the host) sends to the others every half second: for each
// registered controller its character's network id and ground position, its target (kind, and
// the target actor's network id or the target point), the cells of its current path, and the
// top behaviour's registry id with the behaviour's replicated words. A client applies it through
// the controllers: its characters' positions, targets, paths and behaviours follow the host's.
//
// Layout (little-endian): u16 record count, then per record u32 network id, 3 bytes of ground
// position (x and z, 12 bits each over -512 to 512), u32 target kind with flags (bit 30 target
// data follows, bit 31 a path follows), [u32 start cell, u32 end cell], [u32 target network id
// for kinds 1 to 8 | 3 bytes of target point for kinds 9 and 10], i32 behaviour id (-1 none),
// u8 word count and the words, last word first.
//
// A received record with a target kind outside 0 to 10, more than 6 words, an unknown behaviour
// id or a cell outside the grid is dropped with a log line; a record cut short ends the reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class AIController;

namespace AIState
{

constexpr uint32_t kTargetDataFlag = 1u << 30;
constexpr uint32_t kPathFlag = 1u << 31;
constexpr uint32_t kMaxWords = 6;
constexpr uint32_t kCellCount = 512 * 512;
constexpr uint64_t kSendPeriodUs = 500000;

// What the navigation side lends the AI state: the cells of a controller's computed path, and
// the rebuilding of a host's path on this machine. Without them no path travels.
struct PathHooks
{
    // True, with the path's start and end cells, when the controller holds a computed path.
    bool (*describe)(AIController& controller, uint32_t& startCell, uint32_t& endCell) = nullptr;
    // Makes the controller's path the one between the two cells (unless it holds it already);
    // clockUs is the AI manager's clock for the record's request time.
    void (*rebuild)(AIController& controller, uint32_t startCell, uint32_t endCell,
                    uint64_t clockUs) = nullptr;
};
void SetPathHooks(const PathHooks& hooks);
const PathHooks& GetPathHooks();

// Position quantisation: 12 bits over [-512, 512].
uint32_t Quantise(float value);
float Dequantise(uint32_t code);

// The records of the controllers that have a character with a network id.
std::vector<uint8_t> Write(const std::vector<AIController*>& controllers);

// Finds the controller of a character's network id (null: the record is skipped).
using ControllerLookup = AIController* (*)(int32_t networkID);
// The controller of the registered character with that network id (through the map's registry).
AIController* FindControllerByNetworkID(int32_t networkID);

struct ReadResult
{
    uint32_t applied = 0;
    uint32_t dropped = 0;
    bool truncated = false;
};
// Reads the records and applies each sound one; clockUs is the AI manager's clock.
ReadResult Apply(const uint8_t* bytes, std::size_t size, uint64_t clockUs,
                 ControllerLookup lookup = &FindControllerByNetworkID);

// The send timer: true once more than 0.5 s passed since the last send (which it restarts).
class SendTimer
{
public:
    bool Advance(uint64_t elapsedUs);
    uint64_t GetElapsed() const { return m_ElapsedUs; }

private:
    uint64_t m_ElapsedUs = 0;
};

// Sends the controllers' state to the other machines when this machine hosts a network game.
void Send(const std::vector<AIController*>& controllers);

} // namespace AIState
