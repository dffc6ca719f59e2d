// The display list of a vector-UI screen: the display-object base, atlas tiles, timelines made of
// layers of keys (each key placing a tile, a nested timeline or a control at a time with a
// placement and an easing), the timeline player every control embeds, and FlashItem, the base of
// controls and containers. Drawing without a render context is a layout pass: it only records
// world transforms and rectangles.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/vector/TransformFL2.h"

namespace Keystone::LatticeFramework
{

class AnimFL2;
class DisplayObjectFL2;
class FlashInstancer;
class MenuDelegate;
class RenderContext2D;

// What linking asks of the file the objects came from: its prototype symbols, its timelines and
// the texture of its atlas image.
class SymbolFile
{
public:
    virtual ~SymbolFile() = default;
    // The prototype at a symbol index, or null.
    virtual DisplayObjectFL2* GetSymbol(int32_t index) const = 0;
    // The timeline at an index, or null (also for a negative index).
    virtual AnimFL2* GetTimeline(int32_t index) const = 0;
    // The serial id of the atlas's engine texture, -1 without one.
    virtual int32_t GetTextureId() const = 0;
};

enum DisplayKind : int32_t
{
    KIND_TILE = 1,
    KIND_TIMELINE = 2,
    KIND_CONTAINER = 3,
    KIND_BUTTON = 4,
    KIND_LABEL = 5, // labels and text boxes
    KIND_SLIDER = 6,
    KIND_SWITCH = 8,
};

class DisplayObjectFL2
{
public:
    explicit DisplayObjectFL2(int32_t kind) : m_Kind(kind) {}
    virtual ~DisplayObjectFL2() = default;
    DisplayObjectFL2(const DisplayObjectFL2&) = delete;
    DisplayObjectFL2& operator=(const DisplayObjectFL2&) = delete;

    // context null: layout only.
    virtual void Draw(RenderContext2D* context, const TransformFL2& parent) = 0;
    // Destroys and frees the object.
    virtual void Release() { delete this; }

    int32_t GetKind() const { return m_Kind; }

    std::string m_Name;
    bool m_Visible = true;
    TransformFL2 m_WorldTransform;
    RectFL2 m_Bounds;
    uint32_t m_CurrentTime = 0;

private:
    int32_t m_Kind;
};

class TileFL2 : public DisplayObjectFL2
{
public:
    TileFL2() : DisplayObjectFL2(KIND_TILE), m_Quad(MakeQuad(0.0f, 0.0f, 1.0f, 1.0f)) {}

    void Draw(RenderContext2D* context, const TransformFL2& placement) override;

    const SymbolFile* m_File = nullptr;
    int32_t m_Index = 0;
    int32_t m_U = 0, m_V = 0, m_Width = 0, m_Height = 0, m_PivotX = 0, m_PivotY = 0;
    QuadFL2 m_Quad;
};

enum Easing : int32_t
{
    EASE_LINEAR = 0,
    EASE_IN = 1,
    EASE_OUT = 2,
};

struct KeyFL2
{
    DisplayObjectFL2* target = nullptr;
    int32_t easing = EASE_LINEAR; // other values hold the start value
    TransformFL2 placement;
    uint32_t time = 0;
    std::string instanceName;
    bool ownsTarget = false; // a nested timeline a copy made for itself

    // A copy rebound to the owner: tiles shared, nested timelines copied (and owned), other
    // targets found among the owner's children by instance name; without owner the same target.
    KeyFL2 CloneFor(FlashInstancer* owner) const;
};

struct LayerFL2
{
    std::vector<KeyFL2> keys;
    bool hasKeys = false;
    std::string name;

    LayerFL2 CloneFor(FlashInstancer* owner) const;
};

class AnimFL2 : public DisplayObjectFL2
{
public:
    AnimFL2() : DisplayObjectFL2(KIND_TIMELINE) {}
    // Releases the nested timelines its keys own.
    ~AnimFL2() override;

    // Layers last to first, so the first is drawn on top.
    void Draw(RenderContext2D* context, const TransformFL2& placement) override;
    // A copy whose keys are rebound to the owner (see KeyFL2::CloneFor).
    AnimFL2* CloneFor(FlashInstancer* owner) const;
    // The local time the timeline shows at time t.
    uint32_t LocalTime(uint32_t t) const;
    // The key a layer shows at local time t: one of its keys, or scratch holding the key
    // interpolated between two of them.
    static const KeyFL2& KeyAt(const LayerFL2& layer, uint32_t t, KeyFL2& scratch);

    bool m_Loop = false;
    uint32_t m_Duration = 0;
    std::vector<LayerFL2> m_Layers;
};

// Easings of (start, end, elapsed, duration).
float EaseLinear(float s, float e, float n, float d);
float EaseInQuad(float s, float e, float n, float d);
float EaseOutQuad(float s, float e, float n, float d);
float EaseStep(float s, float e, float n, float d);
// The key between a and b at time t: a's target and easing, the shorter way round for rotation.
// At or before a's time it is a's placement; keys of one time give b's (no division).
KeyFL2 InterpolateKeys(const KeyFL2& a, const KeyFL2& b, uint32_t t);

class TimelinePlayer
{
public:
    enum Status : int32_t
    {
        STATUS_NONE = 0,
        STATUS_PLAYING = 2,
        STATUS_HELD = 3, // drawn, moved by its owner
        STATUS_FINISHED = 4,
    };
    static constexpr float kNormalSpeed = 50.0f;

    // Moves the time by dt scaled by the speed (only while playing); a non-looping timeline that
    // reached its end finishes.
    void Advance(uint32_t dt);
    // Draws the timeline at the player's time with the player's loop flag (lent for the call).
    void Draw(RenderContext2D* context, const TransformFL2& placement);
    // Takes the timeline (with its loop flag when it is another one) and restarts it.
    void Select(AnimFL2* timeline);

    AnimFL2* m_Timeline = nullptr;
    uint32_t m_Time = 0;
    float m_Speed = kNormalSpeed;
    bool m_Loop = false;
    int32_t m_Status = STATUS_NONE;
};

class FlashItem : public DisplayObjectFL2
{
public:
    using DisplayObjectFL2::DisplayObjectFL2;

    virtual void SetDelegate(MenuDelegate* delegate) { m_Delegate = delegate; }
    virtual int32_t Command(int32_t, int32_t, int32_t) { return 0; }
    // True: the caller stores the flag as the enabled or visible flag.
    virtual bool AcceptEnabled(bool&) { return true; }
    virtual bool AcceptVisibility(bool&) { return true; }
    virtual void Update(uint32_t&) {}
    // A new object of the same class.
    virtual FlashItem* Clone() const = 0;
    // Binds the indices read from a file.
    virtual void Link(const SymbolFile&) {}

    // Sends an event to the delegate, when there is one.
    void SendEvent(int32_t code, void* data);
    // rect mapped through the render context's current matrix, as the world rectangle.
    void RecordWorldRect(const RectFL2& rect);

    RectFL2 m_WorldRect;
    TimelinePlayer m_Player;
    int32_t m_SymbolIndex = -1;
    bool m_Enabled = true;
    MenuDelegate* m_Delegate = nullptr;
};

} // namespace Keystone::LatticeFramework
