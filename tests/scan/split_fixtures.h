#pragma once
// Split sets for the split-archive tests of scan/ and rebuild/: made by Info-ZIP `zip -s` from files
// written here, renamed into the ".zx01" ... ".zipx" family, or cut by hand from one archive's bytes
// (streamed entries whose descriptors cross a part boundary); plus running the split scan the way the
// repair run does.

#include "scan/entry_table.h"
#include "run/run_host.h"
#include "scan/parts_folder.h"
#include "run/run_context.h"
#include "run/run_gate.h"
#include "scan/repair_session.h"
#include "scan/split_scan.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/tools.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace split_fixtures {

struct SourceFile {
    std::string name;  // relative path; a name ending in "/" is a folder
    Bytes data;
};


// A stored entry for the fixture writer.
inline FixtureEntry storedEntry(const std::string& name, const Bytes& data)
{
    FixtureEntry entry;
    entry.name = name;
    entry.data = data;
    return entry;
}

// Reproducible bytes that do not compress (xorshift).
inline Bytes randomBytes(std::size_t size, std::uint32_t seed)
{
    Bytes bytes(size);
    std::uint32_t state = seed * 2654435761U + 0x9E3779B9U;
    for (auto& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

// The files most split tests zip: a folder, entries that stay inside one 64 KiB part, one that spans
// two or three parts and one that spans five (random bytes do not shrink when deflated).
inline std::vector<SourceFile> standardFiles()
{
    return {
        {"small.bin", randomBytes(20000, 1)},
        {"sub/", {}},
        {"sub/h.txt", bytesOf("hello\n")},
        {"huge.bin", randomBytes(300000, 2)},
        {"big.bin", randomBytes(100000, 3)},
        {"tail.txt", bytesOf("the last one\n")},
    };
}

// Writes the files under `folder`; a name ending in "/" makes a folder.
inline void writeSourceFiles(const std::string& folder, const std::vector<SourceFile>& files)
{
    for (const SourceFile& file : files) {
        std::filesystem::path path = std::filesystem::path(folder) / file.name;
        if (!file.name.empty() && file.name.back() == '/') {
            std::filesystem::create_directories(path);
            continue;
        }
        std::filesystem::create_directories(path.parent_path());
        writeFileBytes(path.string(), file.data);
    }
}

// `zip -q -r -s SPLIT [options] OUT .` run inside sourceFolder. `streamed` adds -sp (pause between
// parts), which makes Info-ZIP write every file with a data descriptor. ".zip" is the last part.
inline ToolResult zipSplit(const std::string& sourceFolder, const std::string& outZip, const std::string& split,
    bool streamed, const std::vector<std::string>& extraOptions = {})
{
    ToolOptions options;
    options.workingFolder = sourceFolder;
    std::vector<std::string> argv{"zip", "-q", "-r", "-s", split};
    argv.insert(argv.end(), extraOptions.begin(), extraOptions.end());
    if (!streamed) {
        argv.push_back(outZip);
        argv.push_back(".");
        return runTool(argv, options);
    }
    // -sp asks on the terminal before each part; an empty answer keeps the same folder. The paths reach
    // the shell as arguments, never as part of the script.
    std::string script = "yes '' | zip -q -r -s \"$1\" -sp";
    for (std::size_t index = 0; index < extraOptions.size(); ++index)
        script += " \"$" + std::to_string(index + 3) + "\"";
    script += " \"$2\" . >/dev/null";
    std::vector<std::string> shell{"sh", "-c", script, "sh", split, outZip};
    shell.insert(shell.end(), extraOptions.begin(), extraOptions.end());
    return runTool(shell, options);
}

namespace detail {

inline std::string partName(const std::string& base, std::size_t number, bool last, bool zx)
{
    if (last)
        return base + (zx ? ".zipx" : ".zip");
    std::ostringstream name;
    name << base << (zx ? ".zx" : ".z") << (number < 10 ? "0" : "") << number;
    return name.str();
}

} // namespace detail

// Renames base.z01 ... base.zip in `folder` to base.zx01 ... base.zipx.
inline void renameToZx(const std::string& folder, const std::string& base)
{
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
        std::string name = item.path().filename().string();
        if (name.rfind(base + ".z", 0) != 0)
            continue;
        std::string extension = name.substr(base.size());
        std::string renamed = extension == ".zip" ? base + ".zipx" : base + ".zx" + extension.substr(2);
        std::filesystem::rename(item.path(), std::filesystem::path(folder) / renamed);
    }
}

// Writes `bytes` cut at `cuts` (ascending offsets) as base.z01, base.z02, ... and base.zip (the last
// piece), or in the zx family.
inline void writeCutParts(const std::string& folder, const std::string& base, const Bytes& bytes,
    const std::vector<std::uint64_t>& cuts, bool zx = false)
{
    std::uint64_t from = 0;
    for (std::size_t index = 0; index <= cuts.size(); ++index) {
        std::uint64_t to = index < cuts.size() ? cuts[index] : bytes.size();
        Bytes piece(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to));
        writeFileBytes(folder + "/" + detail::partName(base, index + 1, index == cuts.size(), zx), piece);
        from = to;
    }
}

