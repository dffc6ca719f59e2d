/*
 * Exercises zip-format archives through a single ArchiveReader and through an ArchiveSet, which
 * layers several archives and shares a fixed number of readers for an archive between callers. The
 * archives are built in a temporary folder, by WriteZip when they should be well formed and by
 * RawZip when the directory has to disagree with the data. Two helpers turn a read into a string,
 * with "<failed>" for a refused one, so a single comparison covers both result and content. Where
 * log text matters, a LogCapture is created before the calls whose lines are wanted.
 */
#include "engine/resources/detail/ArchiveReader.h"
#include "engine/resources/detail/ArchiveSet.h"

#include "ZipWriter.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PluginTree.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <zlib.h>

namespace Keystone::Test
{

using namespace Keystone::Detail;

namespace
{

// Asks for the size first and passes a buffer of exactly that many bytes, so zero bytes inside the
// content survive in the returned string.
std::string ReadEntryText(ArchiveReader& reader, const char* name)
{
    std::uint32_t size = reader.GetEntrySize(name);
    std::string text(size, '\0');
    if (!reader.ReadEntry(name, text.data(), size))
        return "<failed>";
    return text;
}

// Read also returns false for an entry without content, so "<failed>" can mean missing, unreadable
// or empty.
std::string ReadFromSet(ArchiveSet& set, const std::string& name)
{
    std::vector<std::uint8_t> content;
    if (!set.Read(name, content))
        return "<failed>";
    return std::string(content.begin(), content.end());
}

// One entry of a hand-made archive whose directory says what the test wants, whatever `data`
// really holds: `method` (0 stored, 8 deflated, 12 bzip2), `size` and `packed` (compressed) bytes.
// The CRC is taken over `plain`, or over `data` when `plain` is empty.
struct RawEntry
{
    // Goes unchanged into both headers. RawZip compresses nothing, so `data` must already be in
    // this encoding for a read to succeed.
    std::uint16_t method;
    std::uint32_t size;
    std::uint32_t packed;
    std::string data;
    std::string plain = {};
};

// Appends the low `bytes` bytes of the value, lowest first, as zip stores its numbers. Put(out,
// 0x04034b50, 4) appends 50 4b 03 04; with 2 bytes the upper half of the value is dropped.
void Put(std::string& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += char((value >> (8 * i)) & 0xff);
}

// A one-entry zip archive, "entry.bin".
std::string RawZip(const RawEntry& entry)
{
    const std::string name = "entry.bin";
    const std::string& plain = entry.plain.empty() ? entry.data : entry.plain;
    const auto crc = std::uint32_t(
        crc32(0, reinterpret_cast<const Bytef*>(plain.data()), static_cast<uInt>(plain.size())));
    // These 26 bytes are laid out alike in the local header and the directory record, so one
    // lambda writes both and the two cannot disagree. With the signature they make the 30-byte
    // local header.
    auto fields = [&](std::string& out)
    {
        Put(out, 20, 2); // version needed
        Put(out, 0, 2);  // flags
        Put(out, entry.method, 2);
        Put(out, 0, 2);    // time
        Put(out, 0x21, 2); // date: 1980-01-01
        Put(out, crc, 4);
        Put(out, entry.packed, 4);
        Put(out, entry.size, 4);
        Put(out, std::uint32_t(name.size()), 2);
        Put(out, 0, 2); // extra field length
    };
    std::string zip;
    Put(zip, 0x04034b50, 4);
    fields(zip);
    zip += name + entry.data;
    // Taken from the string as it grows, not from the entry's fields, so it stays right when those
    // are false. For data "x" the directory starts at 30 + 9 + 1 = 40.
    const auto directory = std::uint32_t(zip.size());
    Put(zip, 0x02014b50, 4);
    Put(zip, 20, 2); // version made by
    fields(zip);
    Put(zip, 0, 2); // comment length
    Put(zip, 0, 2); // disk
    Put(zip, 0, 2); // internal attributes
    Put(zip, 0, 4); // external attributes
    Put(zip, 0, 4); // local header offset
    zip += name;
    const auto directorySize = std::uint32_t(zip.size()) - directory;
    Put(zip, 0x06054b50, 4);
    Put(zip, 0, 4); // disks
    Put(zip, 1, 2);
    Put(zip, 1, 2);
    Put(zip, directorySize, 4);
    Put(zip, directory, 4);
    Put(zip, 0, 2); // comment length
    return zip;
}

} // namespace

TEST(ArchiveReader, WritesCommitsAndReadsEntries)
{
    TempFolder folder;
    const std::string path = folder.Str() + "/tools.pak";
    ArchiveReader writer;
    ASSERT_TRUE(writer.OpenForWriting(path, nullptr));
    EXPECT_TRUE(writer.WriteEntry("Scripts/Main.lua", "print(1)", 8));
    EXPECT_TRUE(writer.WriteEntry("data.bin", "\0\1\2", 3));
    EXPECT_TRUE(writer.AddDirectory("maps/"));
    // Adding the same directory again succeeds without a second entry, which is why the count
    // below is 3: two files and one folder.
    EXPECT_TRUE(writer.AddDirectory("maps/"));
    ASSERT_TRUE(writer.Commit());
    EXPECT_EQ(writer.GetEntryCount(), 3u);
    EXPECT_EQ(writer.GetEntryName(0), "Scripts/Main.lua");
    EXPECT_EQ(writer.GetEntryName(7), "");

    // Names are matched without regard to letter case.
    EXPECT_TRUE(writer.HasEntry("scripts/main.LUA"));
    EXPECT_EQ(writer.GetEntrySize("SCRIPTS/MAIN.LUA"), 8u);
    EXPECT_EQ(ReadEntryText(writer, "scripts/main.lua"), "print(1)");
    EXPECT_EQ(ReadEntryText(writer, "data.bin"), std::string("\0\1\2", 3));

    // Replacing, deleting, and what a second reader sees after the commit.
    EXPECT_TRUE(writer.WriteEntry("data.bin", "new", 3));
    EXPECT_TRUE(writer.DeleteEntry("scripts/main.lua"));
    // The deletion takes effect before the commit: for the second call the name is already gone.
    EXPECT_FALSE(writer.DeleteEntry("scripts/main.lua"));
    ASSERT_TRUE(writer.Commit());
    ArchiveReader reader;
    ASSERT_TRUE(reader.OpenForReading(path, nullptr));
    EXPECT_FALSE(reader.HasEntry("scripts/main.lua"));
    // The replacement is as long as the old content, 3 bytes, so only the bytes read back can
    // prove that it took effect.
    EXPECT_EQ(ReadEntryText(reader, "data.bin"), "new");
    EXPECT_EQ(reader.GetEntrySize("missing"), 0u);
}

// Opening and WriteEntry succeed while the folder exists. The archive is written by Commit, so
// that result is the one that tells whether anything was saved.
TEST(ArchiveReader, CommitReportsAFailedWrite)
{
    TempFolder folder;
    std::filesystem::create_directory(folder.Path() / "gone");
    ArchiveReader writer;
    ASSERT_TRUE(writer.OpenForWriting(folder.Str() + "/gone/new.pak", nullptr));
    EXPECT_TRUE(writer.WriteEntry("a.txt", "a", 1));
    // The folder disappears before the archive is written.
    std::filesystem::remove_all(folder.Path() / "gone");
    LogCapture log;
    EXPECT_FALSE(writer.Commit());
    EXPECT_TRUE(log.Contains("Keystone::FilePak::Commit(86)->ERROR: Cannot write archive"));
}

// A failed open leaves the reader closed but still able to answer: queries give zero, false or an
// empty name, changes are refused, and GetError holds a reason.
TEST(ArchiveReader, AnswersNothingWhileClosed)
{
    ArchiveReader reader;
    char buffer[4];
    EXPECT_FALSE(reader.OpenForReading("/nonexistent/folder/a.zip", nullptr));
    EXPECT_FALSE(reader.GetError().empty());
    EXPECT_FALSE(reader.Commit());
    EXPECT_EQ(reader.GetEntryCount(), 0u);
    EXPECT_EQ(reader.GetEntryName(0), "");
    EXPECT_FALSE(reader.HasEntry("a"));
    EXPECT_EQ(reader.GetEntrySize("a"), 0u);
    EXPECT_FALSE(reader.ReadEntry("a", buffer, 4));
    EXPECT_FALSE(reader.WriteEntry("a", "x", 1));
    EXPECT_FALSE(reader.AddDirectory("d/"));
    EXPECT_FALSE(reader.DeleteEntry("a"));
}

// Opening succeeds even with a missing or wrong password, because a zip directory can be read
// without one. The failure comes when content is read.
TEST(ArchiveReader, EncryptedEntriesNeedThePassword)
{
    TempFolder folder;
    const std::string path = folder.Str() + "/secret.zip";
    WriteZip(path, {{"a.txt", "hidden text"}}, "letmein");

    ArchiveReader right;
    ASSERT_TRUE(right.OpenForReading(path, "letmein"));
    EXPECT_EQ(ReadEntryText(right, "a.txt"), "hidden text");
    // The cast gives the braced list a single element type; a bare nullptr beside string literals
    // would leave it impossible to deduce.
    for (const char* password : {static_cast<const char*>(nullptr), "", "wrong"})
    {
        ArchiveReader reader;
        ASSERT_TRUE(reader.OpenForReading(path, password));
        EXPECT_EQ(ReadEntryText(reader, "a.txt"), "<failed>");
    }
}

TEST(ArchiveReader, DamagedEntryFailsItsCheck)
{
    TempFolder folder;
    const std::string path = folder.Str() + "/damaged.zip";
    std::string content;
    for (int i = 0; i < 2000; ++i)
        content += std::to_string(i) + " ";
    WriteZip(path, {{"a.txt", content}});
    // Flip bytes inside the compressed data (after the 30-byte local header and the name).
    std::string bytes = ReadAll(path);
    // With a five-letter name the data begins around byte 35, so starting at 60 leaves the header
    // alone. The archive must still open, and the damage must show when the entry is read.
    for (std::size_t i = 60; i < 400; i += 3)
        bytes[i] = char(bytes[i] ^ 0x41);
    WriteAll(path, bytes);

    ArchiveReader reader;
    ASSERT_TRUE(reader.OpenForReading(path, nullptr));
    EXPECT_EQ(ReadEntryText(reader, "a.txt"), "<failed>");
}

TEST(ArchiveReader, TruncatedAndGarbageArchivesFailCleanly)
{
    TempFolder folder;
    const std::string path = folder.Str() + "/source.zip";
    std::string big(5000, 'x');
    WriteZip(path, {{"one.txt", "first entry"}, {"two/big.bin", big}, {"three.txt", "third"}});
    const std::string bytes = ReadAll(path);
    const std::string cutPath = folder.Str() + "/cut.zip";
    // Cuts at 0, 7, 14 and so on land in headers, names, data and the directory at the end. The
    // open may accept or refuse a cut file; what counts is that reading the entries it lists stays
    // within bounds.
    for (std::size_t length = 0; length < bytes.size(); length += 7)
    {
        WriteAll(cutPath, bytes.substr(0, length));
        ArchiveReader reader;
        if (!reader.OpenForReading(cutPath, nullptr))
            continue;
        // Whatever the directory still says, reading never goes past the data.
        for (std::uint32_t i = 0; i < reader.GetEntryCount(); ++i)
        {
            std::uint32_t size = reader.GetEntrySizeAt(i);
            std::vector<char> out(size);
            if (size)
                reader.ReadEntryAt(i, out.data(), size);
        }
    }
    // 0x50 is the first byte of the zip signatures, so a search for one meets a possible start at
    // each position and never a complete match.
    WriteAll(cutPath, std::string(3000, '\x50'));
    ArchiveReader garbage;
    EXPECT_FALSE(garbage.OpenForReading(cutPath, nullptr));
}

TEST(ArchiveReader, SizeBeyondWhatTheDataHoldsIsRefused)
{
    constexpr std::uint32_t kClaim = 256u * 1024u * 1024u;
    const std::string emptyDeflate("\x03\x00", 2);
    struct Case
    {
        const char* what;
        RawEntry entry;
        const char* line;
    };
    // One stored byte holds one byte, and deflate expands by roughly 1000 to 1 at best, so neither
    // 1 nor 2 packed bytes can give 256 MB. In the third case both claims agree, which satisfies
    // that comparison, so it has to be caught against the length of the file.
    const Case cases[] = {
        {"stored", {0, kClaim, 1, "x"}, "claims 268435456 bytes, more than its 1 compressed bytes can hold"},
        {"deflated",
         {8, kClaim, 2, emptyDeflate},
         "claims 268435456 bytes, more than its 2 compressed bytes can hold"},
        {"stored, compressed size past the file",
         {0, kClaim, kClaim, "x"},
         "claims 268435456 compressed bytes"},
    };
    TempFolder folder;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string base = folder.Str() + "/";
        WriteAll(base + "raw.zip", RawZip(c.entry));
        LogCapture log;
        ArchiveReader reader;
        ASSERT_TRUE(reader.OpenForReading(base + "raw.zip", nullptr));
        EXPECT_EQ(reader.GetEntrySizeAt(0), 0u);
        EXPECT_TRUE(log.Contains(c.line)) << (log.Lines().empty() ? "" : log.Lines().front());
        ArchiveSet set;
        ASSERT_TRUE(set.MountArchive(base + "raw.zip", ""));
        EXPECT_EQ(ReadFromSet(set, "entry.bin"), "<failed>");
    }
}

