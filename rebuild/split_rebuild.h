#pragma once
// The writer of the repaired archive when the repair ran over a folder of parts: walks the parts again
// with the split scan's walker and copies exactly the entries the scan found, plus the intact folder
// entries it passed over for want of their parent, each once and in walk order, into one unsplit
// archive; a record that runs on through several parts is written whole and contiguous. Then a new
// central directory and end records. Runs on the save worker only.

#include "rebuild/save_job.h"
#include "run/run_context.h"

// Writes the job's outputPath from the parts of its repair's folder (zxPartNaming) and table. When a file of that name appeared since the name was chosen, the next free
// "_fixedN" name is taken and outputPath updated. Returns true when the archive was written completely
// and closed; only the archive remains then. An entry whose parts no longer hold its whole record is left
// out (no bytes, no central record) and its table name added to the job's entriesLeftOut; the rest is
// written. Returns false after a stop (no message) or after reporting a failure: "IDS_FAILEDFILE" (with
// savePercent 100 and the animation stopped) when a part cannot be opened ("IDS_NOT_A_FILE" when it has
// become a FIFO, device or folder since the scan), "IDS_CREATEDFAILED" when a
// file cannot be created or written, "IDS_SOURCECHANGED" when the parts no longer hold the entries the
// scan found; the failure, with the file, the part and the system's reason, is recorded in the job. On
// false, the partial output and the temporary file are already deleted and outputPath and tempPath are
// empty. Progress goes to the job's counters and savePercent (divided by the repair's totalPartsSize).
bool rebuildSplitArchive(RunContext& run, SaveJob& job);
