/*
 * Drives the XML wrapper from raw text to closed document: typed attributes, navigation, tree
 * building, loading through the file system, damaged or over-deep input, and opens from several
 * threads. Documents mostly come from CreateDocument or OpenDocument on the fixture's plugin and
 * go back through CloseDocument or CloseAll, which also release the element wrappers handed out on
 * the way. Parsed serves tests that only need a tree, while GuardedText and Depth build the
 * zero-padded buffers that ParsePadded and XMLNestingDepth read. Tests using FileSystem write
 * their files into a TempFolder first, then run onInit, and close all documents before onUninit.
 */
#include "engine/resources/XML.h"
#include "engine/kernel/CreatePlugin.h"
#include "engine/resources/FileSystem.h"
#include "engine/resources/detail/XMLDepth.h"

#include "ZipWriter.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PluginTree.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

namespace Keystone::Test
{

namespace
{

// The result of Parse is dropped, so this suits only text known to be well formed. The document is
// in the plugin's open list, and the caller has to close it.
ITiXMLDoc* Parsed(IXML& xml, const std::string& text)
{
    ITiXMLDoc* document = xml.CreateDocument("parsed.xml");
    document->Parse(text.data(), text.size());
    return document;
}

class XMLTest : public ::testing::Test
{
protected:
    // Must stay declared before xml: members are initialised in declaration order, and the plugin
    // is created in this tree.
    ScopedPluginTree root;
    IXML& xml = *CreatePlugin<IXML>(root.Root());
};

} // namespace

TEST_F(XMLTest, TypedAttributesFallBackToTheirDefaults)
{
    // Three elements for three situations: usable values, values that are not numbers, and no
    // attributes at all.
    ITiXMLDoc* document = Parsed(
        xml, R"(<Obj><Att Name="A" Index="12" Val="2.5" Text=""/><Att Index="abc" Val="x"/><Att/></Obj>)");
    IXMLElement* att = document->FirstChildElement(nullptr)->FirstChildElement("Att");
    ASSERT_NE(att, nullptr);
    const std::int32_t seven = 7;
    const float half = 0.5f;
    EXPECT_EQ(att->GetAttributeInt("Index", seven), 12);
    EXPECT_FLOAT_EQ(att->GetAttributeFloat("Val", half), 2.5f);
    EXPECT_EQ(att->GetAttributeString("Name", "none"), "A");
    // An attribute that is present but empty is a value; the default is returned only for the
    // missing one below.
    EXPECT_EQ(att->GetAttributeString("Text", "none"), "");
    EXPECT_EQ(att->GetAttributeString("Missing", "none"), "none");

    IXMLElement* second = att->NextSiblingElement();
    ASSERT_NE(second, nullptr);
    // Neither "abc" nor "x" starts with a number, so the default comes back exactly as it does for
    // the absent attributes of the third element.
    EXPECT_EQ(second->GetAttributeInt("Index", seven), 7);
    EXPECT_FLOAT_EQ(second->GetAttributeFloat("Val", half), 0.5f);
    IXMLElement* third = second->NextSiblingElement();
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->GetAttributeInt("Index", seven), 7);
    EXPECT_EQ(third->NextSiblingElement(), nullptr);
    // A document has no attributes of its own.
    EXPECT_EQ(document->GetAttributeInt("Index", seven), 7);
    xml.CloseDocument(document);
}

TEST_F(XMLTest, SettersWriteTheLibraryTextFormsAndKeepAttributeOrder)
{
    ITiXMLDoc* document = xml.CreateDocument("out.xml");
    ITiXMLElement* element = xml.CreateElement("Att");
    const std::int32_t number = -42;
    // Chosen for the text they give: floats are written with six significant digits, so 1234567
    // becomes 1.23457e+06 and loses its last digit.
    const float values[] = {0.1f, 2.5f, 1234567.0f};
    element->SetAttributeString("Name", "Pos");
    element->SetAttributeInt("Index", number);
    element->SetAttributeFloat("A", values[0]);
    element->SetAttributeFloat("B", values[1]);
    element->SetAttributeFloat("C", values[2]);
    // Writing a name a second time replaces the value in place. In the saved text Name still comes
    // first, ahead of Index, although it was set last.
    element->SetAttributeString("Name", "Rot");
    ASSERT_TRUE(document->AddChild(element));

    EXPECT_EQ(element->GetAttributeString("Index", ""), "-42");
    EXPECT_EQ(element->GetAttributeString("A", ""), "0.1");
    EXPECT_EQ(element->GetAttributeString("B", ""), "2.5");
    EXPECT_EQ(element->GetAttributeString("C", ""), "1.23457e+06");

    // The document's name is relative and the file is expected inside this folder, so the folder
    // has to exist before Save is called.
    TempFolder folder;
    ASSERT_TRUE(document->Save());
    const std::string text = ReadAll(folder.Path() / "out.xml");
    EXPECT_NE(text.find(R"(<Att Name="Rot" Index="-42" A="0.1" B="2.5" C="1.23457e+06" />)"),
              std::string::npos)
        << text;
    xml.CloseDocument(document);
}