TEST(ArchiveSet, ContentGrowsWithTheDataWhateverTheSizeClaims)
{
    TempFolder folder;
    const std::string base = folder.Str() + "/";
    // Stored and deflated entries larger than the first read step come back whole.
    std::string large;
    // Changing numbers instead of one repeated letter, so that a piece lost, doubled or moved
    // between read steps alters the result.
    for (int i = 0; large.size() < 300000; ++i)
        large += std::to_string(i * 7919) + ",";
    WriteAll(base + "a.zip", RawZip({0, std::uint32_t(large.size()), std::uint32_t(large.size()), large}));
    WriteZip(base + "b.zip", {{"deflated.bin", large}});
    // bzip2 has no useful bound on its ratio, so its claim passes the size check: "hello" in
    // bzip2 said to be 256 MB fails once the data ends, having taken room only for what came.
    using namespace std::string_literals;
    // The s suffix keeps the whole literal. It contains zero bytes, and the first of them would
    // otherwise end the string after 14 characters.
    const std::string hello = "BZh91AY&SY\x19\x31\x65\x3d\x00\x00\x00\x81\x00\x02\x44\xa0\x00\x21"
                              "\x9a\x68\x33\x4d\x07\x33\x8b\xb9\x22\x9c\x28\x48\x0c\x98\xb2\x9e\x80"s;
    WriteAll(base + "c.zip", RawZip({12, 256u * 1024u * 1024u, std::uint32_t(hello.size()), hello}));
    // A truthful bzip2 entry with its checksum over the unpacked text. It shows that the method is
    // supported, so c.zip does not fail for lack of that.
    WriteAll(base + "d.zip", RawZip({12, 5, std::uint32_t(hello.size()), hello, "hello"}));

    ArchiveSet set;
    // a.zip, c.zip and d.zip all hold entry.bin, and d.zip answers because it comes last by name.
    // Mounting a.zip again further down puts it on top.
    set.Mount(base, "");
    EXPECT_EQ(ReadFromSet(set, "entry.bin"), "hello");
    EXPECT_EQ(ReadFromSet(set, "deflated.bin"), large);
    ASSERT_TRUE(set.MountArchive(base + "a.zip", ""));
    EXPECT_EQ(ReadFromSet(set, "entry.bin"), large);

    ArchiveReader reader;
    ASSERT_TRUE(reader.OpenForReading(base + "c.zip", nullptr));
    EXPECT_EQ(reader.GetEntrySizeAt(0), 256u * 1024u * 1024u);
    // Filled beforehand to show that a failed read empties it. The capacity check asks for more:
    // the memory is given back, which clear() alone would not do.
    std::vector<std::uint8_t> content = {1, 2, 3};
    EXPECT_FALSE(reader.ReadEntryAt(0, content, reader.GetEntrySizeAt(0)));
    EXPECT_TRUE(content.empty());
    EXPECT_EQ(content.capacity(), 0u);
}

