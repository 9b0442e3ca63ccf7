// The job table: 501 slots, each the engine records of one job and a slot state kept in the
// output record's SubtitleLanguage text ("kong" free, "Full" in use, "DELETED" removed and
// parked at the end until the next clear). The slots in use are always 0..n-1 in list order.
#pragma once

#include "ffrecords.h"

#include <QString>

#include <array>

class TJobTable
{
public:
    static constexpr int SlotCount = 501;
    static inline const QString StateFree = QStringLiteral("kong");
    static inline const QString StateFull = QStringLiteral("Full");
    static inline const QString StateDeleted = QStringLiteral("DELETED");

    TJobTable() { InitJobSlots(); }

    void InitJobSlots();
    // The first free slot; when removals have used up every free slot, the first parked
    // "DELETED" slot (which directly follows the jobs) is taken back. -1 when all are in use.
    int FindFreeSlot() const;
    // Stores a job in slot i and marks it "Full".
    void Fill(int i, const TInputOptions &input, const TOutputOptions &output, int formatIndex = 0);
    // Marks slot i "DELETED" and moves it to the end; the later slots move down by one.
    void Remove(int i);
    void Swap(int i, int j);

    const QString &SlotState(int i) const { return JobOutputs[i].SubtitleLanguage; }
    int FullCount() const;

    std::array<TInputOptions, SlotCount> JobInputs;
    std::array<TOutputOptions, SlotCount> JobOutputs;
    // Kept with each slot for the saved job list: the catalogue entry the job was made with,
    // and the output file the last run of the job wrote (empty before its first run).
    std::array<int, SlotCount> FormatIndexes{};
    std::array<QString, SlotCount> RunOutputs;
};
