// Faults of the world outside the program during a repair: the destination fills up or fails a write,
// turns read-only or vanishes, the source shrinks or disappears during the scan or the save, a part of
// a split set cannot be read. Injected through the file layer's fault hook (or, for records the kernel
// copies, a file-size limit). Each run must end with its message, leave no partial output or temporary
// file, and never touch the source.

#include "platform/file.h"
#include "platform/mapped_file.h"
#include "platform/profile.h"
#include "rebuild/split_rebuild.h"
#include "rebuild_runs.h"
#include "tests/scan/split_fixtures.h"
#include "tests/support/archive_checks.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/temp_folder.h"
#include "tests/support/zip_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <ostream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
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
    // A fault met under a mapping: the source is read through mappings of `sliceBytes`, and `hook`
    // runs after each is mapped (the file layer's hook would turn the mappings off).
    ScopedFault(std::size_t sliceBytes, MappedSliceHook hook) { setMappedSliceSeam(sliceBytes, std::move(hook)); }
    ~ScopedFault()
    {
        setFileFaultHook({});
        setMappedSliceSeam(0, {});
    }
    ScopedFault(const ScopedFault&) = delete;
    ScopedFault& operator=(const ScopedFault&) = delete;
};

// Cuts `source` to `cut` bytes once a slice of it that holds the byte at `at` is mapped, before a byte
// of that slice is read: the reader meets the cut under its mapping. Slices of `sliceBytes`.
std::unique_ptr<ScopedFault> cutUnderTheMapping(
    const std::string& source, std::size_t sliceBytes, std::uint64_t at, std::uint64_t cut)
{
    auto done = std::make_shared<bool>(false);
    return std::make_unique<ScopedFault>(sliceBytes, [=](int fd, std::uint64_t offset, std::size_t length) {
        if (!*done && offset <= at && at - offset < length && pathOfDescriptor(fd) == source) {
            *done = true;
            ::truncate(source.c_str(), static_cast<off_t>(cut));
        }
    });
}

// Slices for the walk: the scans' window (333333 bytes) and a page fit one, and a walk through the
// twelve entries maps a new one every few entries.
constexpr std::size_t kWalkSliceBytes = 448 * 1024;
// Slices for the save: two of the 60000-byte records each.
constexpr std::size_t kSaveSliceBytes = 128 * 1024;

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

// Puts a FIFO where the file `path` stands (once; a FIFO already there stays).
void swapForFifo(const std::string& path)
{
    if (pathKind(path) != PathKind::File)
        return;
    ::unlink(path.c_str());
    if (::mkfifo(path.c_str(), 0644) != 0)
        ADD_FAILURE() << "no FIFO at " << path;
}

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

// The file a failure names.
enum class Named { Nothing, Output, InDestination, Folder, Source };

