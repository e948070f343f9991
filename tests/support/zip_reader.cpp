// Written from the public ZIP format (local file header, data descriptor, central directory file
// header, ZIP64 end of central directory record and locator, end of central directory record, ZIP64
// extended information extra field), deliberately without the engine's headers.
#include "tests/support/zip_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

namespace {

// Signatures as le32 reads them from the file: the bytes 50 4B 03 04, "PK" with 3 and 4, read as
// 0x04034B50.
constexpr std::uint32_t kSigLocal = 0x04034B50;
constexpr std::uint32_t kSigCentral = 0x02014B50;
constexpr std::uint32_t kSigDescriptor = 0x08074B50;
constexpr std::uint32_t kSigEnd = 0x06054B50;
constexpr std::uint32_t kSigZip64End = 0x06064B50;
constexpr std::uint32_t kSigZip64Locator = 0x07064B50;
// A field filled with ones says that the real value may stand in a ZIP64 structure. Without that
// structure the reader takes the number as it is.
constexpr std::uint32_t kMarker32 = 0xFFFFFFFF;
constexpr std::uint16_t kMarker16 = 0xFFFF;
// Lengths of the records up to their variable parts. The name, the extra field and the comment
// follow these bytes, so the constants serve both as the least size to read and as the offset of
// the name.
constexpr std::size_t kLocalFixed = 30;
constexpr std::size_t kCentralFixed = 46;
constexpr std::size_t kEndFixed = 22;
constexpr std::size_t kZip64EndFixed = 56;
constexpr std::size_t kLocatorSize = 20;
constexpr std::uint16_t kFlagDescriptor = 0x0008;
constexpr std::uint16_t kFlagEncrypted = 0x0001;

// Little-endian reads put together byte by byte, so neither alignment nor the host's byte order
// matters. The caller makes sure that the bytes exist.
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) { return le16(p) | (std::uint32_t{le16(p + 2)} << 16); }
std::uint64_t le64(const std::uint8_t* p) { return le32(p) | (std::uint64_t{le32(p + 4)} << 32); }

// Random access to the archive's bytes, memory or file.
struct Source {
    // Set by whoever builds the source; read() trusts it as the limit for each range.
    std::uint64_t size = 0;
    // Fills the buffer with exactly the asked number of bytes or returns false. It is called only
    // for non-empty ranges that read() has already checked against `size`.
    std::function<bool(std::uint64_t, std::size_t, std::uint8_t*)> readAt;

    // `length` bytes at `offset`, or empty when the range leaves the file.
    std::optional<std::vector<std::uint8_t>> read(std::uint64_t offset, std::uint64_t length) const
    {
        // Compared by subtraction because offset + length could wrap for 64-bit values taken from
        // a damaged archive. The first test keeps size - offset from going below zero.
        if (offset > size || length > size - offset)
            return std::nullopt;
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
        if (length != 0 && !readAt(offset, bytes.size(), bytes.data()))
            return std::nullopt;
        return bytes;
    }
};

std::string hex(std::uint64_t value)
{
    std::ostringstream out;
    out << "0x" << std::hex << std::uppercase << value;
    return out.str();
}

// Makes a raw name fit for an error message: the bytes 61 0A become a\x0A. Quotes and backslashes
// are escaped too, so the quoted name in a message has a clear end and an escape cannot be
// confused with name bytes.
std::string printable(const std::vector<std::uint8_t>& name)
{
    std::string text;
    for (std::uint8_t byte : name) {
        if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
            text += static_cast<char>(byte);
        } else {
            static const char* digits = "0123456789ABCDEF";
            text += "\\x";
            text += digits[byte >> 4];
            text += digits[byte & 15];
        }
    }
    return text;
}

// Reads one archive from its end to its start: end record, ZIP64 records, central directory, then
// the local record of each entry. Each stage relies on the offsets and sizes that the stage before
// it has checked, and the first failure ends the reading.
class Reader {
public:
    Reader(const Source& source, const ZipReadOptions& options) : m_source(source), m_options(options) {}

    // The && order of the stages is written as a chain of ||, so a stage runs only if those before
    // it succeeded. Serves one run, because the archive is moved out at the end.
    ZipReadResult run()
    {
        ZipReadResult result;
        m_archive.fileSize = m_source.size;
        if (!findEndRecord() || !readZip64() || !readCentralDirectory() || !checkLayout())
            result.error = m_error;
        // Handed over after a failure as well, with whatever fields and entries were filled in by
        // then.
        result.archive = std::move(m_archive);
        return result;
    }

private:
    // Returns false so that a check can record its message and leave in a single return statement.
    bool fail(const std::string& text)
    {
        m_error = text;
        return false;
    }

