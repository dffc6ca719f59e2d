// The menu's intro film, the credits roll and the campaign's ending.

#include <algorithm>

#include "engine/audio/SoundOutput.h"
#include "engine/kernel/CommandLine.h"
#include "engine/kernel/Format.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Thread.h"
#include "engine/render/Renderer.h"
#include "engine/render/image/TextureImage.h"
#include "engine/render/texture/DynamicTextures.h"
#include "engine/render/texture/TextureResources.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "engine/script/ScriptManager.h"
#include "game/flow/AchievementsManager.h"
#include "game/flow/Game.h"
#include "game/flow/VideoPlayer.h"
#include "game/frontend/FrontEndLookups.h"
#include "game/frontend/GUILoading.h"
#include "game/frontend/GameGUI.h"
#include "game/frontend/LoadingSpinner.h"
#include "game/frontend/MenuFont.h"
#include "game/frontend/menu/GUIMainMenu.h"
#include "ui/fonts/Font.h"

namespace Keystone
{

namespace
{

constexpr float kIntroFadeStep = 0.016f;

bool LoadsSettled()
{
    if (ResourceLoader* loader = ResourceLoader::Get(); loader != nullptr && !loader->IsLoadingFinished())
        return false;
    if (const SceneManager* scenes = SceneManager::Get())
        if (const Scene* scene = scenes->GetCurrentScene(); scene != nullptr && scene->IsLoading())
            return false;
    return true;
}

// A texture the front end draws once it is on the device; null until then. Made (and asked to
// load) only when the texture manager does not hold it: asking for a held one reloads it.
BaseTexture* ReadyTexture(const char* name)
{
    TextureManager* textures = TextureManager::Get();
    if (textures == nullptr)
        return nullptr;
    auto* texture = dynamic_cast<TextureResourceBase*>(textures->FindResource(Format("_gui/%s", name)));
    if (texture == nullptr)
        texture = GetGUITexture(name);
    return texture != nullptr && texture->IsReady() ? texture : nullptr;
}

Vector2 ScreenSize()
{
    const Renderer* renderer = Renderer::Get();
    return renderer != nullptr ? Vector2{static_cast<float>(renderer->GetBackBufferWidth()),
                                         static_cast<float>(renderer->GetBackBufferHeight())}
                               : Vector2{0.0f, 0.0f};
}

std::string ScriptText(const char* expression)
{
    ScriptManager* scripts = ScriptManager::Get();
    if (scripts == nullptr)
        return std::string();
    const SValue value = scripts->Eval(expression, nullptr);
    // Undefined entries show nothing rather than a word of the script's.
    return value.GetType() == VT_STRING ? value.ToStdString() : std::string();
}

} // namespace

// ---- Intro ---------------------------------------------------------------------------------------

void GUIMainMenu::UpdateIntro()
{
    if (ResourceLoader* loader = ResourceLoader::Get())
        loader->SetLoadDelay(1);
}

void GUIMainMenu::_StartFilm()
{
    m_FilmMs = 0.0;
    menuRoot->m_Alpha = 0.0f;
    if (HasCommandLineSwitch("-safe"))
    {
        introPhase = INTRO_WAITING;
        return;
    }
    m_Player->Reset();
    m_Player->SetAudioOutput(FindSoundOutput());
    if (!m_Player->Open())
    {
        // Nothing to show: on to the wait rather than a white screen without end.
        KS_LOG(WARNING, Keystone::GUIMainMenu::DrawIntro, 1,
               "%s: the intro film cannot be played; going on to the menu", VideoPlayer::kFilmName);
        introPhase = INTRO_WAITING;
        return;
    }
    if (introImage == nullptr)
        introImage = TextureImage::New();
    if (!introImage->Create(static_cast<uint32_t>(m_Player->GetWidth()),
                            static_cast<uint32_t>(m_Player->GetHeight()), 1, PF_BGRA, TT_2D, 1))
    {
        m_Player->Close();
        introPhase = INTRO_WAITING;
        return;
    }
    if (m_FilmTexture == nullptr)
        if (TextureManager* textures = TextureManager::Get())
        {
            auto* texture = dynamic_cast<DynamicTexture*>(textures->FindResource("AviTex"));
            if (texture == nullptr)
                texture = dynamic_cast<DynamicTexture*>(textures->CreateResource("DynamicTexture", "AviTex"));
            if (texture != nullptr)
            {
                texture->SetStoreable(false);
                if (texture->GetLoadingState() == ILoadable::LS_NONE)
                    texture->RequestLoad();
                texture->SetIdleTime(0.0f);
                texture->SetKeepLoaded(true);
                texture->AddRef();
                m_FilmTexture = texture;
            }
        }
    introPhase = INTRO_PLAYING;
}

void GUIMainMenu::_ReleaseFilm()
{
    if (m_FilmTexture == nullptr)
        return;
    m_FilmTexture->SetKeepLoaded(false);
    m_FilmTexture->Release();
    m_FilmTexture = nullptr;
}

void GUIMainMenu::_PlayFilm()
{
    // Unlimited: a long frame moves the film on by all of it, so the film keeps time.
    m_FilmMs += Game::GetUnlimitedFrameSeconds() * 1000.0;
    if (m_Player->Update(introImage->GetData()))
    {
        _ReleaseFilm();
        ++introPhase;
        return;
    }
    if (m_FilmTexture != nullptr)
    {
        m_FilmTexture->SetSize(introImage->GetWidth(), introImage->GetHeight(), 1);
        m_FilmTexture->SetImage(*introImage);
    }
}

void GUIMainMenu::DrawIntro()
{
    const Vector2 screen = ScreenSize();
    if (introPhase == INTRO_NOT_STARTED)
        _StartFilm();
    if (introPhase == INTRO_PLAYING)
    {
        _DrawQuad(nullptr, 0.0f, 0.0f, screen.x, screen.y, Vector4{1, 1, 1, 1});
        _PlayFilm();
        if (introPhase == INTRO_PLAYING && m_FilmTexture != nullptr && m_FilmTexture->IsReady())
            _DrawQuad(m_FilmTexture, menuRoot->m_Rect.x, menuRoot->m_Rect.y, menuRoot->m_Rect.w,
                      menuRoot->m_Rect.h, Vector4{1, 1, 1, 1});
        return;
    }
    if (introPhase == INTRO_FINISHED)
    {
        introPhase = INTRO_WAITING;
        ResourceLoader::SetNumThreads(static_cast<int32_t>(2 * ProcessorCount()), ResourceLoader::Get());
    }
    if (introPhase != INTRO_WAITING)
        return;
    if (menuRoot->m_Alpha == 0.0f)
        ResourceLoader::SetNumThreads(static_cast<int32_t>(2 * ProcessorCount()), ResourceLoader::Get());
    menuRoot->m_Alpha = std::min(1.0f, menuRoot->m_Alpha + kIntroFadeStep);
    const int64_t now = m_SpinnerClock ? m_SpinnerClock() : LoadingSpinner::ApplicationMicroseconds();
    m_SpinnerCell = LoadingSpinner::CellAt(now);
    if (BaseTexture* spinner = ReadyTexture(LoadingSpinner::kImage))
        _DrawQuad(spinner, std::max(menuRoot->m_Rect.x, 0.0f), menuRoot->m_Rect.h - LoadingSpinner::kSide,
                  LoadingSpinner::kSide, LoadingSpinner::kSide, Vector4{1, 1, 1, 1},
                  LoadingSpinner::CellRect(m_SpinnerCell));
    if (LoadsSettled() && requestedState == MMS_INTRO)
        SetState(MMS_MENU);
}

// ---- Credits and ending --------------------------------------------------------------------------

void GUIMainMenu::DrawCredits()
{
    const Vector2 screen = ScreenSize();
    if (BaseTexture* background = ReadyTexture(kCreditsBackground))
        _DrawQuad(background, menuRoot->m_Rect.x, menuRoot->m_Rect.y, menuRoot->m_Rect.w, menuRoot->m_Rect.h,
                  Vector4{1, 1, 1, std::min(creditsScroll * 0.5f, 1.0f)});
    // The roll follows the frame time, at most kMaxFrameMs a frame as the pages' animations do: it
    // keeps its pace at any frame rate, and a long hitch moves it by less than a line rather than
    // jumping lines the player never saw.
    creditsScroll += std::clamp(static_cast<float>(Game::GetUnlimitedFrameSeconds()), 0.0f,
                                static_cast<float>(kMaxFrameMs) * 0.001f);
    // The roll moves 40 units a second from 1300 units below the top of the 1920 x 1080 canvas,
    // laid over the screen; the fonts keep their pixel size, so each row steps down by its own
    // font's line height in pixels (a heading's taller font takes more room than a name's).
    const float scaleY = MenuPageTransform.scaleY;
    Font* headingFont = GetMenuFont(45, 0);
    Font* lineFont = GetMenuFont(40, 0);
    const float top = -100.0f * scaleY;
    const float bottom = 1180.0f * scaleY;
    float y = (1300.0f - 40.0f * creditsScroll) * scaleY;
    for (const CreditLine& line : credits)
    {
        Font* font = line.heading ? headingFont : lineFont;
        const float fontLine = font != nullptr ? font->GetLineHeight() : 0.0f;
        // Until the font is open its size stands in for its line height.
        const float step = fontLine > 0.0f ? fontLine : (line.heading ? 45.0f : 40.0f);
        if (y > top && y < bottom && !line.text.empty())
        {
            std::string text = line.text;
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
                text.pop_back();
            const float width = MeasureMenuText(font, text.c_str());
            const float x = screen.x * 0.5f - width * 0.5f;
            const float shadow = line.heading ? 3.0f : 2.0f;
            const Vector4 colour =
                line.heading ? Vector4{1.0f, 0.996f, 0.765f, 1.0f} : Vector4{0.91f, 0.918f, 0.898f, 1.0f};
            DrawMenuText(font, text.c_str(), x + shadow, y + shadow, Vector4{0, 0, 0, 1});
            DrawMenuText(font, text.c_str(), x, y, colour);
        }
        y += step;
    }
    if (y < top && currentState == requestedState)
    {
        AchievementsManager::Get().UnlockAchievement(kRecruiter);
        if (creditsFromEnding)
        {
            creditsFromEnding = false;
            SetState(MMS_MISSION_END);
        }
        else
            SetState(MMS_MENU);
    }
}

void GUIMainMenu::DrawEnding()
{
    const float t = endingTime;
    const float alpha = std::min(1.0f, t < 5.0f ? t * 0.5f : (10.0f - t) * 0.5f);
    // The campaign's last words on the loading screen: the ending picture, the last two map
    // texts as its title and text, its spinner, all fading in and out with the screen's alpha.
    GameGUI* gui = GetGameGUI();
    if (GUILoading* loading = gui != nullptr ? gui->GetLoading() : nullptr)
    {
        GUILoading::s_LoadingPicture = GetGUITexture(kEndingPicture);
        GUILoading::s_LoadingTitle = ScriptText("MapTexts and MapTexts[#MapTexts-1]");
        GUILoading::s_LoadingText = ScriptText("MapTexts and MapTexts[#MapTexts]");
        // Not in the GUI's tree in the menu: laid out over the screen here, and its alpha given
        // back for the missions' loads.
        const float ownAlpha = loading->m_Alpha;
        loading->m_Alpha = std::max(alpha, 0.0f);
        loading->Update();
        loading->Draw();
        loading->m_Alpha = ownAlpha;
    }
    endingTime += Game::GetFrameSeconds();
    if (endingTime > 10.0f && currentState == requestedState)
    {
        creditsFromEnding = true;
        LoadCredits();
        SetState(MMS_CREDITS);
    }
}

} // namespace Keystone
