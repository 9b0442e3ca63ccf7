/*
 * Tests output naming: extensions, folder joins, and the (New_n) numbering that steps over
 * existing files. It also tests TOutputClaims, which matches an output against registered sources
 * under any path to the same file, and against names already claimed. All files are empty ones
 * made in temporary folders.
 */
#include "outputclaims.h"
#include "outputname.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

void touch(const QString &path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

} // namespace

TEST(OutputName, ExtensionHandling)
{
    struct Case
    {
        const char *path, *ext, *replaced;
    };
    // clang-format off
    const Case cases[] = {
        {"/a/b/clip.avi", ".avi", "/a/b/clip.mp4"},
        {"/a/b/clip.part.avi", ".avi", "/a/b/clip.part.mp4"},
        {"/a/b.d/clip", "", "/a/b.d/clip.mp4"},
        {"/a/.hidden", "", "/a/.hidden.mp4"},
        {"clip", "", "clip.mp4"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // Only the last component's last dot counts: the dot in b.d is ignored, a leading-dot name
        // has no extension, and ReplaceExtension appends when there is none.
        EXPECT_EQ(FileExtension(c.path), c.ext);
        EXPECT_EQ(ReplaceExtension(c.path, ".mp4"), c.replaced);
    }
    EXPECT_EQ(JoinFolder("/out", "a.mp4"), "/out" + QString(QDir::separator()) + "a.mp4");
    // The name is the folder plus the source's base name with the third argument's extension.
    EXPECT_EQ(ManyFilesOutputName("/out", "/v/片子.rmvb", "/old/x.mp4"),
              JoinFolder("/out", QString::fromUtf8("片子.mp4")));
}

TEST(OutputName, NewNumberRule)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString a = dir.filePath("a.avi");
    EXPECT_EQ(MakeUniqueOutputName(a), a); // nothing there yet
    touch(a);
    touch(dir.filePath("a(New_1).avi"));
    // a.avi and a(New_1).avi both exist, so 2 is the next free number; false turns numbering off.
    EXPECT_EQ(MakeUniqueOutputName(a), dir.filePath("a(New_2).avi"));
    EXPECT_EQ(MakeUniqueOutputName(a, false), a);

    const QString chinese = dir.filePath(QString::fromUtf8("视频"));
    touch(chinese);
    EXPECT_EQ(MakeUniqueOutputName(chinese), chinese + "(New_1)");

    // At the start of a run a numbered name is made unique again from its base.
    EXPECT_EQ(RefreshOutputName(dir.filePath("a(New_1).avi")), dir.filePath("a(New_2).avi"));
    // No b file exists, so the numbered name falls back to its base. An unnumbered name comes back
    // as is, though a.avi exists.
    EXPECT_EQ(RefreshOutputName(dir.filePath("b(New_3).avi")), dir.filePath("b.avi"));
    EXPECT_EQ(RefreshOutputName(a), a);
}

// Another name for a source is still that source: through a linked folder, "..", a hard link
// or a relative path. Claimed names count as taken although nothing is on disk yet.
TEST(OutputClaims, SourcesAndClaimsUnderAnyName)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QDir().mkpath(dir.filePath("real/sub"));
    const QString source = dir.filePath("real/clip.mp4");
    touch(source);
    ASSERT_TRUE(QFile::link(dir.filePath("real"), dir.filePath("linked")));
    // A hard link gives the source a second name with no link to resolve.
    ASSERT_EQ(::link(QFile::encodeName(source).constData(),
                     QFile::encodeName(dir.filePath("hard.mp4")).constData()),
              0);

    TOutputClaims claims;
    claims.AddSource(source);
    claims.Claim(source, dir.filePath("real/out.mp4"));
    struct Case
    {
        QString output;
        TOutputConflict::TKind kind;
    };
    const QString cwd = QDir::currentPath();
    // From real/sub, ../clip.mp4 resolves to the source; the previous folder is restored after the
    // loop.
    QDir::setCurrent(dir.filePath("real/sub"));
    // clang-format off
    const Case cases[] = {
        {source, TOutputConflict::Source},
        {dir.filePath("linked/clip.mp4"), TOutputConflict::Source},
        {dir.filePath("real/sub/../clip.mp4"), TOutputConflict::Source},
        {dir.filePath("hard.mp4"), TOutputConflict::Source},
        {QStringLiteral("../clip.mp4"), TOutputConflict::Source},
        {dir.filePath("linked/out.mp4"), TOutputConflict::Output},
        {dir.filePath("real/clip.avi"), TOutputConflict::None},
        {dir.filePath("real/sub/clip.mp4"), TOutputConflict::None},
    };
    // clang-format on
    for (const Case &c : cases) {
        const TOutputConflict conflict = claims.Check(c.output);
        EXPECT_EQ(conflict.Kind, c.kind) << c.output.toStdString();
        if (c.kind == TOutputConflict::Source)
            EXPECT_EQ(conflict.Other, source);
    }
    QDir::setCurrent(cwd);
    // "(New_" n ")" steps over the claimed name as over an existing file.
    EXPECT_EQ(claims.UniqueName(dir.filePath("real/out.mp4")), dir.filePath("real/out(New_1).mp4"));
    EXPECT_EQ(claims.UniqueName(dir.filePath("real/free.mp4")), dir.filePath("real/free.mp4"));
}