    std::string entryLabel(std::size_t index, const ZipEntry& entry) const
    {
        // Counts from 1 in central directory order, as the "central record" messages do.
        return "entry " + std::to_string(index + 1) + " (\"" + printable(entry.name) + "\")";
    }

    // The end record is the last "PK", 5, 6 whose comment reaches exactly to the end of the file.
    bool findEndRecord()
    {
        if (m_source.size < kEndFixed)
            return fail("file of " + std::to_string(m_source.size) + " bytes is shorter than an end record");
        // The comment length is a 16-bit field, so the end record starts at most 22 + 65535 =
        // 65557 bytes before the end of the file.
        const std::uint64_t searchLength = std::min<std::uint64_t>(m_source.size, kEndFixed + 0xFFFF);
        const std::uint64_t searchStart = m_source.size - searchLength;
        auto tail = m_source.read(searchStart, searchLength);
        if (!tail)
            return fail("cannot read the last " + std::to_string(searchLength) + " bytes");
        // Starts at the last place where 22 bytes still fit and moves towards the front. In a tail
        // of 122 bytes the first index tried is 100, and index 0 is tried last.
        for (std::size_t i = tail->size() - kEndFixed + 1; i-- > 0;) {
            const std::uint8_t* p = tail->data() + i;
            if (le32(p) != kSigEnd)
                continue;
            // Passes over a signature that merely occurs in data or in a comment. In a tail of
            // 65557 bytes, a record at 65530 with a 5-byte comment fits: 65530 + 22 + 5 = 65557.
            if (i + kEndFixed + le16(p + 20) != tail->size())
                continue;
            // The index counts from the start of the tail, so searchStart turns it into a file
            // offset.
            m_archive.endRecordOffset = searchStart + i;
            const std::uint16_t thisDisk = le16(p + 4);
            const std::uint16_t centralDisk = le16(p + 6);
            m_archive.endEntriesOnDisk = le16(p + 8);
            m_archive.endEntriesTotal = le16(p + 10);
            m_archive.endCentralSize = le32(p + 12);
            m_archive.endCentralOffset = le32(p + 16);
            const std::string at = "end record at " + std::to_string(m_archive.endRecordOffset);
            if (thisDisk != 0 || centralDisk != 0)
                return fail(at + ": disk numbers " + std::to_string(thisDisk) + "/" + std::to_string(centralDisk)
                    + ", expected 0/0 for a single-file archive");
            if (m_archive.endEntriesOnDisk != m_archive.endEntriesTotal)
                return fail(at + ": entries on this disk " + std::to_string(m_archive.endEntriesOnDisk)
                    + " differ from total entries " + std::to_string(m_archive.endEntriesTotal));
            // Provisional values: readZip64() checks them against the ZIP64 end record, if there
            // is one, and then replaces them.
            m_entryCount = m_archive.endEntriesTotal;
            m_archive.centralSize = m_archive.endCentralSize;
            m_archive.centralOffset = m_archive.endCentralOffset;
            return true;
        }
        return fail("no end of central directory record (\"PK\\5\\6\" ending the file)");
    }