TEST_F(XMLTest, FirstChildSkipsCommentsAndNavigationWrappersBelongToTheCaller)
{
    ITiXMLDoc* document =
        Parsed(xml, "<?xml version=\"1.0\"?><!-- resources --><Root><!-- c --><A/>text<B/><A/></Root>");
    IXMLElement* root = document->FirstChildElement(nullptr);
    ASSERT_NE(root, nullptr);
    auto* first = static_cast<ITiXMLElement*>(root->FirstChildElement(nullptr));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetName(), "A");
    // The text between the elements is passed over as well: the next sibling element of the first
    // A is B.
    auto* next = static_cast<ITiXMLElement*>(first->NextSiblingElement());
    EXPECT_EQ(next->GetName(), "B");
    // The sibling's wrapper belongs to the wrapper that was asked, not to the parent's.
    EXPECT_EQ(first->GetOwnedCount(), 1u);
    // The root still owns a single wrapper, the one for the first A. Each step along the siblings
    // hangs its wrapper on the one before, so the wrappers form a chain that closing the document
    // takes apart.
    EXPECT_EQ(static_cast<ITiXMLElement*>(root)->GetOwnedCount(), 1u);
    EXPECT_EQ(static_cast<ITiXMLElement*>(next->NextSiblingElement())->GetName(), "A");
    EXPECT_EQ(root->FirstChildElement("Missing"), nullptr);
    // Closing the document frees every wrapper obtained on the way (the sanitizer checks it).
    xml.CloseDocument(document);
    EXPECT_EQ(xml.GetOpenCount(), 0u);
}

TEST_F(XMLTest, AddChildTakesOnlyNewElements)
{
    ITiXMLDoc* document = xml.CreateDocument("tree.xml");
    ITiXMLElement* root = xml.CreateElement("Root");
    ITiXMLElement* child = xml.CreateElement("Child");
    // Once added, an element is not deleted by the test; closing the document releases it. Only an
    // element that was never added needs its own delete, as at the end of this test.
    ASSERT_TRUE(document->AddChild(root));
    ASSERT_TRUE(root->AddChild(child));
    EXPECT_FALSE(document->AddChild(child)); // already in the tree
    EXPECT_FALSE(root->AddChild(root));
    // A wrapper obtained by navigation stands for an element that already has a parent, so it is
    // refused just like the original child pointer.
    EXPECT_FALSE(root->AddChild(root->FirstChildElement("Child")));
    EXPECT_FALSE(root->AddChild(nullptr));
    // The refusals must leave the tree as it was, with Child still the first element below Root.
    EXPECT_EQ(static_cast<ITiXMLElement*>(document->FirstChildElement(nullptr)->FirstChildElement(nullptr))
                  ->GetName(),
              "Child");
    // An element never added is freed with its wrapper.
    delete xml.CreateElement("Unused");
    xml.CloseDocument(document);
}

TEST_F(XMLTest, DocumentsCloseWhetherListedOrNot)
{
    ITiXMLDoc* listed = xml.CreateDocument("a.xml");
    ITiXMLDoc* other = xml.CreateDocument("b.xml");
    xml.CloseDocument(other);
    EXPECT_EQ(xml.GetOpenCount(), 1u);
    // A document that is not open is deleted all the same and the list stays as it was.
    xml.CloseDocument(new ITiXMLDoc("loose.xml"));
    EXPECT_EQ(xml.GetOpenCount(), 1u);
    xml.CloseDocument(listed);
    // Left open on purpose, with a wrapper already handed out, so that CloseAll has both to
    // release.
    xml.CreateDocument("left.xml")->FirstChildElement(nullptr);
    xml.CloseAll();
    EXPECT_EQ(xml.GetOpenCount(), 0u);
    EXPECT_EQ(IXML::Get(), &xml);
}

