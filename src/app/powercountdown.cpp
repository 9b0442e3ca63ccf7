/*
 * A dialog that counts Seconds down once a second from Start, relabelling on each tick, then emits
 * Elapsed and accepts itself at zero. A cancel or close emits finished, which stops the timer, so
 * Elapsed never follows.
 */
#include "powercountdown.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TPowerOffCountdown::TPowerOffCountdown(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("powerOffCountdown"));
    setWindowTitle(QStringLiteral("提示信息"));
    // The dialog deletes itself when it ends, whether by accept, reject or close, so whoever
    // created it must not use the pointer afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(this);
    m_label = new QLabel(this);
    layout->addWidget(m_label);
    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Closed or cancelled, the countdown ends without powering off.
    connect(this, &QDialog::finished, &m_timer, &QTimer::stop);
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &TPowerOffCountdown::Tick);
}

QString TPowerOffCountdown::Text() const
{
    return QStringLiteral("将在 %1 秒后关闭计算机").arg(m_left);
}

void TPowerOffCountdown::Start()
{
    m_left = Seconds;
    m_label->setText(Text());
    show();
    m_timer.start();
}

void TPowerOffCountdown::Tick()
{
    // Nothing more once cancelled or closed.
    if (m_left <= 0 || !m_timer.isActive())
        return;
    // With Seconds at 30 the first tick shows 29; the 30th reaches 0, stops the timer, emits
    // Elapsed and accepts.
    --m_left;
    m_label->setText(Text());
    if (m_left > 0)
        return;
    m_timer.stop();
    Q_EMIT Elapsed();
    // Elapsed has been emitted while the dialog is still open. accept then ends it, and
    // WA_DeleteOnClose deletes it.
    accept();
}
