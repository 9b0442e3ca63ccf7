/*
 * Builds the preview group: a fixed 313×190 black frame, a seek bar whose range matches its width
 * in pixels, and a row of player tool buttons, each named by its hint text so Button can find it.
 * Five buttons forward their click to a matching signal. The panel also filters events of the seek
 * bar and of the snapshot-settings button. On the bar, mouse events become direct positioning plus
 * seekPressed and seekReleased; on the settings button, a press becomes snapshotSettingsPressed.
 */
#include "previewpanel.h"

#include "artwork.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QSlider>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

TPreviewPanel::TPreviewPanel(QWidget *parent)
    : QGroupBox(QStringLiteral("视频预览"), parent)
{
    setObjectName(QStringLiteral("previewGroup"));
    m_screen = new QFrame(this);
    m_screen->setObjectName(QStringLiteral("previewScreen"));
    m_screen->setFixedSize(313, 190);
    m_screen->setAutoFillBackground(true);
    QPalette pal = m_screen->palette();
    pal.setColor(QPalette::Window, Qt::black);
    m_screen->setPalette(pal);

    m_seek = new QSlider(Qt::Horizontal, this);
    m_seek->setObjectName(QStringLiteral("seekBar"));
    m_seek->setFixedWidth(313);
    m_seek->setTickPosition(QSlider::NoTicks);
    m_seek->setPageStep(2);
    m_seek->setSingleStep(1);
    // Range 0..313 on a bar 313 pixels wide gives one value step per pixel.
    m_seek->setRange(0, 313);
    // With the filter installed here, eventFilter sees the bar's events before QSlider does, and
    // an event it swallows never triggers the slider's own paging.
    m_seek->installEventFilter(this);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(4);
    struct TButtonDef
    {
        TPlayerPicture picture;
        const char *hint;
        // The signal a click forwards to. Null marks the settings button, which is driven by mouse
        // press through the event filter instead.
        void (TPreviewPanel::*signal)();
    };
    // clang-format off
    const TButtonDef defs[] = {
        {TPlayerPicture::Play, "播放", &TPreviewPanel::playClicked},
        {TPlayerPicture::Pause, "暂停", &TPreviewPanel::pauseClicked},
        {TPlayerPicture::Stop, "停止", &TPreviewPanel::stopClicked},
        {TPlayerPicture::Sound, "声音/静音", &TPreviewPanel::soundClicked},
        {TPlayerPicture::Snapshot, "捕捉快照", &TPreviewPanel::snapshotClicked},
        {TPlayerPicture::SnapshotSettings, "快照设置", nullptr},
    };
    // clang-format on
    for (const TButtonDef &def : defs) {
        auto *b = new QToolButton(this);
        const QString hint = QString::fromUtf8(def.hint);
        // The object name is the hint text, which Button(hint) looks up, so Button("暂停") returns
        // the pause button.
        b->setObjectName(hint);
        b->setIcon(PlayerIcon(def.picture));
        b->setIconSize(QSize(24, 24));
        b->setToolTip(hint);
        b->setStatusTip(hint);
        b->setAutoRaise(true);
        b->setFixedSize(32, 30);
        if (def.signal)
            connect(b, &QToolButton::clicked, this, def.signal);
        else
            b->installEventFilter(this);
        // Kept so that SetMuted can change the icon and the event filter can recognise the watched
        // button.
        if (def.picture == TPlayerPicture::Sound)
            m_sound = b;
        if (def.picture == TPlayerPicture::SnapshotSettings)
            m_settings = b;
        buttons->addWidget(b);
        // A 12-pixel gap after Stop separates the three transport buttons from the sound and
        // snapshot buttons.
        if (def.picture == TPlayerPicture::Stop)
            buttons->addSpacing(12);
    }
    buttons->addStretch();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(7, 8, 7, 4);
    layout->setSpacing(4);
    layout->addWidget(m_screen, 0, Qt::AlignHCenter);
    layout->addWidget(m_seek, 0, Qt::AlignHCenter);
    layout->addLayout(buttons);
    layout->addStretch();
}

QToolButton *TPreviewPanel::Button(const QString &hint) const
{
    // findChild searches all descendants and returns null when no button has that name.
    return findChild<QToolButton *>(hint);
}

void TPreviewPanel::SetMuted(bool muted)
{
    // Only the icon changes; the button keeps its "声音/静音" name and its soundClicked connection.
    m_sound->setIcon(PlayerIcon(muted ? TPlayerPicture::Mute : TPlayerPicture::Sound));
}

// The bar takes the place under the mouse at once and follows a drag, so that the value at mouse
// up is where the user let go; paging in steps of 2 of 313 would leave it near where it was.
bool TPreviewPanel::seekBarMouse(QEvent *event)
{
    // The bar also gets polish, paint and key events: only a mouse event may be read as one.
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick &&
        type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
        return false;
    // The cast is valid only because the check above let through mouse event types alone.
    const auto *me = static_cast<QMouseEvent *>(event);
    const auto follow = [this, me] {
        // The position is clamped to 0..width, then scaled over the range. Because the range
        // maximum equals the width, x = 156 gives value 156, and x = 313 gives 313.
        const int x = qBound(0, int(me->position().x()), m_seek->width());
        m_seek->setValue(QStyle::sliderValueFromPosition(m_seek->minimum(), m_seek->maximum(), x,
                                                         m_seek->width()));
    };
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        // A press of any button emits seekPressed and is swallowed, but only the left button moves
        // the value.
        if (me->button() == Qt::LeftButton)
            follow();
        Q_EMIT seekPressed();
        return true;
    case QEvent::MouseMove:
        // A move without the left button held changes nothing but is still consumed.
        if (me->buttons() & Qt::LeftButton)
            follow();
        return true;
    case QEvent::MouseButtonRelease:
        // Release moves nothing and emits for any button, so the value read then is the last one
        // set by the press or the drag.
        Q_EMIT seekReleased();
        return true;
    default:
        return false;
    }
}

bool TPreviewPanel::eventFilter(QObject *watched, QEvent *event)
{
    // Only while the bar is enabled; a disabled bar's events go on to QGroupBox::eventFilter
    // unchanged.
    if (watched == m_seek && m_seek->isEnabled())
        if (seekBarMouse(event))
            return true;
    // The settings button acts on mouse down, so that its menu opens where the press was.
    if (watched == m_settings && event->type() == QEvent::MouseButtonPress) {
        auto *me = static_cast<QMouseEvent *>(event);
        // Fires for every mouse button with the global press position. Returning true withholds
        // the press from the tool button, so it never emits clicked.
        Q_EMIT snapshotSettingsPressed(me->globalPosition().toPoint(), me->button());
        return true;
    }
    return QGroupBox::eventFilter(watched, event);
}
