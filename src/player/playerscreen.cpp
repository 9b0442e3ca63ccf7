/*
 * Routes the player's drawing into either a host widget or a private top-level window, through an
 * event filter installed on whichever one is used. Any thread stores the newest picture under
 * m_lock with Present and then queues a repaint to the widget's thread; the filter's Paint
 * handling copies that picture out and draws it at the top-left. SetVideoMode records the output
 * size and, for the own window, resizes and shows it from the event loop. A close becomes the quit
 * callback for the own window and is refused for a host.
 */
#include "playerscreen.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>

namespace {

// The player's own window when there is no host: shows what the screen presents and turns the
// user's close into a quit request.
class TOwnWindow : public QWidget
{
public:
    explicit TOwnWindow(std::function<void()> onClose)
        : m_onClose(std::move(onClose))
    {
        // The paint handler covers every pixel, so Qt need not erase the background first.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setWindowTitle(QStringLiteral("ZIRivodu"));
        setWindowIconText(QStringLiteral("ZIRivodu"));
        QPalette p = palette();
        p.setColor(QPalette::Window, Qt::black);
        setPalette(p);
        // StrongFocus lets the window take keyboard focus by tab or click.
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void closeEvent(QCloseEvent *event) override
    {
        // The window goes with the playback; closing it only asks for the end.
        event->ignore();
        if (m_onClose)
            m_onClose();
    }

private:
    std::function<void()> m_onClose;
};

} // namespace

TPlayerScreen::TPlayerScreen(QWidget *host, std::function<void()> onQuit)
    : m_host(host)
    , m_onQuit(std::move(onQuit))
{
    if (m_host) {
        // Filtering the host lets the player take over its paint events without subclassing it.
        m_host->installEventFilter(this);
    } else {
        // The own window gets the quit callback directly, because its closeEvent calls it.
        m_ownWindow = new TOwnWindow(m_onQuit);
        m_ownWindow->installEventFilter(this);
    }
}

TPlayerScreen::~TPlayerScreen()
{
    if (m_host) {
        // The filter is removed before update, so the host's repaint draws its own content again.
        m_host->removeEventFilter(this);
        m_host->update();
    }
    // The own window has no parent, so the screen deletes it; it is null in host mode.
    delete m_ownWindow;
}

QSize TPlayerScreen::ClientSize() const
{
    // For a host, the size follows the widget's current contents rect and ignores the size
    // SetVideoMode stored.
    if (m_host)
        return m_host->contentsRect().size();
    std::lock_guard<std::mutex> guard(m_lock);
    return m_size;
}

bool TPlayerScreen::SetVideoMode(int width, int height)
{
    // Zero or negative sizes are refused and leave the stored size unchanged.
    if (width <= 0 || height <= 0)
        return false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_size = QSize(width, height);
    }
    if (m_ownWindow) {
        QPointer<QWidget> window = m_ownWindow;
        // Queued to the window's thread, because widgets may only be resized and shown there while
        // SetVideoMode may run on any thread. The QPointer turns the call into nothing if the
        // window is gone by then.
        QMetaObject::invokeMethod(
            m_ownWindow,
            [window, width, height] {
                if (!window)
                    return;
                window->resize(width, height);
                if (!window->isVisible())
                    window->show();
            },
            Qt::QueuedConnection);
    }
    return true;
}

void TPlayerScreen::Present(const QImage &image)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Stored under the lock because the paint on the widget's thread reads it through
        // Presented.
        m_image = image;
    }
    requestUpdate();
}

QImage TPlayerScreen::Presented() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_image;
}

void TPlayerScreen::SetPaused(bool)
{
    // What was presented stays the picture; repaints while paused redraw it.
}

void TPlayerScreen::requestUpdate()
{
    // m_host is a QPointer, so a destroyed host reads as null. In host mode m_ownWindow is also
    // null, and then no repaint is requested.
    QWidget *target = m_host ? m_host.data() : m_ownWindow;
    if (!target)
        return;
    QPointer<QWidget> widget = target;
    QMetaObject::invokeMethod(
        target,
        [widget] {
            if (widget)
                widget->update();
        },
        Qt::QueuedConnection);
}

void TPlayerScreen::paint(QWidget *widget)
{
    // A copy is taken under the lock, so Present may replace m_image while this draws.
    QImage image = Presented();
    QPainter painter(widget);
    if (image.isNull()) {
        painter.fillRect(widget->rect(), Qt::black);
        return;
    }
    // Drawn unscaled, so a picture larger than the widget is clipped.
    painter.drawImage(0, 0, image);
    // Whatever the output area leaves uncovered stays black.
    if (image.width() < widget->width())
        painter.fillRect(image.width(), 0, widget->width() - image.width(), widget->height(),
                         Qt::black);
    // The bottom strip spans only the image width because the right strip already covers the full
    // height. For example, a 640x360 image in an 800x600 widget fills 160x600 on the right and
    // 640x240 below.
    if (image.height() < widget->height())
        painter.fillRect(0, image.height(), image.width(), widget->height() - image.height(),
                         Qt::black);
}

bool TPlayerScreen::eventFilter(QObject *watched, QEvent *event)
{
    QWidget *target = m_host ? m_host.data() : m_ownWindow;
    if (watched != target)
        return false;
    switch (event->type()) {
    case QEvent::Paint:
        // Returning true keeps the widget's own paintEvent from running, so the player's drawing
        // replaces it.
        paint(target);
        return true;
    case QEvent::Close:
        if (m_host) {
            // The host's window is not the player's to close.
            event->ignore();
            return true;
        }
        // For the own window the close goes on to TOwnWindow::closeEvent, which turns it into the
        // quit callback.
        return false;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        // A click gives the output keyboard focus; returning false still lets the widget handle
        // the click.
        target->setFocus(Qt::MouseFocusReason);
        return false;
    default:
        return false;
    }
}
