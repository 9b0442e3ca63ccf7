/*
 * Implements the widget preview window. WidgetPreviewWindow holds a tool canvas through a
 * QPointer, sizes it to the first picture and centres it on the primary screen. Show then converts
 * each later picture to a QImage and passes it to the canvas along with a new title. Once the user
 * closes the canvas, closedByUser makes Show return false and widget() return null, and Qt deletes
 * the widget itself; otherwise the window's destructor deletes it. MakeWidgetPreviewWindow builds
 * nothing unless a QApplication exists and the first picture is non-null.
 */
#include "previewwindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace {

class PreviewCanvas : public QWidget
{
public:
    PreviewCanvas()
        : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint |
                               Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint)
    {
        // Qt deletes the canvas after a user close, which is why the owner watches it through a
        // QPointer.
        setAttribute(Qt::WA_DeleteOnClose);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

    void setPicture(const QImage &picture)
    {
        m_picture = picture;
        update();
    }
    bool closedByUser() const { return m_closedByUser; }

protected:
    void closeEvent(QCloseEvent *event) override
    {
        m_closedByUser = true;
        event->accept();
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // Black is drawn first, so any area the picture leaves uncovered, or all of it for a null
        // picture, is not left unpainted.
        painter.fillRect(rect(), Qt::black);
        painter.drawImage(0, 0, m_picture);
    }

    // The window has only a thin tool frame: it is dragged by its body.
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton)
            return QWidget::mousePressEvent(event);
        // The window system is asked to move the window itself. Only when that is unavailable does
        // the manual drag below track the cursor.
        if (windowHandle() && windowHandle()->startSystemMove())
            return;
        // The offset from the frame's top-left to the cursor keeps the cursor at the same spot in
        // the window while it moves. For example, a click at global (500,300) on a frame at
        // (400,250) gives (100,50).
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
    QImage m_picture;
    // Set at once: the widget itself goes only when the event loop deletes it.
    bool m_closedByUser = false;
    QPoint m_dragOffset;
    bool m_dragging = false;
};

class WidgetPreviewWindow : public TPreviewWindow
{
public:
    explicit WidgetPreviewWindow(const TRGBPicture &first)
        : m_widget(new PreviewCanvas)
    {
        const QSize size(first.Width(), first.Height());
        // The size stays fixed at the first picture's size; later pictures of another size are
        // clipped or bordered in black.
        m_widget->setFixedSize(size);
        // The top-left is the screen's available centre minus half the size. With no primary
        // screen, the default position stays.
        if (QScreen *screen = QApplication::primaryScreen())
            m_widget->move(screen->availableGeometry().center() -
                           QPoint(size.width() / 2, size.height() / 2));
        m_widget->show();
    }
    // The widget deletes itself when the user closes it; otherwise it goes with the window.
    ~WidgetPreviewWindow() override { delete m_widget.data(); }

    bool Show(const TRGBPicture &picture, const QString &caption) override
    {
        // A closed canvas ends the previews, and false tells the caller to stop.
        if (!m_widget || m_widget->closedByUser())
            return false;
        m_widget->setWindowTitle(caption);
        // ToQImage makes a copy, so the canvas keeps no pointer into the picture's buffer.
        m_widget->setPicture(ToQImage(picture));
        return true;
    }

    QWidget *widget() const
    {
        return m_widget && !m_widget->closedByUser() ? m_widget.data() : nullptr;
    }

private:
    QPointer<PreviewCanvas> m_widget;
};

} // namespace

QImage ToQImage(const TRGBPicture &picture)
{
    if (picture.IsNull())
        return QImage();
    // The QImage is built over the picture's own bytes with its row stride. copy() then gives it
    // its own pixels, so the result outlives the picture.
    return QImage(picture.Bits(), picture.Width(), picture.Height(),
                  qsizetype(picture.BytesPerLine()), QImage::Format_BGR888)
        .copy();
}

std::unique_ptr<TPreviewWindow> MakeWidgetPreviewWindow(const TRGBPicture &first)
{
    // qobject_cast fails for a plain QCoreApplication, so a console program gets null instead of a
    // widget.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()) || first.IsNull())
        return nullptr;
    return std::make_unique<WidgetPreviewWindow>(first);
}

QWidget *PreviewWindowWidget(TPreviewWindow *window)
{
    // dynamic_cast gives null for a window made by any other maker.
    auto *own = dynamic_cast<WidgetPreviewWindow *>(window);
    return own ? own->widget() : nullptr;
}
