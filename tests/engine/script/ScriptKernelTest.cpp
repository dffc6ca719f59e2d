/*
 * Tests the functions the script kernel offers to Lua: random numbers, vector and quaternion
 * constructors, blending, help and listings, and running text later. Most tests run a piece of Lua
 * through the shared fixture and read the result back as a global or an expression, while errors
 * are looked for in the captured log, which is cleared first. Deferred text runs only when the
 * test calls UpdateScripts, so time moves by exactly the amounts given there.
 */
#include "ScriptTestSupport.h"

#include <cmath>

#include "engine/kernel/Random.h"

namespace Keystone::Test
{

using ScriptKernelTest = ScriptFixture;

TEST_F(ScriptKernelTest, SeededRandSequencesRepeat)
{
    // Assigning RandSeed restarts the sequence, so three draws of different kinds must match their
    // counterparts one by one.
    Do("RandSeed = 5; a1 = Rand(6); a2 = Rand(10, 20); a3 = Rand()\n"
       "RandSeed = 5; b1 = Rand(6); b2 = Rand(10, 20); b3 = Rand()");
    EXPECT_EQ(Number("a1"), Number("b1"));
    EXPECT_EQ(Number("a2"), Number("b2"));
    EXPECT_EQ(Number("a3"), Number("b3"));
    // The draws go on from the seed set above, so the 500 values are the same on each run and the
    // exact extremes can be checked. Rand(10, 20) never gives 10, as its lower bound is excluded.
    Do("lo, hi, whole = 100, -100, true\n"
       "for i = 1, 500 do\n"
       "  local d = Rand(6)\n"
       "  if d < lo then lo = d end\n"
       "  if d > hi then hi = d end\n"
       "  if d ~= math.floor(d) then whole = false end\n"
       "end\n"
       "tlo, thi = 100, -100\n"
       "for i = 1, 500 do\n"
       "  local t = Rand(10, 20)\n"
       "  if t < tlo then tlo = t end\n"
       "  if t > thi then thi = t end\n"
       "end");
    EXPECT_EQ(Number("lo"), 1);
    EXPECT_EQ(Number("hi"), 6);
    EXPECT_TRUE(Truth("whole"));
    EXPECT_EQ(Number("tlo"), 11);
    EXPECT_EQ(Number("thi"), 20);
}

TEST_F(ScriptKernelTest, RandStartsFromStateOneAndZeroSelectsTheDefault)
{
    // Initialised state 1 steps to 0xB400 first.
    EXPECT_NEAR(Number("Rand()"), (0xB400 - 1) * 1.5259255e-05, 1e-6);
    Do("RandSeed = 0; Rand()");
    EXPECT_NE(kernel->GetRandSeed(), 0);
}

TEST_F(ScriptKernelTest, ZeroWidthRangesAnswerTheBound)
{
    EXPECT_EQ(Number("Rand(0)"), 0);
    EXPECT_EQ(Number("Rand(4, 4)"), 4);
    EXPECT_EQ(Number("RandWithSeed(3, 0)"), 0);
    EXPECT_EQ(Number("RandWithSeed(3, -2, -2)"), -2);
}

TEST_F(ScriptKernelTest, RandWithSeedRepeatsForTheSameSeed)
{
    const double first = Number("RandWithSeed(7)");
    EXPECT_GE(first, 0.0);
    EXPECT_LE(first, 1.0);
    EXPECT_EQ(Number("RandWithSeed(7)"), first);
    Do("s1 = RandWithSeed(9, 6); s2 = RandWithSeed(9, 6); r = RandWithSeed(9, 5, 8)");
    EXPECT_EQ(Number("s1"), Number("s2"));
    EXPECT_GE(Number("s1"), 1);
    EXPECT_LE(Number("s1"), 6);
    // Seeded ranges leave out the lower bound too, so 5 to 8 gives 6, 7 or 8.
    EXPECT_GE(Number("r"), 6);
    EXPECT_LE(Number("r"), 8);
}

TEST_F(ScriptKernelTest, RandWithSeedDrawsFromTheEngineGenerator)
{
    // The same numbers on every platform: the engine's 15-bit generator, not the C library's.
    SeedRandom(1234);
    const int32_t first = Random();
    const int32_t second = Random();
    EXPECT_FLOAT_EQ(static_cast<float>(Number("RandWithSeed(1234)")), static_cast<float>(first) / 32767.0f);
    EXPECT_EQ(Number("RandWithSeed(0, 1000)"), second % 1000 + 1); // a seed of 0 keeps the sequence
}

TEST_F(ScriptKernelTest, ConstructorsFollowTheArgumentCount)
{
    struct Case
    {
        const char* expression;
        double x, y, z, w;
    };
    // One number fills each component, while two or more leave the rest at zero. A larger vector
    // is cut to size, and a component the type lacks reads as 0. Quaternion() is all zeros, not
    // the identity.
    const Case cases[] = {
        {"Vector3()", 0, 0, 0, 0},
        {"Vector3(2)", 2, 2, 2, 0},
        {"Vector3(Vector4(1, 2, 3, 4))", 1, 2, 3, 0},
        {"Vector3(1, 2)", 1, 2, 0, 0},
        {"Vector4(1, 2, 3)", 1, 2, 3, 0},
        {"Vector2(Vector3(5, 6, 7))", 5, 6, 0, 0},
        {"Quaternion()", 0, 0, 0, 0},
        {"Quaternion(1, 2)", 1, 2, 0, 0},
        {"Quaternion(1, 2, 3, 4)", 1, 2, 3, 4},
    };
    for (const Case& c : cases)
    {
        const std::string base = std::string("(") + c.expression + ")";
        EXPECT_EQ(Number((base + ".x").c_str()), c.x) << c.expression;
        EXPECT_EQ(Number((base + ".y").c_str()), c.y) << c.expression;
        EXPECT_EQ(Number((base + ".z").c_str()), c.z) << c.expression;
        EXPECT_EQ(Number((base + ".w").c_str()), c.w) << c.expression;
    }
    EXPECT_TRUE(Truth("Quaternion(30, 20, 10) == Angle(30, 20, 10)"));
    // Each angle is set alone, so one that is swapped with another or has the wrong sign shows up.
    EXPECT_NEAR(Number("GetYaw(Angle(30, 0, 0))"), 30.0, 1e-3);
    EXPECT_NEAR(Number("GetPitch(Angle(0, 20, 0))"), 20.0, 1e-3);
    EXPECT_NEAR(Number("GetRoll(Angle(0, 0, -40))"), -40.0, 1e-3);
}

TEST_F(ScriptKernelTest, UsageErrorsAnswerZero)
{
    log->Clear();
    EXPECT_EQ(Number("Angle(1, 2)"), 0);
    EXPECT_TRUE(log->Contains("ScriptKernel::Angle usage Angle(yaw, pitch, roll)"));
    EXPECT_EQ(Number("GetYaw()"), 0);
    EXPECT_TRUE(log->Contains("ScriptKernel::GetYaw usage GetYaw(Quaternion)"));
    // LerpN reports its usage under the name Lerp.
    EXPECT_EQ(Number("LerpN(1, 2)"), 0);
    EXPECT_TRUE(log->Contains("ScriptKernel::Lerp usage Lerp(source, dest, factor)"));
}

TEST_F(ScriptKernelTest, LerpBlendsBySourceType)
{
    // Lerp does not limit the factor, so 1.5 goes past the target to 15. LerpN holds it between 0
    // and 1, which gives 10 for 1.5 and 0 for -1.
    EXPECT_EQ(Number("Lerp(0, 10, 1.5)"), 15);
    EXPECT_EQ(Number("LerpN(0, 10, 1.5)"), 10);
    EXPECT_EQ(Number("LerpN(0, 10, -1)"), 0);
    EXPECT_EQ(Number("Lerp(Vector3(0, 0, 0), Vector3(2, 4, 6), 0.5).y"), 2);
    log->Clear();
    EXPECT_EQ(Number("Lerp('a', 'b', 0.5)"), 0);
    EXPECT_TRUE(log->Contains("Keystone::ScriptKernel::Lerp_f(267)->ERROR: Unsupported data type"));
    EXPECT_EQ(Number("LerpN(true, false, 0.5)"), 0);
    EXPECT_TRUE(log->Contains("Keystone::ScriptKernel::LerpN_f(298)->ERROR: Unsupported data type"));
}

TEST_F(ScriptKernelTest, QuaternionLerpNeverBlendsThroughZero)
{
    // q and -q are the same rotation; their blend must stay that rotation, at unit length.
    const float s = std::sin(0.5f), c = std::cos(0.5f);
    // The arguments are source, target and factor, as a script would pass them. A plain average of
    // these two would be all zeros, with no direction left to normalise.
    const SValue args[] = {SValue::FromQuaternion({0, s, 0, c}), SValue::FromQuaternion({0, -s, 0, -c}),
                           SValue::FromFloat(0.5f)};
    SValue result;
    ScriptKernel::Lerp_f(kernel, result, 3, args);
    ASSERT_EQ(result.GetType(), VT_QUATERNION);
    const Quaternion q = result.ToQuaternion();
    EXPECT_NEAR(q.y, s, 1e-6f);
    EXPECT_NEAR(q.w, c, 1e-6f);

    // The same through Lua, with quaternion values as scripts hand them over.
    Do("q = Lerp({__type_hint = 10, x = 0, y = 0, z = 0, w = 1}, {__type_hint = 10, x = 0, y = 0, z = 0, w = "
       "-1}, 0.5)");
    EXPECT_NEAR(Number("q.w"), 1.0, 1e-6);
}

TEST_F(ScriptKernelTest, HelpOfAnUnknownClassIsAnError)
{
    log->Clear();
    Do("Help('NoSuchClass')");
    EXPECT_TRUE(log->Contains("Keystone::ScriptKernel::Help_f(321)->ERROR: Class NoSuchClass not found"));
    // Cleared again so that the next check can't be met by the error just logged.
    log->Clear();
    Do("Help('Thing')");
    EXPECT_TRUE(log->Contains("Health"));
}

TEST_F(ScriptKernelTest, ListingsGoToTheConsole)
{
    log->Clear();
    Do("ListSingletons()");
    EXPECT_TRUE(log->Contains("-gScriptKernel --> ScriptKernelBase"));
    EXPECT_TRUE(log->Contains("-gScriptManager --> ScriptManagerLUA"));
    log->Clear();
    Do("ListPlugins()");
    ASSERT_FALSE(log->Lines().empty());
    EXPECT_EQ(log->Lines()[0], "Plugins: ()");
    EXPECT_TRUE(log->Contains("    -ScriptKernel (ScriptKernelBase)"));
}

TEST_F(ScriptKernelTest, DoRunsAtTheNextUpdateWithTheSameThis)
{
    thing->count = 7;
    // The inner Do is the script function, which only queues its text. The queued run still gets
    // the object as this, although the outer run is over by then.
    Do("Do('doneWith = this.Count')", thing);
    EXPECT_TRUE(IsNil("doneWith"));
    manager->UpdateScripts(0.0f);
    EXPECT_EQ(Number("doneWith"), 7);
}

TEST_F(ScriptKernelTest, DelayRunsYieldableWithoutContext)
{
    // The run is started with an object, but the delayed text must see this as nil. After 1.0 the
    // 2 seconds are not over, at 2.1 it runs up to Sleep, and one more second lets it finish.
    Do("Delay(2, 'delayed = (this == nil); Sleep(1); resumed = true')", thing);
    manager->UpdateScripts(1.0f);
    EXPECT_TRUE(IsNil("delayed"));
    manager->UpdateScripts(1.1f);
    EXPECT_TRUE(Truth("delayed"));
    EXPECT_TRUE(IsNil("resumed"));
    manager->UpdateScripts(1.0f);
    EXPECT_TRUE(Truth("resumed"));
}

TEST_F(ScriptKernelTest, PrintAndSetLogLevelChangeNothing)
{
    const LogLevel before = GetLogThreshold();
    // An unknown expression would also read as 0 here, so the unchanged threshold is the check
    // that counts.
    EXPECT_EQ(Number("SetLogLevel(200)"), 0);
    EXPECT_EQ(Number("Print('x')"), 0);
    EXPECT_EQ(GetLogThreshold(), before);
}

} // namespace Keystone::Test
