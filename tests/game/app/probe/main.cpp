// ks-start-state-probe: prints what the process holds before the game starts, then starts the
// engine as the game does (StartEngine with the program's own arguments, so "-nosound" works
// as it does for the game), prints what the start built, shuts it down and prints what is left.
// Its first statement prints: nothing of the engine has run by then but the initialisers of the
// globals, so the first section is exactly what they built.
//
// Standard output only, one "== section ==" heading before each section's lines; the engine's
// log goes to standard error. The test compares the sections with tests/data/start-state.txt,
// the plugin tree with plugin-tree.txt and the creation trace with plugin-creation.txt.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/audio/SoundManagerAL.h"
#include "engine/audio/SoundManagerKA.h"
#include "engine/kernel/Application.h"
#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/Color.h"
#include "engine/kernel/CommandLine.h"
#include "engine/kernel/CrashHandler.h"
#include "engine/kernel/KernelLocks.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/PluginTreeDump.h"
#include "engine/kernel/Plugins.h"
#include "engine/kernel/Profiler.h"
#include "engine/kernel/Scriptable.h"
#include "engine/kernel/ValueType.h"
#include "engine/render/Renderer.h"
#include "engine/render/VertexFormats.h"
#include "engine/render/texture/DynamicTextures.h"
#include "game/actors/PowerUp.h"
#include "game/ai/AIRules.h"
#include "game/ai/NavGrid.h"
#include "game/ai/behaviors/Behavior.h"
#include "game/app/EntryPoint.h"
#include "game/combat/EffectEntity.h"
#include "game/flow/Checkpoint.h"
#include "game/flow/CreatureSpawner.h"
#include "game/frontend/GUIPause.h"
#include "game/frontend/menu/GUIMainMenu.h"
#include "game/map/Map.h"
#include "game/map/MapRoad.h"
#include "ui/fonts/IFontFT.h"
#include "ui/gui/GUIBase.h"

using namespace Keystone;