    // A locator directly before the end record brings in the ZIP64 end record; its values replace the
    // end record's, whose fields must then be either the markers or the same values.
    bool readZip64()
    {
        // Too close to the start of the file for a locator; the test also keeps the subtraction
        // below from wrapping.
        if (m_archive.endRecordOffset < kLocatorSize)
            return true;
        const std::uint64_t locatorOffset = m_archive.endRecordOffset - kLocatorSize;
        auto locator = m_source.read(locatorOffset, kLocatorSize);
        if (!locator || le32(locator->data()) != kSigZip64Locator)
            return true;  // no ZIP64: marker values are then taken literally (65535 entries, for one)
        const std::string at = "ZIP64 locator at " + std::to_string(locatorOffset);
        // The locator names the disk that holds the ZIP64 end record and the total number of
        // disks, which for a single file are 0 and 1.
        if (le32(locator->data() + 4) != 0 || le32(locator->data() + 16) != 1)
            return fail(at + ": disk " + std::to_string(le32(locator->data() + 4)) + " of "
                + std::to_string(le32(locator->data() + 16)) + " disks, expected disk 0 of 1");
        const std::uint64_t recordOffset = le64(locator->data() + 8);
        // The offset comes straight from the file and may be any 64-bit number; the range check in
        // read() turns a wild one into a failure.
        auto record = m_source.read(recordOffset, kZip64EndFixed);
        if (!record)
            return fail(at + ": ZIP64 end record offset " + std::to_string(recordOffset) + " lies outside the file");
        const std::uint8_t* p = record->data();
        const std::string recordAt = "ZIP64 end record at " + std::to_string(recordOffset);
        if (le32(p) != kSigZip64End)
            return fail(recordAt + ": signature " + hex(le32(p)) + ", expected 0x6064B50");
        // This field leaves out the signature and itself, 12 bytes together. A record without
        // extra data says 56 - 12 = 44, so one at 1000 ends at 1000 + 12 + 44 = 1056, where the
        // locator must start. Larger values leave room for an extensible data part, which is not
        // read.
        const std::uint64_t restSize = le64(p + 4);
        if (restSize < kZip64EndFixed - 12 || recordOffset + 12 + restSize != locatorOffset)
            return fail(recordAt + ": size field " + std::to_string(restSize) + " does not reach the locator at "
                + std::to_string(locatorOffset));
        if (le32(p + 16) != 0 || le32(p + 20) != 0)
            return fail(recordAt + ": disk numbers are not 0");
        const std::uint64_t onDisk = le64(p + 24);
        const std::uint64_t total = le64(p + 32);
        const std::uint64_t centralSize = le64(p + 40);
        const std::uint64_t centralOffset = le64(p + 48);
        if (onDisk != total)
            return fail(recordAt + ": entries on this disk " + std::to_string(onDisk) + " differ from total "
                + std::to_string(total));
        // A 16-bit count other than the marker must agree with the ZIP64 count: 65535 goes with
        // any total, while 3 goes only with 3. The two tests below apply the same rule to the
        // 32-bit size and offset.
        if (m_archive.endEntriesTotal != kMarker16 && m_archive.endEntriesTotal != total)
            return fail("end record says " + std::to_string(m_archive.endEntriesTotal)
                + " entries, the ZIP64 end record " + std::to_string(total));
        if (m_archive.endCentralSize != kMarker32 && m_archive.endCentralSize != centralSize)
            return fail("end record says a central directory of " + std::to_string(m_archive.endCentralSize)
                + " bytes, the ZIP64 end record " + std::to_string(centralSize));
        if (m_archive.endCentralOffset != kMarker32 && m_archive.endCentralOffset != centralOffset)
            return fail("end record says the central directory starts at "
                + std::to_string(m_archive.endCentralOffset) + ", the ZIP64 end record "
                + std::to_string(centralOffset));
        // Set only after all the checks above. readCentralDirectory() uses this flag to choose
        // which record the directory must end at.
        m_archive.hasZip64EndRecord = true;
        m_archive.zip64EndRecordOffset = recordOffset;
        m_archive.zip64VersionMadeBy = le16(p + 12);
        m_archive.zip64VersionNeeded = le16(p + 14);
        m_entryCount = total;
        m_archive.centralSize = centralSize;
        m_archive.centralOffset = centralOffset;
        return true;
    }

