#include "game/frontend/IntroView.h"

#include <cstring>

#include "engine/audio/SoundManagerAL.h"
#include "engine/audio/SoundManagerKA.h"
#include "engine/audio/kaudio/KAudio.h"
#include "engine/kernel/CommandLine.h"
#include "engine/kernel/Log.h"
#include "engine/render/Renderer.h"
#include "engine/render/image/TextureImage.h"
#include "engine/render/texture/DynamicTextures.h"
#include "engine/render/texture/TextureResources.h"
#include "engine/resources/ResourceLoader.h"
#include "game/flow/Game.h"
#include "game/flow/VideoPlayer.h"
#include "game/frontend/GameGUI.h"
#include "ui/gui/GUI.h"

namespace Keystone
{

namespace
{

// The output device of whichever sound back end runs; null when it has none (the film then
// plays silently).
Platform::Audio::Device* SoundOutput()
{
    SoundManager* sounds = SoundManager::Get();
    if (auto* openAL = dynamic_cast<SoundManagerAL*>(sounds))
        return openAL->GetOutput();
    if (auto* kaudio = dynamic_cast<SoundManagerKA*>(sounds))
    {
        if (auto* device = dynamic_cast<KAudio::DeviceAL*>(kaudio->GetDevice()))
            return device->GetOutput();
    }
    return nullptr;
}

} // namespace

IntroView::IntroView() : GUIBase("Intro"), m_Player(std::make_unique<VideoPlayer>())
{
    m_Picture = new GUIFullscreenRect("IntroPicture");
    m_Picture->m_Color = Vector4{1, 1, 1, 1};
    AddChild(m_Picture);
    m_Player->SetClock([this] { return static_cast<std::uint64_t>(m_FilmMs); });
}

IntroView::~IntroView()
{
    m_Player->Close();
    if (m_Image != nullptr)
        m_Image->Delete();
    _ReleaseFilmTexture();
}

void IntroView::Update()
{
    GameGUI& gui = GameGUI::Get();
    if (gui.GetGameState() != Game::GS_MENU || gui.GetMenuState() != GameGUI::MMS_INTRO)
    {
        // Left early (a state asked for over it): the next visit starts the film again.
        if (m_Phase != kNotStarted)
        {
            m_Player->Close();
            _ReleaseFilmTexture();
            m_Phase = kNotStarted;
        }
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
    if (m_Phase == kWaiting)
    {
        // The main page follows once what the menu asked to load has arrived.
        ResourceLoader* loader = ResourceLoader::Get();
        if (loader == nullptr || loader->IsLoadingFinished())
            gui.SetMenuState(GameGUI::MMS_MENU);
    }
    // The picture places itself over the whole screen from a screen-sized parent.
    if (Renderer* renderer = Renderer::Get())
        m_Size = Vector2{static_cast<float>(renderer->GetBackBufferWidth()),
                         static_cast<float>(renderer->GetBackBufferHeight())};
    GUIBase::Update();
}

void IntroView::_Start()
{
    m_FilmMs = 0.0;
    if (HasCommandLineSwitch("-safe"))
    {
        m_Phase = kWaiting;
        return;
    }
    m_Player->Reset();
    m_Player->SetAudioOutput(SoundOutput());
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

void IntroView::Draw()
{
    if (m_Phase != kPlaying)
        return;
    GUIBase::Draw();
}

IntroView* IntroView::OpenIntro()
{
    GUI* gui = GUI::Get();
    if (gui == nullptr || gui->GetRoot() == nullptr)
        return nullptr;
    auto* view = new IntroView();
    gui->GetRoot()->AddChild(view);
    return view;
}

} // namespace Keystone
