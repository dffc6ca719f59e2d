/*
 * Runs the file system plugin over real temporary folders, from opening and saving files to the
 * reuse of ended ones. Tests first lay out loose files and archives below the base folder, then
 * mount, because archives are picked up in onInit. Open looks for a loose file, then goes through
 * the archives with the later one first. A file that is ended goes back into the stock of the
 * source that made it, and a later Open can hand the same object out again. Teardown runs onUninit
 * before the plugin tree is destroyed.
 */
#include "engine/resources/FileSystem.h"
#include "engine/kernel/CreatePlugin.h"
#include "engine/resources/FilePak.h"
#include "engine/resources/XML.h"
#include "engine/resources/detail/ArchiveSet.h"

#include "ZipWriter.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PluginTree.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Keystone::Test
{

namespace
{

// A null file becomes a marker text, so a failed open shows up as a mismatch and not as a crash.
// The data is taken by length and without Read, so zero bytes survive and the read position does
// not move.
std::string Content(const File* file)
{
    if (!file)
        return "<null>";
    return std::string(reinterpret_cast<const char*>(file->GetData()), file->GetLength());
}

// A start folder with a base folder below it; the file system is made once the test has put
// its files in place.
class FileSystemTest : public ::testing::Test
{
protected:
    std::filesystem::path Base() const { return m_start.Path() / "base"; }
    void Mount()
    {
        m_root = std::make_unique<ScopedPluginTree>();
        m_fs = CreatePlugin<FileSystem>(m_root->Root());
        // A failed assertion leaves only Mount and not the test that called it, which is why
        // MountArchive checks m_fs again.
        ASSERT_NE(m_fs, nullptr);
        m_fs->onInit();
    }
    // Mounts the file system over one archive "a.zip" of the entries; its archive source (whose
    // stock of ended files the tests watch), or null.
    File* MountArchive(const std::vector<std::pair<std::string, std::string>>& entries)
    {
        // The file system would make the base folder itself, but only on mounting, and the archive
        // has to be in it before that.
        std::filesystem::create_directories(Base());
        WriteZip(Base() / "a.zip", entries);
        Mount();
        // The ZFile child is the prototype that files from archives are made from, so its spare
        // count is the one that changes when such a file ends.
        return m_fs != nullptr ? dynamic_cast<File*>(m_fs->FindChild(ZFile::ClassKey)) : nullptr;
    }
    void TearDown() override
    {
        // onUninit needs a living plugin, so it runs before the tree is reset. A test that has
        // already stopped or deleted the file system sets m_fs to null to skip this call.
        if (m_fs)
            m_fs->onUninit();
        m_fs = nullptr;
        m_root.reset();
    }

    // Declared before the tree and therefore destroyed after it, so the folder outlasts the
    // plugins that work in it.
    TempFolder m_start;
    std::unique_ptr<ScopedPluginTree> m_root;
    // Owned by the plugin tree; this pointer is only for access and is never deleted through the
    // fixture's teardown.
    FileSystem* m_fs = nullptr;
};

} // namespace

TEST_F(FileSystemTest, CreatesTheBaseFolderAndLeavesTheWorkingFolderAlone)
{
    const std::filesystem::path before = std::filesystem::current_path();
    Mount();
    EXPECT_EQ(m_fs->GetBasePath(), m_start.Str() + "/base/");
    EXPECT_TRUE(std::filesystem::is_directory(Base()));
    EXPECT_EQ(std::filesystem::current_path(), before);
    EXPECT_EQ(FileSystem::Get(), m_fs);
    // The shutdown is done by hand here, because Get() can only be checked for null after the tree
    // has destroyed the plugin.
    m_fs->onUninit();
    m_fs = nullptr;
    m_root.reset();
    EXPECT_EQ(FileSystem::Get(), nullptr);
}

TEST_F(FileSystemTest, LooseFileBeatsArchiveAndLaterArchiveBeatsEarlier)
{
    std::filesystem::create_directories(Base());
    WriteAll(Base() / "scripts" / "main.lua", "loose");
    WriteZip(Base() / "a.pak",
             {{"scripts/main.lua", "archive a"}, {"both.txt", "a"}, {"only_a.txt", "only a"}});
    WriteZip(Base() / "b.pak", {{"scripts/main.lua", "archive b"}, {"both.txt", "b"}});
    Mount();
    // The three names cover the search order: one is loose and in both archives, one is in both
    // archives, and one is only in the earlier archive, so the search has to go on past b.pak.
    EXPECT_EQ(Content(FilePtr(m_fs->Open("scripts/main.lua", 0)).get()), "loose");
    EXPECT_EQ(Content(FilePtr(m_fs->Open("both.txt", 0)).get()), "b");
    EXPECT_EQ(Content(FilePtr(m_fs->Open("only_a.txt", 0)).get()), "only a");
}

TEST_F(FileSystemTest, MixedCaseNamesFindLowerCaseEntriesAndMixedCaseLooseFiles)
{
    std::filesystem::create_directories(Base());
    // The second entry is stored with a backslash and capitals, yet is found below as
    // "models/crate.obj". Entry names are therefore normalised as well as the names asked for.
    WriteZip(Base() / "data.zip", {{"textures/wall.dds", "dds"}, {"Models\\Crate.OBJ", "obj"}});
    WriteAll(Base() / "Scenes" / "Farm" / "Level1.XML", "<scene/>");
    Mount();
    EXPECT_EQ(Content(FilePtr(m_fs->Open("Textures\\Wall.DDS", 0)).get()), "dds");
    EXPECT_EQ(Content(FilePtr(m_fs->Open("models/crate.obj", 0)).get()), "obj");
    EXPECT_EQ(Content(FilePtr(m_fs->Open("scenes/farm/level1.xml", 0)).get()), "<scene/>");
    EXPECT_EQ(Content(FilePtr(m_fs->Open("SCENES\\FARM\\level1.xml", 0)).get()), "<scene/>");
    EXPECT_TRUE(m_fs->Exists("scenes/farm/level1.xml"));
}

// A false answer from Exists does not mean that Open will fail: packed.txt is in the archive and
// still reported as missing here.
TEST_F(FileSystemTest, ExistsLooksAtLooseFilesOnly)
{
    std::filesystem::create_directories(Base());
    WriteAll(Base() / "loose.txt", "x");
    WriteZip(Base() / "a.zip", {{"packed.txt", "y"}});
    Mount();
    EXPECT_TRUE(m_fs->Exists("loose.txt"));
    EXPECT_TRUE(m_fs->Exists(".\\LOOSE.TXT"));
    EXPECT_FALSE(m_fs->Exists("packed.txt"));
    EXPECT_FALSE(m_fs->Exists("missing.txt"));
    // An empty name passes the name rules but names no file.
    EXPECT_FALSE(m_fs->Exists(""));
}

TEST_F(FileSystemTest, EmptyLooseFileFallsThroughToTheArchives)
{
    std::filesystem::create_directories(Base());
    WriteAll(Base() / "empty.txt", "");
    WriteAll(Base() / "nowhere.txt", "");
    WriteZip(Base() / "a.zip", {{"empty.txt", "from archive"}});
    Mount();
    EXPECT_EQ(Content(FilePtr(m_fs->Open("empty.txt", 0)).get()), "from archive");
    LogCapture log;
    // A loose file of zero length counts as not found. With no archive entry to fall back on, the
    // result is null and the miss is logged.
    EXPECT_EQ(FilePtr(m_fs->Open("nowhere.txt", 0)), nullptr);
    EXPECT_EQ(FilePtr(m_fs->Open("scripts", 0)), nullptr);
    EXPECT_TRUE(log.Contains("Info: File not found: nowhere.txt"));
}

TEST_F(FileSystemTest, DataNamesCannotLeaveTheBaseFolder)
{
    // These files really exist outside the base, so a null result below shows a refusal and not a
    // missing file.
    WriteAll(m_start.Path() / "outside.txt", "private");
    WriteAll(m_start.Path() / "config.xml", "<config/>");
    Mount();
    LogCapture log;
    const std::string absolute = m_start.Str() + "/outside.txt";
    for (const char* name :
         {"../outside.txt", "..\\outside.txt", "scenes/../../outside.txt", absolute.c_str()})
    {
        // Cleared for each name, so that every one of them has to log its own refusal.
        log.Clear();
        EXPECT_EQ(FilePtr(m_fs->Open(name, 0)), nullptr) << name;
        EXPECT_FALSE(m_fs->Exists(name)) << name;
        EXPECT_TRUE(log.Contains("->ERROR: Refused data name")) << name;
        // A bare File opened without the file system applies the same rule, and it reports failure
        // by staying empty.
        FilePtr direct(PluginNode::MakePrototypeObject<File>());
        direct->Open(name, 0);
        EXPECT_EQ(direct->GetLength(), 0u) << name;
    }
    // The engine's own files may live outside and keep their letter case.
    EXPECT_EQ(Content(FilePtr(m_fs->Open("../config.xml", kFileEnginePath)).get()), "<config/>");
    EXPECT_EQ(Content(FilePtr(m_fs->Open((m_start.Str() + "/config.xml").c_str(), kFileEnginePath)).get()),
              "<config/>");
    EXPECT_TRUE(m_fs->Exists("../config.xml", kFileEnginePath));
}

TEST_F(FileSystemTest, MemoryReadsStopAtTheEndAndReportWhatTheyCopied)
{
    std::filesystem::create_directories(Base());
    WriteAll(Base() / "ten.bin", "0123456789");
    Mount();
    FilePtr file(m_fs->Open("ten.bin", 0));
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(file->IsStream());
    char buffer[32] = {};
    // Ten bytes in all: the first read takes 4, the request for 100 gets the remaining 6, and the
    // next one gets 0.
    EXPECT_EQ(file->Read(4, buffer), 4);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    EXPECT_EQ(file->Read(100, buffer), 6);
    EXPECT_EQ(std::string(buffer, 6), "456789");
    EXPECT_EQ(file->Read(1, buffer), 0);

    struct Step
    {
        std::int32_t offset;
        int origin;
        std::uint32_t position;
    };
    // Origins are 0 for the start, 1 for the current position and 2 for the end. The steps build
    // on each other: 3, then 3 + 2 = 5, then 10 - 1 = 9. A position past the end is kept as 50,
    // while 50 - 80 is held at 0.
    for (const Step& step : {Step{3, 0, 3}, Step{2, 1, 5}, Step{-1, 2, 9}, Step{50, 0, 50}, Step{-80, 1, 0}})
    {
        EXPECT_EQ(file->Seek(step.offset, step.origin), 0);
        EXPECT_EQ(file->Tell(), step.position);
    }
    file->Seek(8, 0);
    file->Seek(1, 7); // an unknown origin leaves the position alone
    EXPECT_EQ(file->Read(10, buffer), 2);
    // A position beyond the end is allowed, but reading there has to copy nothing.
    file->Seek(50, 0);
    EXPECT_EQ(file->Read(10, buffer), 0);
}

TEST_F(FileSystemTest, StreamModeReadsFromTheOpenFile)
{
    std::filesystem::create_directories(Base());
    WriteAll(Base() / "stream.bin", "abcdefgh");
    Mount();
    FilePtr file(m_fs->Open("stream.bin", kFileStream));
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(file->IsStream());
    EXPECT_EQ(file->GetLength(), 8u);
    char buffer[16];
    // Three back from the end of 8 bytes is position 5, which leaves "fgh" for a request of 16.
    EXPECT_EQ(file->Seek(-3, 2), 0);
    EXPECT_EQ(file->Tell(), 5u);
    EXPECT_EQ(file->Read(16, buffer), 3);
    EXPECT_EQ(std::string(buffer, 3), "fgh");
}

TEST_F(FileSystemTest, CompressedFilesRoundTripFromLooseFilesAndArchives)
{
    std::filesystem::create_directories(Base());
    // The numbers repeat every 97 entries, so the text compresses well and the size check below
    // has a wide margin.
    std::string heights;
    for (int i = 0; i < 5000; ++i)
        heights += std::to_string(i % 97) + ";";
    WriteAll(Base() / "maps" / "Farm.raw", heights);
    Mount();
    // The source is found whatever its letter case, while the output name keeps the case it is
    // given.
    ASSERT_TRUE(m_fs->SaveCompressed("maps/farm.raw", "maps/Farm.hmap", 9));
    ASSERT_TRUE(std::filesystem::exists(Base() / "maps" / "Farm.hmap"));
    const std::string packed = ReadAll(Base() / "maps" / "Farm.hmap");
    EXPECT_LT(packed.size(), heights.size());

    FilePtr loose(m_fs->OpenCompressed("maps/farm.hmap", 0));
    ASSERT_NE(loose, nullptr);
    EXPECT_EQ(Content(loose.get()), heights);

    // The same bytes served from an archive.
    m_fs->onUninit();
    WriteZip(Base() / "terrain.pak", {{"terrain/farm.hmap", packed}});
    m_fs->onInit();
    EXPECT_EQ(Content(FilePtr(m_fs->OpenCompressed("terrain/farm.hmap", 0)).get()), heights);

    ASSERT_TRUE(m_fs->SaveCompressedBuffer("0123456789", 10, "ten.cmp", 1));
    FilePtr ten(m_fs->OpenCompressed("ten.cmp", 0));
    EXPECT_EQ(ten->GetLength(), 10u);
}

TEST_F(FileSystemTest, MissingOrDamagedCompressedFilesGiveAnEmptyFile)
{
    std::filesystem::create_directories(Base());
    // Too short to be a valid compressed file, so opening it has to end with a logged error and
    // not with a read past its end.
    WriteAll(Base() / "short.cmp", "\x05\x00");
    // The explicit length makes the string take exactly these four bytes; the text after them
    // cannot be unpacked.
    WriteAll(Base() / "lying.cmp", std::string("\xff\xff\xff\x7f", 4) + "not zlib at all");
    Mount();
    LogCapture log;
    FilePtr missing(m_fs->OpenCompressed("missing.cmp", 0));
    // Unlike Open, OpenCompressed returns an empty file instead of null on failure, so callers
    // have to look at the length.
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->GetLength(), 0u);
    // The whole log is compared: a missing file gives this one line and no error about damaged
    // data as well.
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"Info: File not found: missing.cmp"});
    for (const char* name : {"short.cmp", "lying.cmp"})
    {
        log.Clear();
        FilePtr file(m_fs->OpenCompressed(name, 0));
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->GetLength(), 0u);
        EXPECT_TRUE(log.Contains("->ERROR: Compressed file")) << name;
    }
}

