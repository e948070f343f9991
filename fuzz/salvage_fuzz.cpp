// Fuzz target: archives of known content, damaged, then repaired with salvage as the program runs it.
// The input describes one to three entries (content, stored or deflated at some level and strategy,
// streamed with a descriptor or not), whether the central directory is written, and one or two kinds
// of damage: flipped bits, a zeroed sector, a cut, bytes taken out, junk put in, a text-mode transfer
// either way. The scan, the salvage stage (small budget) and the save run in the sandbox; besides the
// invariants of every repair (fuzz_support), what the output claims is checked against the truth:
// an entry under an original's name whose data gives its CRC-32 is that original's content, and every
// byte a salvaged piece does not list as unknown is the content of the entry it came from (a readable
// prefix from its start, a later piece at some offset), an exact piece all of it.

#include "fuzz/fuzz_support.h"
#include "rebuild/save_job.h"
#include "rebuild/single_rebuild.h"
#include "run/run_context.h"
#include "salvage/salvage_plan.h"
#include "scan/repair_session.h"
#include "scan/single_scan.h"
#include "tests/salvage/salvage_fixtures.h"
#include "tests/support/zip_reader.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

// $ZOLVEX_FUZZ_VERBOSE set: what was built, damaged and salvaged goes to stderr (for a finding).
const bool kVerbose = std::getenv("ZOLVEX_FUZZ_VERBOSE") != nullptr;

struct Original {
    std::string name;
    FuzzBytes content;
};

