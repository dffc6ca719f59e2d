// Characters' weapons: the weapon setter with the player's inventory and ammunition, the weapon
// drop, the weapon model's visibility.
#include <algorithm>
#include <cstring>
#include <string>

#include "engine/geometry/SkinModelInstance.h"
#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Format.h"
#include "engine/kernel/Lock.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Plugins.h"
#include "engine/physics/PhysicManager.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceManager.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "engine/script/ScriptManager.h"
#include "game/actors/Character.h"
#include "game/actors/Inventory.h"
#include "game/actors/Player.h"
#include "game/combat/EffectEntity.h"
#include "game/combat/WeaponInstance.h"

using namespace Keystone;

namespace
{

// Goes by the resource's class name, not a C++ weapon type. A null object gives false, because the
// cast of null is null.
bool IsWeapon(const Scriptable* object)
{
    const auto* resource = dynamic_cast<const Resource*>(object);
    return resource != nullptr && resource->GetClassName() != nullptr &&
           std::strcmp(resource->GetClassName(), ClassKeys::Weapon) == 0;
}

// The attribute's value as a resource, or null when it holds another type or an object that is no
// Resource. The object itself must not be null.
Resource* ObjectAttribute(const Scriptable* object, const char* name)
{
    const SValue value = object->Get(name);
    return value.GetType() == VT_OBJECT ? dynamic_cast<Resource*>(value.AsObject()) : nullptr;
}

} // namespace

// A filter for values meant for the weapon slot: a weapon passes through unchanged, and anything
// else becomes a null object, which SetWeaponCB treats as taking the weapon away.
SValue Character::WeaponValue(const SValue& value)
{
    if (value.GetType() == VT_OBJECT && IsWeapon(value.AsObject()))
        return value;
    return SValue::FromObject(nullptr);
}

// Writes the material of the model now in the character's hand, so a later change of weapon model
// does not keep the value. SetWeaponCB carries the hidden state over by itself.
void Character::_SetWeaponModelAlpha(float alpha)
{
    auto* model = dynamic_cast<SkinModelInstance*>(m_WeaponModel);
    if (model == nullptr)
        return;
    if (auto* material = dynamic_cast<Scriptable*>(model->GetMaterial()))
        material->Set("Alpha", SValue::FromFloat(alpha));
}

// Works in a fixed order: make room in the inventory, swap the weapon, settle ammunition and slot,
// link the new instance to its ammunition record, then refresh the model. Setting the same weapon
// again skips the swap but still runs the other steps.
void Character::SetWeaponCB(const SValue& value, uint32_t index)
{
    Scriptable* object = value.GetType() == VT_OBJECT ? value.AsObject() : nullptr;
    // The static cast holds because IsWeapon has already proved the object to be a Resource.
    auto* weapon = IsWeapon(object) ? static_cast<Resource*>(object) : nullptr;
    Resource* current = m_Weapon != nullptr ? m_Weapon->GetMaster() : nullptr;
    const bool same = weapon != nullptr && current == weapon;
    if (weapon == nullptr)
    {
        // Clearing the weapon ends here: inventory slots and ammunition stay as they are, and
        // onChangeModel is not called from this path.
        _SetObject("Weapon", m_Weapon, SValue::FromObject(nullptr), index, false);
        return;
    }
    auto* player = dynamic_cast<Player*>(this);
    Inventory* inventory = player != nullptr ? player->GetInventory() : nullptr;
    const int32_t id = weapon->Get("NetworkID").ToInt();
    // Taken before DropWeapon can alter the slots. The ammunition steps below depend on whether
    // the weapon was held before this call.
    const bool held = inventory != nullptr && inventory->FindWeaponSlot(id) >= 0;
    if (!same)
    {
        // A new weapon with no free slot pushes out the equipped one. This must come before the
        // swap, since DropWeapon places the pickup at the old weapon model.
        if (inventory != nullptr && inventory->FindFreeWeaponSlot() < 0 && !held)
            DropWeapon();
        // Read from the old model before the swap; without a model, material or Alpha attribute
        // the weapon counts as fully visible.
        float alpha = 1.0f;
        if (auto* model = dynamic_cast<SkinModelInstance*>(m_WeaponModel))
            if (auto* material = dynamic_cast<Scriptable*>(model->GetMaterial()))
                if (Scriptable::FindAttribute(material, "Alpha") != nullptr)
                    alpha = material->Get("Alpha").ToFloat();
        // Attached, so the weapon instance knows its holder from the start.
        _SetObject("Weapon", m_Weapon, value, index, true);
        // A weapon that was hidden stays hidden after the change, so switching does not make it
        // pop into view.
        if (m_Weapon != nullptr && alpha < 0.1f)
            HideWeaponModel();
    }
    if (inventory != nullptr && m_Weapon != nullptr)
    {
        const int32_t pickup = weapon->Get("PickupAmmo").ToInt();
        const int32_t maximum = weapon->Get("MaxAmmo").ToInt();
        const int32_t clipSize = weapon->Get("ClipAmmo").ToInt();
        AmmoSlot* ammo = inventory->GetAmmo(id);
        if (held)
        {
            if (ammo != nullptr)
            {
                // A weapon already carried gains no ammunition here; at most an empty clip is
                // refilled from its record.
                if (ammo->clip < 1)
                    ammo->Reload();
            }
            else
            {
                KS_LOG(INFO, Character::SetWeaponCB, 1, "No estoy seguro que esto deba pasar ...");
                inventory->AddAmmoSlot(id, pickup, maximum, clipSize);
            }
        }
        else
        {
            // Searched again because DropWeapon may have just emptied a slot by writing -1 into
            // it.
            const int32_t free = inventory->FindFreeWeaponSlot();
            // A record can outlast its slot, so its rounds are added to the pickup. With a pickup
            // of 30, a clip of 5 and a reserve of 60 the amount is 95; a negative reserve counts
            // as 0, which gives 35.
            if (ammo != nullptr)
                ammo->SetAmount(pickup + ammo->clip + std::max(ammo->reserve, 0));
            else
                inventory->AddAmmoSlot(id, pickup, maximum, clipSize);
            // With no free slot the weapon replaces whatever slot 1 holds.
            inventory->SetWeaponSlot(free >= 0 ? free : 1, id);
        }
    }
    // A player's weapon counts its shots in the inventory's record of that weapon.
    if (auto* instance = dynamic_cast<WeaponInstance*>(m_Weapon))
        instance->SetAmmo(inventory, id);
    onChangeModel(false);
}

