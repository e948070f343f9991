#pragma once
// What the fuzz targets share: a private sandbox folder per process, a silent host that records the
// message keys, and the invariants a repaired archive must meet, judged with our own strict reader
// (tests/support/zip_reader) and an independent reading of the naming rules, never with the writer's
// code. A broken invariant prints what is wrong and aborts, so libFuzzer keeps the input.

#include "scan/entry_table.h"
#include "run/run_host.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

using FuzzBytes = std::vector<std::uint8_t>;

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
// root/ holds source/ and destination/, nothing else may appear in it.
class FuzzSandbox {
public:
    static FuzzSandbox& instance();

    const std::string& root() const { return m_root; }
    const std::string& source() const { return m_source; }
    const std::string& destination() const { return m_destination; }

    // Empties source/ and destination/ (a folder left by a failed run included).
    void reset();

private:
    FuzzSandbox();
    std::string m_root;
    std::string m_source;
    std::string m_destination;
};

bool writeWholeFile(const std::string& path, std::span<const std::uint8_t> bytes);
FuzzBytes readWholeFile(const std::string& path);

// Every file under `folder`, as paths relative to it, sorted; folders end with "/".
std::vector<std::string> listTree(const std::string& folder);

// Checks the repaired archive at `outputPath` against `sourceBytes` (the bytes the walk read, parts
// joined in walk order) and the table: a well-formed archive by our strict reader; its entries, in
// order, exactly the table's (each table entry once, under its own name or as a lost file) plus folder
// entries whose parent folder the table did not hold at that point; each local record byte for byte a
// stretch of the source, in source order; `leftOut` names table entries the writer may have left out.
void checkRepairedArchive(const std::string& outputPath, std::span<const std::uint8_t> sourceBytes,
    const RecoveredEntryTable& table, const std::vector<std::string>& leftOut = {});
