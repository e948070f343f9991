#pragma once
// The repair of one damaged .zip or .zipx file: walks its raw bytes for local headers and fills the
// recovered entry table, ignoring whatever central directory is left. Runs on the repair worker only.

#include "run/run_context.h"

// Scans RunState.sourcePath (copied into engineSourcePath first) and appends every entry found to
// recoveredEntries, in file order. Returns true when the scan completed, also with an empty table.
// Returns false when the file cannot be opened ("IDS_FAILEDFILE") or
// holds 100 bytes or fewer ("IDS_WORD9"), after reporting it with repairPercent at 100 and the animation
// stopped; or, without a message, when the run was stopped. Progress goes to processedBytes and
// repairPercent.
bool scanSingleArchive(RunContext& run);
