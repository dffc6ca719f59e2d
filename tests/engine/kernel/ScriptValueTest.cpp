/*
 * Pins down the conversion rules of SValue and the sharing rules of the tables it can carry. The
 * conversion tests build a value with a From function and compare what the To functions return,
 * including for text that parses only in part. The ownership tests then change one handle and look
 * through another, which separates payloads that are copied (strings) from those that are shared
 * and reference counted (StructValue). The last tests cover the numeric key order that decides how
 * a table is flattened into a list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/kernel/ScriptValue.h"
#include "engine/kernel/Scriptable.h"
#include "tests/engine/kernel/KernelTestAccess.h"

namespace Keystone::Test
{

namespace
{

// An object value prints as whatever GetObjectName returns, so this gives the string table an
// object with a known text.
struct Named : Scriptable
{
    const char* GetObjectName() const override { return "Named object"; }
};

} // namespace

// Floats round to the nearest integer with ties going to the even one: 2.5 gives 2, 3.5 gives 4,
// 2.6 gives 3. A value beyond the int32_t range, such as 1e20, stops at the maximum instead of
// wrapping. Text is read up to the first character that is not part of a number, so "12abc" gives
// 12 and "x" gives 0.
TEST(SValue, ToIntTable)
{
    const struct
    {
        SValue value;
        int32_t expected;
    } cases[] = {
        {SValue::FromFloat(2.5f), 2},        {SValue::FromFloat(3.5f), 4},
        {SValue::FromFloat(-2.5f), -2},      {SValue::FromFloat(2.6f), 3},
        {SValue::FromString("12abc"), 12},   {SValue::FromString("x"), 0},
        {SValue::FromBool(true), 1},         {SValue::FromEnum(4), 4},
        {SValue::FromInt(-9), -9},           {SValue(), 0},
        {SValue::FromVector3({1, 2, 3}), 0}, {SValue::FromFloat(1e20f), 2147483647},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.value.ToInt(), c.expected) << c.value.ToStdString();
}

TEST(SValue, ToBoolAndToFloatTables)
{
    EXPECT_TRUE(SValue::FromString("true").ToBool());
    EXPECT_FALSE(SValue::FromString("false").ToBool());
    EXPECT_TRUE(SValue::FromString("1").ToBool());
    EXPECT_FALSE(SValue::FromString("0").ToBool());
    // Only the exact lower-case word "true" counts as a word for true. Other text goes by its
    // leading number: "yes" and "TRUE" have none and are false, while "7 days" reads as 7 and is
    // true.
    EXPECT_FALSE(SValue::FromString("yes").ToBool());
    EXPECT_FALSE(SValue::FromString("TRUE").ToBool());
    EXPECT_TRUE(SValue::FromString("7 days").ToBool());
    // A float is compared with zero directly. Going through ToInt would round 0.1 to 0 and give
    // false.
    EXPECT_TRUE(SValue::FromFloat(0.1f).ToBool());
    EXPECT_FALSE(SValue().ToBool());

    EXPECT_EQ(SValue::FromInt(3).ToFloat(), 3.0f);
    EXPECT_EQ(SValue::FromBool(true).ToFloat(), 1.0f);
    EXPECT_EQ(SValue::FromString("2.5x").ToFloat(), 2.5f);
    // The 32 bits of -1 read as unsigned are 4294967295. A float cannot hold that exactly, so both
    // sides are the rounded 4294967296.
    EXPECT_EQ(SValue::FromEnum(-1).ToFloat(), 4294967295.0f); // read as unsigned
    EXPECT_EQ(SValue::FromObject(nullptr).ToFloat(), 0.0f);
}

TEST(SValue, VectorConversions)
{
    EXPECT_EQ(SValue::FromString("(1,2,3)").ToVector3().y, 2.0f);
    // Blanks after the commas are accepted, so hand-written text parses like the compact form that
    // ToStdString prints.
    const Vector3 spaced = SValue::FromString("(1, 2, 3)").ToVector3();
    EXPECT_EQ(spaced.x, 1.0f);
    EXPECT_EQ(spaced.z, 3.0f);
    // A single float fills every component checked here, whereas a Vector4 source simply loses its
    // w.
    const Vector3 fromFloat = SValue::FromFloat(2.0f).ToVector3();
    EXPECT_EQ(fromFloat.x, 2.0f);
    EXPECT_EQ(fromFloat.z, 2.0f);
    const Vector3 fromVector4 = SValue::FromVector4({1, 2, 3, 4}).ToVector3();
    EXPECT_EQ(fromVector4.z, 3.0f);
    const Vector2 two = SValue::FromString("(4,5)").ToVector2();
    EXPECT_EQ(two.x, 4.0f);
    EXPECT_EQ(two.y, 5.0f);

    // A text that does not match keeps what the output held for the missing components.
    Vector3 partial{9, 9, 9};
    // Parsing goes left to right: x becomes 1, then the letter stops the match and y keeps its 9.
    SValue::FromString("(1,x,3)").ToVector3(partial);
    EXPECT_EQ(partial.x, 1.0f);
    EXPECT_EQ(partial.y, 9.0f);
    // Void, object and struct values leave the output alone.
    Vector4 untouched{5, 6, 7, 8};
    SValue().ToVector4(untouched);
    SValue::FromStruct(StructValue()).ToVector4(untouched);
    EXPECT_EQ(untouched.w, 8.0f);
    Quaternion q;
    SValue::FromString("(0,0,1,0)").ToQuaternion(q);
    EXPECT_EQ(q.z, 1.0f);
    EXPECT_EQ(q.w, 0.0f);
}

TEST(SValue, ToStringTable)
{
    // Declared before the table because the object value refers to this instance, which must
    // outlive the rows.
    Named named;
    // Floats print with at most four significant digits and no trailing zeros: 3.14159 gives
    // "3.142" and 0.5 stays "0.5". A null object, a void value and freshly typed color and string
    // values all print as empty text.
    const struct
    {
        SValue value;
        const char* text;
    } cases[] = {
        {SValue::FromBool(true), "true"},
        {SValue::FromBool(false), "false"},
        {SValue::FromInt(-7), "-7"},
        {SValue::FromEnum(3), "3"},
        {SValue::FromObject(nullptr), ""},
        {SValue::FromObject(&named), "Named object"},
        {SValue::FromVector3({1, 0.5f, -2}), "(1,0.5,-2)"},
        {SValue::FromVector2({4, 5}), "(4,5)"},
        {SValue::FromQuaternion({0, 0, 0, 1}), "(0,0,0,1)"},
        {SValue::FromFloat(3.14159f), "3.142"},
        {SValue::FromString("text"), "text"},
        {SValue(), ""},
        {SValue::FromType(VT_COLOR), ""},
        {SValue::FromType(VT_STRING), ""},
    };
    for (const auto& c : cases)
    {
        // The two string forms, std::string and the engine's String, have to agree on every row.
        EXPECT_EQ(c.value.ToStdString(), c.text);
        EXPECT_STREQ(c.value.ToString().c_str(), c.text);
    }
}

// ToStdString is for display and loses digits; ToSaveString must write enough of them for the
// parsed float to compare equal to the original, with no tolerance.
TEST(SValue, SaveStringRoundTripsFloats)
{
    const float value = 0.123456789f;
    EXPECT_EQ(SValue::FromFloat(value).ToStdString(), "0.1235");
    const std::string saved = SValue::FromFloat(value).ToSaveString();
    EXPECT_EQ(SValue::FromString(saved).ToFloat(), value);

    // Very large and very small components make lost digits visible: cut to four digits, 1234567
    // would come back as 1235000.
    const Vector3 v{0.1f, 1234567.0f, -1e-7f};
    const std::string savedVector = SValue::FromVector3(v).ToSaveString();
    const Vector3 back = SValue::FromString(savedVector).ToVector3();
    EXPECT_EQ(back.x, v.x);
    EXPECT_EQ(back.y, v.y);
    EXPECT_EQ(back.z, v.z);
    EXPECT_EQ(SValue::FromInt(5).ToSaveString(), "5");
}

TEST(SValue, ToEnumByNameOrNumber)
{
    // The array ends with a null pointer, and a name converts to its position, so "Manual" gives
    // 1. Text matching no name is read as a number: "2" gives 2, while "Sometimes" gives 0, which
    // cannot be told apart from the first entry. With no array at all, only the number counts.
    const char* const names[] = {"Visibility", "Manual", "Always Active", nullptr};
    EXPECT_EQ(SValue::FromString("Manual").ToEnum(names), 1);
    EXPECT_EQ(SValue::FromString("2").ToEnum(names), 2);
    EXPECT_EQ(SValue::FromString("Sometimes").ToEnum(names), 0);
    EXPECT_EQ(SValue::FromInt(2).ToEnum(names), 2);
    EXPECT_EQ(SValue::FromString("1").ToEnum(nullptr), 1);
}

TEST(SValue, StringsCopyDeeplyStructsShare)
{
    SValue source = SValue::FromString("first");
    SValue copy;
    copy = source;
    // Writes into the payload in place, without assigning a new value, so a copy that shared the
    // buffer would read "second".
    SValueTestAccess::PayloadString(source).Assign("second");
    EXPECT_EQ(copy.ToStdString(), "first");

    SValue table = SValue::FromStruct(StructValue());
    // Starts as an int, so the assignment has to change the type as well as take a reference on
    // the table.
    SValue shared = SValue::FromInt(1);
    shared = table;
    SValueTestAccess::PayloadStruct(table).Set("a", SValue::FromInt(5));
    // Asserted rather than expected, because the next line dereferences the result.
    ASSERT_NE(shared.AsStruct()->Get("a"), nullptr);
    EXPECT_EQ(shared.AsStruct()->Get("a")->ToInt(), 5);
    SValueTestAccess::PayloadStruct(shared).Set("b", SValue::FromString("x"));
    EXPECT_EQ(table.AsStruct()->Count(), 2u);
    // The two references are table and shared. The temporary StructValue passed to FromStruct has
    // already given its own back.
    EXPECT_EQ(table.AsStruct()->GetRefCount(), 2);

    // Reassigning to another type frees the payload; moving leaves void behind.
    shared = SValue::FromFloat(1.0f);
    EXPECT_EQ(table.AsStruct()->GetRefCount(), 1);
    SValue moved(std::move(source));
    EXPECT_TRUE(source.IsVoid()); // NOLINT
    // Clear returns the type the value held before it was emptied.
    EXPECT_EQ(moved.Clear(), VT_STRING);
    EXPECT_TRUE(moved.IsVoid());
}

TEST(StructValue, SharingSettingAndRemoving)
{
    StructValue locals;
    // Copying a handle adds a reference to the same table, so everything set through locals below
    // is visible through other.
    StructValue other = locals;
    EXPECT_TRUE(other.SharesTableWith(locals));
    EXPECT_EQ(locals.GetRefCount(), 2);

    locals.Set("a", SValue::FromInt(1));
    locals.Set("b", SValue::FromString("x"));
    EXPECT_EQ(other.ToString(), "a = { 1 }; b = { x }; ");

    // Setting a void value removes the member, for every handle on the table. For a name that is
    // not there it does nothing and creates no entry.
    other.Set("a", SValue());
    EXPECT_EQ(locals.ToString(), "b = { x }; ");
    locals.Set("missing", SValue());
    EXPECT_EQ(locals.Count(), 1u);

    // A nested table is shared, not copied, and dumps recursively.
    StructValue inner;
    inner.Set("n", SValue::FromInt(2));
    locals.Set("inner", SValue::FromStruct(inner));
    inner.Set("m", SValue::FromBool(true));
    // Members print in name order, so "m" comes before "n" although it was added later. The double
    // blank before the brace is the nested text's own trailing blank followed by the one in " }".
    EXPECT_EQ(locals.ToString(), "b = { x }; inner = { m = { true }; n = { 2 };  }; ");

    // Setting a member to its own value keeps it.
    locals.Set("b", *locals.Get("b"));
    EXPECT_EQ(locals.Get("b")->ToStdString(), "x");

    other.Release();
    EXPECT_FALSE(other.HasTable());
    EXPECT_EQ(locals.GetRefCount(), 1);
    other.Release(); // releasing an empty handle is harmless
    // Setting through an empty handle makes a new table for it; the one it used to share is not
    // picked up again.
    other.Set("fresh", SValue::FromInt(1));
    EXPECT_FALSE(other.SharesTableWith(locals));

    SValue value = SValue::FromInt(3);
    // A value that is not a struct yields a handle with an empty table, not a handle without one,
    // so members can be counted at once.
    StructValue fromNonStruct = value.GetStruct();
    EXPECT_TRUE(fromNonStruct.HasTable());
    EXPECT_EQ(fromNonStruct.Count(), 0u);
}

TEST(StructValue, CopiesIntoListsInNumericOrder)
{
    // Byte order would place "10" before "2" and give 5, 7, 6.
    StructValue table;
    table.Set("1", SValue::FromInt(5));
    table.Set("2", SValue::FromInt(6));
    table.Set("10", SValue::FromInt(7));
    // The 99 shows that the list is replaced, not appended to.
    std::vector<int32_t> ints{99};
    StructValueToIntList(table, ints);
    EXPECT_EQ(ints, (std::vector<int32_t>{5, 6, 7}));

    // A handle without a table leaves the list as it was, whereas an empty table clears it.
    StructValue none;
    none.Release();
    std::vector<int32_t> untouched{1, 2};
    StructValueToIntList(none, untouched);
    EXPECT_EQ(untouched, (std::vector<int32_t>{1, 2}));
    StructValueToIntList(StructValue(), untouched);
    EXPECT_TRUE(untouched.empty());

    StructValue mixed;
    mixed.Set("1", SValue::FromInt(3));
    mixed.Set("2", SValue::FromString("x"));
    std::vector<String> texts;
    StructValueToTextList(mixed, texts);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_STREQ(texts[0].c_str(), "3");
    EXPECT_STREQ(texts[1].c_str(), "x");

    // "7" and "07" are the same number: the later in byte order ("7") wins.
    StructValue equal;
    equal.Set("07", SValue::FromInt(1));
    equal.Set("7", SValue::FromInt(2));
    // The list receives pointers to the values inside the table, not copies, so they are usable
    // only while the table keeps those members.
    std::vector<SValue*> values;
    StructValueToValueList(equal, values);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0], equal.Get("7"));
}

TEST(StructValue, NumericKeyOrder)
{
    EXPECT_TRUE(NumericKeyLess("2", "10"));
    EXPECT_FALSE(NumericKeyLess("10", "2"));
    // Neither key is less than the other, which makes them equivalent for an ordered container;
    // this is why "07" and "7" end up as one list entry.
    EXPECT_FALSE(NumericKeyLess("7", "07"));
    EXPECT_FALSE(NumericKeyLess("07", "7"));
    EXPECT_TRUE(NumericKeyLess("-1", "0"));
    // Empty and blank keys sort before numbers, and keys without a number sort after them, in byte
    // order among themselves.
    EXPECT_TRUE(NumericKeyLess("", "1"));
    EXPECT_TRUE(NumericKeyLess(" ", "1"));
    EXPECT_TRUE(NumericKeyLess("99", "abc"));
    EXPECT_TRUE(NumericKeyLess("abc", "abd"));
}

} // namespace Keystone::Test
