// Script functions declared from member functions and lambdas: argument conversion, the
// argument-count rules, the results scripts see, and the signature check at registration.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "ReflectionClasses.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PluginTree.h"

namespace Keystone::Test
{

namespace
{

// ForeignBase first, so that the object's Scriptable part is not at its address.
class Calculator : public ForeignBase, public PluginNode
{
    KS_PLUGIN_CLASS(Calculator, "Calculator")

public:
    int32_t Add(int32_t a, int32_t b) { return a + b; }
    float Half(float x) const { return x * 0.5f; }
    // Counts its calls, because a refused call and a finished one can return the same 0.
    void Remember(const String& text)
    {
        m_Text = text.c_str();
        ++m_Calls;
    }

    void Declare(const char* key) override
    {
        PluginNode::Declare(key);
        Declarator d(this, key);
        // The C++ parameter and result types come from the function itself. The texts describe it
        // to scripts and are checked against those types while declaring, so a change to the
        // function needs a matching change here.
        d.Func<&Calculator::Add>("Add", "(INT, INT)", "INT");
        d.Func<&Calculator::Half>("Half", "(FLOAT)", "FLOAT");
        d.Func<&Calculator::Remember>("Remember", "(STRING)", "VOID");
        // The same callee as Remember under a second name, so the two differ just in what an extra
        // argument does.
        d.Func<&Calculator::Remember, ExtraArguments::Refuse>("RememberOnly", "(STRING)", "VOID");
        // Eight words for nine C++ parameters: the leading Calculator& is the object called on and
        // takes no script argument. The word VOID is allowed although the callee returns an
        // integer.
        d.Func<&Calculator::Store>("Store", "(BOOL, INT, STRING, VECTOR3, QUATERNION, STRUCT, Calculator, INT)",
                                   "VOID");
        d.Func<[](Calculator& c) { return &c; }>("Self", "()", "OBJECT");
        d.Func<[](Calculator&) { return Vector2{1, 2}; }>("Corner", "()", "VECTOR2");
        d.Func<[](Calculator&, Mode mode) { return mode == Mode::Auto; }>("IsAuto", "(ENUM)", "BOOL");
        d.Func<[](Calculator&) { return String("text"); }>("Text", "()", "STRING");

        // Argument rules: defaults for the last parameters, an answer for too few.
        d.Func<&Calculator::Blend>("Blend", "(INT, FLOAT, FLOAT)", "VOID", Defaults(1.0f, 0.25f));
        // One default for three parameters, so two arguments are required, and a call with fewer
        // gets -1.
        d.Func<&Calculator::Blend>("BlendOrNot", "(INT, FLOAT, FLOAT)", "VOID", Defaults(0.5f).TooFew(-1));
        // Returns a null object for an unknown name, while too few arguments give the integer 0.
        // Scripts can tell the two apart by type.
        d.Func<[](Calculator& c, const std::string& name) { return name == "me" ? &c : nullptr; }>(
            "Find", "(STRING)", "OBJECT", TooFew(0));
        // The TooFew answer also serves a call with too many arguments, since extra ones are
        // refused here. The usage text is logged in both cases.
        d.Func<&Calculator::Add, ExtraArguments::Refuse>(
            "AddExactly", "(INT, INT)", "INT", TooFew(-1).Usage("Calculator usage AddExactly(a, b)"));
        // Has no answer of its own for a refused call, so that falls back to the zero of the
        // result type.
        d.Func<&Calculator::Add, ExtraArguments::Refuse>("AddOrZero", "(INT, INT)", "INT", Defaults(10));
        // Defaults of other types than their parameters', converted when the class registers.
        d.Func<&Calculator::Half>("HalfOf", "(FLOAT)", "FLOAT", Defaults(3));
        // The default 2 is Mode::Auto, so a call without arguments answers true.
        d.Func<[](Calculator&, Mode mode) { return mode == Mode::Auto; }>("IsAutoOr", "(ENUM)", "BOOL",
                                                                          Defaults(2));
        // Seven defaults for eight parameters leave just the flag required. 7.0f becomes the
        // integer 7, while 5.5f stays a float because its C++ parameter is an SValue.
        d.Func<&Calculator::Store>(
            "StoreSome", "(BOOL, INT, STRING, VECTOR3, QUATERNION, STRUCT, Calculator, INT)", "VOID",
            Defaults(7.0f, "name", Vector3{1, 2, 3}, Quaternion{0, 0, 0, 1},
                     SValue::FromStruct(StructValue()), nullptr, 5.5f));
    }

