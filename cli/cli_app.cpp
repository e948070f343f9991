#include "cli/cli_app.h"

#include "cli/builtin_texts.h"
#include "cli/console_host.h"
#include "cli/json_report.h"
#include "cli/save_turns.h"
#include "cli/verify.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/language_catalog.h"
#include "platform/program_folder.h"
#include "platform/text.h"
#include "rebuild/output_name.h"
#include "rebuild/save_run.h"
#include "salvage/salvage_plan.h"
#include "scan/entry_table.h"
#include "scan/repair_run.h"
#include "scan/repair_session.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// The page's timer period: progress is drawn and interrupts are looked for this often.
constexpr std::chrono::milliseconds kTick{50};
// A worker returns within moments of its completion (an abandoned one as soon as it wakes); this only
// bounds the wait if something is badly wrong, so the program still ends.
constexpr std::chrono::seconds kWorkerEndWait{10};

constexpr std::string_view kUsage =
    "Usage: zolvex-cli [--json] [--verify] [--no-salvage] [--jobs N] SOURCE... DESTFOLDER\n"
    "       zolvex-cli [--json] [--no-salvage] --list SOURCE\n"
    "       zolvex-cli --help\n";

constexpr std::string_view kHelp =
    "Repairs a damaged ZIP archive: every entry whose local header and data are intact is copied\n"
    "into a new archive with a new central directory. Entry data is copied as it is, never unpacked.\n"
    "\n"
    "SOURCE is a .zip or .zipx file, or a folder that holds all parts of one split archive\n"
    "(NAME.z01, NAME.z02, ... NAME.zip, or NAME.zx01, ... NAME.zipx). The repaired archive is\n"
    "written into DESTFOLDER as NAME_fixed.zip (or .zipx); when that name is taken, as\n"
    "NAME_fixed1.zip, NAME_fixed2.zip, ... Nothing existing is overwritten.\n"
    "\n"
    "With several SOURCEs they are repaired side by side, each into DESTFOLDER; one line per source\n"
    "and a total line follow. A source that fails does not stop the others.\n"
    "\n"
    "  --list SOURCE   only search SOURCE and list the entries found: compressed and\n"
    "                  uncompressed size, CRC-32 and name\n"
    "  --json          print a JSON report on stdout instead of the summary: the source, every\n"
    "                  entry found (name as text and as hex bytes, sizes, CRC-32, lost flag),\n"
    "                  the output, the counts, why each rejected local header was passed over and,\n"
    "                  after a failure, its error; with several SOURCEs one document holds them all\n"
    "  --verify        after the save, unpack every stored or deflated entry of the repaired\n"
    "                  archive and compare its CRC-32; other methods are listed as not checked\n"
    "  --no-salvage    copy damaged entries as they stand (or leave out cut ones), as\n"
    "                  without salvage; by default what is left of every damaged stored or\n"
    "                  deflated entry is stored under \"#Salvaged Files/\"\n"
    "  --jobs N        repair at most N sources at a time (default: one per processor)\n"
    "  --help          show this text\n"
    "\n"
    "Ctrl-C asks whether to stop (it stops at once when the input is not a terminal, and with\n"
    "several SOURCEs); a stopped save leaves no file behind. A failure names the file and the\n"
    "system's reason after the message.\n"
    "\n"
    "Exit status: 0 every archive written (or entries listed), 1 a source failed or was stopped\n"
    "(a message says why), 2 wrong command line, 3 archives written but --verify found entries\n"
    "whose data is damaged.\n";

enum class Mode { Repair, List, Help };

struct Arguments {
    Mode mode = Mode::Repair;
    std::vector<std::string> sources;
    std::string destination;
    bool json = false;
    bool verify = false;
    bool salvage = true;
    unsigned jobs = 0;  // 0: one per processor
};

// A positive decimal count, at most 4096 (far more threads than any machine runs usefully).
bool parseJobs(std::string_view text, unsigned& jobs)
{
    if (text.empty() || text.size() > 4)
        return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 4096)
        return false;
    jobs = value;
    return true;
}

