#include "salvage/entry_salvage.h"

#include "tests/salvage/salvage_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>

namespace {

std::uint64_t knownBytes(const SalvagedPiece& piece)
{
    std::uint64_t unknown = 0;
    for (const ByteRange& range : piece.unknownRanges)
        unknown += range.size;
    return piece.size - unknown;
}

// Where in `original` the piece stands: its known bytes must all equal the original's at one shift.
// Returns the shift, or -1 when there is none.
long long placeOf(const Bytes& original, const Bytes& piece, const std::vector<ByteRange>& unknown)
{
    std::vector<bool> known(piece.size(), true);
    for (const ByteRange& range : unknown)
        std::fill_n(known.begin() + static_cast<std::ptrdiff_t>(range.offset), range.size, false);
    // Anchor on the longest run of known bytes (at most kAnchor): the fewer places it matches, the
    // fewer are checked; every known byte is then compared.
    constexpr std::size_t kAnchor = 64;
    std::size_t anchor = 0;
    std::size_t best = 0;
    std::size_t run = 0;
    for (std::size_t i = 0; i < piece.size() && best < kAnchor; ++i) {
        run = known[i] ? run + 1 : 0;
        if (run > best) {
            best = run;
            anchor = i + 1 - run;
        }
    }
    if (best < 8)
        return -1;
    auto at = original.begin();
    for (;;) {
        at = std::search(at, original.end(), piece.begin() + static_cast<std::ptrdiff_t>(anchor),
            piece.begin() + static_cast<std::ptrdiff_t>(anchor + best));
        if (at == original.end())
            return -1;
        const long long shift = (at - original.begin()) - static_cast<long long>(anchor);
        bool all = shift >= 0 && static_cast<std::size_t>(shift) + piece.size() <= original.size();
        for (std::size_t i = 0; all && i < piece.size(); ++i) {
            if (known[i] && piece[i] != original[static_cast<std::size_t>(shift) + i])
                all = false;
        }
        if (all)
            return shift;
        ++at;
    }
}

// zlib's own output from the damaged stream: what an extracting tool writes. With `original`, only as
// far as it is true.
std::size_t zlibPrefixSize(const Bytes& compressed, const Bytes* original = nullptr)
{
    Bytes out;
    inflatesTo(compressed, ~std::uint64_t{0} >> 1, 0, nullptr, &out);
    if (original == nullptr)
        return out.size();
    return static_cast<std::size_t>(std::mismatch(out.begin(), out.end(), original->begin(), original->end()).first - out.begin());
}

struct CutCase {
    const char* name;
    Bytes original;
    Bytes compressed;
    std::size_t cutAt;
};
std::ostream& operator<<(std::ostream& out, const CutCase& row) { return out << row.name; }

}  // namespace

TEST(ReadablePrefix, CutStreamsGiveTheirWholeReadableBeginning)
{
    const Bytes text = textData(300000);
    const Bytes random = randomData(200000);
    const Bytes textStream = deflateRaw(text);
    const Bytes fixedStream = deflateRaw(text, 6, Z_FIXED);
    const Bytes storedStream = deflateRaw(random);
    const CutCase rows[] = {
        {"text cut in the middle", text, textStream, textStream.size() / 2},
        {"text cut after 200 bytes", text, textStream, 200},
        {"text cut one byte before the end", text, textStream, textStream.size() - 1},
        {"fixed-code blocks cut", text, fixedStream, fixedStream.size() / 3},
        {"stored blocks cut", random, storedStream, storedStream.size() * 2 / 3},
    };
    for (const CutCase& row : rows) {
        SCOPED_TRACE(row);
        const Bytes cut(row.compressed.begin(), row.compressed.begin() + static_cast<std::ptrdiff_t>(row.cutAt));
        MemorySource source(cut);
        CollectingSink sink;
        const EntrySalvage result = salvageEntry(source, deflatedEntry(row.original, row.compressed), kTestBudget, &sink);
        ASSERT_EQ(result.pieces.size(), 1u);
        ASSERT_EQ(sink.pieces.size(), 1u);
        const Bytes& bytes = sink.pieces[0];
        EXPECT_EQ(result.pieces[0].method, SalvageMethod::Prefix);
        EXPECT_FALSE(result.pieces[0].crcConfirmed);
        EXPECT_TRUE(result.pieces[0].unknownRanges.empty());
        EXPECT_EQ(result.pieces[0].size, bytes.size());
        EXPECT_EQ(result.pieces[0].crc32, crcOf(bytes));
        ASSERT_LE(bytes.size(), row.original.size());
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), row.original.begin())) << "not a true prefix";
        EXPECT_GE(bytes.size(), zlibPrefixSize(cut));
    }
}

