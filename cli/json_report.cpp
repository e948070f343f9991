/*
 * Gathers what a scan found in a source and writes it, with the run's outcome, as one JSON
 * document appended to a string. sourceWalkOf supplies the entries and rejected headers from the
 * scan's record when that still fits the source, and otherwise reads the source again.
 * appendJsonReport then writes the sections in a fixed order; the optional ones end with a comma,
 * and the counts come last and close the object. The entry list may be handed to a spill callback
 * in portions, so text once appended must not be revisited.
 */
#include "cli/json_report.h"

#include "salvage/salvage_plan.h"

#include "platform/file.h"
#include "platform/text.h"
#include "scan/entry_table.h"
#include "scan/entry_walker.h"
#include "scan/repair_session.h"
#include "scan/split_scan.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace {

std::string number(std::uint64_t value)
{
    return std::to_string(value);
}

// Quoted, eight lower-case hex digits.
std::string crcText(std::uint32_t crc)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    // Starts as ten quotes, of which the first and last remain. The loop fills positions 8 down to
    // 1 from the lowest digit up, so leading zeros are kept: 0xABCD gives "0000abcd".
    std::string text(10, '"');
    for (int digit = 0; digit < 8; ++digit)
        text[static_cast<std::size_t>(8 - digit)] = kDigits[(crc >> (4 * digit)) & 0x0F];
    return text;
}

// The result goes into the document between quotes without escaping, as do the other fixed names
// here, so a new name must contain no quote, backslash or control character.
const char* outcomeName(ReportOutcome outcome)
{
    switch (outcome) {
    case ReportOutcome::Written:
        return "written";
    case ReportOutcome::Listed:
        return "listed";
    case ReportOutcome::Failed:
        return "failed";
    }
    return "failed";
}

// A name: its text for people and its bytes for scripts that must find the entry again exactly.
std::string nameFields(const std::string& bytes)
{
    return "\"name\": " + jsonString(displayText(bytes)) + ", \"nameHex\": \"" + hexBytes(bytes) + "\"";
}

// The switch has no default, so a compiler can warn when a new kind lacks a name; the return after
// it covers a value outside the enumeration.
const char* kindName(EntryKind kind)
{
    switch (kind) {
    case EntryKind::Kept:
        return "kept";
    case EntryKind::LostFile:
        return "lost";
    case EntryKind::ParentlessFolder:
        return "folder-without-parent";
    }
    return "kept";
}

// The entry lines are most of a report of many entries: their fields go straight into `out`, and a
// name of printable ASCII other than quote and backslash, which displayText and jsonString leave as
// it is, is copied as it is.
void appendNameText(std::string& out, std::string_view bytes)
{
    // Bytes from 0x80 up fail this test whether char is signed or not: as negative values they are
    // below 0x20, as positive ones above 0x7E. They take the slower path through displayText.
    const bool plain = std::all_of(bytes.begin(), bytes.end(), [](char c) {
        return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
    });
    if (!plain) {
        out += jsonString(displayText(bytes));
        return;
    }
    out += '"';
    out += bytes;
    out += '"';
}

// Grows the string once and then writes the digits in place, two for each byte, high half first:
// the bytes "PK" become 504b.
void appendHex(std::string& out, std::string_view bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::size_t at = out.size();
    out.resize(at + 2 * bytes.size());
    for (char c : bytes) {
        // Without the cast a byte from 0x80 up could be negative, and the shift below would give
        // an index before the table.
        auto byte = static_cast<unsigned char>(c);
        out[at++] = kDigits[byte >> 4];
        out[at++] = kDigits[byte & 0x0F];
    }
}

