/*
 * Each frame takes one of two paths, Update or Idle, and both share the masks that record what
 * went down while a page was showing. Update first prunes those masks, builds a ground basis from
 * the camera, and lets the pad or keyboard reader fill m_Move and m_Aim and trigger actions. It
 * then runs the device switch and copies the two directions into the owner's CharacterActions.
 * Idle feeds the masks and zeroes the move instead, so the first Update after it can tell a fresh
 * press from one that belongs to the page.
 */
#include "game/actors/PlayerController.h"

#include <cmath>

#include "engine/kernel/Input.h"
#include "engine/resources/Resource.h"
#include "engine/scene/Camera.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "game/actors/Player.h"
#include "game/combat/CharacterActions.h"
#include "game/combat/WeaponInstance.h"
#include "game/flow/Config.h"
#include "game/flow/Game.h"

using namespace Keystone;

namespace
{

constexpr float kNoticeSeconds = 5.0f;
// How far the right trigger must be pulled to fire.
constexpr uint8_t kFireTrigger = 9;

// The camera the level is seen through: the game camera, else the current scene's.
Camera* ViewCamera()
{
    Game* game = Game::Get();
    if (game != nullptr && game->GetGameCamera() != nullptr)
        return game->GetGameCamera();
    SceneManager* scenes = SceneManager::Get();
    Scene* scene = scenes != nullptr ? scenes->GetCurrentScene() : nullptr;
    // The cast yields null when the scene's camera is of another type, so callers have to cope
    // with having no camera at all.
    return scene != nullptr ? dynamic_cast<Camera*>(scene->GetCamera()) : nullptr;
}

// A stick axis outside the dead zone, shifted so that it starts from 0 at its edge.
float DeadZone(int32_t value, int32_t deadZone)
{
    // Subtracting the dead zone avoids a jump at its edge: with a zone of 8000, a value of 8000
    // gives 0, 8001 gives 1 and -20000 gives -12000.
    if (value > deadZone)
        return float(value - deadZone);
    if (value < -deadZone)
        return float(value + deadZone);
    return 0.0f;
}

// Yaw in degrees (0 to 360) of a ground direction (x, z); 0 along +z.
float YawOf(const Vector2& direction)
{
    // The arguments are swapped from the usual y, x order so that the angle is measured from +z
    // towards +x. The direction (1, 0) gives 90, and (-1, 0) gives -90, which the wrap below turns
    // into 270.
    float yaw = std::atan2(direction.x, direction.y) * Keystone::kRadToDeg;
    if (yaw < 0.0f)
        yaw += 360.0f;
    return yaw;
}

void RequestTwoFloats(CharacterActions& actions, int32_t type, float a, float b)
{
    ActionParam param;
    param.SetFloat(0, a);
    param.SetFloat(1, b);
    actions.Request(type, &param);
}

void RequestFloatInt(CharacterActions& actions, int32_t type, float a, int32_t b)
{
    ActionParam param;
    param.SetFloat(0, a);
    param.SetInt(1, b);
    actions.Request(type, &param);
}

// Gives 0 when the player has no weapon resource. The player itself must not be null.
int32_t WeaponNetworkID(const Player* player)
{
    Resource* weapon = player->GetWeaponResource();
    return weapon != nullptr ? weapon->Get("NetworkID").ToInt() : 0;
}

} // namespace

// Sorts action codes by the checks and arguments they need, and _RunBinding switches on the
// result. A code without a case, such as ACTION_RELOAD, is plain and runs without any check there.
PlayerController::RequestKind PlayerController::GetRequestKind(int32_t actionCode)
{
    switch (actionCode)
    {
        case CharacterActions::ACTION_ROLL:
            return KIND_DIRECTIONAL;
        case CharacterActions::ACTION_MELEE:
            return KIND_MELEE;
        case CharacterActions::ACTION_SHOOT:
        case CharacterActions::ACTION_GRENADE:
            return KIND_WEAPON;
        case CharacterActions::ACTION_CHANGE_WEAPON:
            return KIND_SLOT;
        case CharacterActions::ACTION_ULTRA:
        case CharacterActions::ACTION_ULTRA_2:
            return KIND_ULTRA;
        case CharacterActions::ACTION_SAY:
            return KIND_SAY;
        default:
            return KIND_PLAIN;
    }
}

