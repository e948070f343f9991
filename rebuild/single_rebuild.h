#pragma once
// The writer of the repaired archive when the repair ran over one archive file: walks the source again
// with the scan's rules and copies exactly the entries the scan found, plus the intact folder entries
// it passed over for want of their parent, each once and in file order, then writes a new central
// directory and end records. Runs on the save worker only.

#include "run/run_context.h"

// Writes RunState.outputPath from RunState.engineSourcePath and recoveredEntries. When a file of that
// name appeared since the name was chosen, the next free "_fixedN" name is taken and outputPath updated.
// Returns true when the archive was written completely and closed; only the archive remains then.
// Returns false after a stop (no message) or after reporting a failure: "IDS_CREATEDFAILED" when the
// source cannot be read or a file cannot be created or written, "IDS_SOURCECHANGED" when the source no
// longer holds the entries the scan found. On false, the partial output and the temporary file are
// already deleted and outputPath and tempPath are empty, so nothing else deletes a file of those names.
// Progress goes to RebuildState and savePercent.
bool rebuildSingleArchive(RunContext& run);