TEST(ArchiveSet, MountsArchivesInNameOrderAndTheLaterWins)
{
    TempFolder folder;
    const std::string base = folder.Str() + "/";
    WriteZip(base + "b.pak", {{"shared.txt", "from b"}, {"only_b.txt", "b"}});
    WriteZip(base + "A.zip", {{"shared.txt", "from A"}, {"Textures\\Wall.DDS", "wall"}});
    WriteZip(base + "c.zip", {{"SHARED.TXT", "from c"}});
    // Not archives: wrong letter case of the extension, other endings, hidden files, folders.
    WriteZip(base + "d.ZIP", {{"shared.txt", "from d"}});
    // Like d.ZIP, this name sorts after c.zip and its shared.txt would win, so reading "from c"
    // below proves that both were left out.
    WriteZip(base + "e.pak.bak", {{"shared.txt", "from e"}});
    WriteZip(base + ".hidden.pak", {{"shared.txt", "hidden"}});
    std::filesystem::create_directory(base + "folder.zip");

    EXPECT_EQ(ArchiveSet::ListArchives(base), (std::vector<std::string>{"A.zip", "b.pak", "c.zip"}));

    ArchiveSet set;
    set.Mount(base, "");
    EXPECT_EQ(set.GetArchiveCount(), 3u);
    EXPECT_EQ(ReadFromSet(set, "shared.txt"), "from c");
    EXPECT_EQ(set.SourceOf("shared.txt"), base + "c.zip");
    EXPECT_EQ(ReadFromSet(set, "only_b.txt"), "b");
    EXPECT_EQ(ReadFromSet(set, "textures/wall.dds"), "wall");
    // The name asked for is not converted, so callers must pass lower case. ArchiveReader, by
    // contrast, accepts either case.
    EXPECT_FALSE(set.Contains("Textures/Wall.DDS"));
    EXPECT_EQ(ReadFromSet(set, "missing.txt"), "<failed>");

    set.Unmount();
    EXPECT_EQ(set.GetArchiveCount(), 0u);
    EXPECT_FALSE(set.Contains("shared.txt"));
}

