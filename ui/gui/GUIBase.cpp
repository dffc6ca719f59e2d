/*
 * Keeps the element tree and walks it for layout, drawing and input. Update works from parent to
 * child, because world values derive from the parent's; Draw follows the child list, so later
 * children land on top; OnInput runs through it backwards, so the child drawn last is asked first.
 * These three walk a copy of the list, which lets an override change the list meanwhile. The
 * registry of live addresses has a lock, the tree has none.
 */
#include "ui/gui/GUIBase.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "engine/kernel/Input.h"
#include "engine/kernel/Lock.h"
#include "engine/render/Renderer.h"

namespace Keystone
{

namespace
{

// Elements are made and destroyed by game code on loader threads too (health bars of characters
// built there), so the registry has its own lock. Both live for the whole process: elements held
// by globals may end after main returns.
struct Registry
{
    ICriticalSection lock;
    std::unordered_set<const GUIBase*> elements;
};

Registry& GetRegistry()
{
    static Registry* registry = new Registry();
    return *registry;
}

} // namespace

GUIBase::GUIBase(const char* name) : m_Name(name != nullptr ? name : "")
{
    Registry& registry = GetRegistry();
    ScopedLock guard(registry.lock);
    registry.elements.insert(this);
}

GUIBase::~GUIBase()
{
    // Derived destructors have already run here, so the hook gets a plain GUIBase: virtual calls
    // on it reach the versions of this class.
    if (s_DestroyHook != nullptr)
        s_DestroyHook(this);
    if (m_Parent != nullptr)
        m_Parent->RemoveChild(this);
    // Each child's destructor takes itself off this list, so walk a copy.
    const std::vector<GUIBase*> children = m_Children;
    for (GUIBase* child : children)
        delete child;
    m_Children.clear();
    Registry& registry = GetRegistry();
    ScopedLock guard(registry.lock);
    registry.elements.erase(this);
}

// Only the address is compared, so the pointer is never followed and may be stale. A newer element
// at the same address also answers true, and the answer can be outdated once the lock is released
// if another thread destroys elements.
bool GUIBase::IsLive(const GUIBase* element)
{
    Registry& registry = GetRegistry();
    ScopedLock guard(registry.lock);
    return registry.elements.count(element) != 0;
}

const ICriticalSection& GUIBase::GetRegistryLock()
{
    return GetRegistry().lock;
}

std::size_t GUIBase::GetLiveCount()
{
    Registry& registry = GetRegistry();
    ScopedLock guard(registry.lock);
    return registry.elements.size();
}

// Alpha and scale multiply down the tree, so fading or scaling an element carries over to
// everything below it.
void GUIBase::Update()
{
    if (m_Parent != nullptr)
    {
        const GUIBase& p = *m_Parent;
        m_WorldAlpha = p.m_WorldAlpha * m_Alpha;
        m_WorldScale = Vector2{m_Scale.x * p.m_WorldScale.x, m_Scale.y * p.m_WorldScale.y};
        m_WorldSize = Vector2{m_Size.x * m_WorldScale.x, m_Size.y * m_WorldScale.y};
        float ax = p.m_ClientRect.x;
        // The centre bit wins when both it and the right bit are set; with neither, the anchor is
        // the left edge. The vertical bits work the same way.
        if (m_Alignment & ALIGN_HCENTER)
            ax += p.m_ClientRect.w * 0.5f;
        else if (m_Alignment & ALIGN_RIGHT)
            ax += p.m_ClientRect.w;
        float ay = p.m_ClientRect.y;
        if (m_Alignment & ALIGN_VCENTER)
            ay += p.m_ClientRect.h * 0.5f;
        else if (m_Alignment & ALIGN_BOTTOM)
            ay += p.m_ClientRect.h;
        // The offset is scaled by the element's own accumulated scale.
        m_WorldPos.x = m_Position.x * m_WorldScale.x + ax - m_WorldSize.x * m_Pivot.x;
        m_WorldPos.y = m_Position.y * m_WorldScale.y + ay - m_WorldSize.y * m_Pivot.y;
        m_Rect = GUIArea{m_WorldPos.x, m_WorldPos.y, m_WorldSize.x, m_WorldSize.y};
        // Must run before the children's Update, since they anchor to the client rectangle it
        // sets. An override can inset that rectangle or the clip rectangle.
        UpdateRects();
    }
    else
    {
        // The root keeps its rectangles: its client rectangle stays empty, so its children
        // anchor at the screen origin whatever their alignment.
        m_WorldPos = m_Position;
        m_WorldSize = Vector2{m_Size.x * m_Scale.x, m_Size.y * m_Scale.y};
        m_WorldScale = m_Scale;
        m_WorldAlpha = m_Alpha;
    }
    const std::vector<GUIBase*> children = m_Children;
    for (GUIBase* child : children)
        child->Update();
}

// Sets the scissor for the children, draws those that can show, and puts the caller's scissor
// back. Subclasses draw themselves first and then call this, as GUIButton does.
void GUIBase::Draw()
{
    Renderer* renderer = Renderer::Get();
    if (renderer == nullptr)
        return;
    const PipelineState& state = renderer->GetState();
    const bool savedEnabled = state.scissorEnabled;
    // Copied out because state is a reference, and the SetScissor calls below may change what it
    // shows.
    int32_t saved[4];
    std::memcpy(saved, state.scissor, sizeof saved);

    const int32_t left = static_cast<int32_t>(m_ClipRect.x);
    const int32_t top = static_cast<int32_t>(m_ClipRect.y);
    const int32_t right = static_cast<int32_t>(m_ClipRect.x + m_ClipRect.w);
    const int32_t bottom = static_cast<int32_t>(m_ClipRect.y + m_ClipRect.h);
    // A clipping element replaces the scissor (it does not intersect it with its ancestors').
    if (m_Flags & GUI_CLIP_CHILDREN)
        renderer->SetScissor(true, left, top, right, bottom);
    else
        renderer->SetScissor(savedEnabled, saved[0], saved[1], saved[2], saved[3]);

    const std::vector<GUIBase*> children = m_Children;
    for (GUIBase* child : children)
    {
        // The scissor is held as left, top, right, bottom. With a right edge of 300, a child at x
        // = 301 is skipped and one at 300 is not. Skipping a child skips its whole subtree,
        // including descendants placed outside the child's own rectangle.
        const PipelineState& now = renderer->GetState();
        if (now.scissorEnabled)
        {
            const float x = child->m_WorldPos.x;
            const float y = child->m_WorldPos.y;
            if (x > static_cast<float>(now.scissor[2]) || static_cast<float>(now.scissor[0]) > x + child->m_WorldSize.x ||
                y > static_cast<float>(now.scissor[3]) || static_cast<float>(now.scissor[1]) > y + child->m_WorldSize.y)
                continue;
        }
        if (child->m_Visible)
            child->Draw();
    }
    renderer->SetScissor(savedEnabled, saved[0], saved[1], saved[2], saved[3]);
}

// Neither m_Visible nor m_Enabled is looked at here, so hidden and disabled children are offered
// events too; an override that cares must check for itself.
int32_t GUIBase::OnInput(int32_t event, uint32_t a, uint32_t b)
{
    const std::vector<GUIBase*> children = m_Children;
    for (auto it = children.rbegin(); it != children.rend(); ++it)
    {
        const int32_t result = (*it)->OnInput(event, a, b);
        if (result != 0)
            return result;
    }
    return 0;
}

void GUIBase::AddChild(GUIBase* child)
{
    if (child == nullptr)
        return;
    // Listed before SetParent, so an override of SetParent already finds the child among the
    // children.
    m_Children.push_back(child);
    child->SetParent(this);
}

void GUIBase::RemoveChild(GUIBase* child)
{
    auto found = std::find(m_Children.begin(), m_Children.end(), child);
    // An element that is not a child here keeps its parent pointer untouched.
    if (found == m_Children.end())
        return;
    child->SetParent(nullptr);
    // SetParent may have changed the list (an override); look again.
    found = std::find(m_Children.begin(), m_Children.end(), child);
    if (found != m_Children.end())
        m_Children.erase(found);
}

// The children stay alive without a parent, so whoever calls this has to delete them or add them
// elsewhere.
void GUIBase::RemoveAllChildren()
{
    const std::vector<GUIBase*> children = m_Children;
    for (GUIBase* child : children)
        child->SetParent(nullptr);
    m_Children.clear();
}

GUIBase* GUIBase::FindChild(const char* name, bool recursive)
{
    if (name == nullptr)
        return nullptr;
    for (GUIBase* child : m_Children)
        if (child->m_Name == name)
            return child;
    if (!recursive)
        return nullptr;
    for (GUIBase* child : m_Children)
        if (GUIBase* found = child->FindChild(name, true))
            return found;
    return nullptr;
}

// Sets the pointer only. The child lists are the work of AddChild and RemoveChild, so a direct
// call leaves them out of step with it.
void GUIBase::SetParent(GUIBase* parent)
{
    m_Parent = parent;
}

void GUIBase::UpdateRects()
{
    m_ClientRect = m_Rect;
    m_ClipRect = m_Rect;
}

void GUIBase::BringChildToFront(GUIBase* child)
{
    if (std::find(m_Children.begin(), m_Children.end(), child) == m_Children.end())
        return;
    // Of children A, B, C, raising A leaves B, C, A. Overrides of SetParent see two calls, first
    // with null and then with this element.
    RemoveChild(child);
    AddChild(child);
}

void GUIBase::BringToFront()
{
    // BringChildToFront ends in AddChild, which sets the parent again, so the loop can still step
    // up from the element.
    for (GUIBase* element = this; element->m_Parent != nullptr; element = element->m_Parent)
        element->m_Parent->BringChildToFront(element);
}

void GUIBase::SetEnabled(bool enabled)
{
    if (m_Enabled == enabled)
        return;
    uint32_t position = 0;
    if (Input* input = Input::GetInstance())
        position = Input::PackWords(static_cast<int32_t>(input->GetMouseX()), static_cast<int32_t>(input->GetMouseY()));
    // OnInput offers the refresh to the children as well, so buttons below this element update
    // their hover state too; their own m_Enabled is not changed.
    OnInput(GUI_HOVER_REFRESH, enabled ? 1u : 0u, position);
    m_Enabled = enabled;
}

} // namespace Keystone
