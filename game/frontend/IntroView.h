// IntroView: the studio's intro film before the main menu. While the game is at its menu and the
// front end is in its intro state, it plays the film with VideoPlayer into an image that becomes
// the texture "AviTex" and draws it over the screen; once the film has ended (at once when it
// will not open, or with "-safe" on the command line) it waits for the loads in flight to settle
// and hands over to the main page. While it waits, the main menu's background fades in over the
// screen (by 0.016 a frame) with the loading spinner turning in its lower left corner. The film
// keeps the game's frame time, so a slow frame skips film frames rather than slowing the film.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "ui/gui/GUIRect.h"

class VideoPlayer;

namespace Keystone
{

class DynamicTexture;
class TextureImage;
class TextureResourceBase;

class IntroView : public GUIBase
{
public:
    // Not started, playing the film, film ended, waiting for the loads before the main page.
    static constexpr uint8_t kNotStarted = 0;
    static constexpr uint8_t kPlaying = 1;
    static constexpr uint8_t kFinished = 2;
    static constexpr uint8_t kWaiting = 4;

    // The main menu's background, shown while the intro waits for the loads.
    static constexpr const char* kBackdropImage = "gui/menu/Main_menu_background.png";
    // How much the background's opacity rises each frame of the wait.
    static constexpr float kBackdropFadeStep = 0.016f;

    // The spinner's clock in microseconds (the application's by default).
    using SpinnerClock = std::function<int64_t()>;

    IntroView();
    ~IntroView() override;

    void Update() override;
    void Draw() override;
    // Closes the film when it runs; the next visit starts it from its first frame.
    void Stop();

    uint8_t GetPhase() const { return m_Phase; }
    VideoPlayer& GetPlayer() { return *m_Player; }
    // The film's current frame as top-down BGRA pixels (null before the film opened).
    const TextureImage* GetFrameImage() const { return m_Image; }
    DynamicTexture* GetFilmTexture() const { return m_FilmTexture; }
    // The screen-covering picture the film shows in (a child of the view).
    GUIFullscreenRect* GetPicture() const { return m_Picture; }
    // While waiting: the menu's background (its opacity is the fade) and the spinner's cell.
    GUIFullscreenRect* GetBackdrop() const { return m_Backdrop; }
    GUIRect* GetSpinner() const { return m_Spinner; }
    void SetSpinnerClock(SpinnerClock clock) { m_SpinnerClock = std::move(clock); }

private:
    void _Start();
    void _PlayFilm();
    void _EnsureFilmTexture();
    void _ReleaseFilmTexture();
    void _UpdateWait();
    bool _LoadsSettled() const;

    std::unique_ptr<VideoPlayer> m_Player;
    GUIFullscreenRect* m_Picture = nullptr; // owned by the view as its child
    GUIFullscreenRect* m_Backdrop = nullptr; // a child too
    GUIRect* m_Spinner = nullptr; // a child too
    // The front end's textures (the texture manager keeps them), asked for once.
    TextureResourceBase* m_BackdropImage = nullptr;
    TextureResourceBase* m_SpinnerImage = nullptr;
    SpinnerClock m_SpinnerClock;
    TextureImage* m_Image = nullptr; // owned
    DynamicTexture* m_FilmTexture = nullptr; // holds a reference
    uint8_t m_Phase = kNotStarted;
    // The loader's threads were raised for this wait.
    bool m_LoaderRaised = false;
    // The film's clock: the game's frame times added up, in milliseconds.
    double m_FilmMs = 0.0;
};

} // namespace Keystone