PlayerController::PlayerController(Player* owner, int32_t device) : m_Owner(owner), m_Device(device)
{
    using A = CharacterActions;
    // The order matters, since the position in this array decides the binding numbers: entry 0
    // (roll) lands on 8 and 9, entry 6 (melee) on 20 and 21.
    const int32_t codes[] = {A::ACTION_ROLL,    A::ACTION_RELOAD, A::ACTION_CHANGE_WEAPON, A::ACTION_SHOOT,
                             A::ACTION_GRENADE, A::ACTION_ULTRA,  A::ACTION_MELEE};
    // Bindings 8 to 21 in pairs, then the eight phrases.
    for (int32_t i = 0; i < 7; ++i)
    {
        m_Bindings[8 + 2 * i] = codes[i];
        m_Bindings[9 + 2 * i] = codes[i];
    }
    for (int32_t binding = Config::SAY_11; binding <= Config::SAY_42; ++binding)
        m_Bindings[binding] = A::ACTION_SAY;
}

// Keys and mouse buttons share one number range, with the mouse buttons starting at
// Config::kMouseButton. A negative or otherwise unknown key reads as 0, that is, neither down nor
// pressed.
uint8_t PlayerController::GetBindingState(int32_t binding) const
{
    const Input* input = Input::GetInstance();
    if (input == nullptr)
        return 0;
    const Config* config = Config::Get();
    const int32_t key =
        config != nullptr ? config->GetKeyBinding(binding) : Config::DefaultKey(binding, false);
    // Mouse codes past the third button are clamped to index 2, so kMouseButton + 5 reads the same
    // button as kMouseButton + 2.
    if (key >= Config::kMouseButton)
        return input->GetButtonState(key - Config::kMouseButton > 2 ? 2 : key - Config::kMouseButton);
    if (key < 0 || key >= Input::kKeyCount)
        return 0;
    return input->GetKeyState(key);
}

// Without a player slot the charge counts as 0, which keeps the ultra below its threshold of 100
// on both devices.
float PlayerController::_UltraCharge() const
{
    const PlayerSlot* slot = m_Owner->GetPlayerSlot();
    return slot != nullptr ? slot->ultraCharge : 0.0f;
}

void PlayerController::_SetDevice(int32_t device, const char* notice)
{
    m_Device = device;
    Game* game = Game::Get();
    if (game != nullptr)
        game->ShowNotice(notice, kNoticeSeconds, 0, false);
    // The local player's slot keeps its own record of the device and has to change together with
    // m_Device. The index is checked first because it can lie outside the slot array, for instance
    // when negative.
    if (game != nullptr && game->GetLocalPlayerSlot() >= 0 &&
        game->GetLocalPlayerSlot() < Game::kPlayerSlotCount)
        game->GetPlayerSlot(game->GetLocalPlayerSlot()).inputDevice = device;
}

uint32_t PlayerController::_HeldBindings() const
{
    // Bit n stands for binding n, so binding 8 is 0x100. The 30 bindings fit in 32 bits; a count
    // above 32 would need a wider type here and in the page masks.
    uint32_t held = 0;
    for (int32_t binding = 0; binding < kBindingCount; ++binding)
    {
        if ((GetBindingState(binding) & (Input::STATE_DOWN | Input::STATE_PRESSED)) != 0)
            held |= 1u << binding;
    }
    return held;
}

bool PlayerController::IsHeldForPage(int32_t binding) const
{
    // The range test has to come before the shift, because shifting by a negative amount or by 32
    // or more is undefined.
    return binding >= 0 && binding < kBindingCount && (m_PageHeld & (1u << binding)) != 0;
}

