#include <gtest/gtest.h>

#include "tests/engine/geometry/SkinFixture.h"
#include "tests/support/Threads.h"

using namespace Keystone;
using SkinTest::SkinFixture;

// Loader threads load several skinned models at once: the library's process-wide loading mode,
// the file reads and the hardware-model builds must not step on each other.
TEST_F(SkinFixture, ModelsLoadOnSeveralThreadsAtOnce)
{
    constexpr int kThreads = 4;
    std::vector<SkinModelCal*> models;
    for (int t = 0; t < kThreads; ++t)
    {
        const std::string name = "chain/chain" + std::to_string(t) + ".txt";
        Write(name, SkinTest::ChainDescription());
        auto* model = static_cast<SkinModelCal*>(manager->CreateResource("SkinModel", name.c_str()));
        model->Set("File", SValue::FromString(name.c_str()));
        models.push_back(model);
    }
    Keystone::Test::RunOnThreads(kThreads, [&](int t) { models[std::size_t(t)]->onLoad(); });
    for (SkinModelCal* model : models)
    {
        ASSERT_TRUE(model->HasLod(0));
        EXPECT_EQ(model->GetAnimationCount(0), 2);
        EXPECT_EQ(model->GetHardwareMeshes(0).size(), 1u);
    }
    // Instances of one model made on several threads at once.
    std::vector<SkinModelInstanceCal*> instances;
    for (int t = 0; t < kThreads; ++t)
        instances.push_back(static_cast<SkinModelInstanceCal*>(models[0]->GetInstance()));
    Keystone::Test::RunOnThreads(kThreads, [&](int t) { instances[std::size_t(t)]->onLoad(); });
    for (SkinModelInstanceCal* instance : instances)
    {
        EXPECT_TRUE(instance->IsLoaded());
        EXPECT_NE(instance->GetCalModel(0), nullptr);
    }
}
