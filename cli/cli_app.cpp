#include "cli/cli_app.h"

#include "cli/console_host.h"
#include "cli/json_report.h"
#include "cli/verify.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/language_catalog.h"
#include "platform/program_folder.h"
#include "platform/text.h"
#include "rebuild/rebuild_state.h"
#include "rebuild/save_run.h"
#include "salvage/salvage_plan.h"
#include "scan/entry_table.h"
#include "scan/parts_folder.h"
#include "scan/repair_run.h"
#include "run/run_state.h"
#include "scan/split_scan.h"

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The page's timer period: progress is drawn and interrupts are looked for this often.
constexpr std::chrono::milliseconds kTick{50};
// A worker returns within moments of its command (an abandoned one as soon as it wakes); this only
// bounds the wait if something is badly wrong, so the program still ends.
constexpr std::chrono::seconds kWorkerEndWait{10};

constexpr std::string_view kUsage =
    "Usage: zolvex-cli [--json] [--verify] [--no-salvage] SOURCE DESTFOLDER\n"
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
    "  --list SOURCE   only search SOURCE and list the entries found: compressed and\n"
    "                  uncompressed size, CRC-32 and name\n"
    "  --json          print a JSON report on stdout instead of the summary: the source, every\n"
    "                  entry found (name as text and as hex bytes, sizes, CRC-32, lost flag),\n"
    "                  the output, the counts and why each rejected local header was passed over\n"
    "  --verify        after the save, unpack every stored or deflated entry of the repaired\n"
    "                  archive and compare its CRC-32; other methods are listed as not checked\n"
    "  --no-salvage    copy damaged entries as they stand (or leave out cut ones), as\n"
    "                  without salvage; by default what is left of every damaged stored or\n"
    "                  deflated entry is stored under \"#Salvaged Files/\" (single archives)\n"
    "  --help          show this text\n"
    "\n"
    "Ctrl-C asks whether to stop (it stops at once when the input is not a terminal); a stopped\n"
    "save leaves no file behind.\n"
    "\n"
    "Exit status: 0 archive written (or entries listed), 1 failed or stopped (a message says why),\n"
    "2 wrong command line, 3 archive written but --verify found entries whose data is damaged.\n";

enum class Mode { Repair, List, Help };

struct Arguments {
    Mode mode = Mode::Repair;
    std::string source;
    std::string destination;
    bool json = false;
    bool verify = false;
    bool salvage = true;
};

// False with `problem` set when the command line is not one of the three forms.
bool parseArguments(const std::vector<std::string>& argumentList, Arguments& arguments, std::string& problem)
{
    std::vector<std::string_view> operands;
    bool list = false;
    bool help = false;
    bool optionsEnded = false;
    for (const std::string& argumentText : argumentList) {
        std::string_view argument = argumentText;
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && argument == "--list") {
            list = true;
        } else if (!optionsEnded && argument == "--json") {
            arguments.json = true;
        } else if (!optionsEnded && argument == "--verify") {
            arguments.verify = true;
        } else if (!optionsEnded && argument == "--no-salvage") {
            arguments.salvage = false;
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
    std::size_t wanted = list ? 1 : 2;
    if (operands.size() != wanted) {
        problem = operands.size() < wanted ? "missing operand" : "too many operands";
        return false;
    }
    arguments.mode = list ? Mode::List : Mode::Repair;
    arguments.source = operands[0];
    if (!list)
        arguments.destination = operands[1];
    return true;
}

void showMessage(ConsoleHost& host, std::string_view key, std::size_t capacity)
{
    MessageSpec message;
    message.textKey = key;
    message.textCapacity = capacity;
    host.showMessage(message);
}

// The destination must be an existing folder we may create files in: checked before the scan, so that
// a long scan is not wasted on a destination that cannot take the result.
bool checkDestination(ConsoleHost& host, const std::string& destination)
{
    if (destination.empty()) {
        showMessage(host, "IDS_WORD6", 200);
        return false;
    }
    std::string problem;
    switch (pathKind(destination)) {
    case PathKind::Folder:
        if (!folderWritable(destination))
            problem = "the folder cannot be written";
        break;
    case PathKind::Missing:
        problem = "no such folder";
        break;
    case PathKind::File:
    case PathKind::Other:
        problem = "not a folder";
        break;
    }
    if (problem.empty())
        return true;
    showMessage(host, "IDS_CREATEDFAILED", 1000);
    host.printError("zolvex-cli: " + displayText(destination) + ": " + problem);
    return false;
}

// The page's part of a run on the main thread: the progress tick, Cancel on an interrupt, and the
// wait for the completion, which it returns.
RunCompletion waitForCompletion(ConsoleHost& host, const std::function<std::optional<std::uint32_t>()>& tick,
    const std::function<void()>& cancel)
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
            host.showProgress(*position);
    }
}

