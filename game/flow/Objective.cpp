/*
 * Runs one mission objective from activation through its per-frame check to completion or failure.
 * SetEnabled is the gate: _Activate readies the linked spawners, areas, boxes and actors and adds
 * up m_RequiredCount, and _Deactivate shuts them down. While it is enabled, Update picks a check
 * by m_Type; a check may refresh the counters on any machine, but only one with authority ends the
 * objective, through ObjectiveSystem when there is one. SetCompleted and SetFailed then meet in
 * _Finish and SetEnded. Links are names beside references, looked up by ResolveLink on use, so
 * each result may be null.
 */
#include "game/flow/Objective.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/kernel/Format.h"
#include "engine/kernel/Log.h"
#include "engine/scene/UserData.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "engine/script/ScriptManager.h"
#include "game/actors/Character.h"
#include "game/ai/AIManager.h"
#include "game/combat/EffectEntity.h"
#include "game/flow/Area.h"
#include "game/flow/CreatureSpawner.h"
#include "game/flow/Game.h"
#include "game/flow/LuaLiteral.h"
#include "game/flow/NamedLink.h"
#include "game/flow/ObjectiveSystem.h"
#include "game/map/Map.h"
#include "game/map/MapActor.h"
#include "game/map/PickupsBox.h"
#include "game/net/NetworkManager.h"

using namespace Keystone;

namespace
{


constexpr int32_t kActionEnd = 15;     // the end-of-mission pose; the camera pause too
constexpr int32_t kActionVanish = 16;  // a kept creature leaves
// Must stay equal to the position of "Spawner's pawns" in kRequiredNames, because both are written
// to an area's "ConditionToCheck". _CheckArea reads it back to choose between counting creatures
// and counting players.
constexpr int32_t kConditionSpawner = 9;
constexpr const char* kCompleteEffect = "FX/Misc/Player_objective_complete_fx";

bool IsSpawner(const Entity* entity)
{
    return dynamic_cast<const CreatureSpawner*>(entity) != nullptr;
}

bool IsArea(const Entity* entity)
{
    return entity != nullptr && entity->GetTypeName() == ClassKeys::AreaTrigger;
}

// Null and entities that are not GameActors are passed over, so callers can hand in a link that
// did not resolve.
void RestartActor(Entity* entity)
{
    if (auto* actor = dynamic_cast<GameActor*>(entity))
        actor->Restart();
}

void SetBool(Entity* entity, const char* name, bool value)
{
    if (entity != nullptr)
        entity->Set(name, SValue::FromBool(value));
}

// A target spawner whose run is complete is left as it is when the objective ends: restarting it
// cleared "Finalized" within the frame the run ended, before its end script (queued 0.1 s) or a
// level script could read it. The next activation that uses it restarts it anyway.
bool IsFinishedSpawner(const Entity* entity)
{
    const auto* spawner = dynamic_cast<const CreatureSpawner*>(entity);
    return spawner != nullptr && spawner->IsFinalized();
}

// Points at the spawner's own list, not a copy. A caller that acts on the creatures in a way that
// may change the list has to copy it first, as _Deactivate does.
const std::vector<Character*>* CreaturesOf(Entity* spawner)
{
    auto* s = dynamic_cast<CreatureSpawner*>(spawner);
    return s != nullptr ? &s->GetCreatures() : nullptr;
}

// The spawner's script local "LocalScript", which its creatures run after their values.
void SetLocalScript(Entity* spawner, const std::string& text)
{
    if (spawner != nullptr)
        spawner->GetLocals().Set("LocalScript", SValue::FromString(text.c_str()));
}

// A number as "%f" writes it.
std::string FloatText(float value)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%f", static_cast<double>(value));
    return text;
}

bool Authority()
{
    return NetworkManager::HasAuthority();
}

} // namespace

// The position in the table is the number SetTypeCB stores, so the order has to follow the
// OBJECTIVE_ constants. The closing null marks the end of the names and is counted in the array
// size.
const char* const Objective::kTypeNames[9] = {"None",        "Destroy",   "Protect",          "Kill",
                                              "Keep alive",  "Hold area", "Keep enemies out", "Safekeep creatures",
                                              nullptr};
const char* const Objective::kOrderNames[11] = {"Random", "1", "2", "3", "4", "5", "6", "7", "8", "9", nullptr};
// These positions go unchanged into the "ConditionToCheck" of areas: the attribute's default of 8
// is "All players alive".
const char* const Objective::kRequiredNames[11] = {"1 Player",  "2 players", "3 players",         "4 players",
                                                   "5 players", "6 players", "7 players",         "8 players",
                                                   "All players alive", "Spawner's pawns", nullptr};

Objective::Objective() = default;

Objective::~Objective() = default;

