#pragma once
// Positions, counts and section sizes of one rebuild, shared by the single and split writers. Zeroed
// when the user chooses a destination (before a save worker starts); written by the save worker only.
// Fields are atomic so that a page or the console may show them while the worker runs.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct RebuildState {
    std::atomic<std::uint64_t> entriesWritten{0};      // local records copied so far
    std::atomic<std::uint64_t> parentlessFoldersWritten{0};  // of them folder entries the table does not hold
    std::atomic<std::uint64_t> localSectionSize{0};    // sum of the local record sizes: at the end the
                                                       // offset of the central directory
    std::atomic<std::uint64_t> centralSectionSize{0};  // sum of the central record sizes
    std::atomic<std::uint64_t> outputBytes{0};         // bytes written to the output, for progress
    // Table names of entries the split writer had to leave out because a part no longer held all of
    // their record; read after the save worker has finished (the summary names them).
    std::vector<std::string> entriesLeftOut;

    void reset();
};

extern RebuildState rebuildState;
