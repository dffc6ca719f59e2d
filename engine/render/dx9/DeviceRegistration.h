// Which renderer a device object is registered with. A renderer keeps itself alive while any
// device object is registered with it, so an object leaves the renderer it joined, not whichever
// is current when it ends: by then the current one may be gone (the tree ended first) or another
// one (a later run in the same process), and the one joined would never end.
#pragma once

#include <utility>

#include "engine/render/Renderer.h"

namespace Keystone::DX9
{

class DeviceRegistration
{
public:
    // Registers the object with the current renderer, leaving the one it joined before if that is
    // another; nothing without a renderer.
    void Join(IRendererResource* object)
    {
        Renderer* renderer = Renderer::Get();
        if (renderer == m_Renderer)
            return;
        Leave(object);
        if (renderer == nullptr)
            return;
        renderer->RegisterDeviceObject(object);
        m_Renderer = renderer;
    }

    // Unregisters the object from the renderer it joined (which may end the renderer).
    void Leave(IRendererResource* object)
    {
        if (Renderer* renderer = std::exchange(m_Renderer, nullptr))
            renderer->UnregisterDeviceObject(object);
    }

    bool IsJoined() const { return m_Renderer != nullptr; }

private:
    Renderer* m_Renderer = nullptr;
};

} // namespace Keystone::DX9
