/*
 * Tests of the component's public behaviour: parsing of option text, property floors and defaults,
 * task creation and its failures, refusals of output files, the working state that locks the task
 * list after a run, and how extra option text combines with record fields. The converting tests
 * read the terminate records right after StartTask and check the outputs with the ffprobe helpers
 * from the support file.
 */
#include "engine_support.h"

#include "ffapi.h"

#include <QFile>
#include <QFileInfo>

namespace {

// ParseExtOptions splits on the literal marker <CRLF> as well as on \r\n, \r and \n. It trims each
// line's ends, lowercases only the name, splits at the first '=' and skips blank lines. The
// lowercase marker <crlf> is not a separator.
TEST(ExtOptions, SplitsTrimsAndLowerCasesNames)
{
    struct Case
    {
        const char *text;
        std::vector<std::pair<std::string, std::string>> expected;
    };
    // clang-format off
    const Case cases[] = {
        {"  VCodec=mpeg4<CRLF>ab=64000  ", {{"vcodec", "mpeg4"}, {"ab", "64000"}}},
        {"a=1\r\nb=2\rc=3\nd=4", {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}},
        {"vf=crop=10:10:0:0", {{"vf", "crop=10:10:0:0"}}},
        {"newaudio\n\n<CRLF>x= spaced value ", {{"newaudio", ""}, {"x", " spaced value"}}},
        {"<crlf>=1", {{"<crlf>", "1"}}},
        {"   \r\n  ", {}},
    };
    // clang-format on
    for (const Case &c : cases) {
        // For example, "x= spaced value " loses only its trailing space, so the value keeps the
        // space after '='; a bare "newaudio" gets an empty value.
        const auto entries = ParseExtOptions(QString::fromLatin1(c.text));
        std::vector<std::pair<std::string, std::string>> got;
        for (const auto &e : entries)
            got.emplace_back(e.Name, e.Value);
        EXPECT_EQ(got, c.expected) << c.text;
    }
}

class Component : public EngineFixture
{
};

TEST_F(Component, PropertiesKeepTheirFloorsAndDefaults)
{
    TFFmpegVCL vcl;
    // The default interval is 500.
    EXPECT_EQ(vcl.ProgressInterval(), 500);
    vcl.SetProgressInterval(50);
    // 50 is raised to the floor of 100; the following call shows that 101, above the floor, is
    // kept as given.
    EXPECT_EQ(vcl.ProgressInterval(), 100);
    vcl.SetProgressInterval(101);
    EXPECT_EQ(vcl.ProgressInterval(), 101);
    EXPECT_EQ(vcl.Version(), QStringLiteral("3.3"));
    EXPECT_EQ(vcl.ThreadPriority(), tpNormal);
    EXPECT_TRUE(vcl.TriggerEventInMainThread());
}

TEST_F(Component, AddTaskFillsTheRecordAndExposesTheInput)
{
    TFFmpegVCL vcl;
    TInputOptions in;
    // AddTask returns the new task's index, 0 for the first, and writes the file name into the
    // record passed to it.
    EXPECT_EQ(vcl.AddTask(AvMp4(), &in), 0);
    EXPECT_EQ(in.FileName, AvMp4());
    EXPECT_EQ(vcl.AddTask(AvMp4(), nullptr), 1);
    EXPECT_EQ(vcl.TaskCount(), 2);
    // Indices are (task, input). The task has one input, so input 1 gives null, while an unknown
    // task throws out_of_range.
    AVFormatContext *ic = vcl.InputContext(0, 0);
    ASSERT_NE(ic, nullptr);
    // The duration is in AV_TIME_BASE units, which are microseconds, so the one-second fixture
    // reads about 1e6, within 0.1 s.
    EXPECT_NEAR(double(ic->duration), 1e6, 1e5);
    EXPECT_EQ(vcl.InputContext(0, 1), nullptr);
    EXPECT_THROW(vcl.InputContext(5, 0), std::out_of_range);
}

TEST_F(Component, BadInputsFailWithAClearMessage)
{
    const QString missing = outPath(QStringLiteral("missing.mp4"));
    const QString empty = outPath(QStringLiteral("empty.mp4"));
    const QString random = outPath(QStringLiteral("random.mp4"));
    const QString text = outPath(QStringLiteral("notes.txt"));
    QFile(empty).open(QIODevice::WriteOnly);
    {
        QFile f(random);
        f.open(QIODevice::WriteOnly);
        // The bytes come from a fixed formula, so the file is the same on each run; the expected
        // message shows that no format accepts it.
        QByteArray bytes(4096, 0);
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 7919 + 13) % 251);
        f.write(bytes);
    }
    {
        QFile f(text);
        f.open(QIODevice::WriteOnly);
        f.write("hello, this is not media\n");
    }
    struct Case
    {
        QString file;
        QString message;
    };
    // clang-format off
    const Case cases[] = {
        {missing, missing + ": No such file or directory"},
        {empty, empty + ": Invalid data found when processing input"},
        {random, random + ": Invalid data found when processing input"},
        {text, text + ": Invalid data found when processing input"},
    };
    // clang-format on
    for (const Case &c : cases) {
        // A fresh component for each case shows that a failed AddTask leaves the task count at 0.
        TFFmpegVCL vcl;
        EXPECT_EQ(vcl.AddTask(c.file), -1);
        EXPECT_EQ(vcl.LastErrorMessage(), c.message);
        EXPECT_EQ(vcl.TaskCount(), 0);
    }
    TFFmpegVCL vcl;
    TInputOptions in;
    // The file itself opens, but it has no program 5, so the task is refused with a message of its
    // own.
    in.ProgramID = 5;
    EXPECT_EQ(vcl.AddTask(AvMp4(), &in), -1);
    EXPECT_EQ(vcl.LastErrorMessage(), QStringLiteral("Specified program id not found"));
}

