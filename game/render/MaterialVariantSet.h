// The feature masks a game material may draw with, listed ahead of drawing so the shader
// system compiles them on its workers instead of stalling the first frame that needs one.
// A set is ordered and holds each mask once; AddFlags grows it one flag at a time.
#pragma once

#include <cstdint>
#include <set>

namespace Keystone
{

class Shader;

class MaterialVariantSet
{
public:
    static constexpr uint64_t kAny = ~uint64_t{0};

    void Insert(uint64_t mask) { m_Masks.insert(mask); }
    // For each flag bit from the lowest: every mask already held that is 0 or shares a bit
    // with require, and none with exclude, gains a copy with the bit; the bit alone joins when it
    // passes the same tests. Copies made for one bit are seen by the later bits only.
    void AddFlags(uint64_t flags, uint64_t require, uint64_t exclude);
    void Merge(const MaterialVariantSet& other) { m_Masks.insert(other.m_Masks.begin(), other.m_Masks.end()); }
    const std::set<uint64_t>& GetMasks() const { return m_Masks; }

    // Requests every mask for every vertex type (element flags) in the pass and table; skip
    // leaves out a mask holding any of its bits unless the type is skipType. The number of
    // requests that queued a compile.
    int32_t Request(Shader* shader, const char* const* names, const uint16_t* elements, int32_t typeCount,
                    uint16_t pass, uint8_t model, uint8_t quality, uint64_t skipMask = 0,
                    uint16_t onlyElements = 0) const;

private:
    std::set<uint64_t> m_Masks;
};

} // namespace Keystone
