// The options page: ten rows of values stepped by keys, pad and clicks, filled from the live
// settings on every visit and applied (and saved) by "APPLY"; the language takes effect at once.

#include <algorithm>
#include <cmath>
#include <thread>

#include "engine/audio/SoundManager.h"
#include "engine/kernel/Application.h"
#include "engine/kernel/Format.h"
#include "engine/render/Renderer.h"
#include "engine/render/texture/TextureResources.h"
#include "engine/resources/ResourceLoader.h"
#include "game/flow/Config.h"
#include "game/flow/Game.h"
#include "game/frontend/FrontEndLookups.h"
#include "game/frontend/menu/GUIMainMenu.h"
#include "game/render/FiredPostProcess.h"
#include "ui/vector/Controls.h"

namespace Keystone
{

namespace
{

namespace Vec = LatticeFramework;

// Names of the value buttons; with "_L" or "_R" added, those of the arrows. The order must match
// the ROW_ constants, as both index m_Rows: swapping two names here would show one setting's
// values on another's button.
constexpr const char* kRowNames[GUIMainMenu::kOptionRowCount] = {
    "RESOLUTION",     "ASPECT",          "ANTIALIASING", "SFX_VOLUME", "MUSIC_VOLUME",
    "VISUAL_QUALITY", "TEXTURE_QUALITY", "POST_PROCESS", "FULLSCREEN", "LANGUAGE"};

// The display modes the resolution row offers: taller than 600 pixels, by height, then width.
std::vector<std::pair<uint16_t, uint16_t>> OfferedModes()
{
    Renderer::DisplayModeSet modes;
    Renderer::GetDisplayModes(&modes);
    // Pairs of width and height. The row stores only a position in this list, and ApplyOptions
    // builds the list again to turn that position into a size, so filter and order must give the
    // same result both times.
    std::vector<std::pair<uint16_t, uint16_t>> offered;
    for (const auto& mode : modes)
        if (mode.second > 600)
            offered.push_back(mode);
    // For example 1280x720, then 1024x768, then 1280x768. A fixed order keeps a position
    // meaningful between two calls.
    std::stable_sort(offered.begin(), offered.end(),
                     [](const auto& a, const auto& b)
                     { return a.second != b.second ? a.second < b.second : a.first < b.first; });
    return offered;
}

// Capped(-1, 4) gives 0 and Capped(7, 4) gives 4. The sign is tested before the cast, since a
// negative number would turn into a huge unsigned one and end up at the top.
uint32_t Capped(int32_t value, uint32_t top)
{
    // Below the list counts as its first entry: the row always shows one of its values.
    return value < 0 ? 0u : std::min(static_cast<uint32_t>(value), top);
}

// A volume (0 to 1) as a step of ten, to the nearest (halves to even), at most 10.
uint32_t VolumeStep(float volume)
{
    // 0.25 becomes 2.5 and then step 2, while 0.75 becomes 7.5 and then step 8. Negative values
    // are caught before the cast to unsigned, which is undefined for them.
    const float tenths = volume * 10.0f;
    const float step = std::nearbyint(tenths);
    return step <= 0.0f ? 0u : std::min(10u, static_cast<uint32_t>(step));
}

Vec::FlashButton* FindButton(GUIMainMenu::Page* page, const std::string& name)
{
    GUIMainMenu::Control* control = GUIMainMenu::FindControl(page, name.c_str());
    // The kind is what makes the static cast valid; a control of another kind gives null, like a
    // missing one.
    return control != nullptr && control->GetKind() == Vec::KIND_BUTTON
               ? static_cast<Vec::FlashButton*>(control)
               : nullptr;
}

void ShowRowValue(GUIMainMenu::OptionRow& row)
{
    // A row without texts, such as the resolution when no mode is offered, has index 0 and size 0
    // and so leaves its button alone.
    if (row.value == nullptr || row.index >= row.texts.size())
        return;
    row.value->m_Text = row.texts[row.index];
    row.value->m_Localise = row.localised;
}

// Takes null so that a subsystem's getter can be passed straight in. The index picks the element
// of an array attribute, such as the two volumes.
void SetAttribute(Scriptable* object, const char* name, const SValue& value, uint32_t index = 0)
{
    if (object != nullptr)
        object->Set(name, value, index);
}

} // namespace

void GUIMainMenu::_BuildOptionsPage()
{
    m_OptionsPage = _Instantiate(7);
    uint32_t none = 0;
    if (m_OptionsPage != nullptr)
        m_OptionsPage->Update(none);
    // Cleared first so that building again does not list a button twice. The order of adding, rows
    // first and then "APPLY", is the order handed to the navigation.
    m_OptionsList.clear();
    for (int i = 0; i < kOptionRowCount; ++i)
    {
        OptionRow& row = m_Rows[i];
        row.name = kRowNames[i];
        row.value = FindButton(m_OptionsPage, row.name);
        row.left = FindButton(m_OptionsPage, std::string(row.name) + "_L");
        row.right = FindButton(m_OptionsPage, std::string(row.name) + "_R");
        // Only the value button takes focus; the arrows are reached by clicks or by left and right
        // on the focused row.
        if (row.value != nullptr)
            m_OptionsList.push_back(row.value);
        // The arrows share one button look: each writes its own mark into it as it draws.
        if (row.left != nullptr)
            row.left->m_Text = "<";
        if (row.right != nullptr)
            row.right->m_Text = ">";
    }
    if (Vec::FlashButton* apply = FindButton(m_OptionsPage, "APPLY"))
    {
        apply->m_Text = "Apply";
        apply->m_Localise = true;
        m_Apply = apply;
        m_OptionsList.push_back(apply);
    }
    // Not put in the focus list: UpdateOptionsPage takes a click on it or the menu's back input.
    if (Vec::FlashButton* back = FindButton(m_OptionsPage, "BACK"))
    {
        back->m_Text = "Back";
        back->m_Localise = true;
        m_OptionsBack = back;
    }
    // Comes last because it writes into the value buttons found above.
    FillOptionValues();
}

// Reads most rows from the running systems and the rest from the config, so steps that were never
// applied are gone after a refill. Each row's index is a position in its texts.
void GUIMainMenu::FillOptionValues()
{
    for (OptionRow& row : m_Rows)
    {
        // Needed because the resolution, volume and language rows append to their lists. Index 0
        // also remains as the fallback when no offered mode matches the back buffer.
        row.texts.clear();
        row.index = 0;
    }
    const Renderer* renderer = Renderer::Get();
    OptionRow& resolution = m_Rows[ROW_RESOLUTION];
    for (const auto& [width, height] : OfferedModes())
    {
        // Taken before the text is appended, so the size is the position this mode is about to
        // get.
        if (renderer != nullptr && renderer->GetBackBufferWidth() == width &&
            renderer->GetBackBufferHeight() == height)
            resolution.index = static_cast<uint32_t>(resolution.texts.size());
        resolution.texts.push_back(Format("%ix%i", width, height));
    }
    SoundManager* sounds = SoundManager::Get();
    // Filling the page also writes: the main volume goes to full before the two volumes are read.
    SetAttribute(sounds, "MainVolume", SValue::FromFloat(1.0f));
    const Config* config = Config::Get();
    // The list must not be empty, as its size less one would wrap round. The index is stored as is
    // and written back as is by ApplyOptions, so the order of texts is also the meaning of the
    // saved numbers.
    auto fill = [&](int row, std::initializer_list<const char*> texts, uint32_t index, bool localised)
    {
        m_Rows[row].texts.assign(texts.begin(), texts.end());
        m_Rows[row].index = std::min<uint32_t>(index, static_cast<uint32_t>(texts.size()) - 1);
        m_Rows[row].localised = localised;
    };
    fill(ROW_ASPECT, {"Auto", "4:3", "16:9", "16:10"},
         Capped(config != nullptr ? config->GetAspectRatio() : 0, 3), true);
    fill(ROW_ANTIALIASING, {"1x", "2x", "4x"}, Capped(config != nullptr ? config->GetAntiAliasing() : 0, 2),
         false);
    for (int row : {ROW_SFX_VOLUME, ROW_MUSIC_VOLUME})
    {
        for (int i = 0; i <= 10; ++i)
            m_Rows[row].texts.push_back(Format("%i", i));
        // Element 0 is the effects volume and 1 the music. Without a sound manager both rows show
        // 10.
        const float volume = sounds != nullptr ? sounds->GetVolume(row == ROW_SFX_VOLUME ? 0 : 1) : 1.0f;
        m_Rows[row].index = VolumeStep(volume);
        m_Rows[row].localised = false;
    }
    fill(ROW_VISUAL_QUALITY, {"VeryLow", "Low", "Med", "High", "VeryHigh"},
         Capped(config != nullptr ? config->GetGfxQuality() : 0, 4), true);
    const TextureManager* textures = TextureManager::Get();
    fill(ROW_TEXTURE_QUALITY, {"Low", "Med", "High"},
         Capped(textures != nullptr ? textures->GetQuality() : 2, 2), true);
    const FiredPostProcess* post = FiredPostProcess::Get();
    // Colour correction alone decides what is shown, though applying the row sets bloom and depth
    // of field along with it.
    fill(ROW_POST_PROCESS, {"Off", "On"}, post != nullptr && post->IsColorCorrectionEnabled() ? 1 : 0, true);
    const Application* application = Application::GetInstance();
    fill(ROW_FULLSCREEN, {"Off", "On"}, application != nullptr && application->IsFullscreen() ? 1 : 0, true);
    OptionRow& language = m_Rows[ROW_LANGUAGE];
    // The names are UTF-8 bytes, converted before display. One literal is split after \x8C because
    // the "e" that follows is a hex digit and would be read as part of the escape.
    for (const char* name : {"English", "Polski",
                             "\xC4\x8C"
                             "esk\xC3\xBD",
                             "Espa\xC3\xB1ol", "Nihongo"})
        language.texts.push_back(Game::Utf8ToLocal(name));
    const int32_t chosen = config != nullptr ? config->GetLanguage() : 0;
    // Unlike Capped, a value past the end falls back to the first language, not the last: 7 gives
    // 0.
    language.index = chosen >= 0 && chosen <= 4 ? static_cast<uint32_t>(chosen) : 0;
    language.localised = false;
    for (OptionRow& row : m_Rows)
        ShowRowValue(row);
}

// Writes all rows but the language to the config and the running systems, waits for loading, then
// saves. It blocks the caller until that is done.
void GUIMainMenu::ApplyOptions()
{
    Config* config = Config::Get();
    const auto modes = OfferedModes();
    const uint32_t mode = m_Rows[ROW_RESOLUTION].index;
    // If the list has become shorter since the row was filled, the size is left unchanged.
    if (config != nullptr && mode < modes.size())
    {
        config->SetWidth(modes[mode].first);
        config->SetHeight(modes[mode].second);
    }
    if (config != nullptr)
        config->Set("AspectRatio", SValue::FromInt(static_cast<int32_t>(m_Rows[ROW_ASPECT].index)));
    Application* application = Application::GetInstance();
    // Tests the mode the window is in now; the fullscreen row is applied only further down. The
    // size must already be in the config.
    if (application != nullptr && !application->IsFullscreen() && config != nullptr)
        application->_PlaceWindow(config->GetWidth(), config->GetHeight());
    SetConfigAntiAliasing(static_cast<int32_t>(m_Rows[ROW_ANTIALIASING].index));
    Renderer* renderer = Renderer::Get();
    if (renderer != nullptr)
        renderer->CheckResolution();
    SoundManager* sounds = SoundManager::Get();
    SetAttribute(sounds, "MainVolume", SValue::FromFloat(1.0f));
    // The way back from VolumeStep: step 7 is stored as 0.7.
    SetAttribute(sounds, "Volume", SValue::FromFloat(static_cast<float>(m_Rows[ROW_SFX_VOLUME].index) * 0.1f),
                 0);
    SetAttribute(sounds, "Volume",
                 SValue::FromFloat(static_cast<float>(m_Rows[ROW_MUSIC_VOLUME].index) * 0.1f), 1);
    if (config != nullptr)
        config->SetGfxQuality(static_cast<int32_t>(m_Rows[ROW_VISUAL_QUALITY].index));
    SetAttribute(TextureManager::Get(), "Quality",
                 SValue::FromInt(static_cast<int32_t>(m_Rows[ROW_TEXTURE_QUALITY].index)));
    const bool post = m_Rows[ROW_POST_PROCESS].index != 0;
    if (FiredPostProcess* process = FiredPostProcess::Get())
    {
        process->SetEnableColorCorrection(post);
        process->Set("EnableBloom", SValue::FromBool(post));
        process->Set("EnableDOF", SValue::FromBool(post));
    }
    const bool fullscreen = m_Rows[ROW_FULLSCREEN].index != 0;
    SetAttribute(application, "Fullscreen", SValue::FromBool(fullscreen));
    if (config != nullptr)
    {
        config->SetFullScreen(fullscreen);
        // These are the attributes set directly on their objects above, not through the config;
        // they are linked by name before the file is saved.
        for (const char* link :
             {"gSoundManager.Volume[0]", "gSoundManager.Volume[1]", "gTextureManager.Quality",
              "gPostProcess.EnableColorCorrection", "gPostProcess.EnableBloom", "gPostProcess.EnableDOF",
              "gApplication.Fullscreen"})
            config->Link(link);
    }
    // What the new settings asked to load is in before the file is written; no time limit.
    if (ResourceLoader* loader = ResourceLoader::Get())
        while (!loader->IsLoadingFinished())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Runs after the wait, so calls that loading has left for the main thread are handled before
    // the save.
    if (renderer != nullptr)
        renderer->ProcessMainThreadCalls(true);
    if (config != nullptr)
    {
        // Must come before the save, so that this link does not stand while the file is written.
        config->Unlink("gGame.State");
        config->SaveConfigFile();
    }
}

void GUIMainMenu::UpdateOptionsPage()
{
    ApplyMenuTextKeys(m_OptionsPage);
    if (m_OptionsPage == nullptr)
        return;
    uint32_t ms = _PageStepMs(m_OptionsPage);
    m_OptionsPage->Update(ms);
    if (IsPageOpening(m_OptionsPage))
        return;
    // Focus moves first, because the rows below react to left and right only when focused.
    NavigateFocusList(m_OptionsList);
    for (OptionRow& row : m_Rows)
        UpdateOptionRow(row);
    const int32_t language = static_cast<int32_t>(m_Rows[ROW_LANGUAGE].index);
    // The comparison limits the call to a real change instead of one on every update.
    if (const Config* config = Config::Get(); config != nullptr && config->GetLanguage() != language)
        SetConfigLanguage(language);
    // Leaving this way applies nothing: the stepped values stay in the rows only, apart from the
    // language, which is already set.
    if (MenuBack() || IsClickedOn(m_OptionsBack))
        SetState(MMS_MENU);
    if (MenuAccept() && focus != nullptr && focus == m_Apply)
    {
        PressButton(m_Apply, false);
        ApplyOptions();
        SetState(MMS_MENU);
    }
}

// Handles one row's input from its index and the number of its texts. Rows of two values toggle,
// longer ones stop at both ends.
void GUIMainMenu::UpdateOptionRow(OptionRow& row)
{
    const uint32_t n = static_cast<uint32_t>(row.texts.size());
    auto focused = [&] { return row.value != nullptr && focus == row.value; };
    auto step = [&](Vec::FlashButton* arrow, uint32_t index)
    {
        // A click on an arrow also brings the focus to its row, so left and right carry on from
        // there.
        SetFocus(row.value);
        PressButton(arrow, false);
        PressButton(row.value, true);
        row.index = index;
        ShowRowValue(row);
    };
    // Either arrow flips between the two values, so neither is ever at an end; the return skips
    // the disabling below.
    if (n == 2)
    {
        if ((focused() && MenuLeft(false)) || IsClickedOn(row.left))
            step(row.left, row.index == 0 ? 1 : 0);
        if ((focused() && MenuRight(false)) || IsClickedOn(row.right))
            step(row.right, row.index == 0 ? 1 : 0);
        return;
    }
    if (row.index > 0 && ((focused() && MenuLeft(false)) || IsClickedOn(row.left)))
        step(row.left, row.index - 1);
    // Written as index + 1 < n because n is unsigned: n - 1 would wrap for an empty row. As it
    // stands, an empty row cannot step.
    if (row.index + 1 < n && ((focused() && MenuRight(false)) || IsClickedOn(row.right)))
        step(row.right, row.index + 1);
    // Uses the index after the steps, so an arrow goes dead in the same update that reaches the
    // end: with three values and index 2, right is disabled and left enabled.
    SetButtonEnabled(row.left, row.index > 0);
    SetButtonEnabled(row.right, row.index + 1 < n);
}

void GUIMainMenu::DrawOptionsPage()
{
    _DrawPage(m_OptionsPage);
}

} // namespace Keystone
