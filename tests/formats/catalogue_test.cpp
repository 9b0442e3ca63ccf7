/*
 * Checks the format catalogue against fixed expectations, reading it only through CatalogueTabs,
 * FindCatalogueEntry, FindFormatPreset and the entry helpers. The tabs must come in a set order
 * with given titles, list names, number bases and entry counts. Each entry's format index must be
 * its tab base plus its position, unique, found again by number and backed by a preset with the
 * same extension. Sample entries are spot-checked for icon, caption and extension, and the numbers
 * in the gaps between tabs must resolve to nothing.
 */
#include "catalogue.h"
#include "presets.h"

#include <gtest/gtest.h>

#include <set>

TEST(Catalogue, TabsInPageOrderWithTheirBasesAndSizes)
{
    // One row per tab, in display order: base is the format index of the tab's first entry and
    // size its entry count.
    struct Expected
    {
        const char *title;
        const char *list;
        int base;
        size_t size;
    };
    // clang-format off
    const Expected expected[] = {
        {"iPod及常用格式", "suiListView4", 300, 26},
        {"智能设备常用视频格式", "suiListView2", 100, 20},
        {"更多电脑常用视频格式", "suiListView1", 1, 24},
        {"更多音频格式", "suiListView3", 200, 10},
        {"新格式", "suiListView5", 400, 9},
    };
    // clang-format on
    const auto tabs = CatalogueTabs();
    // Asserting here stops the test before the loop could index past the end of expected when the
    // tab count differs.
    ASSERT_EQ(tabs.size(), std::size(expected));
    for (size_t i = 0; i < tabs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(tabs[i].Title, expected[i].title);
        EXPECT_STREQ(tabs[i].ListName, expected[i].list);
        EXPECT_EQ(tabs[i].Base, expected[i].base);
        EXPECT_EQ(tabs[i].Entries.size(), expected[i].size);
    }
    // The first entry of the first tab (base 300, position 0) must be the format the window starts
    // on.
    EXPECT_EQ(FormatIndexOf(tabs[0], 0), InitialFormatIndex);
}

// Every entry's number is its tab's base plus its position, is found again by number and has a
// preset row whose output extension is the entry's.
TEST(Catalogue, FormatIndexIsBasePlusPositionAndEveryEntryHasAPreset)
{
    std::set<int> seen;
    for (const TCatalogueTab &tab : CatalogueTabs()) {
        for (size_t pos = 0; pos < tab.Entries.size(); ++pos) {
            const TCatalogueEntry &e = tab.Entries[pos];
            SCOPED_TRACE(e.FormatIndex);
            EXPECT_EQ(e.Position, int(pos));
            EXPECT_EQ(e.FormatIndex, FormatIndexOf(tab, int(pos)));
            EXPECT_EQ(FindCatalogueEntry(e.FormatIndex), &e);
            // insert reports false for a number already seen, so two entries sharing an index fail
            // here even when they sit in different tabs.
            EXPECT_TRUE(seen.insert(e.FormatIndex).second);
            const auto preset = FindFormatPreset(e.FormatIndex);
            // The test stops at the first entry without a preset, because the next line
            // dereferences the optional.
            ASSERT_TRUE(preset.has_value());
            EXPECT_EQ(preset->Extension, EntryExtension(e));
        }
    }
    // 89 is the sum of the tab sizes checked above: 26 + 20 + 24 + 10 + 9.
    EXPECT_EQ(seen.size(), 89u);
}

TEST(Catalogue, SelectedEntries)
{
    struct Case
    {
        int index;
        int icon;
        const char *caption;
        const char *ext;
    };
    // clang-format off
    const Case cases[] = {
        {300, 0, "标准iPod视频格式", ".mp4"},
        {303, 3, "优化iPod Video2视频格式(640*480)", ".mp4"},
        {316, 16, "MPEG2视频格式", ".mpg"},
        {324, 24, "AAC音频格式", ".m4a"},
        {115, 15, "4K高清智能电视视频格式", ".avi"},
        {117, 17, "FHD全高清视频格式", ".mkv"},
        {9, 8, "Apple(苹果) TV MP4视频", ".mp4"},
        {10, 12, "SONY(索尼)M70/U50系列普通MPEG4视频", ".mp4"},
        {14, 16, "FLV视频格式(视频网站专用的FLV文件)(如土豆网)", ".flv"},
        {22, 24, "WMV微软视频格式", ".wmv"},
        {23, 37, "ASF视频格式", ".asf"},
        {24, 36, "Motion Jpeg(MJpeg)视频格式", ".avi"},
        {202, 2, "CD/WAV音频格式", ".wav"},
        {209, 9, "AMR（手机）音频格式", ".amr"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        const TCatalogueEntry *e = FindCatalogueEntry(c.index);
        ASSERT_NE(e, nullptr);
        // The icon need not equal the position. In the base-300 tab it does (303 has icon 3), but
        // in the base-1 tab index 9 (position 8) has icon 8 while index 10 (position 9) has icon
        // 12.
        EXPECT_EQ(e->Icon, c.icon);
        EXPECT_EQ(EntryCaption(*e), QString::fromUtf8(c.caption));
        EXPECT_EQ(EntryExtension(*e), QString::fromUtf8(c.ext));
    }
}

// A list left without selection gives base - 1; no entry and no preset has that number.
TEST(Catalogue, NumbersWithoutEntry)
{
    // These are each tab's base - 1 (0, 99, 199, 299), one past each tab's last entry (25 after
    // 1..24, 120 after 100..119, 210 after 200..209, 326 after 300..325), and a negative number.
    for (int index : {0, 25, 99, 120, 199, 210, 299, 326, -1}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(FindCatalogueEntry(index), nullptr);
        EXPECT_FALSE(FindFormatPreset(index).has_value());
    }
}