TEST_F(FileSystemTest, SavingCompressedDataReportsFailures)
{
    std::filesystem::create_directories(Base());
    WriteAll(Base() / "source.txt", "content");
    Mount();
    LogCapture log;
    // Saving does not create missing folders, so the output cannot be opened.
    EXPECT_FALSE(m_fs->SaveCompressed("source.txt", "no_such_folder/out.cmp", 6));
    EXPECT_TRUE(log.Contains("ERROR: cannot open output file '" + m_fs->GetBasePath() +
                             "no_such_folder/out.cmp' for writting."));
    // Output names are bound to the base folder just as input names are.
    EXPECT_FALSE(m_fs->SaveCompressed("source.txt", "../escape.cmp", 6));
    EXPECT_FALSE(std::filesystem::exists(m_start.Path() / "escape.cmp"));
    EXPECT_FALSE(m_fs->SaveCompressed("missing.txt", "out.cmp", 6));
    // When the source is missing, no empty output may be left behind.
    EXPECT_FALSE(std::filesystem::exists(Base() / "out.cmp"));
    EXPECT_FALSE(m_fs->SaveCompressedBuffer("x", 1, "/nonexistent/folder/x.cmp", 6));
    // zlib levels end at 9, so 42 makes the compression fail.
    EXPECT_FALSE(m_fs->SaveCompressed("source.txt", "bad_level.cmp", 42));
}