// False with `problem` set when the command line is not one of the three forms.
bool parseArguments(const std::vector<std::string>& argumentList, Arguments& arguments, std::string& problem)
{
    std::vector<std::string_view> operands;
    bool list = false;
    bool help = false;
    bool optionsEnded = false;
    for (std::size_t index = 0; index < argumentList.size(); ++index) {
        std::string_view argument = argumentList[index];
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && argument == "--list") {
            list = true;
        } else if (!optionsEnded && argument == "--json") {
            arguments.json = true;
        } else if (!optionsEnded && argument == "--no-salvage") {
            arguments.salvage = false;
        } else if (!optionsEnded && argument == "--verify") {
            arguments.verify = true;
        } else if (!optionsEnded && (argument == "--jobs" || argument.starts_with("--jobs="))) {
            std::string_view count;
            if (argument == "--jobs") {
                if (index + 1 >= argumentList.size()) {
                    problem = "--jobs needs a number";
                    return false;
                }
                count = argumentList[++index];
            } else {
                count = argument.substr(7);
            }
            if (!parseJobs(count, arguments.jobs)) {
                problem = "--jobs needs a number from 1 to 4096, not " + std::string(count);
                return false;
            }
        } else if (!optionsEnded && (argument == "--help" || argument == "-h")) {
            help = true;
        } else if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
            problem = "unknown option " + std::string(argument);
            return false;
        } else {
            operands.push_back(argument);
        }
    }
    if (help) {
        arguments.mode = Mode::Help;
        return true;
    }
    if (list && arguments.verify) {
        problem = "--verify needs a repaired archive; it does not go with --list";
        return false;
    }
    if (list) {
        if (operands.size() != 1) {
            problem = operands.empty() ? "missing operand" : "too many operands";
            return false;
        }
        arguments.mode = Mode::List;
        arguments.sources.emplace_back(operands[0]);
        return true;
    }
    if (operands.size() < 2) {
        problem = "missing operand";
        return false;
    }
    arguments.mode = Mode::Repair;
    arguments.sources.assign(operands.begin(), operands.end() - 1);
    arguments.destination = operands.back();
    return true;
}

Failure showFailure(ConsoleHost& host, Failure failure, std::size_t capacity = 1000)
{
    MessageSpec message = failureMessage(failure);
    message.textCapacity = capacity;
    host.showMessage(message);
    return failure;
}

// The destination must be an existing folder we may create files in: checked before the scans, so
// that a long scan is not wasted on a destination that cannot take the result. The failure, empty when
// the folder will do.
Failure checkDestination(const std::string& destination)
{
    if (destination.empty())
        return {"IDS_WORD6"};
    switch (pathKind(destination)) {
    case PathKind::Folder:
        if (!folderWritable(destination))
            return {"IDS_CREATEDFAILED", EACCES, destination};
        return {};
    case PathKind::Missing:
        return {"IDS_CREATEDFAILED", ENOENT, destination};
    case PathKind::File:
    case PathKind::Other:
        break;
    }
    return {"IDS_CREATEDFAILED", ENOTDIR, destination};
}

// What plays the wizard's UI thread for one source: the progress tick, Cancel, and the wait for the
// completion, which it returns.
class RunWaiter {
public:
    virtual ~RunWaiter() = default;
    virtual RunCompletion wait(ConsoleHost& host, const std::function<std::optional<std::uint32_t>()>& tick,
        const std::function<void()>& cancel) = 0;
};

// One source on the main thread: the bar drawn, Ctrl-C taken as Cancel.
class InteractiveWaiter : public RunWaiter {
public:
    RunCompletion wait(ConsoleHost& host, const std::function<std::optional<std::uint32_t>()>& tick,
        const std::function<void()>& cancel) override
    {
        while (true) {
            if (std::optional<RunCompletion> completion = host.takeCompletion(std::chrono::milliseconds(0)))
                return *completion;
            if (std::optional<Interrupt> request = waitForInterrupt(kTick)) {
                // Only Ctrl-C asks; a termination request stops as a confirmed Cancel does.
                if (*request != Interrupt::Interrupt)
                    host.stopAsking();
                cancel();
                continue;
            }
            if (std::optional<std::uint32_t> position = tick())
                host.output().showProgress(*position);
        }
    }
};

// A source of a batch, on its batch thread: no bar, and a stop of the whole batch (the main thread
// took a signal) is a confirmed Cancel.
class BatchWaiter : public RunWaiter {
public:
    explicit BatchWaiter(const std::atomic<bool>& stopAll) : m_stopAll(stopAll) {}

    RunCompletion wait(ConsoleHost& host, const std::function<std::optional<std::uint32_t>()>&,
        const std::function<void()>& cancel) override
    {
        while (true) {
            if (std::optional<RunCompletion> completion = host.takeCompletion(kTick))
                return *completion;
            if (m_stopAll.load())
                cancel();
        }
    }

private:
    const std::atomic<bool>& m_stopAll;
};

