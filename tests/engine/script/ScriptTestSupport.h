// A plugin tree with the script manager, the script kernel and two test classes, registration
// closed and the lifecycle started, so that tests run Lua against real reflected objects.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Input.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Plugins.h"
#include "engine/script/ScriptKernel.h"
#include "engine/script/ScriptManagerLUA.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PluginTree.h"

namespace Keystone::Test
{

// An object with an attribute of every kind scripts reach, and a few script functions.
class Thing : public PluginNode
{
    KS_PLUGIN_CLASS(Thing, "Thing")
    KS_PROTOTYPE(Thing)

public:
    void Declare(const char* key) override
    {
        PluginNode::Declare(key);
        Declarator<Thing> d(this, key);
        // The declared default of 100 differs from the member's initializer of 0, so the two can
        // be told apart on a new object.
        d.Attr("Health", &Thing::health, 100.0f);
        d.Attr("Count", &Thing::count, 0);
        d.Attr("Flag", &Thing::flag, false);
        d.Attr("Label", &Thing::label, "none");
        d.Attr("Pos", &Thing::pos, Vector3{}, &Thing::SetPosCB);
        d.Attr("Dir", &Thing::dir, Vector2{});
        d.Attr("Rot", &Thing::rot, Quaternion{});
        d.Attr("Target", &Thing::target, nullptr);
        d.Attr("Data", &Thing::data, StructValue());
        d.Attr("Slots", &Thing::slots, 0);
        d.Func<[](Thing&, int32_t a, int32_t b) { return a + b; }>("Add", "(INT, INT)", "INT");
        d.Func<[](Thing&, int32_t a, int32_t b) { return a + b; }>("AddToHundred", "(INT, INT)", "INT",
                                                                   Defaults(100).TooFew(-7));
        d.Func("CountArgs", "()", "INT", 0, &Thing::CountArgs_f);
        d.Func<[](Thing&) { return -1; }>("MinusOne", "()", "INT");
        d.Func<&Thing::List>("List", "()", "VOID");
        d.Func("RunNowInner", "(STRING)", "VOID", 1, &Thing::RunNowInner_f);
    }

    // Counts the call before storing, so a test can tell a write through the setter from a direct
    // write to pos, which leaves posSetterCalls alone.
    void SetPosCB(const SValue& value, uint32_t)
    {
        ++posSetterCalls;
        value.ToVector3(pos);
    }

    static SValue& CountArgs_f(Scriptable*, SValue& result, uint32_t argCount, const SValue*)
    {
        result = SValue::FromInt(static_cast<int32_t>(argCount));
        return result;
    }
    // Answers a table of three values through the script manager.
    SValue List()
    {
        const SValue values[] = {SValue::FromInt(10), SValue::FromString("two"), SValue::FromFloat(3.5f)};
        return ScriptManager::Get()->ReturnArray(3, values);
    }
    static SValue& RunNowInner_f(Scriptable*, SValue& result, uint32_t argCount, const SValue* args)
    {
        // Checked before args[0] is read. With any other count nothing runs, yet the result is
        // still 1. The nested chunk runs inside the script call that asked for it, without a
        // context, and the temporary string stays alive until RunNow returns.
        if (argCount == 1)
        {
            ScriptManager::Get()->RunNow(args[0].ToStdString().c_str(), nullptr);
        }
        result = SValue::FromInt(1);
        return result;
    }

    float health = 0.0f;
    int32_t count = 0;
    bool flag = false;
    String label;
    Vector3 pos;
    Vector2 dir;
    float dirGuard = 42.0f; // right after Dir: a write past a 2-vector would land here
    Quaternion rot;
    Thing* target = nullptr;
    StructValue data;
    int32_t slots[4] = {};
    int32_t slotsGuard = 42; // right after Slots
    int posSetterCalls = 0;
};

// An object whose members are dynamic: "Mood" (a float) and "Notes" (three ints).
class Bag : public PluginNode
{
    KS_PLUGIN_CLASS(Bag, "Bag")
    KS_PROTOTYPE(Bag)

public:
    bool HasDynamicAttributes() const override { return true; }
    // A null name becomes "", which matches neither member and so yields none. Every branch names
    // a member, so the returned reference stays valid as long as the Bag does.
    const Attribute& FindDynamicAttribute(const char* name) override
    {
        const std::string n = name ? name : "";
        return n == "Mood" ? mood : n == "Notes" ? notes : none;
    }
    const Attribute& GetDynamicAttribute(uint32_t serial) override
    {
        return serial == mood.serial ? mood : serial == notes.serial ? notes : none;
    }
    // An index past the end reads as a default SValue: for notes, index 1 gives 2 at first, while
    // index 3 falls through to the last return.
    SValue GetDynamicValue(uint32_t serial, uint32_t index) override
    {
        if (serial == mood.serial && index == 0)
        {
            return SValue::FromFloat(moodValue);
        }
        if (serial == notes.serial && index < 3)
        {
            return SValue::FromInt(noteValues[index]);
        }
        return SValue();
    }
    void SetDynamicValue(uint32_t serial, const SValue& value, uint32_t index) override
    {
        // Counted before the serial and index checks, so a rejected write counts too: index 3 of
        // notes raises writes but changes no value.
        ++writes;
        if (serial == mood.serial && index == 0)
        {
            moodValue = value.ToFloat();
        }
        else if (serial == notes.serial && index < 3)
        {
            noteValues[index] = value.ToInt();
        }
    }