TEST_F(FileSystemTest, PathsTheEngineChoosesLandBelowTheBaseFolder)
{
    Mount();
    // EnginePath only joins: a ".." stays in the path unresolved, and an absolute path comes back
    // as it is.
    EXPECT_EQ(FileSystem::EnginePath("shadercache_tmp.bin"), m_fs->GetBasePath() + "shadercache_tmp.bin");
    EXPECT_EQ(FileSystem::EnginePath("../GAME_CRASH-x.txt"), m_fs->GetBasePath() + "../GAME_CRASH-x.txt");
    EXPECT_EQ(FileSystem::EnginePath("/abs/x.bin"), "/abs/x.bin");

    // Written from another working folder, the files still land in the base folder.
    TempFolder elsewhere;
    EXPECT_TRUE(m_fs->SaveCompressedBuffer("abc", 3, "out.cmp", 6));
    EXPECT_TRUE(std::filesystem::exists(Base() / "out.cmp"));
    IXML xml;
    ITiXMLDoc* document = xml.CreateDocument("resources/saved.xml");
    // Created after the document but before Save, which needs the folder to exist.
    std::filesystem::create_directories(Base() / "resources");
    ASSERT_TRUE(document->Save());
    xml.CloseDocument(document);
    EXPECT_TRUE(std::filesystem::exists(Base() / "resources" / "saved.xml"));
    // elsewhere is the working folder at this point, so a name resolved against it and not against
    // the base would have left a file here.
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.Path()));
}

