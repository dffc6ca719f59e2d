/*
 * Tests whether points lie in a round or square area, picks random points in one, and runs level
 * scripts when a trigger's condition starts or stops holding. Each running update of an enabled
 * trigger counts the players or spawner creatures inside, compares the result with the stored
 * activated state and acts only on a change; a cooldown can clear that state so a lasting
 * condition fires again. Scripts reach the camera and the entering player through serial-numbered
 * dynamic attributes: the trigger answers "Player" itself and passes other names to shared
 * services, which answer "Camera" and leave the rest to the scene manager. The slot of the last
 * counted player links the counting to the "Player" lookup.
 */
#include "game/flow/Area.h"

#include <cmath>

#include "engine/kernel/Random.h"
#include "engine/kernel/Scriptable.h"
#include "engine/render/Material.h"
#include "engine/scene/GameCamera.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "game/actors/Character.h"
#include "game/combat/actions/ActionTypes.h"
#include "game/flow/CreatureSpawner.h"
#include "game/flow/Game.h"
#include "game/flow/LevelObjects.h"
#include "game/map/Map.h"

using namespace Keystone;

// Both name tables are handed to ToEnum without a length, so the closing nullptr must stay last.
const char* const Area::kFormTypeNames[3] = {"Radial", "Square", nullptr};
// The order carries meaning: onUpdate turns a player condition into a head count by adding one to
// its value, so "3 Players", at index 2, needs three. Inserting a name among the first eight would
// shift those counts.
const char* const AreaTrigger::kConditionNames[11] = {"1 Player",  "2 Players", "3 Players", "4 players",
                                                      "5 players", "6 players", "7 players", "8 players",
                                                      "All players alive", "Spawner's pawns", nullptr};

