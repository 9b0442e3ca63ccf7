/*
 * Gives each test program one temporary root with program, home and fixture folders, generates
 * clips with the external ffmpeg tool, and drives the program's windows. TModalDriver polls the
 * active modal window on a timer and runs its queued steps in order. TApp builds the forms and
 * replaces the shell, power-off and open dialogs with recorders.
 */
#include "appsupport.h"

#include "apppaths.h"
#include "form1.h"
#include "inifile.h"
#include "jobliststore.h"
#include "joblistview.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

namespace AppTest {

namespace {

// Created on first use and kept until the program ends; QTemporaryDir removes the folder and its
// contents when destroyed.
std::unique_ptr<QTemporaryDir> g_root;

QString rootPath()
{
    if (!g_root) {
        g_root = std::make_unique<QTemporaryDir>();
        Q_ASSERT(g_root->isValid());
    }
    return g_root->path();
}

} // namespace

void PrepareFolders()
{
    QDir root(rootPath());
    for (const char *sub : {"program", "program/skins", "home", "fixtures"})
        root.mkpath(QString::fromLatin1(sub));
    const QDir skins(QStringLiteral(VCONV_APP_DATA_DIR "/skins"));
    // Copies the built skins into the program folder so the program finds them there; QFile::copy
    // leaves a file that already exists untouched.
    for (const QString &file : skins.entryList(QDir::Files))
        QFile::copy(skins.filePath(file), root.filePath(QStringLiteral("program/skins/") + file));
    AppPaths::SetProgramFolder(ProgramFolder());
    qputenv("HOME", HomeFolder().toUtf8());
}

QString ProgramFolder()
{
    return rootPath() + QStringLiteral("/program");
}

QString HomeFolder()
{
    return rootPath() + QStringLiteral("/home");
}

QString FixtureFolder()
{
    return rootPath() + QStringLiteral("/fixtures");
}

QString SettingsPath()
{
    return AppPaths::SettingsFile();
}

void WriteSettings(const QByteArray &content)
{
    QFile file(SettingsPath());
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(content);
}

void RemoveSettings()
{
    QFile::remove(SettingsPath());
}

QString ReadSettings()
{
    QFile file(SettingsPath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString SettingsValue(const QString &section, const QString &key)
{
    return TIniFile(SettingsPath()).ReadString(section, key, QString());
}

QString MakeClip(const QString &name, const QStringList &ffmpegArgs)
{
    const QString path = FixtureFolder() + QLatin1Char('/') + name;
    // Clips are cached by name only: a file already present is returned even if ffmpegArgs differ.
    if (QFileInfo::exists(path))
        return path;
    QProcess ffmpeg;
    // -y overwrites without asking and -v error limits standard error to real errors, which are
    // logged on failure; the output path comes last, after all the options.
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")} +
                     ffmpegArgs + QStringList{path});
    // A run that times out after 120 s or exits non-zero counts as failed, and any partial output
    // is deleted so a later call regenerates the clip instead of reusing it.
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0) {
        qWarning("ffmpeg: %s", ffmpeg.readAllStandardError().constData());
        QFile::remove(path);
        return {};
    }
    return path;
}

QString MakeShortClip(const QString &name)
{
    // -t 1 with -shortest ends the clip after one second even though both lavfi sources are
    // endless.
    return MakeClip(name, {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-f", "lavfi", "-i",
                           "sine=frequency=440:sample_rate=44100", "-t", "1", "-shortest", "-ac",
                           "2", "-c:v", "mpeg4", "-c:a", "aac"});
}

QString MakeLongClip(const QString &name)
{
    return MakeClip(name, {"-f", "lavfi", "-i", "testsrc=size=640x480:rate=25", "-f", "lavfi", "-i",
                           "sine=frequency=440:sample_rate=44100", "-t", "120", "-shortest", "-c:v",
                           "mpeg4", "-q:v", "20", "-c:a", "aac"});
}

double DecodedDuration(const QString &file)
{
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
                {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", file});
    // csv=p=0 prints a bare number, so the trimmed output parses as a double; a timeout, a
    // non-zero exit or unparsable output all give -1.
    if (!probe.waitForFinished(60000) || probe.exitCode() != 0)
        return -1;
    bool ok = false;
    const double seconds = QString::fromUtf8(probe.readAllStandardOutput()).trimmed().toDouble(&ok);
    return ok ? seconds : -1;
}

QString JobStatus(TForm1 *main, int row)
{
    return main->JobList()->Text(row, jcStatus);
}

void ClickTool(TForm1 *main, const char *caption)
{
    main->ToolButton(QString::fromUtf8(caption))->click();
}

bool BatchEnded(TForm1 *main)
{
    return main->ToolEnabled(QStringLiteral("添加")) && !main->ToolEnabled(QStringLiteral("停止"));
}

TModalDriver::TModalDriver()
{
    // Polls every 10 ms from construction on; the timer keeps firing inside nested modal loops,
    // which is how windows shown with exec get answered.
    m_timer.setInterval(10);
    connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
    m_timer.start();
}

TModalDriver::~TModalDriver() = default;

void TModalDriver::Expect(const QString &what, Match match, Act act, bool holds)
{
    m_steps.push_back({what, std::move(match), std::move(act), holds});
}

void TModalDriver::AnswerMessage(int button)
{
    Expect(
        QStringLiteral("message box"),
        [](QWidget *w) { return qobject_cast<QMessageBox *>(w) != nullptr; },
        [this, button](QWidget *w) {
            // Caption and text are recorded before the click closes the box; a box without the
            // requested standard button is rejected instead.
            auto *box = static_cast<QMessageBox *>(w);
            Messages << box->windowTitle() + QLatin1Char('|') + box->text();
            if (QAbstractButton *b = box->button(QMessageBox::StandardButton(button)))
                b->click();
            else
                box->reject();
        });
}

void TModalDriver::OnCatalogue(std::function<void(TForm7 *)> act)
{
    Expect(
        QStringLiteral("catalogue window"),
        [](QWidget *w) { return qobject_cast<TForm7 *>(w) && w->isVisible(); },
        [act](QWidget *w) { act(static_cast<TForm7 *>(w)); });
}

void TModalDriver::OnOptions(std::function<void(TForm8 *)> act)
{
    Expect(
        QStringLiteral("options window"),
        [](QWidget *w) { return qobject_cast<TForm8 *>(w) && w->isVisible(); },
        [act](QWidget *w) { act(static_cast<TForm8 *>(w)); });
}

void TModalDriver::AcceptCatalogueAndOptions()
{
    OnCatalogue([](TForm7 *c) { c->findChild<QPushButton *>(QStringLiteral("btnNext"))->click(); });
    OnOptions([](TForm8 *o) { o->findChild<QPushButton *>(QStringLiteral("btnOk"))->click(); });
}

void TModalDriver::poll()
{
    // While an act is queued, or a holding act is running, no step is looked at, so a window is
    // never acted on twice.
    if (m_acting)
        return;
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal)
        return;
    if (!m_steps.empty() && m_steps.front().Matches(modal)) {
        Act act = std::move(m_steps.front().Acts);
        const bool holds = m_steps.front().Holds;
        m_steps.pop_front();
        m_acting = true;
        // Acted on from the event loop rather than from this timer: the act may open a
        // nested modal loop, in which this timer must go on polling.
        QTimer::singleShot(0, this, [this, act, holds, modal = QPointer<QWidget>(modal)] {
            // A non-holding act clears the flag before it runs, so polling resumes inside any
            // nested modal loop it opens; a holding act keeps the flag set until it returns.
            m_acting = holds;
            // The QPointer becomes null if the window was destroyed before the queued call ran,
            // and the act is then dropped.
            if (modal)
                act(modal);
            if (holds)
                m_acting = false;
        });
        return;
    }
    // Unexpected modal windows other than message boxes are left alone and wait for a matching
    // step.
    if (auto *box = qobject_cast<QMessageBox *>(modal)) {
        Unexpected << box->windowTitle() + QLatin1Char('|') + box->text();
        m_acting = true;
        QTimer::singleShot(0, this, [this, box = QPointer<QMessageBox>(box)] {
            m_acting = false;
            if (box)
                box->reject();
        });
    }
}

TApp::TApp(bool keepSavedJobList)
{
    if (!keepSavedJobList)
        QFile::remove(JobListStore::FilePath());
    Forms = CreateAppForms();
    TForm1 *main = Main();
    main->OpenUrl = [this](const QUrl &url) { OpenedUrls << url; };
    // The recorder keeps a pointer to this object's PowerOffRequests, so it counts into the TApp
    // that created it.
    main->SetPowerControl(std::make_unique<TRecordingPowerControl>(&PowerOffRequests));
    main->RunOpenDialog = [this](QFileDialog *dialog) {
        LastDialogName = dialog->objectName();
        // Picks is handed out once and cleared, so a second dialog with no new picks gets an empty
        // list.
        const QStringList picks = Picks;
        Picks.clear();
        return picks;
    };
}

TApp::~TApp()
{
    if (Forms.Form1)
        Forms.Form1->close();
}

} // namespace AppTest
