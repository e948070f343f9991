#include "salvage/check_batch.h"

#include "platform/file.h"
#include "salvage/byte_source.h"
#include "tests/salvage/salvage_fixtures.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>

namespace {

// Data of several pieces and a short last one, so that the joined CRC covers every piece boundary.
constexpr std::size_t kDataSize = 9 * 1024 * 1024 + 12345;
constexpr std::size_t kDataOffset = 77;

struct PiecesCase {
    const char* name;
    std::size_t flipAt;         // byte of the data flipped in the file; kDataSize for none
    std::size_t fileCut;        // bytes of the data left in the file; kDataSize for all
    std::uint64_t budget;       // units the check may spend
    bool decides;               // the pieces decide (otherwise the usual check must)
    DataCheck expected;         // checkEntryData's answer on the file's bytes
};

std::ostream& operator<<(std::ostream& out, const PiecesCase& row)
{
    return out << row.name;
}

const PiecesCase kPiecesCases[] = {
    {"sound", kDataSize, kDataSize, kDataSize * 2, true, DataCheck::Sound},
    {"a byte flipped in the last, short piece", kDataSize - 3, kDataSize, kDataSize * 2, true, DataCheck::Damaged},
    {"a byte flipped at a piece boundary", 4 * 1024 * 1024, kDataSize, kDataSize * 2, true, DataCheck::Damaged},
    {"budget exactly the size", kDataSize, kDataSize, kDataSize, true, DataCheck::Sound},
    {"budget one byte short", kDataSize, kDataSize, kDataSize - 1, false, DataCheck::OutOfBudget},
    {"file cut inside the second piece", kDataSize, 5 * 1024 * 1024, kDataSize * 2, false, DataCheck::Damaged},
};

class CheckStoredInPieces : public ::testing::TestWithParam<PiecesCase> {};

// The pieces' answer and spending are checkEntryData's over the same bytes, or they leave the entry
// (and the budget) to it.
TEST_P(CheckStoredInPieces, AnswersAsTheWholeCheckOrLeavesItToIt)
{
    const PiecesCase& row = GetParam();
    const Bytes data = randomData(kDataSize, 11);
    DamagedEntry entry;
    entry.method = 0;
    entry.crc32 = static_cast<std::uint32_t>(::crc32(0L, data.data(), static_cast<uInt>(data.size())));
    entry.compressedSize = data.size();
    entry.uncompressedSize = data.size();

    Bytes file(kDataOffset + row.fileCut, 0x50);
    std::copy_n(data.begin(), row.fileCut, file.begin() + kDataOffset);
    if (row.flipAt < kDataSize)
        file[kDataOffset + row.flipAt] ^= 0x10;
    TempFolder folder;
    const std::string path = folder.file("stored.bin");
    ASSERT_TRUE(writeFileBytes(path, file));
    File source = openForReading(path);
    ASSERT_TRUE(source.isOpen());

    MemorySource whole(std::span<const std::uint8_t>(file).subspan(kDataOffset));
    WorkBudget wholeBudget(row.budget);
    EXPECT_EQ(checkEntryData(whole, entry, wholeBudget), row.expected);

    WorkBudget budget(row.budget);
    std::optional<DataCheck> check = checkStoredInPieces(source, kDataOffset, kDataSize, entry, budget);
    ASSERT_EQ(check.has_value(), row.decides);
    if (check) {
        EXPECT_EQ(*check, row.expected);
        EXPECT_EQ(budget.left(), wholeBudget.left());
    } else {
        EXPECT_EQ(budget.left(), row.budget) << "nothing spent when the usual check decides";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CheckStoredInPieces, ::testing::ValuesIn(kPiecesCases));

// Each job of a batch gets checkEntryData's answer over its bytes, and spends what it spends (stored
// entries are checked in place, deflated ones through the usual check).
TEST(CheckJobs, AnswerAndSpendAsTheWholeCheck)
{
    const Bytes stored = randomData(70000, 3);
    const Bytes text = textData(50000, 5);
    const Bytes deflated = deflateRaw(text);
    auto entryOf = [](const Bytes& plain, std::uint64_t compressedSize, std::uint16_t method) {
        DamagedEntry entry;
        entry.method = method;
        entry.crc32 = static_cast<std::uint32_t>(::crc32(0L, plain.data(), static_cast<uInt>(plain.size())));
        entry.compressedSize = compressedSize;
        entry.uncompressedSize = plain.size();
        return entry;
    };
    Bytes flipped = stored;
    flipped[69999] ^= 0x01;
    DamagedEntry otherSizes = entryOf(stored, stored.size() - 1, 0);
    struct Row {
        const char* name;
        Bytes data;
        DamagedEntry entry;
        std::uint64_t units;
    } rows[] = {
        {"stored, sound", stored, entryOf(stored, stored.size(), 0), 1 << 20},
        {"stored, its last byte flipped", flipped, entryOf(stored, stored.size(), 0), 1 << 20},
        {"stored, budget exactly its size", stored, entryOf(stored, stored.size(), 0), stored.size()},
        {"stored, budget one unit short", stored, entryOf(stored, stored.size(), 0), stored.size() - 1},
        {"stored, fewer bytes than its size", Bytes(stored.begin(), stored.end() - 1), entryOf(stored, stored.size(), 0), 1 << 20},
        {"stored, sizes that differ", stored, otherSizes, 1 << 20},
        {"stored, empty", Bytes{}, entryOf(Bytes{}, 0, 0), 1 << 20},
        {"deflated, sound", deflated, entryOf(text, deflated.size(), 8), 1 << 20},
        {"deflated, budget short", deflated, entryOf(text, deflated.size(), 8), 1000},
        {"deflated, CRC-32 of other bytes", deflated, entryOf(stored, deflated.size(), 8), 1 << 20},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MemorySource whole(row.data);
        WorkBudget budget(row.units);
        const DataCheck expected = checkEntryData(whole, row.entry, budget);
        std::vector<CheckJob> jobs{{row.data, &row.entry}};
        checkJobs(jobs, row.units);
        EXPECT_EQ(jobs[0].result, expected);
        if (expected != DataCheck::OutOfBudget) {
            EXPECT_EQ(jobs[0].spent, row.units - budget.left());
        }
    }
}

// A batch of many small jobs, stored and deflated, some damaged, shared out among the helpers and the
// thread that waits: every job gets the answer and units the whole check gives, none is left out.
TEST(CheckJobs, EveryJobOfABackgroundBatchIsChecked)
{
    struct Owned {
        Bytes data;
        DamagedEntry entry;
    };
    std::vector<Owned> owned;
    for (std::uint32_t index = 0; index < 700; ++index) {
        const Bytes plain = index % 3 == 0 ? randomData(3000 + index, index) : textData(5000 + index, index);
        Owned job;
        job.entry.method = index % 2 == 0 ? 0 : 8;
        job.data = job.entry.method == 0 ? plain : deflateRaw(plain);
        job.entry.crc32 = static_cast<std::uint32_t>(::crc32(0L, plain.data(), static_cast<uInt>(plain.size())));
        job.entry.compressedSize = job.data.size();
        job.entry.uncompressedSize = plain.size();
        if (index % 7 == 0)
            job.data[job.data.size() / 2] ^= 0x08;
        owned.push_back(std::move(job));
    }
    std::vector<CheckJob> jobs;
    for (const Owned& job : owned)
        jobs.push_back({job.data, &job.entry});
    constexpr std::uint64_t kUnits = 1 << 30;
    BackgroundCheck background;
    background.start(jobs, kUnits);
    background.wait();
    std::size_t damaged = 0;
    for (std::size_t index = 0; index < jobs.size(); ++index) {
        SCOPED_TRACE("job " + std::to_string(index));
        MemorySource whole(owned[index].data);
        WorkBudget budget(kUnits);
        EXPECT_EQ(jobs[index].result, checkEntryData(whole, owned[index].entry, budget));
        EXPECT_EQ(jobs[index].spent, kUnits - budget.left());
        damaged += jobs[index].result == DataCheck::Damaged ? 1 : 0;
    }
    EXPECT_EQ(damaged, 100u) << "every seventh job was damaged";
}

} // namespace
