// RequestLoad on the main thread while the loader threads run (and load what is asked), against
// the same requests with the threads stopped. Each iteration times one batch of kBatch requests;
// the loads are finished and undone after it outside the timing. The two are separate benchmarks,
// not timed side by side: the loader's threads belong to the whole process, and starting and
// stopping them around every batch would time the running side against threads just woken.
#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>
#include <vector>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Plugins.h"
#include "engine/resources/Loadable.h"
#include "engine/resources/ResourceLoader.h"
#include "tests/engine/resources/ResourceTestAccess.h"

using namespace Keystone;

namespace
{

constexpr int kBatch = 256;

// Loads instantly.
class BenchLoadable : public ILoadable
{
    KS_PLUGIN_CLASS(BenchLoadable, "BenchLoadable")
    KS_PROTOTYPE(BenchLoadable)
};

class LoaderWorld
{
public:
    LoaderWorld()
    {
        SetLogThreshold(kLogError);
        Plugins::ResetForTests();
        Scriptable::ResetRegistryForTests();
        m_root = new Plugins();
        Plugins::SetRoot(m_root);
        m_loader = CreatePlugin<ResourceLoader>(m_root);
        CreatePlugin<BenchLoadable>(m_root);
        Scriptable::CloseRegistration();
        for (int i = 0; i < kBatch; ++i)
            m_items.push_back(static_cast<ILoadable*>(m_root->FindChild("BenchLoadable")->Create()));
    }

    ResourceLoader* Loader() const { return m_loader; }

    // Threads running as the engine starts them (their count follows the processors).
    void StartThreads()
    {
        m_loader->onInit();
        m_loader->SetLoadDelay(0);
    }
    void StopThreads() { m_loader->_StopThreads(); }

    // Times one batch of requests.
    double RequestBatch()
    {
        const auto start = std::chrono::steady_clock::now();
        for (ILoadable* item : m_items)
            item->RequestLoad();
        const auto end = std::chrono::steady_clock::now();
        return std::chrono::duration<double>(end - start).count();
    }

    // Finishes the batch (on this thread when no loader thread runs) and unloads it again.
    void Settle(bool threadsRunning)
    {
        if (threadsRunning)
        {
            while (!m_loader->IsLoadingFinished())
                std::this_thread::yield();
        }
        else
        {
            while (ResourceLoaderTestAccess::RunOneLoad(*m_loader, -1))
            {
            }
        }
        for (ILoadable* item : m_items)
            item->RequestUnload();
        m_loader->Update();
    }

private:
    Plugins* m_root = nullptr;
    ResourceLoader* m_loader = nullptr;
    std::vector<ILoadable*> m_items;
};

LoaderWorld& World()
{
    // Never destroyed: the process ends right after the report.
    static LoaderWorld* world = new LoaderWorld();
    return *world;
}

void Measure(benchmark::State& state, bool threadsRunning)
{
    LoaderWorld& world = World();
    if (threadsRunning)
        world.StartThreads();
    else
        world.StopThreads();
    world.Settle(threadsRunning);
    for (auto _ : state)
    {
        state.SetIterationTime(world.RequestBatch());
        world.Settle(threadsRunning);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_RequestLoadThreadsStopped(benchmark::State& state)
{
    Measure(state, false);
}
void BM_RequestLoadThreadsRunning(benchmark::State& state)
{
    Measure(state, true);
}

// Every figure is the time of one batch of kBatch requests. The timed batches are a small part
// of each iteration, so a short measuring time still counts thousands of them.
BENCHMARK(BM_RequestLoadThreadsStopped)
    ->UseManualTime()
    ->MinTime(0.1)
    ->Repetitions(KeystoneBench::kMinRepetitions);
BENCHMARK(BM_RequestLoadThreadsRunning)
    ->UseManualTime()
    ->MinTime(0.1)
    ->Repetitions(KeystoneBench::kMinRepetitions);

} // namespace

int main(int argc, char** argv)
{
    return KeystoneBench::RunAndReport(
        argc, argv,
        {.ratios = {
             {"RequestLoad, loader threads running / stopped", "BM_RequestLoadThreadsRunning",
              "BM_RequestLoadThreadsStopped", 5.0},
         }});
}