TEST_F(Component, SetOutputFileRefusals)
{
    TFFmpegVCL vcl;
    ASSERT_EQ(vcl.AddTask(AvMp4()), 0);
    const QString unknown = outPath(QStringLiteral("x.unknownext"));
    EXPECT_FALSE(vcl.SetOutputFile(0, unknown));
    EXPECT_EQ(vcl.LastErrorMessage(),
              QStringLiteral("Unable to find a suitable output format for '%1'").arg(unknown));
    // The source is never written over.
    EXPECT_FALSE(vcl.SetOutputFile(0, AvMp4()));
    // Naming the source as the output is refused, and the source keeps its size, so it was not
    // truncated.
    EXPECT_TRUE(vcl.LastErrorMessage().contains(QStringLiteral("input file")));
    EXPECT_GT(QFileInfo(AvMp4()).size(), 1000);
    const QString noFolder = outPath(QStringLiteral("no/such/folder/x.avi"));
    EXPECT_FALSE(vcl.SetOutputFile(0, noFolder));
    EXPECT_EQ(vcl.LastErrorMessage(), noFolder + QStringLiteral(": No such file or directory"));
    TOutputOptions o;
    o.VideoCodec = QStringLiteral("nosuchencoder");
    EXPECT_FALSE(vcl.SetOutputFile(0, outPath(QStringLiteral("bad.avi")), &o));
    EXPECT_EQ(vcl.LastErrorMessage(),
              QStringLiteral("new_video_stream fail: Unknown encoder 'nosuchencoder'"));
    // A refused encoder leaves no file behind.
    EXPECT_FALSE(QFileInfo::exists(outPath(QStringLiteral("bad.avi"))));

    // A failed output leaves its pending option state behind; count outputs on a fresh task.
    ASSERT_EQ(vcl.AddTask(AvMp4()), 1);
    // MaxFiles outputs fit on one task; the next one is refused, and the message gives the limit
    // of 20.
    for (int i = 0; i < MaxFiles; ++i)
        ASSERT_TRUE(vcl.SetOutputFile(1, outPath(QStringLiteral("o%1.wav").arg(i))))
            << vcl.LastErrorMessage().toStdString();
    EXPECT_FALSE(vcl.SetOutputFile(1, outPath(QStringLiteral("o21.wav"))));
    EXPECT_EQ(vcl.LastErrorMessage(), QStringLiteral("max output files 20 reached"));
    // Outputs are files only once their task runs: adding one leaves the folder as it was.
    EXPECT_FALSE(QFileInfo::exists(outPath(QStringLiteral("o0.wav"))));
}

TEST_F(Component, WorkingFlagRefusesChangesUntilClearTasks)
{
    TFFmpegVCL vcl;
    record(vcl);
    // StartTask on an empty batch still sends one record, the batch end, and leaves the component
    // working.
    vcl.StartTask(0); // an empty batch still ends
    ASSERT_EQ(m_terminates.size(), 1u);
    EXPECT_EQ(m_terminates[0].TaskIndex, -1);
    try {
        // While the component is working, AddTask throws instead of returning -1.
        vcl.AddTask(AvMp4());
        FAIL() << "AddTask while working";
    } catch (const FFmpegException &e) {
        EXPECT_STREQ(e.what(), "Cannot AddTask while working.");
    }
    EXPECT_THROW(vcl.StartTask(0), FFmpegException);
    // ClearTasks ends the working state, after which the first new task is again index 0.
    vcl.ClearTasks();
    EXPECT_EQ(vcl.AddTask(AvMp4()), 0);
}

TEST_F(Component, RecordFieldWinsOverTheTextAndNewStreamsTakeTheirCodecs)
{
    TFFmpegVCL vcl;
    record(vcl);
    ASSERT_EQ(vcl.AddTask(AvMp4()), 0);
    TOutputOptions o;
    o.DisableVideo = true;
    o.AudioBitrate = 64000;
    // AudioBitrate in the record beats ab in the text. Names match regardless of case, so ACodec
    // sets mp2 for the main stream. Each newaudio adds a stream with the acodec in force at that
    // point, so the first new stream is mp2 and the second is ac3.
    o.ExtOptions = QStringLiteral("ab=192000<CRLF>ACodec=mp2<CRLF>newaudio=<CRLF>acodec=ac3"
                                  "<CRLF>newaudio=");
    const QString out = outPath(QStringLiteral("three.mka"));
    ASSERT_TRUE(vcl.SetOutputFile(0, out, &o)) << vcl.LastErrorMessage().toStdString();
    vcl.StartTask(0);
    ASSERT_FALSE(m_terminates.empty());
    EXPECT_FALSE(m_terminates[0].Exception) << m_terminates[0].ExceptionMsg.toStdString();
    const auto streams = ProbeStreams(out);
    ASSERT_EQ(streams.size(), 3u);
    EXPECT_EQ(streams[0].codecName, "mp2");
    EXPECT_EQ(streams[1].codecName, "mp2");
    EXPECT_EQ(streams[2].codecName, "ac3");
    QString bitrate;
    RunProgram(QStringLiteral("ffprobe"),
               {"-v", "error", "-select_streams", "a:0", "-show_entries", "stream=bit_rate", "-of",
                "csv=p=0", out},
               &bitrate);
    // The container may not report a per-stream bit rate, so N/A is also accepted; the 192000 from
    // the text must not appear.
    EXPECT_TRUE(bitrate.trimmed() == "64000" || bitrate.trimmed() == "N/A")
        << bitrate.toStdString();
}

} // namespace