    Attribute none;
    Attribute mood{VT_FLOAT, "Mood", 0, 1, nullptr};
    // The 3 goes with the length of noteValues and the index checks in the getter and setter;
    // change them together.
    Attribute notes{VT_INT, "Notes", 0, 3, nullptr};
    float moodValue = 0.5f;
    int32_t noteValues[3] = {1, 2, 3};
    int writes = 0;
};

// A lifecycle plugin with members: published to scripts as gTestService.
class TestService : public PluginNode
{
    KS_PLUGIN_CLASS(TestService, "TestService")

public:
    int32_t GetPluginKind() const override { return kPluginKindLifecycle; }
    void Declare(const char* key) override
    {
        PluginNode::Declare(key);
        Declarator<TestService> d(this, key);
        d.Attr("Level", &TestService::level, 3);
    }
    int32_t level = 0;
};

class ScriptFixture : public ::testing::Test
{
protected:
    // A failed ASSERT returns from this function only. An overriding SetUp that calls it carries
    // on and must check the pointers it needs, and GoogleTest still runs TearDown.
    void SetUp() override
    {
        ASSERT_NE(CreatePlugin<ScriptManager>(root), nullptr);
        kernel = CreatePlugin<ScriptKernel>(root);
        manager = CreatePlugin<ScriptManagerLUA>(root);
        ASSERT_NE(CreatePlugin<Thing>(root), nullptr);
        ASSERT_NE(CreatePlugin<Bag>(root), nullptr);
        service = CreatePlugin<TestService>(root);
        input = CreatePlugin<Input>(root);
        // Must come before tree.Start(), since registration is closed after that. The log and the
        // two Things do not exist yet, so an override must not use them.
        CreateMorePlugins();
        ASSERT_NE(manager, nullptr);
        tree.Start();

        // Lines from here on: start-up has had its say.
        log.emplace();
        thing = FindPlugin<Thing>();
        other = FindPlugin<Thing>();
        ASSERT_NE(thing, nullptr);
    }

    void TearDown() override
    {
        // Either pointer is null if SetUp stopped early, and a test may already have deleted its
        // object, so both cases are skipped.
        for (Thing* t : {thing, other})
        {
            if (t != nullptr && !t->IsDeleted())
            {
                t->Delete();
            }
        }
        tree.Stop();
        tree.Sweep();
        // Released last, so that lines logged while the tree stops and sweeps still go to the
        // capture.
        log.reset();
    }

    // Plugins of a test's own, created while registration is still open.
    virtual void CreateMorePlugins() {}

    // Runs a chunk at once with the context.
    void Do(const char* text, PluginNode* context = nullptr) { manager->RunNow(text, context); }

    // A result of another type records a failure naming the expression, but the test goes on with
    // whatever ToFloat gives.
    double Number(const char* expression, PluginNode* context = nullptr)
    {
        SValue v = manager->Eval(expression, context);
        EXPECT_TRUE(v.GetType() == VT_FLOAT || v.GetType() == VT_INT) << expression;
        return v.ToFloat();
    }

    // Converts whatever type comes back, so unlike Number it does not report a wrong one.
    std::string Text(const char* expression, PluginNode* context = nullptr)
    {
        return manager->Eval(expression, context).ToStdString();
    }

    // An unset Lua global evaluates to nil, which lets a test show that a chunk has not run yet.
    bool IsNil(const char* expression, PluginNode* context = nullptr)
    {
        return manager->Eval(expression, context).IsVoid();
    }

    // Stricter than Lua's own truth: only a boolean true passes. The number 1 gives false here,
    // without recording a failure.
    bool Truth(const char* expression, PluginNode* context = nullptr)
    {
        SValue v = manager->Eval(expression, context);
        return v.GetType() == VT_BOOL && v.AsBool();
    }

    // Declared before root, whose initializer calls tree.Root(); members are initialized in
    // declaration order.
    ScopedPluginTree tree;
    Plugins* root = tree.Root();
    ScriptKernel* kernel = nullptr;
    ScriptManagerLUA* manager = nullptr;
    TestService* service = nullptr;
    Input* input = nullptr;
    Thing* thing = nullptr;
    Thing* other = nullptr;
    std::optional<LogCapture> log;
};

} // namespace Keystone::Test
