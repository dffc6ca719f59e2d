#include "engine/resources/detail/XMLDepth.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <tinyxml.h>
#include <utility>
#include <vector>

namespace Keystone::Detail
{

namespace
{

// Where the parser gives up (its null pointer): nothing after it is read.
constexpr std::size_t kStop = static_cast<std::size_t>(-1);

// Walks text the way TinyXML reads it, with positions instead of pointers and a zero for every
// byte past the known end. Each step below is named after the parser's step it follows.
class Walk
{
public:
    Walk(const char* text, std::size_t size, int limit, bool guessUtf8)
        : m_Text(text), m_Size(size), m_Limit(limit), m_GuessUtf8(guessUtf8)
    {
    }

    int Run();

private:
    enum class Kind
    {
        Declaration,
        Comment,
        Cdata,
        Unknown,
        Element
    };
    // Start of an element: the position after its tag, and whether it closed itself.
    struct Start
    {
        std::size_t at;
        bool closed;
    };

    unsigned char At(std::size_t i) const { return i < m_Size ? static_cast<unsigned char>(m_Text[i]) : 0; }
    static bool Space(unsigned char c) { return std::isspace(c) != 0 || c == '\n' || c == '\r'; }
    static bool Alpha(unsigned char c) { return c < 127 ? std::isalpha(c) != 0 : true; }
    static bool AlphaNum(unsigned char c) { return c < 127 ? std::isalnum(c) != 0 : true; }
    static bool Quote(unsigned char c) { return c == '\'' || c == '"'; }
    static int Utf8Step(unsigned char c)
    {
        return c < 0xc2 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : c < 0xf5 ? 4 : 1;
    }

    bool Equal(std::size_t i, const char* tag, bool ignoreCase) const;
    std::size_t SkipSpace(std::size_t i) const;
    std::size_t Char(std::size_t i) const;
    std::size_t Entity(std::size_t i) const;
    std::size_t ReadText(std::size_t i, const char* end, bool trim) const;
    std::size_t ReadName(std::size_t i) const;
    std::size_t Attribute(std::size_t i) const;
    std::size_t Comment(std::size_t i) const;
    std::size_t Cdata(std::size_t i) const;
    std::size_t Unknown(std::size_t i) const;
    // What the document's first declaration settles: UTF-8, a byte-wide encoding, or not known
    // without decoding the value (the walk then takes the caller's guess).
    enum class Encoding
    {
        Utf8,
        Legacy,
        Unsure
    };
    Encoding EncodingOf(std::size_t attribute, std::size_t end) const;
    std::size_t Declaration(std::size_t i, Encoding* encoding) const;
    std::size_t TextNode(std::size_t i) const;
    Kind Identify(std::size_t i) const;
    Start ElementStart(std::size_t i);
    std::size_t Leaf(Kind kind, std::size_t i) const;
    // One top-level element with everything in it; where the parser goes on after it.
    std::size_t Element(std::size_t i);

