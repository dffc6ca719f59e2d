// The program's start-up, frame loop and shutdown, in the order the engine requires:
//  StartEngine: command line, signal handlers, root, the plugin sets, the application,
//    closing registration, onRegister and onInit of the lifecycle plugins, "-lowmem",
//    onAllPluginsInit, the game's start-up scripts (GameScripts.h);
//  RunMainLoop: frames until the application asks to quit and no scene load is running;
//  ShutdownEngine: onPreUninit, the watchdog, onUninit and onAllPluginsUninit, stopping the
//    job manager, and the shutdown sweep with its leak report.
// RunEmbertide does all three, with one line on standard error once the game runs (StartLine);
// main() returns its result.
#pragma once

#include <string>

namespace Keystone
{
class Application;
class Plugins;
} // namespace Keystone

struct EngineState
{
    Keystone::Plugins* root = nullptr;
    Keystone::Application* application = nullptr;
};

EngineState StartEngine(const std::string& commandLine);
void RunMainLoop(Keystone::Plugins* root, Keystone::Application* application);
void ShutdownEngine(Keystone::Plugins* root, bool startWatchdog);
// "Ember Tide <version>: base folder <path>, video <driver>, audio <output>; stop ...": what a
// user who started the game from a terminal needs to know that it runs and how to end it.
std::string StartLine();
int RunEmbertide(int argc, const char* const* argv);
