/*
 * Tests the attribute and function registry that lets scripts reach C++ members by name, along
 * with class casts and signature parsing. Prototypes are created in the plugin tree first, which
 * declares their attributes; CloseRegistration then fixes the tables, and objects made from the
 * prototypes are read and written through them. That registry is global state, so the tests depend
 * on this order and on a reset between them. Thing and LeafThing provide the cases that matter
 * most: a setter, an array, a member in a foreign base, and a derived class that shadows one
 * inherited attribute and hides another.
 */
#include <gtest/gtest.h>

#include "ReflectionClasses.h"
#include "tests/engine/kernel/KernelTestAccess.h"
#include "tests/support/PluginTree.h"

namespace Keystone::Test
{

namespace
{

// A tree with the Thing classes, registration closed, and one object of each made from
// the prototypes.
class ReflectionTest : public PluginTreeFixture
{
protected:
    // Both prototypes have to exist before registration closes, since a class first created
    // afterwards is refused and has no class index. The objects are fetched only after closing.
    void SetUp() override
    {
        PluginTreeFixture::SetUp();
        ASSERT_NE(CreatePlugin<Thing>(root), nullptr);
        ASSERT_NE(CreatePlugin<LeafThing>(root), nullptr);
        Scriptable::CloseRegistration();
        thing = FindPlugin<Thing>();
        leaf = FindPlugin<LeafThing>();
        ASSERT_NE(thing, nullptr);
        ASSERT_NE(leaf, nullptr);
    }

    void TearDown() override
    {
        // The test owns the two objects that FindPlugin made, and they go before the fixture takes
        // down the tree and the registry they refer to.
        thing->Delete();
        leaf->Delete();
        PluginTreeFixture::TearDown();
    }

    // Lists names in table order and includes group headings, which are entries like any other
    // here.
    std::vector<std::string> TableNames(int32_t classIndex)
    {
        std::vector<std::string> names;
        for (const Scriptable::Attribute* attribute : Scriptable::GetAttributeTable(classIndex))
            names.push_back(attribute->name);
        return names;
    }