TEST_F(XMLTest, OpensDocumentsThroughTheFileSystem)
{
    TempFolder start;
    std::filesystem::create_directories(start.Path() / "base");
    WriteAll(start.Path() / "base" / "resources" / "meshes.xml", R"(<Meshes><Obj Name="crate"/></Meshes>)");
    WriteZip(start.Path() / "base" / "data.pak",
             {{"resources/sounds.xml", R"(<Sounds><Obj Name="shot"/></Sounds>)"}});
    // Lies beside the base folder, not in it, so that only a path with ".." reaches it.
    WriteAll(start.Path() / "config.xml", R"(<Config Width="1024"/>)");
    FileSystem& fs = *CreatePlugin<FileSystem>(root.Root());
    fs.onInit();
    const std::int32_t none = 0;

    // The file on disk is in lower case below "resources/"; the lookup has to accept other letter
    // case and backslashes.
    ITiXMLDoc* loose = xml.OpenDocument("Resources\\Meshes.xml");
    EXPECT_EQ(loose->FirstChildElement("Meshes")->FirstChildElement("Obj")->GetAttributeString("Name", ""),
              "crate");
    ITiXMLDoc* packed = xml.OpenDocument("resources/sounds.xml");
    EXPECT_EQ(packed->FirstChildElement(nullptr)->FirstChildElement(nullptr)->GetAttributeString("Name", ""),
              "shot");
    // A failed open still returns a document. Callers notice the failure by the missing root
    // element, not by a null pointer.
    ITiXMLDoc* missing = xml.OpenDocument("resources/none.xml");
    EXPECT_EQ(missing->FirstChildElement(nullptr), nullptr);
    ITiXMLDoc* refused = xml.OpenDocument("../config.xml");
    EXPECT_EQ(refused->FirstChildElement(nullptr), nullptr);
    // The same path as the refused one; only the flag lets it leave the base folder.
    ITiXMLDoc* config = xml.OpenDocument("../config.xml", kFileEnginePath);
    EXPECT_EQ(config->FirstChildElement("Config")->GetAttributeInt("Width", none), 1024);
    // The missing and the refused document count too: loose, packed, missing, refused and config
    // make five, and all of them have to be closed.
    EXPECT_EQ(xml.GetOpenCount(), 5u);
    xml.CloseAll();
    fs.onUninit();
}

TEST_F(XMLTest, DamagedDocumentsParseWithoutHarm)
{
    // Mixes a declaration, both quote styles, a comment, named, decimal and hexadecimal references
    // and CDATA, so that the cuts below end inside each of them.
    const std::string text =
        R"(<?xml version="1.0" encoding="UTF-8"?><Root a="1" b='2'><!-- x --><C d="&amp;&#65;&#x42;"/><![CDATA[z]]></Root>)";
    // Runs from the empty text up to and including the whole one. At length 0 the vector's data
    // pointer may be null, so Parse must not read through it.
    for (std::size_t length = 0; length <= text.size(); ++length)
    {
        ITiXMLDoc* document = xml.CreateDocument("cut.xml");
        // A copy of exactly `length` bytes, so that the sanitizer sees any read past it.
        std::vector<char> cut(text.begin(), text.begin() + std::ptrdiff_t(length));
        document->Parse(cut.data(), cut.size());
        // A cut text can still leave part of a tree behind, and walking that part has to work too.
        if (IXMLElement* root = document->FirstChildElement(nullptr))
            root->FirstChildElement(nullptr);
        xml.CloseDocument(document);
    }
    ITiXMLDoc* document = xml.CreateDocument("binary.xml");
    // Has no terminator and a zero byte in the middle; sizeof passes all nine bytes, so the length
    // does not depend on that zero.
    const char binary[] = {'<', 'a', '\0', '>', '\xff', '\xfe', '<', '/', 'a'};
    EXPECT_FALSE(document->Parse(binary, sizeof(binary)));
    xml.CloseDocument(document);
}