TEST_F(FileSystemTest, AnEndedFileComesBackFromItsSourceAsANewOne)
{
    File* source = MountArchive({{"first.txt", "first"}, {"second.txt", "second!"}});
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->GetSpareCount(), 0u);

    // The lines up to Delete change what a used file carries along: position, names, locals,
    // priority and the storeable flag. The checks on the second file then show that each is back
    // at its starting value.
    File* first = m_fs->Open("first.txt", 0);
    ASSERT_NE(first, nullptr);
    const std::uint32_t firstSerial = first->GetSerial();
    char buffer[2];
    first->Read(2, buffer);
    first->SetName("renamed");
    first->SetTypeName("retyped");
    first->GetLocals().Set("mark", SValue::FromInt(7));
    // Shares the table with the file. Reuse must therefore give the file a new table; emptying the
    // old one in place would wipe it for this holder too.
    const StructValue heldLocals = first->GetLocals(); // another holder of the same table
    first->SetUpdatePriority(5);
    first->SetStoreable(false);
    const std::size_t live = PluginNode::GetLiveCount();
    first->Delete();
    EXPECT_EQ(source->GetSpareCount(), 1u);
    EXPECT_EQ(PluginNode::GetLiveCount(), live); // kept, not destroyed

    File* second = m_fs->Open("second.txt", 0);
    // The same object returns for a different name, so a pointer kept from before says nothing
    // about which file it is. The serial number is what changes with each use.
    ASSERT_EQ(second, first);
    EXPECT_EQ(source->GetSpareCount(), 0u);
    EXPECT_NE(second->GetSerial(), firstSerial);
    EXPECT_EQ(Content(second), "second!");
    EXPECT_EQ(second->GetPosition(), 0u);
    EXPECT_EQ(second->GetFlags(), 0u);
    EXPECT_EQ(second->GetName(), "ZFile");
    EXPECT_EQ(second->GetTypeName(), "ZFile");
    EXPECT_EQ(second->GetLocals().Count(), 0u);
    EXPECT_EQ(heldLocals.Count(), 1u); // the other holder's table is left as it was
    EXPECT_EQ(second->GetUpdatePriority(), 0);
    EXPECT_TRUE(second->IsStoreable());
    EXPECT_TRUE(second->IsInitialised());
    EXPECT_FALSE(second->IsDeleted());
    // The reused file starts with a single reference, as a new one does, so the Delete below can
    // send it back to the stock.
    EXPECT_EQ(second->GetRefCount(), 1);
    second->Delete();
}

