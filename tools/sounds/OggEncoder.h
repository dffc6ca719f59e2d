// The Ogg Vorbis encoder the sound tool writes the game's sounds with and the audio tests and
// benchmarks make their own files with: interleaved signed 16-bit samples (frames x channels) in,
// a whole Ogg Vorbis file out. The stream serial is the caller's, so a fixed one gives the same
// bytes on every run for the same samples. Header-only: its users link libvorbisenc themselves.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include <vorbis/vorbisenc.h>

namespace Keystone::Sounds
{

// Empty when the encoder refuses the format (no channels, an unsupported rate).
inline std::vector<std::uint8_t> EncodeOggVorbis(const std::vector<std::int16_t>& samples, int channels, int rate,
                                                 int serial, float quality = 0.4f)
{
    std::vector<std::uint8_t> out;
    if (channels <= 0)
        return out;
    vorbis_info info;
    vorbis_info_init(&info);
    if (vorbis_encode_init_vbr(&info, channels, rate, quality) != 0)
    {
        vorbis_info_clear(&info);
        return out;
    }
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block block;
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, serial);
    ogg_packet header, headerComment, headerCode;
    vorbis_analysis_headerout(&dsp, &comment, &header, &headerComment, &headerCode);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &headerComment);
    ogg_stream_packetin(&stream, &headerCode);
    ogg_page page;
    auto append = [&out](const ogg_page& p)
    {
        out.insert(out.end(), p.header, p.header + p.header_len);
        out.insert(out.end(), p.body, p.body + p.body_len);
    };
    while (ogg_stream_flush(&stream, &page) != 0)
        append(page);

    const std::size_t frames = samples.size() / channels;
    std::size_t done = 0;
    bool finished = false;
    while (!finished)
    {
        const std::size_t chunk = std::min<std::size_t>(4096, frames - done);
        if (chunk == 0)
        {
            vorbis_analysis_wrote(&dsp, 0);
        }
        else
        {
            float** buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(chunk));
            for (std::size_t i = 0; i < chunk; ++i)
                for (int c = 0; c < channels; ++c)
                    buffer[c][i] = samples[(done + i) * channels + c] / 32768.0f;
            vorbis_analysis_wrote(&dsp, static_cast<int>(chunk));
            done += chunk;
        }
        while (vorbis_analysis_blockout(&dsp, &block) == 1)
        {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet))
            {
                ogg_stream_packetin(&stream, &packet);
                while (ogg_stream_pageout(&stream, &page) != 0)
                {
                    append(page);
                    if (ogg_page_eos(&page))
                        finished = true;
                }
            }
        }
        if (chunk == 0 && !finished)
        {
            while (ogg_stream_flush(&stream, &page) != 0)
                append(page);
            finished = true;
        }
    }
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out;
}

} // namespace Keystone::Sounds
