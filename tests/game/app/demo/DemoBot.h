// A player for the demo's whole-game tests, on the pad the input driver holds: each frame it
// reads the hero, the nearest living creature and the current objective through the game and the
// objective system, and moves the sticks and the trigger as a player would. Towards the Hold
// objective's ring while one is active (fighting from inside it), otherwise towards the nearest
// creature until it is in range; it aims the right stick at that creature and fires in bursts.
// A bot told not to fire only stands where it is. Its hero is player slot 0's (the offline
// player's), or the local player's slot where the machine is one of an online game's.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/kernel/Lock.h"
#include "engine/kernel/Math.h"
#include "engine/scene/Camera.h"
#include "game/actors/Character.h"
#include "game/flow/Game.h"
#include "game/flow/Objective.h"
#include "game/flow/ObjectiveSystem.h"
#include "tests/support/GameInput.h"

namespace Keystone::Test
{

class DemoBot
{
public:
    // Hold-area objectives' type.
    static constexpr int32_t kHoldArea = 5;

    enum class Seat
    {
        FirstSlot, // player slot 0: the offline player
        LocalSlot, // the slot the network game gave this machine's player
    };

    DemoBot(GameInput& input, bool fights, Seat seat = Seat::FirstSlot)
        : m_Input(input), m_Fights(fights), m_Seat(seat)
    {
    }

    // One frame's decisions; call before each frame of play.
    void Step()
    {
        Game* game = Game::Get();
        const int32_t slot = game != nullptr && m_Seat == Seat::LocalSlot ? game->GetLocalPlayerSlot() : 0;
        Character* hero = game != nullptr && slot >= 0 && slot < 4 ? game->GetPlayerSlot(slot).character : nullptr;
        if (game == nullptr || game->GetState() != Game::GS_GAME || hero == nullptr || hero->IsDead() ||
            !m_Fights)
        {
            // The pad let go once as play stops; outside play it is the menus' (the test's).
            if (m_Driving)
                m_Input.ReleasePad();
            m_Driving = false;
            return;
        }
        m_Driving = true;
        ++m_Frame;
        const Vector3 pos = hero->GetPos();
        const Character* target = Nearest(*game, pos);

        Vector2 move{};
        bool holding = false;
        if (const Objective* objective = CurrentObjective();
            objective != nullptr && objective->GetType() == kHoldArea)
        {
            Objective* live = const_cast<Objective*>(objective);
            if (live->GetMarkerCount() > 0)
            {
                const Vector3 ring = live->GetMarkerPosition(0);
                const Vector2 to{ring.x - pos.x, ring.z - pos.z};
                holding = true;
                if (Length(to) > 1.5f)
                    move = to;
            }
        }
        Vector2 aim{};
        float distance = std::numeric_limits<float>::max();
        if (target != nullptr)
        {
            const Vector3 at = target->GetPos();
            aim = Vector2{at.x - pos.x, at.z - pos.z};
            distance = Length(aim);
            // Into range, but not into its arms.
            if (!holding && distance > 9.0f)
                move = aim;
            else if (!holding && distance < 3.0f)
                move = Vector2{-aim.x, -aim.y};
        }
        int16_t lx = 0, ly = 0, rx = 0, ry = 0;
        ToSticks(move, lx, ly);
        ToSticks(aim, rx, ry);
        m_Input.SetSticks(lx, ly, rx, ry);
        // Bursts: the trigger pulled for six frames and let go for four, so that weapons that
        // fire once per pull fire again.
        const bool fire = target != nullptr && distance < 16.0f && (m_Frame % 10) < 6;
        m_Input.SetTriggers(0, fire ? 255 : 0);
    }

    // The first active objective the objective system lists, or null.
    static const Objective* CurrentObjective()
    {
        ObjectiveSystem* objectives = ObjectiveSystem::Get();
        if (objectives == nullptr || objectives->GetActiveObjectiveCount() == 0)
            return nullptr;
        return objectives->GetActiveObjective(0);
    }

    // A creature the party fights: one of a spawner's or of survival's waves.
    static bool IsFoe(const Character& c) { return c.GetSpawner() != nullptr || c.IsSurvivalCreature(); }

private:
    static float Length(const Vector2& v) { return std::sqrt(v.x * v.x + v.y * v.y); }

    // The nearest living foe.
    static const Character* Nearest(Game& game, const Vector3& from)
    {
        const Character* best = nullptr;
        float bestDistance = std::numeric_limits<float>::max();
        ScopedLock guard(game.GetActiveCharactersLock());
        for (const Character* c : game.GetActiveCharactersLocked())
        {
            if (!IsFoe(*c) || c->IsDead() || c->IsDeleted())
                continue;
            const Vector3 at = c->GetPos();
            const float d = (at.x - from.x) * (at.x - from.x) + (at.z - from.z) * (at.z - from.z);
            if (d < bestDistance)
            {
                bestDistance = d;
                best = c;
            }
        }
        return best;
    }

    // A direction on the ground as stick values, in the camera's ground basis the player's
    // controller reads the pad in.
    static void ToSticks(const Vector2& direction, int16_t& x, int16_t& y)
    {
        const float length = Length(direction);
        if (length < 1e-3f)
        {
            x = y = 0;
            return;
        }
        Vector2 forward{0.0f, 1.0f};
        Game* game = Game::Get();
        if (game != nullptr && game->GetGameCamera() != nullptr)
        {
            const Vector3 view = Matrix4TransformVector(QuaternionToMatrix4(game->GetGameCamera()->GetRot()),
                                                        Vector3{0.0f, 0.0f, 1.0f});
            const float flat = std::sqrt(view.x * view.x + view.z * view.z);
            if (flat > 1e-3f)
                forward = Vector2{view.x / flat, view.z / flat};
        }
        const Vector2 right{forward.y, -forward.x};
        const float along = (direction.x * forward.x + direction.y * forward.y) / length;
        const float across = (direction.x * right.x + direction.y * right.y) / length;
        x = int16_t(std::lround(across * 32000.0f));
        y = int16_t(std::lround(along * 32000.0f));
    }

    GameInput& m_Input;
    bool m_Fights;
    Seat m_Seat;
    bool m_Driving = false;
    int64_t m_Frame = 0;
};

} // namespace Keystone::Test
