#pragma once
// zolvex-cli --json: one JSON document on stdout describing a run for scripts: the source, every entry
// the scan kept (name as text and as hex bytes, sizes, CRC-32, lost flag), the output, the counts, the
// reason for every local header the scan passed over, and the --verify results. The layout is described
// in docs/zolvex-cli-report.schema.json. Called on the main thread after the runs have ended.

#include "cli/verify.h"
#include "scan/local_header.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct RejectedHeader {
    std::string part;  // split sets: the part's file name; empty for a single archive
    std::uint64_t headerOffset = 0;
    HeaderRejection rejection = HeaderRejection::NameLength;
};

// Walks the source again with the scan's own rules and collects the headers it passes over (the scan
// keeps no such record). Empty when the source cannot be read; the scan has reported that already.
std::vector<RejectedHeader> collectRejections(const std::string& source, bool partsFolder, bool zxPartNaming);

enum class ReportOutcome { Written, Listed, Failed };

struct ReportInput {
    ReportOutcome outcome = ReportOutcome::Failed;
    std::string source;
    bool partsFolder = false;
    std::optional<std::uint64_t> sourceBytes;
    std::string outputPath;  // empty unless written
    std::vector<RejectedHeader> rejections;
    std::optional<VerifyReport> verify;
};

// The document, from `input` and the recovered entry table (and RebuildState's entries left out).
std::string makeJsonReport(const ReportInput& input);

// `text` as a JSON string literal, quotes included. `text` must be valid UTF-8 (displayText()).
std::string jsonString(const std::string& text);
// The bytes as lower-case hex, two digits each.
std::string hexBytes(const std::string& bytes);