void PlayerController::Idle()
{
    const uint32_t held = _HeldBindings();
    // Without a connected pad these stay empty, so the pad masks from before the page are emptied
    // below and nothing is added to the page's.
    uint16_t buttons = 0;
    bool trigger = false;
    const Input* input = Input::GetInstance();
    if (IsPad() && input != nullptr && input->IsPadConnected(m_Device))
    {
        const PadState& pad = input->GetPad(m_Device).current;
        buttons = pad.buttons;
        trigger = pad.rightTrigger >= kFireTrigger;
    }
    // The snapshot is taken on the first idle frame only. Repeating it would count keys pressed
    // during the page as held from before, and they would act once the page closed.
    if (!m_Idle)
    {
        m_Idle = true;
        m_HeldBeforePage = held;
        m_PadHeldBeforePage = buttons;
        m_TriggerHeldBeforePage = trigger;
    }
    // Let go while the page shows, a key's next press is the page's too.
    m_HeldBeforePage &= held;
    // Bits are only added here and leave in _ReleasePageHeld. A key held since before the page
    // adds nothing; once released it drops out of m_HeldBeforePage, and pressing it again sets its
    // bit here.
    m_PageHeld |= held & ~m_HeldBeforePage;
    m_PadHeldBeforePage &= buttons;
    m_PadPageHeld |= static_cast<uint16_t>(buttons & ~m_PadHeldBeforePage);
    m_TriggerHeldBeforePage = m_TriggerHeldBeforePage && trigger;
    m_TriggerPageHeld = m_TriggerPageHeld || (trigger && !m_TriggerHeldBeforePage);
    // No walking on from the keys held when the page came: the world may run on behind it.
    m_Move = Vector2{};
    // Update normally writes this direction but does not run on idle frames, so the zero has to be
    // handed over here. A controller without an owner still keeps its masks up to date.
    if (m_Owner != nullptr)
        m_Owner->GetActions().moveDirection = m_Move;
}

// Ends the idle phase and keeps a page bit only while its key or button is still held. On ordinary
// frames the masks are already empty and stay so. Clearing m_Idle makes the next Idle take a new
// snapshot.
void PlayerController::_ReleasePageHeld()
{
    m_Idle = false;
    m_HeldBeforePage = 0;
    m_PadHeldBeforePage = 0;
    m_TriggerHeldBeforePage = false;
    m_PageHeld &= _HeldBindings();
    const Input* input = Input::GetInstance();
    if (IsPad() && input != nullptr && input->IsPadConnected(m_Device))
    {
        const PadState& pad = input->GetPad(m_Device).current;
        m_PadPageHeld &= pad.buttons;
        m_TriggerPageHeld = m_TriggerPageHeld && pad.rightTrigger >= kFireTrigger;
    }
    else
    {
        // With the keyboard active or the pad gone, no pad button can be followed until its
        // release, so the pad's page state is dropped whole.
        m_PadPageHeld = 0;
        m_TriggerPageHeld = false;
    }
}