void appendNumber(std::string& out, std::uint64_t value)
{
    // The largest 64-bit value, 18446744073709551615, has exactly 20 digits, so to_chars cannot
    // run out of room. It writes no terminating zero; the pointer it returns marks the end for
    // append.
    char digits[20];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// The document's text handed to a spill at a time.
constexpr std::size_t kSpillBytes = 1 << 20;

// Writes the entries one to a line, in walk order. The comma goes before every entry but the
// first, so the loop needs no knowledge of which entry is last, and an empty list closes on the
// same line.
void appendEntries(std::string& out, const std::vector<FoundEntry>& entries, const JsonSpill& spill)
{
    out += "  \"entries\": [";
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const FoundEntry& entry = entries[index];
        const bool lost = entry.kind == EntryKind::LostFile;
        out += index == 0 ? "\n" : ",\n";
        out += "    {\"name\": ";
        appendNameText(out, entry.name);
        out += ", \"nameHex\": \"";
        appendHex(out, entry.name);
        out += "\", \"archiveNameHex\": \"";
        // The name in the archive's own header is given as hex only. It differs from the name
        // above for a lost file, which is listed under the name chosen for it.
        appendHex(out, entry.archiveName);
        out += "\", \"kind\": \"";
        out += kindName(entry.kind);
        out += "\", \"compressedSize\": ";
        appendNumber(out, entry.compressedSize);
        out += ", \"uncompressedSize\": ";
        appendNumber(out, entry.uncompressedSize);
        out += ", \"crc32\": ";
        out += crcText(entry.crc32);
        out += ", \"lost\": ";
        out += lost ? "true" : "false";
        out += ", \"evidence\": \"";
        out += delimiterName(entry.delimiter);
        out += "\"}";
        // Tested after a whole entry, so a portion can exceed the limit by part of one entry but
        // never ends inside one. The callback must take the text out of the string: if it stayed,
        // the next entry would hand it over again. What follows the last spill remains in the
        // string for the caller.
        if (spill && out.size() >= kSpillBytes)
            spill(out);
    }
    out += entries.empty() ? "],\n" : "\n  ],\n";
}

// The entry `walked` with its names kept in `names`: once when the table's name is the header's (a kept
// entry, a parentless folder), twice for a lost file.
FoundEntry foundEntryOf(const WalkedEntry& walked, std::deque<std::string>& names)
{
    FoundEntry found;
    found.kind = walked.decision.kind;
    // The walker's name is stored before anything refers to it, as the record is filled anew for
    // the next entry. A deque leaves its existing strings where they are when it grows at the end,
    // so references to earlier names hold; a vector would move them.
    found.archiveName = names.emplace_back(walked.name);
    found.name = found.kind == EntryKind::LostFile ? std::string_view(names.emplace_back(walked.decision.storedName))
                                                   : found.archiveName;
    found.compressedSize = walked.compressedSize;
    found.uncompressedSize = walked.uncompressedSize;
    found.crc32 = walked.crc32;
    found.delimiter = walked.delimiter;
    return found;
}

// Lists the headers that the walk turned down, each with its offset and the rule it broke. The
// part is given only for split sources; for a single file the name is empty and the offset alone
// identifies the place.
void appendRejections(std::string& out, const std::vector<RejectedHeader>& rejections)
{
    out += "  \"rejectedHeaders\": [";
    for (std::size_t index = 0; index < rejections.size(); ++index) {
        const RejectedHeader& rejected = rejections[index];
        out += index == 0 ? "\n" : ",\n";
        out += "    {";
        if (!rejected.part.empty())
            out += "\"part\": " + jsonString(displayText(rejected.part)) + ", ";
        out += "\"offset\": " + number(rejected.headerOffset) + ", \"rule\": \""
            + headerRejectionRule(rejected.rejection) + "\"}";
    }
    out += rejections.empty() ? "],\n" : "\n  ],\n";
}