TEST(ArchiveSet, UnreadableArchiveIsSkippedWithAnErrorLine)
{
    TempFolder folder;
    const std::string base = folder.Str() + "/";
    WriteAll(base + "broken.pak", "this is not a zip archive at all");
    WriteZip(base + "good.zip", {{"a.txt", "good"}});
    LogCapture log;
    ArchiveSet set;
    set.Mount(base, "");
    EXPECT_EQ(set.GetArchiveCount(), 1u);
    EXPECT_EQ(ReadFromSet(set, "a.txt"), "good");
    EXPECT_TRUE(
        log.Contains("Keystone::ZFile::Mount(112)->ERROR: Cannot open archive '" + base + "broken.pak'"));
}

TEST(ArchiveSet, EmptyOrUnreadableEntriesGiveNothing)
{
    TempFolder folder;
    const std::string base = folder.Str() + "/";
    WriteZip(base + "a.zip", {{"empty.txt", ""}, {"locked.txt", "needs a password"}});
    // Hides the readable locked.txt of a.zip. The later archive wins even when its entry cannot be
    // read: the set does not fall back to the older copy.
    WriteZip(base + "b.zip", {{"locked.txt", "needs a password"}}, "pw");
    LogCapture log;
    ArchiveSet set;
    set.Mount(base, "");
    std::vector<std::uint8_t> content = {1};
    // An entry of length zero counts as a failed read, so the result alone cannot tell it from a
    // missing one.
    EXPECT_FALSE(set.Read("empty.txt", content));
    EXPECT_TRUE(content.empty());
    // A failed read frees what it had and reports the entry.
    EXPECT_FALSE(set.Read("locked.txt", content));
    EXPECT_TRUE(content.empty());
    EXPECT_TRUE(log.Contains("Keystone::ZFile::Open(190)->ERROR: Cannot read 'locked.txt'"));
}

