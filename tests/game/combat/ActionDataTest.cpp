/*
 * Checks the table of action records kept for each pair of creature type and action type, through
 * direct C++ calls as well as calls by name, as scripts make them. A fresh plugin tree with one
 * manager is set up for each test; the manager hands out records, which the tests then read and
 * change through the returned pointer. Argument order matters: RegisterAction takes the action
 * type first, GetActionAt the creature type first, so RegisterAction(7, 5) and GetActionAt(5, 7)
 * mean the same record.
 */
#include <gtest/gtest.h>

#include "game/combat/ActionData.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PluginTree.h"

namespace Keystone::Test
{

class ActionDataTest : public PluginTreeFixture
{
protected:
    void SetUp() override
    {
        // The manager has to be in the tree before the start, so that the start covers it.
        manager = tree.Create<Actions::ActionsManager>();
        tree.Start();
    }

    // Calls a method by its script name, so argument counting and conversion are tested along with
    // the method. An empty list passes a count of 0.
    SValue Call(Actions::ActionData* data, const char* name, std::vector<SValue> args)
    {
        return Scriptable::CallFunction(data, name, static_cast<uint32_t>(args.size()), args.data());
    }

    Actions::ActionsManager* manager = nullptr;
};

TEST_F(ActionDataTest, RegistrationMakesAFreshRecordOfTheType)
{
    // Action type 7 for creature type 5.
    Actions::ActionData* data = manager->RegisterAction(7, 5);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->GetActionType(), 7);
    EXPECT_EQ(manager->GetAction(7, 5), data);
    EXPECT_EQ(manager->GetAction(7, 6), nullptr);
    EXPECT_TRUE(data->GetRepelEnabled());
    for (const char* flag : {"LoopedAnim", "Refreshable", "Continuous", "Queueable"})
        EXPECT_FALSE(data->Get(flag).ToBool()) << flag;
    EXPECT_EQ(data->Get("HitFactor").ToFloat(), 1.0f);
    EXPECT_EQ(data->Get("TranslationFactor").ToFloat(), 1.0f);
    EXPECT_EQ(data->Get("RotationFactor").ToFloat(), 1.0f);
    EXPECT_EQ(data->Get("Script").ToStdString(), "");
    // 51 is the last valid action type. 52 and 63 would still fit a 64-bit mask such as the
    // couples, but not the tables; 64 fits neither.
    EXPECT_EQ(manager->RegisterAction(52, 5), nullptr); // the tables hold 52 types
    EXPECT_EQ(manager->RegisterAction(63, 5), nullptr);
    EXPECT_EQ(manager->RegisterAction(64, 5), nullptr);
    // The creature type has its own limit: 127 is the last one.
    EXPECT_EQ(manager->RegisterAction(3, 128), nullptr);
    EXPECT_EQ(manager->RegisterAction(-1, 0), nullptr);
    // Scripts register through the manager too.
    const SValue args[] = {SValue::FromInt(2), SValue::FromInt(96)};
    Scriptable* made = Scriptable::CallFunction(manager, "RegisterAction", 2, args).AsObject();
    EXPECT_NE(made, nullptr);
    EXPECT_EQ(made, manager->GetAction(2, 96));
}

TEST_F(ActionDataTest, TheNinthAnimationIsRefused)
{
    Actions::ActionData* data = manager->RegisterAction(1, 5);
    // Success returns 0, not the slot used. The values 10 to 17 fill slots 0 to 7, so slot 7 must
    // read 17 below.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(Call(data, "AddAnimation", {SValue::FromInt(10 + i)}).ToInt(), 0);
    // A refused call returns -1 and must leave the eight stored animations alone.
    EXPECT_EQ(Call(data, "AddAnimation", {SValue::FromInt(99)}).ToInt(), -1);
    EXPECT_EQ(data->GetAnimationCount(), 8);
    EXPECT_EQ(data->GetAnimation(7), 17);
}

TEST_F(ActionDataTest, SetParamRefusesBadIndexesAndMissingValues)
{
    Actions::ActionData* data = manager->RegisterAction(1, 5);
    struct Case
    {
        std::vector<SValue> args;
        int32_t result;
    };
    // Valid indexes are 0 to 7, so 8 is the first bad one. An index without a value is refused
    // too, while -1.0 is a fine value although -1 is a bad index.
    const Case cases[] = {{{SValue::FromInt(8), SValue::FromFloat(1.0f)}, -1},
                          {{SValue::FromInt(-1), SValue::FromFloat(1.0f)}, -1},
                          {{SValue::FromInt(3)}, -1},
                          {{SValue::FromInt(3), SValue::FromFloat(2.5f)}, 0},
                          {{SValue::FromInt(0), SValue::FromFloat(-1.0f)}, 0}};
    for (const Case& k : cases)
        EXPECT_EQ(Call(data, "SetParam", k.args).ToInt(), k.result) << k.args.size();
    EXPECT_EQ(data->GetParam(3), 2.5f);
    EXPECT_EQ(data->GetParam(0), -1.0f);
    // No accepted call touched this slot, so it still has its starting value.
    EXPECT_EQ(data->GetParam(7), 0.0f);
}