    // Works in two passes: first the central records are parsed one after another, then each
    // entry's local record is compared with its central one. A broken directory is therefore
    // reported before any fault in a local record.
    bool readCentralDirectory()
    {
        const std::uint64_t directoryEnd
            = m_archive.hasZip64EndRecord ? m_archive.zip64EndRecordOffset : m_archive.endRecordOffset;
        // No gap may stand between the directory and the record after it: with an offset of 500
        // and a size of 100, that record must start at 600. The first test keeps the subtraction
        // from wrapping.
        if (m_archive.centralOffset > directoryEnd || m_archive.centralSize != directoryEnd - m_archive.centralOffset)
            return fail("central directory declared at " + std::to_string(m_archive.centralOffset) + " with "
                + std::to_string(m_archive.centralSize) + " bytes does not end where the "
                + (m_archive.hasZip64EndRecord ? "ZIP64 end record" : "end record") + " starts ("
                + std::to_string(directoryEnd) + ")");
        auto directory = m_source.read(m_archive.centralOffset, m_archive.centralSize);
        if (!directory)
            return fail("cannot read the central directory");
        std::size_t pos = 0;
        // The count may come from a 64-bit field, so nothing is reserved for it. A count that is
        // too high ends at the first record that no longer fits.
        for (std::uint64_t index = 0; index < m_entryCount; ++index) {
            const std::string at = "central record " + std::to_string(index + 1) + " at "
                + std::to_string(m_archive.centralOffset + pos);
            // pos never passes the directory's size, because it grows only by totals that were
            // checked against what is left, so this subtraction cannot wrap.
            if (directory->size() - pos < kCentralFixed)
                return fail(at + ": the central directory ends inside its fixed fields");
            const std::uint8_t* p = directory->data() + pos;
            if (le32(p) != kSigCentral)
                return fail(at + ": signature " + hex(le32(p)) + ", expected 0x2014B50");
            ZipEntry entry;
            entry.versionMadeBy = le16(p + 4);
            entry.versionNeeded = le16(p + 6);
            entry.flags = le16(p + 8);
            entry.method = le16(p + 10);
            entry.dosTime = le16(p + 12);
            entry.dosDate = le16(p + 14);
            entry.crc32 = le32(p + 16);
            entry.centralCompressedField = le32(p + 20);
            entry.centralUncompressedField = le32(p + 24);
            const std::size_t nameLength = le16(p + 28);
            const std::size_t extraLength = le16(p + 30);
            const std::size_t commentLength = le16(p + 32);
            const std::uint16_t diskStart = le16(p + 34);
            entry.externalAttributes = le32(p + 38);
            entry.centralOffsetField = le32(p + 42);
            // Three 16-bit lengths and 46 add up far below the limit of size_t. The record is
            // checked as a whole here, before any of its variable parts is copied.
            const std::size_t total = kCentralFixed + nameLength + extraLength + commentLength;
            if (directory->size() - pos < total)
                return fail(at + ": name, extra field and comment (" + std::to_string(total - kCentralFixed)
                    + " bytes) run past the central directory");
            entry.name.assign(p + kCentralFixed, p + kCentralFixed + nameLength);
            entry.centralExtra.assign(p + kCentralFixed + nameLength, p + kCentralFixed + nameLength + extraLength);
            entry.comment.assign(p + kCentralFixed + nameLength + extraLength, p + total);
            // 0xFFFF stands for a disk number moved to the ZIP64 block, so it is passed on to
            // resolveZip64() instead of being refused.
            if (diskStart != 0 && diskStart != kMarker16)
                return fail(at + ": disk number start " + std::to_string(diskStart) + ", expected 0");
            if (!resolveZip64(entry, diskStart == kMarker16, at))
                return false;
            m_archive.entries.push_back(std::move(entry));
            pos += total;
        }
        // Catches a count that is too low: the loop then ends early and leaves directory bytes
        // that belong to no counted record.
        if (pos != directory->size())
            return fail(std::to_string(m_entryCount) + " central records take " + std::to_string(pos)
                + " bytes, the central directory is declared with " + std::to_string(directory->size()));
        // The entries are passed by reference because the check also fills in their local fields,
        // the data offset and the record size.
        for (std::size_t i = 0; i < m_archive.entries.size(); ++i)
            if (!checkLocalRecord(i, m_archive.entries[i]))
                return false;
        return true;
    }

    // Values of the ZIP64 block, one per 32-bit field that reads 0xFFFFFFFF, in the fixed order
    // uncompressed size, compressed size, local header offset, disk start.
    bool resolveZip64(ZipEntry& entry, bool diskMarker, const std::string& at)
    {
        // The 32-bit fields are the starting values; only those that read as the marker are
        // replaced further down.
        entry.compressedSize = entry.centralCompressedField;
        entry.uncompressedSize = entry.centralUncompressedField;
        entry.localHeaderOffset = entry.centralOffsetField;
        auto blocks = splitExtraField(entry.centralExtra);
        if (!blocks)
            return fail(at + ": its extra field's blocks run past the extra field");
        const ZipExtraBlock* zip64 = nullptr;
        for (const ZipExtraBlock& block : *blocks) {
            if (block.id != 1)
                continue;
            // With two blocks it would be unclear which one holds the values, so the entry is
            // refused.
            if (zip64)
                return fail(at + ": two ZIP64 blocks in the extra field");
            zip64 = &block;
        }
        if (!zip64)
            return true;  // markers without a block are taken literally, as the common readers do
        std::size_t pos = 0;
        // Takes the next 8-byte value and moves on. Fields without the marker use up no bytes: if
        // only the compressed size is marked, it stands at byte 0 of the block, but if both sizes
        // are marked it stands at byte 8.
        auto take = [&](std::uint64_t& value, const char* what) {
            if (zip64->data.size() < pos + 8)
                return fail(at + ": the ZIP64 block (" + std::to_string(zip64->data.size())
                    + " bytes) ends before its " + what);
            value = le64(zip64->data.data() + pos);
            pos += 8;
            return true;
        };
        // The order of these three tests is the order of the values in the block, and changing it
        // would assign values to the wrong fields. The && calls take() only for a marked field.
        if (entry.centralUncompressedField == kMarker32 && !take(entry.uncompressedSize, "uncompressed size"))
            return false;
        if (entry.centralCompressedField == kMarker32 && !take(entry.compressedSize, "compressed size"))
            return false;
        if (entry.centralOffsetField == kMarker32 && !take(entry.localHeaderOffset, "local header offset"))
            return false;
        // The disk number is 4 bytes wide, unlike the 8-byte values before it.
        if (diskMarker && zip64->data.size() < pos + 4)
            return fail(at + ": the ZIP64 block ends before its disk number");
        return true;
    }