class ConsoleSaveView : public SavePageView {
public:
    explicit ConsoleSaveView(std::string destination) : m_destination(std::move(destination)) {}
    std::string destinationText() override { return m_destination; }
    void clearDestination() override { m_destination.clear(); }
    // The console has no controls to switch; the waiting thread's tick is its timer.
    void startProgressTimer() override {}
    void enterSavingState() override {}
    void showSavingCaption() override {}
    void showProgressControls() override {}

private:
    std::string m_destination;
};

// Everything one source's run leaves for its report.
struct SourceResult {
    std::string source;
    bool partsFolder = false;
    RepairSessionPtr session;        // after the source was accepted
    SaveRunPtr save;                 // after the save started
    bool repaired = false;           // the table is ready
    bool written = false;            // the repaired archive exists
    Failure failure;                 // the first failure that was reported
    std::optional<VerifyReport> verify;
    std::optional<std::uint64_t> sourceBytes;
    SourceWalk walk;                 // the source walked again, for --json and --list

    const std::string& outputPath() const
    {
        static const std::string kNone;
        return written ? save->job().outputPath : kNone;
    }
};

// The repair run; true when the table is ready (the preview step was reached).
bool repair(ConsoleHost& host, RunWaiter& waiter, const RepairSessionPtr& session)
{
    RepairRunPtr run = startRepairRun(host, session, runSalvageStage);
    if (!run) {
        host.printError("zolvex-cli: the repair could not be started (no thread)");
        return false;
    }
    RunCompletion completion
        = waiter.wait(host, [&] { return onRepairTimer(*run); }, [&] { onCancelRepair(*run); });
    host.output().clearProgress();
    run->waitUntilEnded(kWorkerEndWait);
    return completion == RunCompletion::Preview;
}

// The save run; the run, or nullptr when it did not start (its refusal was shown).
SaveRunPtr save(ConsoleHost& host, RunWaiter& waiter, const RepairSessionPtr& session, const std::string& destination)
{
    ConsoleSaveView view(destination);
    SaveRunOptions options;
    // A terminal user reads the archive's path in the messages: no file manager is opened for them,
    // and there is no bar to watch fill up.
    options.showSavedArchive = [](const std::string&) { return true; };
    options.completionPause = std::chrono::milliseconds(0);
    SaveRunPtr run = startSaveRun(host, view, session, options);
    if (!run)
        return nullptr;
    waiter.wait(host, [&] { return showSaveProgress(*run); }, [&] { abortSaveRun(*run); });
    host.output().clearProgress();
    run->waitUntilEnded(kWorkerEndWait);
    return run;
}

// The source's size: the file's, or the sum of the folder's files as the repair run's pre-pass added it.
std::optional<std::uint64_t> sourceBytesOf(const SourceResult& result)
{
    if (result.partsFolder)
        return result.session ? std::optional<std::uint64_t>(result.session->totalPartsSize.load()) : std::nullopt;
    File file = openForReading(result.source);
    return file.isOpen() ? file.size() : std::nullopt;
}

// A batch source's place in the order of the saves (save_turns.h); a single run has none.
struct SaveTurn {
    SaveTurns& turns;
    std::size_t index;
    const std::atomic<bool>& stopAll;
};

