// AVI films from outside bytes: the chunk walk, the stream headers and the index checked
// against the file, then every frame decoded and the sound read as the film player reads it.
#include "FuzzSupport.h"
#include "platform/video/AviFile.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static KeystoneFuzz::QuietLog log;
    Keystone::Platform::Video::AviFile avi;
    if (!avi.Open(std::vector<std::uint8_t>(data, data + size)))
    {
        if (avi.IsOpen() || avi.GetFrameCount() != 0)
            std::abort();
        return 0;
    }
    // Every frame's pixels lie in the file, so the image can never outgrow it by much.
    const std::size_t pixels = static_cast<std::size_t>(avi.GetWidth()) * static_cast<std::size_t>(avi.GetHeight());
    if (avi.GetWidth() <= 0 || avi.GetHeight() <= 0 || pixels * 3 > size || avi.GetFrameCount() == 0 ||
        avi.GetMsPerFrame() < 1)
        std::abort();
    std::vector<std::uint8_t> image(pixels * 4);
    for (std::uint32_t frame = 0; frame < avi.GetFrameCount(); ++frame)
        if (!avi.DecodeFrame(frame, image.data()))
            std::abort();
    if (avi.DecodeFrame(avi.GetFrameCount(), image.data()))
        std::abort();

    if (avi.HasAudio())
    {
        const auto& format = avi.GetAudioFormat();
        if (format.blockAlign == 0 || avi.GetAudioLength() * format.blockAlign > size)
            std::abort();
        std::vector<std::uint8_t> buffer(16383);
        std::uint64_t position = 0;
        while (position < avi.GetAudioLength())
        {
            const std::uint32_t samples = avi.ReadAudio(position, 16383, 16383, buffer.data());
            if (samples == 0 || std::uint64_t{samples} * format.blockAlign > buffer.size())
                std::abort();
            position += samples;
        }
        if (position != avi.GetAudioLength())
            std::abort();
    }
    return 0;
}
