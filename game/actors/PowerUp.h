// Power-ups: what a pickup gives a player for a while. The game scripts hand the table of the
// twelve definitions to the game ("SetPowerUps"); each says which factor it multiplies, by how
// much, for how long, and which effects the player shows while it lasts. A player keeps its
// active power-ups in a Powerapeable: a list in the order they started and a mask of their
// indexes; the factor queries multiply the values of the active ones.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Keystone
{
class StructValue;
}

namespace PowerUp
{

constexpr int32_t kCount = 12;
// The names pickups choose a power-up by, in index order (null-terminated).
extern const char* const kNames[kCount + 1];

// Factor kinds other code asks for.
enum FactorKind : int32_t
{
    FACTOR_WEAPON_DAMAGE = 3,
    FACTOR_MELEE_DAMAGE = 4,
    FACTOR_PUSH = 5,
    FACTOR_SPEED = 6,
    FACTOR_TURNING = 7,
    FACTOR_DEFENCE = 9,
    FACTOR_REGENERATION = 12,
};

struct PowerUpInfo
{
    std::string name;         // "1"
    int32_t factorKind = 0;   // "2"
    float factorValue = 1.0f; // "3"
    float duration = 10.0f;   // "4": seconds
    float extraValue = 10.0f; // "5": kept for the scripts
    std::string startEffect;  // "6": spawned once at the player
    std::string extraName;    // "7": kept for the scripts
    // "8"/"9", "10"/"11", ...: effect template and bone of each effect shown while it lasts.
    std::vector<std::pair<std::string, std::string>> attachedEffects;
};

// Fills the definitions from the table: entries "1", "2", ... while they exist, at most twelve;
// entry n fills definition n - 1, missing fields taking their defaults. Definitions not named
// by the table keep what they held.
void LoadDefinitions(const Keystone::StructValue& table);
// Definition of an index 0 to 11 (others: an empty definition with the defaults).
const PowerUpInfo& GetDefinition(int32_t index);
// Every definition back to the defaults.
void ResetDefinitions();

class Powerapeable
{
public:
    struct Active
    {
        int32_t index = 0;
        float remaining = 0.0f; // seconds
    };

    virtual ~Powerapeable() = default;

    // Starts the power-up for its definition's duration; nothing when the index is outside 0 to
    // 11 or already active (its time is not extended). True when it started.
    bool AddPowerUp(int32_t index);
    // Ends every active power-up in order.
    void ClearPowerUps();
    // Counts the active power-ups down by dt; those that run out end (in the same pass).
    void UpdatePowerUps(float dt);
    // Product of the values of the active power-ups of that factor kind; 1 without any.
    float GetFactor(int32_t kind) const;
    uint32_t GetPowerUpMask() const { return m_Mask; }
    const std::vector<Active>& GetActivePowerUps() const { return m_Active; }

protected:
    virtual void onPowerUpAdded(int32_t index) {}
    virtual void onPowerUpRemoved(int32_t index) {}

private:
    std::vector<Active> m_Active;
    uint32_t m_Mask = 0;
};

} // namespace PowerUp
