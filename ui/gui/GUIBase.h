// Keystone::GUIBase: one element of the engine's retained 2D interface (HUD, pause and loading
// screens, popups, the profiler view, health bars). Elements form a tree owned from the GUI
// plugin's root screen down: an element deletes its children when it is destroyed, lays itself
// and its children out in Update, draws its children in Draw (clipped when it asks for it) and
// offers input events to its children, topmost first, in OnInput.
//
// Coordinates are back-buffer pixels, origin top-left, y down. Game code writes the placement
// fields (position, size, scale, pivot, alignment, alpha, flags, ...) directly and reads the
// laid-out ones (world position and size, rectangles); nothing is recomputed before the next
// Update. Elements are plain heap objects (no reference count) used on the main thread; only the
// process-wide registry of live elements is shared and locked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/kernel/Math.h"

namespace Keystone
{

class ICriticalSection;

// A rectangle of the layout: top-left corner and size.
struct GUIArea
{
    float x = 0.0f;
    float y = 0.0f;
    float w = 0.0f;
    float h = 0.0f;
};

class GUIBase
{
public:
    // Alignment: where in the parent's client rectangle the anchor lies (low nibble horizontal,
    // high nibble vertical; left, top and 0 anchor at the client origin).
    enum Alignment : uint8_t
    {
        ALIGN_LEFT = 0x01,
        ALIGN_HCENTER = 0x02,
        ALIGN_RIGHT = 0x04,
        ALIGN_TOP = 0x10,
        ALIGN_VCENTER = 0x20,
        ALIGN_BOTTOM = 0x40,
    };

    enum Flags : uint32_t
    {
        GUI_BORDER = 1,        // rectangles draw a one-pixel black border
        GUI_CLIP_CHILDREN = 2, // children are clipped to the clip rectangle
        GUI_DOUBLE_CLICK = 4,  // buttons take double clicks as such
    };

    // Event codes: 0..10 come from the input plugin, the others from game code and widgets.
    enum Event : int32_t
    {
        GUI_MOUSE_DOWN = 0,
        GUI_MOUSE_UP = 1,
        GUI_MOUSE_DOUBLE_CLICK = 2,
        GUI_MOUSE_MOVE = 3,
        GUI_MOUSE_WHEEL = 4,
        GUI_KEY_DOWN = 5,
        GUI_KEY_UP = 6,
        GUI_PAD_BUTTON_DOWN = 7,
        GUI_PAD_BUTTON_UP = 8,
        GUI_PAD_AXIS = 9,
        GUI_CHAR = 10,
        GUI_HOVER_REFRESH = 13,
        GUI_QUERY_TOPMOST = 14,
        GUI_QUERY_NAVIGATION = 256,
    };

    // OnInput results: 0 passes the event on, anything else stops the dispatch.
    enum Result : int32_t
    {
        GUI_RESULT_HANDLED = 1,
        GUI_RESULT_BLOCKED = 0x40,
        GUI_RESULT_FOUND = 0x41,
    };

    explicit GUIBase(const char* name = "");
    // Leaves the parent, then deletes every child.
    virtual ~GUIBase();
    // Called with every element as it is destroyed, before it leaves its parent (the game
    // renderer drops its world-anchored entries of it, so no list keeps a dangling element).
    static inline void (*s_DestroyHook)(GUIBase* element) = nullptr;
    GUIBase(const GUIBase&) = delete;
    GUIBase& operator=(const GUIBase&) = delete;

    // Layout of this element, then of each child (hidden ones too).
    virtual void Update();
    // Clipping, then Draw of each visible child not wholly outside the scissor.
    virtual void Draw();
    // Offers the event to the children, last (topmost) first; the first non-zero result.
    virtual int32_t OnInput(int32_t event, uint32_t a, uint32_t b);
    // Appends the child and makes this element its parent; no check for an earlier parent.
    virtual void AddChild(GUIBase* child);
    // Clears the child's parent and takes it off the list; the child is not deleted.
    virtual void RemoveChild(GUIBase* child);
    virtual void RemoveAllChildren();
    // Direct children first, then (recursive) each child's subtree in order, depth first.
    virtual GUIBase* FindChild(const char* name, bool recursive);
    virtual void SetParent(GUIBase* parent);
    // Copies Rect into the client and clip rectangles.
    virtual void UpdateRects();

    // Moves a child of this element to the end of the list (drawn last, asked first).
    void BringChildToFront(GUIBase* child);
    // The element, then each ancestor, to the front of its parent.
    void BringToFront();
    // Sends itself a hover refresh at the pointer before the flag changes.
    void SetEnabled(bool enabled);

    GUIBase* GetParent() const { return m_Parent; }
    const std::vector<GUIBase*>& GetChildren() const { return m_Children; }
    const std::string& GetName() const { return m_Name; }

    // The size as whole pixels and a setter of both sides (the world GUI's health bars).
    int32_t GetWidth() const { return static_cast<int32_t>(m_Size.x); }
    int32_t GetHeight() const { return static_cast<int32_t>(m_Size.y); }
    void SetSize(float width, float height)
    {
        m_Size.x = width;
        m_Size.y = height;
    }

    // The registry of live elements (every element from construction to destruction).
    static bool IsLive(const GUIBase* element);
    static std::size_t GetLiveCount();
    // The registry's lock, for checks of what the process holds.
    static const ICriticalSection& GetRegistryLock();

    // Laid out by Update (read by game code).
    GUIArea m_Rect;
    GUIArea m_ClientRect;
    GUIArea m_ClipRect;
    Vector2 m_WorldPos;
    Vector2 m_WorldSize;
    Vector2 m_WorldScale;
    float m_WorldAlpha = 0.0f;
    // Placement (written by game code).
    Vector2 m_Position;
    Vector2 m_Size{1.0f, 1.0f};
    Vector2 m_Scale{1.0f, 1.0f};
    Vector2 m_Pivot;
    uint8_t m_Alignment = 0;
    float m_Alpha = 1.0f;
    uint32_t m_Flags = 0;
    bool m_Enabled = true;
    bool m_Visible = true;
    int64_t m_UserValue = 0;

protected:
    GUIBase* m_Parent = nullptr;
    std::vector<GUIBase*> m_Children;
    std::string m_Name;
};

// The plain root element.
class GUIScreen : public GUIBase
{
public:
    using GUIBase::GUIBase;
};

} // namespace Keystone
