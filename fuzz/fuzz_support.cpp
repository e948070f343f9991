/*
 * Runs the salvage stage and judges repaired archives for the fuzz targets, aborting the process
 * at the first broken rule. The paths used by the stage come from one sandbox object, created on
 * first use, which also points TMPDIR at its own folder, so it has to exist before temporary files
 * are made. The salvage check gives the session a fresh plan, runs the stage, then inspects both
 * the plan and the temporary folder, which must hold nothing from before. The archive check reads
 * the output back and walks output entries, table entries and source bytes side by side, each
 * moving only forward.
 */
#include "fuzz/fuzz_support.h"

#include "run/run_context.h"
#include "salvage/salvage_plan.h"
#include "tests/support/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string_view>
#include <unistd.h>

namespace fs = std::filesystem;

void fuzzFailure(const std::string& what)
{
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what.c_str());
    // abort() need not flush stdio buffers, so the text is pushed out first.
    std::fflush(stderr);
    // SIGABRT skips the atexit handlers, so removeSandbox does not run and the folder stays on
    // disk.
    std::abort();
}

MessageAnswer SilentHost::showMessage(const MessageSpec& message)
{
    // Keys are kept in call order; runFuzzSalvage reports the first one as the cause of a failure.
    keys.emplace_back(message.textKey);
    // A question is answered Yes and any other icon Ok, at once, so a run never waits for input.
    return message.icon == MessageIcon::Question ? MessageAnswer::Yes : MessageAnswer::Ok;
}

namespace {

void removeSandbox()
{
    std::error_code ignored;
    // The error_code overload reports instead of throwing; an exception leaving an exit handler
    // would end in std::terminate.
    fs::remove_all(FuzzSandbox::instance().root(), ignored);
}

void emptyFolder(const std::string& folder)
{
    std::error_code ignored;
    // The folder itself goes too and is made again, which clears content of any depth. Errors are
    // dropped here, so a failure shows only when a later step uses the folder.
    fs::remove_all(folder, ignored);
    fs::create_directories(folder, ignored);
}

// The parent key of a name by the naming rule, written here from the rule's text: up to and including
// the only "/" (unless it is the last byte: no parent needed), else up to and including the
// second-to-last "/". Empty when no parent is needed.
std::string parentOf(const std::string& name)
{
    std::vector<std::size_t> slashes;
    for (std::size_t at = 0; at < name.size(); ++at) {
        if (name[at] == '/')
            slashes.push_back(at);
    }
    if (slashes.empty())
        return {};
    // With one slash, "a/b.txt" gives "a/", while the folder "a/" ends on its slash and needs no
    // parent.
    if (slashes.size() == 1)
        return slashes[0] + 1 == name.size() ? std::string() : name.substr(0, slashes[0] + 1);
    // In "a/b/c.txt" the slashes stand at 1 and 3, so the result is "a/", not "a/b/"; the folder
    // "a/b/" gives "a/" as well.
    return name.substr(0, slashes[slashes.size() - 2] + 1);
}

std::string lostName(const std::string& name)
{
    std::size_t last = name.rfind('/');
    // "docs/a.txt" becomes "#Lost Files/a.txt"; a name without a slash is kept whole behind the
    // prefix.
    return "#Lost Files/" + name.substr(last == std::string::npos ? 0 : last + 1);
}

std::string printable(std::string_view name)
{
    std::string shown;
    // The unsigned type keeps bytes from 0x80 up positive; a negative char would be sign-extended
    // and print as more than two hex digits.
    for (unsigned char c : name) {
        if (c >= 0x20 && c < 0x7F) {
            shown += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            shown += hex;
        }
    }
    return shown;
}

} // namespace

FuzzSandbox& FuzzSandbox::instance()
{
    // Never destroyed, so that the exit handler that removes the folder can still read its path.
    static FuzzSandbox* sandbox = new FuzzSandbox;
    return *sandbox;
}

FuzzSandbox::FuzzSandbox()
{
    const char* chosen = std::getenv("ZOLVEX_FUZZ_TMP");
    std::string base = chosen && *chosen ? chosen
        : fs::is_directory("/dev/shm")    ? "/dev/shm"
                                          : fs::temp_directory_path().string();
    // mkdtemp overwrites the six X in place, so the pattern is copied into a writable buffer that
    // ends with a zero byte.
    std::string pattern = base + "/zolvex-fuzz-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!::mkdtemp(name.data()))
        fuzzFailure("cannot make the sandbox folder under " + base);
    m_root = name.data();
    m_source = m_root + "/source";
    m_destination = m_root + "/destination";
    m_temporary = m_root + "/tmp";
    // The system's temporary folder, for what the engine puts there (a restored source).
    ::setenv("TMPDIR", m_temporary.c_str(), 1);
    // The three folders do not exist yet; reset() creates them, since emptying a folder ends with
    // making it.
    reset();
    // Registered once the folders exist. The handler calls instance() again, which by then returns
    // the finished object.
    std::atexit(removeSandbox);
}