    // Compares the local header with the central record field by field, then places the data and
    // the descriptor. It needs the sizes and the offset that resolveZip64() has settled, and it
    // sets dataOffset, recordSize and descriptorSize.
    bool checkLocalRecord(std::size_t index, ZipEntry& entry)
    {
        const std::string label = entryLabel(index, entry);
        const std::string at = label + ", local header at " + std::to_string(entry.localHeaderOffset);
        // Local records must come before the directory; findDescriptor() and the data check below
        // measure the room left up to that point.
        if (entry.localHeaderOffset >= m_archive.centralOffset)
            return fail(at + ": the offset is not before the central directory ("
                + std::to_string(m_archive.centralOffset) + ")");
        auto fixed = m_source.read(entry.localHeaderOffset, kLocalFixed);
        if (!fixed)
            return fail(at + ": the header runs past the end of the file");
        const std::uint8_t* p = fixed->data();
        if (le32(p) != kSigLocal)
            return fail(at + ": signature " + hex(le32(p)) + ", expected 0x4034B50");
        const std::uint16_t versionNeeded = le16(p + 4);
        const std::uint16_t flags = le16(p + 6);
        const std::uint16_t method = le16(p + 8);
        const std::uint16_t dosTime = le16(p + 10);
        const std::uint16_t dosDate = le16(p + 12);
        const std::uint32_t crc = le32(p + 14);
        const std::uint32_t compressedField = le32(p + 18);
        const std::uint32_t uncompressedField = le32(p + 22);
        const std::uint16_t nameLength = le16(p + 26);
        const std::uint16_t extraLength = le16(p + 28);
        // The version needed may differ between the two records: Info-ZIP's `zip -fz` says 4.5 locally
        // and 1.0 centrally for a folder. Tests compare `localVersionNeeded` where it matters.
        entry.localVersionNeeded = versionNeeded;
        if (flags != entry.flags)
            return fail(at + ": flags " + hex(flags) + ", central record says " + hex(entry.flags));
        if (method != entry.method)
            return fail(at + ": method " + std::to_string(method) + ", central record says "
                + std::to_string(entry.method));
        if (dosTime != entry.dosTime || dosDate != entry.dosDate)
            return fail(at + ": modification time and date differ from the central record's");
        // Widened to 64 bits before adding. The name and the extra field are read together and
        // split again at nameLength.
        auto variable = m_source.read(entry.localHeaderOffset + kLocalFixed, std::uint64_t{nameLength} + extraLength);
        if (!variable)
            return fail(at + ": name and extra field run past the end of the file");
        const std::vector<std::uint8_t> localName(variable->begin(), variable->begin() + nameLength);
        // Compared as raw bytes, so a difference in case or encoding counts as a difference.
        if (localName != entry.name)
            return fail(at + ": local name \"" + printable(localName) + "\" differs from the central record's");
        entry.localExtra.assign(variable->begin() + nameLength, variable->end());

        // The local header must hold both sizes in its ZIP64 block when either field is the marker.
        std::uint64_t localCompressed = compressedField;
        std::uint64_t localUncompressed = uncompressedField;
        bool localZip64 = false;
        auto localBlocks = splitExtraField(entry.localExtra);
        // With acceptCopiedSourceHeaders, a damaged extra field is read as far as its blocks are
        // whole. In a field of 10 bytes, a block with 2 data bytes takes 6; if the next block
        // claims 20, the loop stops and the first one is kept.
        if (!localBlocks && m_options.acceptCopiedSourceHeaders) {
            localBlocks.emplace();
            for (std::size_t pos = 0; pos + 4 <= entry.localExtra.size();) {
                const std::size_t dataSize = le16(entry.localExtra.data() + pos + 2);
                if (pos + 4 + dataSize > entry.localExtra.size())
                    break;
                ZipExtraBlock block;
                block.id = le16(entry.localExtra.data() + pos);
                block.data.assign(entry.localExtra.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                    entry.localExtra.begin() + static_cast<std::ptrdiff_t>(pos + 4 + dataSize));
                localBlocks->push_back(std::move(block));
                pos += 4 + dataSize;
            }
        }
        if (!localBlocks)
            return fail(at + ": its extra field's blocks run past the extra field");
        for (const ZipExtraBlock& block : *localBlocks) {
            if (block.id != 1)
                continue;
            // Noted for any ZIP64 block, whether or not the size fields are markers, because
            // findDescriptor() takes it as a hint for the width of the descriptor's sizes.
            localZip64 = true;
            if (compressedField == kMarker32 || uncompressedField == kMarker32) {
                // The short block is skipped, so the sizes keep their 32-bit values, marker
                // included; the size comparison below then lets them pass under the same option.
                if (block.data.size() < 16 && m_options.acceptCopiedSourceHeaders)
                    continue;
                if (block.data.size() < 16)
                    return fail(at + ": its ZIP64 block has " + std::to_string(block.data.size())
                        + " bytes, a local header's needs both sizes (16)");
                // The uncompressed size comes first in the block, the reverse of the order in the
                // fixed header. Both are taken even when only one field is marked, and both must
                // then match the central record.
                localUncompressed = le64(block.data.data());
                localCompressed = le64(block.data.data() + 8);
            }
        }

        const bool streamed = (flags & kFlagDescriptor) != 0;
        const bool lenient = m_options.acceptCopiedSourceHeaders;
        const bool markedSizes = compressedField == kMarker32 || uncompressedField == kMarker32;
        if (!streamed) {
            // Holds under acceptCopiedSourceHeaders as well: without flag bit 3 there is no
            // descriptor to carry the CRC-32, so the header's value has to be right.
            if (crc != entry.crc32)
                return fail(at + ": CRC-32 " + hex(crc) + ", central record says " + hex(entry.crc32));
            // The option excuses wrong sizes only where a size field is the marker; plain 32-bit
            // sizes must match in either mode.
            if ((localCompressed != entry.compressedSize || localUncompressed != entry.uncompressedSize)
                && !(lenient && markedSizes))
                return fail(at + ": sizes " + std::to_string(localCompressed) + "/" + std::to_string(localUncompressed)
                    + ", central record says " + std::to_string(entry.compressedSize) + "/"
                    + std::to_string(entry.uncompressedSize) + " (compressed/uncompressed)");
        } else if (!lenient) {
            // A streamed header carries zeros or the true values.
            if (crc != 0 && crc != entry.crc32)
                return fail(at + ": CRC-32 " + hex(crc) + " is neither 0 nor the central record's " + hex(entry.crc32));
            // Each size is judged on its own, so a header with a zero compressed size and the true
            // uncompressed size passes.
            if ((localCompressed != 0 && localCompressed != entry.compressedSize)
                || (localUncompressed != 0 && localUncompressed != entry.uncompressedSize))
                return fail(at + ": sizes are neither 0 nor the central record's");
        }
        // Method 0 stores the data unchanged, so both sizes must be equal. Encrypted entries are
        // exempt because encryption can add bytes of its own to the stored data.
        if (method == 0 && (flags & kFlagEncrypted) == 0 && entry.compressedSize != entry.uncompressedSize
            && !m_options.acceptCopiedSourceHeaders)
            return fail(at + ": stored entry with compressed size " + std::to_string(entry.compressedSize)
                + " and uncompressed size " + std::to_string(entry.uncompressedSize));

        // For a header at 0 with the name "a.txt" and no extra field, the data starts at 0 + 30 +
        // 5 + 0 = 35.
        entry.dataOffset = entry.localHeaderOffset + kLocalFixed + nameLength + extraLength;
        // Written without adding the size to the offset, as a ZIP64 size near the 64-bit limit
        // would make the sum wrap. The first test makes the subtraction in the second one
        // possible.
        if (entry.compressedSize > m_archive.centralOffset
            || entry.dataOffset > m_archive.centralOffset - entry.compressedSize)
            return fail(at + ": its " + std::to_string(entry.compressedSize)
                + " bytes of data run into the central directory at " + std::to_string(m_archive.centralOffset));
        // At most centralOffset after the check above, which findDescriptor() relies on when it
        // works out the room left.
        const std::uint64_t dataEnd = entry.dataOffset + entry.compressedSize;
        entry.recordSize = dataEnd - entry.localHeaderOffset;
        if (streamed) {
            entry.descriptorSize = findDescriptor(entry, dataEnd, localZip64);
            // A missing descriptor is an error only if the caller asked for that; otherwise
            // descriptorSize stays 0 and the record ends with its data.
            if (entry.descriptorSize == 0 && m_options.requireDataDescriptors)
                return fail(at + ": flag bit 3 is set but no data descriptor matching the central record's CRC-32 "
                    "and sizes follows the data at " + std::to_string(dataEnd));
            // From here on the record runs from its local header through the descriptor.
            entry.recordSize += entry.descriptorSize;
        }
        return true;
    }

