// The catalogue of target profiles: four tabs of entries, each entry naming one format index.
#pragma once

#include <QString>

#include <span>

struct TCatalogueEntry
{
    int FormatIndex;       // tab base + position
    int Position;          // zero-based place in its tab's list
    int Icon;              // number of the entry's picture in its tab's icon list
    const char *Caption;   // UTF-8, shown exactly so
    const char *Extension; // of the output file, with the dot
};

struct TCatalogueTab
{
    const char *Title;    // UTF-8
    const char *ListName; // the list control of the page
    int Base;
    std::span<const TCatalogueEntry> Entries;
};

// The tabs in page order; page 0 is active when the catalogue is first shown.
std::span<const TCatalogueTab> CatalogueTabs();

// The entry of a format index, or nullptr when no entry has that number (0, 99, 199, 299, ...).
const TCatalogueEntry *FindCatalogueEntry(int formatIndex);
const TCatalogueTab *FindCatalogueTab(int formatIndex);

QString EntryCaption(const TCatalogueEntry &entry);
QString EntryExtension(const TCatalogueEntry &entry);

// The format index a list selection gives: base + item index (-1 for none gives base - 1).
constexpr int FormatIndexOf(const TCatalogueTab &tab, int itemIndex)
{
    return tab.Base + itemIndex;
}

// The format index in force when the catalogue is first shown (the first entry of page 0).
constexpr int InitialFormatIndex = 300;