void Objective::Declare(const char* key)
{
    GameActor::Declare(key);
    Declarator d(this, key);
    d.Group("States");
    // The four states are written through setters that act: a script that sets "Completed" to true
    // runs the whole ending, with its event script, dialog and score, and does not merely raise a
    // flag.
    d.Attr("Enabled", &Objective::m_Enabled, false, &Objective::SetEnabledCB);
    d.Attr("Ended", &Objective::m_Ended, false, &Objective::SetEndedCB);
    d.Attr("Completed", &Objective::m_Completed, false, &Objective::SetCompletedCB);
    d.Attr("Failed", &Objective::m_Failed, false, &Objective::SetFailedCB);
    d.Group("Attributes");
    d.Attr(VT_ENUM, "Order", &Objective::m_Order, 1, &Objective::SetOrderCB);
    d.Attr("Delay", &Objective::m_Delay, 0.0f);
    d.Attr("EndDelay", &Objective::m_EndDelay, 0.0f);
    d.Attr("Primary", &Objective::m_Primary, true);
    d.Attr("DisplayName", &Objective::m_DisplayName, "");
    d.Attr("DisplayTextId", &Objective::m_DisplayTextId, "");
    d.Attr(VT_ENUM, "ObjectiveType", &Objective::m_Type, 0, &Objective::SetTypeCB);
    // A negative time means no limit: Update counts down only from zero or above, so a remaining
    // time of -1 stays where it is.
    d.Attr("Time", &Objective::m_Time, -1.0f);
    d.Attr("Score", &Objective::m_Score, 0);
    d.Group("Events");
    d.Attr("OnActivate", &Objective::m_OnActivate, "");
    d.Attr("OnFail", &Objective::m_OnFail, "");
    d.Attr("OnComplete", &Objective::m_OnComplete, "");
    d.Group("Texts");
    d.Attr("StartDialog", &Objective::m_StartDialog, "");
    d.Attr("CompleteDialog", &Objective::m_CompleteDialog, "");
    d.Attr("FailDialog", &Objective::m_FailDialog, "");
    d.Group("Camera");
    d.Attr("ObjectiveCamera", &Objective::m_Camera, "", &Objective::SetLinkCB<LINKS_CAMERA>);
    d.Attr("ObjectiveCameraStayTime", &Objective::m_CameraStayTime, 1.0f);
    d.Attr("ObjectiveCameraItpSpeedIn", &Objective::m_CameraSpeedIn, 1.0f);
    d.Attr("ObjectiveCameraItpSpeedOut", &Objective::m_CameraSpeedOut, 1.0f);
    d.Group("Generic Enemies");
    d.Attr("EnemySpawners", &Objective::m_EnemySpawners, "", &Objective::SetLinkCB<LINKS_ENEMY_SPAWNERS>);
    d.Group("Creatures to Keep alive");
    d.Attr("KeepAliveSpawners", &Objective::m_KeepAliveSpawners, "", &Objective::SetLinkCB<LINKS_KEEP_ALIVE_SPAWNERS>);
    d.Group("Pickups");
    d.Attr("PickupsBoxes", &Objective::m_PickupsBoxes, "", &Objective::SetLinkCB<LINKS_PICKUPS_BOXES>);
    d.Group("Destroy - Protect");
    d.Attr("ShowHealth", &Objective::m_ShowHealth, true);
    d.Attr("MapActors", &Objective::m_MapActors, "", &Objective::SetLinkCB<LINKS_MAP_ACTORS>);
    d.Group("Target Enemies (to kill)");
    d.Attr("Spawners", &Objective::m_Spawners, "", &Objective::SetLinkCB<LINKS_SPAWNERS>);
    d.Attr("ShowInGUI", &Objective::m_ShowInGUI, false);
    d.Group("Stay at area");
    d.Attr("StayTime", &Objective::m_StayTime, 0.0f);
    d.Attr(VT_ENUM, "RequiredCreatures", &Objective::m_RequiredCreatures, 8, &Objective::SetRequiredCB);
    d.Attr("Areas", &Objective::m_Areas, "", &Objective::SetLinkCB<LINKS_AREAS>);
}

// ---------------------------------------------------------------------------------------------
// Attribute setters

void Objective::SetEnabledCB(const SValue& value, uint32_t)
{
    SetEnabled(value.ToBool());
}

void Objective::SetEndedCB(const SValue& value, uint32_t)
{
    SetEnded(value.ToBool());
}

void Objective::SetCompletedCB(const SValue& value, uint32_t)
{
    SetCompleted(value.ToBool());
}

void Objective::SetFailedCB(const SValue& value, uint32_t)
{
    SetFailed(value.ToBool());
}

void Objective::SetTypeCB(const SValue& value, uint32_t)
{
    const int32_t type = value.ToEnum(kTypeNames);
    // An unknown type becomes OBJECTIVE_NONE, for which Update has no check, so such an objective
    // ends only when told to from outside. Order and required creatures are clamped to the nearest
    // valid position instead.
    m_Type = type >= OBJECTIVE_NONE && type <= OBJECTIVE_SAFEKEEP ? type : OBJECTIVE_NONE;
}

void Objective::SetOrderCB(const SValue& value, uint32_t)
{
    const int32_t order = value.ToEnum(kOrderNames);
    m_Order = std::clamp(order, 0, 9);
}

void Objective::SetRequiredCB(const SValue& value, uint32_t)
{
    const int32_t required = value.ToEnum(kRequiredNames);
    m_RequiredCreatures = std::clamp(required, 0, 9);
}

// Maps a list number to its names, its references and their length, so that setting, reading,
// resolving and clearing links share one table. An unknown list has length 0, which makes the
// index checks and loops of the callers do nothing.
Objective::LinkSlots Objective::Slots(int32_t list)
{
    switch (list)
    {
        case LINKS_ENEMY_SPAWNERS:
            return {m_EnemySpawners, m_EnemySpawnerRefs, kEnemySpawnerCount};
        case LINKS_KEEP_ALIVE_SPAWNERS:
            return {m_KeepAliveSpawners, m_KeepAliveRefs, kLinkCount};
        case LINKS_PICKUPS_BOXES:
            return {m_PickupsBoxes, m_BoxRefs, kLinkCount};
        case LINKS_MAP_ACTORS:
            return {m_MapActors, m_MapActorRefs, kLinkCount};
        case LINKS_SPAWNERS:
            return {m_Spawners, m_SpawnerRefs, kLinkCount};
        case LINKS_AREAS:
            return {m_Areas, m_AreaRefs, kLinkCount};
        case LINKS_CAMERA:
            return {&m_Camera, &m_CameraRef, 1};
        default:
            return {nullptr, nullptr, 0};
    }
}

void Objective::SetLinkName(int32_t list, const SValue& value, uint32_t index)
{
    const LinkSlots slots = Slots(list);
    if (static_cast<int32_t>(index) < slots.count)
        AssignNamedLink(value, slots.names[index], slots.refs[index]);
}

std::string Objective::GetLinkName(int32_t list, int32_t index) const
{
    // Slots hands out writable pointers and so is not const; the cast is only for reading the name
    // here.
    const LinkSlots slots = const_cast<Objective*>(this)->Slots(list);
    return index >= 0 && index < slots.count ? slots.names[index].c_str() : "";
}

// Finds the entity and keeps it in the slot's reference. No class test is passed on, so the entity
// may be of any type and callers have to cast or test it before use.
Entity* Objective::ResolveLink(int32_t list, int32_t index)
{
    const LinkSlots slots = Slots(list);
    if (index < 0 || index >= slots.count)
        return nullptr;
    return ResolveNamedLink(slots.names[index], slots.refs[index]);
}

bool Objective::IsLinkedMapActor(const PluginNode* actor)
{
    if (actor == nullptr)
        return false;
    for (int32_t k = 0; k < kLinkCount; ++k)
    {
        if (ResolveLink(LINKS_MAP_ACTORS, k) == actor)
            return true;
    }
    return false;
}

