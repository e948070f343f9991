/*
 * Checks that ArchiveWindow, a sliding view of a file, yields the file's own bytes and zeros past
 * the end. The first tests pin down at which positions stepTo moves the base, and that bytesAt can
 * read beyond the window without moving it. A parameterized walk then compares every byte seen
 * against a copy in memory, for several window sizes and ways of reading. The last tests cut the
 * file during a walk and read at offsets that need more than 32 bits.
 */
#include "scan/archive_window.h"

#include "platform/file.h"
#include "platform/mapped_file.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <random>
#include <tuple>

namespace {

// The seed fixes the bytes, so a failure shows up at the same position on every run.
Bytes randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    Bytes bytes(size);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(generator());
    return bytes;
}

// A file on disk together with the bytes it was written from, which the tests compare against. The
// file member comes after the folder, so it is destroyed first, before the folder that holds it.
struct WindowFile {
    TempFolder folder;
    Bytes content;
    File file;

    explicit WindowFile(Bytes bytes) : content(std::move(bytes))
    {
        std::string path = folder.file("data.bin");
        writeFileBytes(path, content);
        file = openForReading(path);
    }
    std::uint8_t expected(std::uint64_t position) const
    {
        return position < content.size() ? content[position] : 0;
    }
};

// A refill falls on positions one above a multiple of the window size. With 333333 bytes, position
// 1 loads 1 to 333333, and 333334 is the next to reload.
TEST(ArchiveWindow, RefillRuleReloadsAtOneAndEveryWindowSizeAfter)
{
    WindowFile data(randomBytes(kWindowSize * 2 + 10, 1));
    ArchiveWindow window(data.file, data.content.size());
    window.fillFromStart();
    window.stepTo(0);
    EXPECT_EQ(window.base(), 0U);
    EXPECT_EQ(window.byteAt(0), data.content[0]);
    window.stepTo(1);
    EXPECT_EQ(window.base(), 1U) << "position 1 already reloads";
    for (std::uint64_t position = 2; position < kWindowSize + 1; ++position)
        window.stepTo(position);
    EXPECT_EQ(window.base(), 1U);
    window.stepTo(kWindowSize + 1);
    EXPECT_EQ(window.base(), kWindowSize + 1) << "333334 reloads";
    EXPECT_EQ(window.byteAt(kWindowSize + 1), data.content[kWindowSize + 1]);
}

// Refills depend on the absolute position, not on the distance from the base. After a reload at
// 1000 the next one still comes at 333334, only 332334 bytes on, although a full window from 1000
// would reach further.
TEST(ArchiveWindow, WalkFromAReloadedBaseRefillsAtTheNextPositionOneAboveAMultiple)
{
    WindowFile data(randomBytes(kWindowSize * 2, 2));
    ArchiveWindow window(data.file, data.content.size());
    const std::uint64_t base = 1000;
    window.reload(base);
    for (std::uint64_t position = base; position <= kWindowSize; ++position)
        window.stepTo(position);
    EXPECT_EQ(window.base(), base);
    window.stepTo(kWindowSize + 1);
    EXPECT_EQ(window.base(), kWindowSize + 1) << "fewer than 333333 bytes after the reload";
}

// The file's last position is 333332. Once the base is 1 the window spans 1 to 333333, so its
// final byte has no file byte behind it and must be zero, not a leftover of the earlier fill.
TEST(ArchiveWindow, FileOfExactlyOneWindowZeroFillsThePositionPastItsEnd)
{
    WindowFile data(randomBytes(kWindowSize, 3));
    ArchiveWindow window(data.file, data.content.size());
    window.fillFromStart();
    EXPECT_EQ(window.byteAt(kWindowSize - 1), data.content.back());
    window.stepTo(1);
    ASSERT_EQ(window.base(), 1U);
    EXPECT_EQ(window.byteAt(kWindowSize - 1), data.content.back());
    EXPECT_EQ(window.byteAt(kWindowSize), 0) << "the last buffer byte after the reload at 1 lies past the end";
}

