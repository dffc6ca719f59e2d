/*
 * Evaluates keyed curves over time, either exactly or from a table of baked samples. Added keys
 * stay in the order given and raise m_Dirty; Prepare then sorts them and refills the table, and
 * has to run before a lookup because FindSegment relies on ascending times. Evaluate and
 * EvaluateDerivative both start from FindSegment, whose m_Cache carries over between calls, so
 * even a lookup writes to the curve. Cubic segments also need ComputeTangents after a key change,
 * as Prepare leaves the tangents alone.
 */
#include "engine/scene/Curve.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Keystone
{

namespace
{

// Component-wise arithmetic for both value types.
Vector3 Add(const Vector3& a, const Vector3& b)
{
    return a + b;
}
Vector3 Sub(const Vector3& a, const Vector3& b)
{
    return a - b;
}
Vector3 Scale(const Vector3& a, float s)
{
    return a * s;
}
bool SameValue(const Vector3& a, const Vector3& b)
{
    return a == b;
}

Vector4 Add(const Vector4& a, const Vector4& b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w};
}
Vector4 Sub(const Vector4& a, const Vector4& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w};
}
Vector4 Scale(const Vector4& a, float s)
{
    return {a.x * s, a.y * s, a.z * s, a.w * s};
}
bool SameValue(const Vector4& a, const Vector4& b)
{
    return a == b;
}

// The value word of the text form: "(x,y,z)" or "(x,y,z,w)"; missing components stay 0.
void ParseValueWord(const char* word, Vector3& out)
{
    out = {};
    std::sscanf(word, "(%f,%f,%f)", &out.x, &out.y, &out.z);
}
void ParseValueWord(const char* word, Vector4& out)
{
    out = {};
    std::sscanf(word, "(%f,%f,%f,%f)", &out.x, &out.y, &out.z, &out.w);
}

// The cubic Bezier through a, a + ta, b - tb, b at u (tangents enter unscaled).
template <class V>
V CubicBezier(const V& a, const V& ta, const V& b, const V& tb, float u)
{
    // The four weights sum to 1; at u = 0.5 they are 1/8, 3/8, 3/8 and 1/8. At u = 0 only a counts
    // and at u = 1 only b, so the curve passes through its keys.
    const float v = 1.0f - u;
    const V p1 = Add(a, ta);
    const V p2 = Sub(b, tb);
    return Add(Add(Scale(a, v * v * v), Scale(p1, 3.0f * v * v * u)),
               Add(Scale(p2, 3.0f * v * u * u), Scale(b, u * u * u)));
}

} // namespace

template <class V>
void KeyCurve<V>::Clear()
{
    m_Keys.clear();
    m_Samples.clear();
    m_Cache = -1;
    m_DefaultMode = MODE_LINEAR;
    m_SampleCount = 0;
    m_Dirty = true;
}

template <class V>
void KeyCurve<V>::ClearKeys()
{
    m_Keys.clear();
    m_Cache = -1;
    m_Dirty = true;
}

template <class V>
void KeyCurve<V>::AddKey(const Key& key)
{
    m_Keys.push_back(key);
    m_Dirty = true;
}

template <class V>
void KeyCurve<V>::AddKey(float t, const V& value)
{
    Key key;
    key.t = t;
    key.value = value;
    key.mode = m_DefaultMode;
    AddKey(key);
}

template <class V>
void KeyCurve<V>::Parse(const char* text)
{
    ClearKeys();
    if (text == nullptr)
        return;
    const char* at = std::strchr(text, '{');
    while (at != nullptr)
    {
        Key key;
        key.mode = MODE_CUBIC;
        char word[128] = {};
        // The value is one word up to the next blank, so the mode after it is never read.
        std::sscanf(at, "{%g, %127s", &key.t, word);
        // Components must be written without blanks: "(1, 2, 3)" arrives here as "(1," and yields
        // 1, 0, 0.
        ParseValueWord(word, key.value);
        m_Keys.push_back(key);
        at = std::strchr(at + 1, '{');
    }
    m_Dirty = true;
    ComputeTangents();
}

template <class V>
void KeyCurve<V>::Prepare()
{
    if (m_Dirty)
    {
        // Two keys at the same time form a jump: the curve runs up to the first and continues from
        // the second, so insertion order matters and the sort must be stable.
        std::stable_sort(m_Keys.begin(), m_Keys.end(), [](const Key& a, const Key& b) { return a.t < b.t; });
        m_Cache = -1;
        m_Dirty = false;
        // An empty table differs from any nonzero sample count, which forces the Bake below. Bake
        // evaluates the curve, so the sort has to come first.
        m_Samples.clear();
    }
    if (m_Samples.size() != m_SampleCount)
        Bake();
}

template <class V>
void KeyCurve<V>::ComputeTangents()
{
    Prepare();
    const std::size_t n = m_Keys.size();
    if (n < 2)
        return;
    // On a closed curve the last key repeats the first, so the neighbour before key 0 is key n -
    // 2. With x values 0, 4, 8, 0 and a factor of 0.25, both end tangents are (4 - 8) * 0.25 = -1.
    const bool closed = SameValue(m_Keys[n - 1].value, m_Keys[0].value);
    m_Keys[0].tangent = closed ? Scale(Sub(m_Keys[1].value, m_Keys[n - 2].value), kTangentFactor)
                               : Scale(Sub(m_Keys[1].value, m_Keys[0].value), kTangentFactor);
    for (std::size_t i = 1; i + 1 < n; ++i)
        m_Keys[i].tangent = Scale(Sub(m_Keys[i + 1].value, m_Keys[i - 1].value), kTangentFactor);
    m_Keys[n - 1].tangent =
        closed ? m_Keys[0].tangent : Scale(Sub(m_Keys[n - 1].value, m_Keys[n - 2].value), kTangentFactor);
}

