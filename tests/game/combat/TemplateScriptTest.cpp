// The "Data" text of templates: its one-pass rewrite and its run with a context object.
#include "game/combat/TemplateScript.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/engine/scene/SceneTestSupport.h"

namespace Keystone::Test
{
namespace
{

struct RewriteCase
{
    const char* data;
    const char* expected;
};

class RewriteTemplateDataTest : public ::testing::TestWithParam<RewriteCase>
{
};

TEST_P(RewriteTemplateDataTest, RewritesQuotesAndSeparators)
{
    EXPECT_EQ(RewriteTemplateData(GetParam().data), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, RewriteTemplateDataTest,
                         ::testing::Values(
                             // Inside a call: double quotes, and the quoted ";" is a space.
                             RewriteCase{"f('a;b')", "f(\"a b\")"},
                             // Statements split by ";" and line ends outside quotes stay split.
                             RewriteCase{"a = 1; b = 2\nc = 3", "a = 1; b = 2\nc = 3"},
                             // At depth 0 a single quote stays single, but its text is still quoted.
                             RewriteCase{"x = 'p;q\nr'", "x = 'p q r'"},
                             // Brackets count as depth too, and the depth is back to 0 after them.
                             RewriteCase{"t['k'] = 'v'", "t[\"k\"] = 'v'"},
                             // Nested calls: every quote inside is rewritten.
                             RewriteCase{"g(h('a'), 'b;c')", "g(h(\"a\"), \"b c\")"},
                             // A line end inside a quoted argument is a space; outside one it stays.
                             RewriteCase{"f('x\ny')\nf('z')", "f(\"x y\")\nf(\"z\")"}, RewriteCase{"", ""}));

class TemplateScriptRunTest : public SceneFixture
{
};

TEST_F(TemplateScriptRunTest, RunsTheRewrittenTextWithTheContextAsThis)
{
    scripts->RunNow("got = {} function f(s) got[#got + 1] = s end", nullptr);
    Entity* holder = Make("Entity", "Holder1");
    EXPECT_TRUE(RunTemplateData("f('a;b'); f(this.Name)", holder, "FX/Test"));
    EXPECT_EQ(scripts->Eval("got[1]", nullptr).ToString(), "a b");
    EXPECT_EQ(scripts->Eval("got[2]", nullptr).ToString(), "Holder1");
    EXPECT_EQ(scripts->Eval("#got", nullptr).ToInt(), 2);
    holder->Delete();
}

TEST_F(TemplateScriptRunTest, EmptyTextRunsNothing)
{
    LogCapture log;
    EXPECT_TRUE(RunTemplateData("", nullptr, "FX/Empty"));
    EXPECT_FALSE(log.Contains("ERROR"));
}

TEST_F(TemplateScriptRunTest, TextAtTheLimitRunsAndOneLongerIsRefusedByName)
{
    // "n = n + 1" padded with spaces to exactly the length given.
    auto padded = [](std::size_t length)
    {
        std::string text = "n = n + 1";
        text.resize(length, ' ');
        return text;
    };
    scripts->RunNow("n = 0", nullptr);
    LogCapture log;
    EXPECT_TRUE(RunTemplateData(padded(kMaxTemplateDataLength), nullptr, "FX/Long"));
    EXPECT_EQ(scripts->Eval("n", nullptr).ToInt(), 1);
    EXPECT_FALSE(log.Contains("ERROR"));

    EXPECT_FALSE(RunTemplateData(padded(kMaxTemplateDataLength + 1), nullptr, "FX/Long"));
    EXPECT_EQ(scripts->Eval("n", nullptr).ToInt(), 1); // nothing of it ran, not even a cut part
    EXPECT_EQ(log.Count("ERROR"), 1);
    EXPECT_TRUE(log.Contains("FX/Long"));
}

} // namespace
} // namespace Keystone::Test
