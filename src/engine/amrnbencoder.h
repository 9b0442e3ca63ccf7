// AMR-NB encoding for the "amr" and "3gp" outputs: the FFmpeg build of the platform has no AMR-NB
// encoder, so the engine encodes with libopencore-amrnb and hands the frames to FFmpeg's muxers.
#pragma once

#include <cstdint>

class TAmrNbEncoder
{
public:
    static constexpr int SampleRate = 8000;
    static constexpr int FrameSamples = 160; // 20 ms
    // Largest encoded frame: the table-of-contents byte and 31 bytes of the 12.2 kbit/s mode.
    static constexpr int MaxFrameBytes = 32;

    // The AMR-NB rate (bit/s) closest to bitRate; 12200 when bitRate is not above 0.
    static int NearestBitRate(int bitRate);

    explicit TAmrNbEncoder(int bitRate); // raises FFmpegException when the codec cannot start
    ~TAmrNbEncoder();
    TAmrNbEncoder(const TAmrNbEncoder &) = delete;
    TAmrNbEncoder &operator=(const TAmrNbEncoder &) = delete;

    // One frame of FrameSamples mono signed 16-bit samples into `out` (MaxFrameBytes at least),
    // in the storage format the amr muxer writes (table-of-contents byte first); returns its
    // size in bytes.
    int Encode(const std::int16_t *samples, std::uint8_t *out);

private:
    void *m_state = nullptr;
    int m_mode = 7;
};
