/*
 * Holds script text loaded from a file and hands it to the script manager for running. The load
 * step reads the file and stores its text under a mutex; readers take copies under the same mutex,
 * so no lock is held while a script runs. An instance runs its master's text at once with its
 * owner as context, while the notify object carries a run that had to wait for the load and passes
 * it on to the manager.
 */
#include "engine/script/Script.h"

#include <utility>

#include "engine/kernel/FastCast.h"
#include "engine/resources/File.h"
#include "engine/resources/FileSystem.h"

namespace Keystone
{

// --- Script -------------------------------------------------------------------------------------

void Script::Declare(const char* key)
{
    Resource::Declare(key);
    Declarator<Script> d(this, key);
    d.Attr("FileName", &Script::m_FileName, "", &Script::SetFileNameCB);
    d.Attr("Yieldable", &Script::m_Yieldable, false);
}

// SetFileName comes through here too. The new name is not compared with the old one, so setting
// the same name again also calls OnFileNameChanged, which for ScriptLUA requests a reload.
void Script::SetFileNameCB(const SValue& value, uint32_t)
{
    m_FileName = value.ToString();
    OnFileNameChanged();
}

void Script::SetFileName(const char* name)
{
    SetFileNameCB(SValue::FromString(name ? name : ""), 0);
}

std::string Script::GetText()
{
    std::lock_guard<std::mutex> lock(m_TextMutex);
    return m_Text;
}

// The caller's chunk is overwritten even when the answer is false.
bool Script::GetChunk(ScriptChunk& chunk)
{
    std::lock_guard<std::mutex> lock(m_TextMutex);
    chunk = m_Chunk;
    return m_Chunk.data != nullptr;
}

void Script::_SetText(std::string text)
{
    std::lock_guard<std::mutex> lock(m_TextMutex);
    m_Text = std::move(text);
    // A load always runs the text: any chunk set before is dropped.
    m_Chunk = ScriptChunk{};
}

// --- ScriptLUA ----------------------------------------------------------------------------------

bool ScriptLUA::onLoad()
{
    std::string text;
    if (FileSystem* files = FileSystem::Get())
    {
        FilePtr file(files->Open(m_FileName.c_str(), 0));
        if (file && file->GetLength() > 0)
        {
            text.assign(reinterpret_cast<const char*>(file->GetData()), file->GetLength());
        }
    }
    // Stored even when nothing was read, so a reload of a missing file replaces the earlier text
    // with an empty one.
    _SetText(std::move(text));
    return Resource::onLoad();
}

bool ScriptLUA::onUnload()
{
    _SetText(std::string());
    return Resource::onUnload();
}

void ScriptLUA::OnFileNameChanged()
{
    RequestReload();
}

// --- ScriptInstanceLUA --------------------------------------------------------------------------

void ScriptInstanceLUA::Run()
{
    auto* script = FastCast<Script>(GetMaster());
    ScriptManager* manager = ScriptManager::Get();
    if (script == nullptr || manager == nullptr)
    {
        return;
    }
    // The local copy keeps the c_str() pointer valid during the run, even if the script is
    // reloaded meanwhile.
    const std::string text = script->GetText();
    manager->Run(text.c_str(), GetOwner(), false, 0.0f);
}

// --- ScriptManager_INotifyExecute ---------------------------------------------------------------

ScriptManager_INotifyExecute::ScriptManager_INotifyExecute(Script* script, PluginNode* context, float delay)
    : m_Script(script), m_Context(context), m_Delay(delay)
{
    // The run keeps both alive until the loader is done with it.
    if (m_Script != nullptr)
    {
        m_Script->AddRef();
    }
    if (m_Context != nullptr)
    {
        m_Context->AddRef();
    }
}

ScriptManager_INotifyExecute::~ScriptManager_INotifyExecute()
{
    if (m_Context != nullptr)
    {
        m_Context->Release();
    }
    if (m_Script != nullptr)
    {
        m_Script->Release();
    }
}

void ScriptManager_INotifyExecute::Notify(int32_t)
{
    ScriptManager* manager = ScriptManager::Get();
    if (m_Script == nullptr || manager == nullptr)
    {
        return;
    }
    if (m_Script->GetLoadingState() == ILoadable::LS_NONE)
    {
        m_Script->RequestLoad();
    }
    manager->_RunLoadedScript(m_Script, m_Context, m_Delay);
}

} // namespace Keystone