TEST_F(FileSystemTest, AKeptStreamFileIsClosedAndComesBackInMemoryMode)
{
    std::filesystem::create_directories(Base());
    WriteAll(Base() / "stream.bin", "abcdefgh");
    WriteAll(Base() / "memory.bin", "xyz");
    Mount();
    File* stream = m_fs->Open("stream.bin", kFileStream);
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(stream->IsStream());
    // Ending the file has to close the open handle and clear the stream mode. The object is reused
    // just below, and a leftover mode would make Read go to the old file.
    stream->Delete();
    FilePtr memory(m_fs->Open("memory.bin", 0));
    ASSERT_EQ(memory.get(), stream);
    EXPECT_FALSE(memory->IsStream());
    EXPECT_EQ(Content(memory.get()), "xyz");
    char buffer[8];
    EXPECT_EQ(memory->Read(8, buffer), 3);
}

TEST_F(FileSystemTest, AFileSomeoneElseHoldsIsNotKept)
{
    File* source = MountArchive({{"held.txt", "held"}});
    ASSERT_NE(source, nullptr);
    const std::size_t live = PluginNode::GetLiveCount();
    File* file = m_fs->Open("held.txt", 0);
    ASSERT_NE(file, nullptr);
    // The extra reference makes Delete mark the file as deleted without putting it in the stock,
    // since a reused object would change its content under the holder.
    file->AddRef();
    file->Delete();
    EXPECT_EQ(source->GetSpareCount(), 0u);
    EXPECT_TRUE(file->IsDeleted());
    EXPECT_EQ(Content(file), "held"); // the holder still reads it
    file->Release();
    // Releasing the last reference destroys the file, so the count is back to what it was before
    // the open.
    EXPECT_EQ(PluginNode::GetLiveCount(), live);
    FilePtr again(m_fs->Open("held.txt", 0));
    EXPECT_NE(again, nullptr);
    EXPECT_EQ(Content(again.get()), "held");
}

