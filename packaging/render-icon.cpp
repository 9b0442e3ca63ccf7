// Writes the program's icon, as its windows draw it, into a PNG of the given size:
//   vconv-render-icon SIZE FILE
// Run at build time so that the installed icons are the window icon at every size.
#include "artwork.h"

#include <QGuiApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen"); // builds run without a display
    QGuiApplication app(argc, argv);
    const QStringList args = QGuiApplication::arguments();
    const int size = args.size() == 3 ? args[1].toInt() : 0;
    if (size < 16) {
        std::fprintf(stderr, "usage: vconv-render-icon SIZE FILE\n");
        return 2;
    }
    if (!AboutPicture(size, size).save(args[2], "PNG")) {
        std::fprintf(stderr, "vconv-render-icon: cannot write %s\n", qPrintable(args[2]));
        return 1;
    }
    return 0;
}
