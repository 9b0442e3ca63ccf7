#include "ffapi.h"
#include "ffmpegloader.h"
#include "medialibsupport.h"
#include "unicodeprotocol.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QString ChineseName = QStringLiteral("测试 视频.mp4");

std::string utf8(const QString &text)
{
    return text.toStdString();
}

class UnicodeFiles : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        QString error;
        ASSERT_TRUE(LoadMediaLibrarySet(TranscoderLibraries, QString(), &error))
            << error.toStdString();
    }
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString path(const QString &name) const { return m_dir.filePath(name); }
    static QByteArray content(const QString &file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir m_dir;
};

} // namespace

TEST(UnicodeFileNames, NamesUnderTheCLocale)
{
    ScopedLocale locale("C");
    ASSERT_TRUE(locale.ok());
    const struct
    {
        QString path;
        std::string ffmpegName;
        // clang-format off
    } cases[] = {
        {QStringLiteral("/tmp/plain name.mp4"), "/tmp/plain name.mp4"},
        {QStringLiteral("/tmp/视频.mp4"), "unicode:utf8:/tmp/视频.mp4"},
        {QStringLiteral("/tmp/café.avi"), "unicode:utf8:/tmp/café.avi"},
        // Schemes FFmpeg opens itself are never wrapped, whatever follows them.
        {QStringLiteral("http://例子/视频.flv"), "http://例子/视频.flv"},
        {QStringLiteral("udp:视频"), "udp:视频"},
        {QStringLiteral("pipe:0"), "pipe:0"},
        {QStringLiteral("rtp:视频"), "rtp:视频"},
        {QStringLiteral("tcp:视频"), "tcp:视频"},
        {QStringLiteral("gopher:视频"), "gopher:视频"},
        {QStringLiteral("stream:视频"), "stream:视频"},
        {QStringLiteral("unicode:utf8:/tmp/视频.mp4"), "unicode:utf8:/tmp/视频.mp4"},
        // The match is exact: other letter cases, other schemes and partial names are files.
        {QStringLiteral("HTTP:视频"), "unicode:utf8:HTTP:视频"},
        {QStringLiteral("file:视频"), "unicode:utf8:file:视频"},
        {QStringLiteral("ttp:视频"), "unicode:utf8:ttp:视频"},
        {QStringLiteral("/视频/http:x"), "unicode:utf8:/视频/http:x"},
    };
    // clang-format on
    for (const auto &c : cases) {
        EXPECT_EQ(ToFFmpegFileName(c.path), c.ffmpegName) << utf8(c.path);
        // A name that is a "unicode" URL already comes back as its path.
        if (!c.path.startsWith(QLatin1String("unicode:"))) {
            EXPECT_EQ(FromFFmpegFileName(ToFFmpegFileName(c.path)), c.path) << utf8(c.path);
        }
    }
}

TEST(UnicodeFileNames, NothingIsWrappedUnderAUtf8Locale)
{
    ScopedLocale locale("C.UTF-8");
    ASSERT_TRUE(locale.ok());
    for (const QString &path : {QStringLiteral("/tmp/视频.mp4"), QStringLiteral("/tmp/café.avi")}) {
        EXPECT_FALSE(NeedsUnicodeProtocol(path));
        EXPECT_EQ(ToFFmpegFileName(path), utf8(path));
        EXPECT_EQ(FromFFmpegFileName(utf8(path)), path);
    }
}

TEST(UnicodeFileNames, NamesComingBackFromFFmpeg)
{
    ScopedLocale locale("C");
    const struct
    {
        std::string name;
        QString path;
        // clang-format off
    } cases[] = {
        {"unicode:utf8:/tmp/视频.mp4", QStringLiteral("/tmp/视频.mp4")},
        {"unicode:utf8:x", QStringLiteral("x")},
        // Exactly the prefix and nothing after it is an ordinary name.
        {"unicode:utf8:", QStringLiteral("unicode:utf8:")},
        {"unicode:other:x", QStringLiteral("unicode:other:x")},
        {"/tmp/plain.mp4", QStringLiteral("/tmp/plain.mp4")},
        // Bytes the C locale cannot read are taken as UTF-8 rather than lost.
        {"/tmp/视频.mp4", QStringLiteral("/tmp/视频.mp4")},
    };
    // clang-format on
    for (const auto &c : cases)
        EXPECT_EQ(FromFFmpegFileName(c.name), c.path) << c.name;
}

