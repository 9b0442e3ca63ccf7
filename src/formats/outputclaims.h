// Which files a batch may write: never a source of the batch (or of the job list), never the
// output of another job, whatever the overwrite setting. The front ends collect every source
// first and claim each output as it is named, so a conflict is found before anything is written.
#pragma once

#include <QList>
#include <QString>

// Whether two paths name one file: symbolic links resolved, hard links recognised, and a
// file that does not exist yet compared by its place in the resolved folder.
bool SameFile(const QString &a, const QString &b);

struct TOutputConflict
{
    enum TKind { None, Source, Output } Kind = None;
    QString Other; // the source it would replace, or the source of the job that writes it
    explicit operator bool() const { return Kind != None; }
};

class TOutputClaims
{
public:
    void AddSource(const QString &source);
    // The output now belongs to the job of source.
    void Claim(const QString &source, const QString &output);
    // Sources are looked at first: replacing a source loses the user's file.
    TOutputConflict Check(const QString &output) const;
    // For the "(New_" n ")" rule: the name exists, is a source or is claimed.
    bool Taken(const QString &output) const;
    // The unique output name rule, with sources and claims counting as existing files.
    QString UniqueName(const QString &path) const;

private:
    struct TEntry
    {
        QString Key; // the resolved path
        QString Name;
        QString Owner;
        bool Exists = false;
    };
    QList<TEntry> m_sources;
    QList<TEntry> m_claims;
};
