// Test seams of the kernel: the friends through which tests reach internals that no caller
// outside the class uses.
#pragma once

#include "engine/kernel/Input.h"
#include "engine/kernel/ScriptValue.h"
#include "platform/window/WindowEvent.h"

namespace Keystone
{

class InputTestAccess
{
public:
    // Hands a window event straight to the input's hook, without an application.
    static bool WindowHook(Input& input, const Platform::WindowEvent& event) { return input._WindowHook(event); }
    // Counts an input update without one: a test that writes pad readings straight in.
    static void CountUpdate(Input& input) { ++input.m_UpdateCount; }
};

class SValueTestAccess
{
public:
    // The payload itself, to change it in place and see which copies share it.
    static String& PayloadString(SValue& value) { return value._GetString(); }
    static StructValue& PayloadStruct(SValue& value) { return value._GetStruct(); }
};

} // namespace Keystone
