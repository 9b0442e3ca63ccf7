// The half minute between the end of a batch and powering the computer off, in which the user
// can still keep it on.
#pragma once

#include <QDialog>
#include <QTimer>

class QLabel;

class TPowerOffCountdown : public QDialog
{
    Q_OBJECT

public:
    static constexpr int Seconds = 30;

    explicit TPowerOffCountdown(QWidget *parent);

    // Shows the window and starts counting; Elapsed follows after Seconds ticks, unless
    // "取消" is pressed or the window is closed first.
    void Start();
    // One second less; the timer calls it, tests may too.
    void Tick();
    int SecondsLeft() const { return m_left; }
    QString Text() const;

Q_SIGNALS:
    void Elapsed();

private:
    QLabel *m_label = nullptr;
    QTimer m_timer;
    int m_left = Seconds;
};
