// The main window driven by random clicks and keys, faster than a patient user, with real clips
// in the list: rows, keys, the preview's buttons and seek bar, the list's and the toolbar's
// buttons, a batch started and stopped. Whatever window opens is answered at random. The
// program must neither crash nor trip a sanitizer, and powering off stays out of reach (the
// after-batch action is left as it is, and the power-off call is recorded, never made).
//
// VCONV_FUZZ_SECONDS sets the run's length (default 20), VCONV_FUZZ_SEED repeats a run; the
// seed is printed first.
#include "appsupport.h"

#include "joblistview.h"
#include "previewpanel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QtTest>

#include <random>

using namespace AppTest;

namespace {

int envInt(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok ? value : fallback;
}

} // namespace

class FuzzTest : public QObject
{
    Q_OBJECT

private:
    std::mt19937 m_random;
    QStringList m_clips;
    TApp *m_app = nullptr;
    int m_actions = 0;

    int pick(int n) { return int(m_random() % unsigned(n)); }
    TForm1 *main() const { return m_app->Main(); }

    // Answers whatever modal window is up: the catalogue and options go ahead, message boxes
    // get one of their buttons, anything else is closed. Runs from its own timer, so that it
    // also acts inside the modal loops an action opened.
    void answerModal()
    {
        if (QWidget *popup = QApplication::activePopupWidget()) {
            popup->close();
            return;
        }
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || qobject_cast<QProgressDialog *>(modal))
            return;
        QPointer<QWidget> target(modal);
        // From the event loop, not this timer: the answer may open the next modal loop.
        QTimer::singleShot(0, this, [this, target] {
            if (!target || !target->isVisible())
                return;
            if (auto *catalogue = qobject_cast<TForm7 *>(target.data())) {
                catalogue->findChild<QPushButton *>(QStringLiteral("btnNext"))->click();
            } else if (auto *options = qobject_cast<TForm8 *>(target.data())) {
                options->findChild<QPushButton *>(QStringLiteral("btnOk"))->click();
            } else if (auto *box = qobject_cast<QMessageBox *>(target.data())) {
                const QList<QAbstractButton *> buttons = box->buttons();
                if (buttons.isEmpty())
                    box->reject();
                else
                    buttons[pick(int(buttons.size()))]->click();
            } else if (auto *dialog = qobject_cast<QDialog *>(target.data())) {
                dialog->reject();
            } else {
                target->close();
            }
        });
    }

    void clickRow()
    {
        TJobListView *list = main()->JobList();
        QWidget *viewport = list->viewport();
        QPoint at(pick(viewport->width()), pick(viewport->height()));
        if (list->RowCount() > 0 && pick(5) > 0)
            at = list->visualItemRect(list->topLevelItem(pick(list->RowCount()))).center();
        const Qt::KeyboardModifiers modifiers = pick(8) == 0 ? Qt::ControlModifier : Qt::NoModifier;
        if (pick(12) == 0)
            QTest::mouseDClick(viewport, Qt::LeftButton, modifiers, at);
        else
            QTest::mouseClick(viewport, Qt::LeftButton, modifiers, at);
    }

    void pressKey()
    {
        struct Key
        {
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
        };
        // clang-format off
        static const Key keys[] = {
            {Qt::Key_Up, {}}, {Qt::Key_Down, {}}, {Qt::Key_Home, {}}, {Qt::Key_End, {}},
            {Qt::Key_Space, {}}, {Qt::Key_Up, Qt::ControlModifier},
            {Qt::Key_Down, Qt::ControlModifier}, {Qt::Key_Delete, {}}, {Qt::Key_F5, {}},
            {Qt::Key_Tab, {}},
        };
        // clang-format on
        const Key &k = keys[pick(int(std::size(keys)))];
        QWidget *target = QApplication::focusWidget();
        if (!target || target->window() != main())
            target = main()->JobList();
        QTest::keyClick(target, k.key, k.modifiers);
    }

    void clickPreview()
    {
        TPreviewPanel *panel = main()->PreviewPanel();
        if (pick(4) == 0) {
            QSlider *bar = panel->SeekBar();
            const QPoint from(pick(bar->width()), bar->height() / 2);
            const QPoint to(pick(bar->width()), bar->height() / 2);
            QTest::mousePress(bar, Qt::LeftButton, {}, from);
            if (pick(2) == 0)
                QTest::mouseMove(bar, to);
            QTest::mouseRelease(bar, Qt::LeftButton, {}, pick(2) ? to : from);
            return;
        }
        static const char *const hints[] = {"播放", "暂停", "停止", "声音/静音", "捕捉快照"};
        if (QToolButton *b = panel->Button(QString::fromUtf8(hints[pick(5)])))
            if (b->isEnabled())
                QTest::mouseClick(b, Qt::LeftButton);
    }

    void clickButton()
    {
        static const char *const tools[] = {"移除", "清空", "转换", "暂停", "停止"};
        static const char *const listButtons[] = {"上移", "下移", "移除", "清空", "信息"};
        QAbstractButton *b = nullptr;
        if (pick(2) == 0)
            b = main()->ToolButton(QString::fromUtf8(tools[pick(5)]));
        else
            b = main()->ListButton(QString::fromUtf8(listButtons[pick(5)]));
        if (b && b->isEnabled())
            QTest::mouseClick(b, Qt::LeftButton);
    }

    void refill()
    {
        if (main()->JobList()->RowCount() >= 2 || !main()->ToolEnabled(QStringLiteral("添加")))
            return;
        QStringList files = m_clips;
        std::shuffle(files.begin(), files.end(), m_random);
        files = files.mid(0, 1 + pick(int(files.size())));
        main()->AddFiles(files);
    }

    void act()
    {
        ++m_actions;
        switch (pick(10)) {
        case 0:
        case 1:
        case 2:
            clickRow();
            break;
        case 3:
        case 4:
            pressKey();
            break;
        case 5:
        case 6:
            clickPreview();
            break;
        case 7:
            clickButton();
            break;
        case 8:
            refill();
            break;
        default:
            if (pick(4) == 0)
                main()->resize(851 + pick(300), 588 + pick(200));
            else
                QTest::qWait(pick(400));
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        PrepareFolders();
        for (const char *name : {"一.mp4", "two.mkv", "三 3.avi", "four.mov"}) {
            const QString clip = MakeClip(
                QString::fromUtf8(name), {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-f",
                                          "lavfi", "-i", "sine=frequency=440:sample_rate=44100",
                                          "-t", "3", "-shortest", "-c:v", "mpeg4", "-c:a", "mp2"});
            QVERIFY(!clip.isEmpty());
            m_clips << clip;
        }
    }

    void randomClicksAndKeys()
    {
        const unsigned seed = unsigned(envInt("VCONV_FUZZ_SEED", int(std::random_device{}())));
        const int seconds = envInt("VCONV_FUZZ_SECONDS", 20);
        qInfo("fuzz seed %u, %d s", seed, seconds);
        m_random.seed(seed);

        TApp app;
        m_app = &app;
        TForm1 *window = main();
        window->resize(851, 588);
        window->show();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        const int afterBatch = window->AfterBatchSelector()->currentIndex();
        QTimer answers;
        answers.setInterval(40);
        connect(&answers, &QTimer::timeout, this, [this] { answerModal(); });
        answers.start();
        window->AddFiles(m_clips);

        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < seconds * 1000) {
            act();
            // Between 0 and 150 ms: the quick clicks that once crashed the program.
            QTest::qWait(pick(150));
        }
        // Let a running batch end (stopped if need be) before the window goes.
        if (!BatchEnded(window) && window->ToolEnabled(QStringLiteral("停止")))
            window->ToolButton(QStringLiteral("停止"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(BatchEnded(window), 120000);
        answers.stop();
        qInfo("fuzz seed %u: %d actions", seed, m_actions);
        QCOMPARE(window->AfterBatchSelector()->currentIndex(), afterBatch);
        QCOMPARE(app.PowerOffRequests, 0);
        window->close();
        m_app = nullptr;
    }
};

VCONV_APP_TEST_MAIN(FuzzTest)
#include "fuzz_test.moc"
