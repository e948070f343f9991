#pragma once
// The process-wide state of the current repair and save, shared by the pages, the workers and the CLI.
// Fields one thread writes while another reads are atomic; the texts are written before a worker
// starts (thread start orders them) or read only after it has handed over.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

struct RunState {
    std::string sourcePath;         // the archive file or the folder of parts
    std::string engineSourcePath;   // the source the rebuild reads
    bool partsFolderMode = false;   // the user chose a folder of parts
    bool zxPartNaming = false;      // the parts use ".zx01" ... ".zipx"
    std::string lastPartName;       // last part in listing order, with a leading separator
    std::atomic<bool> splitMode{false};
    std::atomic<bool> keepRunning{false};
    std::atomic<bool> repairFailed{false};
    std::atomic<std::uint32_t> repairPercent{0};
    std::atomic<std::uint32_t> lastShownPercent{0};
    std::atomic<std::uint64_t> processedBytes{0};
    std::atomic<std::uint64_t> totalPartsSize{0};
    // Id of the registered repair worker, 0 for none (the frame refuses to close while it is set).
    std::atomic<std::uint64_t> repairWorker{0};
    float requiredKilobytes = 0.0F;
    std::string destinationFolder;
    std::string outputPath;
    std::string tempPath;
    std::atomic<std::uint32_t> savePercent{0};
    std::atomic<bool> saveAborted{false};
    std::atomic<std::uint64_t> saveWorker{0};
};

extern RunState runState;

// UI thread, on a tick of a page's timer: the position for the progress bar from `percent`
// (repairPercent or savePercent), recorded in lastShownPercent; or nothing when the bar stays because
// `percent` is below the last position shown, so the bar never moves backwards.
std::optional<std::uint32_t> nextShownPercent(const std::atomic<std::uint32_t>& percent);
