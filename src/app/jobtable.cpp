#include "jobtable.h"

#include <utility>

void TJobTable::InitJobSlots()
{
    for (TOutputOptions &output : JobOutputs)
        output.SubtitleLanguage = StateFree;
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

void TJobTable::Fill(int i, const TInputOptions &input, const TOutputOptions &output)
{
    JobInputs[i] = input;
    JobOutputs[i] = output;
    JobOutputs[i].SubtitleLanguage = StateFull;
}

void TJobTable::Remove(int i)
{
    if (i < 0 || i >= SlotCount)
        return;
    JobOutputs[i].SubtitleLanguage = StateDeleted;
    for (int k = i; k < SlotCount - 1; ++k)
        Swap(k, k + 1);
}

void TJobTable::Swap(int i, int j)
{
    std::swap(JobInputs[i], JobInputs[j]);
    std::swap(JobOutputs[i], JobOutputs[j]);
}

int TJobTable::FullCount() const
{
    int n = 0;
    for (int i = 0; i < SlotCount; ++i)
        n += SlotState(i) == StateFull;
    return n;
}