TEST(ArchiveSet, PasswordOpensEncryptedArchivesAndIsNeverLogged)
{
    TempFolder folder;
    const std::string base = folder.Str() + "/";
    const std::string password = "QuietPassword";
    WriteZip(base + "a.zip", {{"a.txt", "plain"}});
    WriteZip(base + "b.zip", {{"b.txt", "secret"}}, password);
    // Makes the mount log an error. With an empty log the loop over its lines would run zero times
    // and prove nothing.
    WriteAll(base + "c.zip", "garbage");
    LogCapture log;
    ArchiveSet set;
    set.Mount(base, password);
    EXPECT_EQ(ReadFromSet(set, "a.txt"), "plain");
    EXPECT_EQ(ReadFromSet(set, "b.txt"), "secret");
    ArchiveSet wrong;
    wrong.Mount(base, "WrongPassword");
    EXPECT_EQ(ReadFromSet(wrong, "b.txt"), "<failed>");
    EXPECT_FALSE(log.Lines().empty());
    for (const std::string& line : log.Lines())
    {
        EXPECT_EQ(line.find(password), std::string::npos) << line;
        EXPECT_EQ(line.find("WrongPassword"), std::string::npos) << line;
    }
}

TEST(ArchiveSet, SeventeenthReaderWaitsForAFreeOne)
{
    TempFolder folder;
    const std::string base = folder.Str() + "/";
    WriteZip(base + "a.zip", {{"a.txt", "content"}});
    ArchiveSet set;
    set.Mount(base, "");
    ASSERT_EQ(set.GetOpenReaders(0), ArchiveSet::kReaders);

    std::vector<int> held;
    for (int i = 0; i < ArchiveSet::kReaders; ++i)
        held.push_back(set.Acquire(0));
    EXPECT_EQ(std::set<int>(held.begin(), held.end()).size(), std::size_t(ArchiveSet::kReaders));

    // The 17th scans again after each wait; a reader comes free during the third wait.
    int waits = 0;
    // The callback takes the place of the pause between scans, so the test does not depend on
    // time. It calls Release from inside Acquire, so Acquire must not hold any lock over the wait
    // that Release needs.
    set.SetRetryWait(
        [&]
        {
            if (++waits == 3)
                set.Release(0, held[5]);
        });
    // The freed slot is taken again, so `held` once more lists the slots in use and can be
    // released in full at the end.
    EXPECT_EQ(set.Acquire(0), held[5]);
    EXPECT_EQ(waits, 3);

    // Nobody lets go: it gives up after the last retry and the read reports nothing.
    set.SetRetryWait([&] { ++waits; });
    waits = 0;
    LogCapture log;
    // -1 means that no slot was taken, so there is nothing to release for this call.
    EXPECT_EQ(set.Acquire(0), -1);
    EXPECT_EQ(waits, ArchiveSet::kRetries);
    waits = 0;
    EXPECT_EQ(ReadFromSet(set, "a.txt"), "<failed>");
    EXPECT_EQ(waits, ArchiveSet::kRetries);
    EXPECT_TRUE(log.Contains("No free reader for 'a.txt'"));

    for (int slot : held)
        set.Release(0, slot);
    EXPECT_EQ(ReadFromSet(set, "a.txt"), "content");
}

