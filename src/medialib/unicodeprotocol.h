// File names on their way to and from FFmpeg, and the "unicode" URL form for names the process's
// narrow encoding cannot represent. Every file name handed to FFmpeg passes through here.
#pragma once

#include <QString>

#include <string>

struct AVFormatContext;
struct AVIOContext;
struct AVInputFormat;
struct AVDictionary;

bool NeedsUnicodeProtocol(const QString &path);
std::string ToFFmpegFileName(const QString &path);
QString FromFFmpegFileName(const std::string &name);
// Makes the "unicode" URL form available; the loader calls it after every load of avformat.
void RegisterUnicodeProtocol();
bool UnicodeProtocolRegistered();

// avformat_open_input for a name made by ToFFmpegFileName: a "unicode" URL is read through the
// program's own AVIOContext. Close with CloseInputFile.
int OpenInputFile(AVFormatContext **ctx, const std::string &name, const AVInputFormat *fmt,
                  AVDictionary **options);
void CloseInputFile(AVFormatContext **ctx);

// avio_open for a name made by ToFFmpegFileName (flags are AVIO_FLAG_*). Close with CloseFileIO.
// For an output, set oc->pb to the result; when IsCustomFileIO(oc->pb) also set
// oc->flags |= AVFMT_FLAG_CUSTOM_IO. A file that cannot be opened gives AVERROR(ENOENT).
int OpenFileIO(AVIOContext **pb, const std::string &name, int flags);
void CloseFileIO(AVIOContext **pb);
// True for a pb that OpenFileIO / OpenInputFile made for a "unicode" URL (not avio's own).
bool IsCustomFileIO(const AVIOContext *pb);