template <class V>
void KeyCurve<V>::Bake()
{
    m_Samples.clear();
    if (m_SampleCount == 0 || m_Keys.empty())
        return;
    const float last = m_Keys.back().t;
    m_Samples.reserve(m_SampleCount);
    // The last key's time itself is not sampled: 4 samples with the last key at 2 lie at 0, 0.5, 1
    // and 1.5.
    for (uint32_t i = 0; i < m_SampleCount; ++i)
        m_Samples.push_back(Evaluate(static_cast<float>(i) / static_cast<float>(m_SampleCount) * last));
}

template <class V>
int32_t KeyCurve<V>::FindSegment(float t)
{
    const int32_t n = static_cast<int32_t>(m_Keys.size());
    if (n == 0)
        return kNoKeys;
    if (t < m_Keys[0].t)
        return kBeforeFirst;
    if (t >= m_Keys[n - 1].t)
        return kAtOrAfterLast;
    // The cache holds the index of the key that ends the last segment found. Steadily advancing
    // times hit that segment or the next one and skip the scan; the bounds test guards against a
    // key count that has since changed.
    const int32_t c = m_Cache;
    if (c > 0 && c < n)
    {
        if (m_Keys[c - 1].t <= t && t < m_Keys[c].t)
            return c - 1;
        if (c < n - 1 && m_Keys[c].t <= t && t < m_Keys[c + 1].t)
        {
            m_Cache = c + 1;
            return c;
        }
        if (c > 2 && m_Keys[c - 2].t <= t && t < m_Keys[c - 1].t)
        {
            m_Cache = c - 1;
            return c - 2;
        }
    }
    // The range checks above leave t between the first and last key, so j stops at a key later
    // than t. With keys at 0, 1, 2, 3 and t = 1.5 it stops at 2, and segment 1 is returned.
    int32_t j = 0;
    while (j < n && m_Keys[j].t <= t)
        ++j;
    m_Cache = j;
    return j - 1;
}

template <class V>
V KeyCurve<V>::Evaluate(float t)
{
    const int32_t k = FindSegment(t);
    if (k == kNoKeys)
        return V{};
    if (k == kBeforeFirst)
        return m_Keys.front().value;
    const int32_t last = static_cast<int32_t>(m_Keys.size()) - 1;
    if (k == kAtOrAfterLast || k >= last)
        return m_Keys.back().value;
    const Key& a = m_Keys[k];
    const Key& b = m_Keys[k + 1];
    if (a.mode == MODE_STEP)
        return a.value;
    const float span = b.t - a.t;
    const float d = span != 0.0f ? (t - a.t) / span : 0.0f;
    if (a.mode == MODE_LINEAR)
        return Add(a.value, Scale(Sub(b.value, a.value), d));
    if (a.mode == MODE_CUBIC)
        return CubicBezier(a.value, a.tangent, b.value, b.tangent, d);
    // An unknown mode holds the segment's start value.
    return a.value;
}

template <class V>
V KeyCurve<V>::EvaluateSampled(float t)
{
    if (!m_Samples.empty() && !m_Keys.empty() && m_Keys.back().t > 0.0f)
    {
        // With 4 samples and the last key at 2, t = 0.75 gives a = 1.5, halfway between samples 1
        // and 2. The scale uses m_SampleCount, so the table must have been baked for the current
        // count.
        const float a = t / m_Keys.back().t * static_cast<float>(m_SampleCount);
        const float floorA = std::floor(a);
        if (floorA >= 0.0f && floorA < static_cast<float>(m_Samples.size()))
        {
            const std::size_t j = static_cast<std::size_t>(floorA);
            // The final sample has no successor and is held until the last key's time, from which
            // Evaluate takes over.
            if (j + 1 >= m_Samples.size())
                return m_Samples[j];
            const float f = a - floorA;
            return Add(m_Samples[j], Scale(Sub(m_Samples[j + 1], m_Samples[j]), f));
        }
    }
    return Evaluate(t);
}

template <class V>
V KeyCurve<V>::EvaluateDerivative(float t)
{
    // Outside the keyed range the result is zero. Inside it the cubic form is used whatever the
    // key's mode, and the result must be divided by the segment's time span to get a rate per time
    // unit.
    const int32_t k = FindSegment(t);
    if (k < 0 || k + 1 >= static_cast<int32_t>(m_Keys.size()))
        return V{};
    const Key& a = m_Keys[k];
    const Key& b = m_Keys[k + 1];
    const float span = b.t - a.t;
    const float s = span != 0.0f ? (t - a.t) / span : 0.0f;
    const V p0 = a.value;
    const V p1 = Add(a.value, a.tangent);
    const V p2 = Sub(b.value, b.tangent);
    const V p3 = b.value;
    return Add(
        Add(Scale(Sub(p1, p0), 3.0f * (1.0f - s) * (1.0f - s)), Scale(Sub(p2, p1), 6.0f * s * (1.0f - s))),
        Scale(Sub(p3, p2), 3.0f * s * s));
}

// The template bodies live in this file, so another value type needs an instantiation here as well
// as its own overloads of the helpers above.
template class KeyCurve<Vector3>;
template class KeyCurve<Vector4>;

} // namespace Keystone