// Writes the result of checking the archive that was written. The totals come from the statuses:
// of 10 entries with 2 not checked, 1 CRC mismatch and 1 data error, the report says 8 checked, 2
// mismatches and 2 not checked.
void appendVerify(std::string& out, const VerifyReport& verify)
{
    out += "  \"verify\": {\"readable\": ";
    out += verify.readable ? "true" : "false";
    if (!verify.readable)
        out += ", \"problem\": " + jsonString(verify.problem);
    out += ", \"passed\": ";
    out += verify.passed() ? "true" : "false";
    out += ", \"checked\": " + number(verify.entries.size() - verify.countOf(VerifyStatus::NotChecked));
    out += ", \"mismatches\": "
        + number(verify.countOf(VerifyStatus::CrcMismatch) + verify.countOf(VerifyStatus::DataError));
    out += ", \"notChecked\": " + number(verify.countOf(VerifyStatus::NotChecked)) + ", \"entries\": [";
    for (std::size_t index = 0; index < verify.entries.size(); ++index) {
        const VerifiedEntry& entry = verify.entries[index];
        out += index == 0 ? "\n" : ",\n";
        out += "    {" + nameFields(entry.name) + ", \"method\": " + number(entry.method) + ", \"status\": \""
            + verifyStatusName(entry.status) + "\", \"crc32\": " + crcText(entry.recordedCrc32);
        // The computed CRC-32 is given only for a mismatch. An entry with a data error counts
        // among the mismatches above but has no such field, so a reader must expect it to be
        // absent.
        if (entry.status == VerifyStatus::CrcMismatch)
            out += ", \"actualCrc32\": " + crcText(entry.actualCrc32);
        if (entry.status == VerifyStatus::NotChecked)
            out += std::string(", \"reason\": \"") + notCheckedReasonName(entry) + "\"";
        out += "}";
    }
    out += verify.entries.empty() ? "]},\n" : "\n  ]},\n";
}

// None leaves the switch and shares the final return with values outside the enumeration, so the
// report has a string here in every case.
const char* transferDamageName(TransferDamage damage)
{
    switch (damage) {
    case TransferDamage::LfToCrLf:
        return "lf-to-crlf";
    case TransferDamage::CrLfToLf:
        return "crlf-to-lf";
    case TransferDamage::None:
        break;
    }
    return "none";
}

// What the salvage gave back: per damaged entry its pieces with bytes, unknown ranges, method and
// whether the CRC-32 confirms them.
void appendSalvage(std::string& out, const SalvagePlan& salvagePlan)
{
    out += "  \"salvage\": {\"transferDamage\": \"" + std::string(transferDamageName(salvagePlan.transfer))
        + "\", \"entriesChecked\": " + number(salvagePlan.entriesChecked) + ", \"budgetExhausted\": "
        + (salvagePlan.budgetExhausted ? "true" : "false") + ", \"damagedEntries\": [";
    for (std::size_t index = 0; index < salvagePlan.items.size(); ++index) {
        const SalvageItem& item = salvagePlan.items[index];
        const EntrySalvage& salvage = item.salvage;
        out += index == 0 ? "\n" : ",\n";
        out += "    {" + nameFields(item.headerName);
        if (!item.partPath.empty())
            out += ", \"part\": " + jsonString(displayText(fileNameOf(item.partPath)));
        // For a split source the offset is counted within the part named just before it; otherwise
        // it is the offset in the single file.
        out += ", \"headerOffset\": " + number(item.partPath.empty() ? item.headerOffset : item.partOffset)
            + ", \"method\": " + number(item.entry.method) + ", \"salvageable\": "
            + (salvage.salvageable ? "true" : "false");
        // Encryption is named first, even if the method would be an obstacle too; every other
        // entry that cannot be salvaged gets "method".
        if (!salvage.salvageable)
            out += std::string(", \"reason\": \"") + (item.entry.encrypted ? "encrypted" : "method") + "\"";
        // Present only when the salvage settled on a single changed bit; the two flags and the
        // byte and bit numbers are passed on as the salvage recorded them.
        if (salvage.bitFix) {
            out += std::string(", \"bitFix\": {\"inCrcField\": ") + (salvage.bitFix->inCrcField ? "true" : "false")
                + ", \"inOutput\": " + (salvage.bitFix->inOutput ? "true" : "false")
                + ", \"byte\": " + number(salvage.bitFix->byteOffset) + ", \"bit\": "
                + number(static_cast<std::uint64_t>(salvage.bitFix->bit)) + "}";
        }
        out += ", \"pieces\": [";
        // One damaged entry can yield several pieces, each stored under a name of its own that
        // depends on its index, so the index must stay the piece's position in the list.
        for (std::size_t p = 0; p < salvage.pieces.size(); ++p) {
            const SalvagedPiece& piece = salvage.pieces[p];
            out += p == 0 ? "" : ", ";
            out += "{\"storedAs\": " + jsonString(displayText(item.storedName(p))) + ", \"method\": \""
                + salvageMethodName(piece.method) + "\", \"bytes\": " + number(piece.size) + ", \"crc32\": "
                + crcText(piece.crc32) + ", \"crcConfirmed\": " + (piece.crcConfirmed ? "true" : "false")
                + ", \"unknownRanges\": [";
            // Each range is a pair of offset and size, not of start and end: 20 unknown bytes from
            // offset 100 are written as [100, 20]. A piece without unknown bytes keeps an empty
            // list.
            for (std::size_t r = 0; r < piece.unknownRanges.size(); ++r) {
                out += (r == 0 ? "[" : ", [") + number(piece.unknownRanges[r].offset) + ", "
                    + number(piece.unknownRanges[r].size) + "]";
            }
            out += "]}";
        }
        out += "]}";
    }
    out += salvagePlan.items.empty() ? "]},\n" : "\n  ]},\n";
}

} // namespace

