// ScreenPageView: a GUI element showing one page of a screen file through the vector UI's 2D
// render context. The page is a private copy of the file's symbol, opened (state 0) when the view
// is made, played on by the game's frame time and drawn, scaled to the screen, while the game is
// at its menu. The menu screens that drive the pages (buttons, navigation) build on it.
#pragma once

#include <cstdint>

#include "ui/gui/GUIBase.h"

namespace Keystone::LatticeFramework
{
class FlashContainer;
class SpriteFL2;
} // namespace Keystone::LatticeFramework

namespace Keystone
{

// A hold on a screen file of the front end's one cache of screen files, for a screen that copies
// pages out of it without being a view (the pause menu). Page copies share the file's tiles, so
// the file lives while any hold or view lasts and is dropped with the last; the next holder reads
// it afresh.
class ScreenFileHold
{
public:
    explicit ScreenFileHold(const char* fileName);
    ~ScreenFileHold();
    ScreenFileHold(const ScreenFileHold&) = delete;
    ScreenFileHold& operator=(const ScreenFileHold&) = delete;

    // The loaded file, or null when it could not be read (the reader has logged why).
    LatticeFramework::SpriteFL2* Get() const { return m_File; }

private:
    LatticeFramework::SpriteFL2* m_File = nullptr;
};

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

    // The running game's main menu: page 0 of "gui/Flash/MainMenu" (authored at 1280 x 720) over
    // the GUI's root; null when the GUI has no root.
    static ScreenPageView* OpenMainMenu();

private:
    LatticeFramework::FlashContainer* m_Page = nullptr;
    float m_AuthoredWidth = 0.0f;
    float m_AuthoredHeight = 0.0f;
    float m_PendingMs = 0.0f; // frame time not yet whole milliseconds
};

} // namespace Keystone