TEST_F(UnicodeFiles, ReadsAChineseNamedMediaFileWrappedAndPlain)
{
    const QString file = MakeMediaFixture(m_dir.path(), ChineseName);
    ASSERT_FALSE(file.isEmpty());
    std::vector<std::pair<int, int>> counts; // packets read, packets read after the seek
    for (const char *localeName : {"C", "C.UTF-8"}) {
        ScopedLocale locale(localeName);
        ASSERT_TRUE(locale.ok());
        const std::string name = ToFFmpegFileName(file);
        const bool wrapped = std::string_view(localeName) == "C";
        EXPECT_EQ(name.rfind("unicode:utf8:", 0) == 0, wrapped) << name;

        AVFormatContext *ctx = nullptr;
        ASSERT_EQ(OpenInputFile(&ctx, name, nullptr, nullptr), 0) << name;
        EXPECT_EQ(IsCustomFileIO(ctx->pb), wrapped);
        {
            std::lock_guard<std::recursive_mutex> lock(CodecLock());
            ASSERT_GE(ff::avformat_find_stream_info(ctx, nullptr), 0);
        }
        EXPECT_EQ(ctx->nb_streams, 2u);
        EXPECT_EQ(std::string(ctx->iformat->name).find("mp4") != std::string::npos, true);
        EXPECT_NEAR(double(ctx->duration) / AV_TIME_BASE, 0.5, 0.1);
        EXPECT_EQ(FromFFmpegFileName(ctx->url), file);

        // The custom I/O reads what avio's own reads, also after a seek back to the start.
        AVPacket *packet = ff::av_packet_alloc();
        const auto readAll = [&] {
            int packets = 0;
            for (; ff::av_read_frame(ctx, packet) >= 0; ++packets)
                ff::av_packet_unref(packet);
            return packets;
        };
        const int packets = readAll();
        EXPECT_GT(packets, 5);
        ASSERT_GE(ff::av_seek_frame(ctx, -1, 0, AVSEEK_FLAG_BACKWARD), 0);
        counts.push_back({packets, readAll()});
        EXPECT_GT(counts.back().second, 5);
        ff::av_packet_free(&packet);

        CloseInputFile(&ctx);
        EXPECT_EQ(ctx, nullptr);
    }
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_EQ(counts[0], counts[1]);
}

TEST_F(UnicodeFiles, MissingOrBrokenInputsFailCleanly)
{
    ScopedLocale locale("C");
    // A missing file, with and without a context prepared by the caller.
    const std::string missing = ToFFmpegFileName(path(QStringLiteral("没有.mp4")));
    AVFormatContext *ctx = nullptr;
    EXPECT_EQ(OpenInputFile(&ctx, missing, nullptr, nullptr), AVERROR(ENOENT));
    EXPECT_EQ(ctx, nullptr);
    ctx = ff::avformat_alloc_context();
    EXPECT_EQ(OpenInputFile(&ctx, missing, nullptr, nullptr), AVERROR(ENOENT));
    EXPECT_EQ(ctx, nullptr);

    // A file that is no media: FFmpeg's own error, the custom I/O released, the file intact.
    const QString junk = path(QStringLiteral("坏文件.mp4"));
    {
        QFile f(junk);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(100, 'x'));
    }
    EXPECT_LT(OpenInputFile(&ctx, ToFFmpegFileName(junk), nullptr, nullptr), 0);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(content(junk), QByteArray(100, 'x'));
    CloseInputFile(&ctx); // closing nothing is harmless
}

