// XML text from outside bytes: parsed, then every element visited with the typed attribute
// reads the engine's readers use.
#include "FuzzSupport.h"
#include "engine/resources/XML.h"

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
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static KeystoneFuzz::QuietLog log;
    ITiXMLDoc document("fuzz.xml");
    document.Parse(reinterpret_cast<const char*>(data), size);
    Visit(&document, 0);
    return 0;
}
