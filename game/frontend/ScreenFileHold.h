// ScreenFileHold: a hold on a screen file of the front end's one cache of screen files. Screens
// copy pages out of a file (the menu's pages, the pause menu's), and the copies share the file's
// tiles, so the file lives while any hold lasts and is dropped with the last; the next holder
// reads it afresh. The cache goes with it, while the texture manager its atlases hold textures of
// still runs (a static dropped at exit would release them after it).
//
// Main thread only.
#pragma once

namespace Keystone::LatticeFramework
{
class SpriteFL2;
} // namespace Keystone::LatticeFramework

namespace Keystone
{

class ScreenFileHold
{
public:
    explicit ScreenFileHold(const char* fileName);
    ~ScreenFileHold();
    ScreenFileHold(const ScreenFileHold&) = delete;
    ScreenFileHold& operator=(const ScreenFileHold&) = delete;

    // The loaded file, or null when it could not be read (the reader has logged why).
    LatticeFramework::SpriteFL2* Get() const { return m_File; }
    // Holds alive now (tests).
    static int GetHoldCount();

private:
    LatticeFramework::SpriteFL2* m_File = nullptr;
};

} // namespace Keystone