TEST(ReadablePrefix, WholeStreamsAndStoredEntries)
{
    const Bytes text = textData(70000);
    const Bytes compressed = deflateRaw(text);
    {
        MemorySource source(compressed);
        CollectingSink sink;
        const EntrySalvage result = salvageEntry(source, deflatedEntry(text, compressed), kTestBudget, &sink);
        ASSERT_TRUE(result.exact());
        EXPECT_EQ(sink.pieces.at(0), text);
    }
    {
        // A stored entry cut short: its bytes as far as they go.
        DamagedEntry entry{.method = 0, .crc32 = crcOf(text), .uncompressedSize = text.size(),
            .compressedSize = text.size(), .fillRuns = {}, .outputFix = {}, .shiftedFrom = {}};
        const Bytes cut(text.begin(), text.begin() + 12345);
        MemorySource source(cut);
        CollectingSink sink;
        const EntrySalvage result = salvageEntry(source, entry, kTestBudget, &sink);
        ASSERT_EQ(result.pieces.size(), 1u);
        EXPECT_FALSE(result.pieces[0].crcConfirmed);
        EXPECT_EQ(sink.pieces.at(0), cut);
    }
    {
        DamagedEntry entry{.method = 14, .crc32 = 0, .uncompressedSize = 10, .compressedSize = 10, .fillRuns = {}, .outputFix = {}, .shiftedFrom = {}};
        MemorySource source(compressed);
        EXPECT_FALSE(salvageEntry(source, entry, kTestBudget, nullptr).salvageable);
        entry.method = 8;
        entry.encrypted = true;
        EXPECT_FALSE(salvageEntry(source, entry, kTestBudget, nullptr).salvageable);
    }
}

// Bit positions where the stream's blocks begin.
std::vector<std::uint64_t> blockStarts(const Bytes& compressed)
{
    MemorySource source(compressed);
    BitInflater inflater(source);
    inflater.start(0, true);
    WorkBudget budget(kTestBudget);
    std::vector<std::uint64_t> starts{0};
    while (inflater.decodeBlock(budget) == BlockResult::Block)
        starts.push_back(inflater.bitPosition());
    return starts;
}

struct DamageCase {
    const char* name;
    Bytes original;
    Bytes compressed;
    std::function<void(Bytes&)> damage;
    bool expectExactLater;    // stored blocks: later pieces without unknown bytes
    bool locatesDamage;       // a bad sector's fill says where the damage is: the prefix is known
};
std::ostream& operator<<(std::ostream& out, const DamageCase& row) { return out << row.name; }

TEST(Resync, PiecesPastTheDamageAreTrueLaterParts)
{
    const Bytes text = textData(600000, 3);
    const Bytes textStream = deflateRaw(text);
    const Bytes random = randomData(300000, 9);
    const Bytes storedStream = deflateRaw(random);
    const std::vector<std::uint64_t> textBlocks = blockStarts(textStream);
    const std::vector<std::uint64_t> storedBlocks = blockStarts(storedStream);
    ASSERT_GE(textBlocks.size(), 4u);
    ASSERT_GE(storedBlocks.size(), 4u);
    // Block type 3 does not exist: the block is lost from its header on.
    const auto destroyHeader = [](std::uint64_t bit) {
        return [bit](Bytes& data) {
            for (std::uint64_t b = bit + 1; b < bit + 3; ++b)
                data[b / 8] |= static_cast<std::uint8_t>(1u << (b % 8));
        };
    };
    const DamageCase rows[] = {
        {"a zeroed sector in the middle", text, textStream,
            [](Bytes& data) { std::fill_n(data.begin() + static_cast<std::ptrdiff_t>(data.size() / 2 / 512 * 512), 512, 0); },
            false, true},
        {"the third block's header destroyed", text, textStream, destroyHeader(textBlocks[2]), false, false},
        {"a stored block's header destroyed", random, storedStream, destroyHeader(storedBlocks[2]), true, false},
    };
    for (const DamageCase& row : rows) {
        SCOPED_TRACE(row);
        Bytes damaged = row.compressed;
        row.damage(damaged);
        MemorySource source(damaged);
        DamagedEntry entry = deflatedEntry(row.original, row.compressed);
        entry.fillRuns = findFillRuns(source, 0);
        CollectingSink sink;
        const EntrySalvage result = salvageEntry(source, entry, kTestBudget, &sink);
        ASSERT_GE(result.pieces.size(), 2u);
        ASSERT_EQ(sink.pieces.size(), result.pieces.size());
        EXPECT_EQ(result.pieces[0].method, SalvageMethod::Prefix);
        // A destroyed header locates no damage: the prefix is then all doubtful, which is true too.
        if (knownBytes(result.pieces[0]) > 0) {
            EXPECT_EQ(placeOf(row.original, sink.pieces[0], result.pieces[0].unknownRanges), 0) << "prefix not true";
        }
        std::uint64_t known = 0;
        std::uint64_t trueBytes = 0;
        long long previous = 0;
        long long end = 0;
        for (std::size_t i = 0; i < result.pieces.size(); ++i) {
            SCOPED_TRACE(i);
            const SalvagedPiece& piece = result.pieces[i];
            EXPECT_FALSE(piece.crcConfirmed);
            EXPECT_EQ(piece.crc32, crcOf(sink.pieces[i]));
            if (i > 0 && knownBytes(piece) == 0)
                continue;  // vouches for nothing, so it cannot be false
            const long long at = i == 0 ? 0 : placeOf(row.original, sink.pieces[i], piece.unknownRanges);
            ASSERT_GE(at, previous) << "piece is not a true later part";
            previous = at;
            end = at + static_cast<long long>(piece.size);
            known += knownBytes(piece);
            for (std::size_t k = 0; k < sink.pieces[i].size(); ++k)
                trueBytes += sink.pieces[i][k] == row.original[static_cast<std::size_t>(at) + k] ? 1 : 0;
            if (i > 0) {
                EXPECT_EQ(piece.method, SalvageMethod::Resync);
                if (row.expectExactLater) {
                    EXPECT_TRUE(piece.unknownRanges.empty());
                }
            }
        }
        EXPECT_EQ(end, static_cast<long long>(row.original.size())) << "the last piece reaches the end";
        // More true bytes than an extracting tool writes before its output goes wrong; the damaged
        // block is lost, and the prefix doubtful unless a fill locates the damage; as the text repeats
        // a small vocabulary, references into the lost region keep many later bytes unknown.
        EXPECT_GT(trueBytes, zlibPrefixSize(damaged, &row.original));
        EXPECT_GT(known, row.locatesDamage ? row.original.size() / 4 : 0);
    }
}

