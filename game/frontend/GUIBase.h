// Keystone::GUIBase: the least of a GUI element that the game renderer's world-anchored GUI needs
// (health bars over characters): its size in GUI units, and the per-frame Update and Draw the
// renderer runs once it has placed the element. An element that goes away tells the hook (the
// game renderer drops its anchored entries of it), so no list keeps a dangling element.
#pragma once

#include <cstdint>

namespace Keystone
{

class GUIBase
{
public:
    GUIBase() = default;
    virtual ~GUIBase()
    {
        if (s_DestroyHook != nullptr)
            s_DestroyHook(this);
    }
    // Called with every element as it is destroyed (set by the game renderer).
    static inline void (*s_DestroyHook)(GUIBase* element) = nullptr;
    GUIBase(const GUIBase&) = delete;
    GUIBase& operator=(const GUIBase&) = delete;

    virtual void Update() {}
    virtual void Draw() {}

    int32_t GetWidth() const { return m_Width; }
    int32_t GetHeight() const { return m_Height; }
    void SetSize(int32_t width, int32_t height)
    {
        m_Width = width;
        m_Height = height;
    }

private:
    int32_t m_Width = 0;
    int32_t m_Height = 0;
};

} // namespace Keystone
