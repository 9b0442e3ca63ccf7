// Shared by the option tests: the real libraries, a fresh option state and the log lines.
#pragma once

#include "customffmpeg.h"
#include "ffmpeglogger.h"

#include <gtest/gtest.h>

#include <QString>

#include <string>
#include <utility>
#include <vector>

using Options = std::vector<std::pair<std::string, std::string>>;

class OptionsFixture : public ::testing::Test
{
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Applies the pairs in order; each must succeed.
    void apply(const std::vector<std::pair<std::string, std::string>> &options);
    // The message of the FFmpegException that applying raises, or "<no error>".
    std::string errorOf(const std::string &name, const std::string &value);
    bool logged(TLogLevel level, const QString &text) const;
    bool loggedContaining(const QString &part) const;

    TOptionState &opt() { return m_task.m_opt; }
    AVCodecContext *holder(AVMediaType type) { return opt().holders.codec[type].get(); }
    std::int64_t intOption(void *obj, const char *name);

    TCustomFFmpeg m_task;
    std::vector<std::pair<TLogLevel, QString>> m_log;
};

// A text of every x264 setting as the encoder records it in its stream ("cabac=1 ref=3 ..."),
// after encoding a few frames with the options copied from the video holder of `opt`.
std::string X264SettingsAfterCopy(const TOptionState &opt);