    void Blend(int32_t anim, float weight, float fade)
    {
        m_Anim = anim;
        m_Weight = weight;
        m_Fade = fade;
        ++m_Calls;
    }

    // Takes one parameter of each kind that needs its own conversion and keeps what arrived, so a
    // test can inspect the values as the callee saw them.
    static int32_t Store(Calculator& c, bool flag, uint32_t count, const std::string& name, Vector3 position,
                         Quaternion rotation, StructValue table, Calculator* other, const SValue& raw)
    {
        c.m_Flag = flag;
        c.m_Count = count;
        c.m_Text = name;
        c.m_Position = position;
        c.m_Rotation = rotation;
        c.m_Table = table;
        c.m_Other = other;
        c.m_Raw = raw;
        // A value other than 0, so that it can be told from the zero that a refused call gives.
        return 1;
    }

    std::string m_Text;
    int m_Calls = 0;
    bool m_Flag = false;
    uint32_t m_Count = 0;
    Vector3 m_Position;
    Quaternion m_Rotation;
    StructValue m_Table;
    Calculator* m_Other = nullptr;
    SValue m_Raw;
    // Starts at -1, a value the tests never pass to Blend, so an untouched field is recognisable.
    int32_t m_Anim = -1;
    float m_Weight = -1.0f;
    float m_Fade = -1.0f;
};

// The calls go to the tree's own nodes, declared when registration closes.
class ScriptFunctionTest : public PluginTreeFixture
{
protected:
    void SetUp() override
    {
        // The base fixture provides the root that the plugins below are created under, so it has
        // to run first.
        PluginTreeFixture::SetUp();
        calculator = CreatePlugin<Calculator>(root);
        thing = CreatePlugin<Thing>(root);
        Scriptable::CloseRegistration();
        // A fatal failure in SetUp keeps the test body from running, so the tests may use the
        // pointer without checking it.
        ASSERT_NE(calculator, nullptr);
    }

    template <class... V>
    SValue Call(const char* name, const V&... values)
    {
        // The extra empty value keeps the array from having zero length when no values are given.
        // It is not counted: the call is told sizeof...(V) arguments.
        const SValue args[] = {values..., SValue()};
        return Scriptable::CallFunction(calculator, name, sizeof...(V), args);
    }