// An archive of `files` written by Python's zipfile to a pipe (inputs staged under workFolder): every
// entry is streamed (ZIP64 with `zip64`: 24-byte descriptors), with flag bit 3, CRC-32 and sizes 0 in its header and a data descriptor after it.
inline Bytes pythonStreamedArchive(const std::string& workFolder, const std::vector<SourceFile>& files, bool deflate,
    bool zip64 = false)
{
    // Each file's bytes come through a temporary file; the archive goes to stdout, which zipfile cannot
    // seek, so it streams every entry.
    std::string folder = workFolder + "/stream-input";
    std::filesystem::create_directories(folder);
    std::vector<std::string> arguments{deflate ? "8" : "0", zip64 ? "1" : "0"};
    for (std::size_t index = 0; index < files.size(); ++index) {
        std::string path = folder + "/" + std::to_string(index);
        writeFileBytes(path, files[index].data);
        arguments.push_back(files[index].name);
        arguments.push_back(path);
    }
    static const char* const kProgram = R"(
import sys, zipfile
method = int(sys.argv[1])
zip64 = sys.argv[2] == '1'
class Pipe:
    def __init__(self, out): self.out = out
    def write(self, data): self.out.write(data); return len(data)
    def flush(self): self.out.flush()
with zipfile.ZipFile(Pipe(sys.stdout.buffer), 'w', compression=method) as zf:
    pairs = sys.argv[3:]
    for name, path in zip(pairs[0::2], pairs[1::2]):
        with open(path, 'rb') as f, zf.open(name, 'w', force_zip64=zip64) as out:
            out.write(f.read())
)";
    ToolOptions options;
    options.stdoutFile = folder + "/archive";
    ToolResult result = runPython(kProgram, arguments, options);
    Bytes archive = result.ok() ? readFileBytes(options.stdoutFile) : Bytes();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return archive;
}

// One line per entry of a complete archive, from Python's zipfile: "name\tcompressed\tuncompressed\tcrc".
inline std::vector<std::string> listArchive(const std::string& archive)
{
    static const char* const kProgram = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as zf:
    for info in zf.infolist():
        print('%s\t%d\t%d\t%08x' % (info.filename, info.compress_size, info.file_size, info.CRC))
)";
    ToolResult result = runPython(kProgram, {archive});
    std::vector<std::string> lines;
    std::istringstream in(result.output);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    if (!result.ok())
        lines.push_back("zipfile failed: " + result.output);
    return lines;
}

// The same lines from a recovered entry table.
inline std::vector<std::string> tableLines(const RecoveredEntryTable& table)
{
    std::vector<std::string> lines;
    for (std::size_t index = 0; index < table.count(); ++index) {
        const RecoveredEntry& entry = table.at(index);
        char crc[16];
        std::snprintf(crc, sizeof crc, "%08x", entry.crc32);
        lines.push_back(entry.name + "\t" + std::to_string(entry.compressedSize) + "\t"
            + std::to_string(entry.uncompressedSize) + "\t" + crc);
    }
    return lines;
}

// Offsets of every "PK", third, fourth in `bytes`.
inline std::vector<std::uint64_t> signatureOffsets(const Bytes& bytes, std::uint8_t third, std::uint8_t fourth)
{
    std::vector<std::uint64_t> offsets;
    for (std::size_t at = 0; at + 4 <= bytes.size(); ++at) {
        if (bytes[at] == 'P' && bytes[at + 1] == 'K' && bytes[at + 2] == third && bytes[at + 3] == fourth)
            offsets.push_back(at);
    }
    return offsets;
}

// Python's streamed first.txt, `middle` ("middle.bin") and last.txt, each with CRC-32 and sizes 0 in its
// header and its descriptor behind its data. `directoryKept` false cuts the central directory off;
// `damageDescriptor` makes the middle descriptor's compressed size one bit off. Empty when Python
// failed; `middleDescriptor` gets where the middle descriptor stands.
inline Bytes threeStreamedEntries(const std::string& workFolder, const Bytes& middle, bool deflate, bool zip64,
    bool directoryKept, bool damageDescriptor, std::uint64_t& middleDescriptor)
{
    Bytes archive = pythonStreamedArchive(workFolder,
        {{"first.txt", bytesOf("first\n")}, {"middle.bin", middle}, {"last.txt", bytesOf("last\n")}}, deflate, zip64);
    if (archive.empty())
        return archive;
    if (!directoryKept)
        archive.resize(signatureOffsets(archive, 1, 2).front());
    middleDescriptor = signatureOffsets(archive, 7, 8).at(1);
    if (damageDescriptor)
        archive[middleDescriptor + 8] ^= 1;
    return archive;
}

