/*
 * Builds and runs the containers of a screen and makes the copies that let several pages share one
 * prototype. Link turns the symbol indices of a prototype's children into pointers that the file
 * keeps owning. Clone first copies the children and then the state timelines, since a copied key
 * finds its control by looking up the instance name in the new owner. The owned flag of a child
 * and m_OwnsCopies tell the destructors what is a copy's own and what is shared. A container draws
 * through the timeline player of its current state, not by walking its list of children.
 */
#include "ui/vector/Containers.h"

#include "ui/vector/MenuDelegate.h"
#include "ui/vector/RenderContext2D.h"

namespace Keystone::LatticeFramework
{

// ---- Copies of timeline parts ----------------------------------------------------------------

KeyFL2 KeyFL2::CloneFor(FlashInstancer* owner) const
{
    // The target decides how deep the copy goes. Tiles, and every target when there is no owner,
    // stay shared; a nested timeline is copied with the same owner and marked as owned; a control
    // is swapped for the owner's child of the same instance name.
    KeyFL2 copy;
    copy.easing = easing;
    copy.placement = placement;
    copy.time = time;
    copy.instanceName = instanceName;
    if (target == nullptr)
        return copy;
    if (owner == nullptr || target->GetKind() == KIND_TILE)
    {
        copy.target = target;
        return copy;
    }
    if (target->GetKind() == KIND_TIMELINE)
    {
        copy.target = static_cast<const AnimFL2*>(target)->CloneFor(owner);
        copy.ownsTarget = true;
        return copy;
    }
    // The owner's children must exist by now. A name that matches no child leaves the key without
    // a target.
    copy.target = owner->FindChild(instanceName);
    return copy;
}

LayerFL2 LayerFL2::CloneFor(FlashInstancer* owner) const
{
    LayerFL2 copy;
    copy.hasKeys = hasKeys;
    copy.name = name;
    copy.keys.reserve(keys.size());
    for (const KeyFL2& key : keys)
        copy.keys.push_back(key.CloneFor(owner));
    return copy;
}

AnimFL2* AnimFL2::CloneFor(FlashInstancer* owner) const
{
    auto* copy = new AnimFL2();
    copy->m_Loop = m_Loop;
    copy->m_Duration = m_Duration;
    copy->m_Bounds = m_Bounds;
    copy->m_Layers.reserve(m_Layers.size());
    for (const LayerFL2& layer : m_Layers)
        copy->m_Layers.push_back(layer.CloneFor(owner));
    return copy;
}

// ---- FlashInstancer --------------------------------------------------------------------------

FlashInstancer::~FlashInstancer()
{
    ReleaseChildren();
}

void FlashInstancer::ReleaseChildren()
{
    // Shared objects are merely dropped from the list; releasing them here would take them from
    // the file or the prototype that still uses them.
    for (Instance& child : m_Children)
        if (child.owned && child.object != nullptr)
        {
            child.object->Release();
            child.object = nullptr;
        }
    m_Children.clear();
}

void FlashInstancer::Draw(RenderContext2D* context, const TransformFL2& placement)
{
    // List order is paint order, so later children cover earlier ones.
    for (const Instance& child : m_Children)
        if (child.object != nullptr)
            child.object->Draw(context, placement);
}

void FlashInstancer::SetDelegate(MenuDelegate* delegate)
{
    m_Delegate = delegate;
    for (const Instance& child : m_Children)
        if (auto* item = dynamic_cast<FlashItem*>(child.object))
            item->SetDelegate(delegate);
}

void FlashInstancer::Update(uint32_t& frameTime)
{
    // The same frameTime reference goes to every control in turn, so a child that changes it
    // changes it for its later siblings and for the caller.
    for (const Instance& child : m_Children)
        if (auto* item = dynamic_cast<FlashItem*>(child.object))
            item->Update(frameTime);
}

void FlashInstancer::Link(const SymbolFile& file)
{
    for (Instance& child : m_Children)
    {
        // Prototypes are shared: a symbol used by several children keeps the last name linked.
        child.object = file.GetSymbol(child.symbolIndex);
        if (child.object != nullptr)
            child.object->m_Name = child.name;
    }
}

void FlashInstancer::AddChild(int32_t kind, const std::string& name, DisplayObjectFL2* object, int32_t symbolIndex)
{
    // Added children are never owned, so whoever supplies the object keeps the duty to release it.
    m_Children.push_back({kind, name, object, symbolIndex, false});
}

DisplayObjectFL2* FlashInstancer::GetChild(std::size_t index) const
{
    return index < m_Children.size() ? m_Children[index].object : nullptr;
}

DisplayObjectFL2* FlashInstancer::FindChild(const std::string& name) const
{
    for (const Instance& child : m_Children)
        if (child.name == name)
            return child.object;
    return nullptr;
}

int32_t FlashInstancer::CommandChild(const std::string& name, int32_t a, int32_t b, int32_t c)
{
    // The cast gives null both for a missing name and for a tile or timeline, so one test covers
    // both cases.
    auto* item = dynamic_cast<FlashItem*>(FindChild(name));
    return item != nullptr ? item->Command(a, b, c) : 0;
}

void FlashInstancer::CloneChildrenFrom(const FlashInstancer& source)
{
    m_Children.reserve(source.m_Children.size());
    for (const Instance& child : source.m_Children)
    {
        // Starts as not owned; the flag is set only once a clone exists. A child without an object
        // still gets its entry, so indices match those of the source.
        Instance copy{child.kind, child.name, nullptr, child.symbolIndex, false};
        if (const auto* item = dynamic_cast<const FlashItem*>(child.object))
        {
            copy.object = item->Clone();
            copy.owned = copy.object != nullptr;
            if (copy.object != nullptr)
                copy.object->m_Name = child.name;
        }
        else
        {
            copy.object = child.object; // tiles and timelines of the file are shared
        }
        m_Children.push_back(std::move(copy));
    }
}

// ---- FlashContainer --------------------------------------------------------------------------

FlashContainer::~FlashContainer()
{
    // Runs before the instancer's destructor, so the copied timelines go while the children their
    // keys point to still exist.
    if (m_OwnsCopies)
        for (AnimFL2* timeline : m_StateTimelines)
            if (timeline != nullptr)
                timeline->Release();
    m_StateTimelines.clear();
    // A prototype's children belong to the file; a copy's are released by the instancer.
}

void FlashContainer::AddState(AnimFL2* timeline, const TransformFL2& placement, const RectFL2& rect)
{
    // The three lists run in parallel: one index names a state's timeline, placement and
    // rectangle, so they must grow together.
    m_StateTimelines.push_back(timeline);
    m_StatePlacements.push_back(placement);
    m_StateRects.push_back(rect);
}

void FlashContainer::SetState(std::size_t index)
{
    if (index < m_StateTimelines.size())
    {
        m_CurrentState = index;
        AnimFL2* timeline = m_StateTimelines[index];
        // A null timeline is selected too, which leaves the state with nothing to play; the bounds
        // then stay those of the previous state.
        m_Player.Select(timeline);
        if (timeline != nullptr)
        {
            m_Bounds = timeline->m_Bounds;
            m_WorldRect = m_Bounds;
        }
    }
    SendEvent(MENU_CONTAINER_STATE, nullptr);
}

void FlashContainer::Update(uint32_t& frameTime)
{
    FlashInstancer::Update(frameTime);
    // Read after the children's update and compared after the advance, so the finished event goes
    // out once, on the step that ends the timeline, and not on each later frame.
    const int32_t before = m_Player.m_Status;
    m_Player.Advance(frameTime);
    if (before != TimelinePlayer::STATUS_FINISHED && m_Player.m_Status == TimelinePlayer::STATUS_FINISHED)
        SendEvent(MENU_CONTAINER_FINISHED, nullptr);
}

void FlashContainer::Draw(RenderContext2D* context, const TransformFL2& placement)
{
    if (m_StatePlacements.empty())
        return;
    RenderContext2D* shared = RenderContext2D::Instance();
    shared->PushMatrix();
    // The render state is not pushed: both colours stay in the state the container was drawn in.
    shared->MultiplyTransform(placement, true);
    // Falls back to the first state's placement when the current index has none.
    const std::size_t state = m_CurrentState < m_StatePlacements.size() ? m_CurrentState : 0;
    shared->MultiplyTransform(m_StatePlacements[state], true);
    // Recorded even while the container is invisible, so its place on the screen stays known.
    m_WorldTransform = shared->GetCurrentTransform();
    RecordWorldRect(m_Bounds);
    if (m_Visible)
        m_Player.Draw(context, TransformFL2{});
    shared->PopMatrix();
}

FlashItem* FlashContainer::Clone() const
{
    auto* copy = new FlashContainer();
    copy->m_Delegate = m_Delegate;
    copy->m_WorldRect = m_WorldRect;
    copy->m_Bounds = m_Bounds;
    copy->m_StateRects = m_StateRects;
    copy->m_StatePlacements = m_StatePlacements;
    copy->m_SymbolIndex = m_SymbolIndex;
    // Set before the timelines are copied, as from here on the destructor has to release them.
    copy->m_OwnsCopies = true;
    copy->CloneChildrenFrom(*this);
    copy->m_StateTimelines.reserve(m_StateTimelines.size());
    for (const AnimFL2* timeline : m_StateTimelines)
        copy->m_StateTimelines.push_back(timeline != nullptr ? timeline->CloneFor(copy) : nullptr);
    // The copy starts in its first state, whatever state the source is in. This also sends the
    // state event, to the delegate copied above.
    copy->SetState(0);
    return copy;
}

} // namespace Keystone::LatticeFramework