// Finds the entries by reading the source from the start. A source that cannot be opened or
// measured gives an empty walk rather than an error, and a walk that stops early keeps what it had
// found.
SourceWalk walkSourceAgain(const std::string& source, bool partsFolder, bool zxPartNaming)
{
    SourceWalk walk;
    std::vector<RejectedHeader>& rejections = walk.rejections;
    if (partsFolder) {
        SplitEntryWalker walker(source, zxPartNaming, [](std::uint64_t) { return true; });
        // Set before the first call of next, so that headers rejected on the way to the first
        // entry are recorded as well. The walker reports a part by index, which is turned into a
        // file name here while its part list is at hand.
        walker.setRejectionObserver([&](std::size_t part, std::uint64_t offset, HeaderRejection rejection) {
            rejections.push_back({fileNameOf(walker.parts()[part].visit.path), offset, rejection});
        });
        SplitRecord record;
        while (walker.next(record) == SplitStep::Record)
            walk.entries.push_back(foundEntryOf(record.entry, walk.names));
        return walk;
    }
    File file = openForReading(source);
    std::optional<std::uint64_t> size = file.isOpen() ? file.size() : std::nullopt;
    if (!size)
        return walk;
    EntryWalker walker(file, *size, [](std::uint64_t) { return true; });
    walker.setRejectionObserver([&](std::uint64_t offset, HeaderRejection rejection) {
        rejections.push_back({std::string(), offset, rejection});
    });
    WalkedEntry entry;
    while (walker.next(entry) == WalkStep::Entry)
        walk.entries.push_back(foundEntryOf(entry, walk.names));
    return walk;
}

namespace {

// Whether the table's name of the record is not the one its header holds.
bool namedByHeader(const ScanReplay::Record& record)
{
    return record.kind != EntryKind::Kept;
}

// The header bytes of the records namedByHeader, in walk order: one read covers such a header and
// those that follow it within a window, so an archive of many small lost files costs a read per window
// and one of large ones a read per header.
class RecordHeaders {
public:
    RecordHeaders(File& file, const ScanReplay& scanned) : m_file(file), m_scanned(scanned) {}

