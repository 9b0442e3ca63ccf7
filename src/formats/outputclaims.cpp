/*
 * Decides whether an output path collides with a batch source or with another job's output. Each
 * path is reduced to a key by resolvedPath, and sameKey matches equal keys or, when both files
 * exist, files the filesystem reports as one. Keys and existence flags are taken when an entry is
 * added. Check looks at sources before claims, and UniqueName passes Taken to the shared renaming
 * rule.
 */
#include "outputclaims.h"

#include "outputname.h"

#include <QDir>
#include <QFileInfo>

#include <filesystem>

namespace {

// The path with its folder resolved (links and "..") even when the file itself does not exist.
QString resolvedPath(const QString &path)
{
    const QFileInfo file(path);
    const QString canonical = file.canonicalFilePath();
    if (!canonical.isEmpty())
        return canonical;
    // A missing file has no canonical path, so only its folder is resolved. If the folder is
    // missing too, the absolute path is just cleaned: "a/../b.mp4" under "/x" becomes "/x/b.mp4".
    const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
    return QDir::cleanPath((folder.isEmpty() ? file.absolutePath() : folder) + QLatin1Char('/') +
                           file.fileName());
}

bool sameKey(const QString &keyA, const QString &a, bool aExists, const QString &keyB,
             const QString &b, bool bExists)
{
    if (keyA == keyB)
        return true;
    // One file under two names (a hard link) has two resolved paths.
    std::error_code error;
    // A failed equivalence query sets error, and the two names then count as different files.
    return aExists && bExists &&
           std::filesystem::equivalent(std::filesystem::path(a.toStdU16String()),
                                       std::filesystem::path(b.toStdU16String()), error) &&
           !error;
}

} // namespace

bool SameFile(const QString &a, const QString &b)
{
    return sameKey(resolvedPath(a), a, QFileInfo::exists(a), resolvedPath(b), b,
                   QFileInfo::exists(b));
}

void TOutputClaims::AddSource(const QString &source)
{
    // A source is its own owner, so a Source conflict reports the source's name.
    m_sources.append({resolvedPath(source), source, source, QFileInfo::exists(source)});
}

void TOutputClaims::Claim(const QString &source, const QString &output)
{
    m_claims.append({resolvedPath(output), output, source, QFileInfo::exists(output)});
}

TOutputConflict TOutputClaims::Check(const QString &output) const
{
    const QString key = resolvedPath(output);
    const bool exists = QFileInfo::exists(output);
    for (const TEntry &e : m_sources)
        if (sameKey(key, output, exists, e.Key, e.Name, e.Exists))
            return {TOutputConflict::Source, e.Name};
    for (const TEntry &e : m_claims)
        if (sameKey(key, output, exists, e.Key, e.Name, e.Exists))
            return {TOutputConflict::Output, e.Owner};
    return {};
}

bool TOutputClaims::Taken(const QString &output) const
{
    // A file already on disk counts as taken even when no job claims it.
    return QFileInfo::exists(output) || bool(Check(output));
}

QString TOutputClaims::UniqueName(const QString &path) const
{
    return MakeUniqueOutputName(path, true, [this](const QString &p) { return Taken(p); });
}