namespace
{

// How much deeper than the area a led creature must be to be let go: its local point scaled up
// by this lies inside (two thirds of the area).
constexpr float kReleaseScale = 1.5f;

const Vector4 kRingTriggered{0.0f, 1.0f, 0.0f, 1.0f};
const Vector4 kRingWaiting{1.0f, 0.0f, 0.0f, 1.0f};

Scene* CurrentScene()
{
    SceneManager* scenes = SceneManager::Get();
    return scenes != nullptr ? scenes->GetCurrentScene() : nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Area

void Area::Declare(const char* key)
{
    GameActor::Declare(key);
    Declarator d(this, key);
    d.Group("Area");
    d.Attr(VT_ENUM, "FormType", &Area::m_FormType, 0, &Area::SetFormTypeCB);
    // Only one of the two sizes is used, depending on FormType. Radius is a distance, while
    // AreaSize is a surface: a square of 10 has sides of about 3.16, not 10.
    d.Attr("Radius", &Area::m_Radius, 10.0f);
    d.Attr("AreaSize", &Area::m_AreaSize, 10.0f);
}

void Area::SetFormTypeCB(const SValue& value, uint32_t)
{
    m_FormType = value.ToEnum(kFormTypeNames);
}

// Expects a point relative to the area's own origin. The square test is |x| and |z| below half the
// side, squared to avoid a root: with AreaSize 9 the limit is 1.5, since 4 x 1.5 x 1.5 = 9. Height
// is ignored for a square but counts for the round form, which is a sphere. A point exactly on the
// border is outside in both forms.
bool Area::ContainsLocal(const Vector3& p) const
{
    if (m_FormType == AREA_FORM_SQUARE)
        return m_AreaSize > 4.0f * p.x * p.x && m_AreaSize > 4.0f * p.z * p.z;
    return m_Radius * m_Radius > p.x * p.x + p.y * p.y + p.z * p.z;
}

bool Area::ContainsPoint(const Vector3& world) const
{
    return ContainsLocal(LevelObjects::ToLocal(*this, world));
}

// Keeps the area's own height and moves only x and z. A square is divided into n x n equal cells
// and the centre of one is returned; a round area offsets each axis separately, in steps of a
// thousandth of the radius.
Vector3 GetRandomPointInArea(const Area& area)
{
    Vector3 p = area.GetPos();
    const Vector3& scale = area.GetScale();
    if (area.GetFormType() == AREA_FORM_SQUARE)
    {
        // An area under one square unit has no whole cell: its own place stands in.
        const auto n = static_cast<int32_t>(std::sqrt(std::max(area.GetAreaSize(), 0.0f)));
        if (n < 1)
            return p;
        // With an area of 10, n is 3 and a cell is sqrt(10 / 9), about 1.05, wide. Cell 7 is
        // column 1, row 2: x moves by (1 - 1.5 + 0.5) = 0 cells and z by (2 - 1.5 + 0.5) = 1 cell.
        // The half-cell term centres the grid on the area's position.
        const int32_t cell = Random() % (n * n);
        const float c = std::sqrt(area.GetAreaSize() / float(n * n));
        p.x += (float(cell % n) - float(n) * 0.5f + 0.5f) * c * scale.x;
        p.z += (float(cell / n) - float(n) * 0.5f + 0.5f) * c * scale.z;
        return p;
    }
    // A draw of 1500 becomes 500, which at radius 10 and scale 1 moves the point by 5.
    p.x += float(Random() % 2000 - 1000) * scale.x * area.GetRadius() * 0.001f;
    p.z += float(Random() % 2000 - 1000) * scale.z * area.GetRadius() * 0.001f;
    return p;
}

// ---------------------------------------------------------------------------------------
// Trigger script services

namespace TriggerScripts
{

namespace
{

// Built once on first use and kept for the program's life, so the returned reference stays valid
// for callers.
const Scriptable::Attribute& CameraDescriptor()
{
    static const Scriptable::Attribute camera = []
    {
        Scriptable::Attribute a(VT_OBJECT, "Camera", 0, 1, nullptr);
        a.serial = kCameraID;
        a.elementSize = static_cast<uint32_t>(sizeof(void*));
        return a;
    }();
    return camera;
}

// Stands for "no such attribute", because the lookups return references and cannot answer null.
const Scriptable::Attribute& Missing()
{
    static const Scriptable::Attribute missing;
    return missing;
}

} // namespace

const Scriptable::Attribute& GetDynamicAttribute(uint32_t serial)
{
    // The camera's serial is tested before the scene manager is asked, so "Camera" resolves even
    // when there is no scene manager.
    if (serial == kCameraID)
        return CameraDescriptor();
    SceneManager* scenes = SceneManager::Get();
    return scenes != nullptr ? scenes->GetDynamicAttribute(serial) : Missing();
}

const Scriptable::Attribute& FindDynamicAttribute(const char* name)
{
    if (name == nullptr)
        return Missing();
    if (std::string(name) == "Camera")
        return CameraDescriptor();
    SceneManager* scenes = SceneManager::Get();
    return scenes != nullptr ? scenes->FindDynamicAttribute(name) : Missing();
}

SValue GetDynamicValue(uint32_t serial, uint32_t index)
{
    if (serial == kCameraID)
    {
        Game* game = Game::Get();
        return SValue::FromObject(game != nullptr ? game->GetGameCamera() : nullptr);
    }
    SceneManager* scenes = SceneManager::Get();
    return scenes != nullptr ? scenes->GetDynamicValue(serial, index) : SValue();
}

void SetDynamicValue(uint32_t serial, const SValue& value, uint32_t index)
{
    // The game camera is not the script's to replace.
    if (serial == kCameraID)
        return;
    if (SceneManager* scenes = SceneManager::Get())
        scenes->SetDynamicValue(serial, value, index);
}

// Takes the target as an object, a name or a numeric object ID, and an optional blend as second
// argument, 0 when absent. Everything is reduced to a node name; a target that cannot be resolved
// leaves it empty, and the camera is still called with that empty name.
void SetCamera(uint32_t argCount, const SValue* args)
{
    if (argCount < 1)
        return;
    const float blend = argCount >= 2 ? args[1].ToFloat() : 0.0f;
    Game* game = Game::Get();
    auto* camera = dynamic_cast<GameCamera*>(game != nullptr ? game->GetGameCamera() : nullptr);
    if (camera == nullptr)
        return;
    // The node is named to the game camera, which finds it in the scene; an unknown one sends
    // the camera back to following the players.
    std::string name;
    if (args[0].GetType() == VT_OBJECT)
    {
        if (auto* node = dynamic_cast<PluginNode*>(args[0].AsObject()))
            name = node->GetName().c_str();
    }
    else if (args[0].GetType() == VT_STRING)
    {
        name = args[0].ToStdString();
    }
    else if (Scene* scene = CurrentScene())
    {
        if (Entity* found = scene->FindObjectByID(static_cast<uint32_t>(args[0].ToInt())))
            name = found->GetName().c_str();
    }
    camera->SetCameraByName(name, blend);
}

} // namespace TriggerScripts

// ---------------------------------------------------------------------------------------
// AreaTrigger

void AreaTrigger::Declare(const char* key)
{
    Area::Declare(key);
    Declarator d(this, key);
    d.Group("Attributes");
    d.Attr("InitialState", &AreaTrigger::m_InitialState, false);
    d.Attr("Enabled", &AreaTrigger::m_Enabled, false, &AreaTrigger::SetEnabledCB);
    d.Attr("EnableGroundMesh", &AreaTrigger::m_EnableGroundMesh, false);
    d.Attr(VT_ENUM, "ConditionToCheck", &AreaTrigger::m_ConditionToCheck,
           static_cast<int32_t>(AREA_CONDITION_ALL_PLAYERS_ALIVE), &AreaTrigger::SetConditionToCheckCB);
    d.Attr("Cooldown", &AreaTrigger::m_Cooldown, 0.0f);
    d.Attr("CreaturesWithin", &AreaTrigger::m_CreaturesWithin, 0);
    d.Attr("Spawner", &AreaTrigger::m_Spawner, "", &AreaTrigger::SetSpawnerCB);
    d.Attr("Attach", &AreaTrigger::m_Attach, true);
    d.Group("Scripts");
    d.Attr("OnEnter", &AreaTrigger::m_OnEnter, "");
    d.Attr("OnLeave", &AreaTrigger::m_OnLeave, "");
    // Called without an argument, this marks the trigger activated but does not run OnEnter.
    d.Func("SetAsActivated", "()", "VOID", 0,
           [](Scriptable* self, SValue& result, uint32_t argCount, const SValue* args) -> SValue&
           {
               static_cast<AreaTrigger*>(self)->SetAsActivated(argCount >= 1 && args[0].ToBool());
               result = SValue::FromInt(0);
               return result;
           });
    d.Func("Restart", "()", "VOID", 0,
           [](Scriptable* self, SValue& result, uint32_t, const SValue*) -> SValue&
           {
               static_cast<AreaTrigger*>(self)->Restart();
               result = SValue::FromInt(0);
               return result;
           });
    d.Func("SetCamera", "(STRING)", "VOID", 1,
           [](Scriptable*, SValue& result, uint32_t argCount, const SValue* args) -> SValue&
           {
               TriggerScripts::SetCamera(argCount, args);
               result = SValue::FromInt(0);
               return result;
           });
}

void AreaTrigger::SetEnabledCB(const SValue& value, uint32_t)
{
    SetEnabled(value.ToBool());
}

// Activation type and flag change together: an enabled trigger is set always active instead of
// depending on visibility. The activated state is left as it was; Restart is what clears it.
void AreaTrigger::SetEnabled(bool enabled)
{
    m_Enabled = enabled;
    SetActivationTypeValue(enabled ? ACTIVATION_ALWAYS_ACTIVE : ACTIVATION_VISIBILITY);
}

void AreaTrigger::SetConditionToCheckCB(const SValue& value, uint32_t)
{
    m_ConditionToCheck = value.ToEnum(kConditionNames);
}

// Accepts a spawner's name or the object itself. Naming a spawner also switches the condition to
// its pawns, so between "Spawner" and "ConditionToCheck" the one set last decides. A value that is
// neither a string nor a spawner changes nothing.
void AreaTrigger::SetSpawnerCB(const SValue& value, uint32_t)
{
    if (value.GetType() == VT_STRING)
    {
        const std::string text = value.ToStdString();
        m_Spawner = String(text.c_str());
        if (text.empty())
        {
            // An empty name lets the spawner go but keeps the condition.
            m_SpawnerRef.Assign(nullptr);
            m_SpawnerName.clear();
            return;
        }
        m_SpawnerRef.Assign(nullptr);
        m_SpawnerName = text;
        // The spawner may not be found yet at this point; the name is kept and
        // CountSpawnerCreaturesInside resolves it again at each count.
        LevelObjects::ResolveLink(m_SpawnerRef, m_SpawnerName);
        m_ConditionToCheck = AREA_CONDITION_SPAWNER_PAWNS;
        return;
    }
    auto* spawner = value.GetType() == VT_OBJECT ? dynamic_cast<CreatureSpawner*>(value.AsObject()) : nullptr;
    if (spawner == nullptr)
        return;
    m_Spawner = String(spawner->GetName().c_str());
    m_SpawnerName = spawner->GetName().c_str();
    m_SpawnerRef.Assign(spawner);
    m_ConditionToCheck = AREA_CONDITION_SPAWNER_PAWNS;
}

void AreaTrigger::onInit()
{
    m_CreaturesWithin = 0;
    m_Activated = false;
    m_CooldownTimerUs = 0;
    Area::onInit();
}

// Clears the activated state without running OnLeave. If InitialState enables the trigger and the
// condition still holds, the next running update therefore enters again and runs OnEnter.
void AreaTrigger::Restart()
{
    SetEnabled(m_InitialState);
    m_Activated = false;
    m_CooldownTimerUs = 0;
}

// Also records who is inside: the highest occupied slot wins, so with slots 0 and 2 inside
// "Player" means slot 2. With nobody inside the earlier slot is kept, which lets OnLeave still
// refer to the last player counted.
int32_t AreaTrigger::CountPlayersInside()
{
    int32_t count = 0;
    const LevelObjects::LocalFrame toLocal(*this);
    for (int32_t i = 0; i < Game::kPlayerSlotCount; ++i)
    {
        Character* c = LevelObjects::LivingPlayer(i);
        if (c != nullptr && ContainsLocal(toLocal(c->GetPos())))
        {
            ++count;
            m_LastPlayerSlot = i;
        }
    }
    return count;
}

// Counts the spawner's living creatures inside and, as a side effect, ends the leading of those
// that are deep enough. Without a resolved spawner it answers 0 and allInside is false.
int32_t AreaTrigger::CountSpawnerCreaturesInside(bool* allInside)
{
    if (allInside != nullptr)
        *allInside = false;
    auto* spawner = dynamic_cast<CreatureSpawner*>(LevelObjects::ResolveLink(m_SpawnerRef, m_SpawnerName));
    if (spawner == nullptr)
        return 0;
    // Releasing a led creature touches only action state, never the list itself.
    const std::vector<Character*>& creatures = spawner->GetCreatures();
    int32_t count = 0;
    const LevelObjects::LocalFrame toLocal(*this);
    for (Character* creature : creatures)
    {
        if (creature->IsDead() || creature->IsDeleted())
            continue;
        const Vector3 local = toLocal(creature->GetPos());
        if (!ContainsLocal(local))
            continue;
        ++count;
        CharacterActions& actions = creature->GetActions();
        // A led creature counts as soon as it is inside but is let go only further in: with a
        // radius of 3 it counts below 3 units from the centre and is released below 2.
        if (!actions.IsRunning(ACTION_CARRIED) || !ContainsLocal(local * kReleaseScale))
            continue;
        // The leader's ID is read from the creature's running action, so this has to happen before
        // that action is stopped. Both sides are ended, the leader's carry and the creature's
        // carried action.
        if (ActionInstance* led = actions.FindRunning(ACTION_CARRIED))
        {
            auto* leader = dynamic_cast<Character*>(Map::FindGameActor(led->param.GetInt(0)));
            if (leader != nullptr)
                leader->GetActions().Stop(ACTION_CARRY);
        }
        actions.Stop(ACTION_CARRIED);
        creature->SetInteractuable(false);
    }
    // The comparison is with the whole list, so three inside out of four is not enough, and a dead
    // creature still listed holds the result back. The empty check is needed because 0 >= 0 would
    // otherwise count as everyone inside.
    if (allInside != nullptr)
        *allInside = !creatures.empty() && static_cast<std::size_t>(count) >= creatures.size();
    return count;
}

// Forces the activated state from outside the condition check. If the condition holds at the next
// running update, OnEnter is not repeated; if it does not, that update goes straight to OnLeave.
void AreaTrigger::SetAsActivated(bool runOnEnter)
{
    m_Activated = true;
    m_CooldownTimerUs = 0;
    if (runOnEnter)
        RunOnEnter();
}

void AreaTrigger::RunOnEnter()
{
    LevelObjects::RunLevelScript(m_OnEnter.c_str(), this, true, 0.0f);
}

void AreaTrigger::RunOnLeave()
{
    LevelObjects::RunLevelScript(m_OnLeave.c_str(), this, true, 0.0f);
}

// Paused games, other game states and disabled triggers skip everything, including the cooldown
// timer, which therefore stands still meanwhile.
void AreaTrigger::onUpdate()
{
    Game* game = Game::Get();
    if (game == nullptr || game->IsPaused() || game->GetState() != Game::GS_GAME || !m_Enabled)
        return;
    bool holds = false;
    int32_t n = 0;
    if (m_ConditionToCheck == AREA_CONDITION_SPAWNER_PAWNS)
    {
        n = CountSpawnerCreaturesInside(&holds);
    }
    else
    {
        int32_t needed = 0;
        if (m_ConditionToCheck >= AREA_CONDITION_1_PLAYER && m_ConditionToCheck <= AREA_CONDITION_8_PLAYERS)
            needed = m_ConditionToCheck + 1;
        else
            for (int32_t i = 0; i < Game::kPlayerSlotCount; ++i)
            {
                // For "All players alive" the target moves with the party: with four present and
                // one dead, three must be inside.
                Character* c = LevelObjects::PresentPlayer(i);
                needed += c != nullptr && !c->IsDead() ? 1 : 0;
            }
        n = CountPlayersInside();
        holds = n >= needed;
        // A player condition drops the spawner link on each update. Switching the condition back
        // later is not enough; the spawner has to be set again.
        m_SpawnerRef.Assign(nullptr);
        m_SpawnerName.clear();
    }
    // Holds the number of players inside when a player condition is checked, despite its name.
    m_CreaturesWithin = n;
    // The scripts run only on a change of the condition, not on each update it holds. State and
    // timer are set before the script is started, so a Restart or SetAsActivated made by the
    // script is not overwritten here.
    if (holds && !m_Activated)
    {
        m_Activated = true;
        m_CooldownTimerUs = 0;
        RunOnEnter();
    }
    else if (!holds && m_Activated)
    {
        m_Activated = false;
        m_CooldownTimerUs = 0;
        RunOnLeave();
        // Reset only after RunOnLeave, so that "Player" still points to the last counted slot
        // during that call.
        m_LastPlayerSlot = 0;
    }
    // Drawn before the cooldown is handled: when the cooldown clears the state while the condition
    // holds, the next update enters again before drawing, so the ring does not flash in its
    // waiting colour.
    if (m_EnableGroundMesh)
        _RequestRing();
    // A cooldown of 0 never re-arms the trigger, which then fires once per entry. When the
    // cooldown has cleared the state and the condition no longer holds at the next update, OnLeave
    // does not run, as there is no activated state left to end.
    if (m_Activated && m_Cooldown > 0.0f)
    {
        m_CooldownTimerUs += LevelObjects::FrameMicroseconds();
        // The cooldown ends the triggered state quietly; a condition that still holds enters
        // again on the next update.
        if (LevelObjects::TimerElapsedAtLeast(m_CooldownTimerUs, m_Cooldown))
            m_Activated = false;
    }
}

void AreaTrigger::_RequestRing()
{
    // The material is looked up by name once and its serial kept; 0 means not found yet, so a
    // failed lookup is tried again on the next request.
    if (m_RingMaterialID == 0)
    {
        MaterialManager* materials = MaterialManager::Get();
        const char* name = m_FormType == AREA_FORM_SQUARE ? "GUI/Area_Trigger_Square" : "GUI/Area_Trigger_Round";
        Resource* material = materials != nullptr ? materials->FindResource(name) : nullptr;
        if (material == nullptr)
            return;
        m_RingMaterialID = material->GetSerial();
    }
    const Vector3& pos = GetPos();
    const float e = m_FormType == AREA_FORM_SQUARE ? std::sqrt(std::max(m_AreaSize, 0.0f)) : m_Radius;
    float yaw = 0.0f;
    QuaternionToEuler(GetRot(), &yaw, nullptr, nullptr);
    Keystone::GroundMesh::Create(Vector2{pos.x - e, pos.z - e}, Vector2{pos.x + e, pos.z + e}, m_RingMaterialID, yaw,
                                 0.0f, nullptr, nullptr, m_Activated ? kRingTriggered : kRingWaiting);
}

// "Player" is known here only after FindDynamicAttribute has filled the cached descriptor. The
// type check keeps the still empty descriptor from matching a serial by chance.
const Scriptable::Attribute& AreaTrigger::GetDynamicAttribute(uint32_t serial)
{
    if (serial == m_PlayerAttribute.serial && m_PlayerAttribute.type == VT_OBJECT)
        return m_PlayerAttribute;
    return TriggerScripts::GetDynamicAttribute(serial);
}

const Scriptable::Attribute& AreaTrigger::FindDynamicAttribute(const char* name)
{
    if (name != nullptr && std::string(name) == "Player")
    {
        Character* player = LevelObjects::PresentPlayer(m_LastPlayerSlot);
        // Without a character in that slot "Player" names nothing.
        if (player == nullptr)
        {
            static const Attribute missing;
            return missing;
        }
        m_PlayerAttribute = Attribute(VT_OBJECT, "Player", 0, 1, nullptr);
        // The attribute takes the character's own serial, which later lets GetDynamicValue tell
        // whether the slot still holds the same character.
        m_PlayerAttribute.serial = player->GetSerial();
        m_PlayerAttribute.elementSize = static_cast<uint32_t>(sizeof(void*));
        return m_PlayerAttribute;
    }
    return TriggerScripts::FindDynamicAttribute(name);
}

SValue AreaTrigger::GetDynamicValue(uint32_t serial, uint32_t index)
{
    if (m_PlayerAttribute.type == VT_OBJECT && serial == m_PlayerAttribute.serial)
    {
        Character* player = LevelObjects::PresentPlayer(m_LastPlayerSlot);
        // If another character is now in the recorded slot, or the recorded slot has changed since
        // the name was looked up, the old serial no longer matches and the script gets an empty
        // value rather than a different player.
        return player != nullptr && player->GetSerial() == serial ? SValue::FromObject(player) : SValue();
    }
    return TriggerScripts::GetDynamicValue(serial, index);
}
