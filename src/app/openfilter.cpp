/*
 * Holds the table of labels and ";"-separated patterns for the open dialogs and uses it in two
 * ways. OpenDialogNameFilters turns each pattern into a glob with a two-case bracket class for
 * every letter, and MatchesOpenPatterns tests a file name against one entry's patterns with a
 * case-insensitive wildcard expression. Both split patterns through splitPatterns, so empty pieces
 * and repeats are dropped the same way in each.
 */
#include "openfilter.h"

#include <QRegularExpression>

// Built once, on the first call, and returned by reference. Its order is the order in which the
// dialog lists the filters.
const QList<TOpenFilterEntry> &OpenFilterEntries()
{
    // clang-format off
    static const QList<TOpenFilterEntry> entries = {
        {QStringLiteral("所有支持的文件类型"), QStringLiteral("*.AVI;*.ASF;*.asx;*.WMV;*.AVS;*.FLV;*.MKV;*.MOV;*.3GP;*.MP4;*.MPG;*.MPEG;" "*.DAT;*.OGM;*.VOB;*.RM;*.RMVB;*.TS;*.TP;*.IFO;*.NSV;*.MP3;*.AAC;*.WAV;" "*.WMA;*.CDA;*.SWF;*.FLAC;*.M4A;*.MID;*.MKA;*.MP2;*.MPA;*.MPC;*.APE;*.OFR;" "*.OGG;*.RA;*.WV;*.TTA;*.AC3;*.DTS;*.DV;*.m4v;*.3g2;*.mkv;*.dv;*.yuv;" "*.h261;*.h264;*.mjpeg;*.dif;*.m4v;*.3gpp;*.3gp2;*.qt;*.webm;*.opus;*.m2ts;" "*.mts")},
        {QStringLiteral("所有的文件 (*.*)"), QStringLiteral("*.*")},
        {QStringLiteral("AVI文件 (*.avi)"), QStringLiteral("*.avi")},
        {QStringLiteral("MPEG文件 (*.mpg;*.mpeg)"), QStringLiteral("*.mpg;*.mpeg")},
        {QStringLiteral("Windows Media文件 (*.wmv;*.asf;*.asx)"), QStringLiteral("*.wmv;*.asf;*.asx")},
        {QStringLiteral("Dat文件 (*.dat)"), QStringLiteral("*.dat")},
        {QStringLiteral("DVD光盘VOB文件 (*.vob)"), QStringLiteral("*.vob")},
        {QStringLiteral("Real类型文件 (*.rm;*.rmvb)"), QStringLiteral("*.rm;*.rmvb")},
        {QStringLiteral("MP4类型文件 (*.mp4;*.m4v)"), QStringLiteral("*.mp4;*.m4v")},
        {QStringLiteral("手机3GP文件 (*.3gp;*.3gpp)"), QStringLiteral("*.3gp;*.3gpp")},
        {QStringLiteral("手机3GPP2文件 (*.3g2;*.3gp2)"), QStringLiteral("*.3g2;*.3gp2")},
        {QStringLiteral("Flash文件 (*.swf)"), QStringLiteral("*.swf")},
        {QStringLiteral("Quick Time文件 (*.mov;*.qt)"), QStringLiteral("*.mov;*.qt")},
        {QStringLiteral("FLV类型文件 (*.flv)"), QStringLiteral("*.flv")},
        {QStringLiteral("Raw视频文件 (*.yuv)"), QStringLiteral("*.yuv")},
        {QStringLiteral("Raw h261类型文件 (*.h261)"), QStringLiteral("*.h261")},
        {QStringLiteral("Raw h264类型文件 (*.h264)"), QStringLiteral("*.h264")},
        {QStringLiteral("MJPEG类型文件 (*.mjpeg)"), QStringLiteral("*.mjpeg")},
        {QStringLiteral("MKV视频文件 (*.mkv)"), QStringLiteral("*.mkv")},
        {QStringLiteral("DV视频文件 (*.dv;*.dif)"), QStringLiteral("*.dv;*.dif")},
        {QStringLiteral("WebM视频文件 (*.webm)"), QStringLiteral("*.webm")},
        {QStringLiteral("MPEG-TS文件 (*.ts;*.m2ts;*.mts)"), QStringLiteral("*.ts;*.m2ts;*.mts")},
        {QStringLiteral("Opus音频文件 (*.opus)"), QStringLiteral("*.opus")},
        {QStringLiteral("M4A音频文件 (*.m4a)"), QStringLiteral("*.m4a")},
    };
    // clang-format on
    return entries;
}

namespace {

// Only letters whose lower and upper forms differ are bracketed; digits, ".", "*" and caseless
// letters such as CJK pass through unchanged. For example "*.3gp" becomes "*.3[gG][pP]".
QString caseFreeGlob(const QString &pattern)
{
    QString out;
    for (const QChar c : pattern) {
        if (c.isLetter() && c.toLower() != c.toUpper())
            out += QLatin1Char('[') + c.toLower() + c.toUpper() + QLatin1Char(']');
        else
            out += c;
    }
    return out;
}

QStringList splitPatterns(const QString &patterns)
{
    // SkipEmptyParts drops the empty piece a trailing or doubled ";" would give, so no empty glob
    // is made. removeDuplicates keeps the first occurrence and compares with case, so the "*.m4v"
    // written twice in the first entry yields one glob.
    QStringList list = patterns.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    list.removeDuplicates();
    return list;
}

} // namespace

QStringList OpenDialogNameFilters()
{
    QStringList filters;
    // Each entry yields one filter "Label (glob glob ...)": inside the parentheses the globs are
    // separated by spaces, which is how QFileDialog splits patterns, while the label keeps its ";"
    // form.
    for (const TOpenFilterEntry &entry : OpenFilterEntries()) {
        QStringList globs;
        for (const QString &p : splitPatterns(entry.Patterns))
            globs << caseFreeGlob(p.trimmed());
        // The dialog hides the trailing bracket of patterns, so the label shows as written.
        filters << entry.Label + QStringLiteral(" (") + globs.join(QLatin1Char(' ')) +
                       QLatin1Char(')');
    }
    return filters;
}

bool MatchesOpenPatterns(const QString &fileName, const QString &patterns)
{
    // Each pattern is compiled on every call, and the first match returns true. An empty or
    // all-";" patterns string gives false. wildcardToRegularExpression anchors the whole name, so
    // "*.avi" does not match "x.avi.part".
    for (const QString &p : splitPatterns(patterns)) {
        const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(p.trimmed()),
                                    QRegularExpression::CaseInsensitiveOption);
        if (re.match(fileName).hasMatch())
            return true;
    }
    return false;
}
