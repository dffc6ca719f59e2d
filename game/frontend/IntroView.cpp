#include "game/frontend/IntroView.h"

#include <algorithm>
#include <cstring>

#include "engine/audio/SoundOutput.h"
#include "engine/kernel/CommandLine.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Thread.h"
#include "engine/render/Renderer.h"
#include "engine/render/image/TextureImage.h"
#include "engine/render/texture/DynamicTextures.h"
#include "engine/render/texture/TextureResources.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "game/flow/Game.h"
#include "game/flow/VideoPlayer.h"
#include "game/frontend/FrontEndLookups.h"
#include "game/frontend/GameGUI.h"
#include "game/frontend/LoadingSpinner.h"
#include "ui/gui/GUI.h"

namespace Keystone
{

IntroView::IntroView() : GUIBase("Intro"), m_Player(std::make_unique<VideoPlayer>())
{
    m_Picture = new GUIFullscreenRect("IntroPicture");
    m_Picture->m_Color = Vector4{1, 1, 1, 1};
    AddChild(m_Picture);
    // Over the film's picture: the menu's background, then the spinner on it.
    m_Backdrop = new GUIFullscreenRect("IntroBackdrop");
    m_Backdrop->m_Alpha = 0.0f;
    m_Backdrop->m_Visible = false;
    AddChild(m_Backdrop);
    m_Spinner = new GUIRect("IntroSpinner");
    m_Spinner->m_Size = Vector2{LoadingSpinner::kSide, LoadingSpinner::kSide};
    m_Spinner->m_Visible = false;
    AddChild(m_Spinner);
    m_Player->SetClock([this] { return static_cast<std::uint64_t>(m_FilmMs); });
}

IntroView::~IntroView()
{
    m_Player->Close();
    if (m_Image != nullptr)
        m_Image->Delete();
    _ReleaseFilmTexture();
}

void IntroView::Stop()
{
    // Left early (a state asked for over it): the next visit starts the film again.
    if (m_Phase != kNotStarted)
    {
        m_Player->Close();
        _ReleaseFilmTexture();
        m_Phase = kNotStarted;
    }
    m_Backdrop->m_Visible = false;
    m_Spinner->m_Visible = false;
}

void IntroView::Update()
{
    if (GameGUI::GetMenuState() != GameGUI::MMS_INTRO)
    {
        Stop();
        return;
    }
    if (m_Phase == kNotStarted)
        _Start();
    if (m_Phase == kPlaying)
        _PlayFilm();
    else if (m_Phase == kFinished)
        m_Phase = kWaiting;
    // White until the film's first frame is on the device; laid out by the frame's size after.
    m_Picture->m_Texture =
        m_Phase == kPlaying && m_FilmTexture != nullptr && m_FilmTexture->IsReady() ? m_FilmTexture : nullptr;
    m_Picture->m_Visible = m_Phase == kPlaying;
    // The pictures place themselves over the whole screen from a screen-sized parent.
    if (Renderer* renderer = Renderer::Get())
        m_Size = Vector2{static_cast<float>(renderer->GetBackBufferWidth()),
                         static_cast<float>(renderer->GetBackBufferHeight())};
    if (m_Phase == kWaiting)
    {
        if (!m_LoaderRaised)
        {
            // The wait is for loads: every processor twice over works on them (as on entering
            // the menu). Once per wait, so whoever changes it afterwards is not overridden.
            ResourceLoader::SetNumThreads(static_cast<int32_t>(2 * ProcessorCount()), ResourceLoader::Get());
            m_LoaderRaised = true;
        }
        _UpdateWait();
        // The main page follows once what the menu asked to load has arrived.
        if (_LoadsSettled())
            GameGUI::SetMenuState(GameGUI::MMS_MENU);
    }
    GUIBase::Update();
}

void IntroView::_Start()
{
    m_FilmMs = 0.0;
    m_LoaderRaised = false;
    // The background fades in afresh on each visit.
    m_Backdrop->m_Alpha = 0.0f;
    if (HasCommandLineSwitch("-safe"))
    {
        m_Phase = kWaiting;
        return;
    }
    m_Player->Reset();
    m_Player->SetAudioOutput(FindSoundOutput());
    if (!m_Player->Open())
    {
        // Nothing to show: straight on to the menu rather than a blank screen without end.
        KS_LOG(WARNING, IntroView::Update, 1, "%s: the intro film cannot be played; going on to the menu",
               VideoPlayer::kFilmName);
        m_Phase = kWaiting;
        return;
    }
    if (m_Image == nullptr)
        m_Image = TextureImage::New();
    if (!m_Image->Create(static_cast<uint32_t>(m_Player->GetWidth()), static_cast<uint32_t>(m_Player->GetHeight()),
                         1, PF_BGRA, TT_2D, 1))
    {
        m_Player->Close();
        m_Phase = kWaiting;
        return;
    }
    _EnsureFilmTexture();
    m_Phase = kPlaying;
}

void IntroView::_PlayFilm()
{
    // Unlimited: a long frame moves the film on by all of it, so the film keeps time.
    m_FilmMs += Game::GetUnlimitedFrameSeconds() * 1000.0;
    if (m_Player->Update(m_Image->GetData()))
    {
        // The texture is the film's alone: nothing shows it after the last frame.
        _ReleaseFilmTexture();
        m_Phase = kFinished;
        return;
    }
    if (m_FilmTexture != nullptr)
    {
        m_FilmTexture->SetSize(m_Image->GetWidth(), m_Image->GetHeight(), 1);
        m_FilmTexture->SetImage(*m_Image);
    }
}

void IntroView::_EnsureFilmTexture()
{
    if (m_FilmTexture != nullptr)
        return;
    TextureManager* textures = TextureManager::Get();
    if (textures == nullptr)
        return;
    auto* texture = dynamic_cast<DynamicTexture*>(textures->FindResource("AviTex"));
    if (texture == nullptr)
        texture = dynamic_cast<DynamicTexture*>(textures->CreateResource("DynamicTexture", "AviTex"));
    if (texture == nullptr)
        return;
    texture->SetStoreable(false);
    if (texture->GetLoadingState() == ILoadable::LS_NONE)
        texture->RequestLoad();
    // Never unloaded while the intro shows it.
    texture->SetIdleTime(0.0f);
    texture->SetKeepLoaded(true);
    texture->AddRef();
    m_FilmTexture = texture;
}

void IntroView::_ReleaseFilmTexture()
{
    m_Picture->m_Texture = nullptr;
    if (m_FilmTexture == nullptr)
        return;
    m_FilmTexture->SetKeepLoaded(false);
    m_FilmTexture->Release();
    m_FilmTexture = nullptr;
}

void IntroView::_UpdateWait()
{
    if (m_BackdropImage == nullptr)
        m_BackdropImage = GetGUITexture(kBackdropImage);
    if (m_SpinnerImage == nullptr)
        m_SpinnerImage = GetGUITexture(LoadingSpinner::kImage);
    m_Backdrop->m_Alpha = std::min(1.0f, m_Backdrop->m_Alpha + kBackdropFadeStep);
    // Each picture shows once it is on the device: the screen keeps its clear colour until then.
    const bool backdropReady = m_BackdropImage != nullptr && m_BackdropImage->IsReady();
    m_Backdrop->m_Texture = backdropReady ? m_BackdropImage : nullptr;
    m_Backdrop->m_Visible = backdropReady;
    const bool spinnerReady = m_SpinnerImage != nullptr && m_SpinnerImage->IsReady();
    m_Spinner->m_Texture = spinnerReady ? m_SpinnerImage : nullptr;
    m_Spinner->m_Visible = spinnerReady;
    const int64_t now = m_SpinnerClock ? m_SpinnerClock() : LoadingSpinner::ApplicationMicroseconds();
    m_Spinner->m_UV = LoadingSpinner::CellRect(LoadingSpinner::CellAt(now));
    // The background's lower left corner, kept on the screen.
    m_Spinner->m_Position =
        Vector2{std::max(m_Backdrop->m_Position.x, 0.0f), m_Size.y - LoadingSpinner::kSide};
}

bool IntroView::_LoadsSettled() const
{
    if (ResourceLoader* loader = ResourceLoader::Get(); loader != nullptr && !loader->IsLoadingFinished())
        return false;
    if (const SceneManager* scenes = SceneManager::Get())
        if (const Scene* scene = scenes->GetCurrentScene(); scene != nullptr && scene->IsLoading())
            return false;
    return true;
}

void IntroView::Draw()
{
    // The film's picture while it plays, the background and the spinner while waiting.
    if (m_Phase != kPlaying && m_Phase != kWaiting)
        return;
    GUIBase::Draw();
}


} // namespace Keystone