    // The header of record `index`; empty when the file no longer holds all of it.
    std::span<const std::uint8_t> at(std::size_t index)
    {
        const ScanReplay::Record& record = m_scanned.at(index);
        // Serves the header from memory when the last read covers all of it. Before the first read
        // the buffer is empty, so any header with a size above zero fails the test and is read.
        if (record.headerOffset < m_offset || record.headerOffset + record.headerSize > m_offset + m_bytes.size()) {
            std::uint64_t end = record.headerOffset + record.headerSize;
            // Extends the read to later headers that fit in one window from this one. Headers at
            // 1000 and 1200, with sizes 50 and 60, are fetched in one read of 260 bytes. Kept
            // entries are passed over without extending it. An offset that goes backwards ends the
            // search before the subtraction could wrap around.
            for (std::size_t next = index + 1; next < m_scanned.count(); ++next) {
                const ScanReplay::Record& later = m_scanned.at(next);
                if (later.headerOffset < record.headerOffset
                    || later.headerOffset + later.headerSize - record.headerOffset > kWindowSize)
                    break;
                if (namedByHeader(later))
                    end = std::max<std::uint64_t>(end, later.headerOffset + later.headerSize);
            }
            m_offset = record.headerOffset;
            m_bytes.resize(static_cast<std::size_t>(end - m_offset));
            // Cut to what was really read, so a later header beyond the end of a short read fails
            // the range test and is tried again by itself.
            m_bytes.resize(m_file.readAt(m_offset, m_bytes.data(), m_bytes.size()));
            if (m_bytes.size() < record.headerSize)
                return {};
        }
        // The span points into the buffer, so it holds only until the next call, which may read
        // over it.
        return std::span<const std::uint8_t>(m_bytes).subspan(static_cast<std::size_t>(record.headerOffset - m_offset),
            record.headerSize);
    }

private:
    File& m_file;
    const ScanReplay& m_scanned;
    std::vector<std::uint8_t> m_bytes;
    std::uint64_t m_offset = 0;
};

// sourceWalkOf from the record; nullopt where it cannot stand for a walk.
std::optional<SourceWalk> replayedWalk(const RepairSession& session)
{
    const ScanReplay& scanned = session.scanned;
    const RecoveredEntryTable& table = session.entries;
    // The loop below pairs records with table rows purely by order. Were the counts to differ,
    // entries would get the data of their neighbours, or a row past the end would be asked for.
    if (!scanned.complete() || scanned.keptCount() != table.count())
        return std::nullopt;
    File file = openForReading(session.readPath());
    std::optional<std::uint64_t> size = file.isOpen() ? file.size() : std::nullopt;
    // The record's offsets describe the source as it was scanned; with another size they may point
    // at other data, so the caller has to walk again.
    if (!size || *size != scanned.sourceSize())
        return std::nullopt;
    SourceWalk walk;
    walk.entries.reserve(scanned.count());
    RecordHeaders headers(file, scanned);
    WalkedEntry replayed;
    std::size_t tableIndex = 0;
    for (std::size_t index = 0; index < scanned.count(); ++index) {
        const ScanReplay::Record& record = scanned.at(index);
        RecoveredEntryView kept;
        // Only a record with a row moves the table index on. For a kept entry, a parentless folder
        // and a lost file in turn, the rows used are 0, none and 1.
        if (!record.parentlessFolder())
            kept = table.at(tableIndex++);
        FoundEntry& found = walk.entries.emplace_back();
        found.kind = record.kind;
        found.delimiter = record.delimiter;
        if (namedByHeader(record)) {
            // One header that cannot be replayed discards the whole result, since a list with a
            // gap would pass for a complete one; sourceWalkOf then reads the source again.
            if (!scanned.replay(index, headers.at(index), kept, replayed))
                return std::nullopt;
            found.archiveName = walk.names.emplace_back(replayed.name);
            found.name = record.parentlessFolder() ? found.archiveName : kept.name;
            found.compressedSize = replayed.compressedSize;
            found.uncompressedSize = replayed.uncompressedSize;
            found.crc32 = replayed.crc32;
            continue;
        }
        // No header is read for a kept entry: its row has all the values, and one name serves for
        // both fields. It is not stored in the walk's names, so the session's table should outlive
        // the walk.
        found.name = kept.name;
        found.archiveName = kept.name;
        found.compressedSize = kept.compressedSize;
        found.uncompressedSize = kept.uncompressedSize;
        found.crc32 = kept.crc32;
    }
    walk.rejections.reserve(scanned.rejections().size());
    for (const ScanReplay::Rejection& rejection : scanned.rejections())
        walk.rejections.push_back({std::string(), rejection.headerOffset, rejection.rule});
    return walk;
}

} // namespace

// Prefers the scan's record, which spares a second pass over the source. A folder of parts is
// walked again in every case, because the replay opens one file and gives its rejections no part
// name.
SourceWalk sourceWalkOf(const RepairSession& session, bool partsFolder)
{
    if (!partsFolder) {
        if (std::optional<SourceWalk> walk = replayedWalk(session))
            return std::move(*walk);
    }
    return walkSourceAgain(session.readPath(), partsFolder, session.zxPartNaming);
}

