// Faults of the world outside the program during a repair: the destination fills up or fails a write,
// turns read-only or vanishes, the source shrinks or disappears during the scan or the save, a part of
// a split set cannot be read. Injected through the file layer's fault hook (or, for records the kernel
// copies, a file-size limit). Each run must end with its message, leave no partial output or temporary
// file, and never touch the source.

#include "platform/file.h"
#include "platform/profile.h"
#include "rebuild/rebuild_state.h"
#include "rebuild/split_rebuild.h"
#include "rebuild_runs.h"
#include "tests/scan/split_fixtures.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/temp_folder.h"
#include "tests/support/zip_reader.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <ostream>
#include <sys/resource.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// The path an open descriptor stands for ("" when it cannot be told).
std::string pathOfDescriptor(int fd)
{
    std::error_code error;
    fs::path target = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    return error ? std::string() : target.string();
}

bool inFolder(const std::string& path, const std::string& folder)
{
    return path.rfind(folder + "/", 0) == 0;
}

class ScopedFault {
public:
    explicit ScopedFault(FileFaultHook hook) { setFileFaultHook(std::move(hook)); }
    ~ScopedFault() { setFileFaultHook({}); }
    ScopedFault(const ScopedFault&) = delete;
    ScopedFault& operator=(const ScopedFault&) = delete;
};

// Makes every write past `limit` bytes of a file fail (EFBIG), also the kernel's own copies.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = m_saved;
        lowered.rlim_cur = limit;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_saved{};
    void (*m_oldHandler)(int) = nullptr;
};

