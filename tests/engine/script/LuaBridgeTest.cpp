/*
 * Runs small Lua chunks against the fixture's objects and checks what crosses between Lua and C++:
 * attributes, vectors, arrays, structs, calls and globals. Do runs statements, while Number, Text,
 * Truth and IsNil evaluate one expression; an object passed last is what the chunk sees as this.
 * Results come back through the object's fields or through globals that one chunk sets and a later
 * expression reads. Where a test is about what the bridge refuses, the chunk may call the natives
 * directly with a raw __ptr.
 */
#include "ScriptTestSupport.h"

#include "engine/script/LuaBridge.h"

namespace Keystone::Test
{

using BridgeTest = ScriptFixture;

TEST_F(BridgeTest, ReadsAttributesOfEveryKind)
{
    thing->health = 12.5f;
    thing->count = -3;
    thing->flag = true;
    thing->label = "crate";
    thing->pos = {1, 2, 3};
    thing->target = other;
    other->SetName("Other");
    EXPECT_EQ(Number("this.Health", thing), 12.5);
    EXPECT_EQ(Number("this.Count", thing), -3);
    EXPECT_TRUE(Truth("this.Flag", thing));
    EXPECT_EQ(Text("this.Label", thing), "crate");
    EXPECT_EQ(Number("this.Pos.y", thing), 2);
    EXPECT_EQ(Text("this.Target.Name", thing), "Other");
    EXPECT_TRUE(IsNil("this.NoSuchMember", thing));
    EXPECT_EQ(Number("this.Add(2, 40)", thing), 42);
}

TEST_F(BridgeTest, WritesConvertToTheAttributeType)
{
    // The first four values have another type than their attribute: a fraction for an int, text
    // for a float, a number for a bool and a number for a string.
    Do("this.Count = 2.5; this.Health = '7.25'; this.Flag = 1; this.Label = 12; this.Target = this", thing);
    EXPECT_EQ(thing->count, 2); // nearest, halves to even
    EXPECT_EQ(thing->health, 7.25f);
    EXPECT_TRUE(thing->flag);
    EXPECT_STREQ(thing->label.c_str(), "12");
    EXPECT_EQ(thing->target, thing);
    Do("this.Target = nil", thing);
    EXPECT_EQ(thing->target, nullptr);
}

TEST_F(BridgeTest, LargeIdsKeepEveryBitThroughIntAttributes)
{
    // Ids above 2^24 would lose bits in a float; int targets take the number whole.
    Do("this.Count = 16777217", thing);
    // 16777217 is 2^24 + 1, the first whole number a float cannot hold; on a way through float it
    // would arrive as 16777216.
    EXPECT_EQ(thing->count, 16777217);
    // 2^32 - 1 is beyond a signed int, so its 32 bits are kept as they are and the check reads
    // them back as unsigned.
    Do("this.Count = 4294967295", thing);
    EXPECT_EQ(static_cast<uint32_t>(thing->count), 4294967295u);
    Do("same = this.Add(16777217, 0) == 16777217", thing);
    EXPECT_TRUE(Truth("same"));
}

TEST_F(BridgeTest, ComponentWriteSkipsTheSetterWholeWriteRunsIt)
{
    // Reading this.Pos gives a table tied to the field's memory, and a component write goes
    // straight there. Code that must react to every change of pos cannot rely on the setter alone.
    Do("this.Pos.x = 5; this.Pos.y = '2.5'", thing);
    EXPECT_EQ(thing->pos.x, 5.0f);
    EXPECT_EQ(thing->pos.y, 2.5f);
    EXPECT_EQ(thing->posSetterCalls, 0);
    Do("this.Pos = Vector3(1, 2, 3)", thing);
    EXPECT_EQ(thing->posSetterCalls, 1);
    EXPECT_EQ(thing->pos.x, 1.0f);
    EXPECT_EQ(thing->pos.z, 3.0f);
}

TEST_F(BridgeTest, LiveVectorsFollowTheObjectCopiesDoNot)
{
    thing->pos = {1, 1, 1};
    // live reads through the address of pos, so it shows 9 after the whole write, while the copy
    // still has the 1 from before. Both have to be locals, because storing a vector in a global
    // detaches it.
    Do("local live = this.Pos\n"
       "local copy = _Copy(live)\n"
       "kept = this.Pos\n"
       "this.Pos = Vector3(9, 8, 7)\n"
       "liveX, copyX, keptX = live.x, copy.x, kept.x\n"
       "copyHasPtr = rawget(copy, '__ptr') ~= nil",
       thing);
    EXPECT_EQ(Number("liveX"), 9);
    EXPECT_EQ(Number("copyX"), 1);
    EXPECT_EQ(Number("keptX"), 1); // a global takes a detached copy
    EXPECT_FALSE(Truth("copyHasPtr"));
}

TEST_F(BridgeTest, EachReadMakesANewTableForTheSameObject)
{
    thing->target = other;
    // The == operator finds the two tables unequal although they stand for one object, so a script
    // that wants to know whether two references name the same object has to compare their __ptr
    // values.
    Do("local a, b = this.Target, this.Target\n"
       "same = (a == b)\n"
       "samePtr = (rawget(a, '__ptr') == rawget(b, '__ptr'))",
       thing);
    EXPECT_FALSE(Truth("same"));
    EXPECT_TRUE(Truth("samePtr"));
}

TEST_F(BridgeTest, VectorArithmeticGivesDetachedFourVectors)
{
    Do("v = Vector3(1, 2, 3) + Vector3(1, 1, 1)\n"
       "s = Vector2(1, 2) * 2\n"
       "n = -Vector3(1, 2, 3)");
    EXPECT_EQ(Number("v.x"), 2);
    EXPECT_EQ(Number("v.z"), 4);
    EXPECT_EQ(Number("v.w"), 0);
    EXPECT_EQ(Number("rawget(v, '__type_hint')"), 9);
    EXPECT_EQ(Number("s.y"), 4);
    EXPECT_EQ(Number("n.z"), -3);
    EXPECT_TRUE(Truth("Vector3(1, 2, 3) == Vector3(1, 2, 3)"));
    // Comparisons hold for all four components (a 3-vector's w is 0 on both sides).
    EXPECT_TRUE(Truth("Vector3(1, 2, 3) <= Vector3(2, 3, 4)"));
    // The first three components are less, but w compares 0 with 0, which < refuses and <=
    // accepts. With Vector4 below, w is 4 against 5 and the strict test holds.
    EXPECT_FALSE(Truth("Vector3(1, 2, 3) < Vector3(2, 3, 4)"));
    EXPECT_TRUE(Truth("Vector4(1, 2, 3, 4) < Vector4(2, 3, 4, 5)"));
    // Live vectors of 2 and 3 take part too: what they lack counts as 0.
    thing->pos = {1, 2, 3};
    thing->dir = {5, 6};
    // dir has only x and y, so z is 3 + 0.
    EXPECT_EQ(Number("(this.Pos + this.Dir).z", thing), 3);
    EXPECT_EQ(Number("(this.Pos + this.Dir).w", thing), 0);
}

TEST_F(BridgeTest, QuaternionViewsGiveAnglesAndAxes)
{
    // 0.70710677 is both the sine and the cosine of 45 degrees, half of the 90 degree turn about
    // y.
    thing->rot = Quaternion{0.0f, 0.70710677f, 0.0f, 0.70710677f}; // yaw 90
    EXPECT_NEAR(Number("this.Rot.yaw", thing), 90.0, 1e-3);
    EXPECT_NEAR(Number("this.Rot.YAW", thing), 90.0, 1e-3);
    EXPECT_NEAR(Number("this.Rot.fw.x", thing), 1.0, 1e-5);
    // The field stores a quaternion and no angles, so a write to one angle must carry the others
    // over: yaw is still 90 once pitch is 30.
    Do("this.Rot.pitch = 30", thing);
    EXPECT_NEAR(Number("this.Rot.yaw", thing), 90.0, 1e-3);
    EXPECT_NEAR(Number("this.Rot.pitch", thing), 30.0, 1e-3);
    // A detached value has no angles.
    EXPECT_TRUE(IsNil("Angle(90, 0, 0).yaw"));
}

TEST_F(BridgeTest, ComponentsBeyondAVectorsSizeAreRefused)
{
    thing->dir = {1, 2};
    EXPECT_TRUE(IsNil("this.Dir.z", thing));
    EXPECT_TRUE(IsNil("this.Dir.w", thing));
    // dir has two floats, so a z or w that was let through would be stored past its end; dirGuard
    // must keep its 42.
    Do("this.Dir.z = 5; this.Dir.w = 6", thing);
    EXPECT_EQ(thing->dirGuard, 42.0f);
    // A key that merely begins with a component's letter is no component: taken by its first
    // letter, zeta would be written as z.
    Do("local d = this.Dir; d.zeta = 1", thing);
    EXPECT_EQ(thing->dirGuard, 42.0f);
    thing->pos = {1, 2, 3};
    EXPECT_TRUE(IsNil("this.Pos.w", thing));
    // A whole write fills at most the vector's own size.
    Do("local d = this.Dir; _setVector(4, rawget(d, '__ptr'), nil, 7, 8, 9, 10)", thing);
    // Four numbers arrive for a vector of two: 7 and 8 are stored, 9 and 10 are dropped.
    EXPECT_EQ(thing->dir.x, 7.0f);
    EXPECT_EQ(thing->dir.y, 8.0f);
    EXPECT_EQ(thing->dirGuard, 42.0f);
}

TEST_F(BridgeTest, NumberKeysNameNoComponent)
{
    thing->pos = {1, 2, 3};
    thing->dir = {1, 2};
    thing->rot = Quaternion{0.0f, 0.0f, 0.0f, 1.0f};
    // Numbers read nothing and write nothing on a live vector.
    for (const char* read : {"this.Pos[0]", "this.Pos[1]", "this.Dir[2]", "this.Rot[1]"})
    {
        EXPECT_TRUE(IsNil(read, thing)) << read;
    }
    Do("this.Pos[1] = 9; this.Pos[2] = 9; this.Dir[1] = 9; this.Rot[4] = 9", thing);
    EXPECT_EQ(thing->pos.x, 1.0f);
    EXPECT_EQ(thing->pos.y, 2.0f);
    EXPECT_EQ(thing->pos.z, 3.0f);
    EXPECT_EQ(thing->dir.x, 1.0f);
    EXPECT_EQ(thing->dir.y, 2.0f);
    EXPECT_EQ(thing->dirGuard, 42.0f);
    EXPECT_EQ(thing->rot.w, 1.0f);
    // A key that is neither text nor number reads the whole vector.
    EXPECT_EQ(Number("this.Pos[true].y", thing), 2);
    // A detached vector keeps what it is given under the key as given.
    Do("local v = Vector3(1, 2, 3)\n"
       "v[1] = 5\n"
       "keptAsNumber = rawget(v, 1) == 5 and rawget(v, '1') == nil");
    EXPECT_TRUE(Truth("keptAsNumber"));
}

TEST_F(BridgeTest, NoCallingThreadOnceScriptFunctionCallsEnd)
{
    const LuaBridge& bridge = manager->GetBridge();
    EXPECT_EQ(bridge.CallingThread(), nullptr);
    // Nested calls, and a nested run that fails, each put back the thread they replaced.
    Do("t = this\n"
       "this.RunNowInner('y = t.Add(1, 2)')",
       thing);
    EXPECT_EQ(Number("y"), 3);
    EXPECT_EQ(bridge.CallingThread(), nullptr);
    // The error leaves the inner run early; if that skipped the restore, CallingThread would still
    // name a thread afterwards.
    Do("this.RunNowInner('error(\"inner\")')", thing);
    EXPECT_EQ(bridge.CallingThread(), nullptr);
}

TEST_F(BridgeTest, AttributeArraysAreIndexedFromZeroWithinTheirCount)
{
    thing->slots[0] = 5;
    thing->slots[3] = 8;
    EXPECT_EQ(Number("this.Slots.size()", thing), 4);
    EXPECT_EQ(Number("this.Slots[0]", thing), 5);
    EXPECT_EQ(Number("this.Slots[3]", thing), 8);
    // With 4 entries the valid indices are 0 to 3, so 4 is the first one past the end. A fraction
    // is refused as well, not rounded to a neighbouring entry.
    EXPECT_TRUE(IsNil("this.Slots[4]", thing));
    EXPECT_TRUE(IsNil("this.Slots[-1]", thing));
    EXPECT_TRUE(IsNil("this.Slots[1.5]", thing));
    Do("this.Slots[1] = 11; this.Slots[4] = 99; this.Slots[-1] = 99; this.Slots[100000] = 99", thing);
    EXPECT_EQ(thing->slots[1], 11);
    EXPECT_EQ(thing->slotsGuard, 42);
}

TEST_F(BridgeTest, NativesRefuseAddressesLuaWasNeverGiven)
{
    thing->pos = {1, 2, 3};
    // An object address used as a vector, a vector used as an object, an attribute id of the
    // wrong object: nothing is read or written.
    Do("local p = rawget(this, '__ptr')\n"
       "r1 = _getVector(4, p, 'x')\n"
       "_setVector(4, p, 'x', 1)\n"
       "local v = this.Pos\n"
       "r2 = _get(0, rawget(v, '__ptr'), 'Health')\n"
       "r3 = _getAttribArr(0, p, 999999, 0)",
       thing);
    EXPECT_TRUE(IsNil("r1"));
    EXPECT_TRUE(IsNil("r2"));
    EXPECT_TRUE(IsNil("r3"));
    EXPECT_EQ(thing->health, 100.0f);
}

TEST_F(BridgeTest, BareNamesReachTheContextInsideARunAndGlobalsOutside)
{
    // No globals of these names exist yet, so Health, Count and Add all fall through to the
    // context object.
    Do("Health = 50; Count = Add(1, 2)", thing);
    EXPECT_EQ(thing->health, 50.0f);
    EXPECT_EQ(thing->count, 3);
    // Without a context object the same assignment makes an ordinary global, and the object keeps
    // its 50.
    Do("Health = 3");
    EXPECT_EQ(thing->health, 50.0f);
    EXPECT_EQ(Number("Health"), 3);
    // From now on the ordinary global of that name comes first, also inside a run.
    EXPECT_EQ(Number("Health", thing), 3);
    EXPECT_EQ(Number("this.Health", thing), 50);
}

TEST_F(BridgeTest, UnknownMembersAndFunctionsStoreNothing)
{
    Do("this.Nope = 5; this.Add = 7", thing);
    EXPECT_TRUE(IsNil("this.Nope", thing));
    EXPECT_EQ(Text("type(this.Add)", thing), "function");
}

TEST_F(BridgeTest, LocalsTableLivesUntilTheObjectIsDeleted)
{
    Do("this._L.hits = 2", thing);
    Do("this._L.hits = this._L.hits + 1", thing);
    EXPECT_EQ(Number("this._L.hits", thing), 3);
    // Unlike the attribute reads above, _L gives the same table each time, which is how hits can
    // go from 2 to 3 across separate runs.
    EXPECT_TRUE(Truth("this._L == this._L", thing));
    const std::string key = LuaBridge::LocalsKey(thing);
    // rawget passes by any metatable on _G, so the probe sees only whether the key itself is
    // stored there.
    const std::string probe = "rawget(_G, '" + key + "') ~= nil";
    EXPECT_TRUE(Truth(probe.c_str()));

    // The fixture's pointer is cleared first, so that nothing can reach the deleted object through
    // it later.
    Thing* gone = thing;
    thing = nullptr;
    gone->Delete();
    // The table is checked after an update, so it may still be there between Delete and that
    // point.
    manager->UpdateScripts(0.0f);
    EXPECT_FALSE(Truth(probe.c_str()));
}

TEST_F(BridgeTest, CallsCutArgumentsAtTheArrayCapacity)
{
    EXPECT_EQ(Number("this.CountArgs(1, 2, 3)", thing), 3);
    Do("local t = {}\n"
       "for i = 1, 300 do t[i] = i end\n"
       "n = this.CountArgs(unpack(t))",
       thing);
    // A call with too many arguments still goes through: 300 are passed and 128 arrive.
    EXPECT_EQ(Number("n"), 128);
}

// Calls from Lua take the declared defaults and the too-few answer as C++ callers do.
TEST_F(BridgeTest, CallsTakeDefaultsAndTheTooFewAnswer)
{
    // The missing second argument takes its default of 100, giving 1 + 100. Given 2 the sum is 3,
    // a third argument changes nothing, and with no argument at all the answer is -7.
    EXPECT_EQ(Number("this.AddToHundred(1)", thing), 101);
    EXPECT_EQ(Number("this.AddToHundred(1, 2)", thing), 3);
    EXPECT_EQ(Number("this.AddToHundred(1, 2, 3)", thing), 3);
    EXPECT_EQ(Number("this.AddToHundred()", thing), -7);
}

TEST_F(BridgeTest, MinusOneWithoutSuspensionIsAPlainNumber)
{
    // If a returned -1 were taken for a request to suspend, the chunk would stop at the call and
    // after would stay nil.
    Do("r = this.MinusOne(); after = true", thing);
    EXPECT_EQ(Number("r"), -1);
    EXPECT_TRUE(Truth("after"));
}

TEST_F(BridgeTest, ArrayResultsStartAtZero)
{
    Do("a = this.List(); n = a.size(); first = a[0]; second = a[1]", thing);
    EXPECT_EQ(Number("n"), 3);
    EXPECT_EQ(Number("first"), 10);
    EXPECT_EQ(Text("second"), "two");
}

TEST_F(BridgeTest, StructsShareTheirTableWithTheObject)
{
    // Data is not a copy: entries written from Lua appear in the object's own struct, and
    // assigning nil removes the entry instead of storing an empty one.
    Do("this.Data.score = 7; this.Data.name = 'x'", thing);
    ASSERT_NE(thing->data.Get("score"), nullptr);
    EXPECT_EQ(thing->data.Get("score")->ToInt(), 7);
    Do("this.Data.score = nil", thing);
    EXPECT_EQ(thing->data.Get("score"), nullptr);

    // Conversion goes down into nested tables, so inner becomes a struct too, and the number key 3
    // turns into the text key '3'.
    Do("s = StructFromTable({a = 1, inner = {b = 2}, [3] = 'three'})");
    EXPECT_EQ(Number("s.a"), 1);
    EXPECT_EQ(Number("s.inner.b"), 2);
    EXPECT_EQ(Number("rawget(s.inner, '__type_hint')"), 12);
    EXPECT_EQ(Text("s['3']"), "three");
    Do("this.Data = s", thing);
    ASSERT_NE(thing->data.Get("a"), nullptr);
    EXPECT_EQ(thing->data.Get("inner")->GetType(), VT_STRUCT);
}

TEST_F(BridgeTest, SingletonsArePublishedAsGlobals)
{
    EXPECT_EQ(Number("gTestService.Level"), 3);
    Do("gTestService.Level = 9");
    EXPECT_EQ(service->level, 9);
    EXPECT_EQ(Text("type(gScriptManager)"), "table");
    EXPECT_EQ(Text("type(gScriptKernel)"), "table");
    // A passive class (a prototype) gets no global.
    EXPECT_TRUE(IsNil("gThing"));
}

TEST_F(BridgeTest, EvalGivesFloatsAndReportsErrors)
{
    SValue two = manager->Eval("1 + 1", nullptr);
    EXPECT_EQ(two.GetType(), VT_FLOAT);
    EXPECT_EQ(two.AsFloat(), 2.0f);
    log->Clear();
    // A lone parenthesis does not compile, so Eval answers with a void value and logs the message.
    // The rfind from position 0 tests that the line begins with the prefix.
    SValue bad = manager->Eval("(", nullptr);
    EXPECT_TRUE(bad.IsVoid());
    ASSERT_FALSE(log->Lines().empty());
    EXPECT_EQ(log->Lines()[0].rfind("LUA: ", 0), 0u) << log->Lines()[0];
    // A "%" in the message is text, not a conversion.
    log->Clear();
    manager->Eval("error('100%s done')", nullptr);
    EXPECT_TRUE(log->Contains("100%s done"));
}

TEST_F(BridgeTest, ReplacedFilesFunctionsReadTheDataFolder)
{
    // Missing files give no result.
    EXPECT_TRUE(IsNil("loadfile('no/such/file.lua')"));
    EXPECT_TRUE(IsNil("dofile('no/such/file.lua')"));
}

TEST_F(BridgeTest, DynamicAttributesReadAndWriteLikeDeclaredOnes)
{
    Bag* bag = FindPlugin<Bag>();
    ASSERT_NE(bag, nullptr);
    EXPECT_EQ(Number("this.Mood", bag), 0.5);
    // The bare name works for a dynamic attribute as well: the second statement reads the 2 just
    // written and stores 3, which makes two writes.
    Do("this.Mood = 2; Mood = Mood + 1", bag);
    EXPECT_EQ(bag->moodValue, 3.0f);
    EXPECT_EQ(Number("this.Notes[2]", bag), 3);
    Do("this.Notes[1] = 20; this.Notes[3] = 99; this.Notes[-1] = 99", bag);
    EXPECT_EQ(bag->noteValues[1], 20);
    EXPECT_EQ(bag->writes, 3); // Mood twice, Notes[1] once: the out-of-range writes never arrive
    EXPECT_TRUE(IsNil("this.Notes[3]", bag));
    EXPECT_TRUE(IsNil("this.Sulk", bag));
    bag->Delete();
}

TEST_F(BridgeTest, EngineClassesAreReachable)
{
    // The input plugin: a script function, and a key name offered as a dynamic attribute.
    EXPECT_FALSE(Truth("gInput.KeyDown(65)"));
    EXPECT_EQ(Number("gInput.SHIFT"), 16);
    // A dynamic name the plugin does not know reads as nil, just like a missing declared member.
    EXPECT_TRUE(IsNil("gInput.NOSUCHKEY"));
    Do("gInput.BindKey(65, 'pressed = true')");
    EXPECT_EQ(Text("gInput.TypeName"), "Input");
}

} // namespace Keystone::Test
