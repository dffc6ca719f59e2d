#include "ui/vector/DisplayObjects.h"

#include <cmath>

#include "ui/vector/MenuDelegate.h"
#include "ui/vector/RenderContext2D.h"

namespace Keystone::LatticeFramework
{

// ---- Tiles -----------------------------------------------------------------------------------

void TileFL2::Draw(RenderContext2D* context, const TransformFL2& placement)
{
    if (context == nullptr)
        return;
    context->PushMatrix();
    context->MultiplyTransform(placement, false);
    m_WorldTransform = context->GetCurrentTransform();
    const RenderContext2D::RenderState& state = context->GetState();
    const ColorFL2 colour = placement.colour * state.colour;
    const int32_t blend = colour.a > 0.99f && state.blendMode == 0 ? 3 : state.blendMode;
    context->BatchQuad(blend, m_File != nullptr ? m_File->GetTextureId() : -1);
    context->WriteQuad(m_Quad, state.pixelSnap, colour.a, colour.r, colour.g, colour.b);
    context->PopMatrix();
}

// ---- Timelines -------------------------------------------------------------------------------

AnimFL2::~AnimFL2()
{
    for (LayerFL2& layer : m_Layers)
        for (KeyFL2& key : layer.keys)
            if (key.ownsTarget && key.target != nullptr)
            {
                key.target->Release();
                key.target = nullptr;
            }
}

uint32_t AnimFL2::LocalTime(uint32_t t) const
{
    if (t <= m_Duration)
        return t;
    if (!m_Loop)
        return m_Duration;
    return m_Duration > 0 ? t % m_Duration : 0;
}

const KeyFL2& AnimFL2::KeyAt(const LayerFL2& layer, uint32_t t, KeyFL2& scratch)
{
    const std::vector<KeyFL2>& keys = layer.keys;
    // Before the first key, that key holds.
    if (t <= keys[0].time || keys.size() < 2)
        return keys[0];
    for (std::size_t i = 1; i < keys.size(); ++i)
    {
        if (t == keys[i].time)
            return keys[i];
        if (t < keys[i].time)
        {
            scratch = InterpolateKeys(keys[i - 1], keys[i], t);
            return scratch;
        }
    }
    return keys.back();
}

void AnimFL2::Draw(RenderContext2D* context, const TransformFL2& placement)
{
    RenderContext2D* shared = RenderContext2D::Instance();
    shared->PushState();
    shared->PushMatrix();
    shared->MultiplyTransform(placement, true);
    m_WorldTransform = shared->GetCurrentTransform();
    const uint32_t t = LocalTime(m_CurrentTime);
    for (auto layer = m_Layers.rbegin(); layer != m_Layers.rend(); ++layer)
    {
        if (layer->keys.empty())
            continue;
        KeyFL2 scratch;
        const KeyFL2& key = KeyAt(*layer, t, scratch);
        if (key.target == nullptr)
            continue;
        key.target->m_CurrentTime = m_CurrentTime;
        key.target->Draw(context, key.placement);
    }
    shared->PopMatrix();
    shared->PopState();
}

// ---- Interpolation ---------------------------------------------------------------------------

float EaseLinear(float s, float e, float n, float d)
{
    return s + (e - s) / d * n;
}

float EaseInQuad(float s, float e, float n, float d)
{
    const float f = n / d;
    return s + (e - s) * f * f;
}

float EaseOutQuad(float s, float e, float n, float d)
{
    const float f = n / d;
    return s + (e - s) * f * (2.0f - f);
}

float EaseStep(float s, float, float, float)
{
    return s;
}

KeyFL2 InterpolateKeys(const KeyFL2& a, const KeyFL2& b, uint32_t t)
{
    KeyFL2 result;
    result.target = a.target;
    // Keys of one time: the later one, without a division by a zero duration. At or before the
    // first key's time: the first key (the elapsed time would wrap).
    const TransformFL2* fixed = b.time <= a.time ? &b.placement : (t <= a.time ? &a.placement : nullptr);
    if (fixed != nullptr)
    {
        result.placement.posX = fixed->posX, result.placement.posY = fixed->posY;
        result.placement.scaleX = fixed->scaleX, result.placement.scaleY = fixed->scaleY;
        result.placement.rotZ = fixed->rotZ;
        result.placement.colour = fixed->colour;
        result.placement.offsetX = fixed->offsetX, result.placement.offsetY = fixed->offsetY;
        return result;
    }
    float (*ease)(float, float, float, float) = a.easing == EASE_LINEAR ? EaseLinear
                                                : a.easing == EASE_IN   ? EaseInQuad
                                                : a.easing == EASE_OUT  ? EaseOutQuad
                                                                        : EaseStep;
    const auto elapsed = static_cast<float>(t - a.time);
    const auto duration = static_cast<float>(b.time - a.time);
    const TransformFL2& p = a.placement;
    const TransformFL2& q = b.placement;
    float endRotation = q.rotZ;
    if (std::fabs(p.rotZ - q.rotZ) > 180.0f)
    {
        if (q.rotZ < 0.0f)
            endRotation = q.rotZ + 360.0f;
        else if (p.rotZ < 0.0f)
            endRotation = q.rotZ - 360.0f;
    }
    TransformFL2& r = result.placement;
    r.posX = ease(p.posX, q.posX, elapsed, duration);
    r.posY = ease(p.posY, q.posY, elapsed, duration);
    r.scaleX = ease(p.scaleX, q.scaleX, elapsed, duration);
    r.scaleY = ease(p.scaleY, q.scaleY, elapsed, duration);
    r.rotZ = ease(p.rotZ, endRotation, elapsed, duration);
    r.colour.r = ease(p.colour.r, q.colour.r, elapsed, duration);
    r.colour.g = ease(p.colour.g, q.colour.g, elapsed, duration);
    r.colour.b = ease(p.colour.b, q.colour.b, elapsed, duration);
    r.colour.a = ease(p.colour.a, q.colour.a, elapsed, duration);
    r.offsetX = ease(p.offsetX, q.offsetX, elapsed, duration);
    r.offsetY = ease(p.offsetY, q.offsetY, elapsed, duration);
    return result;
}

// ---- Player ----------------------------------------------------------------------------------

void TimelinePlayer::Advance(uint32_t dt)
{
    if (m_Status == STATUS_PLAYING)
        m_Time += static_cast<uint32_t>(static_cast<float>(dt) * m_Speed) / 50u;
    if (m_Timeline != nullptr && m_Time >= m_Timeline->m_Duration && !m_Loop)
        m_Status = STATUS_FINISHED;
}

void TimelinePlayer::Draw(RenderContext2D* context, const TransformFL2& placement)
{
    if (m_Timeline == nullptr || m_Status == STATUS_NONE || m_Status == 1)
        return;
    // The timelines of a file are shared: the player's loop flag only lives during its own draw.
    const bool ownLoop = m_Timeline->m_Loop;
    m_Timeline->m_Loop = m_Loop;
    m_Timeline->m_CurrentTime = m_Time;
    m_Timeline->Draw(context, placement);
    m_Timeline->m_Loop = ownLoop;
}

void TimelinePlayer::Select(AnimFL2* timeline)
{
    if (timeline != m_Timeline)
    {
        m_Timeline = timeline;
        m_Loop = timeline != nullptr && timeline->m_Loop;
    }
    m_Time = 0;
    m_Status = STATUS_PLAYING;
}

// ---- FlashItem -------------------------------------------------------------------------------

void FlashItem::SendEvent(int32_t code, void* data)
{
    if (m_Delegate != nullptr)
        m_Delegate->OnEvent(this, code, 0, data);
}

void FlashItem::RecordWorldRect(const RectFL2& rect)
{
    const RenderContext2D* context = RenderContext2D::Instance();
    float x0 = 0.0f, y0 = 0.0f, x1 = 0.0f, y1 = 0.0f;
    context->MapPoint(rect.x, rect.y, x0, y0);
    context->MapPoint(rect.x + rect.width, rect.y + rect.height, x1, y1);
    m_WorldRect = {x0, y0, x1 - x0, y1 - y0};
}

} // namespace Keystone::LatticeFramework
