// Keystone::ComputeManager: the lifecycle plugin that collects its child plugins as compute
// platforms, one per platform type 0..7, and initialises and shuts them down with the tree.
// The only platform the engine has is the base Keystone::ComputePlatform, which does nothing
// and reports type 8: outside the table, so it is passed over silently (other types outside
// 0..7 are logged and left out).
#pragma once

#include <array>
#include <cstdint>

#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/CurrentInstance.h"
#include "engine/kernel/Lock.h"
#include "engine/kernel/PluginNode.h"

namespace Keystone
{

class ComputePlatform : public PluginNode
{
    KS_PLUGIN_CLASS(ComputePlatform, ClassKeys::ComputePlatform)
    KS_PROTOTYPE(ComputePlatform)

public:
    static constexpr int32_t kBaseType = 8;

    const char* GetDescription() const override { return "ComputePlatformBase"; }

    virtual void Init() {}
    virtual void Shutdown() {}
    virtual int32_t GetPlatformType() const { return kBaseType; }
    // Platform-specific queries and commands; the base ignores its arguments.
    virtual int32_t PlatformQueryA(int32_t, int32_t) { return 0; }
    virtual void PlatformCommand(int32_t, int32_t, int32_t, int32_t) {}
    virtual int32_t PlatformQueryB(int32_t, int32_t) { return 0; }
};

class ComputeManager : public PluginNode, public ICriticalSection
{
    KS_PLUGIN_CLASS(ComputeManager, ClassKeys::ComputeManager)

public:
    static constexpr int32_t kPlatformTypes = 8;

    // The process-wide manager (the newest, or the one initialised last), or null.
    static ComputeManager* GetInstance() { return CurrentInstance<ComputeManager>::Get(); }

    void onInit() override;
    // Files every child platform under its type and initialises them, type 0 first.
    void onAllPluginsInit() override;
    void onUninit() override;
    const char* GetDescription() const override { return "ComputeProgramsManager"; }
    int32_t GetPluginKind() const override { return kPluginKindLifecycle; }

    // The platform of that type, or null.
    ComputePlatform* GetPlatform(int32_t type) const;

private:
    std::array<ComputePlatform*, kPlatformTypes> m_Platforms = {};
    CurrentInstance<ComputeManager> m_Current{this};
};

} // namespace Keystone