// Absent values take two forms: an empty path and an error number of 0 are written as null, while
// a part number of 0 leaves its field out.
void appendError(std::string& out, const Failure& failure, const std::string& text)
{
    out += "  \"error\": {\"key\": " + jsonString(std::string(failure.key)) + ", \"text\": " + jsonString(displayText(text));
    out += ", \"path\": ";
    out += failure.path.empty() ? std::string("null") : jsonString(displayText(failure.path));
    if (failure.partNumber != 0)
        out += ", \"part\": " + number(failure.partNumber);
    out += ", \"reason\": ";
    out += failure.error == 0 ? std::string("null") : jsonString(failureReason(failure.error));
    out += "},\n";
}

// The caller provides the walk, or none for a run that found nothing, which yields an empty list
// and zero counts. The optional error, verify and salvage sections can be left out without
// breaking the commas, because the counts always follow them.
void appendJsonReport(std::string& out, const ReportInput& input, const JsonSpill& spill)
{
    static const SourceWalk kNothingFound;
    const SourceWalk& walk = input.walk ? *input.walk : kNothingFound;
    // About what a line of an entry takes, so the document of many entries grows without copies.
    std::size_t expected = 4096;
    // The name appears once as text and once as hex, three bytes for each of its own; the archive
    // name appears as hex only, two for each. Two names of 10 bytes give 200 + 30 + 20 = 250.
    for (const FoundEntry& entry : walk.entries)
        expected += 200 + 3 * entry.name.size() + 2 * entry.archiveName.size();
    // With a spill the string is emptied along the way, so reserving more than two portions would
    // waste memory on a large archive.
    out.reserve(out.size() + (spill ? std::min(expected, 2 * kSpillBytes) : expected));
    out += "{\n";
    out += "  \"format\": \"zolvex-cli-report\",\n  \"version\": 2,\n";
    out += std::string("  \"outcome\": \"") + outcomeName(input.outcome) + "\",\n";
    // The order decides when several flags are set: not a file comes before missing, and both
    // before the parts folder.
    out += "  \"source\": {\"path\": " + jsonString(displayText(input.source)) + ", \"kind\": \""
        + (input.notAFile ? "not-a-file" : input.missing ? "missing" : input.partsFolder ? "parts-folder" : "file")
        + "\"";
    if (input.sourceBytes)
        out += ", \"bytes\": " + number(*input.sourceBytes);
    out += "},\n";
    out += "  \"output\": ";
    out += input.outputPath.empty() ? std::string("null") : jsonString(displayText(input.outputPath));
    out += ",\n";

    std::size_t lostCount = 0;
    if (input.failure.failed())
        appendError(out, input.failure, input.failureText);
    std::size_t parentlessCount = 0;
    for (const FoundEntry& entry : walk.entries) {
        lostCount += entry.kind == EntryKind::LostFile ? 1 : 0;
        parentlessCount += entry.kind == EntryKind::ParentlessFolder ? 1 : 0;
    }
    appendEntries(out, walk.entries, spill);
    out += "  \"leftOut\": [";
    for (std::size_t index = 0; index < input.leftOut.size(); ++index) {
        const std::string& name = input.leftOut[index];
        out += (index == 0 ? "" : ", ") + std::string("{") + nameFields(name) + "}";
    }
    out += "],\n";
    appendRejections(out, walk.rejections);
    if (input.verify)
        appendVerify(out, *input.verify);
    // A plan that exists but did not run is left out, so an empty list of damaged entries means
    // that the salvage looked and found none.
    if (input.salvage && input.salvage->ran)
        appendSalvage(out, *input.salvage);
    out += "  \"counts\": {\"entries\": " + number(walk.entries.size()) + ", \"lost\": " + number(lostCount)
        + ", \"foldersWithoutParent\": " + number(parentlessCount)
        + ", \"leftOut\": " + number(input.leftOut.size())
        + ", \"rejectedHeaders\": " + number(walk.rejections.size());
    if (input.entriesWritten)
        out += ", \"written\": " + number(*input.entriesWritten);
    out += "}\n";
    out += "}\n";
}

// Escapes quotes, backslashes and control characters, and copies all else, including bytes from
// 0x80 up, so the text must already be valid UTF-8. Names and paths go through displayText first
// for this reason.
std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string hexBytes(const std::string& bytes)
{
    std::string out;
    out.reserve(bytes.size() * 2);
    appendHex(out, bytes);
    return out;
}
