#include "game/frontend/FrontEndLookups.h"

#include "engine/kernel/Format.h"
#include "engine/render/texture/TextureResources.h"
#include "engine/script/ScriptManager.h"
#include "game/flow/LuaLiteral.h"

using namespace Keystone;

TextureResourceBase* GetGUITexture(const char* name)
{
    TextureManager* textures = TextureManager::Get();
    if (textures == nullptr || name == nullptr)
        return nullptr;
    const String key = Format("_gui/%s", name);
    auto* texture = dynamic_cast<TextureResourceBase*>(textures->FindResource(key.c_str()));
    if (texture == nullptr)
        texture = dynamic_cast<TextureResourceBase*>(textures->CreateResource("Texture", key.c_str()));
    if (texture == nullptr)
        return nullptr;
    texture->SetKeepLoaded(false);
    texture->Set("FileName", SValue::FromString(name));
    texture->SetStoreable(true);
    texture->Set("IgnoreQuality", SValue::FromBool(true));
    texture->Set("InGameTextureSize", SValue::FromInt(0));
    texture->Set("AllowCompression", SValue::FromInt(1));
    texture->Set("Filtering", SValue::FromInt(1));
    texture->Set("DisableMipmaps", SValue::FromBool(true));
    texture->Set("Addressing", SValue::FromInt(1));
    if (texture->GetLoadingState() == ILoadable::LS_NONE)
        texture->RequestLoad();
    else
        texture->RequestReload();
    if (texture->GetLoadingState() == ILoadable::LS_NONE)
        texture->RequestLoad();
    texture->SetIdleTime(0.0f);
    texture->SetKeepLoaded(true);
    return texture;
}

std::string GetMenuText(const char* key)
{
    if (key == nullptr)
        return std::string();
    ScriptManager* scripts = ScriptManager::Get();
    if (scripts == nullptr)
        return std::string(key) + "(NO LOCALIZADO)";
    const std::string expression = "MenuTexts and MenuTexts[" + LuaLiteral(key) + "]";
    const SValue value = scripts->Eval(expression.c_str(), nullptr);
    if (value.GetType() == VT_VOID || value.GetType() == VT_NONE)
        return std::string(key) + "(NO LOCALIZADO)";
    return value.ToStdString();
}
