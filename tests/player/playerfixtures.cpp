/*
 * Makes the media files the player tests use, each on its first request, and hands out paths
 * inside one temporary folder that lasts as long as the process. Fixture returns the file when it
 * already exists and otherwise asks Make. Make writes a subtitle file or a cut copy itself, builds
 * sized H.264 clips or a joined clip from a name pattern, or runs ffmpeg with a recipe from the
 * table. Some fixtures are built from others through Fixture itself, so asking for one may make
 * several.
 */
#include "playerfixtures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

namespace {

// A function-local static, so the folder is created on first use and removed when the process
// exits normally; every path handed out lies inside it.
QTemporaryDir &Folder()
{
    static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/vconv-player-XXXXXX"));
    return folder;
}

// Recipe arguments are later split on single spaces, so no argument may itself contain a space.
struct Recipe
{
    const char *name;
    const char *arguments; // ffmpeg arguments before the output name
};

// clang-format off
const Recipe Recipes[] = {
    {"av.mp4", "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 " "-t 2 -shortest -c:v libx264 -g 25 -pix_fmt yuv420p -c:a aac"},
    {"av.ts", "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 " "-t 3 -shortest -c:v mpeg2video -c:a mp2"},
    {"odd.mkv", "-f lavfi -i testsrc=size=321x241:rate=25 -t 1 -c:v mpeg4 -pix_fmt yuv420p"},
    // Stored landscape, red on the left and blue on the right; see the portrait test.
    {"landscape.mp4", "-f lavfi -i color=c=red:size=160x96:rate=25," "drawbox=x=iw/2:y=0:w=iw/2:h=ih:color=blue:t=fill -t 1 -c:v libx264 -pix_fmt yuv420p"},
    {"tone.wav", "-f lavfi -i sine=frequency=440:sample_rate=44100 -ac 2 -t 2"},
    // The two parts of sized.mkv, each with a top and a bottom half of its own colour: a second
    // of 320x240 4:2:0 red over lime, one of 160x120 4:2:2 blue over yellow.
    {"sizedA.mkv", "-f lavfi -i color=c=red:size=320x240:rate=25," "drawbox=x=0:y=ih/2:w=iw:h=ih/2:color=lime:t=fill " "-f lavfi -i sine=sample_rate=44100 -t 1 -c:v libx264 -g 5 -pix_fmt yuv420p " "-c:a aac"},
    {"sizedB.mkv", "-f lavfi -i color=c=blue:size=160x120:rate=25," "drawbox=x=0:y=ih/2:w=iw:h=ih/2:color=yellow:t=fill " "-f lavfi -i sine=sample_rate=44100 -t 1 -c:v libx264 -g 5 -pix_fmt yuv422p " "-c:a aac"},
};
// clang-format on

bool Make(const QString &name, const QString &path)
{
    if (name == QLatin1String("subs.srt")) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) &&
               file.write("1\n00:00:00,000 --> 00:00:01,000\nhello\n\n") > 0;
    }
    if (name == QLatin1String("truncated.ts")) {
        QFile whole(Fixture(QStringLiteral("av.ts")));
        QFile part(path);
        if (!whole.open(QIODevice::ReadOnly) || !part.open(QIODevice::WriteOnly))
            return false;
        // Keeps the first half of av.ts's bytes; Fixture makes av.ts first when it does not exist
        // yet.
        return part.write(whole.read(whole.size() / 2)) > 0;
    }
    // "h264-WxH.mov": three H.264 pictures of that size; 4:4:4 when a side is odd, which 4:2:0
    // cannot have.
    const QRegularExpression sized(QStringLiteral("^h264-(\\d+)x(\\d+)\\.mov$"));
    if (const QRegularExpressionMatch m = sized.match(name); m.hasMatch()) {
        const int w = m.captured(1).toInt(), h = m.captured(2).toInt();
        const QString size = QStringLiteral("testsrc=size=%1x%2:rate=25").arg(w).arg(h);
        // An odd width or height sets the low bit of w | h: 321x240 gives yuv444p, while 320x240
        // gives yuv420p.
        const QString pixels = (w | h) & 1 ? QStringLiteral("yuv444p") : QStringLiteral("yuv420p");
        return QProcess::execute(QStringLiteral("ffmpeg"),
                                 {"-y", "-v", "error", "-f", "lavfi", "-i", size, "-frames:v", "3",
                                  "-c:v", "libx264", "-pix_fmt", pixels, path}) == 0;
    }
    if (name == QLatin1String("sized.mkv")) {
        // One stream whose pictures change size and pixel format half-way.
        const QString list = ScratchPath(QStringLiteral("sized.txt"));
        QFile file(list);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        // The concat list names both parts by full path, making each through Fixture; -safe 0 lets
        // the concat demuxer accept such absolute paths.
        for (const char *part : {"sizedA.mkv", "sizedB.mkv"})
            file.write("file '" + Fixture(QLatin1String(part)).toUtf8() + "'\n");
        file.close();
        // Stream copy joins the parts without re-encoding, so the change of size and pixel format
        // ends up inside one stream.
        return QProcess::execute(QStringLiteral("ffmpeg"),
                                 {"-y", "-v", "error", "-f", "concat", "-safe", "0", "-i", list,
                                  "-c", "copy", path}) == 0;
    }
    for (const Recipe &r : Recipes) {
        if (name != QLatin1String(r.name))
            continue;
        QStringList args = {QStringLiteral("-y"), QStringLiteral("-v"), QStringLiteral("error")};
        args += QString::fromLatin1(r.arguments).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        args += path;
        return QProcess::execute(QStringLiteral("ffmpeg"), args) == 0;
    }
    // A name that matches no case makes nothing, so Fixture returns an empty path.
    return false;
}

} // namespace

QString ScratchPath(const QString &name)
{
    return Folder().filePath(name);
}

QString Fixture(const QString &name)
{
    const QString path = ScratchPath(name);
    // An existing file is reused as it is, so a fixture is normally made only once per process.
    if (QFile::exists(path) || Make(name, path))
        return path;
    return QString();
}

void Pump(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        // Unlike WaitUntil there is no condition: events are processed for the whole of ms, in
        // slices of up to 5 ms with 2 ms sleeps between them.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
}