void prepareRepair(const Arguments& arguments, bool partsFolder, const PartsFolderCheck& check)
{
    // What the select page leaves behind when Repair is pressed, and what the repair page resets.
    runState.sourcePath = arguments.source;
    runState.partsFolderMode = partsFolder;
    runState.zxPartNaming = check.zxPartNaming;
    runState.lastPartName = check.lastPartName;
    runState.keepRunning.store(true);
    runState.processedBytes.store(0);
    runState.totalPartsSize.store(0);
    runState.repairFailed.store(false);
    runState.lastShownPercent.store(0);
}

// The repair run; true when the table is ready (the preview step was reached).
bool repair(ConsoleHost& host)
{
    RepairRunPtr run = startRepairRun(host, runSalvageStage);
    if (!run) {
        host.printError("zolvex-cli: the repair could not be started (no thread)");
        return false;
    }
    RunCompletion completion = waitForCompletion(host, [] { return onRepairTimer(); }, [&] { onCancelRepair(*run); });
    host.clearProgress();
    run->waitUntilEnded(kWorkerEndWait);
    return completion == RunCompletion::Preview;
}

class ConsoleSaveView : public SavePageView {
public:
    explicit ConsoleSaveView(std::string destination) : m_destination(std::move(destination)) {}
    std::string destinationText() override { return m_destination; }
    void clearDestination() override { m_destination.clear(); }
    // The console has no controls to switch; the main thread's tick is its timer.
    void startProgressTimer() override {}
    void enterSavingState() override {}
    void showSavingCaption() override {}
    void showProgressControls() override {}

private:
    std::string m_destination;
};

// The save run; true when the archive was written.
bool save(ConsoleHost& host, const std::string& destination)
{
    // What the save page's Browse and the preview page leave behind.
    rebuildState.reset();
    runState.keepRunning.store(true);
    runState.saveAborted.store(false);
    runState.savePercent.store(0);
    runState.lastShownPercent.store(0);
    runState.destinationFolder = destination;
    runState.requiredKilobytes = requiredKilobytesFor(entriesToShow());

    ConsoleSaveView view(destination);
    SaveRunOptions options;
    // A terminal user reads the archive's path in the messages: no file manager is opened for them,
    // and there is no bar to watch fill up.
    options.showSavedArchive = [](const std::string&) { return true; };
    options.completionPause = std::chrono::milliseconds(0);
    SaveRunPtr run = startSaveRun(host, view, options);
    if (!run)
        return false;
    waitForCompletion(host, [] { return showSaveProgress(); }, [&] { abortSaveRun(*run); });
    host.clearProgress();
    run->waitUntilEnded(kWorkerEndWait);
    return run->outcome() == SaveOutcome::Written;
}

std::size_t lostFileCount()
{
    std::size_t lost = 0;
    for (std::size_t index = 0; index < recoveredEntries.count(); ++index) {
        if (recoveredEntries.at(index).name.starts_with(kLostFilesPrefix))
            ++lost;
    }
    return lost;
}

std::string entriesText(std::size_t count)
{
    return std::to_string(count) + (count == 1 ? " entry" : " entries");
}