// One source from start to report: accepted, repaired, saved (unless --list), verified, and for --json
// its rejected headers collected. `destinationFailure` is the destination check's, shared by a batch.
// With a `turn`, the save waits for the earlier sources of the same output name; a stop of the batch
// during that wait leaves the source unsaved, as a stopped save does.
SourceResult runSource(ConsoleHost& host, RunWaiter& waiter, const Arguments& arguments, const std::string& source,
    const Failure& destinationFailure, const std::optional<SaveTurn>& turn = std::nullopt)
{
    SourceResult result;
    result.source = source;
    result.partsFolder = pathKind(source) == PathKind::Folder;
    RepairPreparation preparation = prepareRepair(source, result.partsFolder);
    if (turn && preparation.session) {
        const RepairSession& session = *preparation.session;
        turn->turns.named(turn->index, repairedArchiveBase(session.sourcePath, session.partsFolderMode,
            session.lastPartName, session.zxPartNaming));
    }
    if (!preparation.session) {
        std::size_t capacity = preparation.refusalKey == "IDS_WORD5" ? 200 : 1000;
        result.failure = showFailure(host, {preparation.refusalKey, 0, preparation.refusedPath}, capacity);
    } else if (destinationFailure.failed()) {
        result.failure = destinationFailure;
    } else {
        result.session = preparation.session;
        // The wizard's split scan pauses after every two percent so that its bar moves in visible
        // steps; on a console that is only waiting.
        result.session->splitProgressPauseMs = 0;
        result.session->salvage = std::make_shared<SalvagePlan>();
        result.session->salvage->enabled = arguments.salvage;
        result.repaired = repair(host, waiter, result.session);
        if (!result.repaired)
            result.failure = result.session->failure;
        if (result.repaired && arguments.mode == Mode::Repair
            && (!turn || turn->turns.waitForTurn(turn->index, turn->stopAll, kTick))) {
            result.save = save(host, waiter, result.session, arguments.destination);
            result.written = result.save && result.save->outcome() == SaveOutcome::Written;
            if (result.save && !result.written)
                result.failure = result.save->job().failure;
        }
    }
    if (turn)
        turn->turns.finished(turn->index);
    if (result.written && arguments.verify)
        result.verify = verifyArchive(result.outputPath());
    if (arguments.json)
        result.sourceBytes = sourceBytesOf(result);
    if (result.repaired && (arguments.json || arguments.mode == Mode::List))
        // The file the repair read: the user's, or its copy restored from a text-mode transfer.
        result.walk = sourceWalkOf(*result.session, result.partsFolder);
    // The restored copy is not read again. Deleted here rather than with the session: the repair and
    // save workers may still hold the session when the program ends, and their last reference would
    // then never be given up, leaving the copy in the temporary folder.
    if (result.session && result.session->salvage)
        result.session->salvage->removeRestored();
    return result;
}

bool succeeded(const SourceResult& result, const Arguments& arguments)
{
    return arguments.mode == Mode::List ? result.repaired : result.written;
}

// Appends the report of `result` to `document`; what is ready of a long one goes out on the way.
void appendJsonReportOf(ConsoleHost& host, const SourceResult& result, const Arguments& arguments, std::string& document)
{
    ReportInput report;
    report.source = result.source;
    report.partsFolder = result.partsFolder;
    // Refused (or found swapped at the scan's open) as a FIFO, device or folder where a file was wanted.
    report.notAFile = result.failure.key == "IDS_NOT_A_FILE" && result.failure.path == result.source;
    // The open of the source said nothing stands there (ENOTDIR: a file where a folder of its path was).
    report.missing = result.failure.key == "IDS_FAILEDFILE" && result.failure.path == result.source
        && (result.failure.error == ENOENT || result.failure.error == ENOTDIR);
    report.outcome = !result.repaired ? ReportOutcome::Failed
        : arguments.mode == Mode::List ? ReportOutcome::Listed
        : result.written               ? ReportOutcome::Written
                                       : ReportOutcome::Failed;
    report.outputPath = result.outputPath();
    report.sourceBytes = result.sourceBytes;
    report.walk = &result.walk;
    report.verify = result.verify;
    if (result.written)
        report.entriesWritten = result.save->job().entriesWritten.load();
    if (result.session && result.session->salvage && result.session->salvage->current(result.session->entries))
        report.salvage = result.session->salvage.get();
    if (result.save)
        report.leftOut = result.save->job().entriesLeftOut;
    report.failure = result.failure;
    if (result.failure.failed())
        report.failureText = host.text(result.failure.key, 1000);
    ConsoleOutput& out = host.output();
    appendJsonReport(document, report, [&out](std::string& text) {
        out.writeOut(text);
        text.clear();
    });
}

std::size_t lostFileCount(const RecoveredEntryTable& table)
{
    std::size_t lost = 0;
    for (std::size_t index = 0; index < table.count(); ++index) {
        if (table.at(index).name.starts_with(kLostFilesPrefix))
            ++lost;
    }
    return lost;
}

std::string entryCount(std::size_t count)
{
    return std::to_string(count) + (count == 1 ? " entry" : " entries");
}