TEST_F(FileSystemTest, TheStockOfEndedFilesIsBoundedAndGoesWithTheFileSystem)
{
    File* source = MountArchive({{"many.txt", "many"}});
    ASSERT_NE(source, nullptr);
    const std::size_t live = PluginNode::GetLiveCount();
    std::vector<File*> files;
    // All files are held open at the same time, so none can be served from the stock and each one
    // is a new object.
    for (std::size_t i = 0; i < File::kMaxSpares + 3; ++i)
    {
        files.push_back(m_fs->Open("many.txt", 0));
        ASSERT_NE(files.back(), nullptr);
    }
    EXPECT_EQ(PluginNode::GetLiveCount(), live + File::kMaxSpares + 3);
    for (File* file : files)
        file->Delete();
    // The stock fills up to its limit and the three files beyond it are destroyed.
    EXPECT_EQ(source->GetSpareCount(), File::kMaxSpares);
    EXPECT_EQ(PluginNode::GetLiveCount(), live + File::kMaxSpares);
    // The file system lets its sources' stocks go when it stops.
    m_fs->onUninit();
    EXPECT_EQ(source->GetSpareCount(), 0u);
    EXPECT_EQ(PluginNode::GetLiveCount(), live);
    // onUninit has already run, so the fixture's teardown must not call it again. The tree still
    // owns the plugin.
    m_fs = nullptr;
}

TEST_F(FileSystemTest, AFileEndedAfterItsSourceIsGoneIsDestroyedAsAnyOther)
{
    std::filesystem::create_directories(Base());
    WriteZip(Base() / "a.zip", {{"late.txt", "late"}});
    Mount();
    // Two files from the same archive: one is ended before its source goes, the other after.
    File* kept = m_fs->Open("late.txt", 0);
    File* late = m_fs->Open("late.txt", 0);
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(late, nullptr);
    const std::size_t live = PluginNode::GetLiveCount();
    kept->Delete(); // in the stock when its source goes
    EXPECT_EQ(PluginNode::GetLiveCount(), live);
    // The file system and its sources go, the tree stays: the kept file goes with its source.
    m_fs->Delete();
    m_fs = nullptr;
    const std::size_t afterSources = PluginNode::GetLiveCount();
    // The kept file alone would lower the count by one. It has to fall further, because the file
    // system and its sources are gone too, while the late file still counts.
    EXPECT_LT(afterSources, live - 1);
    // The late file is destroyed, not kept (the sanitizer sees any access to what is gone).
    EXPECT_EQ(Content(late), "late");
    late->Delete();
    // Exactly one object fewer: with its source gone, the late file has no stock to go to.
    EXPECT_EQ(PluginNode::GetLiveCount(), afterSources - 1);
}