// A row of the streamed-cut tables: where the parts are cut, relative to the descriptor of the middle
// entry of threeStreamedEntries (negative: before it), and how that entry is damaged.
struct CutCase {
    const char* name;
    std::vector<std::int64_t> cutsFromDescriptor;
    bool damageDescriptor;  // the middle entry's descriptor says one byte more than its data
    bool zip64 = false;     // ZIP64 headers and 24-byte descriptors
};

inline std::ostream& operator<<(std::ostream& out, const CutCase& row)
{
    return out << row.name;
}

// A streamed-cut case laid out: threeStreamedEntries around `middle` (200 000 random bytes) cut as its
// row says into workFolder/parts/data.z01 ... data.zip. `parts` is empty when Python failed.
struct StreamedCutSet {
    Bytes middle;
    std::string parts;
};

inline StreamedCutSet writeStreamedCutSet(const std::string& workFolder, const CutCase& row, bool deflate,
    bool directoryKept)
{
    StreamedCutSet set;
    set.middle = randomBytes(200000, 7);
    std::uint64_t middleDescriptor = 0;
    Bytes archive = threeStreamedEntries(
        workFolder, set.middle, deflate, row.zip64, directoryKept, row.damageDescriptor, middleDescriptor);
    if (archive.empty())
        return set;
    std::vector<std::uint64_t> cuts;
    for (std::int64_t delta : row.cutsFromDescriptor)
        cuts.push_back(static_cast<std::uint64_t>(static_cast<std::int64_t>(middleDescriptor) + delta));
    set.parts = workFolder + "/parts";
    std::filesystem::create_directories(set.parts);
    writeCutParts(set.parts, "data", archive, cuts);
    return set;
}

// A split scan's result: whether it completed, and its session (table, failure, progress).
struct SplitScan {
    bool completed = false;
    RepairSessionPtr session;
    explicit operator bool() const { return completed; }
    const RecoveredEntryTable& table() const { return session->entries; }
};

// A session over the folder of parts, as prepareRepair makes it (last part and naming from the folder
// check), without progress pauses.
inline RepairSessionPtr partsSession(const std::string& folder, bool zx)
{
    auto session = std::make_shared<RepairSession>();
    session->sourcePath = folder;
    session->partsFolderMode = true;
    session->zxPartNaming = zx;
    session->lastPartName = checkPartsFolder(folder).lastPartName;
    session->splitProgressPauseMs = 0;
    return session;
}

// Runs scanSplitArchive over `folder` as the repair run does: a fresh session, the size pre-pass, no
// progress pauses.
inline SplitScan runSplitScan(const std::string& folder, bool zx, RunHost& host)
{
    SplitScan scan;
    scan.session = partsSession(folder, zx);
    std::uint64_t total = 0;
    Failure failed;
    addUpFolderFiles(folder, total, failed);
    scan.session->totalPartsSize.store(total);
    RunContext run = repairContext(host, *scan.session);
    scan.completed = scanSplitArchive(run, *scan.session);
    scan.session->gate.finish();
    return scan;
}

// Python checks that every entry of `archive` holds the bytes of the file of that name under
// sourceFolder ("#Lost Files/x" may match a file x anywhere below it). Exit 0 when all do.
inline ToolResult compareWithSources(const std::string& archive, const std::string& sourceFolder)
{
    static const char* const kProgram = R"(
import os, sys, zipfile
root = sys.argv[2]
bad = 0
with zipfile.ZipFile(sys.argv[1]) as zf:
    for info in zf.infolist():
        name = info.filename
        if name.endswith('/'):
            if not os.path.isdir(os.path.join(root, name)):
                print('no folder', name); bad += 1
            continue
        if name.startswith('#Lost Files/'):
            leaf = name[len('#Lost Files/'):]
            paths = [os.path.join(d, leaf) for d, _, fs in os.walk(root) if leaf in fs]
        else:
            paths = [os.path.join(root, name)]
        data = zf.read(info)
        if not any(os.path.isfile(p) and open(p, 'rb').read() == data for p in paths):
            print('differs', name); bad += 1
sys.exit(1 if bad else 0)
)";
    return runPython(kProgram, {archive, sourceFolder});
}

} // namespace split_fixtures
