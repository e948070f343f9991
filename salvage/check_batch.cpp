#include "salvage/check_batch.h"

#include "platform/file.h"
#include "salvage/byte_source.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <functional>
#include <system_error>
#include <thread>
#include <zlib.h>

namespace {

// Below this a batch is checked on the calling thread: starting helpers would cost more.
constexpr std::uint64_t kParallelBytes = 1 << 20;
constexpr unsigned kMaxHelpers = 4;
// The helpers of a batch take its jobs in runs of about this many bytes.
constexpr std::uint64_t kShareBytes = 256 << 10;

// A stored entry's data is shared out in pieces this large: enough to keep a helper busy for a few
// milliseconds between two looks at the shared counter, small enough that four helpers end together
// (the last piece waits for at most one more), and far below what crc32_combine's length takes.
constexpr std::uint64_t kPieceBytes = 4 << 20;
// Each helper reads its piece through a buffer of this size, which stays in the processor's cache
// while the CRC runs over it.
constexpr std::size_t kPieceReadBytes = 256 << 10;

unsigned helperCount(std::size_t work)
{
    const unsigned hardware = std::max(std::thread::hardware_concurrency(), 1U);
    return static_cast<unsigned>(std::min<std::size_t>({hardware, kMaxHelpers, work}));
}

// Runs `work` on the calling thread and on up to helpers - 1 more; returns when all have returned.
template <typename Work>
void onHelpers(unsigned helpers, const Work& work)
{
    std::vector<std::thread> threads;
    for (unsigned index = 1; index < helpers; ++index) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // no more threads to be had: the others share the pieces
        }
    }
    work();
    for (std::thread& thread : threads)
        thread.join();
}

// checkEntryData of a stored entry with its CRC-32 taken straight over the batch's bytes instead of
// copying them through a buffer first. It decides and spends as checkEntryData does: one unit a byte,
// out of budget exactly when the budget cannot pay them all. False where it does not decide.
bool checkStoredInPlace(CheckJob& job, std::uint64_t units)
{
    const DamagedEntry& entry = *job.entry;
    if (entry.method != 0 || entry.outputFix || job.data.size() < entry.compressedSize
        || entry.compressedSize != entry.uncompressedSize)
        return false;
    if (entry.compressedSize > units) {
        job.result = DataCheck::OutOfBudget;
        job.spent = units;
        return true;
    }
    // A batch holds at most kBatchBytes of data, far below what zlib's length takes.
    const auto crc = static_cast<std::uint32_t>(
        ::crc32(0L, job.data.data(), static_cast<uInt>(entry.compressedSize)));
    job.result = crc == entry.crc32 ? DataCheck::Sound : DataCheck::Damaged;
    job.spent = entry.compressedSize;
    return true;
}

void checkRange(std::vector<CheckJob>& jobs, std::size_t begin, std::size_t end, std::uint64_t units)
{
    for (std::size_t index = begin; index < end; ++index) {
        CheckJob& job = jobs[index];
        if (checkStoredInPlace(job, units))
            continue;
        MemorySource data(job.data);
        WorkBudget budget(units);
        job.result = checkEntryData(data, *job.entry, budget);
        job.spent = units - budget.left();
    }
}

// The jobs of one batch in runs of consecutive jobs of about kShareBytes, taken from a shared counter
// by every thread that checks them: inflating costs several times what a CRC-32 of the same bytes does,
// so equal bytes per thread left some of them idle. A batch too small for helpers is one run.
struct JobRuns {
    JobRuns(std::vector<CheckJob>& batch, std::uint64_t budgetUnits) : jobs(batch), units(budgetUnits)
    {
        std::uint64_t bytes = 0;
        for (const CheckJob& job : jobs)
            bytes += job.data.size();
        const std::uint64_t share = bytes < kParallelBytes ? bytes : kShareBytes;
        std::uint64_t sum = 0;
        for (std::size_t index = 0; index < jobs.size(); ++index) {
            sum += jobs[index].data.size();
            if (sum >= share || index + 1 == jobs.size()) {
                bounds.push_back(index + 1);
                sum = 0;
            }
        }
    }
    std::size_t count() const { return bounds.size() - 1; }
    // Checks runs until none is left.
    void work()
    {
        for (std::size_t run = next++; run < count(); run = next++)
            checkRange(jobs, bounds[run], bounds[run + 1], units);
    }

