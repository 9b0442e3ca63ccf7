// Loads that fail. Each test expects a process whose dynamic loader has seen none of the media
// libraries yet or only the system's copies.
#include "ffapi.h"
#include "ffmpegloader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>

namespace {

// Each test gets its own temporary folder; TearDown unloads the player set and clears the library
// path, so the process-wide loader does not carry bindings or a folder into the next test.
class LoadFailure : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    // Runs even after a failed ASSERT, so libraries bound from the test folder are gone before
    // m_dir deletes that folder.
    void TearDown() override
    {
        TFFmpegLoader::Instance().UnloadLibraries(PlayerLibraries);
        TFFmpegLoader::Instance().SetLibraryPath(QString());
    }

    // A folder with a space and Chinese characters in its name.
    QString folder() const { return m_dir.filePath(QStringLiteral("程序 LibAV")); }
    // mkpath is called on every put and also succeeds when the folder exists; the full path of the
    // written file is returned.
    QString put(const QString &fileName, const QByteArray &content)
    {
        QDir().mkpath(folder());
        QFile file(QDir(folder()).filePath(fileName));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return file.fileName();
    }
    // Walks every id up to LibraryCount rather than one set, so a partial load of any library
    // shows up.
    static void expectNothingLoaded()
    {
        for (int id = 0; id < LibraryCount; ++id)
            EXPECT_FALSE(TFFmpegLoader::Instance().IsLibraryLoaded(TLibrary(id))) << id;
    }

    QTemporaryDir m_dir;
};

// Gives an empty array when the file cannot be opened, which put then writes as an empty file.
QByteArray fileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Where the system keeps its copy of a library; empty when none of the usual folders has it.
QString systemLibraryPath(const char *fileName)
{
    // Searched in this order and the first regular file wins, so the multiarch folders take
    // precedence over /usr/lib64 and /usr/lib.
    static const char *const folders[] = {"/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu",
                                          "/usr/lib64", "/usr/lib"};
    for (const char *folder : folders) {
        const QString path = QLatin1String(folder) + QLatin1Char('/') + QLatin1String(fileName);
        if (QFileInfo(path).isFile())
            return path;
    }
    return {};
}

} // namespace

TEST_F(LoadFailure, FileThatIsNotALibrary)
{
    // A text file under avcodec's name: the dynamic loader rejects it, and the error must hold the
    // full path and the loader's own reason after the prefix.
    put(QStringLiteral("libavcodec.so.59"), "not a shared library\n");
    QString error;
    EXPECT_FALSE(LoadMediaLibrarySet(TranscoderLibraries, folder(), &error));
    const QString prefix = QStringLiteral("Load library %1/libavcodec.so.59 error: ").arg(folder());
    EXPECT_TRUE(error.startsWith(prefix)) << error.toStdString();
    EXPECT_GT(error.size(), prefix.size()) << "the dynamic loader's reason is missing";
    // The set load stores the same text as the loader's last error.
    EXPECT_EQ(TFFmpegLoader::Instance().LastErrorMessage(), error);
    expectNothingLoaded();
    // The entry points of a library that failed to load stay null.
    EXPECT_EQ(ff::avcodec_version, nullptr);
}

TEST_F(LoadFailure, LibraryLackingAnEntryPointLeavesNothingBound)
{
    // A real shared library under swscale's file name, so the file opens but lacks the other entry
    // points.
    put(QStringLiteral("libswscale.so.6"), fileContent(QStringLiteral(STANDIN_LIBRARY)));

    TFFmpegLoader &loader = TFFmpegLoader::Instance();
    loader.SetLibraryPath(folder());
    EXPECT_FALSE(loader.LoadOneLibrary(libSwScale));
    // The stand-in exports swscale_version only: the bind stops at the first other name.
#define VCONV_NAME(name) #name,
    const char *const names[] = {VCONV_SWSCALE_ENTRIES(VCONV_NAME)};
#undef VCONV_NAME
    // The missing name is the first list entry other than swscale_version: names[0], unless that
    // entry is swscale_version itself, then names[1].
    const QLatin1String missing(std::strcmp(names[0], "swscale_version") ? names[0] : names[1]);
    const QString prefix = QStringLiteral("Load function %1@libswscale.so.6 error: ").arg(missing);
    EXPECT_TRUE(loader.LastErrorMessage().startsWith(prefix))
        << loader.LastErrorMessage().toStdString();
    EXPECT_TRUE(loader.LastErrorMessage().mid(prefix.size()).contains(missing))
        << "the dynamic loader's reason names the symbol";
    EXPECT_EQ(ff::swscale_version, nullptr);
    EXPECT_FALSE(loader.IsLibraryLoaded(libSwScale));

    // In a set: the libraries found before it are unloaded again.
    QString error;
    EXPECT_FALSE(LoadMediaLibrarySet(TranscoderLibraries, folder(), &error));
    EXPECT_TRUE(error.startsWith(prefix)) << error.toStdString();
    expectNothingLoaded();
    EXPECT_EQ(ff::swscale_version, nullptr);
    // Not only the version symbol: sws_scale stays null too, so no entry of the library is left
    // half bound.
    EXPECT_EQ(ff::sws_scale, nullptr);
}