// What a lost file and a parentless folder become in the repaired archive, said once under the counts.
void printWhereEntriesGo(ConsoleOutput& out, std::size_t lostFiles, std::size_t parentlessFolders)
{
    if (lostFiles > 0) {
        out.printOut("Files under \"#Lost Files\" (their folder entry is missing) keep their own paths in the "
                     "repaired archive.");
    }
    if (parentlessFolders > 0) {
        out.printOut(std::to_string(parentlessFolders) + (parentlessFolders == 1 ? " folder entry" : " folder entries")
            + " whose parent folder entry is missing: written, not shown in the wizard's preview.");
    }
}

// The entries as the repaired archive would hold them, from a second walk of the source, so that the
// folder entries the table leaves out are listed too.
void printListing(ConsoleOutput& out, const SourceWalk& walk)
{
    char line[160];
    std::snprintf(line, sizeof line, "%14s %14s  %-8s  %s", "Compressed", "Uncompressed", "CRC-32", "Name");
    out.printOut(line);
    std::size_t lost = 0;
    std::size_t parentless = 0;
    for (const FoundEntry& entry : walk.entries) {
        std::snprintf(line, sizeof line, "%14llu %14llu  %08x  ", static_cast<unsigned long long>(entry.compressedSize),
            static_cast<unsigned long long>(entry.uncompressedSize), static_cast<unsigned>(entry.crc32));
        std::string text = line + displayText(entry.name);
        if (entry.kind == EntryKind::LostFile) {
            text += "  (written as " + displayText(entry.archiveName) + ")";
            ++lost;
        } else if (entry.kind == EntryKind::ParentlessFolder) {
            text += "  (folder without its parent folder entry)";
            ++parentless;
        }
        out.printOut(text);
    }
    out.printOut(entryCount(walk.entries.size()));
    printWhereEntriesGo(out, lost, parentless);
}

// One line per damaged entry: what came back, how, and whether its CRC-32 confirms it.
void printSalvage(ConsoleOutput& out, const SalvagePlan& salvagePlan)
{
    if (salvagePlan.transfer == TransferDamage::LfToCrLf)
        out.printOut("Text-mode transfer damage (every LF turned into CR LF) undone before the repair.");
    else if (salvagePlan.transfer == TransferDamage::CrLfToLf)
        out.printOut("Text-mode transfer damage (every CR LF turned into LF): lost CRs put back where the CRC-32 confirms their places.");
    for (const SalvageItem& item : salvagePlan.items) {
        const EntrySalvage& salvage = item.salvage;
        if (!salvage.salvageable) {
            out.printOut("Not salvageable (" + std::string(item.entry.encrypted ? "encrypted" : "method ")
                + (item.entry.encrypted ? "" : std::to_string(item.entry.method)) + "): " + displayText(item.headerName));
            continue;
        }
        if (salvage.pieces.empty()) {
            out.printOut("Damaged, nothing could be salvaged: " + displayText(item.headerName));
            continue;
        }
        for (std::size_t index = 0; index < salvage.pieces.size(); ++index) {
            const SalvagedPiece& piece = salvage.pieces[index];
            std::uint64_t unknown = 0;
            for (const ByteRange& range : piece.unknownRanges)
                unknown += range.size;
            std::string line = std::string(piece.crcConfirmed ? "Mended" : "Salvaged") + " (" + salvageMethodName(piece.method)
                + ", " + std::to_string(piece.size) + " bytes";
            if (unknown > 0)
                line += ", " + std::to_string(unknown) + " unknown";
            line += piece.crcConfirmed ? ", CRC-32 confirmed" : ", CRC-32 not confirmed";
            if (salvage.bitFix && piece.method == SalvageMethod::BitFix) {
                line += salvage.bitFix->inCrcField ? ", the recorded CRC-32 was wrong"
                    : ", bit " + std::to_string(salvage.bitFix->bit) + " of byte " + std::to_string(salvage.bitFix->byteOffset) + " changed";
            }
            out.printOut(line + "): " + displayText(item.storedName(index)));
        }
    }
    if (salvagePlan.budgetExhausted)
        out.printOut("Salvage stopped at its time limit; the rest was copied as it stands.");
}

void printSummary(ConsoleOutput& out, const SourceResult& result)
{
    const RecoveredEntryTable& table = result.session->entries;
    const SaveJob& job = result.save->job();
    const std::size_t written = job.entriesWritten.load();
    const std::size_t parentless = job.parentlessFoldersWritten.load();
    out.printOut("Recovered " + entryCount(written) + ", " + std::to_string(lostFileCount(table))
        + " of them under \"#Lost Files\".");
    printWhereEntriesGo(out, lostFileCount(table), parentless);
    for (const std::string& name : job.entriesLeftOut)
        out.printOut("Left out, its parts no longer hold all of it: " + displayText(name));
    if (result.session->salvage && result.session->salvage->current(result.session->entries))
        printSalvage(out, *result.session->salvage);
    out.printOut("Written: " + displayText(result.outputPath()));
}

