/*
 * Drives user data resources through load, save and unload with the scene fixture's loader, and
 * checks that string resources come from the same manager.
 */
#include "SceneTestSupport.h"

namespace Keystone::Test
{

using UserDataTest = SceneFixture;

TEST_F(UserDataTest, UserDataDocumentLivesWhileLoaded)
{
    WriteFile("notes.xml", "<Notes><Line Text=\"hello\"/></Notes>");
    auto* data = dynamic_cast<UserData*>(userData->CreateResource("UserData", "Notes"));
    ASSERT_NE(data, nullptr);
    data->Set("FileName", SValue::FromString("notes.xml"));
    EXPECT_EQ(data->Get("Num").ToInt(), 1);
    data->Set("iArray", SValue::FromFloat(2.5f), 15);
    EXPECT_EQ(data->Get("iArray", 15).ToFloat(), 2.5f);
    data->RequestLoad();
    RunLoads();
    EXPECT_TRUE(data->IsLoaded());
    EXPECT_TRUE(data->HasDocument());
    EXPECT_TRUE(data->SaveDocument());
    // The document is checked only after a loader update, so nothing here promises that it is gone
    // as soon as the request returns.
    data->RequestUnload();
    loader->Update();
    EXPECT_FALSE(data->HasDocument());

    // A missing file still ends as loaded, only without a document, so IsLoaded alone does not
    // tell whether there is something to save.
    auto* none = dynamic_cast<UserData*>(userData->CreateResource("UserData", "Nothing"));
    none->Set("FileName", SValue::FromString("absent.xml"));
    none->RequestLoad();
    RunLoads();
    EXPECT_TRUE(none->IsLoaded());
    EXPECT_FALSE(none->HasDocument());
    EXPECT_FALSE(none->SaveDocument());
}

TEST_F(UserDataTest, StringResourcesAreDeclaredUnderTheUserDataManager)
{
    Resource* text = userData->CreateResource("StringResource", "Greeting");
    ASSERT_NE(dynamic_cast<StringResource*>(text), nullptr);
    EXPECT_EQ(userData->FindResource("Greeting"), text);
}

} // namespace Keystone::Test
