// Tiny media files made on demand with the system's ffmpeg program, in a folder that lives as
// long as the test process.
#pragma once

#include <QString>

#include <functional>

// The path of the named fixture, made on first use; empty when it could not be made.
QString Fixture(const QString &name);
// A path for a new file in the fixture folder.
QString ScratchPath(const QString &name);
// Runs the application's events until done() or the time-out; true when done.
bool WaitUntil(const std::function<bool()> &done, int timeoutMs);
void Pump(int ms);