// Gives the number of creatures a spawner stands for, scaled by player count. With 3 players,
// "MaxCreaturesToSpawn" 10 and multiplier 0.5, the total is (2 * 0.5 + 1) * 10 = 20; with 4 at
// once and multiplier 0.25, that side is (2 * 0.25 + 1) * 4 = 6. The larger, 20, is returned.
int32_t Objective::SpawnerCount(PluginNode* spawner, int32_t players)
{
    if (spawner == nullptr)
        return 0;
    const float p1 = static_cast<float>(std::max(players, 1) - 1);
    const int32_t a = spawner->Get("MaxCreaturesToSpawn").ToInt();
    const float total = a < 0 ? -1.0f : (p1 * spawner->Get("MaxCreaturesMultiplier").ToFloat() + 1.0f) * static_cast<float>(a);
    const int32_t b = spawner->Get("MaxCreaturesAtOnce").ToInt();
    // A negative at-once limit takes over the total. With a negative total as well, both are -1
    // and the result is 0; with only the total negative, the at-once number decides.
    const float once =
        b < 0 ? total : (p1 * spawner->Get("MaxAtOnceMultiplier").ToFloat() + 1.0f) * static_cast<float>(b);
    const float count = std::max(total, once);
    // NaN and infinity give 0, and the cap of 1e9 keeps the cast inside int32_t. Fractions are cut
    // off, so 7.5 creatures count as 7.
    return count > 0.0f && std::isfinite(count) ? static_cast<int32_t>(std::min(count, 1e9f)) : 0;
}

// ---------------------------------------------------------------------------------------------
// Scene membership and restart

void Objective::onAddToScene(Scene* scene)
{
    // The map's registry takes it in GameActor::onAddToScene.
    if (ObjectiveSystem* system = ObjectiveSystem::Get(); system != nullptr && !m_Registered)
    {
        // Paired with the Release in onRemoveFromScene. m_Registered allows one reference per
        // registration, so being added twice does not take a second one.
        AddRef(); // the registry's
        m_Registered = true;
        system->RegisterObjective(this);
    }
    GameActor::onAddToScene(scene);
    Restart();
    SetActivationTypeValue(2);
}

void Objective::onRemoveFromScene(Scene* scene)
{
    // The flag is remembered and cleared before anything else, so a second removal neither
    // unregisters nor releases again. The reference is given back even when the system is already
    // gone.
    const bool registered = m_Registered;
    m_Registered = false;
    if (ObjectiveSystem* system = ObjectiveSystem::Get(); system != nullptr && registered)
        system->UnregisterObjective(this);
    GameActor::onRemoveFromScene(scene);
    // Has to come before the Release below, which may drop the last reference; no member may be
    // touched after that.
    _ClearLinks();
    if (registered)
        Release();
}

void Objective::_ClearLinks()
{
    // Relies on LINKS_ENEMY_SPAWNERS being the first list number and LINKS_CAMERA the last, with
    // no gaps between. A new list outside that range would keep its links after removal. Names are
    // emptied along with references, so nothing can be found again until the links are set anew.
    for (int32_t list = LINKS_ENEMY_SPAWNERS; list <= LINKS_CAMERA; ++list)
    {
        const LinkSlots slots = Slots(list);
        for (int32_t i = 0; i < slots.count; ++i)
        {
            slots.refs[i].Assign(nullptr);
            slots.names[i] = "";
        }
    }
}

void Objective::Restart()
{
    const bool destroyOrProtect = m_Type == OBJECTIVE_DESTROY || m_Type == OBJECTIVE_PROTECT;
    for (int32_t k = 0; k < kLinkCount; ++k)
    {
        if (destroyOrProtect)
        {
            if (auto* actor = dynamic_cast<MapActor*>(ResolveLink(LINKS_MAP_ACTORS, k)))
            {
                // The actors of a destroy or protect objective wait invulnerable and without a
                // health display; _Activate lifts the first and sets the second from m_ShowHealth.
                actor->SetObjectiveInvulnerable(true);
                SetBool(actor, "ShowHealth", false);
            }
        }
        if (auto* box = dynamic_cast<PickupsBox*>(ResolveLink(LINKS_PICKUPS_BOXES, k)))
            box->SetObjectiveLocked(true);
    }
    // Runs _Deactivate only if the objective was enabled. That is why the spawners are also
    // switched off directly further down: in a fresh scene the objective is not enabled, yet they
    // must not start by themselves.
    SetEnabled(false);
    m_RemainingTime = m_Time;
    // The flags are written directly and not through their setters, so a restart runs no event
    // script, shows no dialog and tells the system nothing.
    m_Ended = false;
    m_Completed = false;
    m_Failed = false;
    m_ProgressCount = 0;
    m_RequiredCount = 0;
    // Cancels an activation that was still waiting; otherwise Update would carry it out after the
    // restart.
    m_ActivationCountdown = 0.0f;
    // Called for its side effect: a camera entity that is found is kept in the link's reference.
    ResolveLink(LINKS_CAMERA, 0);
    // The m_Primary test sits in the loop condition, so a secondary objective leaves the enemy
    // spawners alone here.
    for (int32_t i = 0; i < kEnemySpawnerCount && m_Primary; ++i)
        SetBool(ResolveLink(LINKS_ENEMY_SPAWNERS, i), "Enabled", false);
    for (int32_t k = 0; k < kLinkCount; ++k)
    {
        SetBool(ResolveLink(LINKS_KEEP_ALIVE_SPAWNERS, k), "Enabled", false);
        SetBool(ResolveLink(LINKS_SPAWNERS, k), "Enabled", false);
    }
}

// ---------------------------------------------------------------------------------------------
// Activation and deactivation

void Objective::_RunText(const std::string& text, bool withContext)
{
    if (text.empty())
        return;
    // The text is run without delay and is not allowed to yield. A chunk that has to wait needs
    // wrapping, as the camera chunk in _Activate shows.
    if (ScriptManager* scripts = ScriptManager::Get())
        scripts->Run(text.c_str(), withContext ? this : nullptr, false, 0.0f);
}

void Objective::_ShowDialog(const String& key)
{
    // The key is looked up in the Lua table Texts: a key of "Intro" runs
    // ShowDialog(Texts['Intro']);. LuaLiteral keeps a quote in the key from ending the string
    // early.
    if (!key.IsEmpty())
        _RunText("ShowDialog(Texts[" + LuaLiteral(key.c_str()) + "]);", false);
}

void Objective::SetEnabled(bool enabled)
{
    // Only a change does any work. SetEnded and _Finish can therefore both ask for the objective
    // to be disabled without shutting its links down twice.
    if (enabled == m_Enabled)
        return;
    if (enabled)
        _Activate();
    else
        _Deactivate();
}

