/*
 * Implements the controls of a vector screen: buttons, labels, sliders, switches and text boxes.
 * Link resolves a prototype against its symbol file and settles its bounds, Clone makes the
 * working copies, and then Update moves time on and sends events while Draw records where the
 * control lies and paints it. Buttons and text boxes share their timelines with their copies,
 * whereas a slider gets its own track bound to its own children. Since button labels are shared in
 * this way, a button's text has to be written again on each draw. A switch makes itself the
 * delegate of its children and shows one of them at a time.
 */
#include "ui/vector/Controls.h"

#include "ui/fonts/Font.h"
#include "ui/vector/RenderContext2D.h"
#include "ui/vector/Resources.h"
#include "ui/vector/detail/MenuFonts.h"

namespace Keystone::LatticeFramework
{

namespace
{

// A rectangle moved by minus the scaled offset and the position of a placement.
RectFL2 MovedBy(const RectFL2& rect, const TransformFL2& p)
{
    // The size stays unscaled. With x 100, scaleX 2, offsetX 10 and posX 30 the result is 100 -
    // (20 + 30) = 50.
    RectFL2 out = rect;
    out.x -= p.scaleX * p.offsetX + p.posX;
    out.y -= p.scaleY * p.offsetY + p.posY;
    return out;
}

bool HasArea(const RectFL2& rect)
{
    // One zero side is enough to count as empty, which the callers take as a sign to use the
    // timeline's bounds instead.
    return rect.width != 0.0f && rect.height != 0.0f;
}

// The text fields labels and text boxes share, copied into a copy.
template <class T>
void CopyTextFields(const T& from, T& to)
{
    to.m_Text = from.m_Text;
    to.m_Alignment = from.m_Alignment;
    to.m_FontSize = from.m_FontSize;
    to.m_Spare = from.m_Spare;
    to.m_TextPlacement = from.m_TextPlacement;
    to.m_Bounds = from.m_Bounds;
    to.m_SymbolIndex = from.m_SymbolIndex;
}

} // namespace

// ---- FlashButton -----------------------------------------------------------------------------

void FlashButton::SetState(int32_t state)
{
    // One row per requested state, tried from left to right until a timeline is found; -1 ends the
    // row. A button with timelines for 0 and 4 only, asked for state 2, tries 2 and 3 and settles
    // on 4. If nothing in the row exists, or the state is out of range, m_Effective stays as it
    // was.
    static constexpr int32_t kFallbacks[kStateCount][4] = {
        {0, -1, -1, -1}, {1, 0, -1, -1}, {2, 3, 4, 0}, {3, 0, -1, -1}, {4, 0, -1, -1}};
    if (state >= 0 && state < kStateCount)
        for (int32_t candidate : kFallbacks[state])
        {
            if (candidate < 0)
                break;
            if (m_StateTimelines[candidate] != nullptr)
            {
                m_Effective = candidate;
                break;
            }
        }
    // Selected even when m_Effective did not change, so asking for the same state again restarts
    // its timeline.
    m_Player.Select(m_StateTimelines[m_Effective]);
    SendEvent(MENU_BUTTON_STATE, m_UserData);
    // Must come before m_Requested is overwritten: it keeps the state asked for before the press,
    // to which Update returns when the pressed timeline has finished.
    if (state == STATE_PRESSED)
        m_Saved = m_Requested;
    m_Requested = state;
}

bool FlashButton::AcceptEnabled(bool& enabled)
{
    // Every change is accepted, and the timeline restarts even if the button is already in that
    // state.
    SetState(enabled ? STATE_NORMAL : STATE_DISABLED);
    return true;
}

void FlashButton::Update(uint32_t& frameTime)
{
    // A finished timeline is acted on one update later, so its last frame can still be drawn and
    // the finished event has already gone out.
    if (m_Player.m_Status == TimelinePlayer::STATUS_FINISHED)
    {
        if (m_Requested == STATE_PRESSED)
            SetState(m_Saved);
        // Tested again rather than as an else: a press that interrupted STATE_ONCE has just
        // restored that state, and it moves on to normal in the same call.
        if (m_Requested == STATE_ONCE)
            SetState(STATE_NORMAL);
    }
    // Read after the state changes above, so the comparison concerns the timeline that is now
    // playing.
    const int32_t before = m_Player.m_Status;
    m_Player.Advance(frameTime);
    if (before != TimelinePlayer::STATUS_FINISHED && m_Player.m_Status == TimelinePlayer::STATUS_FINISHED)
        SendEvent(MENU_BUTTON_FINISHED, nullptr);
}

void FlashButton::ResetState()
{
    // Restarts the normal timeline without an event; m_Effective and m_Requested stay as they are,
    // unlike in SetState.
    AnimFL2* timeline = m_StateTimelines[STATE_NORMAL];
    if (timeline == nullptr)
        return; // a button without a normal state has nothing to restart
    m_Player.Select(timeline);
    m_Bounds = timeline->m_Bounds;
    m_WorldRect = m_Bounds;
}

void FlashButton::InitStateBounds()
{
    for (int32_t k = 0; k < kStateCount; ++k)
    {
        // A rectangle with an area, or one whose state has no timeline, is shifted by the
        // placement of state 0; an empty one takes the timeline's bounds. Running this twice would
        // shift the rectangles twice.
        if (m_StateTimelines[k] == nullptr || HasArea(m_StateRects[k]))
            m_StateRects[k] = MovedBy(m_StateRects[k], m_StatePlacements[0]);
        else
            m_StateRects[k] = m_StateTimelines[k]->m_Bounds;
    }
}

void FlashButton::Link(const SymbolFile& file)
{
    for (int32_t k = 0; k < kStateCount; ++k)
    {
        // The indices are used up here: each becomes -1, so a second Link would find none and
        // clear the timelines.
        m_StateTimelines[k] = m_TimelineIndices[k] >= 0 ? file.GetTimeline(m_TimelineIndices[k]) : nullptr;
        m_TimelineIndices[k] = -1;
    }
    // Needs the timelines resolved above, as their bounds fill the empty rectangles.
    InitStateBounds();
    SetState(STATE_NORMAL);
}

void FlashButton::SetTimelineLabels(AnimFL2* timeline, const std::string& text, int32_t size)
{
    if (timeline == nullptr)
        return;
    for (LayerFL2& layer : timeline->m_Layers)
        for (KeyFL2& key : layer.keys)
        {
            if (key.target == nullptr)
                continue;
            // Labels are tested first because a label is a FlashItem too and would otherwise be
            // searched for a timeline instead of receiving the text.
            if (auto* label = dynamic_cast<FlashLabel*>(key.target))
            {
                label->m_Text = text;
                // The text arrives already looked up by the caller, so the label must not look it
                // up again.
                label->m_Localise = false;
                if (size != 0)
                    label->m_FontSize = size;
            }
            else if (auto* item = dynamic_cast<FlashItem*>(key.target))
            {
                // Goes into the timeline the nested control has selected at the moment; its other
                // states are not touched.
                SetTimelineLabels(item->m_Player.m_Timeline, text, size);
            }
            else if (auto* nested = dynamic_cast<AnimFL2*>(key.target))
            {
                SetTimelineLabels(nested, text, size);
            }
        }
}

void FlashButton::Draw(RenderContext2D* context, const TransformFL2& placement)
{
    // An invisible button returns before anything is recorded, so its world transform and
    // rectangle keep their last values. For a visible one, an empty m_Text leaves the labels alone
    // unless m_ShowsEmptyText asks for them to be blanked.
    if (!m_Visible)
        return;
    // The labels belong to the shared timelines: every button writes its text just before it draws.
    if (!m_Text.empty())
        SetTimelineLabels(m_Player.m_Timeline, Detail::MenuText(m_Text, m_Localise), m_FontSize);
    else if (m_ShowsEmptyText)
        SetTimelineLabels(m_Player.m_Timeline, std::string(), m_FontSize);
    // The position is worked out on the shared context's matrix stack, so a call without a context
    // still records where the button lies and merely paints nothing.
    RenderContext2D* shared = RenderContext2D::Instance();
    if (context != nullptr)
        context->PushState();
    shared->PushMatrix();
    shared->MultiplyTransform(placement, context != nullptr);
    shared->MultiplyTransform(m_StatePlacements[m_Effective], true);
    m_WorldTransform = shared->GetCurrentTransform();
    RecordWorldRect(m_StateRects[m_Effective]);
    if (context != nullptr)
    {
        // The inner push keeps the blend mode to the button's own timeline.
        context->PushState();
        context->SetBlendMode(0);
        m_Player.Draw(context, TransformFL2{});
        context->PopState();
    }
    shared->PopMatrix();
    if (context != nullptr)
        context->PopState();
}

FlashItem* FlashButton::Clone() const
{
    auto* copy = new FlashButton();
    for (int32_t k = 0; k < kStateCount; ++k)
    {
        copy->m_StatePlacements[k] = m_StatePlacements[k];
        copy->m_StateRects[k] = m_StateRects[k];
        // The pointer is shared, not cloned, so copies of one prototype play the same timelines,
        // each with its own player.
        copy->m_StateTimelines[k] = m_StateTimelines[k];
        copy->m_TimelineIndices[k] = m_TimelineIndices[k];
    }
    copy->m_Text = m_Text;
    copy->m_Localise = m_Localise;
    copy->m_FontSize = m_FontSize;
    copy->m_ShowsEmptyText = m_ShowsEmptyText;
    copy->m_Bounds = m_Bounds;
    copy->m_WorldRect = m_WorldRect;
    copy->m_SymbolIndex = m_SymbolIndex;
    copy->m_Enabled = m_Enabled;
    // A copy starts in state 0, as its prototype was linked.
    copy->m_Effective = 0;
    copy->SetState(STATE_NORMAL);
    return copy;
}

// ---- FlashLabel ------------------------------------------------------------------------------

ResourceCache& FlashLabel::FontCache()
{
    // Created on first use and shared by all labels.
    static ResourceCache cache;
    return cache;
}

uint32_t FlashLabel::GetFontKey() const
{
    // Face and size together pick the font, so the key changes when a button writes a new size
    // into the label.
    return LatticeFramework::GetFontKey(m_FaceName, m_FontSize);
}

void FlashLabel::SetFont(const std::string& face)
{
    // The label holds one reference to its font and gives it back before taking the next.
    if (m_Font != nullptr)
        m_Font->Release();
    m_Font = dynamic_cast<Font*>(FontCache().GetResource(Font::kTypeName, face.c_str()));
    m_FaceName = face;
    // Choosing a face also turns off the lookup of the text; a caller that wants it must set
    // m_Localise afterwards.
    m_Localise = false;
    Detail::MenuFontOfKey(GetFontKey());
}

void FlashLabel::Update(uint32_t&)
{
    Detail::MenuFontOfKey(GetFontKey());
}

void FlashLabel::Draw(RenderContext2D* context, const TransformFL2& placement)
{
    if (!m_Visible)
        return;
    if (context != nullptr)
        context->PushState();
    // The box after offset, scale and position. With posX 10, scaleX 2, offsetX 5, bounds x 3 and
    // width 40, x is 10 + 2 * 8 = 26 and w is 80.
    const float x = placement.posX + placement.scaleX * (placement.offsetX + m_Bounds.x);
    const float y = placement.posY + placement.scaleY * (placement.offsetY + m_Bounds.y);
    const float w = placement.scaleX * m_Bounds.width;
    const float h = placement.scaleY * m_Bounds.height;
    RenderContext2D* shared = RenderContext2D::Instance();
    shared->PushMatrix();
    shared->MultiplyTransform(placement, true);
    m_WorldTransform = shared->GetCurrentTransform();
    // Where the box lies on the screen: the front end places pictures and rows on a label's box.
    RecordWorldRect(m_Bounds);
    shared->PopMatrix();
    // Without a context the label has still recorded its box above; only the painting is left out.
    if (context == nullptr)
        return;
    context->EnablePixelSnap();
    // The point the text hangs on. Right wins over left and top over bottom when both are set, and
    // with neither the middle is used: for x 26 and w 80 that is 66, against 106 for right.
    const float anchorX = (m_Alignment & ALIGN_RIGHT) != 0 ? x + w : ((m_Alignment & ALIGN_LEFT) != 0 ? x : x + w / 2.0f);
    const float anchorY = (m_Alignment & ALIGN_TOP) != 0 ? y : ((m_Alignment & ALIGN_BOTTOM) != 0 ? y + h : y + h / 2.0f);
    const std::string text = Detail::MenuText(m_Text, m_Localise);
    const uint32_t key = GetFontKey();
    const std::string& wrapped = Wrapped(key, text);
    context->PushMatrix();
    context->PushState();
    context->BeginTextState();
    context->SetBlendMode(3);
    if (m_OverrideColour)
        context->SetColor(m_OverrideColor);
    // The anchor already contains the placement's offset, so the offsets are cleared here;
    // otherwise they would count twice. The scale is kept.
    TransformFL2 anchor = placement;
    anchor.offsetX = anchor.offsetY = anchor.offsetZ = 0.0f;
    anchor.posX = anchorX;
    anchor.posY = anchorY;
    context->DrawText(key, wrapped, m_Alignment, CombineTransforms(m_TextPlacement, anchor));
    context->EndTextState();
    context->PopState();
    context->PopMatrix();
    context->DisablePixelSnap();
    context->PopState();
}

const std::string& FlashLabel::Wrapped(uint32_t key, const std::string& text)
{
    // The fraction is cut off, so a box 99.9 wide wraps at 99.
    const auto width = static_cast<int32_t>(m_Bounds.width);
    const Keystone::Font* font = Detail::MenuFontOfKey(key);
    const void* impl = font != nullptr ? static_cast<const void*>(font->GetImpl()) : nullptr;
    // Measured every frame all the same: it asks the font to load and keeps it from going idle.
    const TextSize whole = LatticeFramework::MeasureText(key, text);
    // The wrapped text is reused while everything it depends on is unchanged. A font without an
    // implementation never counts as a match, so the text is wrapped anew each frame until one is
    // there. Line height and width are compared as well, which catches measurements that change
    // under the same key.
    if (impl == nullptr || key != m_WrapKey || width != m_WrapWidth || impl != m_WrapImpl ||
        whole.lineHeight != m_WrapLineHeight || whole.width != m_WrapTextWidth || text != m_WrapSource)
    {
        m_Wrapped = WrapText(key, text, width, nullptr);
        m_WrapSource = text;
        m_WrapKey = key;
        m_WrapWidth = width;
        m_WrapImpl = impl;
        m_WrapLineHeight = whole.lineHeight;
        m_WrapTextWidth = whole.width;
    }
    // Refers to the member, so it holds only until the next call on this label.
    return m_Wrapped;
}

FlashItem* FlashLabel::Clone() const
{
    auto* copy = new FlashLabel();
    // Must precede SetFont, which builds the font key from the copied size.
    CopyTextFields(*this, *copy);
    copy->m_WorldRect = m_WorldRect;
    copy->m_WorldTransform = m_WorldTransform;
    copy->SetFont(m_FaceName);
    return copy;
}

// ---- FlashSlider -----------------------------------------------------------------------------

FlashSlider::~FlashSlider()
{
    // A prototype's track is not the slider's to release; Clone sets the flag for the copy it
    // makes.
    if (m_OwnsTrack && m_Track != nullptr)
        m_Track->Release();
}

void FlashSlider::Update(uint32_t&)
{
    const uint32_t duration = m_Track != nullptr ? m_Track->m_Duration : 0;
    const float d = static_cast<float>(duration);
    uint32_t t = m_Player.m_Time;
    m_PreviousTime = t;
    const float target = d * m_Value;
    const float gap = target - static_cast<float>(t);
    // A track of 0 ms has no ratio to report: it reports 0.
    auto ratio = [duration](uint32_t time) { return duration > 0 ? float(time) / float(duration) : 0.0f; };
    // The track time follows m_Value in steps. More than a tenth of the track away, it covers a
    // sixth of the gap: with 1000 ms, value 0.5 and time 0 the gap is 500, so the time becomes 83
    // and the event reports 0.083. Within a tenth it jumps straight to the target and sends no
    // moving event.
    if (gap > 0.1f * d || gap < -0.1f * d)
    {
        t = static_cast<uint32_t>(static_cast<float>(t) + gap * 0.16666667f);
        float value = ratio(t);
        m_Player.m_Time = t;
        SendEvent(MENU_SLIDER_MOVING, &value);
    }
    else
    {
        t = static_cast<uint32_t>(target);
        m_Player.m_Time = t;
    }
    // The stop is noticed on the first update that leaves the time unchanged, and m_Moving limits
    // the event to one per movement.
    if (t == m_PreviousTime && m_Moving)
    {
        float value = ratio(t);
        SendEvent(MENU_SLIDER_STOPPED, &value);
        m_Moving = false;
    }
    if (t != m_PreviousTime)
        m_Moving = true;
}

void FlashSlider::Draw(RenderContext2D* context, const TransformFL2& placement)
{
    if (context == nullptr)
        return;
    // Unlike the button, the slider records its place from the context it is given, so a call
    // without one leaves the old values.
    context->PushMatrix();
    context->MultiplyTransform(placement, true);
    context->MultiplyTransform(m_Placement, true);
    m_WorldTransform = context->GetCurrentTransform();
    RecordWorldRect(m_Bounds);
    m_Player.Draw(context, TransformFL2{});
    context->PopMatrix();
}

void FlashSlider::Link(const SymbolFile& file)
{
    FlashInstancer::Link(file);
    // The same choice as for a button's rectangles: given bounds are shifted by the placement,
    // empty ones come from the timeline. A second Link would shift them again.
    if (m_Player.m_Timeline == nullptr || HasArea(m_Bounds))
        m_Bounds = MovedBy(m_Bounds, m_Placement);
    else
        m_Bounds = m_Player.m_Timeline->m_Bounds;
}

FlashItem* FlashSlider::Clone() const
{
    auto* copy = new FlashSlider();
    // The children come first, because the track copied below looks up its targets among them by
    // instance name.
    copy->CloneChildrenFrom(*this);
    copy->m_Bounds = m_Bounds;
    copy->m_SymbolIndex = m_SymbolIndex;
    copy->m_Placement = m_Placement;
    if (m_Track != nullptr)
    {
        copy->m_Track = m_Track->CloneFor(copy);
        copy->m_OwnsTrack = true;
    }
    copy->m_Player.Select(copy->m_Track);
    // Update writes the track time itself and never advances the player, so the copy is held
    // instead of playing.
    copy->m_Player.m_Status = TimelinePlayer::STATUS_HELD;
    copy->m_Value = 0.0f;
    copy->m_PreviousTime = 0;
    // Starting as moving makes the first update that finds the track at rest send the stopped
    // event.
    copy->m_Moving = true;
    // Until the owner sets its own, the slider listens to itself and its children.
    copy->FlashInstancer::SetDelegate(copy);
    return copy;
}

// ---- FlashSwitch -----------------------------------------------------------------------------

void FlashSwitch::Select(std::size_t index)
{
    if (m_Children.empty())
    {
        m_CurrentChild = nullptr;
        m_CurrentIndex = 0;
        return;
    }
    // Past the end means back to the first child, which lets OnEvent simply ask for the next
    // index: with three children, 2 + 1 becomes 0.
    if (index >= m_Children.size())
        index = 0;
    // Hiding comes before showing, so selecting the current child again leaves it visible. A
    // control may refuse either change through AcceptVisibility; tiles and timelines have no flag
    // to set.
    if (auto* current = dynamic_cast<FlashItem*>(m_CurrentChild))
    {
        bool visible = false;
        if (current->AcceptVisibility(visible))
            current->m_Visible = false;
    }
    m_CurrentChild = m_Children[index].object;
    if (auto* next = dynamic_cast<FlashItem*>(m_CurrentChild))
    {
        bool visible = true;
        if (next->AcceptVisibility(visible))
            next->m_Visible = true;
    }
    m_CurrentIndex = index;
}

int32_t FlashSwitch::OnEvent(DisplayObjectFL2* sender, int32_t code, int32_t, void*)
{
    // Only the child on show can move the switch on. Other codes and other senders are dropped
    // here and not passed to the switch's own delegate.
    if (sender != nullptr && sender == m_CurrentChild && code == MENU_SWITCH_NEXT)
    {
        Select(m_CurrentIndex + 1);
        SendEvent(MENU_SWITCH_MOVED, nullptr);
    }
    return 0;
}

void FlashSwitch::SetDelegate(MenuDelegate* delegate)
{
    // The given delegate hears from the switch alone; the children keep reporting to the switch,
    // without which OnEvent would not see their requests.
    m_Delegate = delegate;
    for (const Instance& child : m_Children)
        if (auto* item = dynamic_cast<FlashItem*>(child.object))
            item->SetDelegate(this);
}

void FlashSwitch::Update(uint32_t& frameTime)
{
    // Children not on show are not updated, so their timelines stand still until selected.
    if (auto* item = dynamic_cast<FlashItem*>(m_CurrentChild))
        item->Update(frameTime);
}

void FlashSwitch::Draw(RenderContext2D* context, const TransformFL2& placement)
{
    if (m_CurrentChild != nullptr)
        m_CurrentChild->Draw(context, placement);
}

void FlashSwitch::Link(const SymbolFile& file)
{
    // The children must be linked before Select, which takes the current child's object from the
    // list.
    FlashInstancer::Link(file);
    if (m_Player.m_Timeline != nullptr && !HasArea(m_Bounds))
        m_Bounds = m_Player.m_Timeline->m_Bounds;
    Select(0);
}

FlashItem* FlashSwitch::Clone() const
{
    auto* copy = new FlashSwitch();
    copy->CloneChildrenFrom(*this);
    copy->m_Bounds = m_Bounds;
    copy->m_SymbolIndex = m_SymbolIndex;
    for (const Instance& child : copy->m_Children)
        if (auto* item = dynamic_cast<FlashItem*>(child.object))
            item->SetDelegate(copy);
    // Keeps the source's position, unlike a cloned button or container, which goes back to its
    // starting state.
    copy->Select(m_CurrentIndex);
    return copy;
}

// ---- FlashTextBox ----------------------------------------------------------------------------

void FlashTextBox::Link(const SymbolFile& file)
{
    // The index is kept, so linking again gives the frame anew.
    m_Frame = file.GetTimeline(m_TimelineIndex);
}

void FlashTextBox::Draw(RenderContext2D* context, const TransformFL2& placement)
{
    RenderContext2D* shared = RenderContext2D::Instance();
    shared->PushMatrix();
    shared->MultiplyTransform(placement, true);
    m_WorldTransform = shared->GetCurrentTransform();
    // The matrix is popped before the frame is drawn, so the placement reaches the frame through
    // the combined transform below.
    shared->PopMatrix();
    if (context == nullptr)
        return;
    context->PushState();
    if (m_Frame != nullptr)
        m_Frame->Draw(context, CombineTransforms(placement, m_Placement));
    context->PopState();
}

FlashItem* FlashTextBox::Clone() const
{
    auto* copy = new FlashTextBox();
    CopyTextFields(*this, *copy);
    copy->m_FaceName = m_FaceName;
    copy->m_TextRect = m_TextRect;
    copy->m_Placement = m_Placement;
    copy->m_WorldRect = m_Bounds;
    copy->m_TimelineIndex = m_TimelineIndex;
    // The frame is shared with the source, so the copy can draw without a Link of its own.
    copy->m_Frame = m_Frame;
    return copy;
}

} // namespace Keystone::LatticeFramework
