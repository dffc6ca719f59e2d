// Documents read through the engine file system, told apart from missing files (the XML
// interface answers a missing file with an empty document).
#pragma once

#include <memory>
#include <string>

#include "engine/resources/XML.h"

namespace Keystone::Detail
{

// The parsed document, or null when the file system has no such file. A parse error is
// logged and keeps what was read before it.
std::unique_ptr<ITiXMLDoc> OpenDocumentIfPresent(const std::string& path);

// A scene file's document: as above, with a warning naming the file when it is missing or
// unreadable (null) or holds no object at all (the empty document).
std::unique_ptr<ITiXMLDoc> OpenSceneDocument(const std::string& path);

} // namespace Keystone::Detail
