// A quick look at a written output: that it opens as media, and how long it lasts.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

class TAVProbe;

// The output opens as media and lasts within half a second or 3 % of expected (any length when
// expected is -1). outputDuration receives the output's duration (-1 when unknown); why says
// what failed.
bool OutputLooksComplete(TAVProbe &probe, const QString &output, std::int64_t expected,
                         std::int64_t *outputDuration, QString *why);
