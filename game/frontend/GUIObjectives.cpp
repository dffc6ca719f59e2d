#include "game/frontend/GUIObjectives.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/render/ImmediateRenderer.h"
#include "engine/render/RenderTypes.h"
#include "engine/render/Renderer.h"
#include "engine/render/texture/TextureResources.h"
#include "game/flow/CreatureSpawner.h"
#include "game/flow/Game.h"
#include "game/flow/Objective.h"
#include "game/flow/ObjectiveSystem.h"
#include "game/flow/SurvivalSystem.h"
#include "game/actors/Character.h"
#include "game/frontend/BillboardText.h"
#include "game/frontend/FrontEndLookups.h"
#include "game/frontend/GameGUI.h"
#include "game/frontend/HUDDrawing.h"
#include "game/frontend/MenuFont.h"
#include "ui/fonts/Font.h"

namespace Keystone
{

namespace
{

// The height the layout is authored for.
constexpr float kObjectivesDesignHeight = 1080.0f;
// Icon atlas: 32 columns x 8 rows; the banner icons sit in row 0.
constexpr float kObjectivesIconColumns = 32.0f;
constexpr float kObjectivesIconRows = 8.0f;
// Creature types whose spawner makes the objective a boss fight.
constexpr int32_t kObjectivesBossTypes[] = {28, 30, 33, 34, 35};

const Vector4 kObjectivesRed{1.0f, 0.48f, 0.48f, 1.0f};
const Vector4 kObjectivesPale{1.0f, 1.0f, 0.76f, 1.0f};

// The icon column of row 0 and the text colour of a banner kind.
int32_t BannerIconColumn(int32_t kind)
{
    switch (kind)
    {
        case GUIObjectives::kKindSurvival:
        case GUIObjectives::kKindKill:
        case GUIObjectives::kKindDestroy:
            return 18;
        case GUIObjectives::kKindProtect:
            return 17;
        case GUIObjectives::kKindArea:
            return 16;
        default:
            return 6;
    }
}

Vector4 BannerColour(int32_t kind, float alpha)
{
    const bool red = kind == GUIObjectives::kKindSurvival || kind == GUIObjectives::kKindKill ||
                     kind == GUIObjectives::kKindDestroy;
    Vector4 colour = red ? kObjectivesRed : kObjectivesPale;
    colour.w = alpha;
    return colour;
}

// A placement of the authored layout on the screen: scale, then shift.
struct ObjectivesPlacement
{
    float scale = 1.0f;
    float dx = 0.0f;
    float dy = 0.0f;
    float X(float x) const { return x * scale + dx; }
    float Y(float y) const { return y * scale + dy; }
};

// One authored rectangle with the texture rectangle (u0, v0) - (u1, v1), as two triangles.
void DrawObjectivesQuad(const ObjectivesPlacement& at, float x, float y, float w, float h, const Vector4& colour,
                        float u0 = 0.0f, float v0 = 0.0f, float u1 = 1.0f, float v1 = 1.0f)
{
    ImmediateRenderer* immediate = ImmediateRenderer::Get();
    if (immediate == nullptr)
        return;
    const float x0 = at.X(x), y0 = at.Y(y), x1 = at.X(x + w), y1 = at.Y(y + h);
    immediate->Begin(PRIM_TRIANGLELIST);
    immediate->Color(colour);
    const float corners[6][4] = {{x0, y0, u0, v0}, {x1, y0, u1, v0}, {x0, y1, u0, v1},
                                 {x1, y0, u1, v0}, {x0, y1, u0, v1}, {x1, y1, u1, v1}};
    for (const auto& c : corners)
    {
        immediate->TexCoord0(c[2], c[3]);
        immediate->Vertex3(c[0], c[1], 0.5f);
    }
    immediate->End();
}

// One nine-slice piece into the open triangle list: texture from (u, v) a third of the image
// each way.
void AddObjectivesQuadTriangles(ImmediateRenderer& immediate, float u, float v, float x, float y, float w, float h)
{
    const float x1 = x + w, y1 = y + h, u1 = u + 0.33f, v1 = v + 0.33f;
    const float corners[6][4] = {{x, y, u, v},    {x1, y, u1, v},   {x, y1, u, v1},
                                 {x1, y, u1, v}, {x, y1, u, v1}, {x1, y1, u1, v1}};
    for (const auto& c : corners)
    {
        immediate.TexCoord0(c[2], c[3]);
        immediate.Vertex3(c[0], c[1], 0.5f);
    }
}

// The icon cell of a creature type: cell (type - 5) counted from the start of row 1.
void CreatureIconCell(int32_t type, float& u0, float& v0)
{
    const int32_t column = ((type - 5) % 32 + 32) % 32;
    const int32_t row = (type + 27) / 32;
    u0 = static_cast<float>(column) / kObjectivesIconColumns;
    v0 = static_cast<float>(row) / kObjectivesIconRows;
}

// The layout places texts by their baseline; they grow with the placement's scale.
void DrawObjectivesText(Font* font, const std::string& text, const ObjectivesPlacement& at, float x, float y,
                        const Vector4& colour)
{
    DrawScaledText(font, text.c_str(), colour, x, y, at.scale, at.scale, at.dx, at.dy);
}

} // namespace

GUIObjectives::GUIObjectives(const char* name) : GUIBase(name)
{
    m_Position = Vector2{10.0f, 90.0f};
    m_Pivot = Vector2{0.0f, 0.0f};
    m_Alignment = ALIGN_LEFT | ALIGN_TOP;
}

GUIObjectives* GUIObjectives::Open()
{
    return static_cast<GUIObjectives*>(AddToGUIRoot(new GUIObjectives("Objectives")));
}

int32_t GUIObjectives::KindOfObjectiveType(int32_t type)
{
    switch (type)
    {
        case OBJECTIVE_KILL:
            return kKindKill;
        case OBJECTIVE_DESTROY:
            return kKindDestroy;
        case OBJECTIVE_PROTECT:
        case OBJECTIVE_KEEP_ALIVE:
            return kKindProtect;
        case OBJECTIVE_HOLD_AREA:
        case OBJECTIVE_KEEP_ENEMIES_OUT:
        case OBJECTIVE_SAFEKEEP:
            return kKindArea;
        default:
            return kKindOther;
    }
}

float GUIObjectives::GetSurvivalTimeLeft(const SurvivalSystem& survival)
{
    if (survival.GetTimeLimit() < 0.0f)
        return -1.0f;
    return survival.GetTimeLimit() - static_cast<float>(static_cast<double>(survival.GetTimeLimitTimerUs()) * 1e-6);
}

ObjectiveDisplayInfo GUIObjectives::Describe()
{
    ObjectiveDisplayInfo info;
    const Game* game = Game::Get();
    ObjectiveSystem* objectives = ObjectiveSystem::Get();
    ::Objective* objective = objectives != nullptr ? objectives->GetActiveObjective(0) : nullptr;
    if (objective != nullptr)
    {
        info.Objective = objective;
        info.Text = objectives->GetCurrentObjectiveText();
        if (objective->GetStayTimeLimit() > 0.0f && objective->GetStayTime() > 0.0f)
            info.Timer = objective->GetStayTimeLimit() - objective->GetStayTime();
        else if (objective->GetTime() > 0.0f && objective->GetRemainingTime() != objective->GetTime())
            info.Timer = objective->GetRemainingTime();
        // Icons at the screen's edges stand in for the counters of an objective shown there.
        info.ShowCounters = !objective->GetShowInGUI();
        info.Kind = KindOfObjectiveType(objective->GetType());
        const int32_t players = game != nullptr ? game->GetPlayerCount() : 1;
        for (int32_t k = 0; k < ::Objective::kLinkCount; ++k)
        {
            auto* spawner = dynamic_cast<CreatureSpawner*>(objective->ResolveLink(::Objective::LINKS_SPAWNERS, k));
            if (spawner == nullptr)
                continue;
            info.RemainingByType[spawner->GetCreatureType()] +=
                ::Objective::SpawnerCount(spawner, players) - static_cast<int32_t>(spawner->GetKilledCount());
            if (k == 0)
                info.IsBoss = std::find(std::begin(kObjectivesBossTypes), std::end(kObjectivesBossTypes),
                                        spawner->GetCreatureType()) != std::end(kObjectivesBossTypes);
            BossBarInfo bar;
            bar.CreatureType = spawner->GetCreatureType();
            if (!spawner->GetCreatures().empty() && spawner->GetCreatures().front() != nullptr)
            {
                const Character* boss = spawner->GetCreatures().front();
                bar.HasCreature = true;
                if (boss->GetMaxHealth() > 0.0f)
                    bar.Fraction = boss->GetHealth() / boss->GetMaxHealth();
                else
                    bar.Fraction = boss->GetHealth() > 0.0f ? 1.0f : 0.0f;
            }
            info.Bosses.push_back(bar);
        }
        if (!info.IsBoss)
            info.Bosses.clear();
    }
    else if (const SurvivalSystem* survival = SurvivalSystem::Get();
             survival != nullptr && game != nullptr && game->IsSurvivalMode())
    {
        // Only in the survival modes: a level may hold a survival system that a campaign game
        // leaves idle, whose empty title would stand in the banner.
        info.Text = survival->GetTitle().c_str();
        info.Kind = kKindSurvival;
        if (game != nullptr && game->GetGameMode() == Game::GM_TIMED_SURVIVAL)
            info.Timer = GetSurvivalTimeLeft(*survival);
    }
    if (game != nullptr && game->GetLocalPlayerSlot() >= 0 && game->GetLocalPlayerSlot() < 4)
    {
        // Combo counter: the local player's chain of kills.
        const PlayerSlot& slot = Game::Get()->GetPlayerSlot(game->GetLocalPlayerSlot());
        info.ComboCount = slot.killCombo;
        info.ComboAge = static_cast<float>((static_cast<double>(game->GetGameClock()) -
                                            static_cast<double>(slot.lastKillClockUs)) * 1e-6);
        info.ComboTime = game->GetKillComboTime();
    }
    return info;
}

float GUIObjectives::ComboPop(float t)
{
    return 0.7f * (1.0f - t) * (1.0f - t) + 3.0f * t * (1.0f - t) + t * t;
}

void GUIObjectives::FormatTimer(float timer, std::string& seconds, std::string& hundredths)
{
    const auto whole = static_cast<int32_t>(timer);
    const auto cents = static_cast<int32_t>((timer - std::floor(timer)) * 100.0f);
    char text[32];
    std::snprintf(text, sizeof(text), "%s%i", whole < 10 ? "  " : whole < 100 ? " " : "", whole);
    seconds = text;
    std::snprintf(text, sizeof(text), "%s%i", cents < 10 ? "0" : "", cents);
    hundredths = text;
}

void GUIObjectives::Draw()
{
    if (const GameGUI* gui = GetGameGUI(); gui == nullptr || gui->GetGameState() != Game::GS_GAME)
        return;
    DrawInfo(Describe());
    GUIBase::Draw();
}

void GUIObjectives::DrawInfo(const ObjectiveDisplayInfo& info)
{
    const Renderer* renderer = Renderer::Get();
    if (renderer == nullptr)
        return;
    // The panel covers its parent, the screen.
    if (m_Parent != nullptr)
        m_Size = m_Parent->m_Size;
    m_BannerAlpha += (m_BannerTargetAlpha - m_BannerAlpha) * 0.1f;
    const auto width = static_cast<float>(renderer->GetBackBufferWidth());
    const auto height = static_cast<float>(renderer->GetBackBufferHeight());
    const float scale = m_WorldSize.y / kObjectivesDesignHeight;
    if (info.Kind != kKindNone && m_BannerAlpha > 0.0f)
    {
        _DrawBanner(info, width, scale);
        if (info.Timer > -1.0f)
            _DrawTimer(info, scale);
        else if (info.ShowCounters && (info.Kind == kKindSurvival || info.Kind == kKindKill))
        {
            if (info.IsBoss)
                _DrawBossBars(info, width, scale);
            else
                _DrawCounters(info, scale);
        }
    }
    _DrawCombo(info, width, height);
}

void GUIObjectives::_DrawBanner(const ObjectiveDisplayInfo& info, float screenWidth, float scale)
{
    // Measured in the authored layout: the text is scaled with the strip behind it.
    Font* font = GetMenuFont(32, 0);
    const float textWidth = MeasureMenuText(font, info.Text.c_str());
    const float x = std::floor((screenWidth - textWidth) * 0.5f);
    // Scaled about the screen's horizontal centre, at the panel's height.
    const ObjectivesPlacement at{scale, (1.0f - scale) * screenWidth * 0.5f, scale * m_WorldPos.y};
    BindHUDImage(GetHUDTexture(HUD_TEXTURE_STRIP));
    DrawObjectivesQuad(at, x - 32.0f, -30.0f, textWidth + 32.0f, 39.0f, Vector4{1, 1, 1, 0.75f});
    BindHUDImage(GetHUDTexture(HUD_TEXTURE_ICON_ATLAS));
    const auto column = static_cast<float>(BannerIconColumn(info.Kind));
    DrawObjectivesQuad(at, x - 64.0f, -41.0f, 64.0f, 64.0f, Vector4{1, 1, 1, 1}, column / kObjectivesIconColumns,
                       0.0f, (column + 1.0f) / kObjectivesIconColumns, 1.0f / kObjectivesIconRows);
    DrawObjectivesText(font, info.Text, at, x, 0.0f, BannerColour(info.Kind, m_BannerAlpha));
}

void GUIObjectives::_DrawTimer(const ObjectiveDisplayInfo& info, float scale)
{
    const ObjectivesPlacement at{scale, 40.0f * scale, scale * m_WorldPos.y};
    BindHUDImage(GetHUDTexture(HUD_TEXTURE_TIMER));
    DrawObjectivesQuad(at, -25.0f, -62.0f, 256.0f, 128.0f, Vector4{1, 1, 1, 1});
    // A clock that does not run down shows red.
    const Vector4 colour =
        info.Timer >= m_PreviousTimer ? BannerColour(kKindKill, m_BannerAlpha) : BannerColour(info.Kind, m_BannerAlpha);
    m_PreviousTimer = info.Timer;
    std::string seconds, hundredths;
    FormatTimer(info.Timer, seconds, hundredths);
    // The blanks pad the seconds to three digit cells of a face whose blank is as wide as a
    // digit; laid out by the face's own advances instead, the seconds end where three digits
    // from 75 end, and the hundredths start there (at 175 at the least, where the plate leaves
    // room for them), so a face of wide digits or narrow blanks puts neither over the other.
    Font* secondsFont = GetHUDTimerFont(64);
    Font* hundredthsFont = GetHUDTimerFont(32);
    const std::string digits = seconds.substr(std::min(seconds.find_first_not_of(' '), seconds.size()));
    const float secondsEnd = 75.0f + MeasureMenuText(secondsFont, "000");
    DrawObjectivesText(secondsFont, digits, at, secondsEnd - MeasureMenuText(secondsFont, digits.c_str()), 31.0f,
                       colour);
    DrawObjectivesText(hundredthsFont, hundredths, at, std::max(175.0f, secondsEnd), 7.0f, colour);
}

void GUIObjectives::_DrawCounters(const ObjectiveDisplayInfo& info, float scale)
{
    const ObjectivesPlacement at{scale, 40.0f * scale, scale * m_WorldPos.y};
    const auto rowY = [](int k) { return -30.0f + 80.0f * static_cast<float>(k); };
    BindHUDImage(GetHUDTexture(HUD_TEXTURE_STRIP));
    int k = 0;
    for (auto it = info.RemainingByType.begin(); it != info.RemainingByType.end(); ++it, ++k)
        DrawObjectivesQuad(at, 33.0f, rowY(k), 96.0f, 40.0f, Vector4{1, 1, 1, 0.75f});
    BindHUDImage(GetHUDTexture(HUD_TEXTURE_ICON_ATLAS));
    k = 0;
    for (const auto& [type, left] : info.RemainingByType)
    {
        float u0 = 0.0f, v0 = 0.0f;
        CreatureIconCell(type, u0, v0);
        DrawObjectivesQuad(at, -15.0f, rowY(k) - 12.0f, 64.0f, 64.0f, Vector4{1, 1, 1, 1}, u0, v0,
                           u0 + 1.0f / kObjectivesIconColumns, v0 + 1.0f / kObjectivesIconRows);
        ++k;
    }
    k = 0;
    Font* font = GetHUDCounterFont(28);
    for (const auto& [type, left] : info.RemainingByType)
    {
        std::string count = "x";
        count += std::to_string(left);
        DrawObjectivesText(font, count, at, 59.0f, rowY(k) + 32.0f, Vector4{0.9f, 0.9f, 0.9f, 1.0f});
        ++k;
    }
}

void GUIObjectives::_DrawNineSlice(TextureResourceBase* texture, float x, float y, float width, float height)
{
    ImmediateRenderer* immediate = ImmediateRenderer::Get();
    if (texture == nullptr || !texture->IsReady() || immediate == nullptr)
        return;
    // Fixed corners a third of the image each way; the edges and the middle stretch.
    const float c = 0.33f * static_cast<float>(texture->GetWidth());
    const float r = 0.33f * static_cast<float>(texture->GetHeight());
    BindHUDImage(texture);
    immediate->Begin(PRIM_TRIANGLELIST);
    immediate->Color(1.0f, 1.0f, 1.0f, 1.0f);
    const float pieces[9][6] = {
        {0.0f, 0.0f, x, 0.0f, c, r},
        {0.66f, 0.0f, x + width - c, 0.0f, c, r},
        {0.0f, 0.66f, x, height - r, c, r},
        {0.66f, 0.66f, x + width - c, height - r, c, r},
        {0.33f, 0.33f, x + c, r, width - 2.0f * c, height - 2.0f * r},
        {0.0f, 0.33f, x, r, c, height - 2.0f * r},
        {0.66f, 0.33f, x + width - c, r, c, height - 2.0f * r},
        {0.33f, 0.0f, x + c, 0.0f, width - 2.0f * c, r},
        {0.33f, 0.66f, x + c, height - r, width - 2.0f * c, r},
    };
    for (const auto& piece : pieces)
        AddObjectivesQuadTriangles(*immediate, piece[0], piece[1], piece[2], y + piece[3], piece[4], piece[5]);
    immediate->End();
}

void GUIObjectives::_DrawBossBars(const ObjectiveDisplayInfo& info, float screenWidth, float scale)
{
    if (info.Bosses.empty())
        return;
    // The bars keep their own scale, half way between the screen's and the authored size.
    const float b = (scale + 1.0f) * 0.5f;
    const float top = scale * m_WorldPos.y + 40.0f;
    const float segment = 640.0f * b / static_cast<float>(info.Bosses.size());
    const float barWidth = segment - 64.0f * b;
    const float barHeight = 32.0f * b;
    for (size_t i = 0; i < info.Bosses.size(); ++i)
    {
        const BossBarInfo& boss = info.Bosses[i];
        const float x = (screenWidth - 640.0f * b) * 0.5f + 32.0f * b + static_cast<float>(i) * segment;
        _DrawNineSlice(GetHUDTexture(HUD_TEXTURE_BOSS_BACK), x, top, barWidth, barHeight);
        // A health above the maximum fills the bar, none leaves it empty.
        const float fraction = std::clamp(boss.Fraction, 0.0f, 1.0f);
        if (boss.HasCreature && fraction > 0.0f)
            _DrawNineSlice(GetHUDTexture(HUD_TEXTURE_BOSS_BAR), x, top, barWidth * fraction, barHeight);
        TextureResourceBase* frame = nullptr;
        if (boss.CreatureType >= 33 && boss.CreatureType <= 35)
            frame = GetHUDTexture(HUD_TEXTURE_BOSS_FARM_FRAME);
        else if (boss.CreatureType == 30)
            frame = GetHUDTexture(HUD_TEXTURE_BOSS_CEMETERY_FRAME);
        else if (boss.CreatureType == 28)
            frame = GetHUDTexture(HUD_TEXTURE_BOSS_MARS_FRAME);
        _DrawNineSlice(frame, x, top, barWidth, barHeight);
        float u0 = 0.0f, v0 = 0.0f;
        CreatureIconCell(boss.CreatureType, u0, v0);
        BindHUDImage(GetHUDTexture(HUD_TEXTURE_ICON_ATLAS));
        DrawObjectivesQuad(ObjectivesPlacement{}, x - 32.0f * b, top - 8.0f * b, 48.0f * b, 48.0f * b,
                           Vector4{1, 1, 1, 1}, u0, v0, u0 + 1.0f / kObjectivesIconColumns,
                           v0 + 1.0f / kObjectivesIconRows);
    }
}

void GUIObjectives::_DrawCombo(const ObjectiveDisplayInfo& info, float screenWidth, float screenHeight)
{
    if (info.ComboCount <= 1)
        return;
    // Opaque until the last half second of the combo window, then fading out.
    const float alpha = std::clamp(2.0f * (info.ComboTime - info.ComboAge), 0.0f, 1.0f);
    if (alpha <= 0.0f)
        return;
    char number[32];
    std::snprintf(number, sizeof(number), "%ix ", info.ComboCount + 1);
    const std::string word = GetBillboardText("combo");
    Font* wordFont = GetHUDCounterFont(28);
    Font* numberFont = GetHUDCounterFont(32);
    const float wn = MeasureMenuText(wordFont, number);
    const float ww = MeasureMenuText(wordFont, word.c_str());
    // The texts pop in at each kill: they grow from 0.7 of their size past it and settle a third
    // of a second after the kill, the number taller than the word half way.
    const float t = std::clamp(3.0f * info.ComboAge, 0.0f, 1.0f);
    const float width = ComboPop(t);
    const float numberX = screenWidth - 40.0f - ww - wn * 0.5f, numberY = screenHeight - 191.0f;
    const float numberHeight = ComboPop((t + 1.0f) * 0.5f);
    DrawScaledText(numberFont, number, Vector4{0, 0, 0, alpha}, 2.0f - wn * 0.5f, -14.0f, width, numberHeight, numberX,
                   numberY);
    DrawScaledText(numberFont, number, Vector4{1, 1, 1, alpha}, -wn * 0.5f, -16.0f, width, numberHeight, numberX,
                   numberY);
    const float wordX = screenWidth - 20.0f - ww * 0.5f, wordY = screenHeight - 195.0f;
    const float wordHeight = ComboPop(0.75f * t + 0.25f);
    DrawScaledText(wordFont, word.c_str(), Vector4{0, 0, 0, alpha}, 2.0f - ww * 0.5f, -12.0f, width, wordHeight, wordX,
                   wordY);
    DrawScaledText(wordFont, word.c_str(), Vector4{1, 1, 1, alpha}, -ww * 0.5f, -14.0f, width, wordHeight, wordX,
                   wordY);
}

} // namespace Keystone
