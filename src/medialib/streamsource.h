// Sources that are streams rather than files: a named pipe or a character device gives its data
// once and cannot seek, so it is opened once, by the conversion that reads it.
#pragma once

#include <QString>

// Whether path names a pipe or a character device. OpenInputFile reads such a source through
// the program's own byte I/O, without waiting for ever on a pipe that has no writer.
bool IsStreamSource(const QString &path);
