#pragma once

#include "engine/kernel/CurrentInstance.h"
#include "engine/kernel/PluginNode.h"
#include "engine/resources/FilePath.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class TiXmlNode;
class TiXmlDocument;

namespace Keystone
{

// An XML element with typed attribute access and child navigation. Wrappers returned by
// navigation belong to the wrapper the call was made on and stay valid until it is deleted.
class IXMLElement
{
public:
    virtual ~IXMLElement() = default;

    virtual void SetAttributeInt(const char* name, const std::int32_t& value) = 0;
    virtual void SetAttributeFloat(const char* name, const float& value) = 0;
    virtual void SetAttributeString(const char* name, const std::string& value) = 0;
    // The attribute's value, or `fallback` when it is missing or (for numbers) not a number.
    virtual std::int32_t GetAttributeInt(const char* name, const std::int32_t& fallback) = 0;
    virtual float GetAttributeFloat(const char* name, const float& fallback) = 0;
    virtual std::string GetAttributeString(const char* name, const std::string& fallback) = 0;

    // The first child element called `name` (any name when null), or null.
    virtual IXMLElement* FirstChildElement(const char* name) = 0;
    // The next element among the parent's children, or null.
    virtual IXMLElement* NextSiblingElement() = 0;
    // Appends a new element (one from CreateElement, not yet in a tree) as the last child and
    // takes ownership of its wrapper. False, leaving ownership with the caller, otherwise.
    virtual bool AddChild(IXMLElement* element) = 0;
};

} // namespace Keystone

// The TinyXML element wrapper. It never deletes its library node once the node is part of a
// tree: the document owns every node of its tree.
class ITiXMLElement : public Keystone::IXMLElement
{
public:
    explicit ITiXMLElement(TiXmlNode* node, bool ownsNode = false);
    ~ITiXMLElement() override;
    ITiXMLElement(const ITiXMLElement&) = delete;
    ITiXMLElement& operator=(const ITiXMLElement&) = delete;

    void SetAttributeInt(const char* name, const std::int32_t& value) override;
    void SetAttributeFloat(const char* name, const float& value) override;
    void SetAttributeString(const char* name, const std::string& value) override;
    std::int32_t GetAttributeInt(const char* name, const std::int32_t& fallback) override;
    float GetAttributeFloat(const char* name, const float& fallback) override;
    std::string GetAttributeString(const char* name, const std::string& fallback) override;
    Keystone::IXMLElement* FirstChildElement(const char* name) override;
    Keystone::IXMLElement* NextSiblingElement() override;
    bool AddChild(Keystone::IXMLElement* element) override;

    // The element's tag name; empty for a document.
    std::string GetName() const;
    std::size_t GetOwnedCount() const { return m_Owned.size(); }

protected:
    void DeleteOwned();
    ITiXMLElement* Adopt(TiXmlNode* node);

    TiXmlNode* m_Node;
    // A detached element made by CreateElement belongs to its wrapper until AddChild.
    bool m_OwnsNode;
    std::vector<ITiXMLElement*> m_Owned;
};

// A TinyXML document: the root of a tree, named after the file it is loaded from and saved to
// (relative to the working folder, which is the base folder).
class ITiXMLDoc : public ITiXMLElement
{
public:
    explicit ITiXMLDoc(const std::string& name);
    ~ITiXMLDoc() override;

    // Parses `length` bytes of XML text (not zero-terminated); false on a parse error, which
    // keeps what was built before the error.
    bool Parse(const char* text, std::size_t length);
    // TinyXML reads up to a terminating zero, yet steps over a UTF-8 lead byte's whole sequence
    // (up to 4 bytes) before looking again: text ending in a lead byte would make it read past
    // a single terminator. Parse hands it a copy ending in this many zero bytes.
    static constexpr std::size_t kParsePadding = 8;
    // Parses text in place that is followed by at least kParsePadding zero bytes.
    bool ParsePadded(const char* text);
    bool LoadFromDisk();
    bool Save();
    const std::string& GetDocumentName() const { return m_Name; }

private:
    TiXmlDocument* m_Document;
    std::string m_Name;
};

namespace Keystone
{

// Opens, creates and closes documents. Documents are opened from the main thread and from
// loader threads at once; the list of open documents is guarded, each document itself is used
// by one thread at a time.
class IXML : public PluginNode
{
    KS_PLUGIN_CLASS(IXML, "IXML")

public:
    IXML() = default;
    ~IXML() override;

    // The process-wide XML interface; null while none exists.
    static IXML* Get() { return CurrentInstance<IXML>::Get(); }

    const char* GetDescription() const override { return "XML Interface"; }
    std::int32_t GetPluginKind() const override { return kPluginKindLifecycle; }
    // Documents are opened on demand: initialisation has nothing to do.
    void onInit() override {}
    // Closes every open document.
    void onUninit() override;

    virtual ITiXMLDoc* CreateDocument(const std::string& name);
    // Reads `name` through the file system; never null, a missing or unreadable file gives an
    // empty document. `flags` are those of the file system's Open (kFileEnginePath for the
    // engine's own files).
    virtual ITiXMLDoc* OpenDocument(const std::string& name, std::uint32_t flags = 0);
    // Deletes the document with its wrappers and nodes, whether it is listed as open or not.
    virtual void CloseDocument(ITiXMLDoc* document);
    // A new element that nobody owns until it is handed to AddChild.
    virtual ITiXMLElement* CreateElement(const std::string& name);

    // Deletes every open document.
    void CloseAll();
    std::size_t GetOpenCount() const;

private:
    void AddOpen(ITiXMLDoc* document);

    mutable std::mutex m_Lock;
    std::vector<ITiXMLDoc*> m_Documents;
    CurrentInstance<IXML> m_Current{this};
};

} // namespace Keystone
