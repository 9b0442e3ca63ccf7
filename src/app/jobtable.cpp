/*
 * Slot operations of the job table: Fill and Remove change a slot's state, and Remove bubbles the
 * removed slot to the end by repeated Swap so the jobs stay contiguous.
 */
#include "jobtable.h"

#include <utility>

void TJobTable::InitJobSlots()
{
    for (TOutputOptions &output : JobOutputs)
        output.SubtitleLanguage = StateFree;
    FormatIndexes.fill(0);
    RunOutputs.fill(QString());
}

int TJobTable::FindFreeSlot() const
{
    for (int i = 0; i < SlotCount; ++i)
        if (SlotState(i) == StateFree)
            return i;
    for (int i = 0; i < SlotCount; ++i)
        if (SlotState(i) == StateDeleted)
            return i;
    return -1;
}

void TJobTable::Fill(int i, const TInputOptions &input, const TOutputOptions &output,
                     int formatIndex)
{
    JobInputs[i] = input;
    JobOutputs[i] = output;
    FormatIndexes[i] = formatIndex;
    RunOutputs[i].clear();
    // Set after the copy, which would otherwise leave whatever SubtitleLanguage the caller's
    // output record held.
    JobOutputs[i].SubtitleLanguage = StateFull;
}

void TJobTable::Remove(int i)
{
    if (i < 0 || i >= SlotCount)
        return;
    JobOutputs[i].SubtitleLanguage = StateDeleted;
    // E.g. removing slot 1 of jobs 0..3 moves jobs 2 and 3 down to 1 and 2, and the removed slot
    // ends at SlotCount - 1.
    for (int k = i; k < SlotCount - 1; ++k)
        Swap(k, k + 1);
}

void TJobTable::Swap(int i, int j)
{
    std::swap(JobInputs[i], JobInputs[j]);
    std::swap(JobOutputs[i], JobOutputs[j]);
    std::swap(FormatIndexes[i], FormatIndexes[j]);
    std::swap(RunOutputs[i], RunOutputs[j]);
}

int TJobTable::FullCount() const
{
    int n = 0;
    for (int i = 0; i < SlotCount; ++i)
        n += SlotState(i) == StateFull;
    return n;
}