void Objective::_Activate()
{
    // Both counters start from zero because the branches below add to m_RequiredCount link by
    // link; m_ProgressCount takes over the sum at the very end.
    m_ProgressCount = 0;
    m_RequiredCount = 0;
    for (int32_t k = 0; k < kLinkCount; ++k)
    {
        if (auto* box = dynamic_cast<PickupsBox*>(ResolveLink(LINKS_PICKUPS_BOXES, k)))
        {
            box->SetObjectiveLocked(false);
            box->SetEnabledValue(true);
        }
    }
    m_RemainingTime = m_Time;
    // Set before the "OnActivate" script runs, so a script that writes Enabled = true again is
    // stopped by the test in SetEnabled and does not start a second activation.
    m_Enabled = true;
    m_StayTimer = 0.0f;
    Game* game = Game::Get();
    // At least one player is assumed, which keeps the spawner totals at their base size when no
    // game or no player is there yet.
    const int32_t players = game != nullptr ? std::max(game->GetPlayerCount(), 1) : 1;
    const bool authority = Authority();
    if (authority)
    {
        // Only the machine with authority announces the activation. The ID is cut to its low 16
        // bits before the event code is combined with it: 0x12345 goes out as 0x2345 with the
        // code.
        if (NetworkManager* network = NetworkManager::Get())
            network->SendGameEvent(ObjectiveSystem::kGameEventObjective,
                                   (static_cast<uint32_t>(m_NetworkID) & 0xFFFFu) | ObjectiveSystem::kEventActivated);
    }
    _RunText(m_OnActivate.c_str(), true);
    for (int32_t i = 0; i < kEnemySpawnerCount; ++i)
    {
        Entity* spawner = ResolveLink(LINKS_ENEMY_SPAWNERS, i);
        if (IsSpawner(spawner))
        {
            RestartActor(spawner);
            SetBool(spawner, "Enabled", true);
        }
    }
    // In these two types the linked creatures are the thing to look after, so the required count
    // comes from the keep-alive spawners. The target spawners are the hunters and add nothing to
    // it.
    if (m_Type == OBJECTIVE_KEEP_ALIVE || m_Type == OBJECTIVE_SAFEKEEP)
    {
        const int32_t team = game != nullptr ? game->GetPlayerSlot(0).team : 0;
        std::vector<Entity*> keepers;
        std::vector<Entity*> hunters;
        for (int32_t k = 0; k < kLinkCount; ++k)
        {
            Entity* keeper = ResolveLink(LINKS_KEEP_ALIVE_SPAWNERS, k);
            if (IsSpawner(keeper))
            {
                RestartActor(keeper);
                SetBool(keeper, "Enabled", true);
                // Creatures to keep alive can be hurt and show their health; creatures to safekeep
                // are invulnerable and can be interacted with. Both join the team of player slot
                // 0, or team 0 when there is no game.
                SetLocalScript(keeper,
                                m_Type == OBJECTIVE_KEEP_ALIVE
                                    ? Format("ShowHealth=1;TeamID=%i;Invulnerable=false;Interactuable=false;"
                                             "UnTargeteable=false",
                                             team)
                                    : Format("ShowHealth=0;TeamID=%i;Invulnerable=true;Interactuable=true;"
                                             "UnTargeteable=false",
                                             team));
                keepers.push_back(keeper);
                m_RequiredCount += SpawnerCount(keeper, players);
            }
            Entity* area = ResolveLink(LINKS_AREAS, k);
            if (IsArea(area))
            {
                RestartActor(area);
                // Area and keep-alive spawner belong together by slot number. If slot k names a
                // spawner, area k watches that spawner's creatures; if the name is empty, it
                // watches players by "RequiredCreatures". The name decides, even when the spawner
                // was not found.
                if (!m_KeepAliveSpawners[k].IsEmpty())
                {
                    area->Set("Spawner", SValue::FromString(m_KeepAliveSpawners[k].c_str()));
                    area->Set("ConditionToCheck", SValue::FromInt(kConditionSpawner));
                }
                else
                {
                    area->Set("Spawner", SValue::FromString(""));
                    area->Set("ConditionToCheck", SValue::FromInt(m_RequiredCreatures));
                }
                SetBool(area, "Enabled", true);
                SetBool(area, "EnableGroundMesh", true);
            }
        }
        for (int32_t k = 0; k < kLinkCount; ++k)
        {
            Entity* hunter = ResolveLink(LINKS_SPAWNERS, k);
            if (IsSpawner(hunter))
            {
                RestartActor(hunter);
                SetBool(hunter, "Enabled", true);
                hunters.push_back(hunter);
            }
        }
        // Both lists must hold something, since the loop takes remainders by their sizes. Two
        // hunters and two keepers pair off in order; two hunters and one keeper both get that
        // keeper. There are at most kLinkCount hunters, so each receives a target.
        if (!hunters.empty() && !keepers.empty())
        {
            for (std::size_t j = 0; j < kLinkCount; ++j)
                SetLocalScript(hunters[j % hunters.size()],
                               "GetAI().SetTarget(gSceneManager[" +
                                   LuaLiteral(keepers[j % keepers.size()]->GetName().c_str()) + "])");
        }
    }
    else
    {
        for (int32_t k = 0; k < kLinkCount; ++k)
        {
            auto* actor = dynamic_cast<MapActor*>(ResolveLink(LINKS_MAP_ACTORS, k));
            if (actor != nullptr)
            {
                // From here on the actor can be damaged, which both destroying and protecting
                // need. Each linked map actor counts as one towards the required number.
                actor->SetObjectiveInvulnerable(false);
                SetBool(actor, "ShowHealth", m_ShowHealth);
                m_RequiredCount += 1;
            }
            Entity* area = ResolveLink(LINKS_AREAS, k);
            if (IsArea(area))
            {
                RestartActor(area);
                area->Set("Spawner", SValue::FromString(""));
                area->Set("ConditionToCheck", SValue::FromInt(m_RequiredCreatures));
                SetBool(area, "EnableGroundMesh", true);
                SetBool(area, "Enabled", true);
            }
            Entity* keeper = ResolveLink(LINKS_KEEP_ALIVE_SPAWNERS, k);
            // These spawners are only switched on, neither restarted nor counted: in this branch
            // their creatures are not what the objective measures.
            if (IsSpawner(keeper))
                SetBool(keeper, "Enabled", true);
            Entity* target = ResolveLink(LINKS_SPAWNERS, k);
            if (IsSpawner(target))
            {
                RestartActor(target);
                SetBool(target, "Enabled", true);
                // The creatures of target spawner k go for map actor k, again matched by slot
                // number. A slot whose actor is missing leaves its creatures without that order.
                if (m_Type == OBJECTIVE_PROTECT && actor != nullptr)
                    SetLocalScript(target,
                                   "GetAI().SetTarget(gSceneManager[" + LuaLiteral(actor->GetName().c_str()) + "])");
                // Destroy and protect count map actors alone. Adding the attackers here would
                // raise m_RequiredCount above the number of actors that _CheckDestroyProtect can
                // find destroyed.
                if (m_Type != OBJECTIVE_DESTROY && m_Type != OBJECTIVE_PROTECT)
                    m_RequiredCount += SpawnerCount(target, players);
            }
        }
    }
    if (authority)
        _ShowDialog(m_StartDialog);
    if (!m_Camera.IsEmpty())
    {
        AIManager* ai = AIManager::Get();
        // The present setting is written into the chunk, so an AI that was already off stays off
        // after the camera pause. A missing manager counts as enabled. The qualified name picks
        // the attribute reader, because plain Get is the manager's own accessor.
        const bool aiEnabled = ai == nullptr || ai->Scriptable::Get("Enabled").ToBool();
        // Built as a whole string: a long camera name is never cut.
        const std::string chunk = "gGame.GetCamera().SetCamera(" + LuaLiteral(m_Camera.c_str()) + ", " +
                                  FloatText(m_CameraSpeedIn) + "); gAIManager.Enabled=false; Sleep(" +
                                  FloatText(m_CameraStayTime) + "); gGame.GetCamera().SetCamera('', " +
                                  FloatText(m_CameraSpeedOut) + "); gAIManager.Enabled=" +
                                  (aiEnabled ? "true" : "false") + ";";
        // The chunk calls Sleep, but _RunText runs its text without yielding, so the chunk is
        // handed to Do as a string. It is quoted a second time here: double quotes outside leave
        // the single-quoted camera name inside as it is, and its backslashes are doubled so that
        // they survive the outer reading.
        _RunText("Do(" + LuaLiteral(chunk, '"') + ")", false);
        if (game != nullptr)
        {
            // The list of active characters may be read only while this lock is held, so the loop
            // stays inside its scope. Each action is given the stay time plus one second: 2.0
            // gives 3.0.
            ScopedLock guard(game->GetActiveCharactersLock());
            for (Character* character : game->GetActiveCharactersLocked())
                character->GetActions().Run(kActionEnd, 0, 0, m_CameraStayTime + 1.0f);
        }
    }
    // Progress counts downwards from the full number; the checks for killing, keeping alive and
    // areas subtract from it each frame.
    m_ProgressCount = m_RequiredCount;
}