    std::vector<CheckJob>& jobs;
    const std::uint64_t units;
    std::vector<std::size_t> bounds{0};
    std::atomic<std::size_t> next{0};
};

}  // namespace

void checkJobs(std::vector<CheckJob>& jobs, std::uint64_t units)
{
    JobRuns runs(jobs, units);
    onHelpers(helperCount(runs.count()), [&runs] { runs.work(); });
}

struct BackgroundCheck::Runs : JobRuns {
    using JobRuns::JobRuns;
};

BackgroundCheck::BackgroundCheck() = default;

BackgroundCheck::~BackgroundCheck()
{
    wait();
}

void BackgroundCheck::start(std::vector<CheckJob>& jobs, std::uint64_t units)
{
    wait();
    m_runs = std::make_unique<Runs>(jobs, units);
    const unsigned helpers = helperCount(m_runs->count());
    for (unsigned index = 0; index < helpers; ++index) {
        try {
            m_threads.emplace_back([runs = m_runs.get()] { runs->work(); });
        } catch (const std::system_error&) {
            break;  // no more threads to be had: the others, and wait(), share the runs
        }
    }
}

void BackgroundCheck::wait()
{
    if (!m_runs)
        return;
    m_runs->work();
    for (std::thread& thread : m_threads)
        thread.join();
    m_threads.clear();
    m_runs.reset();
}

std::optional<DataCheck> checkStoredInPieces(File& source, std::uint64_t dataOffset, std::uint64_t dataSize,
    const DamagedEntry& entry, WorkBudget& budget)
{
    // checkEntryData spends one unit per byte before reading it and fails only when the budget cannot
    // pay: with every byte paid for and read in full, it spends the entry's size and compares CRCs.
    if (entry.method != 0 || entry.outputFix || entry.compressedSize != entry.uncompressedSize
        || dataSize < entry.compressedSize || entry.compressedSize > budget.left() || entry.compressedSize == 0)
        return std::nullopt;
    const std::uint64_t length = entry.compressedSize;
    const std::size_t pieces = static_cast<std::size_t>((length + kPieceBytes - 1) / kPieceBytes);
    std::vector<std::uint32_t> pieceCrcs(pieces);
    std::atomic<std::size_t> nextPiece{0};
    std::atomic<bool> readShort{false};
    onHelpers(helperCount(pieces), [&] {
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(kPieceReadBytes, length)));
        for (std::size_t piece = nextPiece++; piece < pieces && !readShort; piece = nextPiece++) {
            const std::uint64_t begin = piece * kPieceBytes;
            const std::uint64_t end = std::min(length, begin + kPieceBytes);
            uLong crc = ::crc32(0L, Z_NULL, 0);
            for (std::uint64_t at = begin; at < end;) {
                const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), end - at));
                if (source.readAt(dataOffset + at, buffer.data(), want) != want) {
                    readShort = true;
                    return;
                }
                crc = ::crc32(crc, buffer.data(), static_cast<uInt>(want));
                at += want;
            }
            pieceCrcs[piece] = static_cast<std::uint32_t>(crc);
        }
    });
    if (readShort)
        return std::nullopt;
    uLong crc = pieceCrcs[0];
    for (std::size_t piece = 1; piece < pieces; ++piece) {
        const std::uint64_t pieceLength = std::min(length - piece * kPieceBytes, kPieceBytes);
        crc = ::crc32_combine(crc, pieceCrcs[piece], static_cast<z_off_t>(pieceLength));
    }
    budget.spend(length);
    return static_cast<std::uint32_t>(crc) == entry.crc32 ? DataCheck::Sound : DataCheck::Damaged;
}
