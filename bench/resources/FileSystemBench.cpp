// Opening a stored archive entry: through FileSystem::Open with no loose files in the base folder
// and with 2,000 of them, and against reading the entry from the archive set directly. The open
// and the direct read are timed side by side in every iteration; the two opens are separate
// benchmarks, since the loose files, once written into the base folder, stay for the process.
#include "bench/support/BenchSupport.h"

#include <benchmark/benchmark.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Plugins.h"
#include "engine/resources/FileSystem.h"
#include "engine/resources/detail/ArchiveSet.h"

using namespace Keystone;

namespace
{

constexpr int kLooseFiles = 2000;
const char* const kEntry = "models/item.bin";

// A stored (uncompressed) archive with one entry of 1 KiB.
void WriteArchive(const std::filesystem::path& path)
{
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    static std::string content(1024, 'k');
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    const zip_int64_t index = zip_file_add(archive, kEntry, source, ZIP_FL_OVERWRITE);
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    if (zip_close(archive) != 0)
    {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::abort();
    }
}

class FileWorld
{
public:
    FileWorld()
    {
        SetLogThreshold(kLogError);
        m_folder = std::filesystem::temp_directory_path() / ("ks-bench-files-" + std::to_string(::getpid()));
        std::filesystem::remove_all(m_folder);
        std::filesystem::create_directories(m_folder / "base");
        WriteArchive(m_folder / "base" / "data.zip");
        Plugins::ResetForTests();
        Scriptable::ResetRegistryForTests();
        m_root = new Plugins();
        Plugins::SetRoot(m_root);
        std::filesystem::current_path(m_folder); // the file system starts in the working folder
        m_files = CreatePlugin<FileSystem>(m_root);
        Scriptable::CloseRegistration();
        m_files->onInit();
    }

    ~FileWorld() { std::filesystem::remove_all(m_folder); }

    FileSystem* Files() const { return m_files; }

    void AddLooseFiles()
    {
        if (m_looseAdded)
            return;
        m_looseAdded = true;
        for (int i = 0; i < kLooseFiles; ++i)
            std::ofstream(m_folder / "base" / ("loose" + std::to_string(i) + ".txt")) << i;
    }

private:
    std::filesystem::path m_folder;
    Plugins* m_root = nullptr;
    FileSystem* m_files = nullptr;
    bool m_looseAdded = false;
};

FileWorld& World()
{
    static FileWorld world;
    return world;
}

void OpenThroughFileSystem(benchmark::State& state)
{
    FileSystem* files = World().Files();
    for (auto _ : state)
    {
        File* file = files->Open(kEntry, 0);
        if (file == nullptr || file->GetLength() != 1024)
        {
            state.SkipWithError("entry not found");
            break;
        }
        file->Delete();
    }
}

// An open and a read each take a few microseconds: each side runs a batch of them between its
// clock reads, so that the clock's own cost does not weigh on either.
constexpr int kReadBatch = 64;

// FileSystem::Open against ArchiveSet::Read of the same entry, one batch each in every iteration
// (see MeasurePair), before any loose file is added. Each side counts the bytes it handed out.
void BM_OpenVsArchiveSetRead(benchmark::State& state)
{
    FileSystem* files = World().Files();
    Detail::ArchiveSet& archives = files->GetArchives();
    const std::string name = kEntry;
    double opened = 0.0, read = 0.0;
    bool failed = false;
    KeystoneBench::MeasurePair(
        state,
        [&]
        {
            for (int i = 0; i < kReadBatch; ++i)
            {
                File* file = files->Open(kEntry, 0);
                if (file == nullptr || file->GetLength() != 1024)
                {
                    failed = true;
                    return;
                }
                opened += double(file->GetLength());
                file->Delete();
            }
        },
        [&]
        {
            for (int i = 0; i < kReadBatch; ++i)
            {
                // Fresh memory for each read, as every open hands its caller.
                std::vector<std::uint8_t> content;
                if (!archives.Read(name, content) || content.size() != 1024)
                {
                    failed = true;
                    return;
                }
                read += double(content.size());
                benchmark::DoNotOptimize(content.data());
            }
        });
    if (failed)
        state.SkipWithError("entry not found");
    state.counters[KeystoneBench::kOursWork] = opened;
    state.counters[KeystoneBench::kBaselineWork] = read;
}

void BM_OpenArchivedNoLooseFiles(benchmark::State& state)
{
    OpenThroughFileSystem(state);
}

void BM_OpenArchivedWithLooseFiles(benchmark::State& state)
{
    World().AddLooseFiles();
    OpenThroughFileSystem(state);
}

// The order matters: the loose files are added before the last one.
BENCHMARK(BM_OpenVsArchiveSetRead)->UseManualTime()->Repetitions(KeystoneBench::kMinRepetitions);
BENCHMARK(BM_OpenArchivedNoLooseFiles)->Repetitions(KeystoneBench::kMinRepetitions);
BENCHMARK(BM_OpenArchivedWithLooseFiles)->Repetitions(KeystoneBench::kMinRepetitions);

} // namespace

int main(int argc, char** argv)
{
    return KeystoneBench::RunAndReport(
        argc, argv,
        {.ratios = {{"archived open, 2,000 loose files / none", "BM_OpenArchivedWithLooseFiles",
                     "BM_OpenArchivedNoLooseFiles", 1.2}},
         .counters = {{"FileSystem::Open of an archive entry / ArchiveSet::Read", "BM_OpenVsArchiveSetRead", "ratio",
                       1.3}}});
}