    // The descriptor after the data: with or without its signature, with 32-bit or (for a ZIP64
    // entry) 64-bit sizes; it counts only when its CRC-32 and sizes are the central record's. Returns its
    // length, 0 when none stands there.
    std::uint32_t findDescriptor(const ZipEntry& entry, std::uint64_t dataEnd, bool localZip64) const
    {
        // Limits the search to the bytes before the central directory, so that directory bytes are
        // not taken for a descriptor after the last entry.
        const std::uint64_t room = m_archive.centralOffset - dataEnd;
        // 24 bytes is the longest form: signature 4, CRC-32 4 and two sizes of 8. Near the
        // directory fewer bytes are read, and matches() checks the length for each form it tries.
        auto bytes = m_source.read(dataEnd, std::min<std::uint64_t>(room, 24));
        if (!bytes)
            return 0;
        // Tests one form, with the CRC-32 at `start`. The narrow form needs 4 + 4 + 4 = 12 bytes
        // from there, the wide one 4 + 8 + 8 = 20, which is why the uncompressed size sits at 8 or
        // at 12.
        auto matches = [&](std::size_t start, bool wide) {
            const std::size_t length = start + (wide ? 20 : 12);
            if (bytes->size() < length)
                return false;
            const std::uint8_t* p = bytes->data() + start;
            const std::uint64_t compressed = wide ? le64(p + 4) : le32(p + 4);
            const std::uint64_t uncompressed = wide ? le64(p + 12) : le32(p + 8);
            return le32(p) == entry.crc32 && compressed == entry.compressedSize
                && uncompressed == entry.uncompressedSize;
        };
        const bool signature = bytes->size() >= 4 && le32(bytes->data()) == kSigDescriptor;
        // The order matters when both widths fit. For an empty entry with CRC-32 0, the first 12
        // bytes after the signature of a wide descriptor are zeros and also pass as a narrow one;
        // trying the narrow form first would return 16 where 24 bytes stand.
        const bool wideFirst = localZip64;
        for (bool wide : {wideFirst, !wideFirst}) {
            if (signature && matches(4, wide))
                return wide ? 24 : 16;
        }
        // Tried even if the signature was found, because a descriptor without one starts with its
        // CRC-32, and that may happen to have the signature's value.
        for (bool wide : {wideFirst, !wideFirst}) {
            if (matches(0, wide))
                return wide ? 20 : 12;
        }
        return 0;
    }

