#pragma once
// zolvex-cli --json: one JSON document on stdout describing a run for scripts: the source, every entry
// the scan kept (name as text and as hex bytes, sizes, CRC-32, lost flag), the output, the counts, the
// reason for every local header the scan passed over, and the --verify results. The layout is described
// in docs/zolvex-cli-report.schema.json. Called on the main thread after the runs have ended.

#include "cli/verify.h"
#include "scan/entry_walker.h"
#include "run/failure.h"
#include "scan/local_header.h"

#include <cstdint>
#include <deque>
#include <functional>

struct RepairSession;
struct SalvagePlan;
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct RejectedHeader {
    std::string part;  // split sets: the part's file name; empty for a single archive
    std::uint64_t headerOffset = 0;
    HeaderRejection rejection = HeaderRejection::NameLength;
};

// One entry the walk found, as the repaired archive holds it.
// Its names are views of the walk's own names or of the repair's table (the table's name of a kept or
// lost entry), which must outlive it.
struct FoundEntry {
    std::string_view name;         // the table's name (under "#Lost Files/" for a lost file); the own name
                                   // for a folder entry without its parent, which the table does not hold
    std::string_view archiveName;  // the local header's name, which the repaired archive keeps
    EntryKind kind = EntryKind::Kept;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint32_t crc32 = 0;
    Delimiter delimiter = Delimiter::Header;
};

struct SourceWalk {
    std::vector<FoundEntry> entries;        // what the writers write, in order, parentless folders included
    std::vector<RejectedHeader> rejections;  // every header the walk passed over, with the rule it failed
    // The names the entries show that the table does not hold as they are (a second walk's, the header
    // names of lost files and parentless folders); a deque, so they stay where they are as it grows.
    std::deque<std::string> names;
};

// Walks the source again with the scan's own rules and collects what it finds and the headers it passes
// over (the scan keeps neither the evidence nor the rejections). Empty when the source cannot be read;
// the scan has reported that already.
SourceWalk walkSourceAgain(const std::string& source, bool partsFolder, bool zxPartNaming);
// What the walk of walkSourceAgain over the file `session` read (readPath) finds, taken from the
// scan's record of its single-archive walk and the table: only the headers of lost files and folders
// without their parent are read again (their names in the archive are not the table's). Walks the
// source (walkSourceAgain) where the record cannot stand for it: a split set, a table not filled by
// the record, a source of another size or with such a header changed since.
SourceWalk sourceWalkOf(const RepairSession& session, bool partsFolder);

enum class ReportOutcome { Written, Listed, Failed };

struct ReportInput {
    ReportOutcome outcome = ReportOutcome::Failed;
    std::string source;
    bool partsFolder = false;
    bool notAFile = false;   // the source is a FIFO, device or folder taken as a file, and was refused
    bool missing = false;    // nothing stands at the source's path
    std::optional<std::uint64_t> sourceBytes;
    std::string outputPath;  // empty unless written
    const SourceWalk* walk = nullptr;            // none: no entries, no rejected headers
    std::optional<std::uint64_t> entriesWritten;  // set when written
    std::optional<VerifyReport> verify;
    std::vector<std::string> leftOut;            // the split writer's entries left out
    const SalvagePlan* salvage = nullptr;        // the repair's salvage plan, when its stage ran
    // Why the run failed, with the key's text already read ("error": key, path, reason).
    Failure failure;
    std::string failureText;
};

// Takes the document's text ready so far (written out, then emptied), so that a report of many entries
// is never held whole.
using JsonSpill = std::function<void(std::string& text)>;
// The document from `input`, appended to `out`. With `spill`, the entries' text goes to it about every
// MiB; the rest, the document's end included, stays in `out`.
void appendJsonReport(std::string& out, const ReportInput& input, const JsonSpill& spill = {});

// `text` as a JSON string literal, quotes included. `text` must be valid UTF-8 (displayText()).
std::string jsonString(const std::string& text);
// The bytes as lower-case hex, two digits each.
std::string hexBytes(const std::string& bytes);
