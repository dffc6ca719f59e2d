/*
 * Ties an actor to an owner and, when the owner is a character with a skinned model, to one of its
 * bones. The setters may run in either order: a bone named before the owner is known stays at
 * index -1, and Update looks it up again. Each Update resolves the owner reference, refreshes the
 * raw pointer from it and then places the actor, while OnHit resolves the same reference to
 * forward hits.
 */
#include "game/actors/GameActorExtension.h"

#include "engine/geometry/SkinModelInstance.h"
#include "engine/resources/Resource.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "game/actors/Character.h"

using namespace Keystone;

void GameActorExtension::Declare(const char* key)
{
    GameActor::Declare(key);
    Declarator d(this, key);
    d.Attr("Owner", &GameActorExtension::m_Owner, nullptr, &GameActorExtension::SetOwnerCB);
    d.Attr("Bone", &GameActorExtension::m_Bone, "", &GameActorExtension::SetBoneCB);
    d.Attr("PhysicBody", &GameActorExtension::m_PhysicBody, nullptr, &GameActorExtension::SetPhysicBodyCB);
}

void GameActorExtension::SetOwnerCB(const SValue& value, uint32_t)
{
    // Null and objects of other types end up as nullptr here, and the previous owner then stays in
    // place.
    auto* actor = value.GetType() == VT_OBJECT ? dynamic_cast<GameActor*>(value.AsObject()) : nullptr;
    if (actor == nullptr)
        return;
    m_Owner = actor;
    m_OwnerRef.Assign(actor);
}

void GameActorExtension::_LookUpBone()
{
    // Reset first, so that every failed lookup leaves -1, the value that makes Update try again.
    m_BoneIndex = -1;
    auto* character = dynamic_cast<Character*>(m_Owner);
    SkinModelInstance* model = character != nullptr ? character->GetSkinModel() : nullptr;
    if (model != nullptr && !m_Bone.IsEmpty())
        m_BoneIndex = model->GetBoneId(m_Bone.c_str());
}

void GameActorExtension::SetBoneCB(const SValue& value, uint32_t)
{
    m_Bone = value.ToString();
    _LookUpBone();
}

void GameActorExtension::SetPhysicBodyCB(const SValue& value, uint32_t index)
{
    const Attribute* attribute = Scriptable::FindAttribute(this, "PhysicBody");
    const uint32_t serial = attribute != nullptr ? attribute->serial : 0;
    // The old body is released in a call of its own, before the new value is looked at; a value
    // that is not an object therefore leaves no body.
    if (m_PhysicBody != nullptr)
        SetResource(m_PhysicBody, nullptr, serial, static_cast<int32_t>(index));
    SetResource(m_PhysicBody, value.GetType() == VT_OBJECT ? value.AsObject() : nullptr, serial,
                static_cast<int32_t>(index));
}

void GameActorExtension::onAddToScene(Scene* scene)
{
    GameActor::onAddToScene(scene);
}

float GameActorExtension::OnHit(int32_t kind, const void* hit, const void* extra)
{
    SceneManager* scenes = SceneManager::Get();
    const bool active =
        m_InScene && scenes != nullptr && m_Scene != nullptr && m_Scene == scenes->GetCurrentScene();
    if (active && m_OwnerRef.Resolve())
    {
        if (GameActor* owner = m_OwnerRef.Get())
            owner->OnHit(kind, hit, extra);
    }
    return 0.0f;
}

void GameActorExtension::Update()
{
    // An extension that was never given an owner skips this block and stays in the scene; one
    // whose reference still has a name goes on to resolve it.
    if (m_Owner != nullptr || !m_OwnerRef.GetName().empty())
    {
        if (!m_OwnerRef.Resolve())
        {
            // The owner is gone and nothing of its name came back: the extension goes too.
            m_Owner = nullptr;
            m_OwnerRef.Assign(nullptr);
            if (SceneManager* scenes = SceneManager::Get(); scenes != nullptr && m_InScene)
                scenes->Remove(this);
            // The base update is skipped, as the extension has just asked to be removed.
            return;
        }
        // Resolve may have found another actor of the same name, so the pointer is taken anew
        // before it is used.
        m_Owner = m_OwnerRef.Get();
        auto* character = dynamic_cast<Character*>(m_Owner);
        SkinModelInstance* model = character != nullptr ? character->GetSkinModel() : nullptr;
        if (!m_Bone.IsEmpty() && model != nullptr)
        {
            if (m_BoneIndex < 0)
                _LookUpBone();
            if (m_BoneIndex >= 0)
            {
                Vector3 position;
                Quaternion rotation;
                if (model->GetBoneTransform(m_BoneIndex, &position, &rotation))
                {
                    Matrix4 local;
                    model->GetLocalMatrix(local);
                    const Matrix4 bone = Matrix4FromRotationTranslation(rotation, position);
                    // The product runs from the bone through the model's local matrix to the
                    // owner's world matrix; swapping the factors would put the extension in the
                    // wrong place.
                    const Matrix4 world =
                        Matrix4Multiply(Matrix4Multiply(bone, local), m_Owner->GetWorldMatrix());
                    SetPosValue(Matrix4GetTranslation(world));
                    SetRotValue(MatrixToQuaternion(world));
                }
            }
        }
    }
    // Runs after the placement, so the base update works with this frame's position.
    GameActor::Update();
}
