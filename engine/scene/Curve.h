// Keystone::Curve: a key curve that maps a time to a value through a list of keys sorted by
// time, each with its own interpolation (step, linear or cubic), an optional table of baked
// samples for fast lookup, and a text form designers write into resource attributes.
//
// Paths and map roads use it with three-component values (Curve), particle and trail colours
// with four-component values (Curve4). The two differ only in the tangent handles: a quarter
// of the neighbours' difference for three components, half of it for four.
//
// A curve belongs to its owner and has no lock; it is prepared once and then read.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/kernel/Math.h"

namespace Keystone
{

template <class V>
class KeyCurve
{
public:
    enum Mode : int32_t
    {
        MODE_STEP = 0,
        MODE_LINEAR = 1,
        MODE_CUBIC = 2
    };

    struct Key
    {
        float t = 0.0f;
        V value{};
        V tangent{};
        int32_t mode = MODE_LINEAR;
    };

    // Segment search codes.
    static constexpr int32_t kNoKeys = -1;
    static constexpr int32_t kBeforeFirst = -2;
    static constexpr int32_t kAtOrAfterLast = -3;
    static constexpr uint32_t kMaxSamples = 256;

    // Empties keys and samples; default mode linear, no samples, dirty.
    void Clear();
    // Removes every key and marks the curve changed (samples and settings stay).
    void ClearKeys();
    // Appends a key; the order is restored by Prepare.
    void AddKey(const Key& key);
    // Appends a key of the default mode.
    void AddKey(float t, const V& value);
    // Replaces the keys from the text form "{time, (x,y,z[,w]), mode}..."; every key read from
    // text is cubic. Then the tangents are computed.
    void Parse(const char* text);
    // Sorts the keys when they changed (equal times keep their order), then re-bakes when the
    // sample table does not match the sample count.
    void Prepare();
    // Prepare, then the tangent of every key (a closed curve, whose last value equals its
    // first, gets matching tangents at both ends).
    void ComputeTangents();
    void Finalize() { ComputeTangents(); }
    // Rebuilds the sample table: sample count samples over [0, last key time).
    void Bake();
    // The exact value at t; (0, 0, 0[, 0]) for a curve without keys.
    V Evaluate(float t);
    // From the samples when they cover t, else Evaluate.
    V EvaluateSampled(float t);
    // Derivative of the segment holding t with respect to its local parameter (cubic form).
    V EvaluateDerivative(float t);
    // The index of the key starting the segment that holds t, or one of the codes above.
    int32_t FindSegment(float t);
    const Key& LastKey() const { return m_Keys.back(); }

    const std::vector<Key>& GetKeys() const { return m_Keys; }
    std::size_t GetKeyCount() const { return m_Keys.size(); }
    const std::vector<V>& GetSamples() const { return m_Samples; }
    int32_t GetDefaultMode() const { return m_DefaultMode; }
    void SetDefaultMode(int32_t mode) { m_DefaultMode = mode; }
    uint32_t GetSampleCount() const { return m_SampleCount; }
    // Clamped to kMaxSamples; takes effect at the next Prepare or Bake.
    void SetSampleCount(uint32_t count) { m_SampleCount = count > kMaxSamples ? kMaxSamples : count; }
    bool IsDirty() const { return m_Dirty; }

private:
    static constexpr float kTangentFactor = sizeof(V) == sizeof(Vector3) ? 0.25f : 0.5f;

    std::vector<Key> m_Keys;
    std::vector<V> m_Samples;
    int32_t m_Cache = -1;
    int32_t m_DefaultMode = MODE_LINEAR;
    uint32_t m_SampleCount = 0;
    bool m_Dirty = true;
};

extern template class KeyCurve<Vector3>;
extern template class KeyCurve<Vector4>;

using Curve = KeyCurve<Vector3>;
using Curve4 = KeyCurve<Vector4>;

} // namespace Keystone
