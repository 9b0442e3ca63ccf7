// The preview group of the main window: the selected row's source in the player, the player's
// buttons and seek bar, and snapshots of the picture on screen.
#include "form1.h"

#include "apppaths.h"
#include "appsettings.h"
#include "joblistview.h"
#include "previewpanel.h"
#include "snapshotwriter.h"
#include "streamsource.h"

#include <QFileInfo>
#include <QFrame>
#include <QMenu>
#include <QMouseEvent>
#include <QSlider>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

#include <functional>

namespace {

const QString SnapshotNotice =
    QStringLiteral("已经为您捕获视频快照，您可以点击“快照设置”按钮打开快照目录查看图片。");

// Reports the end of every left click on the job list, wherever it lands, once the list has
// handled it: besides a click on empty space, a control-click on the selected row leaves the
// list without a selection, and the list drops that selection only on the button's release.
class ListClickWatcher : public QObject
{
public:
    ListClickWatcher(QObject *parent, std::function<void()> onClick)
        : QObject(parent)
        , m_onClick(std::move(onClick))
    {
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
            QMetaObject::invokeMethod(this, m_onClick, Qt::QueuedConnection);
        return false;
    }

private:
    std::function<void()> m_onClick;
};

} // namespace

void TForm1::closePreview()
{
    m_snapshotSound.Stop();
    m_player.Close(true);
    m_preview->Screen()->update();
}

void TForm1::closePreviewEvents()
{
    // Only a handler that is set is cleared: the player's threads read these while they play.
    if (m_player.OnPosition)
        m_player.OnPosition = nullptr;
    if (m_player.OnState)
        m_player.OnState = nullptr;
    if (m_player.OnHook)
        m_player.OnHook = nullptr;
}

void TForm1::connectPreview()
{
    m_player.OnFileOpen = [this](TCustomPlayer *, std::int64_t duration, int, int, int &, int &) {
        m_previewDuration = duration;
        QSlider *bar = m_preview->SeekBar();
        bar->setTickInterval(5);
        bar->setRange(0, bar->width());
        bar->setValue(0);
    };

    // The bar follows the playback, except while the user holds it. Read on a timer: the
    // player's position event would be a handler its threads read while they play.
    auto *follow = new QTimer(this);
    follow->setInterval(200);
    connect(follow, &QTimer::timeout, this, [this] { followPlayback(); });
    follow->start();

    connect(m_preview, &TPreviewPanel::seekPressed, this, [this] {
        m_seekHeld = true;
        reopenEndedPreview();
        m_player.TogglePause();
    });
    connect(m_preview, &TPreviewPanel::seekReleased, this, [this] {
        m_seekHeld = false;
        const QSlider *bar = m_preview->SeekBar();
        reopenEndedPreview();
        m_player.Pause();
        if (bar->maximum() > 0)
            m_player.Seek(0, false, m_previewDuration * bar->value() / bar->maximum());
        m_player.Resume();
    });

    connect(m_preview, &TPreviewPanel::playClicked, this, [this] {
        reopenEndedPreview();
        m_player.Resume();
        m_list->setFocus();
    });
    connect(m_preview, &TPreviewPanel::pauseClicked, this, [this] {
        m_player.Pause();
        m_list->setFocus();
    });
    connect(m_preview, &TPreviewPanel::stopClicked, this, [this] {
        if (m_list->SelectedRow() < 0)
            return;
        m_snapshotSound.Stop();
        m_player.Close(true);
        openPreview();
    });
    connect(m_preview, &TPreviewPanel::soundClicked, this, [this] {
        m_player.SetMute(!m_player.Mute());
        m_preview->SetMuted(m_player.Mute());
    });
    connect(m_preview, &TPreviewPanel::snapshotClicked, this, [this] { TakeSnapshot(); });
    connect(m_preview, &TPreviewPanel::snapshotSettingsPressed, this,
            [this](const QPoint &pos, Qt::MouseButton button) {
                LoadSnapshotType();
                if (button == Qt::LeftButton)
                    m_snapshotMenu->popup(pos);
            });

    connect(m_list, &QTreeWidget::itemSelectionChanged, this,
            [this] { previewSelectionChanged(); });
    m_list->viewport()->installEventFilter(new ListClickWatcher(this, [this] {
        if (m_list->SelectedRow() < 0)
            closePreview();
    }));
}

void TForm1::followPlayback()
{
    QSlider *bar = m_preview->SeekBar();
    if (m_seekHeld || bar->isSliderDown() || !m_player.IsOpen() || m_previewDuration <= 0)
        return;
    const std::int64_t position =
        m_player.State() == psEnd ? m_previewDuration : m_player.CurrentPosition();
    const std::int64_t value = bar->maximum() *
                               std::clamp<std::int64_t>(position, 0, m_previewDuration) /
                               m_previewDuration;
    bar->setValue(int(value));
}

bool TForm1::reopenEndedPreview()
{
    // A playback that has reached its end takes no more pictures: it starts again from the
    // beginning, paused, so that the caller's play or seek acts on it.
    if (m_player.State() != psEnd || m_previewFile.isEmpty() || m_list->SelectedRow() < 0)
        return false;
    m_snapshotSound.Stop();
    m_player.Close(true);
    openPreview();
    return true;
}

void TForm1::previewSelectionChanged()
{
    try {
        m_preview->SeekBar()->setValue(0);
        const int row = m_list->SelectedRow();
        if (row < 0)
            return;
        m_previewFile = m_list->Text(row, jcSource);
        if (!m_listBusy)
            PlayPreview();
    } catch (...) {
        // A preview that cannot be shown must not disturb the list.
    }
}

void TForm1::PlayPreview()
{
    closePreviewEvents();
    if (!m_player.MediaLibrariesLoaded() &&
        !m_player.LoadMediaLibraries(
            AppPaths::Join(AppPaths::ProgramFolder(), QStringLiteral("LibAV"))))
        return;
    if (m_player.State() != psPause)
        m_player.Pause();
    // Lets the playback's threads settle into the pause before it is replaced.
    QThread::msleep(50);
    openPreview();
}

void TForm1::openPreview()
{
    m_snapshotSound.Stop();
    // A pipe or a device gives its data once, to the conversion: it has no preview.
    if (IsStreamSource(m_previewFile))
        return;
    if (!m_player.Open(m_previewFile, m_preview->Screen(), true))
        AppendLog(m_player.LastErrorMessage());
}

void TForm1::TakeSnapshot()
{
    std::int64_t pts = 0;
    const QImage picture = m_player.CurrentFrame(pts).copy();
    const QString folder = AppSettings::ResolveSnapshotFolder();
    const QString type = ResolveSnapshotType();
    if (picture.width() <= 0)
        return;
    const QString name = NextSnapshotName(folder, m_previewFile, type);
    QString error;
    if (!WriteSnapshot(picture, name, type, &error)) {
        // Said where the user looks, not claimed as taken.
        AppendLog(error);
        statusBar()->showMessage(error);
        return;
    }
    const QString sound = AppPaths::ResourceFile(QStringLiteral("sounds/cam.wav"));
    if (QFileInfo::exists(sound))
        m_snapshotSound.Play(sound);
    statusBar()->showMessage(SnapshotNotice);
}