namespace
{
// Text placed so that its last byte is the last one before a page that cannot be read: the
// parser reading a single byte past it faults at once, whether or not it is instrumented.
class GuardedText
{
public:
    explicit GuardedText(const std::string& text)
    {
        // Two pages are mapped and the second is made unreadable. The text must fit into the first
        // one.
        const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
        m_size = 2 * page;
        void* pages = mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(pages, MAP_FAILED);
        m_pages = static_cast<char*>(pages);
        EXPECT_EQ(mprotect(m_pages + page, page, PROT_NONE), 0);
        // Aligned to the end of the readable page: with 4096-byte pages and 20 bytes of text it
        // starts at offset 4076, and offset 4096 already faults.
        m_text = m_pages + page - text.size();
        std::memcpy(m_text, text.data(), text.size());
    }
    // Unmaps both pages, the unreadable one included. The object owns the mapping, so use it as a
    // local and do not copy it.
    ~GuardedText() { munmap(m_pages, m_size); }
    const char* Get() const { return m_text; }

private:
    char* m_pages = nullptr;
    char* m_text = nullptr;
    std::size_t m_size = 0;
};

// An unfinished attribute value ending in UTF-8 lead bytes.
const std::string kLeadByteAtTheEnd = "<?xml><A Ne=\"m\xE7\xE7";
} // namespace

TEST_F(XMLTest, TextEndingInAMultiByteLeadIsParsedWithinItsPadding)
{
    // The lead byte ends an attribute value, element text, a tag name, a single-quoted value and a
    // comment in turn, because each is read in a different place of the parser. F0 announces a
    // four-byte sequence and E7 a three-byte one, so the announced bytes reach past the text.
    for (const std::string& text : {kLeadByteAtTheEnd, std::string("<A>t\xF0"), std::string("<A\xF4"),
                                    std::string("<A b='\xE7"), std::string("<!--\xF0")})
    {
        // The padding is the last thing before the unreadable page, so a read beyond kParsePadding
        // zero bytes ends the test at once.
        GuardedText guarded(text + std::string(ITiXMLDoc::kParsePadding, '\0'));
        ITiXMLDoc* document = xml.CreateDocument("guarded.xml");
        // Broken or leniently accepted alike: what matters is that nothing past it is read.
        document->ParsePadded(guarded.Get());
        xml.CloseDocument(document);
        // Parse makes such a copy of the exact-size text itself.
        std::vector<char> exact(text.begin(), text.end());
        document = xml.CreateDocument("exact.xml");
        document->Parse(exact.data(), exact.size());
        xml.CloseDocument(document);
    }
}

TEST_F(XMLTest, ASingleTerminatorAfterALeadByteIsNotEnoughForTheParser)
{
    // Shows that the guard above catches the parser's step past one terminator.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in a child process that is expected to die inside ParsePadded, which is why
    // short.xml is never closed. The page ends in E7 E7 00, so a three-byte step from the first E7
    // lands on the first unreadable byte.
    EXPECT_DEATH(
        {
            GuardedText guarded(kLeadByteAtTheEnd + std::string(1, '\0'));
            ITiXMLDoc* document = xml.CreateDocument("short.xml");
            document->ParsePadded(guarded.Get());
        },
        "");
}

namespace
{
// `levels` elements, each the only child of the one before.
std::string Nested(int levels)
{
    // Nested(2) gives "<e><e></e></e>". At seven bytes a level, 40,000 levels are only 280,000
    // bytes of text.
    std::string text;
    for (int i = 0; i < levels; ++i)
        text += "<e>";
    for (int i = 0; i < levels; ++i)
        text += "</e>";
    return text;
}

int Depth(const std::string& text)
{
    // Works on a copy because the measurement, like the parser, needs zero bytes after the text.
    // The count stops one past the limit passed in, so a larger result never comes back.
    std::vector<char> padded(text.begin(), text.end());
    padded.resize(text.size() + ITiXMLDoc::kParsePadding, '\0');
    return Detail::XMLNestingDepth(padded.data(), Detail::kMaxXMLNesting, int(ITiXMLDoc::kParsePadding));
}

// The depth of the deepest element below `element`.
int ParsedDepth(IXMLElement* element)
{
    // An element without children gives 0, so a document holding "<a><b/></a>" gives 2. The
    // function recurses once per level and is meant for trees that Parse has accepted, which
    // bounds the depth.
    int depth = 0;
    for (IXMLElement* child = element->FirstChildElement(nullptr); child; child = child->NextSiblingElement())
        depth = std::max(depth, 1 + ParsedDepth(child));
    return depth;
}

// The encoding decides how many bytes a lead byte swallows, so the cases that depend on it state
// it in the text.
const std::string kUtf8Declaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";
} // namespace

