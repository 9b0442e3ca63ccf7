// The player's picture output: draws the presented picture inside the host widget, or inside a
// top-level window of its own when there is no host. Created and destroyed on the main thread;
// SetVideoMode and Present may be called from any thread.
#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>

#include <functional>
#include <mutex>

class QWidget;

class TPlayerScreen : public QObject
{
public:
    // onQuit runs (on the main thread) when the own window is closed by the user.
    TPlayerScreen(QWidget *host, std::function<void()> onQuit);
    ~TPlayerScreen() override;

    QWidget *Host() const { return m_host; }
    // The player's own window, null when drawing into a host.
    QWidget *OwnWindow() const { return m_ownWindow; }
    QSize ClientSize() const;
    // Sizes the output area (the own window follows); false when no output can be had.
    bool SetVideoMode(int width, int height);
    void Present(const QImage &image);
    QImage Presented() const;
    // The host redraws only what was presented while paused.
    void SetPaused(bool paused);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void requestUpdate();
    void paint(QWidget *widget);

    QPointer<QWidget> m_host;
    QWidget *m_ownWindow = nullptr;
    std::function<void()> m_onQuit;
    mutable std::mutex m_lock; // guards m_image, m_size
    QImage m_image;
    QSize m_size;
};