TEST(ArchiveWindow, BytesBehindASignatureAtTheWindowEndAreTheFilesBytes)
{
    WindowFile data(randomBytes(kWindowSize + 500, 4));
    ArchiveWindow window(data.file, data.content.size());
    window.fillFromStart();
    // Three of the 30 bytes lie in the window and 27 behind it, as with a header whose signature
    // is the last thing loaded.
    const std::uint64_t position = kWindowSize - 3;
    Bytes header(30);
    window.bytesAt(position, header);
    EXPECT_EQ(header, Bytes(data.content.begin() + position, data.content.begin() + position + 30));
    EXPECT_EQ(window.base(), 0U) << "reading past the window leaves it as it was";
    Bytes pastEnd(10);
    // Four bytes are left in the file here, so the other six of the ten must come back as zeros.
    window.bytesAt(data.content.size() - 4, pastEnd);
    EXPECT_EQ(Bytes(pastEnd.begin(), pastEnd.begin() + 4), Bytes(data.content.end() - 4, data.content.end()));
    EXPECT_EQ(Bytes(pastEnd.begin() + 4, pastEnd.end()), Bytes(6, 0));
}

// How the window gets its bytes: through the mapping of the file (slices of the usual size, or of two
// pages, so that a walk maps slice after slice), or with reads alone (the file layer's test seam being
// set turns the mapping off).
enum class ReadMode { Mapped, MappedInSmallSlices, Reads };

std::ostream& operator<<(std::ostream& out, ReadMode mode)
{
    return out << (mode == ReadMode::Mapped ? "mapped" : mode == ReadMode::Reads ? "reads" : "small slices");
}

// Sets the read mode for one scope. The settings are made through free functions and outlive any
// single window, so the destructor puts both back whatever the mode was. Copying is deleted
// because a copy's destructor would reset them too early. Create it before the file is opened and
// the window is built.
class ScopedReadMode {
public:
    explicit ScopedReadMode(ReadMode mode)
    {
        if (mode == ReadMode::MappedInSmallSlices)
            setMappedSliceSeam(2 * 4096, {});
        // The hook injects no failure and leaves the size alone; it is there only because its
        // presence turns the mapping off.
        if (mode == ReadMode::Reads)
            setFileFaultHook([](FileCall, const std::string&, int, std::uint64_t, std::size_t&) { return 0; });
    }
    ~ScopedReadMode()
    {
        setMappedSliceSeam(0, {});
        setFileFaultHook({});
    }
    ScopedReadMode(const ScopedReadMode&) = delete;
    ScopedReadMode& operator=(const ScopedReadMode&) = delete;
};

// Whatever the window size and however it reads, every byte a forward walk or a jump sees is the file's
// byte (0 past the end): the lazy fill, the mapping and the refill rule are invisible except through the
// base.
class ArchiveWindowSizes : public testing::TestWithParam<std::tuple<std::size_t, ReadMode>> {};

TEST_P(ArchiveWindowSizes, EveryByteYieldedIsTheFilesByte)
{
    const auto [windowSize, mode] = GetParam();
    ScopedReadMode reading(mode);
    WindowFile data(randomBytes(3 * 4096 + 77, 6));
    ArchiveWindow window(data.file, data.content.size(), windowSize);
    window.fillFromStart();
    std::mt19937 generator(7);
    std::uint64_t position = 0;
    // Go 20 positions past the end, so that windows lying wholly behind the file are checked as
    // well.
    const std::uint64_t limit = data.content.size() + 20;
    while (position < limit) {
        window.stepTo(position);
        ASSERT_GE(position, window.base());
        ASSERT_LT(position - window.base(), windowSize);
        ASSERT_EQ(window.byteAt(position), data.expected(position)) << "at " << position;
        std::span<const std::uint8_t> run = window.bytesFrom(position);
        ASSERT_FALSE(run.empty());
        ASSERT_LE(run.size(), windowSize - (position - window.base()));
        for (std::size_t i = 0; i < run.size(); ++i)
            ASSERT_EQ(run[i], data.expected(position + i)) << "run at " << position << " + " << i;
        // Up to 300 bytes, which is more than the smallest windows hold, so bytesAt has to serve
        // requests longer than the window itself.
        Bytes behind(1 + generator() % 300);
        window.bytesAt(position, behind);
        for (std::size_t i = 0; i < behind.size(); ++i)
            ASSERT_EQ(behind[i], data.expected(position + i)) << "bytesAt " << position << " + " << i;
        // One step in four is a jump with an explicit reload. The others advance by up to 50 with
        // no reload, which can skip a refill position or a whole small window; stepTo must still
        // bring the position inside, as the two base checks above demand.
        switch (generator() % 4) {
        case 0:
            position += 1 + generator() % 700;
            window.reload(position);
            break;
        default:
            position += 1 + generator() % 50;
            break;
        }
    }
}

