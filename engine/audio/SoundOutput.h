// The output device of whichever sound back end runs, for code that plays PCM of its own beside
// the sounds (the intro film's track, the voice chat): the OpenAL back end's device, or the one
// the KAudio library opened over OpenAL. Null with the silent manager, without a device, or
// before the back end has opened one.
#pragma once

namespace Keystone
{

namespace Platform::Audio
{
class Device;
}

Platform::Audio::Device* FindSoundOutput();

} // namespace Keystone