// What a lost file and a parentless folder become in the repaired archive, said once under the counts.
void printWhereEntriesGo(ConsoleHost& host, std::size_t lostFiles, std::size_t parentlessFolders)
{
    if (lostFiles > 0) {
        host.printOut("Files under \"#Lost Files\" (their folder entry is missing) keep their own paths in the "
                      "repaired archive.");
    }
    if (parentlessFolders > 0) {
        host.printOut(std::to_string(parentlessFolders) + (parentlessFolders == 1 ? " folder entry" : " folder entries")
            + " whose parent folder entry is missing: written, not shown in the wizard's preview.");
    }
}

// The entries as the repaired archive would hold them, from a second walk of the source, so that the
// folder entries the table leaves out are listed too.
void printListing(ConsoleHost& host, const SourceWalk& walk)
{
    char line[160];
    std::snprintf(line, sizeof line, "%14s %14s  %-8s  %s", "Compressed", "Uncompressed", "CRC-32", "Name");
    host.printOut(line);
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
        host.printOut(text);
    }
    host.printOut(entriesText(walk.entries.size()));
    printWhereEntriesGo(host, lost, parentless);
}

// One line per damaged entry: what came back, how, and whether its CRC-32 confirms it.
void printSalvage(ConsoleHost& host)
{
    if (salvagePlan.transfer == TransferDamage::LfToCrLf)
        host.printOut("Text-mode transfer damage (every LF turned into CR LF) undone before the repair.");
    for (const SalvageItem& item : salvagePlan.items) {
        const EntrySalvage& salvage = item.salvage;
        if (!salvage.salvageable) {
            host.printOut("Not salvageable (" + std::string(item.entry.encrypted ? "encrypted" : "method ")
                + (item.entry.encrypted ? "" : std::to_string(item.entry.method)) + "): " + displayText(item.headerName));
            continue;
        }
        if (salvage.pieces.empty()) {
            host.printOut("Damaged, nothing could be salvaged: " + displayText(item.headerName));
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
            host.printOut(line + "): " + displayText(item.pieceName(index)));
        }
    }
    if (salvagePlan.budgetExhausted)
        host.printOut("Salvage stopped at its time limit; the rest was copied as it stands.");
}

void printSummary(ConsoleHost& host)
{
    const std::size_t written = rebuildState.entriesWritten.load();
    const std::size_t parentless = rebuildState.parentlessFoldersWritten.load();
    host.printOut("Recovered " + entriesText(written) + ", " + std::to_string(lostFileCount())
        + " of them under \"#Lost Files\".");
    printWhereEntriesGo(host, lostFileCount(), parentless);
    for (const std::string& name : rebuildState.entriesLeftOut)
        host.printOut("Left out, its parts no longer hold all of it: " + displayText(name));
    printSalvage(host);
    host.printOut("Written: " + displayText(runState.outputPath));
}

// The source's size: the file's, or the sum of the folder's files as the repair run's pre-pass added it.
std::optional<std::uint64_t> sourceBytes(const std::string& source, bool partsFolder)
{
    if (partsFolder)
        return runState.totalPartsSize.load();
    File file = openForReading(source);
    return file.isOpen() ? file.size() : std::nullopt;
}

void printVerifyReport(ConsoleHost& host, const VerifyReport& verify)
{
    if (!verify.readable) {
        host.printOut("Verify: the repaired archive could not be read back: " + verify.problem);
        return;
    }
    for (const VerifiedEntry& entry : verify.entries) {
        if (entry.status == VerifyStatus::CrcMismatch || entry.status == VerifyStatus::DataError) {
            host.printOut(std::string("Verify: ") + (entry.status == VerifyStatus::CrcMismatch
                ? "CRC-32 mismatch: " : "damaged data: ") + displayText(entry.name));
        } else if (entry.status == VerifyStatus::NotChecked) {
            host.printOut("Verify: not checked (" + notCheckedReason(entry) + "): " + displayText(entry.name));
        }
    }
    std::size_t failed = verify.countOf(VerifyStatus::CrcMismatch) + verify.countOf(VerifyStatus::DataError);
    host.printOut("Verify: " + std::to_string(verify.countOf(VerifyStatus::Ok)) + " intact, "
        + std::to_string(failed) + " damaged, " + std::to_string(verify.countOf(VerifyStatus::NotChecked))
        + " not checked.");
}

