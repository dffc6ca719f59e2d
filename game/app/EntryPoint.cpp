#include "game/app/EntryPoint.h"

#include "engine/kernel/Application.h"
#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/CommandLine.h"
#include "engine/kernel/CrashHandler.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Plugins.h"
#include "engine/kernel/Shutdown.h"
#include "engine/render/Renderer.h"
#include "game/app/PluginSets.h"

using namespace Keystone;

EngineState StartEngine(const std::string& commandLine)
{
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

    // The renderer's shaders need shader model 2 at least in both stages.
    if (Renderer* renderer = dynamic_cast<Renderer*>(state.root->FindChild(Renderer::ClassKey)))
        if (renderer->GetCaps() != nullptr && renderer->GetCaps()->shaderModel < 2)
            FatalStartupError("Keystone", "Unsupported graphics card.");

    Scriptable::CloseRegistration();
    state.root->onRegister();
    state.root->onInit();
    if (HasCommandLineSwitch("-lowmem"))
        state.application->SetLowMemoryProfile(true);
    state.root->onAllPluginsInit();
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
    if (IsLogEnabled(kLogDebug))
        Log(kLogDebug, "Uninitializing Plugins...", kColourDebug);
    root->onUninit();
    root->onAllPluginsUninit();
    if (IsLogEnabled(kLogDebug))
        Log(kLogDebug, "All Plugins Uninitialized", kColourDebug);
    StopJobManager();
    root->Delete();
    SetCommandLine(std::string());
}

int RunEmbertide(int argc, const char* const* argv)
{
    EngineState state = StartEngine(JoinArguments(argc, argv));
    RunMainLoop(state.root, state.application);
    ShutdownEngine(state.root, true);
    return 0;
}
