// Number texts of the probe's information text.
#pragma once

#include <QString>

#include <cstdint>

// "%d Byte" up to 1024 bytes (also for -1), then "%.2f KB", "%.2f MB", "%.2f GB".
QString SizeText(std::int64_t bytes);

// hh:mm:ss.mmm of a time in microseconds; hours are not limited to two digits.
QString DurationText(std::int64_t us);

// ", %3.2f name" for a rate with hundredths, ", %1.0f name" for a whole one, ", %1.0fk name" for
// a multiple of 1000.
QString RateText(double value, const char *name);

// Display name of a metadata key: ID3v2 frame identifiers become generic names.
QString MetadataKeyName(const QString &key);
