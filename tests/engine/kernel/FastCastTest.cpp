#include "engine/kernel/FastCast.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace
{

using Keystone::FastCast;

// A small tree with what makes casts hard: a second base at another address, a shared virtual
// base, a class that appears twice, and classes unrelated to each other.
struct Root
{
    virtual ~Root() = default;
    int root = 0;
};
struct Mid : Root
{
    int mid = 1;
};
struct Leaf : Mid
{
    int leaf = 2;
};
struct Other
{
    virtual ~Other() = default;
    int other = 3;
};
struct Both : Mid, Other
{
    int both = 4;
};
struct Shared
{
    virtual ~Shared() = default;
    int shared = 5;
};
struct Left : virtual Shared
{
    int left = 6;
};
struct Right : virtual Shared
{
    int right = 7;
};
struct Diamond : Left, Right
{
    int diamond = 8;
};
struct Twice1 : Root
{
};
struct Twice2 : Root
{
};
struct TwiceBoth : Twice1, Twice2
{
};

// Every pair of (object through one of its pointers, target class) gives dynamic_cast's answer,
// the first time (walked) and the second (kept), in both orders of asking.
TEST(FastCastTest, AnswersAsDynamicCastForEveryObjectAndTarget)
{
    Leaf leaf;
    Mid mid;
    Both both;
    Diamond diamond;
    Right right;
    TwiceBoth twice;
    Other other;

    std::vector<Root*> roots = {&leaf, &mid, static_cast<Mid*>(&both), static_cast<Twice1*>(&twice),
                                static_cast<Twice2*>(&twice)};
    std::vector<Other*> others = {&both, &other};
    std::vector<Shared*> shareds = {&diamond, &right};

    for (int pass = 0; pass < 2; ++pass)
    {
        for (Root* p : roots)
        {
            EXPECT_EQ(FastCast<Leaf>(p), dynamic_cast<Leaf*>(p));
            EXPECT_EQ(FastCast<Mid>(p), dynamic_cast<Mid*>(p));
            EXPECT_EQ(FastCast<Both>(p), dynamic_cast<Both*>(p));
            EXPECT_EQ(FastCast<Other>(p), dynamic_cast<Other*>(p)); // across to the second base
            EXPECT_EQ(FastCast<Twice1>(p), dynamic_cast<Twice1*>(p));
            EXPECT_EQ(FastCast<Twice2>(p), dynamic_cast<Twice2*>(p));
            EXPECT_EQ(FastCast<TwiceBoth>(p), dynamic_cast<TwiceBoth*>(p));
        }
        for (Other* p : others)
        {
            EXPECT_EQ(FastCast<Both>(p), dynamic_cast<Both*>(p));
            EXPECT_EQ(FastCast<Mid>(p), dynamic_cast<Mid*>(p));
            EXPECT_EQ(FastCast<Root>(p), dynamic_cast<Root*>(p));
        }
        for (Shared* p : shareds)
        {
            EXPECT_EQ(FastCast<Left>(p), dynamic_cast<Left*>(p));
            EXPECT_EQ(FastCast<Right>(p), dynamic_cast<Right*>(p));
            EXPECT_EQ(FastCast<Diamond>(p), dynamic_cast<Diamond*>(p));
        }
    }
    // The kept answer lands on the right member, not merely a non-null pointer.
    Other* second = &both;
    EXPECT_EQ(FastCast<Both>(second)->both, 4);
    EXPECT_EQ(FastCast<Mid>(second)->mid, 1);
    Shared* shared = &diamond;
    EXPECT_EQ(FastCast<Right>(shared)->right, 7);
    EXPECT_EQ(FastCast<Left>(shared)->left, 6);
}

TEST(FastCastTest, NullConstAndUpcasts)
{
    Root* none = nullptr;
    EXPECT_EQ(FastCast<Leaf>(none), nullptr);

    const Leaf leaf;
    const Root* root = &leaf;
    const Leaf* back = FastCast<const Leaf>(root);
    EXPECT_EQ(back, &leaf);
    EXPECT_EQ(FastCast<const Both>(root), nullptr);

    Both both;
    EXPECT_EQ(FastCast<Root>(&both), static_cast<Root*>(&both)); // a base: no lookup
    EXPECT_EQ(FastCast<Other>(&both), static_cast<Other*>(&both));
}

// Objects of one class answer yes and of another no, however they follow each other: the
// answer is kept per class, never per last object.
TEST(FastCastTest, ObjectsOfDifferentClassesInTurnKeepTheirOwnAnswers)
{
    std::vector<std::unique_ptr<Root>> objects;
    for (int i = 0; i < 64; ++i)
    {
        if (i % 3 == 0)
            objects.push_back(std::make_unique<Leaf>());
        else if (i % 3 == 1)
            objects.push_back(std::make_unique<Mid>());
        else
            objects.push_back(std::make_unique<Both>());
    }
    for (int round = 0; round < 3; ++round)
    {
        for (const auto& object : objects)
        {
            ASSERT_EQ(FastCast<Leaf>(object.get()), dynamic_cast<Leaf*>(object.get()));
            ASSERT_EQ(FastCast<Other>(object.get()), dynamic_cast<Other*>(object.get()));
        }
    }
}

// While a base's constructor runs, the object is still of the base's class: a cast from there
// says no, the same cast of the finished object says yes.
struct Probe;
struct Probed : Root
{
    Probed();
    bool leafDuringConstruction = true;
};
struct Probe : Probed
{
};
Probed::Probed()
{
    Root* self = this;
    leafDuringConstruction = FastCast<Probe>(self) != nullptr;
}

TEST(FastCastTest, AnObjectUnderConstructionIsOfItsBaseClass)
{
    Probe first;
    Root* root = &first;
    EXPECT_FALSE(first.leafDuringConstruction);
    EXPECT_EQ(FastCast<Probe>(root), &first);
    Probe second; // the finished class's answer is kept now; construction still says no
    EXPECT_FALSE(second.leafDuringConstruction);
}

// Each thread keeps its own answers: threads casting at once all get the right ones.
TEST(FastCastTest, ThreadsCastingAtOnceGetTheRightAnswers)
{
    Both both;
    Leaf leaf;
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                Root* a = static_cast<Mid*>(&both);
                Root* b = &leaf;
                for (int i = 0; i < 10000; ++i)
                {
                    if (FastCast<Other>(a) != static_cast<Other*>(&both) || FastCast<Other>(b) != nullptr ||
                        FastCast<Leaf>(b) != &leaf)
                        ++wrong[static_cast<std::size_t>(t)];
                }
            });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int count : wrong)
        EXPECT_EQ(count, 0);
}

} // namespace