// Tells whether a secondary objective may shut down its target spawner in slot k. If the running
// objective names the same spawner in the same slot, the answer is false and the spawner is left
// to it. Names are compared, not entities, and only slot against slot.
bool Objective::_RunningObjectiveTargetsDiffer(int32_t k)
{
    ObjectiveSystem* system = ObjectiveSystem::Get();
    Objective* running = system != nullptr ? system->GetActiveObjective(0) : nullptr;
    // Without a running objective there is nobody to share the spawner with.
    return running == nullptr || running->GetLinkName(LINKS_SPAWNERS, k) != m_Spawners[k].c_str();
}

void Objective::_Deactivate()
{
    m_Enabled = false;
    m_ProgressCount = 0;
    m_RequiredCount = 0;
    for (int32_t k = 0; k < kLinkCount; ++k)
    {
        if (auto* box = dynamic_cast<PickupsBox*>(ResolveLink(LINKS_PICKUPS_BOXES, k)))
        {
            box->SetEnabledValue(false);
            box->SetObjectiveLocked(true);
        }
    }
    for (int32_t k = 0; k < kLinkCount; ++k)
    {
        if (auto* actor = dynamic_cast<MapActor*>(ResolveLink(LINKS_MAP_ACTORS, k)))
        {
            SetBool(actor, "ShowHealth", false);
            // After a protect objective the actor is made invulnerable again, so it cannot be lost
            // once the objective is over. For other types it stays open to damage.
            actor->SetObjectiveInvulnerable(m_Type == OBJECTIVE_PROTECT);
        }
        Entity* target = ResolveLink(LINKS_SPAWNERS, k);
        // A primary objective always takes its target spawners down, while a secondary one spares
        // a spawner shared with the running objective. The spawner is disabled in either case
        // reached here, but one that has finished is not restarted.
        if (IsSpawner(target) && (m_Primary || _RunningObjectiveTargetsDiffer(k)))
        {
            if (!IsFinishedSpawner(target))
                RestartActor(target);
            SetBool(target, "Enabled", false);
        }
        Entity* keeper = ResolveLink(LINKS_KEEP_ALIVE_SPAWNERS, k);
        if (const std::vector<Character*>* creatures = CreaturesOf(keeper))
        {
            // The loop runs over a copy because the requests and attribute writes below may change
            // the spawner's own list, which would invalidate the iteration.
            const std::vector<Character*> copy = *creatures;
            for (Character* creature : copy)
            {
                // Dead creatures are not asked to leave, and a request already made is not
                // repeated. The attributes below are written to all of them, so that none can be
                // used, hurt or targeted while leaving.
                if (!creature->IsDead() && !creature->GetActions().IsRequested(kActionVanish))
                    creature->GetActions().Request(kActionVanish);
                SetBool(creature, "Interactuable", false);
                SetBool(creature, "ShowHealth", false);
                SetBool(creature, "Invulnerable", true);
                SetBool(creature, "UnTargeteable", true);
            }
            SetBool(keeper, "Enabled", false);
        }
        Entity* area = ResolveLink(LINKS_AREAS, k);
        if (IsArea(area))
            SetBool(area, "Enabled", false);
    }
    for (int32_t i = 0; i < kEnemySpawnerCount; ++i)
    {
        Entity* spawner = ResolveLink(LINKS_ENEMY_SPAWNERS, i);
        if (IsSpawner(spawner))
        {
            // Enemy spawners are restarted without the finished test and regardless of m_Primary,
            // unlike the target spawners above.
            RestartActor(spawner);
            SetBool(spawner, "Enabled", false);
        }
    }
    m_ProgressCount = m_RequiredCount;
}

