/*
 * Checks the process-wide loader against the system's media libraries: the file name of each
 * library id, which ids each set holds, that a load binds every entry point of each member, that
 * an empty or missing folder falls back to the system search, and that reloading keeps existing
 * bindings and puts the log hook back. Tests share the one loader, so several begin by loading or
 * unloading the sets they need, and the death test aborts on an empty set.
 */
#include "ffapi.h"
#include "ffmpegloader.h"
#include "ffmpeglogger.h"
#include "unicodeprotocol.h"

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cfenv>

namespace {

// Counts the unbound entry points of one library's list.
#define VCONV_COUNT_NULL(name) nulls += ff::name == nullptr;
// Expands a library's entry list into one null check per entry, so the count covers every name in
// the list; LibraryCount gives 0.
int unboundEntries(TLibrary id)
{
    int nulls = 0;
    switch (id) {
    case libAVCodec:
        VCONV_AVCODEC_ENTRIES(VCONV_COUNT_NULL) break;
    case libAVDevice:
        VCONV_AVDEVICE_ENTRIES(VCONV_COUNT_NULL) break;
    case libAVFilter:
        VCONV_AVFILTER_ENTRIES(VCONV_COUNT_NULL) break;
    case libAVFormat:
        VCONV_AVFORMAT_ENTRIES(VCONV_COUNT_NULL) break;
    case libAVUtil:
        VCONV_AVUTIL_ENTRIES(VCONV_COUNT_NULL) break;
    case libSwScale:
        VCONV_SWSCALE_ENTRIES(VCONV_COUNT_NULL) break;
    case libSwResample:
        VCONV_SWRESAMPLE_ENTRIES(VCONV_COUNT_NULL) break;
    case libMSVCRT:
        VCONV_CRT_ENTRIES(VCONV_COUNT_NULL) break;
    case libSDL:
        VCONV_SDL_ENTRIES(VCONV_COUNT_NULL) break;
    case LibraryCount:
        break;
    }
    return nulls;
}
#undef VCONV_COUNT_NULL

} // namespace

// libMSVCRT maps to the C library's file name here.
TEST(FFmpegLoader, FileNamesAndSets)
{
    const struct
    {
        TLibrary id;
        const char *fileName;
        // clang-format off
    } cases[] = {
        {libAVCodec, "libavcodec.so.59"},
        {libAVDevice, "libavdevice.so.59"},
        {libAVFilter, "libavfilter.so.8"},
        {libAVFormat, "libavformat.so.59"},
        {libAVUtil, "libavutil.so.57"},
        {libSwScale, "libswscale.so.6"},
        {libSwResample, "libswresample.so.4"},
        {libMSVCRT, "libc.so.6"},
        {libSDL, "libSDL2-2.0.so.0"},
    };
    // clang-format on
    for (const auto &c : cases)
        EXPECT_EQ(TFFmpegLoader::Instance().LibraryFileName(c.id), QLatin1String(c.fileName));

    // avdevice is known and belongs to no set; the player adds SDL to the transcoder's set.
    EXPECT_EQ(TranscoderLibraries, 0xFDu);
    // Membership is tested with LibrarySet(id) as a bit of the set mask.
    EXPECT_EQ(PlayerLibraries, TranscoderLibraries | LibrarySet(libSDL));
    EXPECT_FALSE(PlayerLibraries & LibrarySet(libAVDevice));
}

TEST(FFmpegLoader, LoadsTheSystemLibrariesAndBindsEveryEntryPoint)
{
    QString error;
    // An empty folder means the system search order.
    ASSERT_TRUE(LoadMediaLibrarySet(PlayerLibraries, QString(), &error)) << error.toStdString();
    for (int id = 0; id < LibraryCount; ++id) {
        // Members must be loaded and every other id, avdevice included, must stay unloaded.
        const bool member = PlayerLibraries & LibrarySet(TLibrary(id));
        EXPECT_EQ(TFFmpegLoader::Instance().IsLibraryLoaded(TLibrary(id)), member) << id;
        if (member) {
            EXPECT_EQ(unboundEntries(TLibrary(id)), 0) << id;
        }
    }
    // avdevice is not loaded, so its entry point stays null.
    EXPECT_EQ(ff::avdevice_register_all, nullptr);
    EXPECT_TRUE(MediaLibrarySetLoaded(TranscoderLibraries));
    // Compares the runtime major version with the header macro, so a library of another major
    // version than the build's fails here.
    EXPECT_EQ(int(AV_VERSION_MAJOR(ff::avcodec_version())), LIBAVCODEC_VERSION_MAJOR);
    EXPECT_EQ(int(AV_VERSION_MAJOR(ff::avformat_version())), LIBAVFORMAT_VERSION_MAJOR);
    EXPECT_EQ(int(AV_VERSION_MAJOR(ff::swresample_version())), LIBSWRESAMPLE_VERSION_MAJOR);
    // The set load also registers the unicode protocol.
    EXPECT_TRUE(UnicodeProtocolRegistered());
}