void put16(FuzzBytes& out, std::uint32_t value)
{
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void put32(FuzzBytes& out, std::uint32_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

std::uint32_t crcOf(const FuzzBytes& bytes)
{
    return static_cast<std::uint32_t>(::crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
}

// Text of words and numbers, so that deflate makes matches, blocks and line feeds (for the transfers).
FuzzBytes textOf(std::size_t size, std::uint32_t seed)
{
    static const char* const kWords[] = {"archive ", "entry ", "header\n", "central ", "record ", "data\r\n",
        "deflate ", "stream ", "block ", "\n", "the ", "of "};
    FuzzBytes data;
    std::uint32_t state = seed | 1;
    while (data.size() < size) {
        state = state * 1103515245u + 12345u;
        const std::string word = (state >> 12) % 5 == 0 ? std::to_string((state >> 4) % 1000) + " "
                                                        : kWords[(state >> 16) % 12];
        data.insert(data.end(), word.begin(), word.end());
    }
    data.resize(size);
    return data;
}

// A small archive as a plain writer makes it: records from offset 0, then (maybe) the directory.
FuzzBytes buildArchive(FuzzedDataProvider& input, std::vector<Original>& originals)
{
    FuzzBytes archive;
    struct Central {
        FuzzBytes header;
    };
    std::vector<FuzzBytes> centrals;
    const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(1, 3);
    for (std::size_t index = 0; index < count; ++index) {
        Original original;
        original.name = (input.ConsumeBool() ? "d/" : "") + std::string("f") + std::to_string(index)
            + (input.ConsumeBool() ? ".txt" : ".bin");
        const std::uint8_t kind = input.ConsumeIntegral<std::uint8_t>();
        const std::size_t size = input.ConsumeIntegralInRange<std::size_t>(0, 6000);
        if (kind % 3 == 0)
            original.content = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, 1500));
        else
            original.content = textOf(size, input.ConsumeIntegral<std::uint32_t>());
        const bool deflated = (kind & 0x10) == 0;
        const bool streamed = (kind & 0x20) != 0;
        const int level = 1 + (kind >> 6) * 3;
        const int strategy = (kind & 0x08) ? Z_FIXED : Z_DEFAULT_STRATEGY;
        const FuzzBytes data = deflated ? deflateRaw(original.content, level, strategy) : original.content;
        const std::uint32_t crc = crcOf(original.content);
        const std::uint32_t offset = static_cast<std::uint32_t>(archive.size());
        if (kVerbose)
            std::fprintf(stderr, "entry %s at %u: %zu bytes, %s level %d%s%s, data %zu bytes from %zu\n", original.name.c_str(),
                offset, original.content.size(), deflated ? "deflated" : "stored", level,
                strategy == Z_FIXED ? " fixed" : "", streamed ? " streamed" : "", data.size(),
                offset + 30 + original.name.size());
        const std::uint16_t flags = streamed ? 0x0008 : 0;
        const std::uint16_t method = deflated ? 8 : 0;
        FuzzBytes common;
        put16(common, 20);
        put16(common, flags);
        put16(common, method);
        put16(common, 0x6000);
        put16(common, 0x5A21);
        put32(archive, 0x04034B50);
        archive.insert(archive.end(), common.begin(), common.end());
        put32(archive, streamed ? 0 : crc);
        put32(archive, streamed ? 0 : static_cast<std::uint32_t>(data.size()));
        put32(archive, streamed ? 0 : static_cast<std::uint32_t>(original.content.size()));
        put16(archive, static_cast<std::uint32_t>(original.name.size()));
        put16(archive, 0);
        archive.insert(archive.end(), original.name.begin(), original.name.end());
        archive.insert(archive.end(), data.begin(), data.end());
        if (streamed) {
            put32(archive, 0x08074B50);
            put32(archive, crc);
            put32(archive, static_cast<std::uint32_t>(data.size()));
            put32(archive, static_cast<std::uint32_t>(original.content.size()));
        }
        FuzzBytes central;
        put32(central, 0x02014B50);
        put16(central, 20);
        central.insert(central.end(), common.begin(), common.end());
        put32(central, crc);
        put32(central, static_cast<std::uint32_t>(data.size()));
        put32(central, static_cast<std::uint32_t>(original.content.size()));
        put16(central, static_cast<std::uint32_t>(original.name.size()));
        put32(central, 0);  // extra and comment lengths
        put32(central, 0);  // disk, internal attributes
        put32(central, 0);  // external attributes
        put32(central, offset);
        central.insert(central.end(), original.name.begin(), original.name.end());
        centrals.push_back(std::move(central));
        originals.push_back(std::move(original));
    }
    if (input.ConsumeBool()) {
        const std::uint32_t directoryOffset = static_cast<std::uint32_t>(archive.size());
        for (const FuzzBytes& central : centrals)
            archive.insert(archive.end(), central.begin(), central.end());
        const std::uint32_t directorySize = static_cast<std::uint32_t>(archive.size()) - directoryOffset;
        put32(archive, 0x06054B50);
        put32(archive, 0);
        put16(archive, static_cast<std::uint32_t>(centrals.size()));
        put16(archive, static_cast<std::uint32_t>(centrals.size()));
        put32(archive, directorySize);
        put32(archive, directoryOffset);
        put16(archive, 0);
    }
    return archive;
}

// Damage the salvage can tell apart from content: a cut (the bytes before it are as written), a bad
// sector read as zeros (the fill shows where), a text-mode transfer (undone, or its doubtful bytes
// listed). Flipped bits, bytes taken out or put in decode on unnoticed for a while, so only exact and
// CRC-32-confirmed claims can be judged after them. `changes` counts the places hit (each flipped bit
// one).
bool damage(FuzzedDataProvider& input, FuzzBytes& archive, std::size_t& changes)
{
    ++changes;
    if (archive.empty())
        return true;
    const std::size_t at = input.ConsumeIntegralInRange<std::size_t>(0, archive.size() - 1);
    const int kind = input.ConsumeIntegralInRange<int>(0, 6);
    if (kVerbose)
        std::fprintf(stderr, "damage %d at %zu of %zu\n", kind, at, archive.size());
    bool telling = kind == 2 || kind >= 5;
    switch (kind) {
    case 0: {  // a few flipped bits
        const std::size_t flips = input.ConsumeIntegralInRange<std::size_t>(1, 3);
        changes += flips - 1;
        for (std::size_t flip = 0; flip < flips; ++flip) {
            const std::size_t where = std::min(archive.size() - 1, at + input.ConsumeIntegralInRange<std::size_t>(0, 64));
            const int bit = input.ConsumeIntegralInRange<int>(0, 7);
            archive[where] ^= static_cast<std::uint8_t>(1u << bit);
            if (kVerbose)
                std::fprintf(stderr, "  bit %d of byte %zu\n", bit, where);
        }
        break;
    }
    case 1: {  // a bad sector read as zeros
        const std::size_t from = at / 512 * 512;
        telling = from + 512 <= archive.size();
        std::fill(archive.begin() + static_cast<std::ptrdiff_t>(from),
            archive.begin() + static_cast<std::ptrdiff_t>(std::min(archive.size(), from + 512)), std::uint8_t{0});
        break;
    }
    case 2:  // a cut
        archive.resize(at);
        break;
    case 3:  // bytes taken out
        archive.erase(archive.begin() + static_cast<std::ptrdiff_t>(at),
            archive.begin() + static_cast<std::ptrdiff_t>(std::min(archive.size(), at + input.ConsumeIntegralInRange<std::size_t>(1, 40))));
        break;
    case 4: {  // junk put in
        const FuzzBytes junk = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(1, 40));
        archive.insert(archive.begin() + static_cast<std::ptrdiff_t>(at), junk.begin(), junk.end());
        break;
    }
    case 5: {  // LF -> CR LF
        FuzzBytes sent;
        for (std::uint8_t byte : archive) {
            if (byte == '\n')
                sent.push_back('\r');
            sent.push_back(byte);
        }
        archive = std::move(sent);
        break;
    }
    default: {  // CR LF -> LF
        FuzzBytes sent;
        for (std::size_t index = 0; index < archive.size(); ++index) {
            if (!(archive[index] == '\r' && index + 1 < archive.size() && archive[index + 1] == '\n'))
                sent.push_back(archive[index]);
        }
        archive = std::move(sent);
        break;
    }
    }
    return telling;
}