// ---------------------------------------------------------------------------------------------
// End, completion, failure

void Objective::SetEnded(bool ended)
{
    // Runs its steps for false as well: clearing the flag also disables the objective and resets
    // its spawners. The flag is set first, so it already holds when _Deactivate runs.
    m_Ended = ended;
    SetEnabled(false);
    for (int32_t i = 0; i < kEnemySpawnerCount; ++i)
    {
        Entity* spawner = ResolveLink(LINKS_ENEMY_SPAWNERS, i);
        if (IsSpawner(spawner))
            Scriptable::CallFunction(spawner, "Reset");
    }
    ObjectiveSystem* system = ObjectiveSystem::Get();
    Objective* running = system != nullptr ? system->GetActiveObjective(0) : nullptr;
    for (int32_t k = 0; k < kLinkCount; ++k)
    {
        Entity* target = ResolveLink(LINKS_SPAWNERS, k);
        if (!IsSpawner(target))
            continue;
        // Stricter than the test in _Deactivate: a secondary objective resets its target only if a
        // primary objective is running and names another spawner in that slot. With nothing
        // running, _Deactivate would go ahead but this does not.
        const bool reset = m_Primary || (running != nullptr && running->IsPrimary() &&
                                         running->GetLinkName(LINKS_SPAWNERS, k) != m_Spawners[k].c_str());
        if (reset && !IsFinishedSpawner(target))
            Scriptable::CallFunction(target, "Reset");
    }
    // m_Completed has to be set before SetEnded is called, as SetCompleted does, or the effect at
    // the players would be left out. Failed and secondary objectives stop here.
    if (!m_Primary || !m_Completed)
        return;
    Game* game = Game::Get();
    if (game == nullptr)
        return;
    UserDataManager* templates = UserDataManager::Get();
    Resource* effect = templates != nullptr ? templates->FindResource(kCompleteEffect) : nullptr;
    if (effect == nullptr)
        return;
    for (int32_t i = 0; i < Game::kPlayerSlotCount; ++i)
    {
        Character* character = game->GetPlayerSlot(i).character;
        if (character == nullptr || character->IsDeleted() || character->IsDead())
            continue;
        if (EffectEntity* fx = SpawnEffect(effect, kCompleteEffect))
            fx->SetPosValue(character->GetPos());
    }
}

// Completion and failure share their steps: the script, the system told, the end, the dialog.
void Objective::_Finish(bool value, const String& script, const String& dialog)
{
    if (value)
    {
        // The script and the system come before SetEnded, so both still meet an objective whose
        // links have not been shut down. The script has the objective as its context.
        _RunText(script.c_str(), true);
        if (ObjectiveSystem* system = ObjectiveSystem::Get())
            system->OnObjectiveEnded(this);
    }
    SetEnded(value);
    SetEnabled(false);
    _ShowDialog(dialog);
}

void Objective::SetCompleted(bool completed)
{
    m_Completed = completed;
    _Finish(completed, m_OnComplete, m_CompleteDialog);
    Game* game = Game::Get();
    // The score is given only on completion and only in game type 0. It goes to the local player's
    // slot; the other slots are not touched here.
    if (!completed || game == nullptr || game->GetGameType() != 0)
        return;
    const int32_t slot = game->GetLocalPlayerSlot();
    if (slot < 0 || slot >= Game::kPlayerSlotCount)
        return;
    PlayerSlot& local = game->GetPlayerSlot(slot);
    const bool alive = local.character != nullptr && !local.character->IsDeleted() && !local.character->IsDead();
    // A dead player with lives left still scores, and so does a living one on the last life. With
    // 0 lives and no living character nothing is added.
    if (local.lives > 0 || alive)
        local.AddScore(m_Score);
}

void Objective::SetFailed(bool failed)
{
    m_Failed = failed;
    _Finish(failed, m_OnFail, m_FailDialog);
}

// ---------------------------------------------------------------------------------------------
// Per frame

void Objective::Update()
{
    GameActor::Update();
    Game* game = Game::Get();
    const float dt = static_cast<float>(Game::GetUnlimitedFrameSeconds());
    // The waiting branch also serves objectives that are not enabled, since that is when a delayed
    // activation has to count down.
    if (game == nullptr || game->GetState() != Game::GS_GAME || !m_Enabled)
    {
        if (m_ActivationCountdown > 0.0f)
        {
            m_ActivationCountdown -= dt;
            // Fires once, on the frame that crosses zero: 0.05 s left with frames of 0.03 s gives
            // 0.02, then -0.01, and the outer test keeps later frames out. The system is asked
            // first, and direct enabling is the fallback without one.
            if (m_ActivationCountdown <= 0.0f)
            {
                if (ObjectiveSystem* system = ObjectiveSystem::Get())
                    system->ActivateObjective(this, true);
                else
                    SetEnabled(true);
            }
        }
        return;
    }
    // The time may go below zero once and then stands still. A negative value thus marks either a
    // limit that has passed or no limit at all, and m_Time has to tell the two apart.
    if (m_RemainingTime >= 0.0f)
        m_RemainingTime -= dt;
    const bool authority = Authority();
    switch (m_Type)
    {
        case OBJECTIVE_DESTROY:
        case OBJECTIVE_PROTECT:
            _CheckDestroyProtect(authority);
            break;
        case OBJECTIVE_KILL:
            _CheckKill(authority);
            break;
        case OBJECTIVE_KEEP_ALIVE:
            _CheckKeepAlive(authority);
            break;
        case OBJECTIVE_HOLD_AREA:
        case OBJECTIVE_KEEP_ENEMIES_OUT:
        case OBJECTIVE_SAFEKEEP:
            _CheckArea(authority, dt);
            break;
        default:
            break;
    }
}

namespace
{

// Goes through the system when there is one, and otherwise ends the objective directly. The
// objective may be disabled on return, so a check that goes on afterwards has to look at m_Enabled
// again.
void Complete(Objective* objective)
{
    if (ObjectiveSystem* system = ObjectiveSystem::Get())
        system->CompleteObjective(objective, true);
    else
        objective->SetCompleted(true);
}

void Fail(Objective* objective)
{
    if (ObjectiveSystem* system = ObjectiveSystem::Get())
        system->FailObjective(objective, true);
    else
        objective->SetFailed(true);
}

} // namespace

