// vconv-play: a small viewer on the player component, with the player's own window.
//   vconv-play [--paused] [--mute] [--autoexit] FILE
// Keys: space pause/resume, Left/Right seek 10 s, s snapshot into the current folder, q quit.
#include "ffmpeglogger.h"
#include "ffplay.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstring>

namespace {

constexpr std::int64_t SeekStep = 10000000; // 10 s in microseconds

const char UsageLine[] = "usage: vconv-play [--paused] [--mute] [--autoexit] FILE\n";

void Usage()
{
    std::fputs(UsageLine, stderr);
}

// --help and --version are answered before Qt looks for a display, so that they work on a
// machine without one.
int InfoOption(int argc, char **argv)
{
    // Every argument is looked at, so --help or --version anywhere, even after FILE, answers; the
    // first one met decides. -1 tells main to go on and start Qt.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(UsageLine, stdout);
            std::fputs("Plays FILE in a window of its own.\n"
                       "  --paused    opens the file paused\n"
                       "  --mute      plays without sound\n"
                       "  --autoexit  ends when the file has played\n"
                       "  --version   prints the version\n"
                       "Keys: space pause/resume, Left/Right seek 10 s, s snapshot into the\n"
                       "current folder, q quit.\n",
                       stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fputs("vconv-play " VCONV_VERSION "\n", stdout);
            return 0;
        }
    }
    return -1;
}

// Installed as an event filter on the player's own window: a key it handles returns true so the
// window does not see it, and every other event passes on unchanged.
class TKeyHandler : public QObject
{
public:
    TKeyHandler(VUDIdeziz &player, QString source)
        : m_player(player)
        , m_source(std::move(source))
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        switch (static_cast<QKeyEvent *>(event)->key()) {
        case Qt::Key_Space:
            m_player.TogglePause();
            return true;
        case Qt::Key_Left:
            seek(-SeekStep);
            return true;
        case Qt::Key_Right:
            seek(SeekStep);
            return true;
        case Qt::Key_S:
            snapshot();
            return true;
        case Qt::Key_Q:
        case Qt::Key_Escape:
            QApplication::quit();
            return true;
        default:
            return false;
        }
    }

private:
    void seek(std::int64_t step)
    {
        // The new position is worked out from the current one: at 4000000 (4 s), Left gives
        // -6000000, clamped to 0. A backward step passes the backward flag, a forward one none.
        std::int64_t target = m_player.CurrentPosition() + step;
        if (target < 0)
            target = 0;
        m_player.Seek(step < 0 ? AVSEEK_FLAG_BACKWARD_VALUE : 0, false, target);
    }
    void snapshot()
    {
        std::int64_t pts = 0;
        // The frame's timestamp lands in pts and is not used here; a null image saves nothing.
        QImage picture = m_player.CurrentFrame(pts);
        if (picture.isNull()) {
            std::fprintf(stderr, "no picture to save\n");
            return;
        }
        const QString base = QFileInfo(m_source).completeBaseName();
        // Names are tried as base_1.png, base_2.png and so on until one is free: for movie.mkv
        // with movie_1.png present, the picture goes to movie_2.png in the working folder. Only
        // that one name is written; a failed save is reported and not retried.
        for (int n = 1;; ++n) {
            const QString name =
                QDir::current().filePath(QStringLiteral("%1_%2.png").arg(base).arg(n));
            if (QFileInfo::exists(name))
                continue;
            if (picture.save(name, "PNG"))
                std::fprintf(stdout, "%s\n", qPrintable(QDir::toNativeSeparators(name)));
            else
                std::fprintf(stderr, "cannot write %s\n", qPrintable(name));
            return;
        }
    }

    static constexpr int AVSEEK_FLAG_BACKWARD_VALUE = 1;
    VUDIdeziz &m_player;
    QString m_source;
};

} // namespace

int main(int argc, char *argv[])
{
    // Answered before QApplication is built, so these two need no display.
    if (const int status = InfoOption(argc, argv); status >= 0)
        return status;
    QApplication app(argc, argv);
    bool paused = false, mute = false, autoExit = false;
    QString file;
    const QStringList args = app.arguments().mid(1);
    // A second plain argument or any unknown option starting with -- is a usage error; the
    // switches may come before or after FILE.
    for (const QString &arg : args) {
        if (arg == QLatin1String("--paused"))
            paused = true;
        else if (arg == QLatin1String("--mute"))
            mute = true;
        else if (arg == QLatin1String("--autoexit"))
            autoExit = true;
        else if (arg.startsWith(QLatin1String("--")) || !file.isEmpty()) {
            Usage();
            return 2;
        } else
            file = arg;
    }
    if (file.isEmpty()) {
        Usage();
        return 2;
    }

    // Setting VCONV_PLAY_VERBOSE, to any value, raises logging from errors to debug; every line
    // goes to standard error.
    DefaultLogger()->SetLogLevel(qEnvironmentVariableIsSet("VCONV_PLAY_VERBOSE") ? llDebug
                                                                                 : llError);
    DefaultLogger()->OnLog = [](TFFBaseComponent *, std::uint32_t, TLogLevel, const QString &text) {
        std::fprintf(stderr, "%s\n", qPrintable(text.trimmed()));
    };

    VUDIdeziz player;
    if (!player.LoadMediaLibraries(QString())) {
        std::fprintf(stderr, "%s\n", qPrintable(player.LastErrorMessage()));
        return 1;
    }
    player.SetMute(mute);
    int exitCode = 0;
    // psStop always ends the program, psEnd only with --autoexit. The quit is queued on the event
    // loop rather than called inside the callback.
    player.OnState = [&](TCustomPlayer *, TPlayState state) {
        if ((state == psEnd && autoExit) || state == psStop)
            QTimer::singleShot(0, &app, [] { QApplication::quit(); });
    };
    if (!player.Open(file, nullptr, paused)) {
        std::fprintf(stderr, "%s\n", qPrintable(player.LastErrorMessage()));
        return 1;
    }
    TKeyHandler keys(player, file);
    // Keys work only when the player gives a window; without one there is no key handling.
    if (QWidget *window = player.OutputWindow())
        window->installEventFilter(&keys);
    exitCode = app.exec();
    // Closed once the event loop has returned, whatever ended it.
    player.Close(true);
    return exitCode;
}
