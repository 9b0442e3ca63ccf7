// The widget behind the engine's preview window: a small window that stays on top, at the size of
// the first picture, dragged by its body; closing it stops the previews of its task.
#pragma once

#include "previewer.h"

#include <QImage>

class QWidget;

// The picture as a Qt image (a copy).
QImage ToQImage(const TRGBPicture &picture);

// A window for the first picture; null when the program has no widget application (a console
// program cannot show windows; making one there would abort it).
std::unique_ptr<TPreviewWindow> MakeWidgetPreviewWindow(const TRGBPicture &first);

// Lets the engine show its preview windows as widgets from now on. Call in the main thread.
// Inline, so that the window code itself needs none of the engine's symbols.
inline void InstallWidgetPreviewWindows()
{
    SetPreviewWindowMaker(MakeWidgetPreviewWindow);
}

// The widget of a window MakeWidgetPreviewWindow made, for tests; null when closed or another.
QWidget *PreviewWindowWidget(TPreviewWindow *window);