void PlayerController::Update()
{
    if (m_Owner == nullptr)
        return;
    // This has to precede the device readers, which filter their input through the masks it
    // prunes. Otherwise a key released and pressed again could still be ignored.
    _ReleasePageHeld();
    // The camera's ground basis.
    Vector2 forward{0.0f, 1.0f};
    Vector2 right{1.0f, 0.0f};
    Vector3 cameraForward{0.0f, 0.0f, 1.0f};
    if (Camera* camera = ViewCamera())
    {
        // Rotating the local +z axis by the camera's rotation gives its view direction in the
        // world. The y part is kept for the keyboard's aim height, while walking uses only x and
        // z.
        cameraForward =
            Matrix4TransformVector(QuaternionToMatrix4(camera->GetRot()), Vector3{0.0f, 0.0f, 1.0f});
        float length = std::sqrt(cameraForward.x * cameraForward.x + cameraForward.z * cameraForward.z);
        // A camera looking straight up or down has no ground direction. Dividing by 1 then leaves
        // a zero basis instead of producing NaN.
        if (length == 0.0f)
            length = 1.0f;
        forward = Vector2{cameraForward.x / length, cameraForward.z / length};
        // A quarter turn of forward on the ground: forward (0, 1) gives right (1, 0), matching the
        // defaults used without a camera.
        right = Vector2{forward.y, -forward.x};
    }
    CharacterActions& actions = m_Owner->GetActions();
    // Sampled before the device is read, so IsInSpecialAction tells whether the player was
    // carrying at the start of this step, even if a button ends the carry below.
    m_InSpecialAction = actions.IsRunning(CharacterActions::ACTION_CARRY);
    m_Move = Vector2{};

    if (IsPad())
    {
        const Input* input = Input::GetInstance();
        if (input == nullptr || !input->IsPadConnected(m_Device))
        {
            // The step ends here, and the keyboard is first read on the next Update.
            _SetDevice(kKeyboard, "Joystick disconnected");
            return;
        }
        _UpdatePad(forward, right);
    }
    else if (m_Device == kKeyboard)
    {
        _UpdateKeyboard(forward, right, cameraForward);
    }
    else
    {
        // Neither pad nor keyboard: the aim keeps its last value, and the target is placed 10
        // units from the player along it, at the player's own height.
        const Vector2 aim = Vector2Normalized(m_Aim);
        const Vector3 pos = m_Owner->GetPos();
        m_Owner->SetTargetPos(Vector3{pos.x + 10.0f * aim.x, pos.y, pos.z + 10.0f * aim.y});
    }

    // The switch comes after the reading, so the move and aim of the old device still apply this
    // frame and the new device is read from the next one.
    UpdateDeviceSwitch();

    actions.moveDirection = m_Move;
    // A zero aim, as when the target point is directly above or below the player, leaves the last
    // aim and facing in place.
    if (m_Aim.x * m_Aim.x + m_Aim.y * m_Aim.y > 0.0f)
    {
        actions.aimDirection = m_Aim;
        actions.facing = m_Aim;
    }
    // The test is on the squared length, so 0.1 means a length of about 0.32.
    if (m_Move.x * m_Move.x + m_Move.y * m_Move.y > 0.1f)
        actions.SetRequestFlags(m_Owner->GetCreatureType(), m_Owner->GetStage());
}

