#include "outputname.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
    const Case cases[] = {
        {"/a/b/clip.avi", ".avi", "/a/b/clip.mp4"},
        {"/a/b/clip.part.avi", ".avi", "/a/b/clip.part.mp4"},
        {"/a/b.d/clip", "", "/a/b.d/clip.mp4"},
        {"/a/.hidden", "", "/a/.hidden.mp4"},
        {"clip", "", "clip.mp4"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FileExtension(c.path), c.ext);
        EXPECT_EQ(ReplaceExtension(c.path, ".mp4"), c.replaced);
    }
    EXPECT_EQ(JoinFolder("/out", "a.mp4"), "/out" + QString(QDir::separator()) + "a.mp4");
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
    EXPECT_EQ(MakeUniqueOutputName(a), dir.filePath("a(New_2).avi"));
    EXPECT_EQ(MakeUniqueOutputName(a, false), a);

    const QString chinese = dir.filePath(QString::fromUtf8("视频"));
    touch(chinese);
    EXPECT_EQ(MakeUniqueOutputName(chinese), chinese + "(New_1)");

    // At the start of a run a numbered name is made unique again from its base.
    EXPECT_EQ(RefreshOutputName(dir.filePath("a(New_1).avi")), dir.filePath("a(New_2).avi"));
    EXPECT_EQ(RefreshOutputName(dir.filePath("b(New_3).avi")), dir.filePath("b.avi"));
    EXPECT_EQ(RefreshOutputName(a), a);
}
