/*
 * Checks references that hold an entity, game actor or material and can find it again by name. The
 * fixture adds a material manager to the game scene; tests then create targets, remove or replace
 * them, and ask the reference through Get or Resolve. A deleted target leaves its name behind for
 * a later search, while assigning null or a non-entity clears the name as well. Removals need
 * frames to take effect before the reference is asked again.
 */
#include <gtest/gtest.h>

#include "engine/render/Material.h"
#include "engine/scene/EntityRef.h"
#include "game/actors/References.h"
#include "tests/game/GameTestSupport.h"

namespace Keystone::Test
{

class ReferencesTest : public GameSceneFixture
{
protected:
    void CreateMorePlugins() override
    {
        GameSceneFixture::CreateMorePlugins();
        materials = CreatePlugin<MaterialManager>(root);
        // The manager has to exist first, as Material is created as its child.
        CreatePlugin<Material>(materials);
    }
    void SetUp() override
    {
        GameSceneFixture::SetUp();
        AddCamera();
        Frame();
    }

    MaterialManager* materials = nullptr;
};

TEST_F(ReferencesTest, ADeletedTargetIsFoundAgainByNameEvenWhileItsSuccessorWaits)
{
    Entity* first = Join("Entity", "Target");
    EntityRef ref(first);
    GameActor* actor = AddGameActor("GameActor", "Crate", 5);
    GameActorRef actorRef(actor);
    EXPECT_TRUE(ref.Resolve());
    EXPECT_TRUE(actorRef.Resolve());
    scene->RemoveObject(first);
    scene->RemoveObject(actor);
    Frame();
    Frame();
    // Nothing of that name: none, but the name stays for later.
    EXPECT_EQ(ref.Get(), nullptr);
    EXPECT_EQ(ref.GetName(), "Target");
    EXPECT_EQ(actorRef.Get(), nullptr);
    EXPECT_EQ(actorRef.GetName(), "Crate");
    // A successor still waiting to join is found.
    Entity* second = Make<Entity>("Entity", "Target");
    scene->AddObject(second);
    GameActor* successor = Make<GameActor>("GameActor", "Crate");
    scene->AddObject(successor);
    // No frame has run since AddObject, so both successors are still waiting here. The next Frame
    // lets them join, and the same pointer must come back.
    EXPECT_EQ(ref.Get(), second);
    EXPECT_EQ(actorRef.Get(), successor);
    Frame();
    EXPECT_EQ(ref.Get(), second);
}

TEST_F(ReferencesTest, NoneAndNonEntitiesGiveAnEmptyReference)
{
    EntityRef none(nullptr);
    EXPECT_FALSE(none.Resolve());
    EXPECT_EQ(none.GetName(), "");
    Resource* box = boxes->CreateResource("BoxResource", "Crate");
    ASSERT_NE(box, nullptr);
    EntityRef resource(box);
    EXPECT_FALSE(resource.Resolve());
    // The box does have a name, "Crate", but the reference does not take it over, so there is
    // nothing to search for later.
    EXPECT_EQ(resource.GetName(), "");
    // An entity that is not a game actor is not a game actor's target.
    GameActorRef plain(Join("Entity", "Plain"));
    EXPECT_FALSE(plain.Resolve());
}

TEST_F(ReferencesTest, AssigningNoneForgetsTheName)
{
    Entity* target = Join("Entity", "Target");
    EntityRef ref(target);
    GameActorRef actorRef(AddGameActor("GameActor", "Crate", 5));
    ref.Assign(nullptr);
    actorRef.Assign(nullptr);
    EXPECT_EQ(ref.GetName(), "");
    // "Target" is still in the scene, so a name kept by mistake would find it again and make this
    // true.
    EXPECT_FALSE(ref.Resolve()); // the target lives on, but was dropped
    EXPECT_FALSE(actorRef.Resolve());
    // So does assigning something that is not an entity.
    EntityRef again(target);
    again.Assign(boxes->CreateResource("BoxResource", "Crate"));
    EXPECT_EQ(again.GetName(), "");
    EXPECT_FALSE(again.Resolve());
}

TEST_F(ReferencesTest, AStarredNameFindsTheFirstNameContainingTheRest)
{
    Join("Entity", "Zombie_abcdef");
    // A reference whose name starts with "*" is made by holding an entity of that name first.
    Entity* starred = Join("Entity", "*abc");
    EntityRef ref(starred);
    scene->RemoveObject(starred);
    Frame();
    Frame();
    EXPECT_EQ(ref.GetName(), "*abc");
    // The starred entity is gone, so the kept name is searched: "abc" without its star occurs
    // inside "Zombie_abcdef".
    Entity* found = ref.Get();
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->GetName().c_str(), "Zombie_abcdef");
}

TEST_F(ReferencesTest, AResourceRefFindsOnlyMaterialsOfItsManager)
{
    ResourceRef missing("Stone");
    EXPECT_FALSE(missing.Resolve());
    Resource* stone = materials->CreateResource("Material", "Stone");
    ASSERT_NE(stone, nullptr);
    // An earlier failed Resolve is not final: the same reference searches again and finds the
    // material created since.
    EXPECT_EQ(missing.Get(), stone);
    ResourceRef notMaterial("Crate", boxes);
    boxes->CreateResource("BoxResource", "Crate");
    // Name and manager both match by now, so it is the resource not being a Material that makes
    // this fail.
    EXPECT_FALSE(notMaterial.Resolve());
    // "Stone" exists, but an explicit null manager is not replaced by the one used when the
    // argument is left out.
    ResourceRef noManager("Stone", nullptr);
    EXPECT_FALSE(noManager.Resolve());
    ResourceRef noName("", materials);
    EXPECT_FALSE(noName.Resolve());
}

} // namespace Keystone::Test
