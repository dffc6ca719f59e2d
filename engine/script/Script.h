// Script resources: a Keystone::Script is the master of the "Script" family, holding the text of
// the file its "FileName" names once the resource loader has loaded it; a
// Keystone::ScriptInstance is a per-owner copy that runs the master's text with its owner as
// context. The Lua classes (ScriptLUA, ScriptInstanceLUA) take the places of the base classes
// under the same class keys.
#pragma once

#include <mutex>
#include <string>

#include "engine/kernel/String.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/script/ScriptManager.h"

namespace Keystone
{

class Script : public Resource
{
    KS_PLUGIN_CLASS(Script, "Script")
    KS_PROTOTYPE(Script)

public:
    void Declare(const char* key) override;
    const char* GetDescription() const override { return "ScriptBase"; }
    int32_t GetPluginKind() const override { return kPluginKindPassive; }
    const char* GetInstanceClassKey() const override { return "ScriptInstance"; }

    // Called after "FileName" changed.
    virtual void OnFileNameChanged() {}
    void SetFileNameCB(const SValue& value, uint32_t index);
    void SetFileName(const char* name);
    const String& GetFileName() const { return m_FileName; }

    // Whether runs of this script are yieldable ("Yieldable").
    bool IsYieldable() const { return m_Yieldable; }
    // A copy of the loaded text (empty while unloaded); the chunk when one is set.
    std::string GetText();
    bool GetChunk(ScriptChunk& chunk);

protected:
    // Loader thread and main thread both touch the text.
    void _SetText(std::string text);

    String m_FileName;
    bool m_Yieldable = false;

private:
    std::mutex m_TextMutex;
    std::string m_Text;
    ScriptChunk m_Chunk;
};

class ScriptLUA : public Script
{
    KS_PLUGIN_CLASS(ScriptLUA, "Script")
    KS_PROTOTYPE(ScriptLUA)

public:
    const char* GetDescription() const override { return "ScriptLUA"; }
    // Reads the file whole; a missing or empty file loads as an empty text (and runs as nothing).
    bool onLoad() override;
    bool onUnload() override;
    // A new file name reloads the script.
    void OnFileNameChanged() override;
};

class ScriptInstance : public ResourceInstance
{
    KS_PLUGIN_CLASS(ScriptInstance, "ScriptInstance")
    KS_PROTOTYPE(ScriptInstance)

public:
    const char* GetDescription() const override { return "ScriptInstanceBase"; }
    int32_t GetPluginKind() const override { return kPluginKindPassive; }
    virtual void Run() {}
};

class ScriptInstanceLUA : public ScriptInstance
{
    KS_PLUGIN_CLASS(ScriptInstanceLUA, "ScriptInstance")
    KS_PROTOTYPE(ScriptInstanceLUA)

public:
    const char* GetDescription() const override { return "ScriptInstanceLUA"; }
    // Runs the master's text with the instance's owner as context, not yieldable, at once.
    void Run() override;
};

// A run that waits for its script to load: the resource loader calls Notify on the main thread
// after the load and then deletes the object. The object carries its own run (script, context,
// delay): the loader's integer parameter cannot hold an address.
class ScriptManager_INotifyExecute : public INotify
{
public:
    ScriptManager_INotifyExecute(Script* script, PluginNode* context, float delay);
    ~ScriptManager_INotifyExecute() override;
    void Notify(int32_t parameter) override;

private:
    Script* m_Script;
    PluginNode* m_Context;
    float m_Delay;
};

} // namespace Keystone
