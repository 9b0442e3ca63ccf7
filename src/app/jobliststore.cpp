/*
 * Turns the saved job list into a versioned JSON document and back, and keeps it in the data
 * folder. Each record type is described by a table of key names and member pointers; toJson and
 * fromJson walk a table and use std::visit on the pointer's type to pick the conversion, so one
 * table drives both writing and reading. Encode wraps the jobs under a format tag and version.
 * Decode checks both and rejects the whole list on the first malformed job, never returning part
 * of it. Save writes through QSaveFile, and Load limits the bytes it reads before decoding.
 */
#include "jobliststore.h"

#include "apppaths.h"
#include "startupfile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <variant>
#include <vector>

namespace {

// Encode writes this tag and version, and Decode requires both exactly; a file with any other tag
// or version, or with none, is treated as damaged.
const QString FormatTag = QStringLiteral("VConv job list");
constexpr int FormatVersion = 1;

// One table per record type: adding a field to a record means adding one line here.
template<class R>
using TMember = std::variant<QString R::*, std::int32_t R::*, std::int64_t R::*, float R::*,
                             double R::*, bool R::*>;
// Name is the JSON key on disk. Renaming one means lists written earlier lose that field, because
// a missing key keeps the record's default.
template<class R> struct TField
{
    const char *Name;
    TMember<R> Member;
};

// clang-format off
const std::vector<TField<TStreamInfo>> StreamInfoFields = {
    {"Timestamp", &TStreamInfo::Timestamp},
    {"Year", &TStreamInfo::Year},
    {"Track", &TStreamInfo::Track},
    {"Title", &TStreamInfo::Title},
    {"Author", &TStreamInfo::Author},
    {"Copyright", &TStreamInfo::Copyright},
    {"Comment", &TStreamInfo::Comment},
    {"Album", &TStreamInfo::Album},
    {"Genre", &TStreamInfo::Genre},
};
// clang-format on

// clang-format off
const std::vector<TField<TInputOptions>> InputFields = {
    {"FileName", &TInputOptions::FileName},
    {"FileFormat", &TInputOptions::FileFormat},
    {"StartTime", &TInputOptions::StartTime},
    {"ProgramID", &TInputOptions::ProgramID},
    {"ExtOptions", &TInputOptions::ExtOptions},
    {"Spare1", &TInputOptions::Spare1},
    {"Spare2", &TInputOptions::Spare2},
};
// clang-format on

using O = TOutputOptions;
// clang-format off
const std::vector<TField<O>> OutputFields = {
    {"FileName", &O::FileName},
    {"SpareText", &O::SpareText},
    {"FileFormat", &O::FileFormat},
    {"PacketSize", &O::PacketSize},
    {"MuxRate", &O::MuxRate},
    {"MuxDelay", &O::MuxDelay},
    {"MuxPreload", &O::MuxPreload},
    {"AudioCodec", &O::AudioCodec},
    {"AudioPreset", &O::AudioPreset},
    {"DisableAudio", &O::DisableAudio},
    {"AudioVolume", &O::AudioVolume},
    {"AudioChannels", &O::AudioChannels},
    {"AudioSampleRate", &O::AudioSampleRate},
    {"AudioBitrate", &O::AudioBitrate},
    {"AudioBitrateTolerance", &O::AudioBitrateTolerance},
    {"AudioLanguage", &O::AudioLanguage},
    {"AudioSyncMethod", &O::AudioSyncMethod},
    {"AudioTag", &O::AudioTag},
    {"VideoCodec", &O::VideoCodec},
    {"VideoPreset", &O::VideoPreset},
    {"DisableVideo", &O::DisableVideo},
    {"FrameRate", &O::FrameRate},
    {"FrameSize", &O::FrameSize},
    {"AspectRatio", &O::AspectRatio},
    {"CropTop", &O::CropTop},
    {"CropBottom", &O::CropBottom},
    {"CropLeft", &O::CropLeft},
    {"CropRight", &O::CropRight},
    {"GOPSize", &O::GOPSize},
    {"VideoBitrate", &O::VideoBitrate},
    {"VideoMaxRate", &O::VideoMaxRate},
    {"VideoMinRate", &O::VideoMinRate},
    {"VideoBitrateTolerance", &O::VideoBitrateTolerance},
    {"VideoBufSize", &O::VideoBufSize},
    {"VideoSyncMethod", &O::VideoSyncMethod},
    {"VideoTag", &O::VideoTag},
    {"VideoFilters", &O::VideoFilters},
    {"VideoLanguage", &O::VideoLanguage},
    {"SubtitleCodec", &O::SubtitleCodec},
    {"SubtitlePreset", &O::SubtitlePreset},
    {"DisableSubtitle", &O::DisableSubtitle},
    {"SubtitleLanguage", &O::SubtitleLanguage},
    {"InputSync", &O::InputSync},
    {"CopyTimestamps", &O::CopyTimestamps},
    {"StartTime", &O::StartTime},
    {"RecordingTime", &O::RecordingTime},
    {"Target", &O::Target},
    {"TargetNorm", &O::TargetNorm},
    {"TargetFallbackNorm", &O::TargetFallbackNorm},
    {"VideoHook", &O::VideoHook},
    {"Join", &O::Join},
    {"ExtOptions", &O::ExtOptions},
    {"Spare1", &O::Spare1},
    {"Spare2", &O::Spare2},
};
// clang-format on

template<class R> QJsonObject toJson(const R &record, const std::vector<TField<R>> &fields)
{
    QJsonObject object;
    for (const TField<R> &f : fields) {
        QJsonValue value;
        std::visit(
            [&](auto member) {
                using T = std::decay_t<decltype(record.*member)>;
                if constexpr (std::is_same_v<T, std::int64_t>)
                    // As text: a double would lose the low bits of the no-time value.
                    value = QString::number(record.*member);
                else if constexpr (std::is_same_v<T, QString>)
                    value = record.*member;
                else
                    value = QJsonValue(record.*member);
            },
            f.Member);
        // A key that appears twice in a table keeps only the value of its later entry.
        object.insert(QLatin1String(f.Name), value);
    }
    return object;
}

// A field that is missing keeps its default; one of the wrong type makes the list damaged.
template<class R>
bool fromJson(const QJsonObject &object, const std::vector<TField<R>> &fields, R &record)
{
    bool ok = true;
    for (const TField<R> &f : fields) {
        const QJsonValue value = object.value(QLatin1String(f.Name));
        if (value.isUndefined())
            continue;
        std::visit(
            [&](auto member) {
                using T = std::decay_t<decltype(record.*member)>;
                if constexpr (std::is_same_v<T, std::int64_t>) {
                    bool number = false;
                    // A JSON number is not accepted here: toString of a non-string value is empty,
                    // so the parse fails and the list counts as damaged.
                    const qint64 v = value.toString().toLongLong(&number);
                    if (number)
                        record.*member = v;
                    else
                        ok = false;
                } else if constexpr (std::is_same_v<T, QString>) {
                    if (value.isString())
                        record.*member = value.toString();
                    else
                        ok = false;
                } else if constexpr (std::is_same_v<T, bool>) {
                    if (value.isBool())
                        record.*member = value.toBool();
                    else
                        ok = false;
                } else {
                    // The int32, float and double fields all arrive as JSON doubles and are
                    // converted by cast, so 2.7 read into an int32 field becomes 2.
                    if (value.isDouble())
                        record.*member = T(value.toDouble());
                    else
                        ok = false;
                }
            },
            f.Member);
    }
    // Fields read before a wrong-typed one stay written into the record; Decode discards the
    // record anyway when this returns false.
    return ok;
}

// Decode rejects any job whose "row" array does not hold exactly this many strings.
constexpr int RowTextCount = 6; // "视频源文件" .. "状态"

// A full list (501 jobs) of long names and texts stays far below this; a larger file is not
// one the program wrote, and parsing it would hold several times its size.
constexpr qint64 MaxListBytes = 16 * 1024 * 1024;

} // namespace