void Objective::_CheckDestroyProtect(bool authority)
{
    int32_t links = 0;
    int32_t destroyed = 0;
    for (int32_t k = 0; k < kLinkCount; ++k)
    {
        Entity* entity = ResolveLink(LINKS_MAP_ACTORS, k);
        if (entity == nullptr)
            continue;
        // Any entity found counts as a link, but only a MapActor can count as destroyed. A link to
        // another class therefore keeps the two numbers from becoming equal.
        ++links;
        auto* actor = dynamic_cast<MapActor*>(entity);
        if (actor != nullptr && actor->IsAllDestroyed())
            ++destroyed;
    }
    if (!authority)
        return;
    // The first test covers actors that have left the scene: if one of three is gone and the other
    // two are destroyed, 2 == 2 holds although 3 were required. The second compares with the
    // number counted at activation.
    const bool allGone = destroyed == links || destroyed >= m_RequiredCount;
    if (m_Type == OBJECTIVE_DESTROY)
    {
        if (allGone)
            Complete(this);
        // m_Enabled is read again because Complete may just have ended the objective. Without the
        // test, time running out in the same frame would fail an objective already completed.
        if (m_Enabled && _TimeRanOut())
            Fail(this);
    }
    else
    {
        // The mirror image of destroying: losing the actors fails the objective, and lasting until
        // the time runs out completes it.
        if (allGone)
            Fail(this);
        if (m_Enabled && _TimeRanOut())
            Complete(this);
    }
}

void Objective::_CheckKill(bool authority)
{
    // Recounted from the full number each frame, because GetKilledCount is a running total and not
    // the kills of this frame.
    m_ProgressCount = m_RequiredCount;
    int32_t links = 0;
    int32_t finalized = 0;
    for (int32_t k = 0; k < kLinkCount; ++k)
    {
        Entity* spawner = ResolveLink(LINKS_SPAWNERS, k);
        if (spawner == nullptr)
            continue;
        ++links;
        const auto* s = dynamic_cast<const CreatureSpawner*>(spawner);
        if (s == nullptr)
            continue; // another class: skipped
        if (s->IsFinalized())
            ++finalized;
        // With 10 required and spawners at 4 and 3 kills, the count goes 10, 6, 3. It is held at 0
        // when more are killed than were required.
        const int32_t left = m_ProgressCount - static_cast<int32_t>(s->GetKilledCount());
        m_ProgressCount = left > 0 ? left : 0;
    }
    if (!authority)
        return;
    // Either sign is enough: each spawner found has finished its run, or the kills have used up
    // the required number.
    if (finalized == links || m_ProgressCount == 0)
        Complete(this);
    if (m_Enabled && _TimeRanOut())
        Fail(this);
}

void Objective::_CheckKeepAlive(bool authority)
{
    m_ProgressCount = m_RequiredCount;
    bool allFinalized = true;
    for (int32_t k = 0; k < kLinkCount; ++k)
    {
        // Starts from true, so one unfinished target spawner is enough to turn it false, while an
        // empty or unsuitable link does not hold up the end.
        if (const auto* target = dynamic_cast<const CreatureSpawner*>(ResolveLink(LINKS_SPAWNERS, k)))
            allFinalized = allFinalized && target->IsFinalized();
        if (const auto* keeper = dynamic_cast<const CreatureSpawner*>(ResolveLink(LINKS_KEEP_ALIVE_SPAWNERS, k)))
            m_ProgressCount -= static_cast<int32_t>(keeper->GetKilledCount());
    }
    if (!authority)
        return;
    // One loss is enough: with 4 required and 1 killed, 3 differs from 4 and the objective fails.
    // The return puts failure before a completion due in the same frame.
    if (m_ProgressCount != m_RequiredCount)
    {
        Fail(this);
        return;
    }
    // Without a time limit, the objective is won when the target spawners are finished. With one,
    // that is not enough, and the creatures have to last until the time runs out.
    if (allFinalized && m_Time <= 0.0f)
        Complete(this);
    if (m_Enabled && _TimeRanOut())
        Complete(this);
}

void Objective::_CheckArea(bool authority, float frameSeconds)
{
    int32_t links = 0;
    int32_t triggered = 0;
    int32_t inside = 0;
    for (int32_t k = 0; k < kLinkCount; ++k)
    {
        Entity* area = ResolveLink(LINKS_AREAS, k);
        if (area == nullptr)
            continue;
        ++links;
        auto* trigger = dynamic_cast<AreaTrigger*>(area);
        if (trigger == nullptr)
            continue;
        if (trigger->IsActivated())
            ++triggered;
        // Areas that _Activate tied to a spawner report that spawner's creatures; the others
        // report players. The sum is taken over all areas found.
        inside += trigger->GetConditionToCheck() == kConditionSpawner ? trigger->CountSpawnerCreaturesInside()
                                                                      : trigger->CountPlayersInside();
    }
    m_ProgressCount = m_RequiredCount - inside;
    // The stay timer grows only while all areas found are activated together. Otherwise it falls
    // twice as fast, down to 0 at the lowest: 5 s held and then 1 s lost leaves 3 s.
    if (triggered == links)
        m_StayTimer += frameSeconds;
    else if (m_StayTimer > 0.0f)
        m_StayTimer = std::max(0.0f, m_StayTimer - 2.0f * frameSeconds);
    if (!authority)
        return;
    // The test on m_Time is needed because an objective without a limit also has a negative
    // remaining time. Running out of time is tested first, so it wins over a stay completed in the
    // same frame.
    if (m_Time > 0.0f && m_RemainingTime < 0.0f)
        Fail(this);
    else if (m_StayTimer > m_StayTime)
        Complete(this);
}

// ---------------------------------------------------------------------------------------------
// Markers and icons

int32_t Objective::_LiveLinks(int32_t list, int32_t n, Entity** found)
{
    int32_t live = 0;
    for (int32_t k = 0; k < kLinkCount; ++k)
    {
        Entity* entity = ResolveLink(list, k);
        if (entity == nullptr || entity->IsDeleted())
            continue;
        // n counts living links, not slots: with only slots 0 and 2 alive, n = 1 gives slot 2. An
        // n of -1 never matches, which callers use to get the number alone.
        if (found != nullptr && live == n)
            *found = entity;
        ++live;
    }
    return live;
}