    Calculator* calculator = nullptr;
    // An object of an unrelated class, for passing where a Calculator is expected.
    Thing* thing = nullptr;
};

// Registration open, for declaring by hand.
using ScriptFunctionSignatureTest = PluginTreeFixture;

} // namespace

TEST_F(ScriptFunctionTest, ArgumentsAreConvertedToTheParameterTypes)
{
    // The string "40" and the float 2.0 both become integers before Add runs, so the sum is 42.
    const SValue sum = Call("Add", SValue::FromString("40"), SValue::FromFloat(2.0f));
    EXPECT_EQ(sum.GetType(), VT_INT);
    EXPECT_EQ(sum.AsInt(), 42);
    const SValue half = Call("Half", SValue::FromInt(3));
    EXPECT_EQ(half.GetType(), VT_FLOAT);
    EXPECT_EQ(half.AsFloat(), 1.5f);

    StructValue table;
    table.Set("a", SValue::FromInt(1));
    // The first three arguments have other types than their parameters: 1 becomes true, 7.0 the
    // unsigned 7, and 12 the text "12".
    const SValue status =
        Call("Store", SValue::FromInt(1), SValue::FromFloat(7.0f), SValue::FromInt(12),
             SValue::FromVector3(Vector3{1, 2, 3}), SValue::FromQuaternion(Quaternion{0, 0, 0, 1}),
             SValue::FromStruct(table), SValue::FromObject(calculator), SValue::FromString("raw"));
    // The function is declared VOID, but the callee's own integer still reaches the script.
    EXPECT_EQ(status.GetType(), VT_INT);
    EXPECT_EQ(status.AsInt(), 1);
    EXPECT_TRUE(calculator->m_Flag);
    EXPECT_EQ(calculator->m_Count, 7u);
    EXPECT_EQ(calculator->m_Text, "12");
    EXPECT_EQ(calculator->m_Position.z, 3.0f);
    EXPECT_EQ(calculator->m_Rotation.w, 1.0f);
    // The table is handed over by sharing; the callee gets the same table and not a copy of its
    // entries.
    EXPECT_TRUE(calculator->m_Table.SharesTableWith(table));
    EXPECT_EQ(calculator->m_Other, calculator);
    ASSERT_NE(calculator->m_Raw.AsString(), nullptr); // an SValue parameter gets the value as it came
    EXPECT_STREQ(calculator->m_Raw.AsString()->c_str(), "raw");

    // An object of another class, or a value that is no object, arrives as null.
    for (const SValue& other : {SValue::FromObject(thing), SValue::FromInt(5)})
    {
        // Set to an object first, so that the null below must come from the call itself.
        calculator->m_Other = calculator;
        // The empty values for position, rotation and table do not stop the call; the callee still
        // runs and overwrites m_Other.
        Call("Store", SValue::FromInt(0), SValue::FromInt(0), SValue::FromInt(0), SValue(), SValue(), SValue(),
             other, SValue());
        EXPECT_EQ(calculator->m_Other, nullptr);
    }
}

TEST_F(ScriptFunctionTest, ResultsAreConvertedBack)
{
    const SValue self = Call("Self");
    EXPECT_EQ(self.GetType(), VT_OBJECT);
    // The value holds the address of the Scriptable part, which ForeignBase moves away from the
    // object's own address.
    EXPECT_EQ(self.AsObject(), static_cast<Scriptable*>(calculator));
    const SValue corner = Call("Corner");
    EXPECT_EQ(corner.GetType(), VT_VECTOR2);
    EXPECT_EQ(corner.ToVector2().y, 2.0f);
    // 2 is the number of Mode::Auto.
    const SValue isAuto = Call("IsAuto", SValue::FromEnum(2));
    EXPECT_EQ(isAuto.GetType(), VT_BOOL);
    EXPECT_TRUE(isAuto.AsBool());
    ASSERT_NE(Call("Text").AsString(), nullptr);
    // The text belongs to the temporary result, which lives until the comparison is done, so the
    // pointer is not kept beyond this statement.
    EXPECT_STREQ(Call("Text").AsString()->c_str(), "text");

    // A void callee reports the integer 0.
    const SValue done = Call("Remember", SValue::FromString("x"));
    EXPECT_EQ(done.GetType(), VT_INT);
    EXPECT_EQ(done.AsInt(), 0);
    EXPECT_EQ(calculator->m_Text, "x");
}

TEST_F(ScriptFunctionTest, TooFewArgumentsRunNothingAndGiveTheResultTypesZero)
{
    struct Case
    {
        const char* name;
        ValueType type;
    };
    // The expected type follows the C++ result: Store gives an integer zero although its return
    // word is VOID, and Remember, which returns nothing, does the same.
    for (const Case& c : {Case{"Add", VT_INT}, Case{"Half", VT_FLOAT}, Case{"Remember", VT_INT},
                          Case{"IsAuto", VT_BOOL}, Case{"Store", VT_INT}})
    {
        SCOPED_TRACE(c.name);
        const SValue result = Call(c.name);
        EXPECT_EQ(result.GetType(), c.type);
        EXPECT_EQ(result.ToInt(), 0);
    }
    // One argument of two counts as too few as well; the missing one is not taken as zero, which
    // would give 1.
    EXPECT_EQ(Call("Add", SValue::FromInt(1)).AsInt(), 0);
    EXPECT_EQ(calculator->m_Calls, 0);
}

TEST_F(ScriptFunctionTest, ExtraArgumentsAreIgnoredUnlessRefused)
{
    // 1 + 2 gives 3; the third value takes no part.
    EXPECT_EQ(Call("Add", SValue::FromInt(1), SValue::FromInt(2), SValue::FromInt(100)).AsInt(), 3);
    Call("Remember", SValue::FromString("one"), SValue::FromString("two"));
    EXPECT_EQ(calculator->m_Text, "one");
    EXPECT_EQ(calculator->m_Calls, 1);

    Call("RememberOnly", SValue::FromString("three"), SValue::FromString("four"));
    // Text and counter both keep their state from the call before, which shows that the function
    // did not run.
    EXPECT_EQ(calculator->m_Text, "one");
    EXPECT_EQ(calculator->m_Calls, 1);
    // With the exact number of arguments the same function runs.
    Call("RememberOnly", SValue::FromString("three"));
    EXPECT_EQ(calculator->m_Text, "three");
}

TEST_F(ScriptFunctionTest, DeclaredTextsStayAsGiven)
{
    const Scriptable::Function* store = Scriptable::FindFunction(calculator, "Store");
    ASSERT_NE(store, nullptr);
    // The Calculator& that Store takes first is not an argument for scripts and is not counted.
    EXPECT_EQ(store->argumentCount, 8u);
    EXPECT_EQ(store->argumentTypes[1], VT_INT);
    EXPECT_EQ(store->argumentTypes[6], VT_OBJECT); // a class name is an object type
    // The table keeps the declared word, even though calls return an integer.
    EXPECT_EQ(store->returnType, VT_VOID);
    EXPECT_EQ(Scriptable::FindFunction(calculator, "Self")->returnType, VT_OBJECT);
}

TEST_F(ScriptFunctionTest, DefaultsStandForTheMissingLastArguments)
{
    struct Case
    {
        uint32_t given;
        int32_t anim;
        float weight;
        float fade;
    };
    // The array holds three values in each case, but the call is told how many count. With one
    // given, weight must be the default 1.0 and not the 0.75 lying next in the array.
    const SValue args[] = {SValue::FromInt(4), SValue::FromFloat(0.75f), SValue::FromFloat(2.0f)};
    // Defaults fill from the right: one argument takes both, 1.0 and 0.25; two take just the fade
    // of 0.25; three take none.
    for (const Case& c : {Case{1, 4, 1.0f, 0.25f}, Case{2, 4, 0.75f, 0.25f}, Case{3, 4, 0.75f, 2.0f}})
    {
        SCOPED_TRACE(c.given);
        const SValue result = Scriptable::CallFunction(calculator, "Blend", c.given, args);
        EXPECT_EQ(result.GetType(), VT_INT);
        EXPECT_EQ(result.AsInt(), 0);
        EXPECT_EQ(calculator->m_Anim, c.anim);
        EXPECT_EQ(calculator->m_Weight, c.weight);
        EXPECT_EQ(calculator->m_Fade, c.fade);
    }
    EXPECT_EQ(calculator->m_Calls, 3);
    // The arguments without a default are still needed.
    EXPECT_EQ(Call("Blend").AsInt(), 0);
    // The result 0 would look the same after a finished call, so the unchanged counter is what
    // proves that Blend did not run.
    EXPECT_EQ(calculator->m_Calls, 3);
}

TEST_F(ScriptFunctionTest, TooFewArgumentsGiveTheDeclaredAnswer)
{
    const SValue none = Call("BlendOrNot");
    EXPECT_EQ(none.GetType(), VT_INT);
    // -1 is the answer given to TooFew. A finished call of this void function returns 0, so the
    // two cannot be confused.
    EXPECT_EQ(none.AsInt(), -1);
    EXPECT_EQ(calculator->m_Calls, 0);
    // One short of the parameters is enough when the last has a default.
    EXPECT_EQ(Call("BlendOrNot", SValue::FromInt(2), SValue::FromFloat(3.0f)).AsInt(), 0);
    // The missing third argument was filled from Defaults(0.5f).
    EXPECT_EQ(calculator->m_Fade, 0.5f);
    EXPECT_EQ(calculator->m_Calls, 1);

    // The answer keeps its own type: the integer 0 where an object would come.
    const SValue missing = Call("Find");
    EXPECT_EQ(missing.GetType(), VT_INT);
    EXPECT_EQ(missing.AsInt(), 0);
    const SValue found = Call("Find", SValue::FromString("me"));
    EXPECT_EQ(found.GetType(), VT_OBJECT);
    EXPECT_EQ(found.AsObject(), static_cast<Scriptable*>(calculator));
    // The function ran and found nothing, so the result is an object that is null, unlike the
    // integer 0 of the call without arguments.
    const SValue notFound = Call("Find", SValue::FromString("other"));
    EXPECT_EQ(notFound.GetType(), VT_OBJECT);
    EXPECT_EQ(notFound.AsObject(), nullptr);
}

TEST_F(ScriptFunctionTest, ExtraArgumentsBesideDefaults)
{
    // Ignored: the given ones are used, the extra one dropped.
    const SValue args[] = {SValue::FromInt(1), SValue::FromFloat(0.5f), SValue::FromFloat(0.125f),
                           SValue::FromString("extra")};
    Scriptable::CallFunction(calculator, "Blend", 4, args);
    // 0.125 was the third argument. Neither the default 0.25 nor the fourth value took its place.
    EXPECT_EQ(calculator->m_Fade, 0.125f);
    EXPECT_EQ(calculator->m_Calls, 1);

    // Refused: the function runs with its default but not with one argument too many.
    EXPECT_EQ(Call("AddOrZero", SValue::FromInt(1)).AsInt(), 11);
    // The given 2 replaces the default 10; with the default, the call above made 1 + 10 = 11.
    EXPECT_EQ(Call("AddOrZero", SValue::FromInt(1), SValue::FromInt(2)).AsInt(), 3);
    const SValue refused = Call("AddOrZero", SValue::FromInt(1), SValue::FromInt(2), SValue::FromInt(3));
    EXPECT_EQ(refused.GetType(), VT_INT);
    // Without a TooFew answer a refused call returns the integer zero. Running with the first two
    // arguments would have given 3.
    EXPECT_EQ(refused.AsInt(), 0);
}

TEST_F(ScriptFunctionTest, UsageIsLoggedWhenACallIsRefused)
{
    // Created before the calls, so that it also covers the accepted one, which must log no usage.
    LogCapture log;
    EXPECT_EQ(Call("AddExactly", SValue::FromInt(1), SValue::FromInt(2)).AsInt(), 3);
    EXPECT_FALSE(log.Contains("usage"));
    EXPECT_EQ(Call("AddExactly", SValue::FromInt(1)).AsInt(), -1);
    EXPECT_EQ(Call("AddExactly", SValue::FromInt(1), SValue::FromInt(2), SValue::FromInt(3)).AsInt(), -1);
    // One line per refused call: the first had too few arguments, the second too many.
    EXPECT_EQ(log.Count("Calculator usage AddExactly(a, b)"), 2);
}

TEST_F(ScriptFunctionTest, DefaultsAreConvertedToTheParameterTypes)
{
    // The default is the integer 3. It reaches Half as 3.0, so the result is 1.5.
    const SValue half = Call("HalfOf");
    EXPECT_EQ(half.GetType(), VT_FLOAT);
    EXPECT_EQ(half.AsFloat(), 1.5f);
    EXPECT_TRUE(Call("IsAutoOr").AsBool());
    // A given argument goes before the default: 1 is Mode::On, so the answer turns false.
    EXPECT_FALSE(Call("IsAutoOr", SValue::FromEnum(1)).AsBool());

    // Passes just the flag; the other seven parameters come from the defaults. The result 1 shows
    // that Store ran.
    EXPECT_EQ(Call("StoreSome", SValue::FromBool(true)).AsInt(), 1);
    EXPECT_TRUE(calculator->m_Flag);
    EXPECT_EQ(calculator->m_Count, 7u);
    EXPECT_EQ(calculator->m_Text, "name");
    EXPECT_EQ(calculator->m_Position.y, 2.0f);
    EXPECT_EQ(calculator->m_Rotation.w, 1.0f);
    EXPECT_EQ(calculator->m_Other, nullptr);
    EXPECT_EQ(calculator->m_Raw.GetType(), VT_FLOAT); // an SValue parameter keeps its default as given

    // The stored defaults already have their parameters' types.
    const Scriptable::Function* store = Scriptable::FindFunction(calculator, "StoreSome");
    ASSERT_NE(store, nullptr);
    // Eight parameters less seven defaults.
    EXPECT_EQ(store->requiredCount, 1u);
    ASSERT_EQ(store->defaults.size(), 7u);
    // Defaults are counted from the first parameter that has one, so index 0 is the second
    // parameter, whose 7.0f is stored as an integer. Index 5 is the seventh, the object, given as
    // nullptr.
    EXPECT_EQ(store->defaults[0].GetType(), VT_INT);
    EXPECT_EQ(store->defaults[5].GetType(), VT_OBJECT);
    EXPECT_EQ(Scriptable::FindFunction(calculator, "IsAutoOr")->defaults[0].GetType(), VT_ENUM);
    EXPECT_EQ(Scriptable::FindFunction(calculator, "HalfOf")->defaults[0].GetType(), VT_FLOAT);
}

// Declaring against the C++ types fails loudly, naming the class and the function.
TEST_F(ScriptFunctionSignatureTest, AMismatchThrowsWhenTheClassRegisters)
{
    auto* calculator = CreatePlugin<Calculator>(root);
    ASSERT_NE(calculator, nullptr);
    // Gives the key "Checked" a class index to declare under. The trial declarations then go into
    // a function table of their own and not into Calculator's.
    ASSERT_GE(Scriptable::GetClassIndex("Checked"), 0);
    Scriptable::Declarator<Calculator> d(calculator, "Checked");

    struct Case
    {
        const char* signature;
        const char* returnWord;
        const char* message;
    };
    // Add takes two int32_t and returns one, and each case breaks a single part of that. Values
    // are converted freely when a script calls, but a declared word has to fit its C++ type.
    const Case cases[] = {
        {"(INT)", "INT", "the signature (INT) has 1 arguments, the C++ callee 2"},
        {"(INT, INT, INT)", "INT", "has 3 arguments"},
        {"(INT, FLOAT)", "INT", "argument 2 is float in the signature (INT, FLOAT) but int in C++"},
        {"(INT, INT)", "FLOAT", "the return word FLOAT does not fit the C++ result (int)"},
        {"(INT, INT)", "OBJECT", "does not fit"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.signature);
        try
        {
            d.Func<&Calculator::Add>("Add", c.signature, c.returnWord);
            // Reached if the declaration did not throw. It records the failure and lets the
            // remaining cases run.
            ADD_FAILURE() << "no error";
        }
        catch (const std::logic_error& error)
        {
            const std::string text = error.what();
            EXPECT_NE(text.find("script function Checked.Add"), std::string::npos) << text;
            EXPECT_NE(text.find(c.message), std::string::npos) << text;
        }
    }
    // A callee without a result cannot be declared to return one. The reverse is accepted for the
    // integer and bool results below, but not for a float.
    EXPECT_THROW(d.Func<&Calculator::Remember>("Remember", "(STRING)", "INT"), std::logic_error);
    EXPECT_THROW((d.Func<[](Calculator&) { return 1.0f; }>("Float", "()", "VOID")), std::logic_error);
    EXPECT_THROW(d.Func<&Calculator::Half>("Half", "(OBJECT)", "FLOAT"), std::logic_error);

    // Status results of "VOID" functions, enum words for int parameters and SValue
    // parameters for any word are accepted.
    EXPECT_NO_THROW((d.Func<[](Calculator&) { return true; }>("Status", "()", "VOID")));
    EXPECT_NO_THROW((d.Func<[](Calculator&, int32_t) { return 1; }>("Mode", "(ENUM)", "NULL")));
    EXPECT_NO_THROW((d.Func<[](Calculator&, const SValue&) {}>("Any", "(QUATERNION)", "VOID")));
    // The three accepted declarations, Status, Mode and Any. The ones that threw left no entry
    // behind.
    EXPECT_EQ(Scriptable::GetFunctionTable(Scriptable::LookupClassIndex("Checked")).size(), 3u);
    calculator->Delete();
}

// Argument rules are checked with the signature: the texts against the C++ types as before,
// the defaults against their parameters.
TEST_F(ScriptFunctionSignatureTest, RulesAreCheckedWhenTheClassRegisters)
{
    auto* calculator = CreatePlugin<Calculator>(root);
    ASSERT_NE(calculator, nullptr);
    ASSERT_GE(Scriptable::GetClassIndex("Ruled"), 0);
    Scriptable::Declarator<Calculator> d(calculator, "Ruled");

    struct Case
    {
        const char* signature;
        Scriptable::ArgumentRules rules;
        const char* message;
    };
    // The first two cases carry valid rules with a wrong signature, so the signature must still be
    // checked when rules are given. The others have the right signature and rules that do not fit
    // it.
    const Case cases[] = {
        {"(INT, FLOAT)", Scriptable::Defaults(1),
         "argument 2 is float in the signature (INT, FLOAT) but int in C++"},
        {"(INT)", Scriptable::TooFew(0), "the signature (INT) has 1 arguments, the C++ callee 2"},
        {"(INT, INT)", Scriptable::Defaults(1, 2, 3), "3 defaults for 2 arguments"},
        {"(INT, INT)", Scriptable::Defaults("two"),
         "the default of argument 2 is string but the argument int in C++"},
        {"(INT, INT)", Scriptable::Defaults(Vector3{}, 1), "the default of argument 1 is vector3"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        try
        {
            // The rules are the last argument, checked in the same call as the texts, so a misfit
            // shows at registration and not at the first script call.
            d.Func<&Calculator::Add>("Add", c.signature, "INT", c.rules);
            ADD_FAILURE() << "no error";
        }
        catch (const std::logic_error& error)
        {
            const std::string text = error.what();
            EXPECT_NE(text.find("script function Ruled.Add"), std::string::npos) << text;
            EXPECT_NE(text.find(c.message), std::string::npos) << text;
        }
    }
    // A null default suits an object parameter, but a float cannot take it.
    EXPECT_THROW(d.Func<&Calculator::Half>("Half", "(FLOAT)", "FLOAT", Scriptable::Defaults(nullptr)),
                 std::logic_error);
    // Bool and float defaults are accepted for integer parameters. A string default is not,
    // although a string passed in a call is converted.
    EXPECT_NO_THROW(d.Func<&Calculator::Add>("Add", "(INT, INT)", "INT", Scriptable::Defaults(true, 2.5f)));
    // Just the accepted declaration is in the table; the refused ones under the same name added
    // nothing.
    EXPECT_EQ(Scriptable::GetFunctionTable(Scriptable::LookupClassIndex("Ruled")).size(), 1u);
    calculator->Delete();
}

} // namespace Keystone::Test
