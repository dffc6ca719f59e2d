// Keystone::ScriptKernel: the lifecycle plugin whose script functions are the global functions
// of every script. The Lua globals table stands for this object, so a bare call such as
// Sleep(1) or Vector3(0, 1, 0) reaches the function of that name here (unless the context
// object has a member of that name, or an ordinary global of that name exists).
#pragma once

#include <cstdint>

#include "engine/kernel/CurrentInstance.h"
#include "engine/kernel/PluginNode.h"

namespace Keystone
{

class ScriptKernel : public PluginNode
{
    KS_PLUGIN_CLASS(ScriptKernel, "ScriptKernel")

public:
    ScriptKernel() = default;
    ~ScriptKernel() override = default;

    // The process-wide kernel (the most recently constructed one).
    static ScriptKernel* Get() { return CurrentInstance<ScriptKernel>::Get(); }

    void Declare(const char* key) override;
    const char* GetDescription() const override { return "ScriptKernelBase"; }
    int32_t GetPluginKind() const override { return kPluginKindLifecycle; }

    int32_t GetRandSeed() const { return m_RandSeed; }

    // Script functions whose result type, or what their arguments mean, follows the number
    // and types of the arguments given; the others are declared in Declare.

    static SValue& Rand_f(Scriptable* self, SValue& result, uint32_t argCount, const SValue* args);
    static SValue& RandWithSeed_f(Scriptable* self, SValue& result, uint32_t argCount, const SValue* args);
    static SValue& Vector2_f(Scriptable* self, SValue& result, uint32_t argCount, const SValue* args);
    static SValue& Vector3_f(Scriptable* self, SValue& result, uint32_t argCount, const SValue* args);
    static SValue& Vector4_f(Scriptable* self, SValue& result, uint32_t argCount, const SValue* args);
    static SValue& Quaternion_f(Scriptable* self, SValue& result, uint32_t argCount, const SValue* args);
    static SValue& Lerp_f(Scriptable* self, SValue& result, uint32_t argCount, const SValue* args);
    static SValue& LerpN_f(Scriptable* self, SValue& result, uint32_t argCount, const SValue* args);

private:
    // State of the generator behind "Rand" (the "RandSeed" attribute).
    int32_t m_RandSeed = 1;
    CurrentInstance<ScriptKernel> m_Current{this};
};

} // namespace Keystone