TEST_F(ActionDataTest, Couples)
{
    Actions::ActionData* data = manager->RegisterAction(1, 5);
    // The first argument fills the high 32 bits and the second the low 32: 1 and 2 give
    // 0x100000002.
    Call(data, "SetCouplesFlags", {SValue::FromInt(1), SValue::FromInt(2)});
    EXPECT_EQ(data->GetCouples(), (uint64_t(1) << 32) | 2u);
    Call(data, "SetCouplesFlags", {SValue::FromInt(4)}); // the low half is 0 when missing
    EXPECT_EQ(data->GetCouples(), uint64_t(4) << 32);
    Call(data, "SetCouplesFlags", {}); // nothing without arguments
    EXPECT_EQ(data->GetCouples(), uint64_t(4) << 32);
    const uint64_t before = data->GetCouples();
    // Only bit 34 is set at this point (4 in the high half), so adding and removing type 40 must
    // bring back exactly that mask.
    Call(data, "AddCouple", {SValue::FromInt(40)});
    EXPECT_TRUE(data->IsCoupled(40));
    Call(data, "RemoveCouple", {SValue::FromInt(40)});
    EXPECT_EQ(data->GetCouples(), before);
    // 64 is past the mask, 52 is inside the mask but past the last action type, and -1 is below
    // both.
    for (int32_t type : {64, 52, -1})
    {
        Call(data, "AddCouple", {SValue::FromInt(type)}); // out of range: nothing
        EXPECT_EQ(data->GetCouples(), before) << type;
    }
    Call(data, "ClearCouplesFlags", {});
    EXPECT_EQ(data->GetCouples(), 0u);
}

// The start-up script calls of the manager, in the order the game scripts make them.
TEST_F(ActionDataTest, ManagerScriptCalls)
{
    LogCapture log;
    const auto call = [&](const char* name, std::vector<SValue> args)
    { return Scriptable::CallFunction(manager, name, static_cast<uint32_t>(args.size()), args.data()); };
    const auto i = [](int32_t v) { return SValue::FromInt(v); };
    struct Case
    {
        const char* name;
        std::vector<SValue> args;
        bool object; // an object comes back
    };
    // The cases run in this order and depend on it: GetAction finds type 3 only because an earlier
    // case registered it. GetAction takes the creature type as a string.
    const Case cases[] = {
        {"RegisterModel", {i(128)}, false}, // refused: creature types are 0 to 127
        {"RegisterModel", {i(-1)}, false},
        {"RegisterAction", {i(2), i(5)}, true},
        {"RegisterAction", {i(3), i(5)}, true},
        {"RegisterAction", {i(7), i(5)}, true},
        {"RegisterAction", {i(52), i(5)}, false}, // refused: action types are 0 to 51
        {"RegisterAction", {i(2), i(200)}, false},
        {"RegisterAction", {i(2)}, false}, // too few arguments
        {"GetAction", {i(3), SValue::FromString("5")}, true},
        {"GetAction", {i(3), SValue::FromString("6")}, false},
        {"GetAction", {i(60), SValue::FromString("5")}, false},
        {"GetAction", {i(3)}, false},
    };
    for (const Case& k : cases)
    {
        const SValue result = call(k.name, k.args);
        // A null object counts as a refusal, like a result of another type.
        EXPECT_EQ(result.GetType() == VT_OBJECT && result.AsObject() != nullptr, k.object)
            << k.name << " with " << k.args.size();
    }
    // The four are RegisterModel with 128 and -1, and RegisterAction with type 52 and with
    // creature 200. Missing arguments and failed lookups don't add to the count.
    EXPECT_EQ(log.Count("refused"), 4);
    EXPECT_TRUE(call("RegisterModel", {i(5)}).ToBool());
    // A second registration replaces the first.
    Actions::ActionData* first = manager->GetActionAt(5, 7);
    Actions::ActionData* second = manager->RegisterAction(7, 5);
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(manager->GetActionAt(5, 7), second);
    (void)first;
    // Priorities 5, 0, 5 on types 2, 3, 7 sort 2, 7, 3.
    manager->GetActionAt(5, 2)->Set("Priority", SValue::FromInt(5));
    // Higher priorities come first, and equal ones keep the order of their action types.
    manager->GetActionAt(5, 3)->Set("Priority", SValue::FromInt(0));
    manager->GetActionAt(5, 7)->Set("Priority", SValue::FromInt(5));
    EXPECT_TRUE(manager->GetSortedList(5).empty()); // until sorted
    call("SortActions", {});
    std::vector<int32_t> order;
    for (Actions::ActionData* data : manager->GetSortedList(5))
        order.push_back(data->GetActionType());
    EXPECT_EQ(order, (std::vector<int32_t>{2, 7, 3}));
    // A creature type without actions and one out of range both give an empty list.
    EXPECT_TRUE(manager->GetSortedList(6).empty());
    EXPECT_TRUE(manager->GetSortedList(128).empty());
    EXPECT_FALSE(manager->IsInitialized());
    call("Initialize", {});
    EXPECT_TRUE(manager->IsInitialized());
    // A new start clears everything.
    manager->onInit();
    EXPECT_FALSE(manager->IsInitialized());
    EXPECT_EQ(manager->GetActionAt(5, 2), nullptr);
    EXPECT_TRUE(manager->GetSortedList(5).empty());
}

} // namespace Keystone::Test
