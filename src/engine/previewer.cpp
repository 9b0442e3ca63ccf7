#include "previewer.h"

#include "mainthread.h"
#include "pictureconverter.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <QWindow>

class PreviewWindow : public QWidget
{
public:
    explicit PreviewWindow(std::shared_ptr<std::atomic<bool>> closedByUser)
        : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint |
                               Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint)
        , m_closedByUser(closedByUser)
    {
        setAttribute(Qt::WA_DeleteOnClose);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

    void setPicture(const QImage &picture)
    {
        m_picture = picture.copy();
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        painter.drawImage(0, 0, m_picture);
    }

    void closeEvent(QCloseEvent *event) override
    {
        *m_closedByUser = true;
        event->accept();
    }

    // The window has only a thin tool frame: it is dragged by its body.
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton)
            return QWidget::mousePressEvent(event);
        if (windowHandle() && windowHandle()->startSystemMove())
            return;
        m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
        m_dragging = true;
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (m_dragging)
            move(event->globalPosition().toPoint() - m_dragOffset);
    }
    void mouseReleaseEvent(QMouseEvent *) override { m_dragging = false; }

private:
    std::shared_ptr<std::atomic<bool>> m_closedByUser;
    QImage m_picture;
    QPoint m_dragOffset;
    bool m_dragging = false;
};

std::mutex &PreviewLock()
{
    static std::mutex lock;
    return lock;
}

TPreviewer::~TPreviewer()
{
    QPointer<QWidget> window = m_window;
    if (!window)
        return;
    // At once rather than later: turning the preview off takes the window away now.
    RunInMainThread([window] { delete window.data(); });
}

bool TPreviewer::Show(const QImage &picture, int frameNumber, qint64 pts)
{
    if (*m_closedByUser)
        return false;
    bool shown = false;
    RunInMainThread([&] {
        // A console program without a widget application cannot show windows; creating one
        // there would abort the program.
        if (*m_closedByUser || !qobject_cast<QApplication *>(QCoreApplication::instance()))
            return;
        auto *window = static_cast<PreviewWindow *>(m_window.data());
        if (!window) {
            window = new PreviewWindow(m_closedByUser);
            window->setFixedSize(picture.size());
            if (QScreen *screen = QApplication::primaryScreen()) {
                QRect area = screen->availableGeometry();
                window->move(area.center() - QPoint(picture.width() / 2, picture.height() / 2));
            }
            window->show();
            m_window = window;
        }
        window->setWindowTitle(FormatPreviewCaption(pts));
        window->setPicture(picture);
        shown = true;
    });
    Q_UNUSED(frameNumber);
    return shown;
}
