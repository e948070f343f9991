#pragma once
// The writer of the repaired archive when the repair ran over one archive file: copies exactly the
// entries the scan found, plus the intact folder entries it passed over for want of their parent, each
// once and in file order, going straight to each record the scan recorded (scan_replay.h) after checking
// its header is the one scanned, then writes a new central directory and end records. A table the scan
// did not record is checked by walking the source again with the scan's rules. Runs on the save worker only.

#include "rebuild/save_job.h"
#include "run/run_context.h"

// Writes the job's outputPath from its repair's source and table. When a file of that name appeared
// since the name was chosen, the next free "_fixedN" name is taken and outputPath updated.
// Returns true when the archive was written completely and closed; only the archive remains then.
// Returns false after a stop (no message) or after reporting a failure: "IDS_CREATEDFAILED" when the
// source cannot be opened or a file cannot be created or written ("IDS_NOT_A_FILE" when a FIFO, device
// or folder stands in the source's place since the scan), "IDS_FAILEDFILE" when a recorded
// header cannot be read, "IDS_SOURCECHANGED" when the source no longer holds the entries the scan found
// (another size, a header's bytes not the scanned ones, a record cut short); the failure, with the file and the system's reason, is
// recorded in the job. On false, the partial output and the temporary file are already deleted and
// outputPath and tempPath are empty, so nothing else deletes a file of those names. Progress goes to
// the job's counters and savePercent.
bool rebuildSingleArchive(RunContext& run, SaveJob& job);