// Text that keeps copying from a stretch it cannot see: known and unknown bytes alternate every few
// bytes all along the piece. The list stays bounded (coarser, holding some known bytes too) and still
// holds every byte that is not the original's.
TEST(Resync, UnknownRangesOfALongPieceStayBoundedAndCoverEveryWrongByte)
{
    const Bytes text = textData(4 << 20, 5);
    const Bytes stream = deflateRaw(text);
    MemorySource source(stream);
    BitInflater inflater(source);
    WorkBudget budget(kTestBudget);
    inflater.start(0, true);
    ASSERT_EQ(inflater.decodeBlock(budget), BlockResult::Block);
    const std::uint64_t restartBit = inflater.bitPosition();
    const std::uint64_t restartOutput = inflater.outputCount();
    inflater.start(restartBit, false);
    Bytes piece;
    BlockResult result = BlockResult::Block;
    while (result == BlockResult::Block) {
        result = inflater.decodeBlock(budget);
        const Bytes part = inflater.takeOutput();
        piece.insert(piece.end(), part.begin(), part.end());
    }
    ASSERT_EQ(result, BlockResult::Final);
    ASSERT_EQ(restartOutput + piece.size(), text.size());
    const std::vector<ByteRange>& unknown = inflater.unknownRanges();
    EXPECT_LE(unknown.size(), 65536u);
    std::size_t next = 0;
    std::uint64_t wrong = 0;
    for (std::size_t i = 0; i < piece.size(); ++i) {
        while (next < unknown.size() && unknown[next].offset + unknown[next].size <= i)
            ++next;
        const bool listed = next < unknown.size() && unknown[next].offset <= i;
        if (piece[i] != text[restartOutput + i]) {
            ++wrong;
            ASSERT_TRUE(listed) << "byte " << i << " is wrong but not listed as unknown";
        }
    }
    for (std::size_t i = 1; i < unknown.size(); ++i)
        ASSERT_GT(unknown[i].offset, unknown[i - 1].offset + unknown[i - 1].size) << "ranges not sorted and apart";
    // Enough alternation that an exact list would have passed the bound many times over.
    EXPECT_GT(wrong, 65536u * 4);
}

// A bad sector may begin anywhere in a symbol: in its code, or in the extra bits of its length or
// distance. Whichever sector of the stream is zeroed, the pieces are true (unknown bytes aside).
// Small fixed-code streams too (one block each, as zlib writes them with Z_FIXED): past the sector
// there is no block boundary to find, and a false start that runs into the true symbols up to the
// stream's end must vouch for nothing.
TEST(Resync, EverySectorZeroedInTurnLeavesTruePieces)
{
    std::vector<std::pair<Bytes, Bytes>> streams;
    const Bytes large = textData(60000, 4);
    streams.emplace_back(large, deflateRaw(large));
    for (std::uint32_t seed = 1; seed <= 24; ++seed) {
        const Bytes small = textData(2000 + 150 * seed, seed);
        streams.emplace_back(small, deflateRaw(small, 4, Z_FIXED));
    }
    for (const auto& [text, compressed] : streams)
    for (std::size_t at = 512; at + 512 < compressed.size(); at += 512) {
        SCOPED_TRACE(testing::Message() << text.size() << " bytes, sector at " << at);
        Bytes damaged = compressed;
        std::fill_n(damaged.begin() + static_cast<std::ptrdiff_t>(at), 512, 0);
        MemorySource source(damaged);
        DamagedEntry entry = deflatedEntry(text, compressed);
        entry.fillRuns = findFillRuns(source, 0);
        ASSERT_EQ(entry.fillRuns.size(), 1u);
        CollectingSink sink;
        const EntrySalvage result = salvageEntry(source, entry, kTestBudget, &sink);
        ASSERT_FALSE(result.pieces.empty());
        EXPECT_EQ(placeOf(text, sink.pieces[0], result.pieces[0].unknownRanges), 0) << "prefix not true";
        for (std::size_t i = 1; i < result.pieces.size(); ++i)
            EXPECT_GE(placeOf(text, sink.pieces[i], result.pieces[i].unknownRanges), 0) << "piece " << i << " not true";
    }
}