void FuzzSandbox::reset()
{
    emptyFolder(m_source);
    emptyFolder(m_destination);
    emptyFolder(m_temporary);
}

bool writeWholeFile(const std::string& path, std::span<const std::uint8_t> bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open or write leaves the stream in a failed state that later calls keep, so this
    // one test after the flush covers all steps.
    return static_cast<bool>(out.flush());
}

FuzzBytes readWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty result, the same as an empty file; callers
    // cannot tell the two apart.
    return FuzzBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> listTree(const std::string& folder)
{
    std::vector<std::string> paths;
    std::error_code error;
    // A missing folder gives an empty list. An error on the way ends the walk, and the paths found
    // so far are returned.
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        std::string relative = fs::relative(it->path(), folder).string();
        // A link to a folder gets no slash, because the walk does not descend into it.
        if (it->is_directory() && !it->is_symlink())
            relative += '/';
        paths.push_back(relative);
    }
    // Directory iteration has no fixed order; sorting makes two lists comparable.
    std::sort(paths.begin(), paths.end());
    return paths;
}

void runFuzzSalvage(RepairSession& session)
{
    // Any plan of an earlier run is replaced, and the budget is set before the stage starts.
    session.salvage = std::make_shared<SalvagePlan>();
    session.salvage->baseUnits = kFuzzSalvageBaseUnits;
    SilentHost host;
    RunContext run = repairContext(host, session);
    // The macro evaluates its condition once, so the stage runs exactly once here.
    FUZZ_CHECK(runSalvageStage(run, session), "the salvage stage over a readable source failed with "
            + (host.keys.empty() ? std::string("no message") : host.keys.front()));
    // The message is built only when the condition fails, so front() is reached only when there is
    // a key.
    FUZZ_CHECK(host.keys.empty(), "the salvage stage showed " + host.keys.front());
    const SalvagePlan& plan = *session.salvage;
    FUZZ_CHECK(plan.current(session.entries), "the salvage plan does not belong to the table it was made over");
    // Either both paths are empty or both are set; the plan and the session must tell the same
    // story.
    FUZZ_CHECK(plan.restoredPath.empty() == session.restoredSourcePath.empty(), "restored source and plan disagree");
    const FuzzSandbox& sandbox = FuzzSandbox::instance();
    const std::vector<std::string> inTmp = listTree(sandbox.temporary());
    if (plan.restoredPath.empty()) {
        // Without a restored source the folder must be empty, which holds only if the caller reset
        // the sandbox before this run.
        FUZZ_CHECK(inTmp.empty(), "the salvage left a file in the temporary folder");
    } else {
        FUZZ_CHECK(fs::path(plan.restoredPath).parent_path() == fs::path(sandbox.temporary()) && !inTmp.empty(),
            "the restored source " + plan.restoredPath + " is not in the temporary folder");
    }
    for (const SalvageItem& item : plan.items) {
        const std::string where = "salvage item at " + std::to_string(item.headerOffset) + " \"" + printable(item.headerName) + "\"";
        for (const SalvagedPiece& piece : item.salvage.pieces) {
            // The end of the previous range. Ranges must be non-empty, ascending and free of
            // overlap, though they may touch: in a piece of 100 bytes, offset 10 size 5 may be
            // followed by offset 15, but offset 12 fails.
            std::uint64_t from = 0;
            for (const ByteRange& range : piece.unknownRanges) {
                FUZZ_CHECK(range.size > 0 && range.offset >= from && range.offset + range.size <= piece.size,
                    where + ": unknown ranges out of order or outside the piece");
                from = range.offset + range.size;
            }
            if (piece.crcConfirmed) {
                // A confirmed CRC-32 speaks for the whole entry, so there can be no second piece
                // and no unknown byte.
                FUZZ_CHECK(item.salvage.pieces.size() == 1 && piece.unknownRanges.empty(),
                    where + ": an exact piece that is not the whole entry");
                // The XOR leaves the differing bits and popcount counts them: 0x0F against 0x0E
                // differs in one bit and passes, 0x0F against 0x0C in two and fails.
                FUZZ_CHECK(std::popcount(piece.crc32 ^ item.entry.crc32) <= 1 && piece.size == item.entry.uncompressedSize,
                    where + ": an exact piece without the recorded CRC-32 and size");
            }
        }
    }
}

