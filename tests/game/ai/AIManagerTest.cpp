#include <gtest/gtest.h>

#include "game/actors/Character.h"
#include "game/ai/AIManager.h"
#include "tests/support/PluginTree.h"

namespace Keystone::Test
{

class AIManagerTest : public PluginTreeFixture
{
protected:
    void SetUp() override
    {
        ai = tree.Create<AIManager>();
        tree.Create<Character>();
        tree.Start();
    }
    void TearDown() override
    {
        for (Character* c : characters)
            c->Delete();
        PluginTreeFixture::TearDown();
    }
    Character* Make()
    {
        characters.push_back(dynamic_cast<Character*>(CreateByClassKey("Character")));
        return characters.back();
    }
    AIManager* ai = nullptr;
    std::vector<Character*> characters;
};

TEST_F(AIManagerTest, OneControllerPerCharacterUntilItUnregisters)
{
    Character* a = Make();
    Character* b = Make();
    AIController* controller = ai->RegisterCharacter(a);
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(ai->RegisterCharacter(a), controller); // registering again keeps it
    EXPECT_NE(ai->RegisterCharacter(b), controller);
    EXPECT_EQ(ai->FindController(a), controller);
    EXPECT_EQ(controller->GetCharacter(), a);
    EXPECT_EQ(ai->RegisterCharacter(nullptr), nullptr);
    controller->SetAIType(18, 5);
    EXPECT_EQ(controller->GetAIType(), 18);
    EXPECT_EQ(controller->GetCreatureType(), 5);
    ai->UnregisterCharacter(a);
    ai->UnregisterCharacter(a); // twice: nothing more
    EXPECT_EQ(ai->FindController(a), nullptr);
    EXPECT_EQ(ai->GetCharacterCount(), 1u);
}

} // namespace Keystone::Test