TEST_F(UnicodeFiles, ByteIOWritesReadsSeeksAndTellsTheSize)
{
    ScopedLocale locale("C");
    const QString file = path(QStringLiteral("输出.bin"));
    const std::string name = ToFFmpegFileName(file);
    ASSERT_EQ(name.rfind("unicode:", 0), 0u);

    // Write: creates the file; a seek back overwrites in place, the size query does not move.
    AVIOContext *pb = nullptr;
    ASSERT_EQ(OpenFileIO(&pb, name, AVIO_FLAG_WRITE), 0);
    ASSERT_TRUE(IsCustomFileIO(pb));
    ff::avio_write(pb, reinterpret_cast<const unsigned char *>("0123456789"), 10);
    ff::avio_flush(pb);
    EXPECT_EQ(ff::avio_seek(pb, 2, SEEK_SET), 2);
    EXPECT_EQ(ff::avio_size(pb), 10);
    ff::avio_write(pb, reinterpret_cast<const unsigned char *>("ab"), 2);
    EXPECT_EQ(ff::avio_seek(pb, 0, SEEK_CUR), 4);
    CloseFileIO(&pb);
    EXPECT_EQ(pb, nullptr);
    EXPECT_EQ(content(file), QByteArray("01ab456789"));

    // Read: same bytes, seeks from every origin, end of file as FFmpeg expects it.
    ASSERT_EQ(OpenFileIO(&pb, name, AVIO_FLAG_READ), 0);
    unsigned char buffer[16] = {};
    EXPECT_EQ(ff::avio_size(pb), 10);
    EXPECT_EQ(ff::avio_seek(pb, 7, SEEK_SET), 7);
    EXPECT_EQ(ff::avio_read(pb, buffer, 16), 3);
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(buffer), 3), QByteArray("789"));
    EXPECT_EQ(ff::avio_read(pb, buffer, 16), AVERROR_EOF);
    EXPECT_TRUE(ff::avio_feof(pb));
    EXPECT_EQ(ff::avio_seek(pb, 1, SEEK_SET), 1);
    EXPECT_EQ(ff::avio_read(pb, buffer, 3), 3);
    EXPECT_EQ(QByteArray(reinterpret_cast<char *>(buffer), 3), QByteArray("1ab"));
    CloseFileIO(&pb);

    // Read-write creates or truncates as writing does (avio itself only writes through it).
    ASSERT_EQ(OpenFileIO(&pb, name, AVIO_FLAG_READ_WRITE), 0);
    EXPECT_EQ(ff::avio_size(pb), 0);
    ff::avio_write(pb, reinterpret_cast<const unsigned char *>("xyz"), 3);
    CloseFileIO(&pb);
    EXPECT_EQ(content(file), QByteArray("xyz"));

    // A file that is not there cannot be read; a folder that is not there takes no file.
    EXPECT_EQ(OpenFileIO(&pb, ToFFmpegFileName(path(QStringLiteral("无.bin"))), AVIO_FLAG_READ),
              AVERROR(ENOENT));
    EXPECT_EQ(pb, nullptr);
    EXPECT_EQ(OpenFileIO(&pb, ToFFmpegFileName(path(QStringLiteral("无/x.bin"))), AVIO_FLAG_WRITE),
              AVERROR(ENOENT));
    EXPECT_EQ(pb, nullptr);
}

TEST_F(UnicodeFiles, RemuxesIntoAChineseNamedOutputThatNeedsSeeking)
{
    ScopedLocale locale("C");
    const QString source = MakeMediaFixture(m_dir.path(), QStringLiteral("源.mp4"));
    ASSERT_FALSE(source.isEmpty());
    const QString target = path(QStringLiteral("目标.mp4"));

    AVFormatContext *in = nullptr;
    ASSERT_EQ(OpenInputFile(&in, ToFFmpegFileName(source), nullptr, nullptr), 0);
    ASSERT_GE(ff::avformat_find_stream_info(in, nullptr), 0);

    // The mp4 muxer goes back to the start to write its header: a seekable output is needed.
    const std::string outName = ToFFmpegFileName(target);
    AVFormatContext *out = nullptr;
    ASSERT_GE(ff::avformat_alloc_output_context2(&out, nullptr, nullptr, outName.c_str()), 0);
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        AVStream *st = ff::avformat_new_stream(out, nullptr);
        ff::avcodec_parameters_copy(st->codecpar, in->streams[i]->codecpar);
        st->codecpar->codec_tag = 0;
        st->time_base = in->streams[i]->time_base;
    }
    ASSERT_EQ(OpenFileIO(&out->pb, outName, AVIO_FLAG_WRITE), 0);
    ASSERT_TRUE(IsCustomFileIO(out->pb));
    out->flags |= AVFMT_FLAG_CUSTOM_IO;
    ASSERT_GE(ff::avformat_write_header(out, nullptr), 0);
    AVPacket *packet = ff::av_packet_alloc();
    int written = 0;
    while (ff::av_read_frame(in, packet) >= 0) {
        ff::av_packet_rescale_ts(packet, in->streams[packet->stream_index]->time_base,
                                 out->streams[packet->stream_index]->time_base);
        ASSERT_GE(ff::av_interleaved_write_frame(out, packet), 0);
        ++written;
    }
    ASSERT_GE(ff::av_write_trailer(out), 0);
    CloseFileIO(&out->pb);
    ff::avformat_free_context(out);
    CloseInputFile(&in);

    AVFormatContext *check = nullptr;
    ASSERT_EQ(OpenInputFile(&check, ToFFmpegFileName(target), nullptr, nullptr), 0);
    ASSERT_GE(ff::avformat_find_stream_info(check, nullptr), 0);
    EXPECT_EQ(check->nb_streams, 2u);
    int read = 0;
    while (ff::av_read_frame(check, packet) >= 0) {
        ++read;
        ff::av_packet_unref(packet);
    }
    EXPECT_EQ(read, written);
    ff::av_packet_free(&packet);
    CloseInputFile(&check);
}

