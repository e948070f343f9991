#pragma once
// What the fuzz targets share: a private sandbox folder per process, a silent host that records the
// message keys, and the invariants a repaired archive must meet, judged with our own strict reader
// (tests/support/zip_reader) and an independent reading of the naming rules, never with the writer's
// code. A broken invariant prints what is wrong and aborts, so libFuzzer keeps the input.

#include "scan/entry_table.h"
#include "scan/repair_session.h"
#include "run/run_host.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

using FuzzBytes = std::vector<std::uint8_t>;
struct SalvagePlan;

// Prints the reason and aborts.
[[noreturn]] void fuzzFailure(const std::string& what);
#define FUZZ_CHECK(condition, what)                                                                          \
    do {                                                                                                     \
        if (!(condition))                                                                                    \
            fuzzFailure(std::string(what));                                                                  \
    } while (false)

// A host that shows nothing and keeps the keys of the messages it was asked to show.
class SilentHost : public RunHost {
public:
    void stopAnimation() override {}
    void playAnimation() override {}
    MessageAnswer showMessage(const MessageSpec& message) override;
    void complete(RunCompletion) override {}
    std::string text(std::string_view key, std::size_t) override { return std::string(key); }

    std::vector<std::string> keys;
};

// A folder of the process's own under $ZOLVEX_FUZZ_TMP, else /dev/shm, else the system's temporary
// folder; removed at a normal exit (kept after a crash, for a look at what was left):
// root/ holds source/, destination/ and tmp/ (made $TMPDIR, where the salvage puts a restored source),
// nothing else may appear in it.
class FuzzSandbox {
public:
    static FuzzSandbox& instance();

    const std::string& root() const { return m_root; }
    const std::string& source() const { return m_source; }
    const std::string& destination() const { return m_destination; }
    const std::string& temporary() const { return m_temporary; }

    // Empties source/, destination/ and tmp/ (a folder left by a failed run included).
    void reset();

private:
    FuzzSandbox();
    std::string m_root;
    std::string m_source;
    std::string m_destination;
    std::string m_temporary;
};

bool writeWholeFile(const std::string& path, std::span<const std::uint8_t> bytes);
FuzzBytes readWholeFile(const std::string& path);

// Every file under `folder`, as paths relative to it, sorted; folders end with "/".
std::vector<std::string> listTree(const std::string& folder);

// The salvage budget's fixed part in the fuzz targets: small, so that a run stays fast, but enough for
// the salvage of a few small entries (a run out of budget is exercised too).
inline constexpr std::uint64_t kFuzzSalvageBaseUnits = 1 << 18;

// The salvage stage over a scanned session as the repair run runs it after the scan, with a plan of
// the fuzz budget; checks it completed without a message and the plan's own invariants: every piece's
// unknown ranges in order inside it, an exact piece carrying the recorded CRC-32 (or one bit off it,
// a mended CRC-32 field) and the recorded size, a restored source only in tmp/.
void runFuzzSalvage(RepairSession& session);

// The bytes the save reads: the restored source when the salvage made one (a folder's parts joined in
// walk order), else the source file.
FuzzBytes readSourceBytes(const RepairSession& session);

// What the salvage may hold in tmp/, as paths relative to the sandbox root (listTree's form).
std::vector<std::string> restoredFiles(const RepairSession& session);

// Checks the repaired archive at `outputPath` against `sourceBytes` (the bytes the walk read, parts
// joined in walk order) and the table: a well-formed archive by our strict reader; its entries, in
// order, exactly the table's (each table entry once, under its own name or as a lost file) plus folder
// entries whose parent folder the table did not hold at that point; each local record byte for byte a
// stretch of the source, in source order; `leftOut` names table entries the writer may have left out.
// With a current salvage `plan`: the table entries its pieces replace are left out, and the pieces
// follow the copied records, in the plan's order, each with the CRC-32 and size the plan says and data
// that inflates (or reads, stored) to exactly that.
void checkRepairedArchive(const std::string& outputPath, std::span<const std::uint8_t> sourceBytes,
    const RecoveredEntryTable& table, const std::vector<std::string>& leftOut = {},
    const SalvagePlan* plan = nullptr);