// Takes the equipped weapon out of the player's inventory and throws a short-lived physical copy
// into the scene. It does nothing for characters that are not players, and it leaves m_Weapon
// alone: replacing that is the caller's part.
void Character::DropWeapon()
{
    auto* player = dynamic_cast<Player*>(this);
    Inventory* inventory = player != nullptr ? player->GetInventory() : nullptr;
    if (inventory == nullptr)
        return;
    const int32_t slot = player->GetEquippedSlot();
    const int32_t id = inventory->GetWeaponSlot(slot);
    Resource* weapon = Inventory::FindWeapon(id);
    if (weapon == nullptr)
        return;
    // The weapon instance's own link to the record goes with the weapons' instances.
    inventory->RemoveAmmo(id);
    // The inventory is changed before the visual part, so a weapon without a drop model, or a
    // missing scene, still leaves the slot empty.
    inventory->SetWeaponSlot(slot, -1);

    // The pickup model is preferred; the model held in the hand stands in when there is none.
    Resource* dropModel = ObjectAttribute(weapon, "WeaponPickupModel");
    if (dropModel == nullptr)
        dropModel = ObjectAttribute(weapon, "WeaponModel");
    if (dropModel == nullptr)
        return;
    // Where the weapon model is; a character without one lets the weapon fall where it stands.
    Vector3 position = m_Pos;
    Quaternion rotation = m_Rot;
    if (auto* model = dynamic_cast<EntityResourceInstance*>(m_WeaponModel))
    {
        Matrix4 world;
        model->GetMatrix(world);
        position = Matrix4GetTranslation(world);
        rotation = MatrixToQuaternion(world);
    }
    // The manager's name picks the script global that holds the model: "MeshManager" and a model
    // "axe" would give gMeshManager['axe'].
    const std::string managerName = dropModel->Get("InstanceManager").ToStdString();
    const std::string chunk = Format(
        "Pos = '(%g,%g,%g)';\nRot = '(%g,%g,%g,%g)';\nResource[0] = g%s['%s'];\nCalculateBoundingBox = "
        "true;\nResource[1] = gPhysicManager['Adaptables/Body/Box'];\n Resource[1].ApplyForce(1,2,3); "
        "Resource[1].ApplyTorque(2,5,10);\n",
        double(position.x), double(position.y), double(position.z), double(rotation.x), double(rotation.y),
        double(rotation.z), double(rotation.w), managerName.c_str(), dropModel->GetName().c_str());
    auto* effect = dynamic_cast<EffectEntity*>(CreateByClassKey(EffectEntity::ClassKey));
    SceneManager* scenes = SceneManager::Get();
    Scene* scene = scenes != nullptr ? scenes->GetCurrentScene() : nullptr;
    if (effect == nullptr)
        return;
    if (scene == nullptr)
    {
        // The effect has not been handed to a scene yet, so it must be deleted here.
        effect->Delete();
        return;
    }
    effect->SetName("ZTemp/fx/weapon_drop");
    // The chunk runs with the effect as its context, so position, rotation and both resources are
    // set before the effect joins the scene and is activated.
    if (ScriptManager* scripts = ScriptManager::Get())
        scripts->RunNow(chunk.c_str(), effect);
    scene->AddObject(effect);
    effect->SetMaxLifeTime(2.0f);
    effect->Set("EffectActive", SValue::FromBool(true));
}

// Casts a flat ray from the character's centre, not from the muzzle, so an obstacle between the
// body and the muzzle is found too. Returns an empty reference without a model, weapon or physics.
EntityRef Character::TraceFromWeapon()
{
    auto* model = dynamic_cast<SkinModelInstance*>(m_WeaponModel);
    auto* weapon = dynamic_cast<WeaponInstance*>(m_Weapon);
    PhysicManager* physics = PhysicManager::Get();
    if (model == nullptr || weapon == nullptr || physics == nullptr)
        return EntityRef();
    Matrix4 world;
    model->GetMatrix(world);
    const Vector3 m = Matrix4GetTranslation(world);
    const Vector3 u = weapon->GetMuzzlePosition();
    // The facing is a ground vector: its y is world z. With the model at x 1, the muzzle at x 1.6
    // and facing (1,0), the reach is 0.6 + 0.25 = 0.85.
    const Vector2& f = m_Forward;
    // How far the muzzle stands ahead of the model along the facing, and a margin.
    const float reach = (u.x - m.x) * f.x + (u.z - m.z) * f.y + 0.25f;
    PhysicManager::RaycastResult result;
    Entity* hit = physics->RaycastClosest2D(
        Vector2{m_Pos.x, m_Pos.z}, Vector2{m.x + reach * f.x, m.z + reach * f.y}, 32, 0xff, &result, this);
    return EntityRef(hit != nullptr && result.hit ? hit : nullptr);
}
