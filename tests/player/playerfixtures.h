// Tiny media files made on demand with the system's ffmpeg program, in a folder that lives as
// long as the test process.
#pragma once

#include "testsupport.h"

#include <QString>

#include <functional>

// The path of the named fixture, made on first use; empty when it could not be made.
QString Fixture(const QString &name);
// A path for a new file in the fixture folder.
QString ScratchPath(const QString &name);
void Pump(int ms);
