// XML text from outside bytes: parsed, then every element visited with the typed attribute
// reads the engine's readers use. The nesting measured before parsing is a promise: the parser
// never builds deeper than it, whether it reads the text to its end or stops at an error.
#include "FuzzSupport.h"
#include "engine/resources/XML.h"
#include "engine/resources/detail/XMLDepth.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace
{
void Visit(Keystone::IXMLElement* element, int depth)
{
    for (Keystone::IXMLElement* child = element->FirstChildElement(nullptr); child != nullptr && depth < 64;
         child = child->NextSiblingElement())
    {
        child->GetAttributeInt("Index", 0);
        child->GetAttributeFloat("Val", 0.0f);
        child->GetAttributeString("Name", "");
        Visit(child, depth + 1);
    }
}

// The depth of the deepest element below `element` (at most the nesting limit, as parsed).
int Depth(Keystone::IXMLElement* element)
{
    int depth = 0;
    for (Keystone::IXMLElement* child = element->FirstChildElement(nullptr); child != nullptr;
         child = child->NextSiblingElement())
        depth = std::max(depth, 1 + Depth(child));
    return depth;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static KeystoneFuzz::QuietLog log;
    using Keystone::Detail::kMaxXMLNesting;
    std::vector<char> padded(data, data + size);
    padded.resize(size + ITiXMLDoc::kParsePadding, '\0');
    const int measured =
        Keystone::Detail::XMLNestingDepth(padded.data(), kMaxXMLNesting, int(ITiXMLDoc::kParsePadding));
    ITiXMLDoc document("fuzz.xml");
    const bool parsed = document.Parse(reinterpret_cast<const char*>(data), size);
    if (measured > kMaxXMLNesting ? parsed || document.FirstChildElement(nullptr) != nullptr
                                  : Depth(&document) > measured)
        std::abort();
    Visit(&document, 0);
    return 0;
}
