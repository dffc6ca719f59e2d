// GameActorExtension: a game actor glued to another, its owner: a shield, a weak spot, an extra
// hit box or a prop that moves with a bone of a creature. Each frame it follows the owner's
// bone, the hits it takes go to the owner, it may carry a physics body of its own, and it
// leaves the scene once its owner is gone for good. It is never stored with the level.
#pragma once

#include <cstdint>

#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/String.h"
#include "game/actors/GameActor.h"
#include "game/actors/References.h"

class GameActorExtension : public GameActor
{
    KS_PLUGIN_CLASS(GameActorExtension, Keystone::ClassKeys::GameActorExtension)
    KS_PROTOTYPE(GameActorExtension)

public:
    const char* GetDescription() const override { return "GameActorExtension"; }
    void Declare(const char* key) override;
    void Update() override;
    void onAddToScene(Keystone::Scene* scene) override;
    bool IsStoreable() const override { return false; }
    // Passes the hit on to the owner while in the active scene; the extension itself takes
    // nothing (0).
    float OnHit(int32_t kind, const void* hit, const void* extra) override;

    // "Owner": a game actor becomes the owner; anything else is ignored.
    void SetOwnerCB(const Keystone::SValue& value, uint32_t index);
    // "Bone": the bone followed; looked up at once on a character with a skinned model.
    void SetBoneCB(const Keystone::SValue& value, uint32_t index);
    // "PhysicBody": the old body goes, the new one is attached.
    void SetPhysicBodyCB(const Keystone::SValue& value, uint32_t index);

    GameActor* GetOwner() const { return m_Owner; }
    int32_t GetBoneIndex() const { return m_BoneIndex; }
    Keystone::ResourceInstance* GetPhysicBody() const { return m_PhysicBody; }

private:
    // Looks the bone up on the owner's skinned model (-1 when it has none or lacks the bone).
    void _LookUpBone();

    GameActor* m_Owner = nullptr;
    Keystone::String m_Bone;
    Keystone::ResourceInstance* m_PhysicBody = nullptr;
    GameActorRef m_OwnerRef;
    int32_t m_BoneIndex = -1;
};