// The sizes run from a single byte, through a page and a size off the page grid, to a window
// larger than the whole file of 12365 bytes.
INSTANTIATE_TEST_SUITE_P(WindowEdges, ArchiveWindowSizes,
    testing::Combine(testing::Values(1, 2, 3, 31, 4096, 5000, kWindowSize),
        testing::Values(ReadMode::Mapped, ReadMode::MappedInSmallSlices, ReadMode::Reads)));

// The file is cut while the walk looks at it through the mapping: past the cut the window yields zeros,
// the bytes a read there would give, and the walk goes on to the end without a fault ending it.
TEST(ArchiveWindow, AFileCutUnderTheMappingReadsAsZerosFromTheCut)
{
    struct Row {
        const char* name;
        std::uint64_t cut;       // the file's new size
        std::uint64_t cutAfter;  // reached by the walk when the file is cut
    };
    const std::uint64_t length = 40 * 4096 + 300;
    const Row rows[] = {
        {"cut inside the window, off a page edge", 9 * 4096 + 100, 8 * 4096},
        {"cut at a page edge ahead of the window", 20 * 4096, 8 * 4096},
        {"cut behind the walk", 4 * 4096 + 7, 8 * 4096},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WindowFile data(randomBytes(length, 9));
        {
            // Without a mapping there is nothing to cut under, so the test is skipped. The inner
            // scope ends the probe before the file is resized.
            MappedFile probe(data.file, length);
            if (probe.view(0, 1) == nullptr)
                GTEST_SKIP() << "no mapping on this system";
        }
        // The window is given the original length and is not told of the cut.
        ArchiveWindow window(data.file, length, 3 * 4096);
        window.fillFromStart();
        const std::string path = data.folder.file("data.bin");
        for (std::uint64_t position = 0; position < length; position += 97) {
            // True for one position only, the first at or past cutAfter: 32786 for 32768, the step
            // before being 32689. cutAfter must not be 0, since position - 97 would wrap around
            // and the file would never be cut.
            if (position >= row.cutAfter && position - 97 < row.cutAfter)
                std::filesystem::resize_file(path, row.cut);
            const bool cut = position >= row.cutAfter;
            window.stepTo(position);
            std::span<const std::uint8_t> run = window.bytesFrom(position);
            Bytes header(30);
            window.bytesAt(position, header);
            for (std::size_t i = 0; i < run.size(); ++i) {
                const std::uint64_t at = position + i;
                ASSERT_EQ(run[i], cut && at >= row.cut ? 0 : data.content[at]) << "at " << at;
            }
            for (std::size_t i = 0; i < header.size(); ++i) {
                const std::uint64_t at = position + i;
                const std::uint8_t expected = at >= length || (cut && at >= row.cut) ? 0 : data.content[at];
                ASSERT_EQ(header[i], expected) << "header at " << at;
            }
        }
    }
}

TEST(ArchiveWindow, PositionsBeyondFourGibibytesAreExact)
{
    TempFolder folder;
    std::string path = folder.file("sparse.bin");
    {
        File created = createExclusive(path);
        ASSERT_TRUE(created.isOpen());
        const std::uint64_t far = (std::uint64_t{1} << 32) + 12345;
        const Bytes marker = bytesOf("PK\x03\x04tail");
        // Only these 8 bytes are written; the gap of more than 4 GiB before them reads as zeros.
        // An offset cut to 32 bits would land at 12345, inside that gap, and give 0 instead of
        // 'P'.
        ASSERT_TRUE(created.writeAllAt(far, marker.data(), marker.size()));
        ASSERT_TRUE(created.close());
    }
    File file = openForReading(path);
    ASSERT_TRUE(file.isOpen());
    const std::uint64_t far = (std::uint64_t{1} << 32) + 12345;
    ArchiveWindow window(file, far + 8);
    window.fillFromStart();
    window.reload(far - 2);
    EXPECT_EQ(window.byteAt(far - 1), 0);
    EXPECT_EQ(window.byteAt(far), 'P');
    Bytes tail(10);
    // The file ends at far + 8, so four bytes are real and the rest lie past the end.
    window.bytesAt(far + 4, tail);
    EXPECT_EQ(Bytes(tail.begin(), tail.begin() + 4), bytesOf("tail"));
    EXPECT_EQ(tail[4], 0);
}

} // namespace
