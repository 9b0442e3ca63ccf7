/*
 * Holds a fixed catalogue of output formats split into five tabs, and maps one global format index
 * to a tab and an entry. Each tab has two strings, a base index and its entries, stored
 * consecutively from that base: 1–24, 100–119, 200–209, 300–325 and 400–408. These ranges must not
 * overlap, because lookup goes by the first tab whose range holds the index. Captions and
 * extensions are kept as UTF-8 literals and become QStrings only when asked for.
 */
#include "catalogue.h"

namespace {

// clang-format off
constexpr TCatalogueEntry IPodEntries[] = {
    {300, 0, 0, "标准iPod视频格式", ".mp4"},
    {301, 1, 1, "优化iPod视频格式", ".mp4"},
    {302, 2, 2, "高清iPod视频格式", ".mp4"},
    {303, 3, 3, "优化iPod Video2视频格式(640*480)", ".mp4"},
    {304, 4, 4, "高清iPod Video2视频格式(640*480)", ".mp4"},
    {305, 5, 5, "高压缩iPod Video2视频格式(640*480)", ".mp4"},
    {306, 6, 6, "iPod Touch视频格式(MPEG-4)", ".mp4"},
    {307, 7, 7, "优化iPod Touch视频格式(MPEG-4)", ".mp4"},
    {308, 8, 8, "高清晰iPod Touch视频格式(MPEG-4)", ".mp4"},
    {309, 9, 9, "高压缩iPod Touch视频格式480P", ".mp4"},
    {310, 10, 10, "高清晰iPod Touch视频格式480P", ".mp4"},
    {311, 11, 11, "SWF视频格式(Flash)", ".swf"},
    {312, 12, 12, "FLV视频格式(网络视频格式)", ".flv"},
    {313, 13, 13, "iPhone视频格式MP4", ".mp4"},
    {314, 14, 14, "iPhone视频格式MPEG-4", ".mp4"},
    {315, 15, 15, "MOV视频格式", ".mov"},
    {316, 16, 16, "MPEG2视频格式", ".mpg"},
    {317, 17, 17, "MPEG4视频格式", ".mp4"},
    {318, 18, 18, "DVD视频格式", ".mpg"},
    {319, 19, 19, "高清晰AVI视频格式(H264)", ".avi"},
    {320, 20, 20, "优化AVI视频格式", ".avi"},
    {321, 21, 21, "AVI视频格式(DivX)", ".avi"},
    {322, 22, 22, "AVI视频格式(XviD)", ".avi"},
    {323, 23, 23, "MP3音频格式", ".mp3"},
    {324, 24, 24, "AAC音频格式", ".m4a"},
    {325, 25, 25, "WAV音频格式", ".wav"},
};
// clang-format on

// clang-format off
constexpr TCatalogueEntry DeviceEntries[] = {
    {100, 0, 0, "智能手机视频格式", ".avi"},
    {101, 1, 1, "H.264编码手机视频格式", ".avi"},
    {102, 2, 2, "安卓MP4手机视频格式", ".mp4"},
    {103, 3, 3, "手机AVI视频格式", ".avi"},
    {104, 4, 4, "智能手机常用视频格式", ".mp4"},
    {105, 5, 5, "HD高清手机视频格式", ".mp4"},
    {106, 6, 6, "手机MOV视频格式", ".mov"},
    {107, 7, 7, "手机MKV视频格式", ".mkv"},
    {108, 8, 8, "平板电脑H.264视频格式", ".avi"},
    {109, 9, 9, "平板电脑MPEG-4视频格式", ".mp4"},
    {110, 10, 10, "平板AVI视频格式", ".avi"},
    {111, 11, 11, "平板电脑常用MP4视频", ".mp4"},
    {112, 12, 12, "其他设备MP4视频格式", ".mp4"},
    {113, 13, 13, "高清电视H.264视频格式", ".mp4"},
    {114, 14, 14, "智能电视AVI视频格式", ".avi"},
    {115, 15, 15, "4K高清智能电视视频格式", ".avi"},
    {116, 16, 16, "智能电视MP4视频格式", ".mp4"},
    {117, 17, 17, "FHD全高清视频格式", ".mkv"},
    {118, 18, 18, "网络机顶盒MP4视频格式", ".mp4"},
    {119, 19, 19, "网络机顶盒AVI视频格式", ".avi"},
};
// clang-format on

// clang-format off
constexpr TCatalogueEntry ComputerEntries[] = {
    {1, 0, 0, "电脑上使用的AVI/MPEG视频", ".avi"},
    {2, 1, 1, "MP4机上使用的AVI/MPEG视频", ".avi"},
    {3, 2, 2, "支持MPEG4的DVD影碟机使用的AVI/MPEG视频", ".avi"},
    {4, 3, 3, "Sony(索尼) PSP MP4视频", ".mp4"},
    {5, 4, 4, "Sony(索尼) PS3 MP4视频", ".mp4"},
    {6, 5, 5, "Apple(苹果) ipod video MP4视频", ".mp4"},
    {7, 6, 6, "Apple(苹果) iPod Touch/Classic/Nano MP4视频", ".mp4"},
    {8, 7, 7, "Apple(苹果) iPhone MP4视频", ".mp4"},
    {9, 8, 8, "Apple(苹果) TV MP4视频", ".mp4"},
    {10, 9, 12, "SONY(索尼)M70/U50系列普通MPEG4视频", ".mp4"},
    {11, 10, 13, "SONY(索尼)A800/M70/U50系列高清MPEG4视频", ".mp4"},
    {12, 11, 14, "电脑上使用的MP4视频", ".mp4"},
    {13, 12, 15, "SWF视频格式(Flash视频文件)", ".swf"},
    {14, 13, 16, "FLV视频格式(视频网站专用的FLV文件)(如土豆网)", ".flv"},
    {15, 14, 17, "RM/RMVB视频格式", ".rm"},
    {16, 15, 18, "MKV网络视频格式", ".mkv"},
    {17, 16, 19, "MOV视频格式", ".mov"},
    {18, 17, 20, "MPEG/MPG视频格式", ".mpg"},
    {19, 18, 21, "DVD影碟视频格式", ".mpg"},
    {20, 19, 22, "SVCD影碟视频格式", ".mpg"},
    {21, 20, 23, "VCD影碟视频格式", ".mpg"},
    {22, 21, 24, "WMV微软视频格式", ".wmv"},
    {23, 22, 37, "ASF视频格式", ".asf"},
    {24, 23, 36, "Motion Jpeg(MJpeg)视频格式", ".avi"},
};
// clang-format on

// clang-format off
constexpr TCatalogueEntry AudioEntries[] = {
    {200, 0, 0, "MP3音频格式", ".mp3"},
    {201, 1, 1, "WMA音频格式", ".wma"},
    {202, 2, 2, "CD/WAV音频格式", ".wav"},
    {203, 3, 3, "AAC音频格式", ".m4a"},
    {204, 4, 4, "AC3音频格式", ".ac3"},
    {205, 5, 5, "OGG音频格式", ".ogg"},
    {206, 6, 6, "MP2音频格式", ".mp2"},
    {207, 7, 7, "FLAC音频格式", ".flac"},
    {208, 8, 8, "RM音频格式", ".rm"},
    {209, 9, 9, "AMR（手机）音频格式", ".amr"},
};
// clang-format on

// Formats of today beside the designed ones: HEVC, VP9 and AV1 video, stream copy into another
// container, Opus and AAC audio.
// clang-format off
constexpr TCatalogueEntry NewEntries[] = {
    {400, 0, 0, "MP4视频格式(H.265/HEVC)", ".mp4"},
    {401, 1, 1, "MKV视频格式(H.265/HEVC)", ".mkv"},
    {402, 2, 2, "WebM视频格式(VP9)", ".webm"},
    {403, 3, 3, "AV1视频格式", ".mkv"},
    {404, 4, 4, "AV1视频格式(WebM)", ".webm"},
    {405, 5, 5, "仅更换容器为MP4(不重新编码)", ".mp4"},
    {406, 6, 6, "仅更换容器为MKV(不重新编码)", ".mkv"},
    {407, 7, 7, "Opus音频格式", ".opus"},
    {408, 8, 8, "M4A音频格式(AAC)", ".m4a"},
};
// clang-format on

// clang-format off
constexpr TCatalogueTab Tabs[] = {
    {"iPod及常用格式", "suiListView4", 300, IPodEntries},
    {"智能设备常用视频格式", "suiListView2", 100, DeviceEntries},
    {"更多电脑常用视频格式", "suiListView1", 1, ComputerEntries},
    {"更多音频格式", "suiListView3", 200, AudioEntries},
    {"新格式", "suiListView5", 400, NewEntries},
};
// clang-format on

} // namespace