// The flipped-bit search of a small deflated entry inflates it whole per trial: on damage that is no
// single bit it must stop with half the budget, so that the readable beginning still comes back.
TEST(BitFix, AFruitlessSearchLeavesTheBudgetForThePrefix)
{
    const Bytes text = textData(50000, 6);
    const Bytes compressed = deflateRaw(text);
    ASSERT_LE(compressed.size(), kBitFixMaxCompressed);
    Bytes damaged = compressed;
    for (std::size_t i = 0; i < 64; ++i)
        damaged[compressed.size() / 2 + i] = static_cast<std::uint8_t>(0x3C + i * 101);
    MemorySource source(damaged);
    // Room for a few hundred trials, far fewer than the bits before the damage.
    const std::uint64_t budget = 300 * (compressed.size() + text.size());
    CollectingSink sink;
    const EntrySalvage result = salvageEntry(source, deflatedEntry(text, compressed), budget, &sink);
    ASSERT_FALSE(result.pieces.empty());
    EXPECT_FALSE(result.bitFix.has_value());
    EXPECT_GE(result.pieces[0].size, zlibPrefixSize(damaged, &text));
}

// Junk in Huffman codes decodes on without an error (the codes resynchronise) or fails only some way
// behind; only the CRC-32 and the size tell, and nothing says where the damage lies; in stored data
// nothing locates more than one wrong bit either. The readable part is never exact, and no byte of it
// is vouched for: what follows the damage may be wrong or shifted.
struct UnlocatedCase {
    const char* name;
    bool stored;
    std::size_t at;      // in thirds of the data
    std::size_t length;  // bytes overwritten
    std::uint8_t value;  // with this, or with varying junk when 0
};
std::ostream& operator<<(std::ostream& out, const UnlocatedCase& row) { return out << row.name; }

TEST(Resync, DamageThatDecodesIsNeverVouchedFor)
{
    const Bytes text = textData(600000, 3);
    const Bytes compressed = deflateRaw(text);
    const UnlocatedCase rows[] = {
        {"40 bytes of junk in Huffman codes", false, 1, 40, 0},
        {"one byte zeroed in Huffman codes", false, 2, 1, 0x00},
        {"16 bytes of junk in a stored entry", true, 1, 16, 0},
        {"4 KiB of junk in Huffman codes", false, 1, 4096, 0},
    };
    for (const UnlocatedCase& row : rows) {
        SCOPED_TRACE(row);
        Bytes damaged = row.stored ? text : compressed;
        const std::size_t at = damaged.size() * row.at / 3;
        for (std::size_t i = 0; i < row.length; ++i)
            damaged[at + i] = row.value != 0 || row.length == 1 ? row.value : static_cast<std::uint8_t>(0x5A + i * 77);
        ASSERT_NE(damaged, row.stored ? text : compressed);
        DamagedEntry entry = deflatedEntry(text, compressed);
        if (row.stored) {
            entry.method = 0;
            entry.compressedSize = text.size();
        }
        MemorySource source(damaged);
        CollectingSink sink;
        const EntrySalvage result = salvageEntry(source, entry, kTestBudget, &sink);
        ASSERT_FALSE(result.pieces.empty());
        EXPECT_FALSE(result.pieces[0].crcConfirmed);
        EXPECT_FALSE(result.exact());
        EXPECT_EQ(knownBytes(result.pieces[0]), 0u);
        // The bytes are still given back, as an extracting tool writes them.
        EXPECT_GE(sink.pieces[0].size(), at);
    }
}

// An executable stored holds real zero sectors (page padding, its zeros running on past a sector
// boundary): with junk elsewhere, they are not taken for the damage, and nothing is vouched for. A
// sector the reader filled, with data on both sides, still is.
TEST(ReadablePrefix, ZeroPaddingInStoredDataLocatesNoDamage)
{
    Bytes data = textData(8192, 23);
    std::fill_n(data.begin() + 1000, 2096, 0);  // zeros from 1000 to 3096, the sectors 1024..3072 inside
    for (const bool junk : {true, false}) {
        SCOPED_TRACE(junk ? "junk beside zero padding" : "a filled sector");
        Bytes damaged = data;
        if (junk) {
            damaged[6000] ^= 0x5A;
            damaged[6100] ^= 0x33;
        } else {
            std::fill_n(damaged.begin() + 5120, 512, 0);
        }
        DamagedEntry entry = deflatedEntry(data, data);
        entry.method = 0;
        entry.compressedSize = data.size();
        MemorySource source(damaged);
        entry.fillRuns = findFillRuns(source, 0);
        ASSERT_FALSE(entry.fillRuns.empty());
        CollectingSink sink;
        const EntrySalvage result = salvageEntry(source, entry, kTestBudget, &sink);
        ASSERT_EQ(result.pieces.size(), 1u);
        EXPECT_EQ(knownBytes(result.pieces[0]), junk ? 0u : data.size() - 512);
    }
}

TEST(Resync, EffortEndsWithTheBudget)
{
    const Bytes text = textData(400000, 5);
    Bytes damaged = deflateRaw(text);
    const std::vector<std::uint64_t> blocks = blockStarts(damaged);
    ASSERT_GE(blocks.size(), 3u);
    // The third block's type bits read 3: decoding stops there.
    for (std::uint64_t b = blocks[2] + 1; b < blocks[2] + 3; ++b)
        damaged[b / 8] |= static_cast<std::uint8_t>(1u << (b % 8));
    MemorySource source(damaged);
    const DamagedEntry entry = deflatedEntry(text, deflateRaw(text));
    // Enough for the prefix, not for the search past the damage.
    const std::uint64_t budget = text.size() + 100000;
    const EntrySalvage result = salvageEntry(source, entry, budget, nullptr);
    EXPECT_TRUE(result.budgetExhausted);
    EXPECT_LE(result.workSpent, budget);
    ASSERT_FALSE(result.pieces.empty());
}