// Relies on Update having checked that the input exists and the pad is connected. The button tests
// below look at the held state, so an action is asked for again on each frame its button stays
// down.
void PlayerController::_UpdatePad(const Vector2& forward, const Vector2& right)
{
    const Input* input = Input::GetInstance();
    // This is a copy, so masking out the page's buttons does not alter the engine's record, which
    // UpdateDeviceSwitch reads later in the same step.
    PadState pad = input->GetPad(m_Device).current;
    // What went down while a page was over the mission is the page's until let go.
    pad.buttons = static_cast<uint16_t>(pad.buttons & ~m_PadPageHeld);
    Game* game = Game::Get();
    const int32_t deadZone = game != nullptr ? game->GetJoystickDeadzone() : 8000;
    CharacterActions& actions = m_Owner->GetActions();

    const float lx = DeadZone(pad.thumbLX, deadZone);
    const float ly = DeadZone(pad.thumbLY, deadZone);
    const float rx = DeadZone(pad.thumbRX, deadZone);
    const float ry = DeadZone(pad.thumbRY, deadZone);
    // Normalising drops how far the stick is pushed: outside the dead zone a slight tilt and a
    // full one give the same move, and only the direction counts.
    m_Move = Vector2Normalized(forward * ly + right * lx);
    m_Aim = forward * ry + right * rx;
    // At this point the aim is still in raw stick units, so a single unit past the dead zone
    // already exceeds the threshold. With the right stick at rest the player aims where it faces.
    if (m_Aim.x * m_Aim.x + m_Aim.y * m_Aim.y > 0.01f)
        m_Aim = Vector2Normalized(m_Aim);
    else
        m_Aim = m_Owner->GetForward();

    // The left trigger pulls the aim in and slows the turn.
    const float t = float(pad.leftTrigger) / 510.0f;
    m_Owner->SetTargetPos(Vector3{m_Aim.x * (t + 0.5f), 0.0f, m_Aim.y * (t + 0.5f)});
    // The trigger runs from 0 to 255, so t runs from 0 to 0.5 and this starts at a trigger value
    // of 52. The factor is about 0.94 there and falls to 0.3 at full pull, since 255 *
    // 0.0031372549 is 0.8.
    if (t > 0.1f)
        actions.aimTurnFactor = 1.1f - float(pad.leftTrigger) * 0.0031372549f;

    const float yaw = m_Owner->GetYaw();
    const bool armed = m_Owner->GetWeaponInstance() != nullptr;
    if (pad.rightTrigger >= kFireTrigger && !m_TriggerPageHeld && armed)
        RequestFloatInt(actions, CharacterActions::ACTION_SHOOT, yaw, WeaponNetworkID(m_Owner));
    if ((pad.buttons & kPadRightShoulder) != 0)
        RequestFloatInt(actions, CharacterActions::ACTION_GRENADE, yaw, 0);
    if ((pad.buttons & kPadLeftShoulder) != 0 && _UltraCharge() >= 100.0f)
        RequestTwoFloats(actions, CharacterActions::ACTION_ULTRA, 8.0f * m_Owner->GetForward().x,
                         8.0f * m_Owner->GetForward().y);
    // One button serves two purposes: while something is carried it ends the carry, otherwise it
    // asks for a melee attack.
    if ((pad.buttons & kPadB) != 0)
    {
        if (actions.IsRunning(CharacterActions::ACTION_CARRY))
            actions.Stop(CharacterActions::ACTION_CARRY);
        else
            RequestFloatInt(actions, CharacterActions::ACTION_MELEE, yaw, 0);
    }
    if ((pad.buttons & kPadA) != 0)
    {
        const bool moving = m_Move.x * m_Move.x + m_Move.y * m_Move.y > 0.0f;
        // The roll follows the left stick if it is pushed, otherwise the direction the player
        // faces.
        RequestFloatInt(actions, CharacterActions::ACTION_ROLL, moving ? YawOf(m_Move) : yaw, 0);
    }
    // The button may stay down for many frames, so a reload that is already requested is not
    // requested again.
    if ((pad.buttons & kPadReload) != 0 && armed && !actions.IsRequested(CharacterActions::ACTION_RELOAD))
        actions.Request(CharacterActions::ACTION_RELOAD);
    if ((pad.buttons & kPadChangeWeapon) != 0)
    {
        int32_t other = -1;
        // The result is reset on failure, so -1 stands for no other slot whatever the call left in
        // the variable.
        if (!m_Owner->GetOtherSlot(other))
            other = -1;
        actions.Run(CharacterActions::ACTION_CHANGE_WEAPON, other);
    }
    // The else chain picks one phrase at most when several directions are down, with up before
    // down, left and right. The numbers 0 to 3 are the same ones _RunBinding derives from the
    // keyboard.
    int32_t phrase = -1;
    if ((pad.buttons & kPadUp) != 0)
        phrase = 0;
    else if ((pad.buttons & kPadDown) != 0)
        phrase = 1;
    else if ((pad.buttons & kPadLeft) != 0)
        phrase = 2;
    else if ((pad.buttons & kPadRight) != 0)
        phrase = 3;
    if (phrase >= 0)
        actions.Run(CharacterActions::ACTION_SAY, phrase);
}

