// Keystone::GUIBase: the least of a GUI element that the game renderer's world-anchored GUI needs
// (health bars over characters): its size in GUI units, and the per-frame Update and Draw the
// renderer runs once it has placed the element. The element's owner keeps it alive while the
// renderer lists it.
#pragma once

#include <cstdint>

namespace Keystone
{

class GUIBase
{
public:
    GUIBase() = default;
    virtual ~GUIBase() = default;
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
