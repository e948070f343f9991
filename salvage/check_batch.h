#pragma once
// The check pass's data checks of many entries at once on a few helper threads. The helpers only compute
// (inflate and CRC-32 over bytes already read); the caller reads, spends the budget and talks to the
// run, in entry order, so the outcome is the one a check of each entry in turn gives.

#include "salvage/entry_salvage.h"

#include <cstdint>
#include <span>
#include <vector>

struct CheckJob {
    std::span<const std::uint8_t> data;       // the entry's data as the source holds it
    const DamagedEntry* entry = nullptr;
    DataCheck result = DataCheck::Damaged;
    std::uint64_t spent = 0;                  // units the check took (valid unless OutOfBudget)
};

// Checks every job as checkEntryData does with a budget of `units` of its own (a check that needs more
// gives OutOfBudget). The result does not depend on the number of helpers.
void checkJobs(std::vector<CheckJob>& jobs, std::uint64_t units);