// A span over the static table, valid for the whole run, with the tabs in their stored order.
std::span<const TCatalogueTab> CatalogueTabs()
{
    return Tabs;
}

// Tabs are tried in order and the first whose range holds the index wins. For 305, 305 - 300 = 5
// lies within the first tab's 26 entries. For 26, the 24-entry tab starting at 1 ends at 24 and
// every other tab gives a negative position, so the result is null.
const TCatalogueTab *FindCatalogueTab(int formatIndex)
{
    for (const TCatalogueTab &tab : Tabs) {
        const int position = formatIndex - tab.Base;
        // Only the position counts; the entries' own numeric fields are never consulted, so each
        // tab's entries must stay in order and without gaps from its Base. In the tab starting at
        // 1 the third field drifts from the position (12 against 9) and plays no part here.
        if (position >= 0 && position < int(tab.Entries.size()))
            return &tab;
    }
    // Null for zero, negative indices and every gap between the ranges.
    return nullptr;
}

const TCatalogueEntry *FindCatalogueEntry(int formatIndex)
{
    const TCatalogueTab *tab = FindCatalogueTab(formatIndex);
    // The subtraction stays in range because FindCatalogueTab only returns a tab that holds the
    // index; 305 gives the sixth entry of the first tab.
    return tab ? &tab->Entries[formatIndex - tab->Base] : nullptr;
}

QString EntryCaption(const TCatalogueEntry &entry)
{
    // Decodes the UTF-8 literal into a new QString on each call.
    return QString::fromUtf8(entry.Caption);
}

QString EntryExtension(const TCatalogueEntry &entry)
{
    // Same for the extension, which keeps its leading dot, as in ".mp4".
    return QString::fromUtf8(entry.Extension);
}
