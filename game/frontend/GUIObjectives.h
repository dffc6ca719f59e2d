// GUIObjectives: the HUD's mission panel. At the top of the screen a banner names what the player
// must do: the running objective's text with the icon of its kind, or in the survival modes the
// current wave's title ("Wave 2"). Beside it a timer counts an objective's time limit or the time
// still to hold an area, and a timed survival's time left; below it, for a "Kill" objective, one
// row per creature type says how many are still to fall. The panel hangs under the GUI's root from
// start-up and draws only while the game is in GS_GAME. It reads the objective system, the
// survival system and the target spawners as it draws and keeps nothing of them between frames.
//
// The layout is authored for a 1080-line screen and scaled by the screen's height; the panel
// covers its parent (the screen). The GUI draws in screen space, where the renderer's world matrix
// does not apply, so the panel places its quads itself and scales its texts through the immediate
// renderer's 2D transform.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ui/gui/GUIBase.h"

class Objective;
class SurvivalSystem;

namespace Keystone
{

class TextureResourceBase;

// One boss's health bar: the creature type of its spawner and its creature's health.
struct BossBarInfo
{
    int32_t CreatureType = 0;
    bool HasCreature = false; // none spawned yet: the frame and background only
    float Fraction = 0.0f;    // health / maximum health of its first creature
};

// What the panel shows in one frame.
struct ObjectiveDisplayInfo
{
    // Creatures still to kill by creature type, in ascending type.
    std::map<int32_t, int32_t> RemainingByType;
    std::string Text;               // the banner's text
    ::Objective* Objective = nullptr; // the objective shown, or none
    int32_t Kind = 0;               // the banner kind (kKind...), 0 none
    bool ShowCounters = true;
    bool IsBoss = false;
    float Timer = -10.0f;           // above -1: the timer shows it
    // A boss fight: one bar per live target spawner, in the objective's order.
    std::vector<BossBarInfo> Bosses;
    // The local player's combo: kills chained after the first, seconds since the latest kill,
    // and the combo window ("KILL_COMBO_TIME").
    int32_t ComboCount = 0;
    float ComboAge = 0.0f;
    float ComboTime = 3.0f;
};

class GUIObjectives : public GUIBase
{
public:
    // Banner kinds: what the banner stands for; each has its icon and text colour.
    static constexpr int32_t kKindNone = 0;
    static constexpr int32_t kKindSurvival = 1;
    static constexpr int32_t kKindKill = 2;
    static constexpr int32_t kKindDestroy = 3;
    static constexpr int32_t kKindProtect = 4;
    static constexpr int32_t kKindArea = 5;
    static constexpr int32_t kKindOther = 6;

    explicit GUIObjectives(const char* name = "Objectives");

    // In GS_GAME: what Describe answers, drawn by DrawInfo.
    void Draw() override;
    // Draws the banner, and the timer, the boss bars or the counter rows, of the description, and
    // the combo counter whatever the banner does (in the GUI's draw pass); each call also fades
    // the banner in by a step.
    void DrawInfo(const ObjectiveDisplayInfo& info);

    // What the running game would show now (the objective system's first running objective,
    // else the survival system's wave).
    static ObjectiveDisplayInfo Describe();
    // The combo counter's pop: 0.7 at its start, overshooting to 1.175 half way, 1 at its end.
    static float ComboPop(float t);
    // The timer's two texts: the whole seconds behind blanks to three places ("  5", " 59",
    // "120") and the hundredths to two ("04", "50").
    static void FormatTimer(float timer, std::string& seconds, std::string& hundredths);
    // A timed survival's time left in seconds: -1 without a time limit.
    static float GetSurvivalTimeLeft(const SurvivalSystem& survival);
    // The banner kind of an objective type.
    static int32_t KindOfObjectiveType(int32_t type);

    // The banner's opacity: rises towards its target by a tenth of the gap each drawn frame.
    float GetBannerAlpha() const { return m_BannerAlpha; }

    // The running game's panel: made under the GUI's root when there is one (null otherwise).
    static GUIObjectives* Open();

private:
    void _DrawBanner(const ObjectiveDisplayInfo& info, float screenWidth, float scale);
    void _DrawTimer(const ObjectiveDisplayInfo& info, float scale);
    void _DrawCounters(const ObjectiveDisplayInfo& info, float scale);
    void _DrawBossBars(const ObjectiveDisplayInfo& info, float screenWidth, float scale);
    void _DrawNineSlice(TextureResourceBase* texture, float x, float y, float width, float height);
    void _DrawCombo(const ObjectiveDisplayInfo& info, float screenWidth, float screenHeight);

    float m_BannerAlpha = 0.0f;
    float m_BannerTargetAlpha = 1.0f;
    float m_PreviousTimer = 0.0f;
};

} // namespace Keystone
