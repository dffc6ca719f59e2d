// Drawing a vector-UI picture on the headless device: one frame cleared to grey (128), drawn
// through the 2D render context, flushed and read back (saved under test-pictures).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/engine/render/RenderTestSupport.h"
#include "ui/vector/RenderContext2D.h"

namespace Keystone::Test
{

inline std::vector<Rgba> RenderVectorPicture(DX9::RendererDX* renderer, const std::string& name,
                                             const std::function<void(LatticeFramework::RenderContext2D&)>& draw)
{
    // The context's buffers reach the device through the main-thread queue.
    LatticeFramework::RenderContext2D::Instance();
    renderer->ProcessMainThreadCalls(true);
    for (int attempt = 0; attempt < 6; ++attempt)
    {
        renderer->SetClearColor(0xFF808080u);
        renderer->Update();
        renderer->SetScreenSpace2D(true);
        LatticeFramework::RenderContext2D& context = *LatticeFramework::RenderContext2D::Instance();
        draw(context);
        context.Flush();
        // The first frame also makes the immediate renderer's buffer (the texts' path) on the device.
        if (attempt > 0 && renderer->IsDrawValid())
            break;
        renderer->ProcessMainThreadCalls(true);
    }
    return ReadBackBuffer(renderer, name);
}

} // namespace Keystone::Test
