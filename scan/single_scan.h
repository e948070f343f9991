#pragma once
// The repair of one damaged .zip or .zipx file: walks its raw bytes for local headers and fills the
// recovered entry table, ignoring whatever central directory is left. Runs on the repair worker only.

#include "run/run_context.h"
#include "scan/repair_session.h"

// Scans the session's readPath() (the source, or its restored copy) and appends every entry found to its table, in file order. Returns true
// when the scan completed, also with an empty table. Returns false when the file cannot be opened
// ("IDS_FAILEDFILE"; "IDS_NOT_A_FILE" when it became a FIFO, device or folder since it was accepted) or
// holds 30 bytes or fewer ("IDS_WORD9"), after recording and reporting the
// failure (with the file and the system's reason) with repairPercent at 100 and the animation stopped;
// or, without a message, when the run was stopped. Progress goes to the session's processedBytes and
// repairPercent.
bool scanSingleArchive(RunContext& run, RepairSession& session);
