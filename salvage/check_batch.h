#pragma once
// The check pass's data checks of many entries at once on a few helper threads. The helpers only compute
// (inflate and CRC-32 over bytes already read); the caller reads, spends the budget and talks to the
// run, in entry order, so the outcome is the one a check of each entry in turn gives.

#include "salvage/entry_salvage.h"

#include <cstdint>
#include <span>
#include <thread>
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

// checkJobs on a thread of its own, so that the caller reads the next batch meanwhile. The jobs must stay
// where they are until wait() returns.
class BackgroundCheck {
public:
    BackgroundCheck() = default;
    ~BackgroundCheck() { wait(); }
    BackgroundCheck(const BackgroundCheck&) = delete;
    BackgroundCheck& operator=(const BackgroundCheck&) = delete;
    void start(std::vector<CheckJob>& jobs, std::uint64_t units);
    void wait();

private:
    std::thread m_thread;
};