FuzzBytes readSourceBytes(const RepairSession& session)
{
    // Without parts a single file holds all the bytes, and the session says which one to read.
    if (!session.salvage || session.salvage->restoredParts.empty())
        return readWholeFile(session.readPath());
    FuzzBytes joined;
    for (const std::string& part : session.salvage->restoredParts) {
        const FuzzBytes bytes = readWholeFile(part);
        joined.insert(joined.end(), bytes.begin(), bytes.end());
    }
    return joined;
}

std::vector<std::string> restoredFiles(const RepairSession& session)
{
    std::vector<std::string> files;
    if (!session.salvage || session.salvage->restoredPath.empty())
        return files;
    const std::string& root = FuzzSandbox::instance().root();
    const auto relative = [&](const std::string& path) { return fs::relative(path, root).string(); };
    const SalvagePlan& plan = *session.salvage;
    // With parts the restored path is a folder, so it gets the "/" that listTree puts on folders.
    // The parts follow in the plan's order, which need not be the sorted order of listTree.
    files.push_back(relative(plan.restoredPath) + (plan.restoredParts.empty() ? "" : "/"));
    for (const std::string& part : plan.restoredParts)
        files.push_back(relative(part));
    return files;
}

namespace {

// The data of the output entry `entry`, inflated or as stored: exactly its sizes and CRC-32.
bool dataMatches(const FuzzBytes& output, const ZipEntry& entry)
{
    // The range is checked before the pointer is formed, so nothing past the output is read.
    if (entry.dataOffset + entry.compressedSize > output.size())
        return false;
    const std::uint8_t* data = output.data() + entry.dataOffset;
    // Stored data is its own content: both sizes must agree and the CRC-32 is taken over the bytes
    // as they lie.
    if (entry.method == 0) {
        return entry.compressedSize == entry.uncompressedSize
            && ::crc32(0, data, static_cast<uInt>(entry.compressedSize)) == entry.crc32;
    }
    if (entry.method != 8)
        return false;
    z_stream stream{};
    // Negative window bits select raw deflate, which is what ZIP entries hold: no zlib header or
    // trailer, with a window of up to 32 KB.
    if (inflateInit2(&stream, -15) != Z_OK)
        return false;
    // zlib declares the input pointer non-const by default but does not write through it.
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(entry.compressedSize);
    std::vector<std::uint8_t> out(64 * 1024);
    uLong crc = ::crc32(0, nullptr, 0);
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        status = inflate(&stream, Z_NO_FLUSH);
        // Only the bytes produced in this round are counted: the buffer size less what inflate
        // left unused.
        crc = ::crc32(crc, out.data(), static_cast<uInt>(out.size() - stream.avail_out));
        if (status == Z_BUF_ERROR && stream.avail_in == 0)
            break;
    }
    // Asking for no input left over rejects an entry whose compressed size reaches past the end of
    // its deflate stream. The stream's totals are read before inflateEnd releases it.
    const bool ok = status == Z_STREAM_END && stream.avail_in == 0 && stream.total_out == entry.uncompressedSize
        && crc == entry.crc32;
    inflateEnd(&stream);
    return ok;
}

} // namespace