struct SingleFault {
    const char* name;
    // Installs the fault; the returned object removes it. `source` and `out` are the paths in play.
    std::function<std::unique_ptr<ScopedFault>(const std::string& source, const std::string& out, const SingleSource&)>
        inject;
    Phase phase;
    bool saved;                              // the save ends with the archive written
    std::vector<std::string> saveKeys;       // messages of the save
    bool sourceLeftAsIs;                     // the fault does not touch the source: unchanged byte for byte
    Named named = Named::Nothing;            // the file the failure names
    int reason = 0;                          // the system's reason it gives (errno), 0 for none
    // Central records kept in memory before the rest goes to the temporary file.
    std::uint64_t centralRecordsInMemory = kCentralRecordsInMemory;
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

bool isTemporaryFile(const std::string& path)
{
    return fs::path(path).filename().string().rfind("$tp", 0) == 0;
}

const SingleFault kSingleFaults[] = {
    {"the destination fills up mid-copy",
        [](const std::string&, const std::string& out, const SingleSource&) {
            return failWritesAfter(out, 400000, ENOSPC);
        },
        Phase::Save, false, {"IDS_CREATEDFAILED"}, true, Named::Output, ENOSPC},
    {"a write into the destination fails",
        [](const std::string&, const std::string& out, const SingleSource&) { return failWritesAfter(out, 0, EIO); },
        Phase::Save, false, {"IDS_CREATEDFAILED"}, true, Named::Output, EIO},
    // The central records go to the temporary file from the first one, or once memory holds 150
    // bytes of them (the third record): its writes fail, or the disk fills up inside them.
    {"a write of the central records' temporary file fails",
        [](const std::string&, const std::string& out, const SingleSource&) {
            return failWritesAfter(out, 0, EIO, isTemporaryFile);
        },
        Phase::Save, false, {"IDS_CREATEDFAILED"}, true, Named::InDestination, EIO, 0},
    {"the destination fills up while central records go to the temporary file",
        [](const std::string&, const std::string& out, const SingleSource&) {
            return failWritesAfter(out, 100, ENOSPC, isTemporaryFile);
        },
        Phase::Save, false, {"IDS_CREATEDFAILED"}, true, Named::InDestination, ENOSPC, 150},
    {"the destination becomes read-only",
        [](const std::string&, const std::string& out, const SingleSource&) {
            return std::make_unique<ScopedFault>(
                [out](FileCall call, const std::string& path, int, std::uint64_t, std::size_t&) {
                    return call == FileCall::CreateExclusive && inFolder(path, out) ? EROFS : 0;
                });
        },
        Phase::Save, false, {"IDS_CREATEDFAILED"}, true, Named::Folder, EROFS},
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
        Phase::Scan, false, {"IDS_SOURCECHANGED"}, false, Named::Source, 0},
    // The same cut met under the mapping the walk reads through: the slice from entry 6's header on is
    // mapped, then cut away. The touches past the new end read zeros, as reads there would give.
    {"the source shrinks under the scan's mapping",
        [](const std::string& source, const std::string&, const SingleSource& layout) {
            return cutUnderTheMapping(source, kWalkSliceBytes, layout.headerOffsets[6], layout.headerOffsets[5] + 100);
        },
        Phase::Scan, false, {"IDS_SOURCECHANGED"}, false, Named::Source, 0},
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
        Phase::Scan, false, {"IDS_CREATEDFAILED"}, false, Named::Source, ENOENT},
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
        Phase::Save, false, {"IDS_SOURCECHANGED"}, false, Named::Source, 0},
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
        Phase::Save, false, {"IDS_SOURCECHANGED"}, false, Named::Source, 0},
    // The save writes small records straight from the source's mapping. Cut inside entry 5 once the
    // slice with entry 4 is mapped: entry 6's header, read from that slice, lies past the new end.
    {"the source shrinks under the save's mapping, behind the record being copied",
        [](const std::string& source, const std::string&, const SingleSource& layout) {
            return cutUnderTheMapping(source, kSaveSliceBytes, layout.headerOffsets[4], layout.headerOffsets[5] + 100);
        },
        Phase::Save, false, {"IDS_SOURCECHANGED"}, false, Named::Source, 0},
    // Cut inside the last entry's data once its slice is mapped: the kernel, writing the record from the
    // mapping, cannot read the pages past the new end.
    {"the source shrinks under the save's mapping, inside the record being copied",
        [](const std::string& source, const std::string&, const SingleSource& layout) {
            const std::uint64_t dataOffset = layout.headerOffsets[11] + 30 + 10;
            return cutUnderTheMapping(source, kSaveSliceBytes, dataOffset, dataOffset + 10000);
        },
        Phase::Save, false, {"IDS_SOURCECHANGED"}, false, Named::Source, 0},
    // Cut 10 bytes before the last entry's end, inside the page that holds its end: that page reads as
    // zeros past the cut without any fault, so only the source's size tells the record was cut short.
    {"the source shrinks under the save's mapping, inside the last record's last page",
        [](const std::string& source, const std::string&, const SingleSource& layout) {
            const std::uint64_t dataOffset = layout.headerOffsets[11] + 30 + 10;
            return cutUnderTheMapping(source, kSaveSliceBytes, dataOffset, dataOffset + SingleSource::kEntrySize - 10);
        },
        Phase::Save, false, {"IDS_SOURCECHANGED"}, false, Named::Source, 0},
    // The save reads each record's header before it copies it: a source that cannot be read is a
    // failure naming it, never an archive of zeros.
    {"a read of the source fails during the save",
        [](const std::string& source, const std::string&, const SingleSource&) {
            return std::make_unique<ScopedFault>(
                [=](FileCall call, const std::string&, int fd, std::uint64_t, std::size_t&) {
                    return call == FileCall::Read && pathOfDescriptor(fd) == source ? EIO : 0;
                });
        },
        Phase::Save, false, {"IDS_FAILEDFILE"}, true, Named::Source, EIO},
    // Swapped for a FIFO after the scan, at the moment the save opens it: the open looks before it
    // opens (a FIFO without a writer would block it) and says what stands there.
    {"the source is swapped for a FIFO before the save opens it",
        [](const std::string& source, const std::string&, const SingleSource&) {
            return std::make_unique<ScopedFault>(
                [=](FileCall call, const std::string& path, int, std::uint64_t, std::size_t&) {
                    if (call == FileCall::OpenForReading && path == source)
                        swapForFifo(source);
                    return 0;
                });
        },
        Phase::Save, false, {"IDS_NOT_A_FILE"}, false, Named::Source, 0},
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

