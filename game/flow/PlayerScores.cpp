// Player slots: kills, kill combos, score and ultra charge. Kills and score count only on the
// local player's slot (every machine keeps its own player's score); charge changes on any.
#include <algorithm>
#include <cmath>
#include <string>

#include "engine/audio/SoundManager.h"
#include "engine/script/ScriptManager.h"
#include "game/actors/Character.h"
#include "game/flow/AchievementsManager.h"
#include "game/flow/Game.h"
#include "game/render/RendererTundra.h"

using namespace Keystone;

namespace
{

constexpr float kFullCharge = 100.0f;
constexpr const char* kChargeSound = "audio/characters/players/all/ultra_charge.ogg";

// Evaluated anew on each call. Without a script manager it gives 0, which makes both the combo
// window and the combo points 0.
double ScriptValue(const char* name)
{
    ScriptManager* scripts = ScriptManager::Get();
    return scripts != nullptr ? scripts->Eval(name, nullptr).ToFloat() : 0.0;
}

uint64_t GameClock()
{
    const Game* game = Game::Get();
    return game != nullptr ? game->GetGameClock() : 0;
}

} // namespace

// A slot without a living character is not local, so it earns neither score nor kills.
bool PlayerSlot::IsLocal() const
{
    const Game* game = Game::Get();
    return game != nullptr && character != nullptr && !character->IsDeleted() &&
           character->GetNetworkID() == game->GetLocalPlayerID();
}

// The ultra charge is not touched here.
void PlayerSlot::ResetScores()
{
    score = 0;
    kills = 0;
    killCombo = 0;
    lastComboCount = 0;
    lastKillClockUs = 0;
    firstKillClockUs = 0;
}

void PlayerSlot::AddScore(int64_t points)
{
    if (!IsLocal())
        return;
    const Game* game = Game::Get();
    const double factor = game != nullptr ? game->GetDifficultyPointsFactor() : 1.0;
    // The fraction is cut off after scaling: 25 points at a factor of 1.5 add 37.
    score += static_cast<int64_t>(static_cast<double>(points) * factor);
}

// Three kills in quick succession make a combo of 2. A late kill neither extends nor clears the
// combo but still moves the clock, so EndKillCombo has to run between kills to close an expired
// one.
void PlayerSlot::AddKill()
{
    if (!IsLocal())
        return;
    const uint64_t now = GameClock();
    ++kills;
    // The first kill only starts the clock: a combo counts the kills that follow it in time.
    if (kills > 1 && now >= lastKillClockUs && double(now - lastKillClockUs) * 1e-6 <= ScriptValue("KILL_COMBO_TIME"))
        ++killCombo;
    lastKillClockUs = now;
    // Keeps the size of the combo after EndKillCombo has set killCombo back to 0.
    lastComboCount = killCombo;
    if (kills == 1)
        firstKillClockUs = now;
}

void PlayerSlot::EndKillCombo()
{
    if (killCombo == 0)
        return;
    const uint64_t now = GameClock();
    // The clock went back behind the latest kill: play started again, and the combo belonged
    // to the last mission.
    if (now < lastKillClockUs)
    {
        killCombo = 0;
        return;
    }
    // The window is still open, so the combo may grow. This makes it fine to call the method
    // repeatedly.
    if (double(now - lastKillClockUs) * 1e-6 <= ScriptValue("KILL_COMBO_TIME"))
        return;
    // Points grow with the square of the combo: 10 kills at a factor of 2 give 200. They are added
    // directly, without the difficulty factor of AddScore. A value that is not finite is dropped,
    // as converting it to an integer is undefined.
    const double points = double(killCombo) * double(killCombo) * ScriptValue("ComboPointsFactor");
    if (std::isfinite(points))
        score += static_cast<int64_t>(points);
    AchievementsManager& achievements = AchievementsManager::Get();
    const auto unlock = [&achievements](const char* name)
    {
        if (!achievements.IsAchieved(name))
            achievements.UnlockAchievement(name);
    };
    // The steps add up, so a combo of 45 unlocks the first two.
    if (killCombo >= 20)
        unlock("Achievement/Combo_Enthusiast");
    if (killCombo >= 40)
        unlock("Achievement/Combo_Expert");
    if (killCombo >= 60)
        unlock("Achievement/Combo_Master");
    const Game* game = Game::Get();
    if (killCombo >= 80 && game != nullptr && game->IsSurvivalMode())
        unlock("Achievement/Survival/KillerInstinct");
    killCombo = 0;
}

void PlayerSlot::AddUltraCharge(float amount)
{
    const float old = ultraCharge;
    // The sum stays unclamped until the end, and the old value shows whether this call crossed the
    // limit. From 95, adding 10 gives 105: the ready message appears and the charge is stored as
    // 100. Further gains at 100 are silent.
    ultraCharge = old + amount;
    if (character != nullptr && !character->IsDeleted())
    {
        const Vector3 at = character->GetPos();
        if (old < kFullCharge && ultraCharge >= kFullCharge)
        {
            ScriptManager* scripts = ScriptManager::Get();
            const std::string text =
                scripts != nullptr ? scripts->Eval("Billboards['UltraAttackReady']", nullptr).ToStdString() : "";
            // The black copy sits 0.1 to the side and 0.1 below the blue one and serves as its
            // shadow.
            RendererTundra::AddBillboard(Vector3{at.x + 0.1f, at.y + 1.9f, at.z}, text.c_str(),
                                         Vector4{0.0f, 0.0f, 0.0f, 1.0f}, 0.3f, 3.0f);
            RendererTundra::AddBillboard(Vector3{at.x, at.y + 2.0f, at.z}, text.c_str(),
                                         Vector4{0.34f, 0.63f, 0.99f, 1.0f}, 0.3f, 3.0f);
            if (scripts != nullptr)
                scripts->RunNow("this._L.Play3D('ultra_attack_ready')", character);
        }
        else if (ultraCharge < kFullCharge)
        {
            SoundManager* sounds = SoundManager::Get();
            // The cast gives null for a missing resource or one that is not a sound, and nothing
            // is played.
            if (auto* sound = dynamic_cast<Sound*>(sounds != nullptr ? sounds->FindResource(kChargeSound) : nullptr))
                sound->Play3D(at, false);
        }
    }
    ultraCharge = std::clamp(ultraCharge, 0.0f, kFullCharge);
}