TEST_F(LoadFailure, BrokenSDLUnloadsThePlayerSetButRunningCodeStaysCallable)
{
    // The transcoder set is loaded from the system first; then 64 zero bytes under SDL's name make
    // the player load from the folder fail.
    ASSERT_TRUE(LoadMediaLibrarySet(TranscoderLibraries, QString(), nullptr));
    put(QStringLiteral("libSDL2-2.0.so.0"), QByteArray(64, '\0'));

    QString error;
    EXPECT_FALSE(LoadMediaLibrarySet(PlayerLibraries, folder(), &error));
    EXPECT_TRUE(
        error.startsWith(QStringLiteral("Load library %1/libSDL2-2.0.so.0 error: ").arg(folder())))
        << error.toStdString();
    // The failure unloads the whole player set, transcoder libraries loaded earlier included.
    EXPECT_FALSE(MediaLibrarySetLoaded(TranscoderLibraries));
    expectNothingLoaded();
    // A conversion started before the player's load keeps calling into avcodec.
    ASSERT_NE(ff::avcodec_version, nullptr);
    // The major version reported through the still-bound pointer must equal the headers this test
    // was built with.
    EXPECT_EQ(int(AV_VERSION_MAJOR(ff::avcodec_version())), LIBAVCODEC_VERSION_MAJOR);

    // A later success keeps the earlier message.
    ASSERT_TRUE(LoadMediaLibrarySet(TranscoderLibraries, QString(), nullptr));
    // Success does not clear LastErrorMessage.
    EXPECT_EQ(TFFmpegLoader::Instance().LastErrorMessage(), error);
}

TEST_F(LoadFailure, LibrariesInTheFolderFindTheirDependenciesThere)
{
    // With RTLD_NOLOAD dlopen returns a handle only if the library is already in the process;
    // avcodec would then bind to that copy instead of the folder's.
    if (dlopen("libavutil.so.57", RTLD_NOW | RTLD_NOLOAD))
        GTEST_SKIP() << "the system's avutil is loaded already; run this test in its own process";
    // avcodec and the avutil and swresample it depends on, copied from the system's copies into
    // the folder.
    for (const char *name : {"libavcodec.so.59", "libavutil.so.57", "libswresample.so.4"}) {
        if (systemLibraryPath(name).isEmpty())
            GTEST_SKIP() << "no system copy of " << name;
        put(QLatin1String(name), fileContent(systemLibraryPath(name)));
    }

    TFFmpegLoader &loader = TFFmpegLoader::Instance();
    // A trailing slash on the folder must still give the right file paths.
    loader.SetLibraryPath(folder() + QLatin1Char('/'));
    ASSERT_TRUE(loader.LoadOneLibrary(libAVCodec)) << loader.LastErrorMessage().toStdString();

    // dladdr finds the file of the loaded object that contains an address; an empty string when it
    // cannot tell.
    const auto fileOf = [](const void *address) {
        Dl_info info{};
        return dladdr(address, &info) && info.dli_fname ? QFile::decodeName(info.dli_fname)
                                                        : QString();
    };
    // Canonical paths on both sides, so the space and the Chinese characters in the folder name
    // compare exactly.
    const QString dir = QDir(folder()).canonicalPath();
    EXPECT_EQ(QFileInfo(fileOf(reinterpret_cast<void *>(ff::avcodec_version))).canonicalFilePath(),
              dir + QStringLiteral("/libavcodec.so.59"));
    // avcodec's own reference to avutil resolves into the folder's copy.
    void *avcodec = dlopen(QFile::encodeName(dir + QStringLiteral("/libavcodec.so.59")).constData(),
                           RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(avcodec, nullptr);
    // dlsym on avcodec's handle searches avcodec and then its dependencies, so this shows where
    // its avutil reference resolved.
    EXPECT_EQ(QFileInfo(fileOf(dlsym(avcodec, "av_malloc"))).canonicalFilePath(),
              dir + QStringLiteral("/libavutil.so.57"));
    // The system's avutil must not have been loaded as a side effect.
    EXPECT_EQ(dlopen(QFile::encodeName(systemLibraryPath("libavutil.so.57")).constData(),
                     RTLD_NOW | RTLD_NOLOAD),
              nullptr);
    // Drops the reference the RTLD_NOLOAD dlopen added.
    dlclose(avcodec);
}
