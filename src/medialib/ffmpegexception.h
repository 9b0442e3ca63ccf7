#pragma once

#include <QString>

#include <stdexcept>
#include <string>

// Raised inside the engine for option and conversion errors; the component's public operations
// catch it and keep its message as the last error text.
class FFmpegException : public std::runtime_error
{
public:
    explicit FFmpegException(const std::string &message)
        : std::runtime_error(message)
    {
    }
    explicit FFmpegException(const QString &message)
        : std::runtime_error(message.toStdString())
    {
    }
    QString Message() const { return QString::fromUtf8(what()); }
};