namespace
{

void Line(const std::string& text)
{
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
}

void Heading(const char* name)
{
    Line(std::string("== ") + name + " ==");
}

const char* YesNo(bool value)
{
    return value ? "yes" : "no";
}

// Free: nobody holds it, shares it or waits for it.
const char* LockState(const ICriticalSection& lock)
{
    return !lock.IsLocked() && lock.GetSharedCount() == 0 && lock.GetWaitingCount() == 0 ? "free" : "held";
}

// Every process-wide lock. Right after the start the loader
// threads and the job workers are running, and a font page, a GUI element, a dynamic texture or
// a scene object they are building holds its lock (for an object, the live list's) for a moment:
// that listing keeps to the locks no thread takes yet (`whileRunning` false leaves the others
// out). Before the entry point and after the shutdown no such thread exists, and every lock is
// listed.
void PrintLocks(bool whileRunning)
{
    struct Entry
    {
        const char* name;
        const ICriticalSection* lock;
        bool shownWhileRunning;
    };
    // The map's actor list and its registry by network id change together under one lock.
    const Entry locks[] = {
        {"plugin tree", &PluginTreeLock(), true},
        {"live list", &LiveListLock(), false},
        {"profiler", &Profiler::GetLock(), true},
        {"checkpoint registry", &Checkpoint::GetRegistryLock(), true},
        {"map actor list and registry", &Map::GetRegistryLock(), true},
        {"map roads", &MapRoad::GetQueueLock(), true},
        {"effects", &EffectPrototypes::GetLock(), true},
        {"path query", &NavPathLock(), true},
        {"sound (own library)", &SoundManagerKA::GetSoundLock(), true},
        {"sound (OpenAL)", &SoundManagerAL::GetSoundLock(), true},
        {"dynamic textures", &DynamicTexture::GetWriterLock(), false},
        {"GUI elements", &GUIBase::GetRegistryLock(), false},
        {"fonts", &IFontFT::GetAtlasLock(), false},
    };
    for (const Entry& entry : locks)
        if (!whileRunning || entry.shownWhileRunning)
            Line(std::string("lock ") + entry.name + ": " + LockState(*entry.lock));
    if (!whileRunning)
        Line(std::string("spin lock ground meshes: ") + (GroundMesh::IsQueueLocked() ? "held" : "free"));
}

std::string Words(const char* const* words, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += (i == 0 ? "" : " ") + std::string(words[i]);
    return text;
}

// "0x81: 103 (position normal tangent uv0 uv1)": a user layout's id, element set and elements.
std::string Layout(uint32_t type)
{
    char id[16];
    std::snprintf(id, sizeof(id), "0x%02X", type);
    const uint16_t flags = VertexFormats::GetVertexTypeFlags(type);
    std::string text = std::string(id) + ": " + std::to_string(flags) + " (";
    bool first = true;
    for (uint32_t bit = 1; bit <= 0x8000u; bit <<= 1)
    {
        if ((flags & bit) == 0)
            continue;
        const char* name = VertexFormats::GetElementName(static_cast<uint16_t>(bit));
        text += (first ? "" : " ") + std::string(name != nullptr ? name : "?");
        first = false;
    }
    return text + ")";
}

void PrintRootAndNodes()
{
    Line(std::string("plugin root: ") + (Plugins::GetRoot() != nullptr ? "present" : "none"));
    Line("live plugin nodes: " + std::to_string(PluginNode::GetLiveCount()));
}

void PrintBeforeTheEntryPoint()
{
    Heading("before the entry point");
    // The engine's switches and counters.
    Line(std::string("registration open: ") + YesNo(Scriptable::IsRegistrationOpen()));
    Line(std::string("release enabled: ") + YesNo(PluginNode::IsReleaseEnabled()));
    Line(std::string("shutdown mode: ") + YesNo(PluginNode::IsShutdownMode()));
    Line("next serial number: " + std::to_string(Scriptable::PeekNextSerial()));
    Line("vertex layouts: " + std::to_string(VertexFormats::GetUserVertexTypeCount()));
    Line("log threshold: " + std::to_string(GetLogThreshold()));
    // The constants.
    char white[64];
    std::snprintf(white, sizeof(white), "white from 0xFFFFFFFF: %g %g %g %g", kColorWhite.r, kColorWhite.g,
                  kColorWhite.b, kColorWhite.a);
    Line(white);
    Line("class keys: " + std::to_string(std::size(ClassKeys::kAll)));
    std::vector<const char*> typeNames;
    for (int32_t code = 0; code < kValueTypeNameCount; ++code)
        typeNames.push_back(GetValueTypeName(code));
    Line("value types: " + Words(typeNames.data(), typeNames.size()));
    Line("main-menu text keys: " + Words(MenuTextKeys, kMenuTextKeyCount));
    Line("pause text keys: " + Words(GUIPause::kPauseTextKeys, GUIPause::kPauseTextKeyCount));
    const std::string script = CreatureSpawner::kDefaultSpawnScript;
    std::size_t tabs = 0;
    std::size_t lines = 1;
    for (char c : script)
    {
        tabs += c == '\t';
        lines += c == '\n';
    }
    Line("default spawn script: " + std::to_string(script.size()) + " characters, " + std::to_string(lines) +
         " lines, " + std::to_string(tabs) + " tabs");
    // The objects built before the entry point.
    const MapRoadRenderer& roads = MapRoadRenderer::Get();
    Line("map-road renderer: render mask " + std::to_string(roads.m_RenderMask) + ", light mask " +
         std::to_string(roads.m_LightMask) + ", sort key " + std::to_string(roads.m_SortKey) +
         ", render scene " + (roads.m_Scene != nullptr ? "set" : "none"));
    Line(std::string("crash handler installed: ") + YesNo(IsCrashHandlerInstalled()));
    PrintLocks(false);
    // The empty containers.
    PrintRootAndNodes();
    Line("lifecycle plugins: " + std::to_string(Plugins::GetLifecyclePlugins().size()));
    Line("registered classes: " + std::to_string(Scriptable::GetClassCount()));
    Line("profiler sample names: " + std::to_string(Profiler::GetNameCount()));
    Line("display modes: " + std::to_string(Renderer::GetDisplayModeCount()));
    // The twelve records exist from the start, each with its names and effects empty.
    std::size_t filled = 0;
    for (int32_t index = 0; index < PowerUp::kCount; ++index)
    {
        const PowerUp::PowerUpInfo& info = PowerUp::GetDefinition(index);
        filled += !info.name.empty() || !info.startEffect.empty() || !info.extraName.empty() ||
                  !info.attachedEffects.empty();
    }
    Line("power-up records: " + std::to_string(PowerUp::kCount) +
         ", with names or effects: " + std::to_string(filled));
    Line("effect registry: " + std::to_string(EffectPrototypes::GetCount()) +
         ", pooled effects: " + std::to_string(EffectPrototypes::GetPooledCount()));
    Line("AI rule conditions: " + std::to_string(GetRuleCount()));
    Line("AI behaviours: " + std::to_string(GetBehaviorCount()));
    Line("checkpoints: " + std::to_string(Checkpoint::CopyRegistry().size()));
    Line("registered game actors: " + std::to_string(Map::CopyGameActors().size()));
    Line("queued map roads: " + std::to_string(MapRoad::GetQueuedCount()));
    Line("queued ground meshes: " + std::to_string(GroundMesh::GetQueuedKeys().size()));
    Line("GUI elements: " + std::to_string(GUIBase::GetLiveCount()));
}

void PrintAfterTheStart()
{
    Heading("after the start");
    Line(std::string("registration open: ") + YesNo(Scriptable::IsRegistrationOpen()));
    // The game's two shared layouts, registered by the start before anything draws, take the
    // first two ids; the ones materials register as they load come after them.
    Line("layout " + Layout(1 | kUserVertexTypeBit));
    Line("layout " + Layout(2 | kUserVertexTypeBit));
    Line(std::string("crash handler installed: ") + YesNo(IsCrashHandlerInstalled()));
    PrintLocks(true);
    PluginNode* application = Plugins::GetRoot()->FindChild(ClassKeys::Application);
    Line("application: " + (application != nullptr ? PluginClassName(application) : std::string("none")));
    // Every key filed in the tree has its class index (creation gives it one).
    std::size_t unindexed = 0;
    for (const PluginTreeEntry& entry : DumpPluginTree(Plugins::GetRoot()))
        unindexed += entry.depth > 0 && Scriptable::LookupClassIndex(entry.key.c_str()) < 0;
    Line("tree keys without a class index: " + std::to_string(unindexed));

    Heading("plugin tree");
    for (const PluginTreeEntry& entry : DumpPluginTree(Plugins::GetRoot()))
    {
        if (entry.depth == 0)
            continue;
        std::string line(static_cast<std::size_t>(entry.depth - 1) * 2, ' ');
        line += entry.key;
        if (entry.className != entry.key)
            line += " (" + entry.className + ")";
        Line(line);
    }
}

void PrintTrace(const std::vector<PluginCreation>& trace)
{
    Heading("creation trace");
    for (const PluginCreation& creation : trace)
        Line(creation.className + " " + creation.key + " " + creation.parentKey);
}

} // namespace

int main(int argc, char** argv)
{
    PrintBeforeTheEntryPoint();
    std::fflush(stdout);

    // The game's start (RunEmbertide) without its online client and log threshold: the probe
    // stays offline, and its log shows errors only.
    StartPluginCreationTrace();
    EngineState state = StartEngine(JoinArguments(argc, argv));
    const std::vector<PluginCreation> trace = StopPluginCreationTrace();
    PrintAfterTheStart();
    PrintTrace(trace);
    std::fflush(stdout);

    state.application->SetFrameCapEnabled(false);
    state.application->RequestQuit();
    RunMainLoop(state.root, state.application);
    ShutdownEngine(state.root, false);

    Heading("after the shutdown");
    PrintLocks(false);
    PrintRootAndNodes();
    return 0;
}