// A refusal before the scan: with --json, scripts get their document for it too (outcome "failed",
// nothing found) besides the message.
int refuseBeforeScan(ConsoleHost& host, const Arguments& arguments, bool partsFolder)
{
    if (arguments.json) {
        ReportInput report;
        report.source = arguments.source;
        report.partsFolder = partsFolder;
        if (!partsFolder)
            report.sourceBytes = sourceBytes(arguments.source, false);
        host.printOut(makeJsonReport(report));
    }
    return kExitFailed;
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
    if (arguments.mode == Mode::Help) {
        std::fprintf(stdout, "%s\n%s", kUsage.data(), kHelp.data());
        return kExitWritten;
    }

    // Without the program's folder there is no language file to read (a relative "Lang/" would be
    // whatever the current folder holds); the messages then show their keys.
    std::optional<std::string> folder = programFolder();
    LanguageCatalog catalog(folder ? languageFilePath(*folder, 0) : std::string());
    ConsoleHost host(catalog, standardInputIsTerminal(), standardErrorIsTerminal());

    if (arguments.source.empty()) {
        showMessage(host, "IDS_WORD5", 200);
        return refuseBeforeScan(host, arguments, false);
    }
    bool partsFolder = pathKind(arguments.source) == PathKind::Folder;
    PartsFolderCheck check;
    if (partsFolder) {
        check = checkPartsFolder(arguments.source);
        if (!check.refusalKey.empty()) {
            showMessage(host, check.refusalKey, 1000);
            return refuseBeforeScan(host, arguments, true);
        }
    }
    if (arguments.mode == Mode::Repair && !checkDestination(host, arguments.destination))
        return refuseBeforeScan(host, arguments, partsFolder);

    // The wizard's split scan pauses after every two percent so that its bar moves in visible steps;
    // on a console that is only waiting.
    splitScanProgressPauseMs.store(0);
    salvagePlan.enabled = arguments.salvage;
    prepareRepair(arguments, partsFolder, check);
    ReportInput report;
    report.source = arguments.source;
    report.partsFolder = partsFolder;
    bool repaired = repair(host);
    bool written = repaired && arguments.mode == Mode::Repair && save(host, arguments.destination);
    if (written && arguments.verify)
        report.verify = verifyArchive(runState.outputPath);
    if (arguments.json) {
        report.outcome = !repaired ? ReportOutcome::Failed
            : arguments.mode == Mode::List ? ReportOutcome::Listed
            : written ? ReportOutcome::Written : ReportOutcome::Failed;
        if (written)
            report.outputPath = runState.outputPath;
        report.sourceBytes = sourceBytes(arguments.source, partsFolder);
        // The file the repair read: the user's, or its copy restored from a text-mode transfer.
        const std::string walked = partsFolder ? arguments.source : runState.engineSourcePath;
        if (repaired)
            report.walk = walkSourceAgain(walked, partsFolder, check.zxPartNaming);
        if (written)
            report.entriesWritten = rebuildState.entriesWritten.load();
        host.printOut(makeJsonReport(report));
    } else if (repaired && arguments.mode == Mode::List) {
        printListing(host, walkSourceAgain(partsFolder ? arguments.source : runState.engineSourcePath, partsFolder,
            check.zxPartNaming));
    } else if (written) {
        printSummary(host);
        if (report.verify)
            printVerifyReport(host, *report.verify);
    }
    // The restored copy of a text-mode-damaged source is ours; it goes now.
    salvagePlan.clear();
    if (!repaired || (arguments.mode == Mode::Repair && !written))
        return kExitFailed;
    if (report.verify && !report.verify->passed())
        return kExitVerifyFailed;
    return kExitWritten;
}