std::vector<std::string> treeOf(const std::string& folder)
{
    std::vector<std::string> paths;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error))
        paths.push_back(fs::relative(it->path(), folder).string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

// A message the user is shown must have a text in the language file the program ships.
void expectShownText(const std::vector<std::string>& keys)
{
    const std::string english = std::string(ZOLVEX_SOURCE_DIR) + "/resources/Lang/English.INI";
    for (const std::string& key : keys)
        EXPECT_FALSE(readProfileString(english, "Zelmaro", key, 1000).empty()) << key << " has no English text";
}

// Twelve stored entries of 60000 bytes: small enough that their copies pass through the file layer,
// large enough that the output is written (333333 bytes at a time) while the walk goes on.
struct SingleSource {
    Bytes bytes;
    std::vector<std::uint64_t> headerOffsets;
    static constexpr std::size_t kEntrySize = 60000;
};

SingleSource makeSingleSource()
{
    SingleSource source;
    FixtureWriter writer;
    for (int index = 0; index < 12; ++index) {
        FixtureEntry entry;
        entry.name = "file" + std::to_string(index) + ".bin";
        entry.data = split_fixtures::randomBytes(SingleSource::kEntrySize, static_cast<std::uint32_t>(index + 1));
        source.headerOffsets.push_back(writer.add(entry));
    }
    writer.finish();
    source.bytes = writer.bytes();
    return source;
}

enum class Phase { Scan, Save };

struct SingleFault {
    const char* name;
    // Installs the fault; the returned object removes it. `source` and `out` are the paths in play.
    std::function<std::unique_ptr<ScopedFault>(const std::string& source, const std::string& out, const SingleSource&)>
        inject;
    Phase phase;
    bool saved;                              // the save ends with the archive written
    std::vector<std::string> saveKeys;       // messages of the save
    bool sourceLeftAsIs;                     // the fault does not touch the source: unchanged byte for byte
};

std::ostream& operator<<(std::ostream& out, const SingleFault& row)
{
    return out << row.name;
}

// Makes writes into `folder` fail with `error` once `budget` bytes have gone there; the write that
// crosses the budget is cut short first, as a filling disk does.
std::unique_ptr<ScopedFault> failWritesAfter(const std::string& folder, std::size_t budget, int error,
    std::function<bool(const std::string&)> which = {})
{
    auto written = std::make_shared<std::size_t>(0);
    return std::make_unique<ScopedFault>([=](FileCall call, const std::string&, int fd, std::uint64_t, std::size_t& length) {
        if (call != FileCall::Write)
            return 0;
        std::string path = pathOfDescriptor(fd);
        if (!inFolder(path, folder) || (which && !which(path)))
            return 0;
        if (*written >= budget)
            return error;
        length = std::min(length, budget - *written);
        *written += length;
        return 0;
    });
}

const SingleFault kSingleFaults[] = {
    {"the destination fills up mid-copy",
        [](const std::string&, const std::string& out, const SingleSource&) {
            return failWritesAfter(out, 400000, ENOSPC);
        },
        Phase::Save, false, {"IDS_CREATEDFAILED"}, true},
    {"a write into the destination fails",
        [](const std::string&, const std::string& out, const SingleSource&) { return failWritesAfter(out, 0, EIO); },
        Phase::Save, false, {"IDS_CREATEDFAILED"}, true},
    {"a write of the central records' temporary file fails",
        [](const std::string&, const std::string& out, const SingleSource&) {
            return failWritesAfter(out, 0, EIO, [](const std::string& path) {
                return fs::path(path).filename().string().rfind("$tp", 0) == 0;
            });
        },
        Phase::Save, false, {"IDS_CREATEDFAILED"}, true},
    {"the destination becomes read-only",
        [](const std::string&, const std::string& out, const SingleSource&) {
            return std::make_unique<ScopedFault>(
                [out](FileCall call, const std::string& path, int, std::uint64_t, std::size_t&) {
                    return call == FileCall::CreateExclusive && inFolder(path, out) ? EROFS : 0;
                });
        },
        Phase::Save, false, {"IDS_CREATEDFAILED"}, true},
    // The source is cut inside the data of entry 5 once the scan reads on at entry 6's header: the
    // scan kept entry 5, which the source no longer holds when the save walks it.
    {"the source shrinks during the scan",
        [](const std::string& source, const std::string&, const SingleSource& layout) {
            auto done = std::make_shared<bool>(false);
            const std::uint64_t at = layout.headerOffsets[6];
            const std::uint64_t cut = layout.headerOffsets[5] + 100;
            return std::make_unique<ScopedFault>(
                [=](FileCall call, const std::string&, int fd, std::uint64_t offset, std::size_t&) {
                    if (call == FileCall::Read && !*done && offset >= at && pathOfDescriptor(fd) == source) {
                        *done = true;
                        ::truncate(source.c_str(), static_cast<off_t>(cut));
                    }
                    return 0;
                });
        },
        Phase::Scan, false, {"IDS_SOURCECHANGED"}, false},
    // Removed while open: the scan reads on through its descriptor; the save finds no source.
    {"the source disappears during the scan",
        [](const std::string& source, const std::string&, const SingleSource&) {
            return std::make_unique<ScopedFault>(
                [=](FileCall call, const std::string&, int fd, std::uint64_t offset, std::size_t&) {
                    if (call == FileCall::Read && offset > 0 && pathOfDescriptor(fd).rfind(source, 0) == 0)
                        ::unlink(source.c_str());
                    return 0;
                });
        },
        Phase::Scan, false, {"IDS_CREATEDFAILED"}, false},
    // Cut inside entry 8 while entry 4 is copied: the walk no longer finds entries 8 to 11.
    {"the source shrinks during the save, behind the record being copied",
        [](const std::string& source, const std::string&, const SingleSource& layout) {
            auto done = std::make_shared<bool>(false);
            const std::uint64_t at = layout.headerOffsets[4];
            const std::uint64_t cut = layout.headerOffsets[8] + 100;
            return std::make_unique<ScopedFault>(
                [=](FileCall call, const std::string&, int fd, std::uint64_t offset, std::size_t&) {
                    if (call == FileCall::Read && !*done && offset >= at && pathOfDescriptor(fd) == source) {
                        *done = true;
                        ::truncate(source.c_str(), static_cast<off_t>(cut));
                    }
                    return 0;
                });
        },
        Phase::Save, false, {"IDS_SOURCECHANGED"}, false},
    // Cut inside the last entry's data just as the copy reads it (the walk reads 4 KiB at a header, the
    // copy the whole record): those bytes are gone, so the archive cannot be whole.
    {"the source shrinks during the save, inside the record being copied",
        [](const std::string& source, const std::string&, const SingleSource& layout) {
            auto done = std::make_shared<bool>(false);
            const std::uint64_t inData = layout.headerOffsets[11] + 30 + 10 + 30000;
            return std::make_unique<ScopedFault>(
                [=](FileCall call, const std::string&, int fd, std::uint64_t offset, std::size_t& length) {
                    if (call == FileCall::Read && !*done && length >= 20000 && offset <= inData
                        && offset + length > inData && pathOfDescriptor(fd) == source) {
                        *done = true;
                        ::truncate(source.c_str(), static_cast<off_t>(inData - 20000));
                    }
                    return 0;
                });
        },
        Phase::Save, false, {"IDS_SOURCECHANGED"}, false},
    // Removed while open: every byte is still read through the open descriptor.
    {"the source disappears during the save",
        [](const std::string& source, const std::string& out, const SingleSource&) {
            return std::make_unique<ScopedFault>(
                [=](FileCall call, const std::string&, int fd, std::uint64_t, std::size_t&) {
                    if (call == FileCall::Write && inFolder(pathOfDescriptor(fd), out))
                        ::unlink(source.c_str());
                    return 0;
                });
        },
        Phase::Save, true, {}, false},
};

class SingleArchiveFault : public ::testing::TestWithParam<SingleFault> {};

TEST_P(SingleArchiveFault, EndsWithItsMessageLeavesNoFileAndKeepsTheSource)
{
    const SingleFault& row = GetParam();
    TempFolder folder;
    const SingleSource layout = makeSingleSource();
    const std::string source = folder.file("damaged.zip");
    const std::string out = folder.file("out");
    ASSERT_TRUE(writeFileBytes(source, layout.bytes));
    fs::create_directory(out);

    std::unique_ptr<ScopedFault> fault;
    if (row.phase == Phase::Scan)
        fault = row.inject(source, out, layout);
    ScanOutcome scan = scanArchiveFile(source);
    fault.reset();
    ASSERT_TRUE(scan.completed) << "a source that changes under the scan is still scanned to its end";
    EXPECT_TRUE(scan.host->messageKeys().empty());
    if (row.phase == Phase::Save)
        fault = row.inject(source, out, layout);
    RecordingHost saveHost;
    const bool saved = saveArchive(out, saveHost);
    fault.reset();

    EXPECT_EQ(saved, row.saved);
    EXPECT_EQ(saveHost.messageKeys(), row.saveKeys);
    expectShownText(saveHost.messageKeys());
    if (row.saved) {
        EXPECT_EQ(treeOf(out), std::vector<std::string>{"damaged_fixed.zip"}) << "only the archive remains";
        ZipReadResult zip = readZipFile(folder.file("out/damaged_fixed.zip"));
        ASSERT_TRUE(zip.ok()) << zip.error;
        EXPECT_EQ(zip.archive.entries.size(), 12U);
    } else {
        EXPECT_TRUE(treeOf(out).empty()) << "partial output and temporary file deleted";
        EXPECT_TRUE(runState.outputPath.empty());
        EXPECT_TRUE(runState.tempPath.empty());
    }
    // The program never writes to the source: it is as the test left it.
    std::vector<std::string> expectedTop{"out"};
    if (row.sourceLeftAsIs || fs::exists(source))
        expectedTop.insert(expectedTop.begin(), "damaged.zip");
    std::vector<std::string> top;
    for (const auto& item : fs::directory_iterator(folder.path()))
        top.push_back(item.path().filename().string());
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, expectedTop) << "no file appears beside the source";
    if (row.sourceLeftAsIs) {
        EXPECT_EQ(readFileBytes(source), layout.bytes) << "the source is unchanged byte for byte";
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, SingleArchiveFault, ::testing::ValuesIn(kSingleFaults));

// Records of 256 KiB and more are copied by the kernel, past the file layer; a full disk there is a
// file-size limit the kernel enforces.
TEST(SingleArchiveFaultKernelCopy, TheDestinationFillingUpInABigRecordEndsTheSave)
{
    TempFolder folder;
    FixtureWriter writer;
    for (int index = 0; index < 3; ++index) {
        FixtureEntry entry;
        entry.name = "big" + std::to_string(index) + ".bin";
        entry.data = split_fixtures::randomBytes(700000, static_cast<std::uint32_t>(index + 40));
        writer.add(entry);
    }
    writer.finish();
    const std::string source = folder.file("big.zip");
    ASSERT_TRUE(writeFileBytes(source, writer.bytes()));
    fs::create_directory(folder.file("out"));
    ASSERT_TRUE(scanArchiveFile(source).completed);
    for (rlim_t limit : {rlim_t{500000}, rlim_t{1400000}, rlim_t{2100050}}) {
        SCOPED_TRACE(limit);
        RecordingHost host;
        bool saved;
        {
            FileSizeLimit small(limit);
            saved = saveArchive(folder.file("out"), host);
        }
        EXPECT_FALSE(saved);
        EXPECT_EQ(host.messageKeys(), std::vector<std::string>{"IDS_CREATEDFAILED"});
        EXPECT_TRUE(treeOf(folder.file("out")).empty());
        EXPECT_EQ(readFileBytes(source), writer.bytes());
    }
}

// The temporary file is the first thing the writer creates: a destination that is gone when the save
// starts (a removed stick, a folder deleted meanwhile) fails it there, and nothing is created anywhere.
TEST(SingleArchiveFaultTemporary, ATemporaryFileThatCannotBeCreatedEndsTheSave)
{
    TempFolder folder;
    const SingleSource layout = makeSingleSource();
    const std::string source = folder.file("damaged.zip");
    ASSERT_TRUE(writeFileBytes(source, layout.bytes));
    fs::create_directory(folder.file("out"));
    ASSERT_TRUE(scanArchiveFile(source).completed);
    RecordingHost host;
    const std::string outputPath = folder.file("out/damaged_fixed.zip");
    fs::remove(folder.file("out"));
    EXPECT_FALSE(saveArchive(folder.file("out"), host, outputPath));
    EXPECT_EQ(host.messageKeys(), std::vector<std::string>{"IDS_CREATEDFAILED"});
    EXPECT_EQ(treeOf(folder.path()), std::vector<std::string>{"damaged.zip"});
    EXPECT_EQ(readFileBytes(source), layout.bytes);
}

// Three parts cut at record boundaries; the save writes one archive from them.
struct SplitSet {
    Bytes joined;
    std::vector<std::string> partNames{"data.z01", "data.z02", "data.zip"};
};

SplitSet makeSplitSet(const std::string& folder)
{
    SplitSet set;
    FixtureWriter writer;
    std::vector<std::uint64_t> offsets;
    for (int index = 0; index < 9; ++index)
        offsets.push_back(writer.add(split_fixtures::storedEntry("part" + std::to_string(index) + ".bin",
            split_fixtures::randomBytes(3000, static_cast<std::uint32_t>(index + 70)))));
    writer.finish();
    set.joined = writer.bytes();
    split_fixtures::writeCutParts(folder, "data", set.joined, {offsets[3], offsets[6]});
    return set;
}

bool saveSplit(const std::string& parts, const std::string& destination, RecordingHost& host)
{
    rebuildState.reset();
    runState.engineSourcePath = parts;
    runState.zxPartNaming = false;
    runState.destinationFolder = destination;
    runState.outputPath = destination + "/data_fixed.zip";
    runState.keepRunning.store(true);
    runState.saveAborted.store(false);
    RunGate gate;
    RunContext run{host, gate};
    return rebuildSplitArchive(run);
}

struct SplitFault {
    const char* name;
    Phase phase;
    int error;  // what opening data.z02 fails with
};

std::ostream& operator<<(std::ostream& out, const SplitFault& row)
{
    return out << row.name;
}

const SplitFault kSplitFaults[] = {
    {"a middle part is unreadable during the scan", Phase::Scan, EACCES},
    {"a middle part is unreadable during the save", Phase::Save, EACCES},
    {"a middle part fails with an I/O error during the save", Phase::Save, EIO},
};

class SplitArchiveFault : public ::testing::TestWithParam<SplitFault> {};

TEST_P(SplitArchiveFault, EndsWithItsMessageLeavesNoFileAndKeepsTheParts)
{
    const SplitFault& row = GetParam();
    TempFolder folder;
    const std::string parts = folder.file("parts");
    const std::string out = folder.file("out");
    fs::create_directory(parts);
    fs::create_directory(out);
    const SplitSet set = makeSplitSet(parts);
    std::vector<Bytes> before;
    for (const std::string& name : set.partNames)
        before.push_back(readFileBytes(parts + "/" + name));
    const std::string unreadable = parts + "/data.z02";
    auto fault = [&] {
        return std::make_unique<ScopedFault>([&](FileCall call, const std::string& path, int, std::uint64_t, std::size_t&) {
            return call == FileCall::OpenForReading && path == unreadable ? row.error : 0;
        });
    };

    RecordingHost scanHost;
    std::unique_ptr<ScopedFault> scanFault = row.phase == Phase::Scan ? fault() : nullptr;
    const bool scanned = split_fixtures::runSplitScan(parts, false, scanHost);
    scanFault.reset();
    if (row.phase == Phase::Scan) {
        EXPECT_FALSE(scanned);
        EXPECT_EQ(scanHost.messageKeys(), std::vector<std::string>{"IDS_FAILEDFILE"});
        expectShownText(scanHost.messageKeys());
    } else {
        ASSERT_TRUE(scanned);
        ASSERT_EQ(recoveredEntries.count(), 9U);
        RecordingHost saveHost;
        bool saved;
        {
            auto saveFault = fault();
            saved = saveSplit(parts, out, saveHost);
        }
        EXPECT_FALSE(saved);
        EXPECT_EQ(saveHost.messageKeys(), std::vector<std::string>{"IDS_FAILEDFILE"});
        expectShownText(saveHost.messageKeys());
        EXPECT_TRUE(runState.outputPath.empty());
        EXPECT_TRUE(runState.tempPath.empty());
    }
    EXPECT_TRUE(treeOf(out).empty()) << "partial output and temporary file deleted";
    EXPECT_EQ(treeOf(parts), set.partNames) << "nothing appears beside the parts";
    for (std::size_t index = 0; index < set.partNames.size(); ++index)
        EXPECT_EQ(readFileBytes(parts + "/" + set.partNames[index]), before[index]) << set.partNames[index];
}

INSTANTIATE_TEST_SUITE_P(Faults, SplitArchiveFault, ::testing::ValuesIn(kSplitFaults));

} // namespace