    Thing* thing = nullptr;
    LeafThing* leaf = nullptr;
};

} // namespace

TEST_F(ReflectionTest, DefaultsAreWrittenByDeclare)
{
    EXPECT_EQ(thing->m_Int, 7);
    EXPECT_TRUE(thing->m_Bool);
    EXPECT_EQ(thing->m_Float, 1.5f);
    EXPECT_STREQ(thing->m_String.c_str(), "default");
    EXPECT_EQ(thing->m_Mode, Mode::Auto);
    EXPECT_EQ(thing->m_Vector3.z, 3.0f);
    // The default of an array attribute is written to its elements, not just to the first.
    EXPECT_EQ(thing->m_Volumes[2], 0.5f);
    EXPECT_EQ(thing->foreignValue, 2.5f);
    EXPECT_STREQ(thing->GetName().c_str(), "Thing"); // onInit names the object after its key
    // The leaf's own "Int" and the inherited one have separate storage, so each receives its own
    // default: 42 as a float here and 7 in m_Int.
    EXPECT_EQ(leaf->m_LeafInt, 42.0f);
    EXPECT_EQ(leaf->m_Int, 7);
}

TEST_F(ReflectionTest, ReadsAndWritesEveryValueTypeByName)
{
    struct Case
    {
        const char* name;
        SValue written;
        const char* readBack;
    };
    // Each value already has the type its attribute reports, so nothing is converted. "EnumInInt"
    // comes back as an enum, which shows that the declared type decides and not the text, since an
    // int would print "2" as well.
    const Case cases[] = {
        {"Int", SValue::FromInt(-12), "-12"},
        {"Bool", SValue::FromBool(false), "false"},
        {"Float", SValue::FromFloat(0.25f), "0.25"},
        {"String", SValue::FromString("hello"), "hello"},
        {"Mode", SValue::FromEnum(1), "1"},
        {"EnumInInt", SValue::FromEnum(2), "2"},
        {"Vector2", SValue::FromVector2({3, 4}), "(3,4)"},
        {"Vector3", SValue::FromVector3({5, 6, 7}), "(5,6,7)"},
        {"Vector4", SValue::FromVector4({1, 0, 0, 2}), "(1,0,0,2)"},
        {"Rotation", SValue::FromQuaternion({0, 1, 0, 0}), "(0,1,0,0)"},
        {"Foreign", SValue::FromFloat(9.0f), "9"},
        {"TypeName", SValue::FromString("Custom"), "Custom"},
    };
    for (const Case& c : cases)
    {
        Scriptable::SetAttribute(c.written, thing, c.name, 0);
        const SValue back = Scriptable::GetAttribute(thing, c.name, 0);
        EXPECT_EQ(back.GetType(), c.written.GetType()) << c.name;
        EXPECT_EQ(back.ToStdString(), c.readBack) << c.name;
    }
    // The members themselves changed, at the right places.
    EXPECT_EQ(thing->m_Int, -12);
    EXPECT_EQ(thing->m_Mode, Mode::On);
    EXPECT_EQ(thing->m_Vector3.y, 6.0f);
    EXPECT_EQ(thing->foreignValue, 9.0f);
    // Writing "Foreign" with a wrong offset would hit the members next to it, and the padding
    // would show that.
    EXPECT_EQ(thing->padding[2], 3); // the foreign base around it is untouched
    EXPECT_STREQ(thing->GetTypeName().c_str(), "Custom");
}

TEST_F(ReflectionTest, ConversionsOnWriteWithoutSetter)
{
    // Without a setter, the value is converted to the attribute's declared type before it is
    // stored, by the same rules as the To functions of SValue.
    thing->Set("Vector3", SValue::FromString("(1,2,3)"));
    EXPECT_EQ(thing->m_Vector3.x, 1.0f);
    EXPECT_EQ(thing->m_Vector3.z, 3.0f);
    thing->Set("Float", SValue::FromInt(4));
    EXPECT_EQ(thing->m_Float, 4.0f);
    thing->Set("Int", SValue::FromString("15"));
    EXPECT_EQ(thing->m_Int, 15);
    thing->Set("String", SValue::FromFloat(2.0f));
    EXPECT_STREQ(thing->m_String.c_str(), "2");
    thing->Set("Bool", SValue::FromString("false"));
    EXPECT_FALSE(thing->m_Bool);

    // Set directly first, so that the null afterwards can only come from the write. A float holds
    // no object, and the slot is cleared instead of keeping its old pointer.
    thing->m_Other = thing;
    thing->Set("Other", SValue::FromFloat(1.0f));
    EXPECT_EQ(thing->m_Other, nullptr);
}

TEST_F(ReflectionTest, ObjectAttributesKeepTheirClass)
{
    thing->Set("Other", SValue::FromObject(leaf));
    EXPECT_EQ(thing->m_Other, leaf);
    // With several base classes the address of a base can differ from that of the object, so both
    // sides are compared as Scriptable pointers.
    EXPECT_EQ(thing->Get("Other").AsObject(), static_cast<Scriptable*>(leaf));
    EXPECT_EQ(thing->Get("Other").ToStdString(), "LeafThing");

    // A Thing* slot never receives an object of another class.
    Plugins* notAThing = root;
    thing->Set("Other", SValue::FromObject(notAThing));
    // The refused object leaves null behind, not the leaf stored earlier. "Any" takes the same
    // object, as it is not tied to one class.
    EXPECT_EQ(thing->m_Other, nullptr);
    thing->Set("Any", SValue::FromObject(notAThing));
    EXPECT_EQ(thing->m_Any, static_cast<Scriptable*>(notAThing));
}

TEST_F(ReflectionTest, StructAndArrayAttributes)
{
    StructValue table;
    table.Set("hp", SValue::FromInt(10));
    thing->Set("Table", SValue::FromStruct(table));
    EXPECT_TRUE(thing->m_Table.SharesTableWith(table));
    // The value read back is another handle on the same table, so adding "mp" through it raises
    // the count seen by the original to 2.
    SValue read = thing->Get("Table");
    SValueTestAccess::PayloadStruct(read).Set("mp", SValue::FromInt(3));
    EXPECT_EQ(table.Count(), 2u);

    // The index picks one element of the array; its neighbour keeps the default 0.5.
    thing->Set("Volumes", SValue::FromFloat(0.75f), 2);
    EXPECT_EQ(thing->m_Volumes[2], 0.75f);
    EXPECT_EQ(thing->m_Volumes[1], 0.5f);
    EXPECT_EQ(thing->Get("Volumes", 2).ToFloat(), 0.75f);

    // Index at the element count: reads give void, writes change nothing.
    EXPECT_TRUE(thing->Get("Volumes", 3).IsVoid());
    thing->Set("Volumes", SValue::FromFloat(9.0f), 3);
    EXPECT_EQ(thing->m_Watched, 0);
    // A plain attribute counts as an array of one element, so index 1 is already past its end.
    EXPECT_TRUE(thing->Get("Int", 1).IsVoid());
    EXPECT_TRUE(thing->Get("NoSuchName").IsVoid());
    thing->Set("NoSuchName", SValue::FromInt(1));
    EXPECT_TRUE(thing->Get("Thing").IsVoid()); // a group heading
}

TEST_F(ReflectionTest, CopyElementStoresWhatSetValueOfTheReadValueStores)
{
    // Two targets are filled from one source, copied through CopyElement and byValue through
    // GetValue and SetValue. Both routes have to leave the same contents, so that the direct copy
    // can replace the slower one.
    auto* copied = static_cast<Thing*>(thing->Create());
    auto* byValue = static_cast<Thing*>(thing->Create());
    thing->Set("Int", SValue::FromInt(-3));
    thing->m_Bool = false;
    thing->Set("Float", SValue::FromFloat(-0.0f));
    thing->Set("String", SValue::FromString("copied text"));
    thing->Set("Mode", SValue::FromEnum(2));
    thing->Set("Vector2", SValue::FromVector2({8, 9}));
    thing->Set("Vector3", SValue::FromVector3({-1, 0.5f, 1e30f}));
    thing->Set("Vector4", SValue::FromVector4({4, 3, 2, 1}));
    thing->Set("Rotation", SValue::FromQuaternion({0, 0, 1, 0}));
    thing->Set("Volumes", SValue::FromFloat(0.125f), 1);
    thing->Set("Foreign", SValue::FromFloat(6.0f));
    for (const Scriptable::Attribute* attribute : Scriptable::GetAttributeTable(thing->ObjectClassIndex()))
    {
        // A heading has no member behind it, so there is nothing to copy.
        if (attribute->IsGroupHeading())
            continue;
        for (uint32_t j = 0; j < attribute->count; ++j)
        {
            // The return value tells the caller whether the element was dealt with. False for an
            // object means that the caller must use the value route, where the class of the object
            // is checked.
            const bool done = attribute->CopyElement(thing, copied, j);
            // Objects go through the value.
            EXPECT_EQ(done, attribute->type != VT_OBJECT) << attribute->name;
            if (!done)
                continue;
            attribute->SetValue(attribute->GetValue(thing, j), byValue, j);
            // This compares display text, which is cut to four digits; the checks after the loop
            // look at some of the members exactly.
            EXPECT_EQ(attribute->GetValue(copied, j).ToStdString(), attribute->GetValue(byValue, j).ToStdString())
                << attribute->name << "[" << j << "]";
        }
    }
    EXPECT_STREQ(copied->m_String.c_str(), "copied text");
    EXPECT_FALSE(copied->m_Bool);
    EXPECT_EQ(copied->m_Vector3.z, 1e30f);
    EXPECT_EQ(copied->m_Volumes[1], 0.125f);
    EXPECT_EQ(copied->foreignValue, 6.0f);
    EXPECT_EQ(copied->padding[2], 3); // the foreign base around it is untouched
    EXPECT_EQ(copied->m_Watched, 0);  // no setter runs
    // A structure shares the source's table, as the value read and written would share it.
    EXPECT_TRUE(copied->m_Table.SharesTableWith(thing->m_Table));
    EXPECT_TRUE(byValue->m_Table.SharesTableWith(thing->m_Table));
    // A source without a table: each copy gets an empty table of its own.
    const Scriptable::Attribute* table = Scriptable::FindAttribute(thing, "Table");
    ASSERT_NE(table, nullptr);
    thing->m_Table.Release();
    ASSERT_FALSE(thing->m_Table.HasTable());
    EXPECT_TRUE(table->CopyElement(thing, copied, 0));
    table->SetValue(table->GetValue(thing, 0), byValue, 0);
    for (Thing* target : {copied, byValue})
    {
        EXPECT_TRUE(target->m_Table.HasTable());
        EXPECT_EQ(target->m_Table.Count(), 0u);
        // A count of one shows that the two targets did not end up sharing a single new table.
        EXPECT_EQ(target->m_Table.GetRefCount(), 1);
    }
    // An index past the elements stores nothing; no source, nothing done.
    const Scriptable::Attribute* volumes = Scriptable::FindAttribute(thing, "Volumes");
    ASSERT_NE(volumes, nullptr);
    // Index 3 of three elements still returns true: the call is finished although nothing was
    // stored, and no fallback is needed. A null source returns false.
    EXPECT_TRUE(volumes->CopyElement(thing, copied, 3));
    EXPECT_FALSE(volumes->CopyElement(nullptr, copied, 0));
    // Objects obtained from Create belong to the test, as TearDown deletes only thing and leaf.
    copied->Delete();
    byValue->Delete();
}

TEST_F(ReflectionTest, SetterReceivesTheUnconvertedValue)
{
    // The setter gets the string itself and converts it on its own, then stores twice the number:
    // "21" becomes 42. Converting to the declared type beforehand would lose the original type.
    thing->Set("Watched", SValue::FromString("21"));
    EXPECT_EQ(thing->setterCalls, 1);
    EXPECT_EQ(thing->lastSetterValue.GetType(), VT_STRING);
    EXPECT_EQ(thing->lastSetterIndex, 0u);
    EXPECT_EQ(thing->m_Watched, 42);
    // The setter runs on the derived class as well, through the second base.
    leaf->Set("Watched", SValue::FromInt(5));
    EXPECT_EQ(leaf->m_Watched, 10);
    EXPECT_EQ(leaf->setterCalls, 1);

    // The name setter turns backslashes into slashes.
    thing->Set("Name", SValue::FromString("Scenes\\Level1"));
    EXPECT_STREQ(thing->GetName().c_str(), "Scenes/Level1");
}

TEST_F(ReflectionTest, TablesListInheritedFirstAndDerivedNamesShadow)
{
    // The three names ahead of the "Thing" heading are inherited; the class's own attributes
    // follow in the order of declaration.
    const std::vector<std::string> thingNames = TableNames(Thing::ClassIndex);
    const std::vector<std::string> expectedThing = {"TypeName", "Name",  "Locals",  "Thing",   "Int",
                                                    "Bool",     "Float", "String",  "Mode",    "EnumInInt",
                                                    "Other",    "Any",   "Vector2", "Vector3", "Vector4",
                                                    "Rotation", "Table", "Volumes", "Foreign", "Watched"};
    EXPECT_EQ(thingNames, expectedThing);

    // The leaf's table is the inherited list without "Foreign", followed by its own three entries:
    // 20 - 1 + 3 = 22. "Int" appears twice, because shadowing does not remove the inherited entry.
    std::vector<std::string> expectedLeaf = expectedThing;
    expectedLeaf.erase(std::find(expectedLeaf.begin(), expectedLeaf.end(), "Foreign")); // hidden
    expectedLeaf.insert(expectedLeaf.end(), {"Leaf", "Int", "LeafOwn"});
    EXPECT_EQ(TableNames(LeafThing::ClassIndex), expectedLeaf);

    // By name, the leaf's own "Int" (a float) wins; Thing still has its int.
    EXPECT_EQ(Scriptable::FindAttribute(leaf, "Int")->type, VT_FLOAT);
    // Lookup by name on the leaf finds the derived entry, so the write changes m_LeafInt and
    // leaves the inherited m_Int at 7.
    leaf->Set("Int", SValue::FromFloat(1.25f));
    EXPECT_EQ(leaf->m_LeafInt, 1.25f);
    EXPECT_EQ(leaf->m_Int, 7);
    EXPECT_EQ(Scriptable::FindAttribute(thing, "Int")->type, VT_INT);
    EXPECT_EQ(Scriptable::FindAttribute(leaf, "Foreign"), nullptr);

    // Ids find the descriptors of every class.
    const Scriptable::Attribute* own = Scriptable::FindAttribute(leaf, "LeafOwn");
    // Comparing pointers shows that the serial leads to the very same descriptor, not to an equal
    // one.
    EXPECT_EQ(Scriptable::FindAttributeById(own->serial), own);
}

TEST_F(ReflectionTest, DeclareAfterCloseResetsValuesAndKeepsTables)
{
    const std::size_t before = Scriptable::GetAttributeTable(Thing::ClassIndex).size();
    thing->m_Int = 100;
    thing->m_String = "changed";
    // Declaring again writes the defaults to the members but adds no entries, so it works as a
    // reset of the object.
    thing->Declare(Thing::ClassKey);
    EXPECT_EQ(thing->m_Int, 7);
    EXPECT_STREQ(thing->m_String.c_str(), "default");
    EXPECT_EQ(Scriptable::GetAttributeTable(Thing::ClassIndex).size(), before);
    // HideAttribute after close changes nothing either.
    thing->HideAttribute("Int");
    EXPECT_NE(Scriptable::FindAttribute(thing, "Int"), nullptr);
}

TEST_F(ReflectionTest, ScriptFunctionsAreFoundAndCalled)
{
    const Scriptable::Function* add = Scriptable::FindFunction(thing, "Add");
    ASSERT_NE(add, nullptr);
    // The count comes from the registered signature and tells a caller how many arguments the
    // function takes.
    EXPECT_EQ(add->argumentCount, 2u);
    const SValue args[2] = {SValue::FromInt(2), SValue::FromString("3")};
    SValue result;
    // Arguments are converted by the function itself: the int 2 and the string "3" add up to 5.
    // With only one argument passed, the result is 0 and not 2, so a missing argument is not
    // simply taken as zero.
    EXPECT_EQ(add->Call(thing, result, 2, args).ToInt(), 5);
    EXPECT_EQ(add->Call(thing, result, 1, args).ToInt(), 0);
    EXPECT_NE(Scriptable::FindFunction(leaf, "Help"), nullptr);
    EXPECT_EQ(Scriptable::FindFunction(leaf, "Nope"), nullptr);
}

TEST_F(ReflectionTest, HelpListsAttributesAndFunctions)
{
    // Has to exist before Help is called, since it collects the lines logged during its lifetime.
    LogCapture console(LogCapture::Levels::AsSet);
    SValue result;
    Scriptable::FindFunction(thing, "Help")->Call(thing, result, 0, nullptr);
    EXPECT_EQ(result.ToInt(), 0);
    // Asserted, because the next lines index into the list.
    ASSERT_GT(console.Lines().size(), 10u);
    EXPECT_EQ(console.Lines()[0], "---------------");
    EXPECT_EQ(console.Lines()[1], "Type: Thing");
    // Kept in a local so that both iterators used in the lambda come from the same container.
    const std::vector<std::string> lines = console.Lines();
    const auto has = [&](const std::string& line)
    { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
    EXPECT_TRUE(has("    ---| Thing |---"));
    EXPECT_TRUE(has("   int Int:  (7)"));
    // An array takes one line, with its element count in brackets and a single value.
    EXPECT_TRUE(has("   float Volumes[3]:  (0.5)"));
    EXPECT_TRUE(has("   string String:  (default)"));
    EXPECT_TRUE(has("    Add"));
    EXPECT_TRUE(has("    RunScript"));
}

TEST(Signature, ParsingTable)
{
    // A signature word can also match the name of a plugin. Clearing the tree and the registry
    // keeps plugins left by earlier tests from turning "Unknown" into an object.
    Plugins::ResetForTests();
    Scriptable::ResetRegistryForTests();
    // The count column is what the caller claims, and the size of the type list is what must come
    // out. For "(INT, INT)" with a claimed 5, the one comma gives 1 + 1 = 2. Words match in the
    // spellings shown, and an unknown one becomes VT_NONE but keeps its place.
    const struct
    {
        const char* signature;
        uint32_t count;
        std::vector<ValueType> types;
    } cases[] = {
        {"(FLOAT, FLOAT, INT)", 3, {VT_FLOAT, VT_FLOAT, VT_INT}},
        {"(INT, STRING)", 2, {VT_INT, VT_STRING}},
        {"()", 0, {}},
        {"(STRING)", 1, {VT_STRING}},
        {"(vector3,Quaternion,struct)", 3, {VT_VECTOR3, VT_QUATERNION, VT_STRUCT}},
        {"(INT, INT)", 5, {VT_INT, VT_INT}}, // a count that fits neither rule becomes commas + 1
        {"(Unknown, BOOL)", 2, {VT_NONE, VT_BOOL}},
        {"(ENUM,OBJECT,Object,VECTOR2,VECTOR4,VOID)",
         6,
         {VT_ENUM, VT_OBJECT, VT_OBJECT, VT_VECTOR2, VT_VECTOR4, VT_VOID}},
    };
    for (const auto& c : cases)
    {
        Scriptable::Function function(c.signature, "f", "VOID", c.count, nullptr);
        // Asserted before the loop, so the types are compared only when the number of arguments is
        // right.
        ASSERT_EQ(function.argumentCount, c.types.size()) << c.signature;
        for (std::size_t i = 0; i < c.types.size(); ++i)
            EXPECT_EQ(function.argumentTypes[i], c.types[i]) << c.signature << " word " << i;
    }
    // "NULL" as a return type gives VT_NONE, which differs from the VT_VOID that the word "VOID"
    // stands for in a signature.
    EXPECT_EQ(Scriptable::Function("()", "f", "NULL", 0, nullptr).returnType, VT_NONE);
    EXPECT_EQ(Scriptable::Function("()", "f", "FLOAT", 0, nullptr).returnType, VT_FLOAT);
    // Caller counts of 0 and 1 stand whatever the signature says.
    EXPECT_EQ(Scriptable::Function("(INT, INT)", "f", "VOID", 1, nullptr).argumentCount, 1u);
    EXPECT_EQ(Scriptable::Function("(INT, INT)", "f", "VOID", 0, nullptr).argumentCount, 0u);
}

TEST_F(PluginTreeFixture, SignatureWordThatNamesAPluginIsAnObject)
{
    CreatePlugin<Entity>(root);
    Scriptable::Function function("(Entity, Camera)", "f", "VOID", 2, nullptr);
    // Entity is in the tree and is therefore an object type. Camera is equally a class but was not
    // created here, so its name is unknown.
    EXPECT_EQ(function.argumentTypes[0], VT_OBJECT);
    EXPECT_EQ(function.argumentTypes[1], VT_NONE);
    // More than sixteen arguments are cut at sixteen, with a message.
    Scriptable::Function many("(INT,INT,INT,INT,INT,INT,INT,INT,INT,INT,INT,INT,INT,INT,INT,INT,INT,INT)",
                              "g", "VOID", 18, nullptr);
    // The caller passes 18, and the count is cut to the limit, so the argument types never run
    // past it.
    EXPECT_EQ(many.argumentCount, Scriptable::kMaxFunctionArguments);
    EXPECT_TRUE(debug.Contains("more than 16 arguments"));
}

TEST_F(PluginTreeFixture, KindCastTable)
{
    CreatePlugin<Entity>(root);
    CreatePlugin<Camera>(root);
    CreatePlugin<EditorCamera>(root);
    // FindPlugin makes a new object on each call and the caller has to delete it, which is why
    // this one is deleted and another fetched after closing.
    PluginNode* before = FindPlugin<EditorCamera>();
    EXPECT_EQ(KindCast<Camera>(before), nullptr); // no matrix before registration closes
    before->Delete();

    Scriptable::CloseRegistration();
    EditorCamera* editor = FindPlugin<EditorCamera>();
    Entity* entity = FindPlugin<Entity>();
    Camera* camera = FindPlugin<Camera>();

    // A cast succeeds for the object's own class and for its ancestors. It fails towards a derived
    // class, as from Entity to Camera.
    EXPECT_EQ(KindCast<Camera>(editor), editor);
    EXPECT_EQ(KindCast<Entity>(editor), editor);
    EXPECT_EQ(KindCast<EditorCamera>(editor), editor);
    EXPECT_EQ(KindCast<Camera>(entity), nullptr);
    EXPECT_EQ(KindCast<EditorCamera>(camera), nullptr);
    EXPECT_EQ(KindCast<Entity>(camera), camera);
    EXPECT_EQ(KindCast<Camera>(static_cast<Scriptable*>(nullptr)), nullptr);
    EXPECT_EQ(KindCast<PluginNode>(camera), nullptr); // "PluginNode" is the root's key, not in the tree

    // A class never created, or one whose key arrives after closing, has no column.
    EXPECT_EQ(NeverCreated::ClassIndex, -1);
    EXPECT_EQ(KindCast<NeverCreated>(camera), nullptr);
    // Asking for an unknown key after closing gives -1 and does not register it.
    EXPECT_EQ(Scriptable::GetClassIndex("LateKey"), -1);
    EXPECT_EQ(CreatePlugin<NeverCreated>(root), nullptr);
    // An object whose class index is out of range is never cast.
    camera->SetObjectClassIndex(1000);
    EXPECT_EQ(KindCast<Entity>(camera), nullptr);

    // Without a matrix every cast is refused.
    Scriptable::FreeClassKindMatrix();
    EXPECT_EQ(KindCast<Camera>(editor), nullptr);

    editor->Delete();
    entity->Delete();
    camera->Delete();
}

TEST_F(PluginTreeFixture, HideAttributeRemovesTheInheritedEntryOnly)
{
    CreatePlugin<Thing>(root);
    CreatePlugin<LeafThing>(root);
    Scriptable::CloseRegistration();
    // FindChild returns the prototype that sits in the tree, not a new object, so nothing is
    // deleted here.
    Thing* node = static_cast<Thing*>(root->FindChild("Thing"));
    // The leaf hides "Foreign" only in its own table; the entry of Thing stays.
    EXPECT_NE(Scriptable::FindAttribute(node, "Foreign"), nullptr);
    // The hidden attribute is still written with its default on the leaf's own members.
    LeafThing* leafNode = static_cast<LeafThing*>(root->FindChild("LeafThing"));
    EXPECT_EQ(leafNode->foreignValue, 2.5f);
}

TEST(ValueTypeNames, Table)
{
    const char* expected[] = {"void",    "int",     "bool",    "float",      "string", "enum",  "object",
                              "vector2", "vector3", "vector4", "quaternion", "color",  "struct"};
    // The names follow the numeric order of the value types, 0 to 12. The next index gives empty
    // text, not a null pointer.
    for (int32_t i = 0; i < 13; ++i)
        EXPECT_STREQ(GetValueTypeName(i), expected[i]);
    EXPECT_STREQ(GetValueTypeName(13), "");
    // These are the sizes of the members in the object: a string takes a whole String, and an
    // object only a pointer.
    EXPECT_EQ(Scriptable::GetTypeSize(VT_STRING), sizeof(String));
    EXPECT_EQ(Scriptable::GetTypeSize(VT_OBJECT), sizeof(void*));
    EXPECT_EQ(Scriptable::GetTypeSize(VT_BOOL), 1u);
    EXPECT_EQ(alignof(SValue), 16u);
}

} // namespace Keystone::Test
