// The demo level's shader cache shared between the whole-game tests. One warm-up run
// (tests/game/app/demo/DemoShaderWarmUpTest.cpp, ctest's setup entry of the demo tests) starts the
// demo, lets every variant the level asks for compile and keeps the cache its shutdown writes;
// every other game the tests start, in their own process (GameRuns) or in the test's, copies it
// into its own base folder before starting, so that glslang and SPIRV-Cross run once for the level
// instead of once per game. ctest names the file through KS_DEMO_SHADER_CACHE for every program
// that requires the warm-up; a test program run by hand (no variable, or no warm-up run) compiles
// everything as a new player's game does.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "engine/render/dx9/ShaderManagerDX.h"

namespace Keystone::Test
{

// The shared cache's path, empty where the tests run without one.
inline std::filesystem::path SharedDemoShaderCachePath()
{
    const char* path = std::getenv("KS_DEMO_SHADER_CACHE");
    return path != nullptr ? std::filesystem::path(path) : std::filesystem::path();
}

// Copies the shared cache into a game's base folder as the cache its last run wrote (what the
// shader manager reads as it starts); answers whether there was one to copy.
inline bool CopySharedDemoShaderCache(const std::filesystem::path& base)
{
    const std::filesystem::path shared = SharedDemoShaderCachePath();
    std::error_code error;
    if (shared.empty() || std::filesystem::file_size(shared, error) == 0 || error)
        return false;
    return std::filesystem::copy_file(shared, base / DX9::ShaderManagerDX::kCacheWriteFile,
                                      std::filesystem::copy_options::overwrite_existing, error) &&
           !error;
}

} // namespace Keystone::Test