TEST_F(XMLTest, NestingIsMeasuredAsTheParserReadsTheText)
{
    using namespace std::string_literals;
    struct Case
    {
        const char* what;
        // A std::string and not a pointer, so that one of the cases can carry zero bytes in its
        // middle.
        std::string text;
        int depth;
    };
    // Many of these defeat a plain count of tags. In the UTF-8 case F0 swallows the three bytes
    // "</a" and E0 swallows "</", so neither end tag closes anything and a, b, c reach depth 3. In
    // the legacy encoding each byte stands alone, the first "</a>" closes the root, and the depth
    // stays 1.
    const Case cases[] = {
        {"self-closing tags", "<a><b/><c/><d x='1'/></a>", 2},
        {"siblings", "<a><b></b><c><d/></c></a>", 3},
        {"openers in a comment", "<a><!-- <b><c><d> --></a>", 1},
        {"end tags in a comment", "<a><!-- </a></a> --><b><c/></b></a>", 3},
        {"markup in CDATA", "<a><![CDATA[<b><c></c></b>]]></a>", 1},
        {"end tags in CDATA", "<a><![CDATA[</a></a>]]><b><c/></b></a>", 3},
        {"processing instruction and doctype", "<?pi one two?><!DOCTYPE a><a><?pi <b?><b/></a>", 2},
        {"'<' and '>' in attribute values", R"(<a x='>' y="<b><c>"><d/></a>)", 2},
        {"'/>' and end tags in attribute values", R"(<a x='/>' y="</a>"><b><c/></b></a>)", 3},
        {"quoted '>' in the declaration", "<?xml version='a></b>' ?><a><b/></a>", 2},
        {"a character reference runs over markup", "<a>&#x<b><c>x;</a>", 1},
        {"end tags inside a character reference", "<a>&#</a></a>#;<b><c/></b></a>", 3},
        {"end tags inside UTF-8 sequences", kUtf8Declaration + "<a>\xF0</a>\xE0</a><b><c/></b></a>", 3},
        {"the same bytes in a legacy encoding", "<?xml encoding='latin1'?><a>\xF0</a>\xE0</a><b><c/></b></a>",
         1},
        {"past a zero byte inside a UTF-8 sequence", kUtf8Declaration + "<a>\xF0\0\0\0<b><c/></b></a>"s, 3},
        {"end tag with white space", "<a><b></b\r\n ><c><d/></c></a >", 3},
        {"nothing after a broken tag", "<a><b x=1'><c><d><e>", 2},
        {"at the limit", Nested(Detail::kMaxXMLNesting), Detail::kMaxXMLNesting},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Depth(c.text), c.depth);
        // The parser agrees wherever it reads the whole text.
        ITiXMLDoc* document = xml.CreateDocument("case.xml");
        // Broken texts have no complete tree to compare, so for them only the measured depth above
        // is checked.
        if (document->Parse(c.text.data(), c.text.size()))
        {
            EXPECT_EQ(ParsedDepth(document), c.depth);
        }
        xml.CloseDocument(document);
    }
    // One level more stops the count just past the limit, however deep the text goes.
    EXPECT_EQ(Depth(Nested(Detail::kMaxXMLNesting + 1)), Detail::kMaxXMLNesting + 1);
    EXPECT_EQ(Depth(Nested(40000)), Detail::kMaxXMLNesting + 1);
}