TEST_F(UnicodeFiles, LoadingAvformatAgainKeepsTheProtocol)
{
    TFFmpegLoader::Instance().UnloadOneLibrary(libAVFormat);
    ASSERT_TRUE(TFFmpegLoader::Instance().LoadOneLibrary(libAVFormat));
    ASSERT_TRUE(TFFmpegLoader::Instance().LoadOneLibrary(libAVFormat));
    EXPECT_TRUE(UnicodeProtocolRegistered());
}

namespace {

// A listening socket on 127.0.0.1 that only ever tells whether someone connected.
class Listener
{
public:
    Listener()
    {
        m_socket = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (bind(m_socket, reinterpret_cast<sockaddr *>(&address), size) == 0 &&
            listen(m_socket, 8) == 0 &&
            getsockname(m_socket, reinterpret_cast<sockaddr *>(&address), &size) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~Listener() { close(m_socket); }
    int Port() const { return m_port; }
    // A connection is complete in the kernel before the client's connect returns.
    bool Contacted() const
    {
        pollfd entry = {m_socket, POLLIN, 0};
        return poll(&entry, 1, 0) > 0;
    }

private:
    int m_socket = -1;
    int m_port = 0;
};

int readPackets(const QString &file, AVDictionary **options = nullptr)
{
    AVFormatContext *ctx = nullptr;
    if (OpenInputFile(&ctx, ToFFmpegFileName(file), nullptr, options) < 0)
        return -1;
    AVPacket *packet = ff::av_packet_alloc();
    int packets = 0;
    for (; ff::av_read_frame(ctx, packet) >= 0; ++packets)
        ff::av_packet_unref(packet);
    ff::av_packet_free(&packet);
    CloseInputFile(&ctx);
    return packets;
}

void writeText(const QString &file, const QString &text)
{
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(text.toUtf8());
}

} // namespace

// A list read through the "unicode" form under a C locale reaches what a list opened by FFmpeg's
// file protocol reaches: its relative entries, never the network.
TEST_F(UnicodeFiles, ListsKeepTheLimitsOfALocalFile)
{
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("列表")));
    const QString folder = path(QStringLiteral("列表"));
    ASSERT_EQ(QProcess::execute("ffmpeg", {"-v", "error", "-f", "lavfi", "-i",
                                           "testsrc=size=64x48:rate=10", "-t", "0.5", "-c:v",
                                           "mpeg2video", "-f", "mpegts", path("seg.ts")}),
              0);
    ASSERT_TRUE(QFile::rename(path("seg.ts"), folder + QStringLiteral("/片段.ts")));
    // The concat list's safe mode takes plain names only; the folder is what needs the wrapper.
    ASSERT_FALSE(MakeMediaFixture(folder, QStringLiteral("part.mp4")).isEmpty());
    Listener server;
    ASSERT_NE(server.Port(), 0);
    const QString remote = QStringLiteral("http://127.0.0.1:%1/seg.ts").arg(server.Port());
    writeText(folder + QStringLiteral("/列表.m3u8"),
              QStringLiteral("#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:0.5,\n片段.ts\n"
                             "#EXTINF:0.5,\n%1\n#EXT-X-ENDLIST\n")
                  .arg(remote));
    writeText(folder + QStringLiteral("/列表.ffconcat"),
              QStringLiteral("ffconcat version 1.0\nfile 'part.mp4'\n"));

    ScopedLocale locale("C");
    ASSERT_TRUE(locale.ok());
    ASSERT_TRUE(NeedsUnicodeProtocol(folder));
    EXPECT_GT(readPackets(folder + QStringLiteral("/列表.m3u8")), 0);
    EXPECT_GT(readPackets(folder + QStringLiteral("/列表.ffconcat")), 0);
    // The caller's own limits hold too: without "file" not even the first entry is read.
    AVDictionary *options = nullptr;
    ff::av_dict_set(&options, "protocol_blacklist", "file", 0);
    EXPECT_LE(readPackets(folder + QStringLiteral("/列表.ffconcat"), &options), 0);
    ff::av_dict_free(&options);
    EXPECT_FALSE(server.Contacted());
}