TEST(ArchiveSet, ManyThreadsReadOneArchiveAtOnce)
{
    TempFolder folder;
    const std::string base = folder.Str() + "/";
    std::vector<std::pair<std::string, std::string>> entries;
    // Each entry has its own letter and its own length, from 3000 to 3700 bytes, so content mixed
    // up between threads shows as a mismatch.
    for (int i = 0; i < 8; ++i)
        entries.push_back({"file" + std::to_string(i) + ".txt", std::string(3000 + i * 100, char('a' + i))});
    WriteZip(base + "shared.pak", entries);
    ArchiveSet set;
    set.Mount(base, "");
    // Waiting threads yield instead of sleeping.
    set.SetRetryWait([] { std::this_thread::yield(); });

    std::atomic<int> wrong{0};
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 24; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                for (int round = 0; round < 20; ++round)
                {
                    // Neighbouring threads start one entry apart and step through the list, so
                    // different parts of the archive are wanted at once. Thread 3 in round 6 takes
                    // entry 9 % 8 = 1.
                    int i = (t + round) % 8;
                    std::vector<std::uint8_t> content;
                    // Running out of retries is allowed under load, so a failed read is skipped. A
                    // read that reports success must have the right bytes.
                    if (!set.Read(entries[i].first, content))
                        continue;
                    ++done;
                    if (std::string(content.begin(), content.end()) != entries[i].second)
                        ++wrong;
                }
            });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // Guards against a run in which no read succeeded and nothing was compared.
    EXPECT_GT(done.load(), 0);
}

} // namespace Keystone::Test