    // Checks how the records lie relative to each other, in one of two ways. With
    // requireContiguousRecords they must follow each other from offset 0 in directory order and
    // end at the directory; otherwise gaps and any order are allowed, but no overlap. Needs the
    // record sizes set by checkLocalRecord().
    bool checkLayout()
    {
        // Positions are sorted instead of the entries themselves, so the archive keeps its
        // directory order and error messages can still name an entry by its number there.
        std::vector<std::size_t> order(m_archive.entries.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        const auto& entries = m_archive.entries;
        if (m_options.requireContiguousRecords) {
            std::uint64_t expected = 0;
            for (std::size_t i = 0; i < entries.size(); ++i) {
                // If the first record ends at 40, the second must start at 40: a start of 35 is
                // reported as an overlap and one of 50 as a gap.
                if (entries[i].localHeaderOffset != expected) {
                    const std::string what = entries[i].localHeaderOffset < expected ? "overlaps the record before it"
                                                                                      : "leaves a gap";
                    return fail(entryLabel(i, entries[i]) + ": its record starts at "
                        + std::to_string(entries[i].localHeaderOffset) + ", where "
                        + (i == 0 ? std::string("the first record must start (0)")
                                  : "the previous record ends (" + std::to_string(expected) + ")")
                        + "; it " + what);
                }
                expected = entries[i].recordEnd();
            }
            // Also covers an archive without entries, whose directory must then start at 0.
            if (expected != m_archive.centralOffset)
                return fail("the last record ends at " + std::to_string(expected)
                    + ", the central directory starts at " + std::to_string(m_archive.centralOffset));
            return true;
        }
        std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return entries[a].localHeaderOffset < entries[b].localHeaderOffset; });
        // Comparing neighbours is enough: once each record starts at or after the end of the one
        // before it in offset order, no two can overlap. With fewer than two entries there is
        // nothing to compare.
        for (std::size_t k = 1; k < order.size(); ++k) {
            const ZipEntry& before = entries[order[k - 1]];
            const ZipEntry& after = entries[order[k]];
            if (after.localHeaderOffset < before.recordEnd())
                return fail(entryLabel(order[k], after) + ": its record at " + std::to_string(after.localHeaderOffset)
                    + " overlaps " + entryLabel(order[k - 1], before) + ", which ends at "
                    + std::to_string(before.recordEnd()));
        }
        return true;
    }

    // Both are held by reference, so the source and the options must outlive the reader. The
    // callers below meet this by running a temporary reader while both are still in scope.
    const Source& m_source;
    const ZipReadOptions& m_options;
    ZipArchive m_archive;
    std::uint64_t m_entryCount = 0;
    std::string m_error;
};

} // namespace