TEST_F(FileSystemTest, FilesOpenedAndEndedOnManyThreadsKeepTheirOwnContent)
{
    std::filesystem::create_directories(Base());
    WriteAll(Base() / "loose.txt", "loose");
    WriteZip(Base() / "a.zip", {{"one.txt", "one"}, {"two.txt", "two two"}});
    Mount();
    // As in the running engine, the classes are declared before other threads make objects.
    Scriptable::CloseRegistration();
    constexpr int kThreads = 4;
    // Each thread writes only its own element and the sums are read after the joins, so no lock is
    // needed.
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back(
            [this, t, &wrong]
            {
                const char* names[] = {"one.txt", "two.txt", "loose.txt"};
                const char* contents[] = {"one", "two two", "loose"};
                for (int i = 0; i < 300; ++i)
                {
                    // The offset t makes the threads start on different files: thread 0 opens
                    // one.txt while thread 1 opens two.txt. Objects thus pass between threads with
                    // changing content.
                    const int which = (i + t) % 3;
                    File* file = m_fs->Open(names[which], 0);
                    // A failed open gives the marker text from Content and so counts as wrong too.
                    if (Content(file) != contents[which])
                        ++wrong[t];
                    if (file != nullptr)
                        file->Delete();
                }
            });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

TEST(FileSystemStart, ARelativeStartFolderIsMadeAbsoluteAndNeverNests)
{
    TempFolder start;
    for (int run = 0; run < 3; ++run)
    {
        // Built directly, without a plugin tree. If the constructor changed the working folder,
        // the second run would resolve "games/one" inside the first one's folder and the path
        // would grow.
        FileSystem files("games/one");
        EXPECT_EQ(files.GetBasePath(), start.Str() + "/games/one/base/") << run;
        EXPECT_EQ(std::filesystem::current_path(), start.Path()) << run;
    }
    FileSystem here;
    EXPECT_EQ(here.GetBasePath(), start.Str() + "/base/");
    EXPECT_FALSE(std::filesystem::exists(start.Path() / "base" / "base"));
}

TEST_F(FileSystemTest, PasswordIsAnEmptySetting)
{
    Mount();
    EXPECT_EQ(m_fs->GetPassword(), "");
    m_fs->SetPassword("abc");
    EXPECT_EQ(m_fs->GetPassword(), "abc");
    // Null is taken as an empty password, so GetPassword never has to give back null here.
    m_fs->SetPassword(nullptr);
    EXPECT_EQ(m_fs->GetPassword(), "");
}

TEST(FileSystemPlugins, JoinTheTreeAndRunThroughTheLifecycle)
{
    TempFolder start;
    std::filesystem::create_directories(start.Path() / "base");
    WriteZip(start.Path() / "base" / "data.pak", {{"resources/a.xml", "<A Value=\"3\"/>"}});
    ScopedPluginTree root;
    // The XML plugin is created first on purpose for the order check below: the lifecycle list
    // goes by update priority, so the file system with -50 comes before it with 0.
    auto* xml = CreatePlugin<IXML>(root.Root());
    auto* fs = CreatePlugin<FileSystem>(root.Root());
    ASSERT_NE(xml, nullptr);
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(IXML::Get(), xml);
    EXPECT_EQ(FileSystem::Get(), fs);

    EXPECT_STREQ(fs->GetClassName(), "FileSystem");
    EXPECT_STREQ(fs->GetDescription(), "FileSystemBase");
    EXPECT_EQ(fs->GetPluginKind(), kPluginKindLifecycle);
    EXPECT_EQ(fs->GetUpdatePriority(), -50);
    EXPECT_STREQ(xml->GetDescription(), "XML Interface");
    EXPECT_EQ(xml->GetPluginKind(), kPluginKindLifecycle);
    EXPECT_EQ(xml->GetUpdatePriority(), 0);
    std::vector<std::string> keys;
    for (const auto& [key, child] : fs->GetChildren())
    {
        keys.push_back(key);
        EXPECT_EQ(child->GetPluginKind(), kPluginKindPassive) << key;
    }
    // The children come out sorted by key, not in the order they were created.
    EXPECT_EQ(keys, (std::vector<std::string>{"File", "FilePak", "ZFile"}));
    EXPECT_STREQ(fs->FindChild("File")->GetDescription(), "FileBase");
    EXPECT_STREQ(fs->FindChild("ZFile")->GetDescription(), "ZFile");
    EXPECT_STREQ(fs->FindChild("FilePak")->GetDescription(), "FilePak");

    // onRegister fills the lifecycle list. Registration is closed after that and before onInit, so
    // that objects made later already have complete class declarations.
    root.Root()->onRegister();
    const auto& lifecycle = Plugins::GetLifecyclePlugins();
    ASSERT_EQ(lifecycle.size(), 2u);
    EXPECT_EQ(lifecycle[0], fs);
    EXPECT_EQ(lifecycle[1], xml);
    Scriptable::CloseRegistration();
    root.Root()->onInit();

    // The document is found in the archive as "resources/a.xml" despite the capitals. It is left
    // open, so that the shutdown below has something to close.
    ITiXMLDoc* document = xml->OpenDocument("Resources/A.xml");
    const std::int32_t none = 0;
    EXPECT_EQ(document->FirstChildElement("A")->GetAttributeInt("Value", none), 3);
    // File objects made after registration closed are named after their class.
    FilePtr file(fs->Open("resources/a.xml", 0));
    ASSERT_NE(file, nullptr);
    EXPECT_STREQ(file->GetClassName(), "ZFile");
    EXPECT_EQ(file->GetName(), "ZFile");

    root.Root()->onUninit();
    // Shutting down the tree closes the document and lets the archives go, without the test having
    // closed either.
    EXPECT_EQ(xml->GetOpenCount(), 0u);
    EXPECT_EQ(fs->GetArchives().GetArchiveCount(), 0u);
}

TEST(FileSystemPlugins, FilePakPrototypeGivesToolsTheirOwnArchive)
{
    TempFolder start;
    ScopedPluginTree root;
    ASSERT_NE(CreatePlugin<FileSystem>(root.Root()), nullptr);
    // Each call makes a new object from the prototype, so the two hold separate archives. They
    // belong to the caller, which has to end them with Delete.
    FilePak* writer = FindPlugin<FilePak>();
    FilePak* reader = FindPlugin<FilePak>();
    ASSERT_NE(writer, nullptr);
    ASSERT_NE(writer, reader);

    // A null name and an archive that does not exist yet are both turned down by the return value.
    EXPECT_FALSE(writer->OpenForReading(nullptr, nullptr));
    EXPECT_FALSE(writer->OpenForReading("tool.pak", nullptr));
    ASSERT_TRUE(writer->OpenForWriting("tool.pak", nullptr));
    EXPECT_TRUE(writer->WriteEntry("Maps/Farm.bin", "abc", 3));
    EXPECT_TRUE(writer->AddDirectory("maps/"));
    // The reader opens the archive only after this call, since Commit is what puts the entries in
    // the file.
    ASSERT_TRUE(writer->Commit());
    EXPECT_TRUE(std::filesystem::exists(start.Path() / "base" / "tool.pak"));

    ASSERT_TRUE(reader->OpenForReading("tool.pak", ""));
    EXPECT_EQ(reader->GetArchiveName(), "tool.pak");
    // The directory counts as an entry beside the file.
    EXPECT_EQ(reader->GetEntryCount(), 2u);
    EXPECT_TRUE(reader->ContainsEntry("maps/farm.bin"));
    // The size is asserted first because ReadEntry gets no buffer length: data has room for
    // exactly 3 bytes and no terminator.
    ASSERT_EQ(reader->GetEntrySize("maps/farm.bin"), 3u);
    char data[3];
    ASSERT_TRUE(reader->ReadEntry("MAPS/FARM.BIN", data));
    EXPECT_EQ(std::string(data, 3), "abc");
    EXPECT_FALSE(reader->ReadEntry("missing", data));

    // The writer can go on after a commit. Removing the file leaves only the directory entry,
    // hence a count of 1.
    EXPECT_TRUE(writer->RemoveEntry("maps/farm.bin"));
    ASSERT_TRUE(writer->Commit());
    EXPECT_EQ(writer->GetEntryCount(), 1u);
    writer->Delete();
    reader->Delete();
}

} // namespace Keystone::Test
