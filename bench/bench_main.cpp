// zolvex-bench: times the engine's single-archive repair on one file, without a window, for
// bench/run.sh. The scan and the save run on this thread through a host that shows nothing, so the
// figures are the engine's alone.
//
//   zolvex-bench [--scan-only] SOURCE [DESTFOLDER]
//
// Prints key=value lines on stdout: scan_seconds, entries, limit_reached, and unless --scan-only
// save_seconds, output, output_bytes; then peak_rss_kib. Exit 0 on success, 1 when the scan or the
// save failed (the message key is printed on stderr), 2 on bad usage.

#include "rebuild/output_name.h"
#include "rebuild/save_job.h"
#include "rebuild/single_rebuild.h"
#include "scan/entry_table.h"
#include "run/run_host.h"
#include "run/run_context.h"
#include "run/run_gate.h"
#include "scan/repair_session.h"
#include "scan/single_scan.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

class NullHost : public RunHost {
public:
    void stopAnimation() override {}
    void playAnimation() override {}
    MessageAnswer showMessage(const MessageSpec& message) override
    {
        std::fprintf(stderr, "message: %.*s\n", static_cast<int>(message.textKey.size()), message.textKey.data());
        return MessageAnswer::Ok;
    }
    void complete(RunCompletion) override {}
    std::string text(std::string_view key, std::size_t) override { return std::string(key); }
};

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int usage()
{
    std::fprintf(stderr, "usage: zolvex-bench [--scan-only] SOURCE [DESTFOLDER]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    bool scanOnly = false;
    int first = 1;
    if (argc > 1 && std::strcmp(argv[1], "--scan-only") == 0) {
        scanOnly = true;
        first = 2;
    }
    if (argc - first != (scanOnly ? 1 : 2))
        return usage();
    const std::string source = argv[first];
    const std::string destination = scanOnly ? std::string() : argv[first + 1];

    NullHost host;
    auto session = std::make_shared<RepairSession>();
    session->sourcePath = source;
    RunContext scanRun = repairContext(host, *session);
    const auto scanStart = std::chrono::steady_clock::now();
    const bool scanned = scanSingleArchive(scanRun, *session);
    const double scanSeconds = secondsSince(scanStart);
    if (!scanned)
        return 1;
    std::printf("scan_seconds=%.6f\nentries=%zu\n", scanSeconds, session->entries.count());

    if (!scanOnly) {
        SaveJob job(session, destination);
        job.outputPath = firstFreeOutputPath(destination, repairedArchiveBase(source, false, "", false));
        RunContext saveRun = saveContext(host, job);
        const auto saveStart = std::chrono::steady_clock::now();
        const bool saved = rebuildSingleArchive(saveRun, job);
        const double saveSeconds = secondsSince(saveStart);
        if (!saved)
            return 1;
        struct stat info {};
        const long long outputBytes
            = ::stat(job.outputPath.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
        std::printf("save_seconds=%.6f\noutput=%s\noutput_bytes=%lld\n", saveSeconds, job.outputPath.c_str(),
            outputBytes);
    }
    struct rusage usageInfo {};
    ::getrusage(RUSAGE_SELF, &usageInfo);
    std::printf("peak_rss_kib=%ld\n", usageInfo.ru_maxrss);
    return 0;
}
