#include "engine/kernel/ComputeManager.h"

#include "engine/kernel/Log.h"

namespace Keystone
{

void ComputeManager::onInit()
{
    m_Initialised = true;
    Declare(ClassKey);
    SetTypeName(ClassKey);
    SetName(ClassKey);
    m_Current.Claim();
}

void ComputeManager::onAllPluginsInit()
{
    for (const auto& [key, child] : GetChildren())
    {
        auto* platform = dynamic_cast<ComputePlatform*>(child);
        if (platform == nullptr)
        {
            KS_LOG(FATAL, Keystone::ComputeManager::onAllPluginsInit, 79, "%s", "Invalid ComputePlatform");
            continue;
        }
        const int32_t type = platform->GetPlatformType();
        // The base platform does nothing and answers the type after the table: it is the one
        // platform the standard set creates, so it is passed over without a word.
        if (type == ComputePlatform::kBaseType)
            continue;
        if (type < 0 || type >= kPlatformTypes)
        {
            // The table has one slot per type; a platform of another type has no place in it.
            KS_LOG(WARNING, Keystone::ComputeManager::onAllPluginsInit, 85,
                   "ComputePlatform '%s' of type %i ignored (types are 0 to 7)", key.c_str(), type);
            continue;
        }
        m_Platforms[type] = platform;
    }
    for (ComputePlatform* platform : m_Platforms)
    {
        if (platform != nullptr)
            platform->Init();
    }
}

void ComputeManager::onUninit()
{
    for (ComputePlatform* platform : m_Platforms)
    {
        if (platform != nullptr)
            platform->Shutdown();
    }
    m_Platforms = {};
    m_Initialised = false;
}

ComputePlatform* ComputeManager::GetPlatform(int32_t type) const
{
    return type >= 0 && type < kPlatformTypes ? m_Platforms[type] : nullptr;
}

} // namespace Keystone
