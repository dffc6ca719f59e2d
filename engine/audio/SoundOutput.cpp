/*
 * Casts the running sound manager to each back end in turn and returns its output; a null manager
 * or library device fails the casts, so the result is null.
 */
#include "engine/audio/SoundOutput.h"

#include "engine/audio/SoundManagerAL.h"
#include "engine/audio/SoundManagerKA.h"
#include "engine/audio/kaudio/KAudio.h"

namespace Keystone
{

Platform::Audio::Device* FindSoundOutput()
{
    SoundManager* sounds = SoundManager::Get();
    if (auto* openAL = dynamic_cast<SoundManagerAL*>(sounds))
        return openAL->GetOutput();
    if (auto* kaudio = dynamic_cast<SoundManagerKA*>(sounds))
    {
        if (auto* device = dynamic_cast<KAudio::DeviceAL*>(kaudio->GetDevice()))
            return device->GetOutput();
    }
    return nullptr;
}

} // namespace Keystone
