// Whole text files of the game's data read through the file system (loose or archived).
#pragma once

#include <cstdint>
#include <string>

#include "engine/resources/FileSystem.h"

// The file's bytes; false when it is missing, empty or cannot be read whole.
inline bool ReadGameTextFile(const char* name, std::string& text)
{
    Keystone::FileSystem* files = Keystone::FileSystem::Get();
    Keystone::FilePtr file(files != nullptr ? files->Open(name, 0) : nullptr);
    if (!file)
        return false;
    const uint32_t length = file->GetLength();
    if (length == 0)
        return false;
    text.assign(length, '\0');
    file->Seek(0, 0);
    return file->Read(length, text.data()) == static_cast<int32_t>(length);
}
