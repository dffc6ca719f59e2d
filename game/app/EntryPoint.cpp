#include "game/app/EntryPoint.h"

#include <cstdio>

#include "engine/audio/SoundManager.h"
#include "engine/kernel/Application.h"
#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/CommandLine.h"
#include "engine/kernel/CrashHandler.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Plugins.h"
#include "engine/kernel/Shutdown.h"
#include "engine/render/VertexFormats.h"
#include "engine/resources/FileSystem.h"
#include "engine/script/ScriptManager.h"
#include "game/app/GameScripts.h"
#include "game/app/PluginSets.h"
#include "game/net/NetworkManager.h"
#include "game/render/FiredMaterial.h"
#include "game/render/ParticleMaterial.h"
#include "platform/window/Window.h"

using namespace Keystone;

EngineState StartEngine(const std::string& commandLine)
{
    // The game's two shared vertex layouts take their ids before anything draws, so the ids
    // do not depend on which material loads first: the terrain and main material's, then the
    // particles'.
    VertexFormats::RegisterVertexType(FiredMaterial::kTerrainVertexMask);
    VertexFormats::RegisterVertexType(ParticleMaterial::kParticleVertexMask);
    SetCommandLine(commandLine);
    InstallCrashHandler();
    InstallQuitSignalHandlers();

    EngineState state;
    state.root = new Plugins();
    Plugins::SetRoot(state.root);

    RegisterEnginePlugins();
    RegisterPlugins(state.root);

    // The application is the root's direct child under its key; no deeper search.
    PluginNode* node = state.root->FindChild(ClassKeys::Application);
    state.application = node ? dynamic_cast<Application*>(node->Create()) : nullptr;
    if (state.application == nullptr)
        FatalStartupError("Keystone", "No application plugin was created.");

    Scriptable::CloseRegistration();
    state.root->onRegister();
    state.root->onInit();
    if (HasCommandLineSwitch("-lowmem"))
        state.application->SetLowMemoryProfile(true);
    state.root->onAllPluginsInit();
    // The game's own scripts, once the script globals exist and before any frame runs a level.
    LoadGameScripts(ScriptManager::Get());
    return state;
}

void RunMainLoop(Plugins* root, Application* application)
{
    while (!(application->IsQuitRequested() && root->GetSceneLoadCount() <= 0))
        root->Update();
}

void ShutdownEngine(Plugins* root, bool startWatchdog)
{
    root->onPreUninit();
    if (startWatchdog)
        StartShutdownWatchdog();
    Log(kLogDebug, "Uninitializing Plugins...", kColourDebug);
    root->onUninit();
    root->onAllPluginsUninit();
    Log(kLogDebug, "All Plugins Uninitialized", kColourDebug);
    StopJobManager();
    root->Delete();
    SetCommandLine(std::string());
}

std::string StartLine()
{
#ifdef KS_GAME_VERSION
    std::string line = "Ember Tide " KS_GAME_VERSION;
#else
    std::string line = "Ember Tide";
#endif
    const FileSystem* files = FileSystem::Get();
    line += ": base folder ";
    line += files != nullptr ? files->GetBasePath() : std::string("none");
    line += ", video ";
    line += Platform::GetVideoDriverName();
    line += ", audio ";
    const SoundManager* sound = SoundManager::Get();
    line += sound != nullptr ? sound->GetOutputName() : std::string("none");
    line += "; stop it by closing its window or with Ctrl+C (SIGINT) or SIGTERM";
    return line;
}

int RunEmbertide(int argc, const char* const* argv)
{
    // Someone starting the game from a terminal (a level designer trying a level) sees the
    // warnings as well as the errors: a navigation grid of the wrong size, an XML error in a
    // definitions or scene file, a terrain file too short. SetLogThreshold moves the line.
    SetLogThreshold(kLogWarning);
    // Online play: the running game starts its online client (test trees stay offline).
    NetworkManager::SetOnlineAtStart(true);
    EngineState state = StartEngine(JoinArguments(argc, argv));
    std::fprintf(stderr, "%s\n", StartLine().c_str());
    RunMainLoop(state.root, state.application);
    ShutdownEngine(state.root, true);
    return 0;
}