    const char* m_Text;
    std::size_t m_Size;
    int m_Limit;
    bool m_GuessUtf8;
    bool m_Utf8 = false;
    int m_Deepest = 0;
    // Names of the open elements (position and length), innermost last.
    std::vector<std::pair<std::size_t, std::size_t>> m_Open;
};

bool Walk::Equal(std::size_t i, const char* tag, bool ignoreCase) const
{
    if (At(i) == 0)
        return false;
    for (; *tag; ++tag, ++i)
    {
        unsigned char c = At(i);
        auto t = static_cast<unsigned char>(*tag);
        if (ignoreCase && c < 128)
            c = static_cast<unsigned char>(std::tolower(c));
        if (ignoreCase)
            t = static_cast<unsigned char>(std::tolower(t));
        if (c == 0 || c != t)
            return false;
    }
    return true;
}

std::size_t Walk::SkipSpace(std::size_t i) const
{
    if (i == kStop || At(i) == 0)
        return kStop;
    while (At(i) != 0)
    {
        // In UTF-8 the byte-order mark and two non-characters count as white space.
        if (m_Utf8 && At(i) == 0xef &&
            ((At(i + 1) == 0xbb && At(i + 2) == 0xbf) ||
             (At(i + 1) == 0xbf && (At(i + 2) == 0xbe || At(i + 2) == 0xbf))))
        {
            i += 3;
            continue;
        }
        if (!Space(At(i)))
            break;
        ++i;
    }
    return i;
}

std::size_t Walk::Char(std::size_t i) const
{
    const int step = m_Utf8 ? Utf8Step(At(i)) : 1;
    if (step > 1)
        return i + std::size_t(step); // whatever the following bytes are, zero and '<' included
    return At(i) == '&' ? Entity(i) : i + 1;
}

std::size_t Walk::Entity(std::size_t i) const
{
    if (At(i + 1) == '#' && At(i + 2) != 0)
    {
        // A character reference runs to the next ';', however far; only the characters just
        // before it, back to the 'x' or '#' nearest it, are checked.
        const bool hex = At(i + 2) == 'x';
        if (hex && At(i + 3) == 0)
            return kStop;
        std::size_t end = i + (hex ? 3 : 2);
        while (At(end) != 0 && At(end) != ';')
            ++end;
        if (At(end) == 0)
            return kStop;
        for (std::size_t k = end - 1; At(k) != (hex ? 'x' : '#'); --k)
        {
            const unsigned char c = At(k);
            const bool digit = c >= '0' && c <= '9';
            if (!(digit || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))))
                return kStop;
        }
        return end + 1;
    }
    for (const char* name : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"})
    {
        const std::size_t length = std::strlen(name);
        std::size_t k = 0;
        while (k < length && At(i + k) == static_cast<unsigned char>(name[k]))
            ++k;
        if (k == length)
            return i + length;
    }
    return i + 1;
}

std::size_t Walk::ReadText(std::size_t i, const char* end, bool trim) const
{
    if (!trim || !TiXmlBase::IsWhiteSpaceCondensed())
    {
        while (i != kStop && At(i) != 0 && !Equal(i, end, false))
            i = Char(i);
    }
    else
    {
        i = SkipSpace(i);
        while (i != kStop && At(i) != 0 && !Equal(i, end, false))
            i = Space(At(i)) ? i + 1 : Char(i);
    }
    // The end marker is stepped over only when it was found, and nothing may follow it but more
    // text: the parser gives up on a value or text that runs to the end.
    if (i == kStop || At(i) == 0)
        return kStop;
    i += std::strlen(end);
    return At(i) != 0 ? i : kStop;
}

std::size_t Walk::ReadName(std::size_t i) const
{
    if (i == kStop || !(Alpha(At(i)) || At(i) == '_') || At(i) == 0)
        return kStop;
    while (At(i) != 0 && (AlphaNum(At(i)) || At(i) == '_' || At(i) == '-' || At(i) == '.' || At(i) == ':'))
        ++i;
    return i;
}

std::size_t Walk::Attribute(std::size_t i) const
{
    i = ReadName(SkipSpace(i));
    if (i == kStop || At(i) == 0)
        return kStop;
    i = SkipSpace(i);
    if (i == kStop || At(i) != '=')
        return kStop;
    i = SkipSpace(i + 1);
    if (i == kStop)
        return kStop;
    if (Quote(At(i)))
        return ReadText(i + 1, At(i) == '"' ? "\"" : "'", false);
    // Unquoted values end at white space or the tag's end; a quote inside is an error.
    while (At(i) != 0 && !Space(At(i)) && At(i) != '/' && At(i) != '>')
    {
        if (Quote(At(i)))
            return kStop;
        ++i;
    }
    return i;
}

std::size_t Walk::Comment(std::size_t i) const
{
    if (!Equal(i, "<!--", false))
        return kStop;
    i += 4;
    while (At(i) != 0 && !Equal(i, "-->", false))
        ++i;
    return At(i) != 0 ? i + 3 : i;
}

std::size_t Walk::Cdata(std::size_t i) const
{
    i += 9;
    while (At(i) != 0 && !Equal(i, "]]>", false))
        ++i;
    return ReadText(i, "]]>", false);
}

std::size_t Walk::Unknown(std::size_t i) const
{
    i = SkipSpace(i);
    if (i == kStop || At(i) != '<')
        return kStop;
    ++i;
    while (At(i) != 0 && At(i) != '>')
        ++i;
    return At(i) == '>' ? i + 1 : i;
}

Walk::Encoding Walk::EncodingOf(std::size_t attribute, std::size_t end) const
{
    if (end == kStop)
        return Encoding::Unsure;
    // The value: after the '=' and any quote, up to the end (less a closing quote).
    std::size_t start = attribute;
    while (At(start) != '=')
        ++start;
    start = SkipSpace(start + 1);
    if (start == kStop || start > end)
        return Encoding::Unsure;
    if (start < end && Quote(At(start)))
    {
        ++start;
        --end;
    }
    if (start >= end) // an empty value, which the parser takes as UTF-8
        return Encoding::Utf8;
    // The parser takes any value starting with these as UTF-8. It reads references in the value,
    // which the walk does not follow: a reference before the comparison is settled leaves it open.
    bool unsure = false;
    for (const char* name : {"utf-8", "utf8"})
    {
        const std::size_t length = std::strlen(name);
        std::size_t k = 0;
        while (k < length && start + k < end && At(start + k) != '&' &&
               std::tolower(At(start + k)) == static_cast<unsigned char>(name[k]))
            ++k;
        if (k == length)
            return Encoding::Utf8;
        unsure = unsure || (start + k < end && At(start + k) == '&');
    }
    return unsure ? Encoding::Unsure : Encoding::Legacy;
}

std::size_t Walk::Declaration(std::size_t i, Encoding* encoding) const
{
    *encoding = Encoding::Utf8; // without an encoding attribute

    i = SkipSpace(i);
    if (i == kStop || !Equal(i, "<?xml", true))
        return kStop;
    i += 5;
    while (i != kStop && At(i) != 0)
    {
        if (At(i) == '>')
            return i + 1;
        i = SkipSpace(i);
        if (i == kStop)
            break;
        // Only these three are read as attributes, quoted values and all; anything else is
        // stepped over a word at a time.
        if (Equal(i, "encoding", true))
        {
            const std::size_t start = i;
            i = Attribute(i);
            *encoding = EncodingOf(start, i);
        }
        else if (Equal(i, "version", true) || Equal(i, "standalone", true))
            i = Attribute(i);
        else
            while (At(i) != 0 && At(i) != '>' && !Space(At(i)))
                ++i;
    }
    return kStop;
}

std::size_t Walk::TextNode(std::size_t i) const
{
    i = ReadText(i, "<", true);
    return i == kStop ? kStop : i - 1; // back at the '<'
}

Walk::Kind Walk::Identify(std::size_t i) const
{
    if (Equal(i, "<?xml", true))
        return Kind::Declaration;
    if (Equal(i, "<!--", false))
        return Kind::Comment;
    if (Equal(i, "<![CDATA[", false))
        return Kind::Cdata;
    if (Equal(i, "<!", false))
        return Kind::Unknown;
    if (Alpha(At(i + 1)) || At(i + 1) == '_')
        return Kind::Element;
    return Kind::Unknown;
}

std::size_t Walk::Leaf(Kind kind, std::size_t i) const
{
    Encoding ignored;
    switch (kind)
    {
        case Kind::Declaration:
            return Declaration(i, &ignored);
        case Kind::Comment:
            return Comment(i);
        case Kind::Cdata:
            return Cdata(i);
        case Kind::Unknown:
        case Kind::Element:
            break;
    }
    return Unknown(i);
}

Walk::Start Walk::ElementStart(std::size_t i)
{
    // The parser is one call deeper from here on, and keeps the element even when its tag fails.
    m_Deepest = std::max(m_Deepest, int(m_Open.size()) + 1);
    i = SkipSpace(i);
    if (i == kStop || At(i) != '<')
        return {kStop, false};
    const std::size_t name = SkipSpace(i + 1);
    i = ReadName(name);
    if (i == kStop || At(i) == 0)
        return {kStop, false};
    const std::size_t nameLength = i - name;
    while (true)
    {
        i = SkipSpace(i);
        if (i == kStop)
            return {kStop, false};
        if (At(i) == '/')
            return At(i + 1) == '>' ? Start{i + 2, true} : Start{kStop, false};
        if (At(i) == '>')
        {
            m_Open.emplace_back(name, nameLength);
            return {i + 1, false};
        }
        i = Attribute(i);
        if (i == kStop || At(i) == 0)
            return {kStop, false};
    }
}

std::size_t Walk::Element(std::size_t i)
{
    Start start = ElementStart(i);
    if (start.at == kStop || start.closed)
        return start.at;
    // The children of the innermost open element, the way the parser reads an element's value;
    // an element that opens is read the same way until its end tag hands back to its parent.
    i = start.at;
    std::size_t withSpace = i;
    i = SkipSpace(i);
    while (i != kStop && At(i) != 0 && m_Deepest <= m_Limit)
    {
        if (At(i) != '<')
            i = TextNode(TiXmlBase::IsWhiteSpaceCondensed() ? i : withSpace);
        else if (Equal(i, "</", false))
        {
            // Only the end tag of the innermost element closes it: "</", its name, white space
            // and '>'.
            const auto [name, length] = m_Open.back();
            for (std::size_t k = 0; k < length; ++k)
                if (At(i + 2 + k) != At(name + k))
                    return kStop;
            i = SkipSpace(i + 2 + length);
            if (i == kStop || At(i) != '>')
                return kStop;
            ++i;
            m_Open.pop_back();
            if (m_Open.empty())
                return i;
        }
        else
        {
            const Kind kind = Identify(i);
            if (kind == Kind::Element)
            {
                start = ElementStart(i);
                i = start.at;
            }
            else
                i = Leaf(kind, i);
        }
        withSpace = i;
        i = SkipSpace(i);
    }
    return kStop;
}

int Walk::Run()
{
    if (At(0) == 0)
        return 0;
    // A byte-order mark settles the encoding; otherwise the first top-level declaration does.
    m_Utf8 = At(0) == 0xef && At(1) == 0xbb && At(2) == 0xbf;
    bool settled = m_Utf8;
    std::size_t i = SkipSpace(0);
    while (i != kStop && At(i) != 0 && m_Deepest <= m_Limit)
    {
        if (At(i) != '<')
            break;
        const Kind kind = Identify(i);
        if (kind == Kind::Declaration && !settled)
        {
            Encoding encoding;
            i = Declaration(i, &encoding);
            settled = true;
            m_Utf8 = encoding == Encoding::Unsure ? m_GuessUtf8 : encoding == Encoding::Utf8;
        }
        else
            i = kind == Kind::Element ? Element(i) : Leaf(kind, i);
        i = SkipSpace(i);
    }
    return m_Deepest;
}

} // namespace

int XMLNestingDepth(const char* text, int limit, int padding)
{
    if (!text)
        return 0;
    // The parser never steps more than four bytes past a zero, so it stays before the end of the
    // first run of `padding` zeros, which lies at or before the padding the caller promises.
    std::size_t size = 0;
    for (int zeros = 0; zeros < padding; ++size)
        zeros = text[size] == 0 ? zeros + 1 : 0;
    const int deepest = Walk(text, size, limit, true).Run();
    if (deepest > limit)
        return deepest;
    return std::max(deepest, Walk(text, size, limit, false).Run());
}

} // namespace Keystone::Detail