// The move is set before the bindings run because a roll takes its direction from it. The cursor
// comes last: if it cannot be projected, the function returns early with move and aim already set
// and without setting a new target.
void PlayerController::_UpdateKeyboard(const Vector2& forward, const Vector2& right,
                                       const Vector3& cameraForward)
{
    // A key or button pressed this frame counts even if it was already let go: a tap (a touchpad's
    // tap-to-click sends both at once) brings the press and the release into one frame.
    // What went down while a page was over the mission is the page's until let go.
    auto held = [this](int32_t binding) {
        return !IsHeldForPage(binding) &&
               (GetBindingState(binding) & (Input::STATE_DOWN | Input::STATE_PRESSED)) != 0;
    };
    float vertical = 0.0f;
    // Opposite keys do not cancel out: up wins over down, and left wins over right.
    if (held(Config::UP1) || held(Config::UP2))
        vertical = 1.0f;
    else if (held(Config::DOWN1) || held(Config::DOWN2))
        vertical = -1.0f;
    float horizontal = 0.0f;
    if (held(Config::LEFT1) || held(Config::LEFT2))
        horizontal = -1.0f;
    else if (held(Config::RIGHT1) || held(Config::RIGHT2))
        horizontal = 1.0f;
    m_Move = forward * vertical + right * horizontal;

    // Starts after the movement bindings handled above. A held key runs its action again every
    // frame, and it is up to the checks in _RunBinding and the action state whether anything comes
    // of it.
    for (int32_t binding = Config::ROLL1; binding < kBindingCount; ++binding)
    {
        if (!held(binding))
            continue;
        // A lookup with find leaves the map unchanged, whereas operator[] would insert an entry
        // with code 0 for an unmapped binding.
        auto found = m_Bindings.find(binding);
        if (found != m_Bindings.end())
            _RunBinding(binding, found->second);
    }

    const Vector3 pos = m_Owner->GetPos();
    const Vector3 aimPoint = m_Owner->GetTargetPoint();
    m_Aim = Vector2{aimPoint.x - pos.x, aimPoint.z - pos.z};

    // The cursor projected through the camera onto the plane at the aim height.
    Camera* camera = ViewCamera();
    if (camera == nullptr)
        return;
    // Without a weapon instance the plane lies near the body: for a camera whose view direction
    // has y = -0.7 it is 0.3 above the player's position. With one, the muzzle's height is used,
    // so the cursor marks a point level with the muzzle.
    float height = pos.y + 1.0f + cameraForward.y;
    if (auto* weapon = dynamic_cast<WeaponInstance*>(m_Owner->GetWeaponInstance()))
        height = weapon->GetMuzzlePosition().y;
    Vector3 far;
    if (!camera->UnprojectMouse(far))
        return;
    const Vector3 eye = camera->GetPos();
    const float dy = far.y - eye.y;
    // A ray running almost level never meets the horizontal plane at a usable distance, and the
    // division below would blow up.
    if (std::fabs(dy) < 1e-6f)
        return;
    // s is the fraction of the way from the eye to the far point. With the eye at height 10, the
    // far point at -10 and the plane at 1, s is -9 / -20 = 0.45, so a far point 40 units away in x
    // gives a target 18 units away.
    const float s = (height - eye.y) / dy;
    // Written as a negation so that a NaN is rejected too.
    if (!(s > 0.0f))
        return; // the plane lies behind the camera
    Vector3 target{eye.x + (far.x - eye.x) * s, height, eye.z + (far.z - eye.z) * s};
    // Shifts the target by the distance walked in one character step, so it moves along with the
    // player: at speed 5 and a step of 0.02 seconds that is 0.1. The ground move's y component
    // belongs to world z.
    const float lead = m_Owner->GetCurrentSpeed() * Game::GetCharacterStepSeconds();
    target.x += m_Move.x * lead;
    target.z += m_Move.y * lead;
    m_Owner->SetTargetPos(target);
}

// Runs the action of one held binding with the arguments its kind calls for. Unlike the pad's
// combat buttons, which go through Request, everything here goes through Run, after a check that
// depends on the kind.
void PlayerController::_RunBinding(int32_t binding, int32_t actionCode)
{
    CharacterActions& actions = m_Owner->GetActions();
    switch (GetRequestKind(actionCode))
    {
        case KIND_DIRECTIONAL:
            if (actions.IsAvailable(actionCode))
            {
                const bool moving = m_Move.x * m_Move.x + m_Move.y * m_Move.y > 0.0f;
                float yaw = m_Owner->GetYaw();
                // Brings a negative yaw into the range YawOf uses, so -90 becomes 270 and both
                // sources of the roll angle agree.
                if (yaw < 0.0f)
                    yaw += 360.0f;
                actions.Run(actionCode, moving ? YawOf(m_Move) : yaw);
            }
            break;
        case KIND_MELEE:
            if (actions.IsAvailable(actionCode))
            {
                if (actions.IsRunning(CharacterActions::ACTION_CARRY))
                    actions.Stop(CharacterActions::ACTION_CARRY);
                else
                    actions.Run(actionCode);
            }
            break;
        case KIND_WEAPON:
            // This covers shooting and grenades alike, so from the keyboard a grenade also needs a
            // weapon resource and carries its network id.
            if (m_Owner->GetWeaponResource() != nullptr)
                actions.Run(actionCode, WeaponNetworkID(m_Owner));
            break;
        case KIND_SLOT:
            if (actions.IsAvailable(actionCode))
            {
                int32_t other = -1;
                if (!m_Owner->GetOtherSlot(other))
                    other = -1;
                actions.Run(actionCode, other);
            }
            break;
        case KIND_ULTRA:
            if (_UltraCharge() >= 100.0f)
                actions.Run(actionCode);
            break;
        case KIND_SAY:
            // Two neighbouring bindings share a phrase: offsets 0 and 1 from SAY_11 give phrase 0,
            // 2 and 3 give 1, and 6 and 7 give 3.
            if (actions.IsAvailable(actionCode))
                actions.Run(actionCode, ((binding - Config::SAY_11) / 2) % 4);
            break;
        case KIND_PLAIN:
            actions.Run(actionCode, 1, 2, 3);
            break;
    }
}