// The damaged source beside an empty destination folder "out".
struct SingleSetup {
    TempFolder folder;
    SingleSource layout = makeSingleSource();
    std::string source = folder.file("damaged.zip");
    std::string out = folder.file("out");
    SingleSetup()
    {
        EXPECT_TRUE(writeFileBytes(source, layout.bytes));
        fs::create_directory(out);
    }
};

class SingleArchiveFault : public ::testing::TestWithParam<SingleFault> {};

TEST_P(SingleArchiveFault, EndsWithItsMessageLeavesNoFileAndKeepsTheSource)
{
    const SingleFault& row = GetParam();
    SingleSetup setup;
    TempFolder& folder = setup.folder;
    const SingleSource& layout = setup.layout;
    const std::string& source = setup.source;
    const std::string& out = setup.out;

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
    SaveAttempt savedArchive;
    savedArchive.job = saveJobFor(scan.session, out);
    savedArchive.job->centralRecordsInMemory = row.centralRecordsInMemory;
    savedArchive.written = writeJob(*savedArchive.job, saveHost);
    const bool saved = savedArchive.written;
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
        EXPECT_TRUE(savedArchive.job->outputPath.empty());
        EXPECT_TRUE(savedArchive.job->tempPath.empty());
        // The failure says which file and why; the message's second line shows both.
        const Failure& failure = savedArchive.job->failure;
        EXPECT_EQ(failure.key, row.saveKeys.front());
        EXPECT_EQ(failure.error, row.reason) << failureReason(failure.error);
        switch (row.named) {
        case Named::Output:
            EXPECT_EQ(failure.path, out + "/damaged_fixed.zip");
            break;
        case Named::InDestination:
            // The archive being written or the central records' temporary file, whichever wrote first.
            EXPECT_EQ(fs::path(failure.path).parent_path().string(), out);
            break;
        case Named::Folder:
            EXPECT_EQ(failure.path, out);
            break;
        case Named::Source:
            EXPECT_EQ(failure.path, source);
            break;
        case Named::Nothing:
            break;
        }
        ASSERT_EQ(saveHost.messages().size(), 1U);
        EXPECT_EQ(saveHost.messages()[0].detail, failureDetail(failure));
        if (row.reason != 0) {
            EXPECT_NE(saveHost.messages()[0].detail.find(failureReason(row.reason)), std::string::npos);
        }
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

// Three stored entries of 700000 bytes: copied by the kernel (records of 256 KiB and more), past the
// file layer.
struct BigSource {
    Bytes bytes;
    std::vector<std::uint64_t> headerOffsets;
    static constexpr std::size_t kEntrySize = 700000;
};

BigSource makeBigSource()
{
    BigSource source;
    FixtureWriter writer;
    for (int index = 0; index < 3; ++index) {
        FixtureEntry entry;
        entry.name = "big" + std::to_string(index) + ".bin";
        entry.data = split_fixtures::randomBytes(BigSource::kEntrySize, static_cast<std::uint32_t>(index + 40));
        source.headerOffsets.push_back(writer.add(entry));
    }
    writer.finish();
    source.bytes = writer.bytes();
    return source;
}

// A full disk in the kernel's copy is a file-size limit the kernel enforces.
TEST(SingleArchiveFaultKernelCopy, TheDestinationFillingUpInABigRecordEndsTheSave)
{
    TempFolder folder;
    const BigSource big = makeBigSource();
    const std::string source = folder.file("big.zip");
    ASSERT_TRUE(writeFileBytes(source, big.bytes));
    fs::create_directory(folder.file("out"));
    ScanOutcome scan = scanArchiveFile(source);
    ASSERT_TRUE(scan.completed);
    for (rlim_t limit : {rlim_t{500000}, rlim_t{1400000}, rlim_t{2100050}}) {
        SCOPED_TRACE(limit);
        RecordingHost host;
        SaveAttempt saved;
        {
            FileSizeLimit small(limit);
            saved = saveArchive(scan.session, folder.file("out"), host);
        }
        EXPECT_FALSE(saved.written);
        EXPECT_EQ(saved.job->failure.error, EFBIG) << "the kernel's copy reports its reason too";
        EXPECT_EQ(host.messageKeys(), std::vector<std::string>{"IDS_CREATEDFAILED"});
        EXPECT_TRUE(treeOf(folder.file("out")).empty());
        EXPECT_EQ(readFileBytes(source), big.bytes);
    }
}

// The kernel copies a record up to its last 64 KiB boundary of the output and the rest with what the
// writer writes next (here: the last record's end, before the central directory). The source cut
// there, as that copy starts (its first call shorter than 64 KiB), leaves that record short: the save
// ends saying the source changed, not with a write failure.
TEST(SingleArchiveFaultKernelCopy, TheSourceCutInTheLastBytesOfABigRecordEndsTheSave)
{
    TempFolder folder;
    const BigSource big = makeBigSource();
    const std::string source = folder.file("big.zip");
    ASSERT_TRUE(writeFileBytes(source, big.bytes));
    const std::string out = folder.file("out");
    fs::create_directory(out);
    ScanOutcome scan = scanArchiveFile(source);
    ASSERT_TRUE(scan.completed);
    const std::uint64_t cut = big.headerOffsets[2] + BigSource::kEntrySize;
    auto done = std::make_shared<bool>(false);
    RecordingHost host;
    SaveAttempt saved;
    {
        ScopedFault fault([=](FileCall call, const std::string&, int fd, std::uint64_t, std::size_t& length) {
            if (call == FileCall::Write && !*done && length < 65536 && inFolder(pathOfDescriptor(fd), out)) {
                *done = true;
                ::truncate(source.c_str(), static_cast<off_t>(cut));
            }
            return 0;
        });
        saved = saveArchive(scan.session, out, host);
    }
    EXPECT_TRUE(*done);
    EXPECT_FALSE(saved.written);
    EXPECT_EQ(host.messageKeys(), std::vector<std::string>{"IDS_SOURCECHANGED"});
    EXPECT_TRUE(treeOf(out).empty());
}

// The writer reads many small records with one read ahead of them. A read ahead that fails (a read
// error, here whenever it starts at a record's header) must not turn the records it should have held
// into zeros: they are read again one by one, and the archive is the same as without the errors.
TEST(SingleArchiveFaultReadAhead, AFailedReadAheadIsReadAgainRecordByRecord)
{
    TempFolder folder;
    FixtureWriter writer;
    std::vector<std::uint64_t> headers;
    for (int index = 0; index < 400; ++index) {
        FixtureEntry entry;
        entry.name = "small" + std::to_string(index) + ".bin";
        entry.data = split_fixtures::randomBytes(2000, static_cast<std::uint32_t>(index + 70));
        headers.push_back(writer.add(entry));
    }
    writer.finish();
    const std::string source = folder.file("small.zip");
    ASSERT_TRUE(writeFileBytes(source, writer.bytes()));
    fs::create_directory(folder.file("plain"));
    fs::create_directory(folder.file("short"));
    ScanOutcome scan = scanArchiveFile(source);
    ASSERT_TRUE(scan.completed);
    RecordingHost plainHost;
    SaveAttempt plain = saveArchive(scan.session, folder.file("plain"), plainHost);
    ASSERT_TRUE(plain.written);

    int failed = 0;
    RecordingHost host;
    SaveAttempt faulted;
    {
        ScopedFault fault([&](FileCall call, const std::string&, int fd, std::uint64_t offset, std::size_t& length) {
            // Only the read ahead reads a whole window at a record's header.
            if (call == FileCall::Read && length == kWindowSize && pathOfDescriptor(fd) == source
                && std::find(headers.begin(), headers.end(), offset) != headers.end()) {
                ++failed;
                return EIO;
            }
            return 0;
        });
        faulted = saveArchive(scan.session, folder.file("short"), host);
    }
    ASSERT_TRUE(faulted.written) << ::testing::PrintToString(host.messageKeys());
    EXPECT_GT(failed, 1) << "the read ahead failed more than once";
    EXPECT_EQ(readFileBytes(faulted.job->outputPath), readFileBytes(plain.job->outputPath));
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
    ScanOutcome scan = scanArchiveFile(source);
    ASSERT_TRUE(scan.completed);
    RecordingHost host;
    const std::string outputPath = folder.file("out/damaged_fixed.zip");
    fs::remove(folder.file("out"));
    SaveAttempt saved = saveArchive(scan.session, folder.file("out"), host, outputPath);
    EXPECT_FALSE(saved.written);
    EXPECT_EQ(host.messageKeys(), std::vector<std::string>{"IDS_CREATEDFAILED"});
    EXPECT_EQ(saved.job->failure.path, folder.file("out")) << "the folder the temporary file could not go into";
    EXPECT_EQ(saved.job->failure.error, ENOENT);
    EXPECT_EQ(treeOf(folder.path()), std::vector<std::string>{"damaged.zip"});
    EXPECT_EQ(readFileBytes(source), layout.bytes);
}

// A stop while the central records are appended from the temporary file (at its first read) ends the
// save at the next window, as a stop anywhere else: no message, no file left.
TEST(SingleArchiveFaultTemporary, AStopWhileTheSpilledCentralRecordsAreAppendedLeavesNoFile)
{
    TempFolder folder;
    FixtureWriter writer;
    for (int index = 0; index < 8000; ++index) {
        FixtureEntry entry;
        entry.name = "name" + std::to_string(index);
        writer.add(entry);
    }
    const std::string source = folder.file("many.zip");
    ASSERT_TRUE(writeFileBytes(source, writer.bytes()));
    const std::string out = folder.file("out");
    fs::create_directory(out);
    ScanOutcome scan = scanArchiveFile(source);
    ASSERT_TRUE(scan.completed);
    RecordingHost host;
    SaveJobPtr job = saveJobFor(scan.session, out);
    job->centralRecordsInMemory = 1000;
    int reads = 0;
    bool result = true;
    {
        ScopedFault fault([&](FileCall call, const std::string&, int fd, std::uint64_t, std::size_t&) {
            if (call == FileCall::Read && isTemporaryFile(pathOfDescriptor(fd)) && reads++ == 0)
                job->keepRunning.store(false);
            return 0;
        });
        result = writeJob(*job, host);
    }
    EXPECT_FALSE(result);
    EXPECT_EQ(reads, 1) << "stopped before the next window was read";
    EXPECT_TRUE(host.calls().empty());
    EXPECT_FALSE(job->failure.failed()) << "a stop is no failure";
    EXPECT_TRUE(job->tempPath.empty());
    EXPECT_TRUE(treeOf(out).empty()) << "partial output and temporary file deleted";
}

// Another program holds a lock on the archive being written (a backup or sync tool, a second writer):
// the central directory is written under a lock of its byte range, so the save ends, saying why.
TEST(SingleArchiveFaultLock, ALockHeldByAnotherProgramEndsTheSave)
{
    SingleSetup setup;
    const SingleSource& layout = setup.layout;
    const std::string& source = setup.source;
    const std::string& out = setup.out;
    ScanOutcome scan = scanArchiveFile(source);
    ASSERT_TRUE(scan.completed);

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t holder = -1;
    std::string locked;
    RecordingHost host;
    SaveAttempt saved;
    {
        // At the first write into the destination, a child process locks the whole file being written.
        ScopedFault fault([&](FileCall call, const std::string&, int fd, std::uint64_t, std::size_t&) {
            if (call != FileCall::Write || holder >= 0 || !inFolder(pathOfDescriptor(fd), out))
                return 0;
            locked = pathOfDescriptor(fd);
            holder = ::fork();
            if (holder == 0) {
                int lockFd = ::open(locked.c_str(), O_RDWR);
                // The data's range only, as such a program locks what it reads or writes.
                struct flock lock {};
                lock.l_type = F_WRLCK;
                lock.l_whence = SEEK_SET;
                lock.l_len = 1 << 30;
                char ok = lockFd >= 0 && ::fcntl(lockFd, F_SETLK, &lock) == 0 ? 1 : 0;
                if (::write(ready[1], &ok, 1) != 1)
                    ::_exit(1);
                ::pause();
                ::_exit(0);
            }
            char ok = 0;
            if (::read(ready[0], &ok, 1) != 1 || ok != 1)
                ADD_FAILURE() << "the other program could not take its lock";
            return 0;
        });
        saved = saveArchive(scan.session, out, host);
    }
    if (holder > 0) {
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
    }
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_GT(holder, 0) << "nothing was written into the destination";
    EXPECT_FALSE(saved.written);
    EXPECT_EQ(host.messageKeys(), std::vector<std::string>{"IDS_CREATEDFAILED"});
    const Failure& failure = saved.job->failure;
    EXPECT_TRUE(failure.error == EAGAIN || failure.error == EACCES) << failureReason(failure.error);
    EXPECT_EQ(failure.path, out + "/damaged_fixed.zip");
    EXPECT_TRUE(treeOf(out).empty()) << "partial output and temporary file deleted";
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

// The set in a folder "parts" beside an empty destination "out".
struct SplitFolders {
    TempFolder folder;
    std::string parts = folder.file("parts");
    std::string out = folder.file("out");
    SplitSet set = (fs::create_directory(parts), fs::create_directory(out), makeSplitSet(parts));
};

SaveAttempt saveSplit(const RepairSessionPtr& session, const std::string& destination, RecordingHost& host)
{
    return saveArchive(session, destination, host, destination + "/data_fixed.zip");
}

struct SplitFault {
    const char* name;
    Phase phase;
    int error;  // what opening data.z02 fails with; 0: it is swapped for a FIFO as it is opened
    const char* key = "IDS_FAILEDFILE";
};

std::ostream& operator<<(std::ostream& out, const SplitFault& row)
{
    return out << row.name;
}

const SplitFault kSplitFaults[] = {
    {"a middle part is unreadable during the scan", Phase::Scan, EACCES},
    {"a middle part is unreadable during the save", Phase::Save, EACCES},
    {"a middle part fails with an I/O error during the save", Phase::Save, EIO},
    // After the folder check: said as the check says it, and never opened (that would block).
    {"a middle part is swapped for a FIFO before the scan opens it", Phase::Scan, 0, "IDS_NOT_A_FILE"},
    {"a middle part is swapped for a FIFO before the save opens it", Phase::Save, 0, "IDS_NOT_A_FILE"},
};

class SplitArchiveFault : public ::testing::TestWithParam<SplitFault> {};

TEST_P(SplitArchiveFault, EndsWithItsMessageLeavesNoFileAndKeepsTheParts)
{
    const SplitFault& row = GetParam();
    const SplitFolders folders;
    const std::string& parts = folders.parts;
    const std::string& out = folders.out;
    const SplitSet& set = folders.set;
    std::vector<Bytes> before;
    for (const std::string& name : set.partNames)
        before.push_back(readFileBytes(parts + "/" + name));
    const std::string unreadable = parts + "/data.z02";
    auto fault = [&] {
        return std::make_unique<ScopedFault>([&](FileCall call, const std::string& path, int, std::uint64_t, std::size_t&) {
            if (call != FileCall::OpenForReading || path != unreadable)
                return 0;
            if (row.error == 0)
                swapForFifo(unreadable);
            return row.error;
        });
    };

    RecordingHost scanHost;
    std::unique_ptr<ScopedFault> scanFault = row.phase == Phase::Scan ? fault() : nullptr;
    const split_fixtures::SplitScan scan = split_fixtures::runSplitScan(parts, false, scanHost);
    scanFault.reset();
    Failure failure;
    if (row.phase == Phase::Scan) {
        EXPECT_FALSE(scan.completed);
        EXPECT_EQ(scanHost.messageKeys(), std::vector<std::string>{row.key});
        expectShownText(scanHost.messageKeys());
        failure = scan.session->failure;
    } else {
        ASSERT_TRUE(scan.completed);
        ASSERT_EQ(scan.table().count(), 9U);
        RecordingHost saveHost;
        SaveAttempt saved;
        {
            auto saveFault = fault();
            saved = saveSplit(scan.session, out, saveHost);
        }
        EXPECT_FALSE(saved.written);
        EXPECT_EQ(saveHost.messageKeys(), std::vector<std::string>{row.key});
        expectShownText(saveHost.messageKeys());
        EXPECT_TRUE(saved.job->outputPath.empty());
        EXPECT_TRUE(saved.job->tempPath.empty());
        failure = saved.job->failure;
    }
    // The message names the part and the system's reason.
    EXPECT_EQ(failure.path, unreadable);
    EXPECT_EQ(failure.partNumber, 2U);
    EXPECT_EQ(failure.error, row.error);
    EXPECT_TRUE(treeOf(out).empty()) << "partial output and temporary file deleted";
    EXPECT_EQ(treeOf(parts), set.partNames) << "nothing appears beside the parts";
    for (std::size_t index = 0; index < set.partNames.size(); ++index) {
        const std::string path = parts + "/" + set.partNames[index];
        if (path == unreadable && row.error == 0)
            EXPECT_TRUE(fs::is_fifo(path)) << "the FIFO stays";
        else
            EXPECT_EQ(readFileBytes(path), before[index]) << set.partNames[index];
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, SplitArchiveFault, ::testing::ValuesIn(kSplitFaults));

} // namespace

namespace {

// A part cut short after the save opened it for its records: the records it no longer holds are left
// out and named, the ones before them are written whole, and the archive is sound. The save keeps the
// part open for its records, so it must look at the part's size for every record, not once.
TEST(SplitArchiveFaultShrink, APartCutDuringTheSaveLeavesOutTheRecordsItLost)
{
    const SplitFolders folders;
    const std::string& parts = folders.parts;
    const std::string& out = folders.out;
    RecordingHost scanHost;
    const split_fixtures::SplitScan scan = split_fixtures::runSplitScan(parts, false, scanHost);
    ASSERT_TRUE(scan.completed);
    ASSERT_EQ(scan.table().count(), 9U);

    // data.z02 holds part3..part5.bin, 3000 bytes each behind a header; it keeps part3.bin's record.
    const std::string middle = parts + "/data.z02";
    const std::uintmax_t firstRecord = 30 + std::string("part3.bin").size() + 3000;
    RecordingHost saveHost;
    SaveAttempt saved;
    {
        // Cut as part3.bin's record is read for its copy.
        ScopedFault cut([&](FileCall call, const std::string&, int fd, std::uint64_t offset, std::size_t& length) {
            if (call == FileCall::Read && offset == 0 && length == firstRecord
                && fs::read_symlink("/proc/self/fd/" + std::to_string(fd)) == fs::path(middle))
                fs::resize_file(middle, firstRecord);
            return 0;
        });
        saved = saveSplit(scan.session, out, saveHost);
    }
    ASSERT_TRUE(saved.written) << ::testing::PrintToString(saveHost.calls());
    EXPECT_EQ(saved.job->entriesLeftOut, (std::vector<std::string>{"part4.bin", "part5.bin"}));
    expectSoundArchive(saved.job->outputPath);
    EXPECT_EQ(namesOf(readZipFile(saved.job->outputPath).archive),
        (std::vector<std::string>{"part0.bin", "part1.bin", "part2.bin", "part3.bin", "part6.bin", "part7.bin",
            "part8.bin"}));
}

} // namespace