TEST(BitFix, StoredEntriesMendedThroughTheCrc)
{
    const Bytes original = textData(20000, 11);
    struct Row {
        const char* name;
        std::size_t byte;
        int bit;
        bool inField;
    } const rows[] = {
        {"first bit of the data", 0, 0, false},
        {"a bit in the middle", 9999, 5, false},
        {"last bit of the data", 19999, 7, false},
        {"a bit of the recorded CRC-32", 1, 4, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes damaged = original;
        DamagedEntry entry{.method = 0, .crc32 = crcOf(original), .uncompressedSize = original.size(),
            .compressedSize = original.size(), .fillRuns = {}, .outputFix = {}, .shiftedFrom = {}};
        if (row.inField)
            entry.crc32 ^= 1u << (row.byte * 8 + static_cast<std::size_t>(row.bit));
        else
            damaged[row.byte] ^= static_cast<std::uint8_t>(1u << row.bit);
        MemorySource source(damaged);
        CollectingSink sink;
        const EntrySalvage result = salvageEntry(source, entry, kTestBudget, &sink);
        ASSERT_TRUE(result.exact());
        EXPECT_EQ(result.pieces[0].method, SalvageMethod::BitFix);
        ASSERT_TRUE(result.bitFix);
        EXPECT_EQ(result.bitFix->inCrcField, row.inField);
        EXPECT_EQ(result.bitFix->byteOffset, row.byte);
        EXPECT_EQ(result.bitFix->bit, row.bit);
        EXPECT_EQ(sink.pieces.at(0), original);
        EXPECT_EQ(result.pieces[0].crc32, crcOf(original));
    }
    // Two bits: no single flip explains it; the bytes come back as they are, unconfirmed.
    Bytes twice = original;
    twice[3] ^= 1;
    twice[300] ^= 2;
    MemorySource source(twice);
    const EntrySalvage result = salvageEntry(source,
        {.method = 0, .crc32 = crcOf(original), .uncompressedSize = original.size(), .compressedSize = original.size(),
            .fillRuns = {}, .outputFix = {}, .shiftedFrom = {}},
        kTestBudget, nullptr);
    ASSERT_EQ(result.pieces.size(), 1u);
    EXPECT_FALSE(result.pieces[0].crcConfirmed);
    EXPECT_FALSE(result.bitFix);
}

TEST(BitFix, SmallDeflatedEntriesAndTheirCrcField)
{
    // An empty file deflated is two bytes (Python's zipfile writes it so), the second only padding past
    // the end-of-block code: mended, it is one empty piece.
    for (const Bytes& original : {textData(6000, 13), Bytes{}}) {
        const Bytes compressed = deflateRaw(original);
        ASSERT_LE(compressed.size(), kBitFixMaxCompressed);
        const std::vector<std::size_t> flippedBytes = original.empty()
            ? std::vector<std::size_t>{0}
            : std::vector<std::size_t>{0, compressed.size() / 2, compressed.size() - 1};
        for (std::size_t byte : flippedBytes) {
            SCOPED_TRACE(testing::Message() << original.size() << " bytes, flip in byte " << byte);
            Bytes damaged = compressed;
            damaged[byte] ^= 0x10;
            MemorySource source(damaged);
            CollectingSink sink;
            const EntrySalvage result = salvageEntry(source, deflatedEntry(original, compressed), kTestBudget, &sink);
            ASSERT_TRUE(result.exact());
            EXPECT_EQ(result.pieces[0].method, SalvageMethod::BitFix);
            ASSERT_TRUE(result.bitFix);
            EXPECT_EQ(result.bitFix->byteOffset, byte);
            EXPECT_EQ(result.bitFix->bit, 4);
            EXPECT_EQ(sink.pieces.at(0), original);
        }
    }
    // The stream is sound but the recorded CRC-32 has one bit wrong: a large entry, beyond the trials.
    const Bytes large = textData(200000, 17);
    const Bytes largeStream = deflateRaw(large);
    ASSERT_GT(largeStream.size(), kBitFixMaxCompressed);
    DamagedEntry entry = deflatedEntry(large, largeStream);
    entry.crc32 ^= 0x00800000;
    MemorySource source(largeStream);
    CollectingSink sink;
    const EntrySalvage result = salvageEntry(source, entry, kTestBudget, &sink);
    ASSERT_TRUE(result.exact());
    ASSERT_TRUE(result.bitFix);
    EXPECT_TRUE(result.bitFix->inCrcField);
    EXPECT_EQ(result.pieces[0].crc32, crcOf(large));
    EXPECT_EQ(sink.pieces.at(0), large);
}

namespace {

// Data that lost bytes right before some of its LFs (a CRLF->LF transfer whose CRs were not put back:
// the restore made them up as zeros at the end), with shiftedFrom at its first LF.
struct ShiftedCase {
    const char* name;
    bool stored;
    std::vector<std::size_t> lostBefore;  // the LFs (counted in the data) whose byte before is lost
};
std::ostream& operator<<(std::ostream& out, const ShiftedCase& row) { return out << row.name; }

}  // namespace

TEST(Resync, DataShiftedByATransferIsKnownUpToItsFirstLf)
{
    const Bytes text = textData(600000, 5);
    const Bytes compressed = deflateRaw(text);
    const Bytes noise = randomData(300000, 11);
    const ShiftedCase rows[] = {
        {"stored, bytes lost before three LFs", true, {2, 9, 30}},
        {"deflated, bytes lost before three LFs", false, {4, 9, 30}},
        {"deflated, a byte lost before its first LF", false, {0}},
    };
    for (const ShiftedCase& row : rows) {
        SCOPED_TRACE(row);
        const Bytes& data = row.stored ? noise : compressed;
        std::vector<std::size_t> lineFeeds;
        for (std::size_t i = 1; i < data.size(); ++i) {
            if (data[i] == 0x0A)
                lineFeeds.push_back(i);
        }
        Bytes damaged;
        std::size_t from = 0;
        for (const std::size_t index : row.lostBefore) {
            damaged.insert(damaged.end(), data.begin() + static_cast<std::ptrdiff_t>(from),
                data.begin() + static_cast<std::ptrdiff_t>(lineFeeds.at(index) - 1));
            from = lineFeeds[index];
        }
        damaged.insert(damaged.end(), data.begin() + static_cast<std::ptrdiff_t>(from), data.end());
        const std::uint64_t firstLineFeed = static_cast<std::uint64_t>(
            std::find(damaged.begin() + 1, damaged.end(), std::uint8_t{0x0A}) - damaged.begin());
        damaged.resize(data.size(), 0);
        DamagedEntry entry = row.stored ? DamagedEntry{} : deflatedEntry(text, compressed);
        if (row.stored) {
            entry.crc32 = crcOf(noise);
            entry.compressedSize = entry.uncompressedSize = noise.size();
        }
        entry.shiftedFrom = firstLineFeed;
        const Bytes& original = row.stored ? noise : text;
        MemorySource source(damaged);
        CollectingSink sink;
        const EntrySalvage result = salvageEntry(source, entry, kTestBudget, &sink);
        // One piece: past the first LF everything is read shifted, so no later piece is true either.
        ASSERT_EQ(result.pieces.size(), 1u);
        EXPECT_FALSE(result.pieces[0].crcConfirmed);
        EXPECT_FALSE(result.bitFix);
        EXPECT_EQ(placeOf(original, sink.pieces[0], result.pieces[0].unknownRanges), 0) << "a known byte is wrong";
        // Known up to the first LF (stored: exactly; deflated: what was decoded from the bits before it).
        const std::uint64_t known = knownBytes(result.pieces[0]);
        if (row.stored) {
            EXPECT_EQ(known, firstLineFeed);
        } else if (firstLineFeed > 100) {
            EXPECT_GT(known, firstLineFeed);
        }
        // Written on as far as it decodes, as extracting tools write it.
        EXPECT_GE(sink.pieces[0].size(), zlibPrefixSize(damaged, &original));
    }
}

// A source that counts the bytes read from it.
class CountingSource final : public ByteSource {
public:
    explicit CountingSource(ByteSource& inner) : m_inner(inner) {}
    std::uint64_t size() const override { return m_inner.size(); }
    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) override
    {
        const std::size_t got = m_inner.readAt(offset, out);
        read += got;
        return got;
    }
    std::uint64_t read = 0;

private:
    ByteSource& m_inner;
};

