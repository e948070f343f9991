#include "rebuild/output_files.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A record written, then changed where it stands: its header rewritten once its sizes are known, or
// the whole record taken back. The buffer holds 16 bytes, so the changed bytes lie in the buffer, in
// the file, or across both. The first bytes are the writer's own, or records of 10 bytes copied from
// a source (written from its mapping or the read ahead, not from the buffer).
struct ChangeCase {
    const char* name;
    std::size_t firstBytes;    // written before the change
    std::uint64_t at;          // where the change begins
    std::size_t rewrittenBytes;  // rewritten from `at`; 0: every byte from `at` taken back
    std::size_t laterBytes;    // written after the change
    bool copied = false;       // the first bytes copied from a source
};

std::ostream& operator<<(std::ostream& out, const ChangeCase& row) { return out << row.name; }

const ChangeCase kChanges[] = {
    {"header rewritten inside the buffer", 40, 34, 4, 3},
    {"header rewritten in bytes gone out to the file", 40, 2, 8, 3},
    {"header rewritten across the file and the buffer", 40, 28, 8, 0},
    {"record taken back inside the buffer", 40, 35, 0, 2},
    {"record taken back behind bytes gone out, fewer written after", 40, 5, 0, 3},
    {"record taken back from the first byte", 40, 0, 0, 0},
    {"header rewritten over records copied from the read ahead", 40, 34, 4, 3, true},
    {"header rewritten across copied records gone out and pending", 40, 12, 20, 3, true},
    {"record taken back inside copied records", 40, 35, 0, 2, true},
    {"record taken back behind copied records gone out", 40, 5, 0, 3, true},
};

Bytes pattern(std::size_t size, std::uint8_t seed)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    return bytes;
}

class BufferedOutputChange : public testing::TestWithParam<ChangeCase> {};