std::size_t damagedCount(const VerifyReport& verify)
{
    return verify.countOf(VerifyStatus::CrcMismatch) + verify.countOf(VerifyStatus::DataError);
}

void printVerifyReport(ConsoleOutput& out, const VerifyReport& verify)
{
    if (!verify.readable) {
        out.printOut("Verify: the repaired archive could not be read back: " + verify.problem);
        return;
    }
    for (const VerifiedEntry& entry : verify.entries) {
        if (entry.status == VerifyStatus::CrcMismatch || entry.status == VerifyStatus::DataError) {
            out.printOut(std::string("Verify: ") + (entry.status == VerifyStatus::CrcMismatch
                ? "CRC-32 mismatch: " : "damaged data: ") + displayText(entry.name));
        } else if (entry.status == VerifyStatus::NotChecked) {
            out.printOut("Verify: not checked (" + notCheckedReason(entry) + "): " + displayText(entry.name));
        }
    }
    out.printOut("Verify: " + std::to_string(verify.countOf(VerifyStatus::Ok)) + " intact, "
        + std::to_string(damagedCount(verify)) + " damaged, "
        + std::to_string(verify.countOf(VerifyStatus::NotChecked)) + " not checked.");
}

// A batch source's line: what was written, or why not.
std::string batchLine(ConsoleHost& host, const SourceResult& result)
{
    std::string line = displayText(result.source) + ": ";
    if (result.written) {
        // What was written, as a single run's summary counts it (folder entries without their parent's
        // are written but not in the table).
        const RecoveredEntryTable& table = result.session->entries;
        line += "recovered " + entryCount(result.save->job().entriesWritten.load()) + " ("
            + std::to_string(lostFileCount(table))
            + " under \"#Lost Files\"";
        if (std::size_t leftOut = result.save->job().entriesLeftOut.size())
            line += ", " + std::to_string(leftOut) + " left out";
        line += "), written: " + displayText(result.outputPath());
        if (result.verify)
            line += result.verify->passed() ? ", verified" : ", verify found damaged entries";
        return line;
    }
    if (result.failure.failed())
        return line + "failed: " + displayText(failureLine(host.text(result.failure.key, 1000), result.failure));
    return line + "stopped";
}

int exitStatusOf(const std::vector<SourceResult>& results, const Arguments& arguments)
{
    bool failed = false;
    bool verifyFailed = false;
    for (const SourceResult& result : results) {
        failed = failed || !succeeded(result, arguments);
        verifyFailed = verifyFailed || (result.verify && !result.verify->passed());
    }
    if (failed)
        return kExitFailed;
    return verifyFailed ? kExitVerifyFailed : kExitWritten;
}

// Reports the results: the JSON document, or the listing, summary and verify lines of one source, or
// a line per source and the total of a batch.
void report(ConsoleHost& host, const std::vector<SourceResult>& results, const Arguments& arguments, bool batch)
{
    ConsoleOutput& out = host.output();
    if (arguments.json) {
        std::string document;
        if (!batch) {
            appendJsonReportOf(host, results.front(), arguments, document);
            out.writeOut(document);
            return;
        }
        std::size_t written = 0;
        document = "{\n\"format\": \"zolvex-cli-batch-report\",\n\"version\": 1,\n\"sources\": [\n";
        for (std::size_t index = 0; index < results.size(); ++index) {
            appendJsonReportOf(host, results[index], arguments, document);
            document.pop_back();  // the source's line end: the separator follows
            document += index + 1 < results.size() ? ",\n" : "\n";
            written += results[index].written ? 1 : 0;
        }
        document += "],\n\"total\": {\"sources\": " + std::to_string(results.size()) + ", \"written\": "
            + std::to_string(written) + ", \"failed\": " + std::to_string(results.size() - written) + "}\n}\n";
        out.writeOut(document);
        return;
    }
    if (!batch) {
        const SourceResult& result = results.front();
        if (result.repaired && arguments.mode == Mode::List) {
            printListing(out, result.walk);
        } else if (result.written) {
            printSummary(out, result);
            if (result.verify)
                printVerifyReport(out, *result.verify);
        }
        return;
    }
    std::size_t written = 0;
    for (const SourceResult& result : results) {
        out.printOut(batchLine(host, result));
        written += result.written ? 1 : 0;
    }
    out.printOut("Total: " + std::to_string(results.size()) + " sources, " + std::to_string(written) + " written, "
        + std::to_string(results.size() - written) + " failed.");
}

