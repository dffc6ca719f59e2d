// Handling weapons rather than firing them: throwing a grenade (ACTION_GRENADE), switching to
// the other inventory weapon (ACTION_CHANGE_WEAPON) and reloading (ACTION_RELOAD). The grenade
// itself leaves through the grenade weapon and the throw animation's events; this action counts
// the grenade and turns the thrower.
//
// A reload keeps in aux word 0 the "NetworkID" of the weapon it reloads, and lasts only while
// that weapon stays in hand: a switch midway ends it without filling the clip.
#include <string>

#include "engine/audio/SoundManager.h"
#include "engine/geometry/SkinModelInstance.h"
#include "game/actors/Character.h"
#include "game/actors/Inventory.h"
#include "game/actors/Player.h"
#include "game/combat/ActionData.h"
#include "game/combat/Weapon.h"
#include "game/combat/WeaponInstance.h"
#include "game/combat/actions/ActionEffects.h"
#include "game/combat/actions/ActionSupport.h"
#include "game/combat/actions/Implementations.h"
#include "game/flow/AchievementsManager.h"
#include "game/flow/Game.h"
#include "game/frontend/BillboardText.h"
#include "game/render/RendererTundra.h"

using namespace Keystone;

namespace Actions
{

namespace
{

constexpr const char* kEmptyClick = "audio/weapons/players/grenades/empty.ogg";
constexpr const char* kDefaultWeapon = "Desert_Eagle";

// The thrower's yaw: in a network game the 16-bit integer of half 0, else the float of word 0.
float GrenadeYaw(const CharacterActions& actions, const ActionInstance& instance)
{
    return actions.IsNetworked() ? float(instance.param.GetHalf(0)) : instance.param.GetFloat(0);
}

void PlayOnceAt(const char* name, const Vector3& position)
{
    SoundManager* sounds = SoundManager::Get();
    if (auto* sound = dynamic_cast<Sound*>(sounds != nullptr ? sounds->FindResource(name) : nullptr))
        sound->Play3D(position, false);
}

// The default weapon counts no reload statistic and has no voice line.
bool IsDefaultWeapon(Weapon* weapon)
{
    if (weapon == nullptr)
        return false;
    return weapon->GetName() == kDefaultWeapon ||
           (Inventory::GetDefaultWeaponID() >= 0 &&
            weapon->Get("NetworkID").ToInt() == Inventory::GetDefaultWeaponID());
}

bool IsLocalPlayer(const Character& c)
{
    Game* game = Game::Get();
    return game != nullptr && c.GetNetworkID() == game->GetLocalPlayerID();
}

void StopLoopedAnimation(Character& c, const ActionInstance& instance)
{
    if (instance.data != nullptr && instance.data->IsLoopedAnim() && AnimationCount(instance) > 0)
        StopActionAnimation(c, instance);
}

// "Reloading" over the character's head, with its shadow, for the reload's length.
void ShowReloading(Character& c, float seconds)
{
    const std::string text = GetBillboardText("Reloading");
    const float size = IsLocalPlayer(c) ? 0.3f : 0.25f;
    const Vector3 at = c.GetPos();
    RendererTundra::AddBillboard(Vector3{at.x + 0.1f, at.y + 1.9f, at.z}, text.c_str(),
                                 Vector4{0.0f, 0.0f, 0.0f, 1.0f}, seconds, size);
    RendererTundra::AddBillboard(Vector3{at.x, at.y + 2.0f, at.z}, text.c_str(), Vector4{0.9f, 1.0f, 0.48f, 1.0f},
                                 seconds, size);
}

} // namespace

bool GrenadeAction(CharacterActions& actions, ActionInstance& instance)
{
    Character& c = *actions.GetOwner();
    auto* player = dynamic_cast<Player*>(&c);
    if (player == nullptr)
        return PlayerShootStep(actions, instance);
    if (c.GetSkinModel() == nullptr)
        return false;
    const float yaw = GrenadeYaw(actions, instance);
    switch (instance.state)
    {
        case ActionInstance::kStarted:
        {
            auto* grenade = dynamic_cast<WeaponInstance*>(c.Get("Grenade").AsObject());
            Inventory* inventory = player->GetInventory();
            const bool ready = grenade != nullptr &&
                               double(grenade->GetFireTimerUs()) * 1e-6 > double(grenade->GetFireInterval());
            if (!ready || inventory == nullptr || inventory->GetGrenadeCount() <= 0)
            {
                // Nothing to throw: the empty click, and straight into the cooldown or the ending.
                instance.End();
                PlayOnceAt(kEmptyClick, c.GetPos());
                return false;
            }
            inventory->SetGrenadeCount(inventory->GetGrenadeCount() - 1);
            c.SetHeading(yaw);
            EnterPhase(instance, ActionInstance::kRunning,
                       PlayActionAnimation(c, instance, instance.animation));
            return true;
        }
        case ActionInstance::kRestarted:
            c.SetHeading(yaw);
            instance.state = ActionInstance::kRunning;
            return true;
        case ActionInstance::kRunning:
            c.SetHeading(yaw);
            return FinishWhenDone(instance);
        default:
            return false;
    }
}

bool ChangeWeaponAction(CharacterActions& actions, ActionInstance& instance)
{
    auto* player = dynamic_cast<Player*>(actions.GetOwner());
    if (player == nullptr)
        return false;
    switch (instance.state)
    {
        case ActionInstance::kStarted:
        {
            // A spent second weapon goes before the new one is taken.
            if (Inventory* inventory = player->GetInventory())
                inventory->DropEmptySecondary();
            instance.duration = PlayActionAnimation(*player, instance, instance.animation);
            player->EquipSlot(instance.param.GetInt(0));
            auto* held = dynamic_cast<WeaponInstance*>(player->GetWeapon());
            if (Weapon* master = held != nullptr ? held->GetWeapon() : nullptr)
            {
                if (auto* sound = dynamic_cast<SoundInstance*>(master->Get("ChangeSound").AsObject()))
                    sound->PlayAt(player->GetPos());
            }
            instance.elapsed = 0.0f;
            instance.state = ActionInstance::kRunning;
            return true;
        }
        case ActionInstance::kRunning:
            if (instance.elapsed >= instance.duration)
                instance.End();
            return true;
        default:
            return false;
    }
}

bool ReloadAction(CharacterActions& actions, ActionInstance& instance)
{
    Character& c = *actions.GetOwner();
    auto* weapon = dynamic_cast<WeaponInstance*>(c.GetWeapon());
    Weapon* master = weapon != nullptr ? weapon->GetWeapon() : nullptr;
    AmmoSlot* ammo = weapon != nullptr ? weapon->GetAmmo() : nullptr;
    const uint32_t masterID =
        master != nullptr ? static_cast<uint32_t>(master->Get("NetworkID").ToInt()) : 0u;
    // The same weapon still in hand (or the start, or the stop), and a reload possible.
    const bool sameWeapon = instance.state == ActionInstance::kStarted ||
                            instance.state == ActionInstance::kFinished || master == nullptr ||
                            masterID == instance.aux[0];
    const bool possible =
        ammo != nullptr && (ammo->reserve < 0 || (ammo->clip < ammo->clipSize && ammo->reserve != 0));
    if (ammo == nullptr || !sameWeapon || !possible)
    {
        instance.state = ActionInstance::kFinished;
        return true;
    }
    const bool decides = actions.DecidesLocally();
    switch (instance.state)
    {
        case ActionInstance::kStarted:
        {
            if (decides && !IsDefaultWeapon(master))
                RunCharacterScript("this._L.Play3D('reload')", c); // the character's voice line
            weapon->PlayReloadSound();
            RunActionScript(instance, c);
            const float seconds = master != nullptr ? master->Get("ReloadTime").ToFloat() : 0.0f;
            ShowReloading(c, seconds);
            const ActionData* data = instance.data;
            c.BlendAnimation(data != nullptr ? data->GetChannel() : 0,
                             AnimationAt(instance, instance.animation), 1.0f,
                             data != nullptr ? data->GetBlendTime() : 0.0f,
                             data != nullptr && data->IsLoopedAnim(), instance.animationTime);
            EnterPhase(instance, ActionInstance::kRunning, seconds);
            instance.aux[0] = masterID;
            return true;
        }
        case ActionInstance::kRunning:
            if (instance.elapsed < instance.duration)
                return true;
            StopLoopedAnimation(c, instance);
            ammo->Reload();
            if (decides && !IsDefaultWeapon(master))
                AchievementsManager::Get().IncrementStat("Stat/Reloads");
            instance.state = ActionInstance::kFinished;
            return true;
        case ActionInstance::kFinished:
            // Stopped from outside while a reload was still possible: no clip, no sound.
            StopLoopedAnimation(c, instance);
            weapon->StopReloadSound();
            return true;
        default:
            return false;
    }
}

} // namespace Actions
