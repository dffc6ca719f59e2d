// IntroView: the studio's intro film before the main menu. While the game is at its menu and the
// front end is in its intro state, it plays the film with VideoPlayer into an image that becomes
// the texture "AviTex" and draws it over the screen; once the film has ended (at once when it
// will not open, or with "-safe" on the command line) it waits for the loads in flight to settle
// and hands over to the main page. The film keeps the game's frame time, so a slow frame skips
// film frames rather than slowing the film.
#pragma once

#include <cstdint>
#include <memory>

#include "ui/gui/GUIRect.h"

class VideoPlayer;

namespace Keystone
{

class DynamicTexture;
class TextureImage;

class IntroView : public GUIBase
{
public:
    // Not started, playing the film, film ended, waiting for the loads before the main page.
    static constexpr uint8_t kNotStarted = 0;
    static constexpr uint8_t kPlaying = 1;
    static constexpr uint8_t kFinished = 2;
    static constexpr uint8_t kWaiting = 4;

    IntroView();
    ~IntroView() override;

    void Update() override;
    void Draw() override;

    uint8_t GetPhase() const { return m_Phase; }
    VideoPlayer& GetPlayer() { return *m_Player; }
    // The film's current frame as top-down BGRA pixels (null before the film opened).
    const TextureImage* GetFrameImage() const { return m_Image; }
    DynamicTexture* GetFilmTexture() const { return m_FilmTexture; }
    // The screen-covering picture the film shows in (a child of the view).
    GUIFullscreenRect* GetPicture() const { return m_Picture; }

    // The running game's intro over the GUI's root (null without a root).
    static IntroView* OpenIntro();

private:
    void _Start();
    void _PlayFilm();
    void _EnsureFilmTexture();
    void _ReleaseFilmTexture();

    std::unique_ptr<VideoPlayer> m_Player;
    GUIFullscreenRect* m_Picture = nullptr; // owned by the view as its child
    TextureImage* m_Image = nullptr; // owned
    DynamicTexture* m_FilmTexture = nullptr; // holds a reference
    uint8_t m_Phase = kNotStarted;
    // The film's clock: the game's frame times added up, in milliseconds.
    double m_FilmMs = 0.0;
};

} // namespace Keystone