// Does not touch the owner, so it also works on a controller that has none. The device is switched
// at most once per call, but the pause check at the end already sees the new device.
void PlayerController::UpdateDeviceSwitch()
{
    const Input* input = Input::GetInstance();
    if (input == nullptr)
        return;
    if (m_Device == kKeyboard)
    {
        if (input->IsPadConnected(0))
        {
            const Input::PadRecord& pad = input->GetPad(0);
            const PadState& now = pad.current;
            // Counts only when no button at all was down in the previous state, so a button that
            // simply stays down does not take control back from the keyboard.
            const bool buttonWentDown = now.buttons != 0 && pad.previous.buttons == 0;
            // Triggers and sticks must pass half their travel: a trigger value of 128 is enough,
            // 127 is not. The stick test compares squares, 0.25 being 0.5 squared, so slight drift
            // does not switch devices.
            const bool trigger =
                float(now.leftTrigger) / 255.0f >= 0.5f || float(now.rightTrigger) / 255.0f >= 0.5f;
            auto stick = [](int16_t x, int16_t y)
            {
                const float nx = float(x) / 32767.0f;
                const float ny = float(y) / 32767.0f;
                return nx * nx + ny * ny >= 0.25f;
            };
            if (buttonWentDown || trigger || stick(now.thumbLX, now.thumbLY) ||
                stick(now.thumbRX, now.thumbRY))
                _SetDevice(0, "Joystick ON");
        }
    }
    else if (IsPad())
    {
        // A new key press on any binding, or a mouse button going down or up, hands control to the
        // keyboard. Keys merely held and mouse movement do not.
        bool used = false;
        for (int32_t binding = 0; binding < kBindingCount && !used; ++binding)
            used = (GetBindingState(binding) & Input::STATE_PRESSED) != 0;
        for (int32_t button = 0; button < Input::kButtonCount && !used; ++button)
            used = (input->GetButtonState(button) & (Input::STATE_RELEASED | Input::STATE_PRESSED)) != 0;
        if (used)
            _SetDevice(kKeyboard, "Joystick OFF");
    }

    Game* game = Game::Get();
    const bool paused = game != nullptr && game->IsPaused();
    // Pressed, not held: a pause lifted while the key is still down stays lifted, and the press
    // that lifted it (seen again here when the pause screen answered it earlier in the same
    // input update) does not pause again.
    const bool answered = game != nullptr && game->GetPauseInputUpdate() == input->GetUpdateCount();
    bool pause = !answered && (input->GetKeyState(kEscape) & Input::STATE_PRESSED) != 0;
    // Start is considered only while the game is not paused, a condition Escape does not have.
    // Comparing with the previous state makes a held Start count once.
    if (!pause && !paused && IsPad() && input->IsPadConnected(0))
    {
        const Input::PadRecord& pad = input->GetPad(0);
        pause = !answered && (pad.current.buttons & kPadStart) != 0 && (pad.previous.buttons & kPadStart) == 0;
    }
    // The game's own pause key: the game GUI opens its menu (and stops the world offline).
    if (pause && game != nullptr)
        game->OpenPauseMenu();
}