// Treats the creatures of all spawners in a list as one row and picks number n, with the type read
// from its spawner. The walk goes on after the hit so that count is the full number. If nothing
// matches, typeOut is left as the caller set it.
Entity* Objective::_CreatureAt(int32_t list, int32_t n, int32_t* count, int32_t* typeOut)
{
    int32_t seen = 0;
    Entity* result = nullptr;
    for (int32_t k = 0; k < kLinkCount; ++k)
    {
        Entity* spawner = ResolveLink(list, k);
        const std::vector<Character*>* creatures = CreaturesOf(spawner);
        if (creatures == nullptr)
            continue;
        for (Character* creature : *creatures)
        {
            if (seen == n && result == nullptr)
            {
                result = creature;
                if (typeOut != nullptr)
                    *typeOut = spawner->Get("CreatureType").ToInt();
            }
            ++seen;
        }
    }
    if (count != nullptr)
        *count = seen;
    return result;
}

int32_t Objective::GetMarkerCount()
{
    int32_t targets = 0;
    int32_t keepers = 0;
    switch (m_Type)
    {
        case OBJECTIVE_DESTROY:
        case OBJECTIVE_PROTECT:
            return _LiveLinks(LINKS_MAP_ACTORS, -1, nullptr);
        case OBJECTIVE_KILL:
            _CreatureAt(LINKS_SPAWNERS, -1, &targets, nullptr);
            _CreatureAt(LINKS_KEEP_ALIVE_SPAWNERS, -1, &keepers, nullptr);
            return targets + keepers;
        case OBJECTIVE_KEEP_ALIVE:
            _CreatureAt(LINKS_KEEP_ALIVE_SPAWNERS, -1, &keepers, nullptr);
            return keepers;
        case OBJECTIVE_HOLD_AREA:
        case OBJECTIVE_KEEP_ENEMIES_OUT:
            return _LiveLinks(LINKS_AREAS, -1, nullptr);
        case OBJECTIVE_SAFEKEEP:
            _CreatureAt(LINKS_KEEP_ALIVE_SPAWNERS, -1, &keepers, nullptr);
            // Areas and creatures are numbered in one row, areas first. GetMarkerEntity and
            // GetIconIndex split n in the same way, so the order has to change in all three
            // together.
            return _LiveLinks(LINKS_AREAS, -1, nullptr) + keepers;
        default:
            return 0;
    }
}

Entity* Objective::GetMarkerEntity(int32_t n)
{
    Entity* found = nullptr;
    switch (m_Type)
    {
        case OBJECTIVE_DESTROY:
        case OBJECTIVE_PROTECT:
            _LiveLinks(LINKS_MAP_ACTORS, n, &found);
            return found;
        case OBJECTIVE_KILL:
            return _CreatureAt(LINKS_SPAWNERS, n, nullptr, nullptr);
        case OBJECTIVE_KEEP_ALIVE:
            return _CreatureAt(LINKS_KEEP_ALIVE_SPAWNERS, n, nullptr, nullptr);
        case OBJECTIVE_HOLD_AREA:
        case OBJECTIVE_KEEP_ENEMIES_OUT:
            _LiveLinks(LINKS_AREAS, n, &found);
            return found;
        case OBJECTIVE_SAFEKEEP:
        {
            // _LiveLinks returns the full number of areas whatever n is, so it also gives the
            // offset: with 2 areas, n = 3 asks for creature 1.
            const int32_t areas = _LiveLinks(LINKS_AREAS, n, &found);
            return n < areas ? found : _CreatureAt(LINKS_KEEP_ALIVE_SPAWNERS, n - areas, nullptr, nullptr);
        }
        default:
            return nullptr;
    }
}

Vector3 Objective::GetMarkerPosition(int32_t n)
{
    Entity* entity = GetMarkerEntity(n);
    // A number without an entity gives a default vector, which a caller cannot tell from a real
    // place; GetMarkerEntity shows the difference.
    return entity != nullptr ? entity->GetPos() : Vector3{};
}

Vector4 Objective::GetMarkerColor() const
{
    // Red marks what is to be destroyed or killed, yellow what is to be guarded or held, and white
    // stands for any other type.
    switch (m_Type)
    {
        case OBJECTIVE_DESTROY:
        case OBJECTIVE_KILL:
            return {1.0f, 0.0f, 0.0f, 1.0f};
        case OBJECTIVE_PROTECT:
        case OBJECTIVE_KEEP_ALIVE:
        case OBJECTIVE_HOLD_AREA:
        case OBJECTIVE_KEEP_ENEMIES_OUT:
        case OBJECTIVE_SAFEKEEP:
            return {1.0f, 1.0f, 0.0f, 1.0f};
        default:
            return {1.0f, 1.0f, 1.0f, 1.0f};
    }
}

int32_t Objective::GetIconCount()
{
    // Only a kill objective can hide its targets from the icons. With m_ShowInGUI false, the
    // creatures of the keep-alive spawners are all that is counted.
    if (m_Type != OBJECTIVE_KILL || m_ShowInGUI)
        return GetMarkerCount();
    int32_t keepers = 0;
    _CreatureAt(LINKS_KEEP_ALIVE_SPAWNERS, -1, &keepers, nullptr);
    return keepers;
}

Entity* Objective::GetIconEntity(int32_t n)
{
    if (m_Type != OBJECTIVE_KILL || m_ShowInGUI)
        return GetMarkerEntity(n);
    return nullptr; // the target spawners' creatures are hidden
}

int32_t Objective::GetIconIndex(int32_t n)
{
    int32_t type = 0;
    switch (m_Type)
    {
        case OBJECTIVE_KILL:
            // Creature type 3 gives 30. The type is read only when creature n exists; otherwise
            // the icon is 7.
            return _CreatureAt(LINKS_SPAWNERS, n, nullptr, &type) != nullptr ? type + 27 : 7;
        case OBJECTIVE_KEEP_ALIVE:
            if (_CreatureAt(LINKS_KEEP_ALIVE_SPAWNERS, n, nullptr, &type) == nullptr)
                return 6;
            // Type 4 keeps its own number as the icon, while type 3 gives 30.
            return type == 4 ? 4 : type + 27;
        case OBJECTIVE_PROTECT:
            return 6;
        case OBJECTIVE_HOLD_AREA:
        case OBJECTIVE_KEEP_ENEMIES_OUT:
            return 5;
        case OBJECTIVE_SAFEKEEP:
            // With 2 living areas, n of 0 and 1 gives 5, and from 2 on it gives 4, whether or not
            // such a creature exists.
            return n < _LiveLinks(LINKS_AREAS, -1, nullptr) ? 5 : 4;
        default:
            return 7;
    }
}
