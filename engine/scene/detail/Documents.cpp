/*
 * Reads a whole file through the engine file system into memory and parses it as XML; the scene
 * variant wraps the plain one and only adds warnings, so both give the caller the same owned
 * document or null.
 */
#include "engine/scene/detail/Documents.h"

#include <vector>

#include "engine/kernel/Log.h"
#include "engine/resources/FileSystem.h"

namespace Keystone::Detail
{

std::unique_ptr<ITiXMLDoc> OpenDocumentIfPresent(const std::string& path)
{
    FileSystem* files = FileSystem::Get();
    File* file = files != nullptr ? files->Open(path.c_str(), 0) : nullptr;
    if (file == nullptr)
        return nullptr;
    std::vector<char> text(file->GetLength());
    // Parse gets the count Read returned, not the file's length: if 60 of 100 bytes arrive, 60 are
    // parsed, and an empty file or a result of zero or less parses as length 0.
    const int32_t got = text.empty() ? 0 : file->Read(file->GetLength(), text.data());
    file->Delete();
    auto document = std::make_unique<ITiXMLDoc>(path);
    if (!document->Parse(text.data(), got > 0 ? static_cast<std::size_t>(got) : 0))
        KS_LOG(WARNING, Keystone::Detail::OpenDocumentIfPresent, 22, "XML error in '%s'", path.c_str());
    return document;
}

std::unique_ptr<ITiXMLDoc> OpenSceneDocument(const std::string& path)
{
    // A level that loads nothing is a level designer's mistake worth a line, not a silent void.
    std::unique_ptr<ITiXMLDoc> document = OpenDocumentIfPresent(path);
    if (!document)
        KS_LOG(WARNING, Keystone::Detail::OpenSceneDocument, 1, "Scene file '%s' is missing or unreadable",
               path.c_str());
    else if (document->FirstChildElement(nullptr) == nullptr)
        KS_LOG(WARNING, Keystone::Detail::OpenSceneDocument, 2, "Scene file '%s' is empty", path.c_str());
    return document;
}

} // namespace Keystone::Detail