TEST(FFmpegLoader, EmptyOrMissingFolderFallsBackToTheSystemSearchOrder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // An existing empty folder, a missing one and a missing nested one with Chinese characters and
    // a trailing slash; each must still load from the system and be kept verbatim as LibraryPath.
    const QString folders[] = {dir.path(), dir.filePath(QStringLiteral("LibAV")),
                               dir.filePath(QStringLiteral("中文目录/LibAV/"))};
    for (const QString &folder : folders) {
        // Unloading first makes each folder's load actually happen.
        TFFmpegLoader::Instance().UnloadLibraries(PlayerLibraries);
        EXPECT_FALSE(MediaLibrarySetLoaded(TranscoderLibraries));
        QString error;
        EXPECT_TRUE(LoadMediaLibrarySet(TranscoderLibraries, folder, &error))
            << folder.toStdString() << ": " << error.toStdString();
        EXPECT_EQ(TFFmpegLoader::Instance().LibraryPath(), folder);
        EXPECT_FALSE(TFFmpegLoader::Instance().IsLibraryLoaded(libSDL));
    }
    // Clears the path so later tests search the system again.
    TFFmpegLoader::Instance().SetLibraryPath(QString());
}

TEST(FFmpegLoader, PlayerSetAfterTranscoderSetKeepsBindingsAndRepeatsTheLogHook)
{
    TFFmpegLoader &loader = TFFmpegLoader::Instance();
    ASSERT_TRUE(LoadMediaLibrarySet(TranscoderLibraries, QString(), nullptr));
    // Kept to show that the second load does not rebind entry points that are already bound.
    const auto openBefore = ff::avcodec_open2;

    // Someone else took FFmpeg's log; loading again must give it back to the logger.
    ff::av_log_set_callback(ff::av_log_default_callback);
    QStringList lines;
    TFFLogger *logger = DefaultLogger();
    // Delivered on the calling thread, so the lambda has run by the time av_log returns.
    logger->SetTriggerEventInMainThread(false);
    logger->OnLog = [&](TFFBaseComponent *, std::uint32_t, TLogLevel, const QString &text) {
        lines << text;
    };
    ASSERT_TRUE(LoadMediaLibrarySet(PlayerLibraries, QString(), nullptr));
    ff::av_log(nullptr, AV_LOG_ERROR, "after the player's load\n");
    // Reset before lines goes out of scope, and main-thread delivery restored for later tests.
    logger->OnLog = nullptr;
    logger->SetTriggerEventInMainThread(true);

    // The trailing newline is stripped from the logged text.
    EXPECT_EQ(lines, QStringList{QStringLiteral("after the player's load")});
    EXPECT_EQ(ff::avcodec_open2, openBefore);
    EXPECT_TRUE(loader.LibrariesLoaded(PlayerLibraries));
}

TEST(FFmpegLoader, UnloadThenReload)
{
    TFFmpegLoader &loader = TFFmpegLoader::Instance();
    ASSERT_TRUE(LoadMediaLibrarySet(PlayerLibraries, QString(), nullptr));
    // Removing SDL alone breaks the player set but leaves the transcoder set loaded.
    loader.UnloadOneLibrary(libSDL);
    EXPECT_FALSE(loader.IsLibraryLoaded(libSDL));
    EXPECT_FALSE(loader.LibrariesLoaded(PlayerLibraries));
    EXPECT_TRUE(loader.LibrariesLoaded(TranscoderLibraries));
    loader.UnloadLibraries(PlayerLibraries);
    for (int id = 0; id < LibraryCount; ++id)
        EXPECT_FALSE(loader.IsLibraryLoaded(TLibrary(id))) << id;
    // SDL loads on its own after the full unload and gets every entry rebound.
    ASSERT_TRUE(loader.LoadOneLibrary(libSDL));
    EXPECT_EQ(unboundEntries(libSDL), 0);
    ASSERT_TRUE(loader.LoadLibraries(PlayerLibraries));
}

TEST(FFmpegLoaderDeathTest, EmptySetIsAProgrammingError)
{
    // The threadsafe style re-runs the test program for each death test instead of only forking
    // the running process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each call with the empty set 0 must end the process with a message matching "empty library
    // set".
    EXPECT_DEATH(TFFmpegLoader::Instance().LoadLibraries(0), "empty library set");
    EXPECT_DEATH(TFFmpegLoader::Instance().LibrariesLoaded(0), "empty library set");
    EXPECT_DEATH(TFFmpegLoader::Instance().UnloadLibraries(0), "empty library set");
}

TEST(FFmpegLoader, FloatingPointExceptionsAreMasked)
{
    // No floating-point trap is enabled, so division by zero yields infinity instead of raising a
    // signal.
    EXPECT_EQ(fegetexcept(), 0);
    volatile double zero = 0.0;
    EXPECT_TRUE(std::isinf(1.0 / zero));
}
