#include "previewmodule.h"

#include "previewwindow.h"

#include <QApplication>

#define VCONV_EXPORT extern "C" __attribute__((visibility("default")))

VCONV_EXPORT QCoreApplication *VConvPreviewApplication(int *argc, char **argv)
{
    // Without a platform named and without a display, QApplication ends the program.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && !qEnvironmentVariableIsSet("DISPLAY") &&
        !qEnvironmentVariableIsSet("WAYLAND_DISPLAY"))
        return nullptr;
    auto *app = new QApplication(*argc, argv);
    // The batch ends the program, not the closing of a preview window.
    app->setQuitOnLastWindowClosed(false);
    return app;
}

VCONV_EXPORT TPreviewWindow *VConvMakePreviewWindow(const TRGBPicture *first)
{
    return MakeWidgetPreviewWindow(*first).release();
}
