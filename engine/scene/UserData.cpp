/*
 * Declares a script record and keeps its optional XML document, a raw owning pointer guarded by a
 * mutex. Loading fills it, unloading and destruction free it, and saving or querying tests it
 * under the same lock.
 */
#include "engine/scene/UserData.h"

#include <memory>

#include "engine/kernel/CreatePlugin.h"
#include "engine/resources/XML.h"
#include "engine/scene/detail/Documents.h"

namespace Keystone
{

UserData::~UserData()
{
    _CloseDocument();
}

void UserData::Declare(const char* key)
{
    Resource::Declare(key);
    Declarator d(this, key);
    d.Attr("FileName", &UserData::m_FileName, "");
    d.Attr("Pos", &UserData::m_Pos, Vector3{});
    d.Attr("Other", &UserData::m_Other, nullptr);
    d.Group("Other data");
    d.Attr("Num", &UserData::m_Num, 1);
    d.Attr("iArray", &UserData::m_IArray, 0.0f);
    d.Attr("FromFile", &UserData::m_FromFile, false);
}

bool UserData::onLoad()
{
    std::unique_ptr<ITiXMLDoc> document;
    if (!m_FileName.IsEmpty())
        document = Detail::OpenDocumentIfPresent(m_FileName.c_str());
    {
        // The file was opened before taking the lock, so readers wait only for the swap. Deleting
        // the old document covers a second load; without a file name the pointer becomes null.
        std::lock_guard<std::mutex> guard(m_DocumentMutex);
        delete m_Document;
        m_Document = document.release();
    }
    return Resource::onLoad();
}

bool UserData::onUnload()
{
    _CloseDocument();
    return Resource::onUnload();
}

void UserData::_CloseDocument()
{
    std::lock_guard<std::mutex> guard(m_DocumentMutex);
    delete m_Document;
    // Clearing the pointer lets unload and the destructor both run this, since deleting null does
    // nothing.
    m_Document = nullptr;
}

bool UserData::HasDocument()
{
    std::lock_guard<std::mutex> guard(m_DocumentMutex);
    return m_Document != nullptr;
}

bool UserData::SaveDocument()
{
    std::lock_guard<std::mutex> guard(m_DocumentMutex);
    return m_Document != nullptr && m_Document->Save();
}

// =======================================================================================
// UserDataManager

void UserDataManager::onCreate()
{
    CreatePlugin<UserData>(this);
    CreatePlugin<UserDataInstance>(this);
}

} // namespace Keystone