namespace JobListStore {

QString FilePath()
{
    return AppPaths::Join(AppPaths::DataFolder(), QStringLiteral("joblist.json"));
}

QByteArray Encode(const QList<TSavedJob> &jobs)
{
    QJsonArray list;
    for (const TSavedJob &job : jobs) {
        QJsonObject output = toJson(job.Output, OutputFields);
        // Metadata is nested inside the output object under "Metadata", so OutputFields must not
        // gain a field with that name, or one would overwrite the other.
        output.insert(QStringLiteral("Metadata"), toJson(job.Output.Metadata, StreamInfoFields));
        list.append(QJsonObject{
            {QStringLiteral("formatIndex"), job.FormatIndex},
            {QStringLiteral("input"), toJson(job.Input, InputFields)},
            {QStringLiteral("output"), output},
            {QStringLiteral("runOutput"), job.RunOutput},
            {QStringLiteral("row"), QJsonArray::fromStringList(job.Row)},
            {QStringLiteral("progress"), job.Progress},
        });
    }
    const QJsonObject root{{QStringLiteral("format"), FormatTag},
                           {QStringLiteral("version"), FormatVersion},
                           {QStringLiteral("jobs"), list}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

bool Decode(const QByteArray &data, QList<TSavedJob> *jobs)
{
    // Cleared first, so every failed decode leaves the list empty.
    jobs->clear();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject root = document.object();
    // A missing version reads as 0 and a missing format as an empty string, so both fail this
    // check.
    if (root.value(QStringLiteral("format")).toString() != FormatTag ||
        root.value(QStringLiteral("version")).toInt() != FormatVersion ||
        !root.value(QStringLiteral("jobs")).isArray())
        return false;
    QList<TSavedJob> result;
    for (const QJsonValue &entry : root.value(QStringLiteral("jobs")).toArray()) {
        const QJsonObject object = entry.toObject();
        const QJsonValue row = object.value(QStringLiteral("row"));
        // entry.toObject() gives an empty object for a non-object entry, which this check then
        // rejects.
        if (!entry.isObject() || !object.value(QStringLiteral("input")).isObject() ||
            !object.value(QStringLiteral("output")).isObject() || !row.isArray() ||
            row.toArray().size() != RowTextCount)
            return false;
        TSavedJob job;
        const QJsonObject output = object.value(QStringLiteral("output")).toObject();
        // A missing "Metadata" becomes an empty object, which fromJson accepts, leaving the
        // metadata at its defaults.
        if (!fromJson(object.value(QStringLiteral("input")).toObject(), InputFields, job.Input) ||
            !fromJson(output, OutputFields, job.Output) ||
            !fromJson(output.value(QStringLiteral("Metadata")).toObject(), StreamInfoFields,
                      job.Output.Metadata))
            return false;
        for (const QJsonValue &text : row.toArray()) {
            if (!text.isString())
                return false;
            job.Row << text.toString();
        }
        // A missing formatIndex reads as 0 and a missing progress reads as -1.
        job.FormatIndex = object.value(QStringLiteral("formatIndex")).toInt();
        job.RunOutput = object.value(QStringLiteral("runOutput")).toString();
        job.Progress = object.value(QStringLiteral("progress")).toInt(-1);
        // A job without an input or output file name makes the whole list damaged.
        if (job.Input.FileName.isEmpty() || job.Output.FileName.isEmpty())
            return false;
        result << job;
    }
    *jobs = result;
    return true;
}

bool Save(const QString &file, const QList<TSavedJob> &jobs, QString *error)
{
    // The temporary file is made beside the target of a link: one to a device or a pipe is
    // moved aside first, or the device itself would be replaced.
    if (StartupFile::IsForeign(file))
        StartupFile::SetAside(file);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // open, write or commit leaves the previous list on disk; the reason comes from the QSaveFile.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(Encode(jobs)) < 0 || !out.commit()) {
        if (error)
            *error = out.errorString();
        return false;
    }
    return true;
}

TLoad Load(const QString &file, QList<TSavedJob> *jobs)
{
    jobs->clear();
    QByteArray data;
    // A file that StartupFile::Read refuses, such as one above MaxListBytes, is reported as
    // Damaged rather than Missing.
    switch (StartupFile::Read(file, MaxListBytes, &data)) {
    case StartupFile::TRead::Missing:
        return TLoad::Missing;
    case StartupFile::TRead::Refused:
        return TLoad::Damaged;
    case StartupFile::TRead::Read:
        break;
    }
    return Decode(data, jobs) ? TLoad::Loaded : TLoad::Damaged;
}

} // namespace JobListStore
