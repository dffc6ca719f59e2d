// ScreenPageView: a GUI element showing one page of a screen file through the vector UI's 2D
// render context. The page is a private copy of the file's symbol, opened (state 0) when the view
// is made, played on by the game's frame time and drawn, scaled to the screen, while the game is
// at its menu. The menu screens that drive the pages (buttons, navigation) build on it.
#pragma once

#include <cstdint>
#include <memory>

#include "ui/gui/GUIBase.h"

namespace Keystone::LatticeFramework
{
class FlashContainer;
} // namespace Keystone::LatticeFramework

namespace Keystone
{

class ScreenFileHold;

class ScreenPageView : public GUIBase
{
public:
    // Opens the screen file through the front end's cache of screen files and copies the page
    // symbol; without the file or the symbol the view stays empty (the reader has logged why).
    ScreenPageView(const char* fileName, int32_t symbol, float authoredWidth, float authoredHeight);
    ~ScreenPageView() override;

    void Update() override;
    void Draw() override;

    LatticeFramework::FlashContainer* GetPage() const { return m_Page; }

private:
    // The view's hold on the front end's one cache of screen files (through the file's release).
    std::unique_ptr<ScreenFileHold> m_File;
    LatticeFramework::FlashContainer* m_Page = nullptr;
    float m_AuthoredWidth = 0.0f;
    float m_AuthoredHeight = 0.0f;
    float m_PendingMs = 0.0f; // frame time not yet whole milliseconds
};

} // namespace Keystone