void checkRepairedArchive(const std::string& outputPath, std::span<const std::uint8_t> sourceBytes,
    const RecoveredEntryTable& table, const std::vector<std::string>& leftOut, const SalvagePlan* plan)
{
    // The salvaged pieces, written after the copied records, and the table entries they replace: the
    // writer leaves out the record a piece replaces; which of two entries of the same name and CRC-32
    // that was, the table cannot say, so either may be passed over.
    struct Piece {
        const SalvageItem* item;
        const SalvagedPiece* piece;
    };
    std::vector<Piece> pieces;
    // A plan made over another table says nothing about this one. Without it no pieces are
    // expected and every output entry is checked as a copied record.
    if (plan && !plan->current(table))
        plan = nullptr;
    std::vector<const SalvageItem*> replaced;
    if (plan) {
        for (const SalvageItem& item : plan->items) {
            if (!item.replacesRecord())
                continue;
            // Only an item listed in the table has a table entry to pass over; the pieces of the
            // others are still expected in the output.
            if (item.inTable)
                replaced.push_back(&item);
            for (const SalvagedPiece& piece : item.salvage.pieces)
                pieces.push_back({&item, &piece});
        }
    }
    // Takes the replaced item that may stand for table entry `entry`.
    const auto takeReplaced = [&](const RecoveredEntryView& entry) {
        auto match = std::find_if(replaced.begin(), replaced.end(),
            [&](const SalvageItem* item) { return item->tableName == entry.name && item->tableCrc32 == entry.crc32; });
        if (match == replaced.end())
            return false;
        // Each item stands for one table entry only, so two entries with equal name and CRC-32
        // need two items. Items never taken are reported at the end.
        replaced.erase(match);
        return true;
    };

    // Local headers are copied as they stand, damaged extra fields and inconsistent facts included.
    ZipReadOptions options;
    options.acceptCopiedSourceHeaders = true;
    ZipReadResult read = readZipFile(outputPath, options);
    FUZZ_CHECK(read.ok(), "the repaired archive is not well-formed: " + read.error);
    const FuzzBytes output = readWholeFile(outputPath);
    const std::size_t outputCount = read.archive.entries.size();
    // Must come before the subtraction, which is unsigned and would wrap to a huge count.
    FUZZ_CHECK(outputCount >= pieces.size(), "the repaired archive holds fewer entries than the salvaged pieces");
    // With 10 output entries and 3 pieces, entries 0 to 6 are copied records and 7 to 9 are
    // pieces; entry 8 is compared with pieces[1].
    const std::size_t copiedCount = outputCount - pieces.size();
    for (std::size_t index = copiedCount; index < outputCount; ++index) {
        const ZipEntry& entry = read.archive.entries[index];
        const Piece& expected = pieces[index - copiedCount];
        const std::string where = "salvaged output entry " + std::to_string(index) + " \"" + printable(entry.nameText()) + "\"";
        const std::string name = entry.nameText();
        // rfind with position 0 tests only the start of the name, so it works as a prefix test.
        FUZZ_CHECK(expected.item->salvage.exact() ? name == expected.item->headerName
                                                  : name.rfind(kSalvagedFilesPrefix, 0) == 0,
            where + ": not the header's name (exact) or under #Salvaged Files/");
        FUZZ_CHECK(entry.crc32 == expected.piece->crc32 && entry.uncompressedSize == expected.piece->size,
            where + ": CRC-32 or size differ from the plan's piece");
        // The recorded values matched the plan above; this ties the actual data to them, and so to
        // the plan.
        FUZZ_CHECK(dataMatches(output, entry), where + ": its data does not give its CRC-32 and size");
    }

    // Names of the table entries passed so far, including those left out or replaced, because a
    // folder missing from the output still counts as a parent known to the table.
    std::set<std::string> namesSoFar;
    std::size_t tableIndex = 0;
    std::uint64_t sourceFrom = 0;
    for (std::size_t index = 0; index < copiedCount; ++index) {
        const ZipEntry& entry = read.archive.entries[index];
        const std::string name = entry.nameText();
        const std::string where = "output entry " + std::to_string(index) + " \"" + printable(name) + "\"";
        const std::string parent = parentOf(name);
        const bool parentFound = parent.empty() || namesSoFar.count(parent) != 0;
        // Table entries the writer left out for want of bytes are skipped in the table.
        while (tableIndex < table.count()
            && std::find(leftOut.begin(), leftOut.end(), table.at(tableIndex).name) != leftOut.end()) {
            namesSoFar.insert(std::string(table.at(tableIndex).name));
            ++tableIndex;
        }
        // With "a/" unseen, "a/b/" lands here: the table position stays and its name is not
        // remembered, so a later "a/b/c/d.txt" is still expected as a lost file.
        if (!parentFound && !name.empty() && name.back() == '/') {
            // A folder entry passed over by the scan for want of its parent: written, not in the table.
        } else {
            // The output keeps the original name while the table lists the lost one: "x/y.txt"
            // without "x/" is looked up as "#Lost Files/y.txt".
            const std::string expectedName = parentFound ? name : lostName(name);
            // A table entry a salvaged piece replaces is passed over, unless it is this entry's twin.
            while (tableIndex < table.count()) {
                const RecoveredEntryView next = table.at(tableIndex);
                const bool same = next.name == expectedName && next.crc32 == entry.crc32
                    && next.compressedSize == entry.compressedSize && next.uncompressedSize == entry.uncompressedSize;
                // An exact match is tested first, so that an entry present in the output does not
                // use up a replaced item of the same name and CRC-32.
                if (same || !takeReplaced(next))
                    break;
                namesSoFar.insert(std::string(next.name));
                ++tableIndex;
            }
            FUZZ_CHECK(tableIndex < table.count(), where + " is not in the table (table has "
                    + std::to_string(table.count()) + " entries)");
            const RecoveredEntryView expected = table.at(tableIndex);
            FUZZ_CHECK(expected.name == expectedName,
                where + " stands where the table has \"" + printable(expected.name) + "\"");
            FUZZ_CHECK(expected.crc32 == entry.crc32 && expected.compressedSize == entry.compressedSize
                    && expected.uncompressedSize == entry.uncompressedSize,
                where + ": CRC-32 or sizes differ from the table's");
            namesSoFar.insert(std::string(expected.name));
            ++tableIndex;
        }
        // The local record is a stretch of the source, copied byte for byte, after the previous one. The
        // writer may correct the header's method, CRC-32, sizes and name and extra-field lengths, write
        // an extra field's unreadable tail as zeros, and write a descriptor in place of a damaged or
        // missing one; the reader has checked those against the central record.
        FUZZ_CHECK(entry.localHeaderOffset + entry.recordSize <= output.size(), where + ": record past the end");
        // The descriptor is left out of the comparison because the writer may have made it anew;
        // header, name, extra field and data remain.
        const std::uint64_t copiedSize = entry.recordSize - entry.descriptorSize;
        const auto recordBegin = output.begin() + static_cast<std::ptrdiff_t>(entry.localHeaderOffset);
        FUZZ_CHECK(sourceFrom <= sourceBytes.size(), where + ": source order lost");
        const auto copiedAt = [&](std::uint64_t at) {
            const auto same = [&](std::uint64_t begin, std::uint64_t end) {
                return std::equal(recordBegin + static_cast<std::ptrdiff_t>(begin),
                    recordBegin + static_cast<std::ptrdiff_t>(end),
                    sourceBytes.begin() + static_cast<std::ptrdiff_t>(at + begin));
            };
            // Method at 8, time and date at 10, CRC-32 and sizes at 14 up to 26, the lengths up to 30.
            if (copiedSize < 30)
                return same(0, copiedSize);
            // Offsets come from the output's own header: a name of 5 bytes puts the extra field at
            // 35, and 4 extra bytes end it at 39. The end is capped at the copied size.
            const std::uint64_t extraBegin = 30 + (recordBegin[26] | (recordBegin[27] << 8));
            const std::uint64_t extraEnd = std::min<std::uint64_t>(extraBegin + (recordBegin[28] | (recordBegin[29] << 8)), copiedSize);
            // Bytes 8 to 9 and 14 to 29 are skipped, as the writer may correct them. The name is
            // compared only after its end is known to lie inside the record.
            if (!same(0, 8) || !same(10, 14) || extraBegin > copiedSize || !same(30, extraBegin) || !same(extraEnd, copiedSize))
                return false;
            // The extra field: the source's, or the source's up to a point and zeros from there.
            std::uint64_t differs = extraBegin;
            while (differs < extraEnd && recordBegin[static_cast<std::ptrdiff_t>(differs)]
                       == sourceBytes[static_cast<std::size_t>(at + differs)])
                ++differs;
            // When the whole extra field equals the source, this range is empty and the test
            // holds.
            return std::all_of(recordBegin + static_cast<std::ptrdiff_t>(differs),
                recordBegin + static_cast<std::ptrdiff_t>(extraEnd), [](std::uint8_t b) { return b == 0; });
        };
        // The search starts behind the previous record and moves one byte at a time, which steps
        // over damage, descriptors and records that were not copied.
        std::uint64_t at = sourceFrom;
        while (at + copiedSize <= sourceBytes.size() && !copiedAt(at))
            ++at;
        FUZZ_CHECK(at + copiedSize <= sourceBytes.size(),
            where + ": its local record is not a copy of source bytes after the previous record's");
        // The next record has to begin at or after this point, so two output records can neither
        // share source bytes nor swap places.
        sourceFrom = at + copiedSize;
    }
    // Table entries after the last copied record must all be explained. Names left out are tested
    // first, so they do not use up a replaced item.
    while (tableIndex < table.count()
        && (std::find(leftOut.begin(), leftOut.end(), table.at(tableIndex).name) != leftOut.end()
            || takeReplaced(table.at(tableIndex))))
        ++tableIndex;
    FUZZ_CHECK(replaced.empty(), "a salvaged item of the table replaced no table entry");
    // The index may equal the count when this text is built for other conditions, so the name is
    // read only inside the table.
    FUZZ_CHECK(tableIndex == table.count(), "the table's entry " + std::to_string(tableIndex) + " \""
            + (tableIndex < table.count() ? printable(table.at(tableIndex).name) : std::string()) + "\" and "
            + std::to_string(table.count() - tableIndex) + " more are missing from the output");
}