unsigned jobCount(const Arguments& arguments, std::size_t sources)
{
    unsigned jobs = arguments.jobs;
    if (jobs == 0)
        jobs = std::max(1U, std::thread::hardware_concurrency());
    return static_cast<unsigned>(std::min<std::size_t>(jobs, sources));
}

// The batch: the sources handed out in order to `jobs` threads, each with its own host (its messages
// name its source) and its own sessions, while the main thread waits for a signal to stop them all.
// Sources of one output name save in turn, in the order given.
std::vector<SourceResult> runBatch(const LanguageCatalog& catalog, ConsoleOutput& output, const Arguments& arguments,
    const Failure& destinationFailure)
{
    std::vector<SourceResult> results(arguments.sources.size());
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> running{0};
    std::atomic<bool> stopAll{false};
    SaveTurns turns(results.size());
    auto work = [&] {
        BatchWaiter waiter(stopAll);
        for (std::size_t index = next++; index < results.size(); index = next++) {
            const std::string& source = arguments.sources[index];
            ConsoleHost host(catalog, output, false, displayText(source) + ": ");
            if (stopAll.load()) {
                results[index].source = source;
                results[index].partsFolder = pathKind(source) == PathKind::Folder;
                turns.finished(index);
                continue;
            }
            results[index] = runSource(host, waiter, arguments, source, destinationFailure, SaveTurn{turns, index, stopAll});
        }
        --running;
    };
    unsigned jobs = jobCount(arguments, results.size());
    std::vector<std::thread> threads;
    for (unsigned job = 0; job < jobs; ++job) {
        ++running;
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            // The threads that did start take the rest; with none, the main thread works alone.
            --running;
            break;
        }
    }
    if (threads.empty()) {
        ++running;
        work();
    }
    while (running.load() != 0) {
        if (waitForInterrupt(kTick))
            stopAll.store(true);
    }
    for (std::thread& thread : threads)
        thread.join();
    return results;
}

// The help text on stdout; false when it could not be written.
bool printHelp(ConsoleOutput& output)
{
    return output.writeOut(std::string(kUsage) + "\n" + std::string(kHelp));
}

} // namespace

int runCli(int argc, char** argv)
{
    blockInterrupts();
    prepareConsoleOutput();

    Arguments arguments;
    std::string problem;
    if (!parseArguments(commandLineArguments(argc, argv), arguments, problem)) {
        std::fprintf(stderr, "zolvex-cli: %s\n%s", problem.c_str(), kUsage.data());
        return kExitUsage;
    }

    // Without the program's folder there is no language file to read (a relative "Lang/" would be
    // whatever the current folder holds). The texts built in serve then, and for a copied program
    // without its Lang folder: an edited language file still has the last word.
    std::optional<std::string> folder = programFolder();
    LanguageCatalog catalog(folder ? languageFilePath(*folder, 0) : std::string(), kBuiltInEnglishTexts);
    const bool batch = arguments.sources.size() > 1;
    ConsoleOutput output(!batch && standardErrorIsTerminal());

    int status = kExitWritten;
    if (arguments.mode == Mode::Help) {
        printHelp(output);
    } else {
        Failure destinationFailure;
        if (arguments.mode == Mode::Repair)
            destinationFailure = checkDestination(arguments.destination);
        std::vector<SourceResult> results;
        ConsoleHost host(catalog, output, standardInputIsTerminal());
        if (destinationFailure.failed())
            showFailure(host, destinationFailure, destinationFailure.key == "IDS_WORD6" ? 200 : 1000);
        if (batch) {
            results = runBatch(catalog, output, arguments, destinationFailure);
        } else {
            InteractiveWaiter waiter;
            results.push_back(runSource(host, waiter, arguments, arguments.sources.front(), destinationFailure));
        }
        report(host, results, arguments, batch);
        status = exitStatusOf(results, arguments);
    }
    if (int error = output.outError()) {
        output.printError("zolvex-cli: standard output: " + failureReason(error));
        return kExitFailed;
    }
    return status;
}
