// String resources: the simplest resource family. A master holds one text, declared in a
// definitions file and read through its attribute "Value"; its instance adds nothing and
// exists so that a string can be bound to an object attribute like any other resource.
#pragma once

#include "engine/kernel/String.h"
#include "engine/resources/Resource.h"

namespace Keystone
{

class StringResource : public Resource
{
    KS_PLUGIN_CLASS(StringResource, "StringResource")
    KS_PROTOTYPE(StringResource)

public:
    StringResource();

    int32_t GetPluginKind() const override { return kPluginKindPassive; }
    const char* GetDescription() const override { return "StringResource"; }
    void Declare(const char* key) override;
    // The prototype files the instance prototype below itself.
    void onCreate() override;
    const char* GetInstanceClassKey() const override { return "StringResourceInstance"; }

    const String& GetValue() const { return m_Value; }
    void SetValue(const char* text) { m_Value = text; }

private:
    String m_Value;
};

class StringResourceInstance : public ResourceInstance
{
    KS_PLUGIN_CLASS(StringResourceInstance, "StringResourceInstance")
    KS_PROTOTYPE(StringResourceInstance)

public:
    int32_t GetPluginKind() const override { return kPluginKindPassive; }
    const char* GetDescription() const override { return "StringResourceInstance"; }
};

} // namespace Keystone
