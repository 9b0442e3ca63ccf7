#include "previewpanel.h"

#include "artwork.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

TPreviewPanel::TPreviewPanel(QWidget *parent) : QGroupBox(QStringLiteral("视频预览"), parent)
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
    m_seek->setRange(0, 313);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(4);
    struct Spec { TPlayerPicture picture; const char *hint; void (TPreviewPanel::*signal)(); };
    const Spec specs[] = {
        {TPlayerPicture::Play, "播放", &TPreviewPanel::playClicked},
        {TPlayerPicture::Pause, "暂停", &TPreviewPanel::pauseClicked},
        {TPlayerPicture::Stop, "停止", &TPreviewPanel::stopClicked},
        {TPlayerPicture::Sound, "声音/静音", &TPreviewPanel::soundClicked},
        {TPlayerPicture::Snapshot, "捕捉快照", &TPreviewPanel::snapshotClicked},
        {TPlayerPicture::SnapshotSettings, "快照设置", nullptr},
    };
    for (const Spec &spec : specs) {
        auto *b = new QToolButton(this);
        const QString hint = QString::fromUtf8(spec.hint);
        b->setObjectName(hint);
        b->setIcon(PlayerIcon(spec.picture));
        b->setIconSize(QSize(24, 24));
        b->setToolTip(hint);
        b->setStatusTip(hint);
        b->setAutoRaise(true);
        b->setFixedSize(32, 30);
        if (spec.signal)
            connect(b, &QToolButton::clicked, this, spec.signal);
        else
            b->installEventFilter(this);
        if (spec.picture == TPlayerPicture::Sound)
            m_sound = b;
        if (spec.picture == TPlayerPicture::SnapshotSettings)
            m_settings = b;
        buttons->addWidget(b);
        if (spec.picture == TPlayerPicture::Stop)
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
    return findChild<QToolButton *>(hint);
}

void TPreviewPanel::SetMuted(bool muted)
{
    m_sound->setIcon(PlayerIcon(muted ? TPlayerPicture::Mute : TPlayerPicture::Sound));
}

bool TPreviewPanel::eventFilter(QObject *watched, QEvent *event)
{
    // The settings button acts on mouse down, so that its menu opens where the press was.
    if (watched == m_settings && event->type() == QEvent::MouseButtonPress) {
        auto *me = static_cast<QMouseEvent *>(event);
        Q_EMIT snapshotSettingsPressed(me->globalPosition().toPoint(), me->button());
        return true;
    }
    return QGroupBox::eventFilter(watched, event);
}
