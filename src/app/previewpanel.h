// The left group of the main window: the black picture area, the seek bar and the player's
// picture buttons.
#pragma once

#include <QGroupBox>

class QFrame;
class QSlider;
class QToolButton;

class TPreviewPanel : public QGroupBox
{
    Q_OBJECT
public:
    explicit TPreviewPanel(QWidget *parent = nullptr);

    QFrame *Screen() const { return m_screen; }
    QSlider *SeekBar() const { return m_seek; }
    QToolButton *Button(const QString &hint) const;
    void SetMuted(bool muted);

Q_SIGNALS:
    void playClicked();
    void pauseClicked();
    void stopClicked();
    void soundClicked();
    void snapshotClicked();
    void snapshotSettingsPressed(const QPoint &globalPos, Qt::MouseButton button);
    // Mouse down and up on the seek bar; the bar's value already follows the mouse.
    void seekPressed();
    void seekReleased();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool seekBarMouse(QEvent *event);
    QFrame *m_screen = nullptr;
    QSlider *m_seek = nullptr;
    QToolButton *m_sound = nullptr;
    QToolButton *m_settings = nullptr;
};
