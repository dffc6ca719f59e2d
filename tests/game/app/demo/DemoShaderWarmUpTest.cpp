// The warm-up run of the whole-game tests (ctest runs it once, as the setup entry of the others):
// the demo started from an empty user folder, the variants its first seconds of play ask for
// compiled, and the cache the game's shutdown writes kept where KS_DEMO_SHADER_CACHE names it
// (tests/support/DemoShaderCache.h). Run by hand it still checks that a played level leaves its
// cache behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "engine/render/Shader.h"
#include "engine/render/dx9/ShaderManagerDX.h"
#include "game/app/EntryPoint.h"
#include "tests/game/app/demo/DemoGameFixture.h"
#include "tests/support/DemoShaderCache.h"

namespace Keystone::Test
{
namespace
{

// Frames of play (none counted while shaders compile) before the variants asked for are taken as
// the level's: the walkers of the first wave are out and the hero has been drawn from every side
// the start shows.
constexpr int kShaderWarmUpFrames = 300;

class DemoShaderWarmUp : public DemoGameFixture
{
protected:
    DemoShaderWarmUp() : DemoGameFixture(20000) { readSharedShaders = false; }
};

TEST_F(DemoShaderWarmUp, TheDemoLevelsShadersAreCompiledOnceAndKeptForTheOtherGames)
{
    namespace fs = std::filesystem;
    // An old cache never outlives a failed warm-up: the games after it would read stale code.
    const fs::path shared = SharedDemoShaderCachePath();
    std::error_code ignored;
    if (!shared.empty())
        fs::remove(shared, ignored);

    EngineState state;
    ASSERT_NO_FATAL_FAILURE(StartDemo(state));
    int frames = 0;
    ASSERT_TRUE(RunUntil(state, [&] { return ++frames > kShaderWarmUpFrames && PendingShaderJobs().load() == 0; }))
        << "the level's shaders never finish building";
    auto* shaders = dynamic_cast<DX9::ShaderManagerDX*>(ShaderManager::Get());
    ASSERT_NE(shaders, nullptr);
    EXPECT_EQ(shaders->GetLoadedShaderCount(), 0) << "the warm-up starts from an empty cache";
    Quit(state);

    // The shutdown wrote every variant built into the base folder's cache.
    const fs::path written = folder.Path() / "base" / DX9::ShaderManagerDX::kCacheWriteFile;
    ASSERT_TRUE(fs::exists(written)) << written;
    EXPECT_GT(fs::file_size(written), 8u) << "the cache holds no variant";
    if (shared.empty())
        return;
    // Written beside and renamed over: a reader finds the whole file or none.
    fs::create_directories(shared.parent_path());
    const fs::path partial = shared.string() + ".part";
    fs::copy_file(written, partial, fs::copy_options::overwrite_existing);
    fs::rename(partial, shared);
    EXPECT_EQ(fs::file_size(shared), fs::file_size(written));
}

} // namespace
} // namespace Keystone::Test
