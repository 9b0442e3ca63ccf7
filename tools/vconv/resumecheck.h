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

// The longest frame of the output's streams in microseconds: one picture of its video, one
// coded packet of its sound (0 for sound without a fixed packet length); -1 when the output
// does not open.
std::int64_t OutputFrameUs(TAVProbe &probe, const QString &output);

// Whether a kept output of outputUs is the whole converted span: it falls short of it by no more
// than one frame. The sound of an output carries its encoder's lead-in and the padding of its
// last packet, up to one packet each, so the sound's packet counts twice in frameUs.
bool LengthMatchesSpan(std::int64_t outputUs, std::int64_t spanUs, std::int64_t frameUs);