TEST_F(XMLTest, DocumentsNestedTooDeepAreRefusedBeforeParsing)
{
    LogCapture log;
    // 40,000 levels overflow the parser's stack; the same depth hidden from a plain count of
    // tags (end tags inside UTF-8 sequences) is refused as well.
    std::string hidden = kUtf8Declaration + "<a>";
    // In each round F0 swallows "</a", so the end tag closes nothing while the "<a>" after it
    // opens a level. With the first "<a>" that makes 301 levels, over the limit of 256, whereas a
    // plain count would see the tags balance and stay at 1.
    for (int i = 0; i < 300; ++i)
        hidden += "\xF0</a><a>";
    for (const std::string& text : {Nested(40000), Nested(Detail::kMaxXMLNesting + 1), hidden})
    {
        ITiXMLDoc* document = xml.CreateDocument("deep.xml");
        EXPECT_FALSE(document->Parse(text.data(), text.size()));
        EXPECT_EQ(document->FirstChildElement(nullptr), nullptr);
        xml.CloseDocument(document);
    }
    EXPECT_TRUE(
        log.Contains("Keystone::IXML::Parse(141)->ERROR: XML document 'deep.xml' nests elements deeper "
                     "than 256 levels; not read"));

    // Through the file system and from disk alike.
    TempFolder start;
    std::filesystem::create_directories(start.Path() / "base");
    WriteAll(start.Path() / "base" / "deep.xml", Nested(40000));
    // Exactly at the limit, which must still load; it is the counterpart to the refused text of
    // one level more.
    WriteAll(start.Path() / "base" / "fine.xml", Nested(Detail::kMaxXMLNesting));
    FileSystem& fs = *CreatePlugin<FileSystem>(root.Root());
    fs.onInit();
    EXPECT_EQ(xml.OpenDocument("deep.xml")->FirstChildElement(nullptr), nullptr);
    EXPECT_EQ(ParsedDepth(xml.OpenDocument("fine.xml")), Detail::kMaxXMLNesting);
    xml.CloseAll();
    fs.onUninit();
    // Built directly and not through the plugin, so it is in no open list and is freed at the end
    // of the scope.
    ITiXMLDoc fromDisk((start.Path() / "base" / "deep.xml").string());
    EXPECT_FALSE(fromDisk.LoadFromDisk());
    // Mixes CR LF inside a tag with a lone CR between elements, to show that loading from disk
    // copes with both line endings.
    WriteAll(start.Path() / "lines.xml", "<a\r\nb='1'>\r<c/></a>");
    ITiXMLDoc lines((start.Path() / "lines.xml").string());
    EXPECT_TRUE(lines.LoadFromDisk());
    EXPECT_EQ(ParsedDepth(&lines), 2);
}

TEST_F(XMLTest, ParallelOpensKeepTheDocumentListWhole)
{
    TempFolder start;
    std::filesystem::create_directories(start.Path() / "base");
    // Each file carries its own number, so a thread can tell whether it was given the document it
    // asked for.
    for (int i = 0; i < 4; ++i)
        WriteAll(start.Path() / "base" / ("doc" + std::to_string(i) + ".xml"),
                 "<Doc Index=\"" + std::to_string(i) + "\"/>");
    FileSystem& fs = *CreatePlugin<FileSystem>(root.Root());
    fs.onInit();
    // As in the running program, loader threads start after registration has closed.
    Scriptable::CloseRegistration();
    // The threads only count mismatches; the main thread checks the total once, after joining
    // them.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
    {
        // The thread number is captured by value because the loop goes on changing t while the
        // thread runs.
        threads.emplace_back(
            [&, t]
            {
                const std::int32_t none = -1;
                for (int round = 0; round < 40; ++round)
                {
                    // Threads whose numbers differ by four ask for the same file in the same
                    // round, so one file is often opened several times at once. Each open gives a
                    // document of its own.
                    int i = (t + round) % 4;
                    ITiXMLDoc* document = xml.OpenDocument("doc" + std::to_string(i) + ".xml");
                    IXMLElement* root = document->FirstChildElement("Doc");
                    if (!root || root->GetAttributeInt("Index", none) != i)
                        ++wrong;
                    // Every other document stays open until the end.
                    if (round % 2)
                        xml.CloseDocument(document);
                }
            });
    }
    // All threads must be done before the counts are read and CloseAll frees the documents they
    // use.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // Of the 40 rounds the 20 odd ones close their document and the 20 even ones leave it open, so
    // eight threads leave 160.
    EXPECT_EQ(xml.GetOpenCount(), 8u * 20u);
    xml.CloseAll();
    fs.onUninit();
}

} // namespace Keystone::Test
