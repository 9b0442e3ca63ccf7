// The module through which `vconv --preview` shows windows. The command line links Qt Core only,
// so that it runs where no window system is installed; the desktop package brings this module,
// and the program loads it only when windows are asked for.
#pragma once

class QCoreApplication;
class TPreviewWindow;
class TRGBPicture;

// Beside the program: <bin>/../VCONV_MODULE_DIR/vconv-previewwindow.so, the folder given by
// the build (lib/<multiarch>/vconv).
#define VCONV_PREVIEW_MODULE_NAME "vconv-previewwindow.so"

// The widget application, made instead of the program's own: null when there is no display
// to show windows on (making one there would abort the program). argc must outlive it.
using TPreviewApplicationEntry = QCoreApplication *(*)(int *argc, char **argv);
#define VCONV_PREVIEW_APPLICATION_ENTRY "VConvPreviewApplication"
// A window for a task's first picture, in the main thread; the caller owns it.
using TMakePreviewWindowEntry = TPreviewWindow *(*)(const TRGBPicture *first);
#define VCONV_MAKE_PREVIEW_WINDOW_ENTRY "VConvMakePreviewWindow"