// Splits an extra field into blocks of a 2-byte ID, a 2-byte length and the data: 01 00 02 00 AA
// BB gives one block with ID 1 and the data AA BB. An empty field gives an empty list, while a
// broken one gives no list at all, so callers can tell the two apart.
std::optional<std::vector<ZipExtraBlock>> splitExtraField(std::span<const std::uint8_t> extra)
{
    std::vector<ZipExtraBlock> blocks;
    std::size_t pos = 0;
    while (pos < extra.size()) {
        // One to three bytes left over cannot hold a block header, so they make the whole field
        // invalid.
        if (extra.size() - pos < 4)
            return std::nullopt;
        const std::uint16_t id = le16(extra.data() + pos);
        const std::size_t size = le16(extra.data() + pos + 2);
        // The header's 4 bytes are known to be there, so the subtraction cannot wrap. A block may
        // end exactly at the end of the field.
        if (extra.size() - pos - 4 < size)
            return std::nullopt;
        blocks.push_back({id, std::vector<std::uint8_t>(extra.begin() + pos + 4, extra.begin() + pos + 4 + size)});
        pos += 4 + size;
    }
    return blocks;
}

// Works on the caller's memory without copying the archive; the bytes must stay in place until the
// call returns.
ZipReadResult readZipBytes(std::span<const std::uint8_t> bytes, const ZipReadOptions& options)
{
    Source source;
    source.size = bytes.size();
    source.readAt = [bytes](std::uint64_t offset, std::size_t length, std::uint8_t* out) {
        // Needs no range check of its own, since Source::read() has compared the range with the
        // size set above.
        std::memcpy(out, bytes.data() + offset, length);
        return true;
    };
    return Reader(source, options).run();
}

namespace {

// Plain standard streams in binary mode: this reader shares no file code with the program it judges.
bool readAll(std::ifstream& in, std::uint64_t offset, std::size_t length, std::uint8_t* out)
{
    // Drops the error state that an earlier short read may have left; with it still set, the seek
    // and the read would fail.
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(length));
    // Success means that all `length` bytes arrived. A short read sets both the end and the fail
    // state, and its gcount() stays below `length`.
    return in.good() || (in.eof() && static_cast<std::size_t>(in.gcount()) == length);
}

} // namespace

// Opens the archive as a stream and hands the reader a source that seeks for each range, so the
// file is never loaded as a whole. A path that cannot be opened is reported in the result's error,
// like a faulty archive.
ZipReadResult readZipFile(const std::string& path, const ZipReadOptions& options)
{
    std::error_code error;
    // Shared because std::function needs a callable that can be copied, which a lambda owning the
    // stream itself would not be.
    auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
    // The type is checked as well as the stream, since opening a folder for reading can succeed on
    // POSIX systems.
    if (!std::filesystem::is_regular_file(path, error) || !*file) {
        ZipReadResult result;
        result.error = "cannot open " + path + " as a regular file";
        return result;
    }
    Source source;
    source.size = static_cast<std::uint64_t>(std::filesystem::file_size(path, error));
    source.readAt = [file](std::uint64_t offset, std::size_t length, std::uint8_t* out) {
        return readAll(*file, offset, length, out);
    };
    return Reader(source, options).run();
}

// Gives exactly `size` bytes or nothing: a range that runs past the end of the file fails instead
// of coming back shorter. With size 0 the result is an empty vector, whatever the offset, as long
// as the file opens.
std::optional<std::vector<std::uint8_t>> readFileRange(const std::string& path, std::uint64_t offset, std::uint64_t size)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    // The buffer is allocated before anything is read, so the memory used follows the size asked
    // for and not the length of the file.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (size != 0 && !readAll(file, offset, bytes.size(), bytes.data()))
        return std::nullopt;
    return bytes;
}
