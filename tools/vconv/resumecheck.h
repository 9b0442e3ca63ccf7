// Whether an output left by an earlier run is a finished conversion, so that a re-run with
// --skip-existing may keep it.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

class TAVProbe;

// The duration in microseconds an output of a source of sourceDuration should have once the
// option entries (NAME=VALUE, as given to --set) have cut it: "ss" skips the start and "t"
// limits the length. -1 when the source's duration is unknown.
std::int64_t ExpectedOutputDuration(std::int64_t sourceDuration, const QStringList &entries);

// The output opens as media and lasts within half a second or 3 % of expected (any length when
// expected is -1). outputDuration receives the output's duration (-1 when unknown); why says
// what failed.
bool OutputLooksComplete(TAVProbe &probe, const QString &output, std::int64_t expected,
                         std::int64_t *outputDuration, QString *why);
