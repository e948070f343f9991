#pragma once
// The check pass's data checks of many entries at once on a few helper threads. The helpers only compute
// (inflate and CRC-32 over bytes already read); the caller reads, spends the budget and talks to the
// run, in entry order, so the outcome is the one a check of each entry in turn gives.

#include "salvage/entry_salvage.h"
#include "salvage/work_budget.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <vector>

class File;

struct CheckJob {
    std::span<const std::uint8_t> data;       // the entry's data as the source holds it
    const DamagedEntry* entry = nullptr;
    DataCheck result = DataCheck::Damaged;
    std::uint64_t spent = 0;                  // units the check took (valid unless OutOfBudget)
};

// Checks every job as checkEntryData does with a budget of `units` of its own (a check that needs more
// gives OutOfBudget). The result does not depend on the number of helpers.
void checkJobs(std::vector<CheckJob>& jobs, std::uint64_t units);

// checkEntryData for a stored entry too large for a batch, whose data are `dataSize` bytes of `source`
// at `dataOffset`: the reading and the CRC-32 are shared out in pieces among a few helper threads and
// the pieces' CRCs joined. Empty where it would not decide as checkEntryData does, and nothing spent
// then: not stored, sizes that differ, more bytes than `budget` has left, a read that comes back short
// (a read error or a cut file); the caller checks the usual way.
std::optional<DataCheck> checkStoredInPieces(File& source, std::uint64_t dataOffset, std::uint64_t dataSize,
    const DamagedEntry& entry, WorkBudget& budget);

// checkJobs on helper threads of its own, so that the caller reads the next batch meanwhile; wait() then
// checks along until no job is left (the caller would only wait otherwise) and waits for the helpers. The
// jobs must stay where they are until wait() returns.
class BackgroundCheck {
public:
    BackgroundCheck();
    ~BackgroundCheck();
    BackgroundCheck(const BackgroundCheck&) = delete;
    BackgroundCheck& operator=(const BackgroundCheck&) = delete;
    void start(std::vector<CheckJob>& jobs, std::uint64_t units);
    void wait();

private:
    struct Runs;
    std::unique_ptr<Runs> m_runs;
    std::vector<std::thread> m_threads;
};
