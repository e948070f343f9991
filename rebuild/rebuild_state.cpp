/*
 * Defines the shared rebuild state and its field-by-field reset.
 */
#include "rebuild/rebuild_state.h"

RebuildState rebuildState;

void RebuildState::reset()
{
    entriesWritten.store(0);
    parentlessFoldersWritten.store(0);
    localSectionSize.store(0);
    centralSectionSize.store(0);
    outputBytes.store(0);
    // Not atomic, so no other thread may use the list meanwhile.
    entriesLeftOut.clear();
}
