// Frames of play drawn one in N while a whole-game run waits for the game's own states. The other
// frames run as in a minimised window: the renderer paused, the game playing on. On the software
// rasteriser drawing is most of such a run's time, and a wait that reads nothing from its frames
// loses nothing by it. Frames that are not play (menus, loading) are drawn every time, and a run
// that reads a picture calls DrawEveryFrame first.
#pragma once

#include "engine/render/Renderer.h"

namespace Keystone::Test
{

class DrawingPace
{
public:
    // 1 (the default): every frame drawn.
    void SetOneIn(int every) { m_Every = every; }

    // Before each frame the run steps; `playing`: the frame is one of play.
    void BeforeFrame(bool playing)
    {
        Renderer* renderer = Renderer::Get();
        if (renderer == nullptr)
            return;
        const bool skip = m_Every > 1 && playing && ++m_Frames % m_Every != 0;
        if (!skip)
            DrawEveryFrame();
        else if (m_Held == nullptr && !renderer->IsPaused())
        {
            renderer->SetPaused(true);
            m_Held = renderer;
        }
    }

    // The renderer as the game left it, drawing every frame it draws.
    void DrawEveryFrame()
    {
        if (m_Held != nullptr && m_Held == Renderer::Get())
            m_Held->SetPaused(false);
        m_Held = nullptr;
    }

    // The game that was paced has shut down; the next one starts unpaced.
    void Forget() { m_Held = nullptr; }

private:
    int m_Every = 1;
    int m_Frames = 0;
    Renderer* m_Held = nullptr; // paused here, not by its window
};

} // namespace Keystone::Test
