/*
 * Wraps TinyXML trees in typed element and document objects and keeps a locked list of the
 * documents in use. Navigation makes a new wrapper for a library node and hangs it on the wrapper
 * it was asked from, so deleting a document takes those wrappers first and then the tree. Text
 * from disk or the file system goes through Parse, which pads a copy, then ParsePadded, which
 * measures nesting before TinyXML sees it. Element pointers obtained from a document are invalid
 * once it is closed.
 */
#include "engine/resources/XML.h"

#include "engine/kernel/Log.h"
#include "engine/resources/File.h"
#include "engine/resources/FileSystem.h"
#include "engine/resources/detail/XMLDepth.h"

#include <algorithm>
#include <cstdio>
#include <tinyxml.h>

ITiXMLElement::ITiXMLElement(TiXmlNode* node, bool ownsNode) : m_Node(node), m_OwnsNode(ownsNode) {}

ITiXMLElement::~ITiXMLElement()
{
    // Wrappers go before the node they point into. For a detached element, deleting m_Node
    // afterwards also frees the child nodes linked beneath it.
    DeleteOwned();
    if (m_OwnsNode)
        delete m_Node;
}

void ITiXMLElement::DeleteOwned()
{
    std::vector<ITiXMLElement*> owned;
    // The swap leaves m_Owned empty, so a second call finds nothing to delete: ~ITiXMLDoc calls
    // this once and the base destructor calls it again.
    owned.swap(m_Owned);
    for (ITiXMLElement* element : owned)
    {
        if (element != this)
            delete element;
    }
}

ITiXMLElement* ITiXMLElement::Adopt(TiXmlNode* node)
{
    if (!node)
        return nullptr;
    // No existing wrapper is looked up, so two calls for one node give two pointers. Walking
    // siblings a, b, c makes b owned by a and c owned by b; deleting a therefore ends the whole
    // chain.
    auto* wrapper = new ITiXMLElement(node);
    m_Owned.push_back(wrapper);
    return wrapper;
}

std::string ITiXMLElement::GetName() const
{
    // ToElement answers null for a document node. The same test makes the attribute setters do
    // nothing and the getters return their fallback when called on an ITiXMLDoc.
    const TiXmlElement* element = m_Node ? m_Node->ToElement() : nullptr;
    return element ? element->ValueStr() : std::string();
}

void ITiXMLElement::SetAttributeInt(const char* name, const std::int32_t& value)
{
    if (TiXmlElement* element = m_Node ? m_Node->ToElement() : nullptr; element && name)
        element->SetAttribute(name, value);
}

void ITiXMLElement::SetAttributeFloat(const char* name, const float& value)
{
    if (TiXmlElement* element = m_Node ? m_Node->ToElement() : nullptr; element && name)
    {
        char text[64];
        // Six significant digits are written: 0.1f is stored as "0.1", not as the longer expansion
        // of its double value.
        std::snprintf(text, sizeof(text), "%g", double(value));
        element->SetAttribute(name, text);
    }
}

void ITiXMLElement::SetAttributeString(const char* name, const std::string& value)
{
    if (TiXmlElement* element = m_Node ? m_Node->ToElement() : nullptr; element && name)
        element->SetAttribute(name, value.c_str());
}

std::int32_t ITiXMLElement::GetAttributeInt(const char* name, const std::int32_t& fallback)
{
    const TiXmlElement* element = m_Node ? m_Node->ToElement() : nullptr;
    int value = 0;
    if (element && name && element->QueryIntAttribute(name, &value) == TIXML_SUCCESS)
        return value;
    return fallback;
}

float ITiXMLElement::GetAttributeFloat(const char* name, const float& fallback)
{
    const TiXmlElement* element = m_Node ? m_Node->ToElement() : nullptr;
    double value = 0;
    if (element && name && element->QueryDoubleAttribute(name, &value) == TIXML_SUCCESS)
        return float(value);
    return fallback;
}

std::string ITiXMLElement::GetAttributeString(const char* name, const std::string& fallback)
{
    const TiXmlElement* element = m_Node ? m_Node->ToElement() : nullptr;
    const char* text = element && name ? element->Attribute(name) : nullptr;
    // Only a missing attribute gives the fallback; one that is present but empty has non-null text
    // and returns an empty string.
    return text ? std::string(text) : fallback;
}

Keystone::IXMLElement* ITiXMLElement::FirstChildElement(const char* name)
{
    if (!m_Node)
        return nullptr;
    return Adopt(name ? m_Node->FirstChildElement(name) : m_Node->FirstChildElement());
}

Keystone::IXMLElement* ITiXMLElement::NextSiblingElement()
{
    return m_Node ? Adopt(m_Node->NextSiblingElement()) : nullptr;
}

bool ITiXMLElement::AddChild(Keystone::IXMLElement* element)
{
    auto* child = dynamic_cast<ITiXMLElement*>(element);
    // Only a detached element can join a tree: linking a node that already has a parent, or a
    // node below itself, would corrupt the document.
    if (!child || child == this || !m_Node || !child->m_Node || child->m_Node->Parent() ||
        !child->m_OwnsNode || !child->m_Node->ToElement())
    {
        KS_LOG(ERROR, ITiXMLElement::AddChild, 121, "Only a new element can be added");
        return false;
    }
    if (!m_Node->LinkEndChild(child->m_Node))
        return false;
    // From here the tree frees the node and this wrapper frees the child's wrapper. Leaving the
    // flag set would delete the node twice. The failure returns above come before either change,
    // so the caller still owns both.
    child->m_OwnsNode = false;
    m_Owned.push_back(child);
    return true;
}