// The save replays the salvage with what it learned: the same pieces, byte for byte, and the same work
// counted (so a budget that ran out ends the replay at the same place), without searching again: the
// replay reads less of the data where the salvage searched.
TEST(Replay, TheTraceGivesTheSamePiecesWithoutSearching)
{
    const Bytes text = textData(300000, 4);
    const Bytes stream = deflateRaw(text);
    const Bytes small = textData(3000, 8);
    const Bytes smallStream = deflateRaw(small);
    const struct Row {
        const char* name;
        const Bytes& original;
        const Bytes& compressed;
        std::function<void(Bytes&)> damage;
        std::uint64_t budget;
        bool searches;
    } rows[] = {
        {"cut", text, stream, [](Bytes& d) { d.resize(d.size() * 2 / 3); }, kTestBudget, false},
        {"zeroed sector", text, stream, [](Bytes& d) { std::fill_n(d.begin() + 20480, 512, 0); }, kTestBudget, true},
        {"junk", text, stream, [](Bytes& d) { std::copy_n(randomData(300, 2).begin(), 300, d.begin() + 30000); }, kTestBudget, true},
        {"budget runs out in the search", text, stream, [](Bytes& d) { std::fill_n(d.begin() + 20480, 512, 0); },
            text.size() + 300000, true},
        // Its trials run in memory: one read either way.
        {"flipped bit in a small entry", small, smallStream, [](Bytes& d) { d[d.size() / 2] ^= 0x10; }, kTestBudget, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes damaged = row.compressed;
        row.damage(damaged);
        MemorySource memory(damaged);
        DamagedEntry entry = deflatedEntry(row.original, row.compressed);
        entry.fillRuns = findFillRuns(memory, 0);
        CountingSource first(memory);
        CollectingSink found;
        const EntrySalvage salvage = salvageEntry(first, entry, row.budget, &found);
        ASSERT_FALSE(salvage.pieces.empty());
        CountingSource again(memory);
        CollectingSink replayed;
        const EntrySalvage replay = salvageEntry(again, entry, row.budget, &replayed, &salvage.trace);
        EXPECT_EQ(replayed.pieces, found.pieces);
        EXPECT_EQ(replay.workSpent, salvage.workSpent);
        EXPECT_EQ(replay.budgetExhausted, salvage.budgetExhausted);
        EXPECT_EQ(replay.bitFix.has_value(), salvage.bitFix.has_value());
        if (row.searches) {
            EXPECT_LT(again.read, first.read);
        }
    }
}

// Fill runs: sectors counted from the file's start, a run across the reads' block boundary one run,
// a short sector at the end none; a file of alternating fill and data sectors lists at most
// kMaxFillRuns runs, the last one reaching the data's end.
TEST(FillRuns, WholeSectorsOfFillFoundInBlocksAndCapped)
{
    const auto sectorsAt = [](Bytes& data, std::uint64_t from, std::uint64_t count, std::uint8_t fill) {
        std::fill_n(data.begin() + static_cast<std::ptrdiff_t>(from), count * kSectorSize, fill);
    };
    {
        Bytes data = randomData(3 * kFillReadBytes + 700);
        // The data starts 100 bytes into the file: its sectors start at 412, 924, ... and are read in
        // blocks from 412 on.
        sectorsAt(data, kFillReadBytes - 1124, 4, 0x00);  // across the first block's end
        sectorsAt(data, 2 * kFillReadBytes + 412, 1, 0xFF);
        sectorsAt(data, 5000, 1, 0x00);                   // not on a sector boundary
        std::fill(data.end() - 300, data.end(), 0);        // not a whole sector
        MemorySource source(data);
        const std::vector<ByteRange> runs = findFillRuns(source, 100);
        const std::vector<ByteRange> expected = {{kFillReadBytes - 1124, 4 * kSectorSize}, {2 * kFillReadBytes + 412, kSectorSize}};
        EXPECT_EQ(runs, expected);
    }
    {
        Bytes data = randomData((kMaxFillRuns + 10) * 2 * kSectorSize);
        for (std::uint64_t i = 0; i < kMaxFillRuns + 10; ++i)
            sectorsAt(data, 2 * i * kSectorSize, 1, 0x00);
        MemorySource source(data);
        const std::vector<ByteRange> runs = findFillRuns(source, 0);
        ASSERT_EQ(runs.size(), kMaxFillRuns);
        EXPECT_EQ(runs[kMaxFillRuns - 2], (ByteRange{2 * (kMaxFillRuns - 2) * kSectorSize, kSectorSize}));
        EXPECT_EQ(runs.back().offset + runs.back().size, data.size());
    }
}

// Damage inside a block that the tools decode on through with the block's codes (a bad sector's zeros,
// a copy from before the stream's start): the rest of that block is written too, every byte of it
// listed unknown, the piece never longer than the entry.
TEST(DecodeOn, TheRestOfADamagedBlockIsWrittenAsUnknownBytes)
{
    Bytes indented;
    const Bytes words = textData(300000, 6);
    for (std::size_t i = 0; i < words.size(); i += 40) {
        indented.insert(indented.end(), 8, ' ');
        indented.insert(indented.end(), words.begin() + static_cast<std::ptrdiff_t>(i),
            words.begin() + static_cast<std::ptrdiff_t>(std::min(i + 40, words.size())));
        indented.push_back('\n');
    }
    const Bytes stream = deflateRaw(indented);
    // Deflated against a preset window: its first copies reach before the stream's start.
    const Bytes dictionary = textData(32768, 9);
    Bytes withDictionary(indented.size() + 1024);
    {
        z_stream z{};
        deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        deflateSetDictionary(&z, dictionary.data(), static_cast<uInt>(dictionary.size()));
        z.next_in = const_cast<Bytef*>(indented.data());
        z.avail_in = static_cast<uInt>(indented.size());
        z.next_out = withDictionary.data();
        z.avail_out = static_cast<uInt>(withDictionary.size());
        deflate(&z, Z_FINISH);
        withDictionary.resize(z.total_out);
        deflateEnd(&z);
    }
    const std::vector<std::uint64_t> blocks = blockStarts(stream);
    ASSERT_GE(blocks.size(), 3u);
    const std::size_t sector = static_cast<std::size_t>((blocks[0] / 8 + blocks[1] / 8) / 2) / 512 * 512;
    const struct Row {
        const char* name;
        const Bytes& compressed;
        std::size_t zeroedAt;  // 0: none
    } rows[] = {
        {"a zeroed sector in the first block", stream, sector},
        {"copies from before the stream's start", withDictionary, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes damaged = row.compressed;
        if (row.zeroedAt != 0)
            std::fill_n(damaged.begin() + static_cast<std::ptrdiff_t>(row.zeroedAt), 512, 0);
        MemorySource source(damaged);
        DamagedEntry entry = deflatedEntry(indented, row.compressed);
        entry.fillRuns = findFillRuns(source, 0);
        CollectingSink sink;
        const EntrySalvage result = salvageEntry(source, entry, kTestBudget, &sink);
        ASSERT_FALSE(result.pieces.empty());
        const SalvagedPiece& prefix = result.pieces[0];
        // Where the decoder stops, the first unknown byte; the block's rest follows it, unknown.
        ASSERT_FALSE(prefix.unknownRanges.empty());
        const ByteRange tail = prefix.unknownRanges.back();
        EXPECT_EQ(tail.offset + tail.size, prefix.size);
        EXPECT_GT(tail.size, 1000u);
        EXPECT_LE(prefix.size, indented.size());
        if (row.zeroedAt != 0) {
            EXPECT_EQ(placeOf(indented, sink.pieces[0], prefix.unknownRanges), 0) << "a known byte is wrong";
            EXPECT_EQ(prefix.unknownRanges.size(), 1u);
        } else {
            EXPECT_EQ(knownBytes(prefix), 0u);  // the error locates nothing
        }
        // Some of the written unknown bytes are true: the codes come back in step.
        std::size_t trueTail = 0;
        for (std::uint64_t i = tail.offset; i < prefix.size; ++i)
            trueTail += sink.pieces[0][i] == indented[i] ? 1 : 0;
        EXPECT_GT(trueTail, 0u);
    }
    // Zeros read as codes may copy on and on: the piece stops at the size it is given.
    Bytes damaged = stream;
    std::fill_n(damaged.begin() + static_cast<std::ptrdiff_t>(sector), 512, 0);
    MemorySource source(damaged);
    BitInflater inflater(source);
    inflater.setSuspectRanges(findFillRuns(source, 0));
    inflater.start(0, true);
    WorkBudget budget(kTestBudget);
    BlockResult result = BlockResult::Block;
    while (result == BlockResult::Block)
        result = inflater.decodeBlock(budget);
    ASSERT_EQ(result, BlockResult::Error);
    inflater.takeOutput();
    const std::uint64_t before = inflater.outputCount();
    EXPECT_EQ(inflater.decodeThroughDamage(budget, before + 100), BlockResult::Error);
    EXPECT_EQ(inflater.outputCount(), before + 100);
    EXPECT_EQ(inflater.output().size(), 100u);
    EXPECT_EQ(inflater.unknownRanges().back().offset + inflater.unknownRanges().back().size, before + 100);
}

// The same bytes, once as a stream cut by the end of the source (fewer bytes than its recorded size, or
// a streamed entry of no recorded size) and once as a stream that needs more than its recorded size
// (bytes were put in, or the size field was hit). Only the cut vouches for its prefix: in the other,
// nothing says where the damage began.
TEST(ReadablePrefix, OnlyACutVouchesForTheBytesBeforeTheDataEnds)
{
    // Over kBitFixMaxCompressed even when halved: no flipped bit is looked for.
    const Bytes text = textData(150000);
    const Bytes compressed = deflateRaw(text);
    ASSERT_GT(compressed.size() / 2, kBitFixMaxCompressed);
    const Bytes half(compressed.begin(), compressed.begin() + static_cast<std::ptrdiff_t>(compressed.size() / 2));
    struct Row {
        const char* name;
        std::uint64_t recordedSize;
        bool sizeRecorded;
        bool cut;
    } rows[] = {
        {"cut: the source holds half the recorded size", compressed.size(), true, true},
        {"cut: a streamed entry of no recorded size", half.size(), false, true},
        {"the stream runs past its recorded size", half.size(), true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MemorySource source(half);
        DamagedEntry entry = deflatedEntry(text, compressed);
        entry.compressedSize = row.recordedSize;
        entry.sizeRecorded = row.sizeRecorded;
        const EntrySalvage result = salvageEntry(source, entry, kTestBudget, nullptr);
        ASSERT_EQ(result.pieces.size(), 1u);
        const SalvagedPiece& piece = result.pieces[0];
        EXPECT_EQ(piece.method, SalvageMethod::Prefix);
        EXPECT_EQ(result.dataCut, row.cut);
        if (row.cut) {
            // Known up to the last symbols the cut left whole (a match is at most 258 bytes).
            const std::uint64_t known = piece.unknownRanges.empty() ? piece.size : piece.unknownRanges[0].offset;
            EXPECT_GE(known + 258, piece.size);
            EXPECT_GT(known, 0u);
        } else {
            ASSERT_EQ(piece.unknownRanges.size(), 1u);
            EXPECT_EQ(piece.unknownRanges[0].offset, 0u);
            EXPECT_EQ(piece.unknownRanges[0].size, piece.size);
        }
    }
}

// Two bytes that one flipped bit turns into an empty deflate stream (03 00): the empty entry mended
// when its header recorded CRC-32 0 and size 0, but not for a streamed entry whose header's zeros
// record nothing (the stream was cut, its values were in the descriptor).
TEST(BitFix, NoMendTowardsTheZerosOfAStreamedHeader)
{
    const Bytes data{0x03, 0x02};
    for (const bool recorded : {true, false}) {
        SCOPED_TRACE(recorded ? "recorded" : "streamed");
        MemorySource source(data);
        DamagedEntry entry;
        entry.method = 8;
        entry.compressedSize = data.size();
        entry.sizeRecorded = recorded;
        const EntrySalvage result = salvageEntry(source, entry, kTestBudget, nullptr);
        EXPECT_EQ(result.exact(), recorded);
        EXPECT_EQ(result.bitFix.has_value(), recorded);
    }
}
