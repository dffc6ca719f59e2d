// Pages and composite controls of a vector-UI screen: FlashInstancer keeps an ordered list of
// named children; FlashContainer adds states, each with a timeline, a placement and a hit
// rectangle, and plays the timeline of its current state. Copies of containers rebind their
// copied timelines to their own children by instance name, so every page made from one prototype
// animates its own controls.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/vector/DisplayObjects.h"

namespace Keystone::LatticeFramework
{

struct Instance
{
    int32_t kind = 0; // the child's kind byte from the file; stored, not interpreted
    std::string name;
    DisplayObjectFL2* object = nullptr;
    int32_t symbolIndex = -1;
    bool owned = false; // a copy's own object, released with the instancer
};

class FlashInstancer : public FlashItem
{
public:
    using FlashItem::FlashItem;
    // Releases the objects it owns (a copy's children).
    ~FlashInstancer() override;

    void Draw(RenderContext2D* context, const TransformFL2& placement) override;
    void SetDelegate(MenuDelegate* delegate) override;
    void Update(uint32_t& frameTime) override;
    void Link(const SymbolFile& file) override;

    virtual void AddChild(int32_t kind, const std::string& name, DisplayObjectFL2* object, int32_t symbolIndex);
    // Null at or past the count.
    virtual DisplayObjectFL2* GetChild(std::size_t index) const;
    // The first child whose instance name equals the name byte for byte; null when none does.
    virtual DisplayObjectFL2* FindChild(const std::string& name) const;
    // Command of the named child; 0 when there is none or it is no control.
    virtual int32_t CommandChild(const std::string& name, int32_t a, int32_t b, int32_t c);
    virtual std::size_t GetChildCount() const { return m_Children.size(); }

    const std::vector<Instance>& GetChildren() const { return m_Children; }

protected:
    // Copies of the source's children (each object cloned, named by its instance name) into this.
    void CloneChildrenFrom(const FlashInstancer& source);
    void ReleaseChildren();

    std::vector<Instance> m_Children;
};

class FlashContainer : public FlashInstancer
{
public:
    FlashContainer() : FlashInstancer(KIND_CONTAINER) {}
    ~FlashContainer() override;

    void Draw(RenderContext2D* context, const TransformFL2& placement) override;
    void Update(uint32_t& frameTime) override;
    // A deep copy: children cloned, state timelines copied and rebound to the copy's children.
    FlashItem* Clone() const override;

    // Switches to the state (restarting its timeline, also when it is the current one); sends
    // 0x0900 in every case, also for an index past the end.
    void SetState(std::size_t index);
    std::size_t GetState() const { return m_CurrentState; }
    // Appends a state (prototypes: the file's timeline; the builder and the reader use it).
    void AddState(AnimFL2* timeline, const TransformFL2& placement, const RectFL2& rect);
    bool OwnsCopies() const { return m_OwnsCopies; }

    std::vector<RectFL2> m_StateRects;
    std::vector<AnimFL2*> m_StateTimelines;
    std::vector<TransformFL2> m_StatePlacements;

private:
    bool m_OwnsCopies = false;
    std::size_t m_CurrentState = 0;
};

} // namespace Keystone::LatticeFramework