// The uncompressed bytes of an output entry whose data gives its CRC-32 and size; nothing otherwise.
std::optional<FuzzBytes> contentOf(const FuzzBytes& output, const ZipEntry& entry)
{
    if (entry.dataOffset + entry.compressedSize > output.size() || entry.uncompressedSize > (1u << 24))
        return std::nullopt;
    const FuzzBytes data(output.begin() + static_cast<std::ptrdiff_t>(entry.dataOffset),
        output.begin() + static_cast<std::ptrdiff_t>(entry.dataOffset + entry.compressedSize));
    FuzzBytes content;
    if (entry.method == 0) {
        content = data;
    } else if (entry.method == 8) {
        content.resize(static_cast<std::size_t>(entry.uncompressedSize) + 1);
        z_stream stream{};
        if (inflateInit2(&stream, -15) != Z_OK)
            return std::nullopt;
        stream.next_in = const_cast<Bytef*>(data.data());
        stream.avail_in = static_cast<uInt>(data.size());
        stream.next_out = content.data();
        stream.avail_out = static_cast<uInt>(content.size());
        const int status = inflate(&stream, Z_FINISH);
        content.resize(stream.total_out);
        inflateEnd(&stream);
        if (status != Z_STREAM_END)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (content.size() != entry.uncompressedSize || crcOf(content) != entry.crc32)
        return std::nullopt;
    return content;
}

// Whether every byte of `piece` outside `unknown` equals `original` at `offset` on.
bool knownBytesAt(const FuzzBytes& piece, const std::vector<ByteRange>& unknown, const FuzzBytes& original, std::size_t offset)
{
    std::size_t from = 0;
    auto same = [&](std::size_t begin, std::size_t end) {
        if (begin >= end)
            return true;
        // A known byte past the original's end is wrong.
        if (offset + end > original.size())
            return false;
        const auto differs = std::mismatch(piece.begin() + static_cast<std::ptrdiff_t>(begin),
            piece.begin() + static_cast<std::ptrdiff_t>(end), original.begin() + static_cast<std::ptrdiff_t>(offset + begin));
        if (kVerbose && offset == 0 && differs.first != piece.begin() + static_cast<std::ptrdiff_t>(end))
            std::fprintf(stderr, "  known byte %td differs from the original\n", differs.first - piece.begin());
        return differs.first == piece.begin() + static_cast<std::ptrdiff_t>(end);
    };
    for (const ByteRange& range : unknown) {
        if (!same(from, static_cast<std::size_t>(range.offset)))
            return false;
        from = static_cast<std::size_t>(range.offset + range.size);
    }
    return same(from, piece.size());
}

// Whether the piece's known bytes stand somewhere in `original` (at its start when `atStart`).
bool pieceIsTrue(const FuzzBytes& piece, const std::vector<ByteRange>& unknown, const FuzzBytes& original, bool atStart)
{
    if (atStart)
        return knownBytesAt(piece, unknown, original, 0);
    for (std::size_t offset = 0; offset <= original.size(); ++offset) {
        if (knownBytesAt(piece, unknown, original, offset))
            return true;
    }
    return false;
}

std::string lastPart(const std::string& name)
{
    const std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    std::vector<Original> originals;
    FuzzBytes archive = buildArchive(input, originals);
    const std::size_t damages = input.ConsumeIntegralInRange<std::size_t>(1, 2);
    // Two kinds together may look like neither (a cut file sent as text is no longer seen as sent).
    bool telling = damages == 1;
    std::size_t changes = 0;
    for (std::size_t index = 0; index < damages; ++index)
        telling = damage(input, archive, changes) && telling;
    if (archive.size() < 31)
        return 0;

    FuzzSandbox& sandbox = FuzzSandbox::instance();
    sandbox.reset();
    const std::string sourcePath = sandbox.source() + "/damaged.zip";
    FUZZ_CHECK(writeWholeFile(sourcePath, archive), "cannot write the input");
    auto session = std::make_shared<RepairSession>();
    session->sourcePath = sourcePath;
    SilentHost scanHost;
    RunContext scan = repairContext(scanHost, *session);
    FUZZ_CHECK(scanSingleArchive(scan, *session), "the scan of a readable file failed");
    runFuzzSalvage(*session);
    const FuzzBytes readBytes = readSourceBytes(*session);

    SaveJob job(session, sandbox.destination());
    job.outputPath = sandbox.destination() + "/damaged_fixed.zip";
    SilentHost saveHost;
    RunContext save = saveContext(saveHost, job);
    FUZZ_CHECK(rebuildSingleArchive(save, job), "the save over an unchanged source failed with "
            + (saveHost.keys.empty() ? std::string("no message") : saveHost.keys.front()));
    const SalvagePlan& plan = *session->salvage;
    if (kVerbose) {
        std::fprintf(stderr, "transfer %d, checked %llu, spent %llu, exhausted %d\n", static_cast<int>(plan.transfer),
            static_cast<unsigned long long>(plan.entriesChecked), static_cast<unsigned long long>(plan.workSpent),
            plan.budgetExhausted);
        for (const SalvageItem& item : plan.items) {
            std::fprintf(stderr, "item %s at %llu, data %llu+%llu, in table %d, cut %d\n", item.headerName.c_str(),
                static_cast<unsigned long long>(item.headerOffset), static_cast<unsigned long long>(item.dataOffset),
                static_cast<unsigned long long>(item.dataSize), item.inTable, item.salvage.dataCut);
            for (const SalvagedPiece& piece : item.salvage.pieces) {
                std::fprintf(stderr, "  %s %llu bytes%s, unknown:", salvageMethodName(piece.method),
                    static_cast<unsigned long long>(piece.size), piece.crcConfirmed ? " exact" : "");
                for (const ByteRange& range : piece.unknownRanges)
                    std::fprintf(stderr, " %llu+%llu", static_cast<unsigned long long>(range.offset),
                        static_cast<unsigned long long>(range.size));
                std::fprintf(stderr, "\n");
            }
        }
    }
    checkRepairedArchive(job.outputPath, readBytes, session->entries, {}, &plan);
    session->salvage->removeRestored();
    FUZZ_CHECK(listTree(sandbox.temporary()).empty(), "the restored source was not removed");

    // The truth. The pieces are the archive's last entries, in the plan's order (checked above).
    ZipReadOptions options;
    options.acceptCopiedSourceHeaders = true;
    const ZipReadResult read = readZipFile(job.outputPath, options);
    const FuzzBytes output = readWholeFile(job.outputPath);
    std::vector<std::pair<const SalvageItem*, const SalvagedPiece*>> pieces;
    for (const SalvageItem& item : plan.items) {
        if (item.replacesRecord()) {
            for (const SalvagedPiece& piece : item.salvage.pieces)
                pieces.emplace_back(&item, &piece);
        }
    }
    const std::size_t copiedCount = read.archive.entries.size() - pieces.size();
    for (std::size_t index = 0; index < read.archive.entries.size(); ++index) {
        const ZipEntry& entry = read.archive.entries[index];
        const std::string name = entry.nameText();
        const std::optional<FuzzBytes> content = contentOf(output, entry);
        // A damaged name may read as another original's, so an entry is judged against every original
        // its name could be: true when it is the content of one of them.
        const bool originalName = std::any_of(originals.begin(), originals.end(), [&](const Original& original) {
            return name == original.name || name == "#Lost Files/" + lastPart(original.name);
        });
        if (index < copiedCount) {
            // A copied entry that reads as sound under an original's name is an original's content,
            // where one place was hit. Two may leave a stream that still decodes to its size and a
            // descriptor hit in one value: the likelier story, one hit in the descriptor, is taken.
            if (content && originalName && changes == 1) {
                if (kVerbose) {
                    for (const Original& original : originals) {
                        const auto differs = std::mismatch(content->begin(), content->end(), original.content.begin(), original.content.end());
                        std::fprintf(stderr, "copied %s: %zu bytes, original %s %zu bytes, first difference at %td\n", name.c_str(),
                            content->size(), original.name.c_str(), original.content.size(), differs.first - content->begin());
                    }
                }
                FUZZ_CHECK(std::any_of(originals.begin(), originals.end(),
                               [&](const Original& original) { return *content == original.content; }),
                    "copied entry \"" + name + "\" gives its CRC-32 but is no original's content");
            }
            continue;
        }
        const SalvageItem& item = *pieces[index - copiedCount].first;
        const SalvagedPiece& piece = *pieces[index - copiedCount].second;
        FUZZ_CHECK(content.has_value(), "salvaged entry \"" + name + "\" does not give its CRC-32 and size");
        const bool fromOriginal = std::any_of(originals.begin(), originals.end(),
            [&](const Original& original) { return item.headerName == original.name; });
        if (!fromOriginal)
            continue;
        const std::string where = "salvaged entry \"" + name + "\" (" + salvageMethodName(piece.method) + ")";
        // A stored entry without sizes in its header runs on to whatever follows it (its descriptor's
        // bytes, the directory) when its end cannot be found: nothing tells those bytes from data.
        const bool storedUnsized = item.entry.method == 0 && item.entry.uncompressedSize == 0;
        if (piece.crcConfirmed) {
            FUZZ_CHECK(std::any_of(originals.begin(), originals.end(),
                           [&](const Original& original) { return *content == original.content; }),
                where + " claims to be exact but is no original's content");
        } else if (telling && !storedUnsized) {
            FUZZ_CHECK(std::any_of(originals.begin(), originals.end(),
                           [&](const Original& original) {
                               return pieceIsTrue(*content, piece.unknownRanges, original.content,
                                   piece.method == SalvageMethod::Prefix);
                           }),
                where + ": a byte it claims known is no original's");
        }
    }
    return 0;
}
