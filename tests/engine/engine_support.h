// Shared by the engine's conversion tests: tiny media made at test time with the platform's
// ffmpeg program, checks of outputs by decoding them, and a recorder of the component's events.
#pragma once

#include "ffmpegvcl.h"

#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>

#include <mutex>
#include <string>
#include <vector>

// Runs a program, returns its exit code; standard output goes to *out when given.
int RunProgram(const QString &program, const QStringList &args, QString *out = nullptr,
               QString *err = nullptr);

// Creates (once per test program) a fixture from ffmpeg arguments; returns its path.
QString MakeFixture(const QString &name, const QStringList &ffmpegArgs);
// A second of 320x240 25 fps video with a 440 Hz tone, H.264/AAC in MP4.
QString AvMp4();
// A second of 44.1 kHz stereo tone only, AAC in MP4.
QString AudioOnlyMp4();
// Thirty seconds of 640x480 25 fps video with a tone, H.264/AAC in MP4.
QString LongMp4();

struct TStreamFacts
{
    std::string codecType;
    std::string codecName;
    int width = 0;
    int height = 0;
    int sampleRate = 0;
    int channels = 0;
    std::string channelLayout;
    std::string frameRate; // r_frame_rate, "num/den"
    long long bitRate = 0; // bit/s, 0 when the container does not tell
};

// The streams of a media file as ffprobe sees them.
std::vector<TStreamFacts> ProbeStreams(const QString &file);
// Seconds of the file by decoding it; -1 when it cannot be decoded without errors.
double DecodedDuration(const QString &file);
// Number of decoded video frames; -1 on error.
int DecodedVideoFrames(const QString &file);
// Mean volume in dB of the decoded sound from `start` for `duration` seconds (-91 for silence).
double MeanVolume(const QString &file, double start, double duration);

class EngineFixture : public ::testing::Test
{
protected:
    static void SetUpTestSuite();
    void SetUp() override;

    // Records the events of the component in the order they arrive.
    void record(TFFmpegVCL &vcl);
    // Processes events of the main thread until the batch end arrived or the time ran out.
    bool waitForBatchEnd(int ms = 60000);
    QString outPath(const QString &name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
    std::mutex m_lock; // guards the records below (OnTerminate runs on helper threads)
    std::vector<TTerminateInfo> m_terminates;
    std::vector<TProgressInfo> m_progress;
};