ITiXMLDoc::ITiXMLDoc(const std::string& name)
    : ITiXMLElement(nullptr), m_Document(new TiXmlDocument(name)), m_Name(name)
{
    // The base is constructed before m_Document exists, so it gets null first and the real node
    // here. m_OwnsNode stays false, which leaves deleting the document to ~ITiXMLDoc.
    m_Node = m_Document;
}

ITiXMLDoc::~ITiXMLDoc()
{
    DeleteOwned();
    delete m_Document;
    m_Node = nullptr;
}

bool ITiXMLDoc::Parse(const char* text, std::size_t length)
{
    if (!text)
        return false;
    // File content carries no terminator at all; the copy gets a run of them.
    std::vector<char> copy(length + kParsePadding, '\0');
    std::copy(text, text + length, copy.begin());
    return ParsePadded(copy.data());
}

bool ITiXMLDoc::ParsePadded(const char* text)
{
    if (!text)
        return false;
    // The parser calls itself once per nesting level: a deep enough document would run the
    // thread out of stack, so the nesting is measured first.
    using Keystone::Detail::kMaxXMLNesting;
    // The limit itself is accepted; only a depth above kMaxXMLNesting is refused, before the
    // recursive parser starts.
    if (Keystone::Detail::XMLNestingDepth(text, kMaxXMLNesting, int(kParsePadding)) > kMaxXMLNesting)
    {
        KS_LOG(ERROR, Keystone::IXML::Parse, 141,
               "XML document '%s' nests elements deeper than %d levels; not read", m_Name.c_str(),
               kMaxXMLNesting);
        // TinyXML keeps the first error it was given and ignores later ones, so an old error has
        // to be cleared for this one to be recorded.
        m_Document->ClearError();
        m_Document->SetError(TiXmlBase::TIXML_ERROR, nullptr, nullptr, TIXML_ENCODING_UNKNOWN);
        return false;
    }
    m_Document->Parse(text);
    return !m_Document->Error();
}

bool ITiXMLDoc::LoadFromDisk()
{
    // Read here rather than by the library, so that the file gets the same padding and nesting
    // check as every other document.
    std::FILE* file = std::fopen(Keystone::FileSystem::EnginePath(m_Name).c_str(), "rb");
    if (!file)
        return false;
    std::vector<char> text;
    char block[4096];
    std::size_t got;
    while ((got = std::fread(block, 1, sizeof(block), file)) > 0)
        text.insert(text.end(), block, block + got);
    std::fclose(file);
    // Line ends as the library's own file loading gives them: "\r\n" and a lone "\r" become "\n".
    std::size_t out = 0;
    // Converts in place: out never passes i, so no unread byte is overwritten. The six characters
    // a, \r, \n, b, \r, c become the five a, \n, b, \n, c, and only the first out bytes are
    // parsed.
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '\r')
        {
            text[out++] = '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        }
        else
            text[out++] = text[i];
    }
    return Parse(text.data(), out);
}

bool ITiXMLDoc::Save()
{
    const std::string path = Keystone::FileSystem::EnginePath(m_Name);
    const bool saved = m_Document->SaveFile(path);
    // A new file below the base folder: its folder is listed again on next use.
    if (Keystone::FileSystem* fileSystem = Keystone::FileSystem::Get())
        fileSystem->NoteWritten(path);
    return saved;
}

namespace Keystone
{

IXML::~IXML()
{
    CloseAll();
}

void IXML::onUninit()
{
    CloseAll();
    m_Initialised = false;
}


void IXML::AddOpen(ITiXMLDoc* document)
{
    std::lock_guard lock(m_Lock);
    m_Documents.push_back(document);
}

ITiXMLDoc* IXML::CreateDocument(const std::string& name)
{
    auto* document = new ITiXMLDoc(name);
    AddOpen(document);
    return document;
}

ITiXMLDoc* IXML::OpenDocument(const std::string& name, std::uint32_t flags)
{
    auto* document = new ITiXMLDoc(name);
    if (FileSystem* fileSystem = FileSystem::Get())
    {
        // kFileStream is masked out whatever the caller passed, because the whole content is read
        // into one buffer below.
        if (File* file = fileSystem->Open(name.c_str(), flags & ~kFileStream))
        {
            std::vector<char> text(file->GetLength());
            std::int32_t got = file->Read(file->GetLength(), text.data());
            file->Delete();
            // A read result of zero or less is parsed as empty text. A parse error is only logged;
            // the document is still listed and returned with what was built.
            if (!document->Parse(text.data(), got > 0 ? std::size_t(got) : 0))
                KS_LOG(WARNING, Keystone::IXML::OpenDocument, 203, "XML error in '%s'", name.c_str());
        }
    }
    // Listed only after reading and parsing, so the lock is not held during file access and other
    // loader threads can go on.
    AddOpen(document);
    return document;
}

void IXML::CloseDocument(ITiXMLDoc* document)
{
    if (!document)
        return;
    {
        std::lock_guard lock(m_Lock);
        // Taking the pointer off the list first keeps a later CloseAll from deleting the document
        // again.
        auto found = std::find(m_Documents.begin(), m_Documents.end(), document);
        if (found != m_Documents.end())
            m_Documents.erase(found);
    }
    delete document;
}

ITiXMLElement* IXML::CreateElement(const std::string& name)
{
    return new ITiXMLElement(new TiXmlElement(name), true);
}

void IXML::CloseAll()
{
    std::vector<ITiXMLDoc*> documents;
    {
        std::lock_guard lock(m_Lock);
        // The list is emptied under the lock and the trees are deleted outside it. A repeated
        // call, such as the destructor's after onUninit, finds an empty list.
        documents.swap(m_Documents);
    }
    for (ITiXMLDoc* document : documents)
        delete document;
}

std::size_t IXML::GetOpenCount() const
{
    std::lock_guard lock(m_Lock);
    return m_Documents.size();
}

} // namespace Keystone
