// The actor replication packets' readers (character input, action flags, damage, blood): the
// first byte of the input is the packet id that chooses the reader. What a reader accepts is
// written again and must read back the same.
#include "FuzzSupport.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "game/net/ActorPackets.h"

using namespace ActorPackets;

namespace
{

// Fields are compared with ==, so a floating-point field holding NaN would differ from its own
// copy and count as a mismatch.
bool SameInput(const CharacterInput& a, const CharacterInput& b)
{
    return a.characterID == b.characterID && a.facing == b.facing && a.moving == b.moving &&
           a.moveAngle == b.moveAngle && a.x == b.x && a.z == b.z;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static KeystoneFuzz::QuietLog log;
    if (size == 0)
        return 0;
    // The id byte is only looked at here, not stripped: each reader gets the packet whole, in the
    // same form the writers produce.
    switch (data[0])
    {
    case PACKET_CHARACTER_INPUT:
    {
        CharacterInput input;
        if (!ReadCharacterInput(data, size, input))
            return 0;
        const std::vector<uint8_t> again = WriteCharacterInput(input);
        CharacterInput back;
        // The rewrite may be shorter than the input but never longer.
        if (!ReadCharacterInput(again.data(), again.size(), back) || !SameInput(input, back) ||
            again.size() > size)
            std::abort();
        return 0;
    }
    case PACKET_ACTOR_FLAGS:
    {
        ActorFlags flags;
        if (!ReadActorFlags(data, size, flags))
            return 0;
        const std::vector<uint8_t> again = WriteActorFlags(flags);
        ActorFlags back;
        if (!ReadActorFlags(again.data(), again.size(), back) || back.mask != flags.mask)
            std::abort();
        // All kParamActions slots are compared, whatever the mask says, so a slot must read back
        // the same even if its action is not flagged.
        for (int32_t i = 0; i < kParamActions; ++i)
            if (!(back.params[i] == flags.params[i]))
                std::abort();
        return 0;
    }
    case PACKET_DAMAGE:
    {
        Damage damage;
        if (!ReadDamage(data, size, damage))
            return 0;
        if (damage.damageType >= kDamageTypeCount || !std::isfinite(damage.damage) || !std::isfinite(damage.health))
            std::abort();
        const std::vector<uint8_t> again = WriteDamage(damage);
        // The rewrite must equal the start of the input byte for byte. The size test comes first
        // because memcmp reads again.size() bytes from data.
        if (again.size() > size || std::memcmp(again.data(), data, again.size()) != 0)
            std::abort();
        return 0;
    }
    case PACKET_BLOOD_FX:
    {
        BloodFX blood;
        if (!ReadBloodFX(data, size, blood))
            return 0;
        // Negating >= also catches a NaN direction, which a plain "< 0" test would let through.
        // The upper bound itself is allowed.
        if (!std::isfinite(blood.damage) || !std::isfinite(blood.health) || !(blood.direction >= 0.0f) ||
            blood.direction > 6.2831855f)
            std::abort();
        // A whole turn reads as 0, so the angle is compared as read, not as bytes.
        const std::vector<uint8_t> again = WriteBloodFX(blood);
        BloodFX back;
        // Damage and health are compared by their bits, so even a changed sign of zero aborts,
        // while the direction is compared by value.
        if (again.size() > size || !ReadBloodFX(again.data(), again.size(), back) || back.victimID != blood.victimID ||
            back.direction != blood.direction || back.weaponID != blood.weaponID ||
            std::memcmp(&back.damage, &blood.damage, sizeof(float)) != 0 ||
            std::memcmp(&back.health, &blood.health, sizeof(float)) != 0)
            std::abort();
        return 0;
    }
    // An id without a reader here is no failure; the input is just dropped.
    default:
        return 0;
    }
}