// Copied records are written from the source's mapping, or, where the source is not mapped (the file
// layer's test seam set), from the read ahead: the changes must meet them either way.
TEST_P(BufferedOutputChange, TheFileHoldsTheChangedBytesAndNothingTakenBack)
{
    const ChangeCase& row = GetParam();
    for (const bool mapped : {true, false}) {
        if (!row.copied && !mapped)
            break;
        SCOPED_TRACE(mapped ? "from the mapping" : "from the read ahead");
        TempFolder folder;
        const std::string path = folder.file("out.bin");
        File file = createExclusive(path);
        ASSERT_TRUE(file.isOpen());
        Bytes expected = pattern(row.firstBytes, 1);
        const std::string sourcePath = folder.file("source.bin");
        {
            std::ofstream out(sourcePath, std::ios::binary);
            out.write(reinterpret_cast<const char*>(expected.data()), static_cast<std::streamsize>(expected.size()));
        }
        File source = openForReading(sourcePath);
        ASSERT_TRUE(source.isOpen());
        {
            BufferedOutput output(file, 16);
            if (row.copied) {
                if (!mapped)
                    setFileFaultHook([](FileCall, const std::string&, int, std::uint64_t, std::size_t&) { return 0; });
                output.readAheadFrom(source);
                setFileFaultHook({});
                for (std::size_t at = 0; at < row.firstBytes; at += 10) {
                    ASSERT_TRUE(output.copyFrom(source, at, std::min<std::size_t>(10, row.firstBytes - at),
                        [] { return true; }, nullptr));
                }
            } else {
                ASSERT_TRUE(output.write(expected));
            }
            if (row.rewrittenBytes > 0) {
                const Bytes header = pattern(row.rewrittenBytes, 200);
                ASSERT_TRUE(output.rewrite(row.at, header));
                std::copy(header.begin(), header.end(), expected.begin() + static_cast<std::ptrdiff_t>(row.at));
            } else {
                ASSERT_TRUE(output.dropFrom(row.at));
                expected.resize(static_cast<std::size_t>(row.at));
            }
            EXPECT_EQ(output.position(), expected.size());
            const Bytes later = pattern(row.laterBytes, 100);
            ASSERT_TRUE(output.write(later));
            expected.insert(expected.end(), later.begin(), later.end());
            ASSERT_TRUE(output.flush());
        }
        ASSERT_TRUE(file.close());
        std::ifstream in(path, std::ios::binary);
        const Bytes written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(written, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BufferedOutputChange, testing::ValuesIn(kChanges));

// Every byte from its position, so that a piece copied from the wrong place does not match.
Bytes positional(std::size_t size)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>((static_cast<std::uint32_t>(i) * 2654435761U) >> 24);
    return bytes;
}

void writeBytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Records long enough for the kernel's copy, between bytes of the writer's own, so that they start on
// and off the copy's 64 KiB boundaries of the output and of the source; the calls are cut there, and
// every byte must still land once, in order.
TEST(BufferedOutputKernelCopy, LargeRecordsOnAndOffBoundariesArriveWhole)
{
    TempFolder folder;
    const Bytes source = positional(3 << 20);
    const std::string sourcePath = folder.file("source.bin");
    writeBytes(sourcePath, source);
    File input = openForReading(sourcePath);
    ASSERT_TRUE(input.isOpen());
    const std::string path = folder.file("out.bin");
    File file = createExclusive(path);
    ASSERT_TRUE(file.isOpen());
    struct Piece {
        std::uint64_t offset;  // in the source; a length of 0 stands for bytes of the writer's own
        std::uint64_t length;
    };
    const Piece pieces[] = {
        {0, (300 << 10) + 17},                // output and source on a boundary
        {(300 << 10) + 17, (2 << 20) + 5},    // adjacent: both off one, by the same amount
        {0, 0},                               // the output moves off by 3 bytes
        {65536, 256 << 10},                   // the source on a boundary, the output off
        {(1 << 20) + 4095, (1 << 20) + 1},    // adjacent records, the second off by a page less a byte
        {(2 << 20) + 4096, 400 << 10},
    };
    Bytes expected;
    std::uint64_t progressed = 0;
    {
        BufferedOutput output(file, 4096);
        output.readAheadFrom(input);
        for (const Piece& piece : pieces) {
            if (piece.length == 0) {
                const Bytes own = pattern(3, 77);
                ASSERT_TRUE(output.write(own));
                expected.insert(expected.end(), own.begin(), own.end());
                continue;
            }
            ASSERT_TRUE(output.copyFrom(input, piece.offset, piece.length, [] { return true; },
                [&](std::uint64_t bytes) { progressed += bytes; }));
            const auto from = source.begin() + static_cast<std::ptrdiff_t>(piece.offset);
            expected.insert(expected.end(), from, from + static_cast<std::ptrdiff_t>(piece.length));
            EXPECT_EQ(output.position(), expected.size());
        }
        ASSERT_TRUE(output.flush());
    }
    EXPECT_EQ(progressed, expected.size() - 3) << "progress counts each copied byte once";
    ASSERT_TRUE(file.close());
    const Bytes written = readBytes(path);
    EXPECT_TRUE(written == expected) << "sizes " << written.size() << " and " << expected.size();
}

// A large record's last bytes past the copy's last 64 KiB boundary wait for the next record; bytes
// changed or taken back there must find them in the file first.
TEST(BufferedOutputKernelCopy, TheWaitingEndOfARecordIsInTheFileBeforeARewriteOrACut)
{
    TempFolder folder;
    const Bytes source = positional(400 << 10);
    const std::string sourcePath = folder.file("source.bin");
    writeBytes(sourcePath, source);
    File input = openForReading(sourcePath);
    ASSERT_TRUE(input.isOpen());
    constexpr std::uint64_t kRecord = (300 << 10) + 17;
    for (bool rewritten : {true, false}) {
        SCOPED_TRACE(rewritten ? "rewrite" : "cut");
        const std::string path = folder.file(rewritten ? "rewritten.bin" : "cut.bin");
        File file = createExclusive(path);
        ASSERT_TRUE(file.isOpen());
        Bytes expected(source.begin(), source.begin() + kRecord);
        {
            BufferedOutput output(file, 4096);
            output.readAheadFrom(input);
            ASSERT_TRUE(output.copyFrom(input, 0, kRecord, [] { return true; }, nullptr));
            if (rewritten) {
                const Bytes header = pattern(6, 200);
                ASSERT_TRUE(output.rewrite(kRecord - 10, header));
                std::copy(header.begin(), header.end(), expected.end() - 10);
            } else {
                ASSERT_TRUE(output.dropFrom(kRecord - 5));
                expected.resize(kRecord - 5);
            }
            EXPECT_EQ(output.position(), expected.size());
            ASSERT_TRUE(output.flush());
        }
        ASSERT_TRUE(file.close());
        EXPECT_TRUE(readBytes(path) == expected);
    }
}

// A record accepted with its last bytes still waiting is not whole yet: a source cut there fails the
// next write or flush, which says the source ended, never copies a record cut short.
TEST(BufferedOutputKernelCopy, ASourceCutInTheWaitingEndOfARecordFailsTheNextWrite)
{
#if !defined(__linux__)
    GTEST_SKIP() << "records are copied through the buffer here: nothing waits";
#else
    TempFolder folder;
    constexpr std::uint64_t kRecord = (300 << 10) + 17;
    for (bool flushed : {true, false}) {
        SCOPED_TRACE(flushed ? "flush" : "write");
        const std::string sourcePath = folder.file(flushed ? "flushed.bin" : "written.bin");
        writeBytes(sourcePath, positional(400 << 10));
        File input = openForReading(sourcePath);
        ASSERT_TRUE(input.isOpen());
        File file = createExclusive(folder.file(flushed ? "flushed.out" : "written.out"));
        ASSERT_TRUE(file.isOpen());
        BufferedOutput output(file, 4096);
        output.readAheadFrom(input);
        ASSERT_TRUE(output.copyFrom(input, 0, kRecord, [] { return true; }, nullptr));
        std::filesystem::resize_file(sourcePath, kRecord - 10);
        const bool accepted = flushed ? output.flush() : output.write(pattern(3, 1)) && output.flush();
        EXPECT_FALSE(accepted);
        EXPECT_TRUE(output.sourceEnded());
        EXPECT_EQ(output.error(), 0) << "no write failed";
    }
#endif
}

}  // namespace
