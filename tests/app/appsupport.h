// Shared pieces of the desktop program's tests: a private program folder and home folder,
// generated media clips, a driver that answers the modal windows the way a user would, and a
// recorder in place of powering the machine off.
#pragma once

#include "appforms.h"
#include "powercontrol.h"

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <deque>
#include <functional>
#include <memory>

class QMessageBox;
class QWidget;

namespace AppTest {

// Points the program folder (system.ini, skins) and the home folder (default output folder)
// at fresh temporary folders, so that no test sees another's settings. Call once per test
// program, in initTestCase.
void PrepareFolders();
QString ProgramFolder();
QString HomeFolder();
// A folder for generated clips, kept for the whole test program.
QString FixtureFolder();

QString SettingsPath();
void WriteSettings(const QByteArray &content);
void RemoveSettings();
QString ReadSettings();
// The value of one key of system.ini as a private-profile reader sees it ("" when missing).
QString SettingsValue(const QString &section, const QString &key);

// Runs the ffmpeg program to make a clip in the fixture folder; returns its path, or an empty
// string when the program failed. An existing clip is reused.
QString MakeClip(const QString &name, const QStringList &ffmpegArgs);
// One second of 160x120 picture with a tone: fast to convert.
QString MakeShortClip(const QString &name);
// Two minutes of 640x480 picture with a tone: a conversion that is certainly still running
// when the test acts on it.
QString MakeLongClip(const QString &name);
// Decoded duration in seconds (ffprobe), or -1 when the file does not decode.
double DecodedDuration(const QString &file);

// The main window as the user reads and clicks it: a job's status text, a toolbar button by
// its caption, and whether a batch has ended (adding allowed again, nothing left to stop).
QString JobStatus(TForm1 *main, int row);
void ClickTool(TForm1 *main, const char *caption);
bool BatchEnded(TForm1 *main);

// Answers the modal windows of the program in a fixed order. Each step waits until the active
// modal window matches it, then acts on it from the event loop. A message box that no step
// expects is closed and recorded, so a test fails instead of hanging.
class TModalDriver : public QObject
{
public:
    using Match = std::function<bool(QWidget *)>;
    using Act = std::function<void(QWidget *)>;

    TModalDriver();
    ~TModalDriver() override;

    // holds: the act waits with the window open (processing events), and no other step is
    // looked at meanwhile.
    void Expect(const QString &what, Match match, Act act, bool holds = false);
    // A message box: records its caption and text, then presses the button.
    void AnswerMessage(int button);
    // The catalogue window: runs act on it (for instance to choose a tab and an entry).
    void OnCatalogue(std::function<void(TForm7 *)> act);
    // The options window: runs act on it.
    void OnOptions(std::function<void(TForm8 *)> act);
    // The catalogue's preselected entry ("下一步"), then the options as they come ("确定").
    void AcceptCatalogueAndOptions();

    bool Done() const { return m_steps.empty() && !m_acting; }
    QString Pending() const { return m_steps.empty() ? QString() : m_steps.front().What; }
    // "caption|text" of every message box answered, in order.
    QStringList Messages;
    QStringList Unexpected;

private:
    void poll();

    struct Step
    {
        QString What;
        Match Matches;
        Act Acts;
        bool Holds = false;
    };
    std::deque<Step> m_steps;
    bool m_acting = false;
    QTimer m_timer;
};

// Records power-off requests instead of making them.
class TRecordingPowerControl : public TPowerControl
{
public:
    explicit TRecordingPowerControl(int *requests)
        : m_requests(requests)
    {
    }
    bool PowerOff() override
    {
        ++*m_requests;
        return true;
    }

private:
    int *m_requests;
};

// The program's windows, created as at start-up, with the shell and the power-off recorded
// and the open dialogs answered from Picks.
struct TApp
{
    // The job list saved by an earlier window is removed first, unless the test restores it.
    explicit TApp(bool keepSavedJobList = false);
    ~TApp();
    TForm1 *Main() const { return Forms.Form1.get(); }

    TAppForms Forms;
    QList<QUrl> OpenedUrls;
    int PowerOffRequests = 0;
    QStringList Picks;      // what the next open dialog returns
    QString LastDialogName; // object name of the last open dialog shown
};

} // namespace AppTest

// main() of a window test program: headless unless told otherwise, the application's font.
#define VCONV_APP_TEST_MAIN(TestClass)                                                             \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))                                         \
            qputenv("QT_QPA_PLATFORM", "offscreen");                                               \
        if (!qEnvironmentVariableIsSet("SDL_AUDIODRIVER"))                                         \
            qputenv("SDL_AUDIODRIVER", "dummy");                                                   \
        QApplication app(argc, argv);                                                              \
        SetApplicationFont();                                                                      \
        TestClass tc;                                                                              \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
