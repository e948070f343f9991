#pragma once
// The forward walk over one archive file that finds its entries: the local headers that the rules of
// local_header.h accept, each with the extent of its local record. The single-archive scan fills the
// table from it and the single-archive writer copies what it yields, so both see the same entries in
// the same order. The walk reads over central directories and ends at the end of the file.
// It reads only through its ArchiveWindow; it reports nothing to the user.

#include "scan/archive_window.h"
#include "scan/central_directory.h"
#include "scan/local_header.h"
#include "scan/signature_search.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

class File;

// What delimited an entry's data: the sizes in its local header, its data descriptor with or without the
// signature, a central record that vouches for it, or the end of its deflate stream.
enum class Delimiter : std::uint8_t { Header, Descriptor, UnsignedDescriptor, CentralRecord, DeflateEnd };
// A stable lower-case identifier, for reports read by scripts ("header", "unsigned-descriptor", ...).
const char* delimiterName(Delimiter delimiter);

struct WalkedEntry {
    std::uint64_t headerOffset = 0;
    // The local record as it stands in the source: header, name, extra field, data and, for an entry
    // with flag bit 3, its data descriptor (16 or 24 bytes).
    std::uint64_t recordSize = 0;
    LocalHeader header;
    std::vector<std::uint8_t> localHeaderBytes;  // the 30 + n + m bytes from the signature on
    std::string name;                            // the header's name bytes
    NameDecision decision;                       // kept, lost file or parentless folder, and the table name
    std::uint32_t crc32 = 0;                     // from the header, or from the data descriptor
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    bool hasZip64Sizes = false;                  // the header passed the ZIP64 test
    std::size_t dataDescriptorSize = 0;          // 0, 12 or 20 (no signature), 16 or 24
    Delimiter delimiter = Delimiter::Header;
    // A local header that disagrees with the central record its data agrees with: the header's bytes
    // with the record's method and, unless flag bit 3 defers them to the descriptor, its CRC-32 and
    // sizes. The writers write these bytes in place of the source's header (readers such as unzip check
    // the data against the local header) and build the central record from them; the name, the extra
    // field and the data are still copied from the source. Empty otherwise.
    std::vector<std::uint8_t> correctedHeader;
    // A streamed entry whose descriptor is gone or damaged and that a central record or its deflate
    // stream delimited: the data descriptor the writer puts behind the copied record, built from the
    // values found, since readers look for one where flag bit 3 is set. Empty otherwise.
    std::vector<std::uint8_t> writtenDescriptor;
};

// The examination of a local header that both walkers make, in the `size` bytes of a file (or part)
// under `window`: the fixed 30 bytes, the name-length rule, the name and extra field inside the file.
// On success `entry` holds the header's facts: offset, fields, header bytes, name, CRC-32, the ZIP64
// test and the sizes from the header or its ZIP64 block; the record's end and the name's decision are
// the walker's. Otherwise the rule the header failed. `versionBytes` gets the header's version-needed
// bytes either way (the ZIP64 end record repeats the last header's).
std::optional<HeaderRejection> examineLocalHeader(ArchiveWindow& window, std::uint64_t headerOffset,
    std::uint64_t size, WalkedEntry& entry, std::array<std::uint8_t, 2>& versionBytes);

// Whether a plausible local header starts at `offset`: its fixed fields parse, the name-length rule holds
// and its name and extra field lie within the `size` bytes. A chance "PK\3\4" in entry data is not one.
bool plausibleLocalHeaderAt(ArchiveWindow& window, std::uint64_t offset, std::uint64_t size);

// A descriptor without a signature that ends at `end` and describes the data of `entry` from `dataOffset`.
std::optional<DataDescriptor> unsignedDescriptorBefore(
    ArchiveWindow& window, std::uint64_t end, const WalkedEntry& entry, std::uint64_t dataOffset);

// Takes a streamed entry's CRC-32 and sizes from its accepted data descriptor.
void takeDataDescriptor(WalkedEntry& entry, const DataDescriptor& descriptor);

// How a look-ahead for a streamed entry's data descriptor ended.
struct DescriptorSearch {
    enum class End {
        Found,       // `descriptor` at `offset` describes the entry (signed, or unsigned right in front of
                     // the next record or of the data's end)
        NextHeader,  // a plausible local header at `offset` came first
        NoneFound,   // the candidates ran out: the end of the searched range, or a stop (the walker knows)
    };
    End end = End::NoneFound;
    std::uint64_t offset = 0;
    DataDescriptor descriptor;
};

// Looks for the data descriptor of `entry`, whose data starts at `dataOffset`, among the candidates
// `nextCandidate(from)` yields from `dataOffset` on (a walker's batched "PK" search, empty at its end
// or on a stop). Reads the candidates' bytes through `window`, of a file (or part) of `size` bytes.
// `dataMayEndAtSize`: the data may end at `size` (a single file; not a part the entry may run on from),
// so an unsigned descriptor is looked for there too.
template <typename NextCandidate>
DescriptorSearch searchDataDescriptor(ArchiveWindow& window, std::uint64_t size, const WalkedEntry& entry,
    std::uint64_t dataOffset, NextCandidate&& nextCandidate, bool dataMayEndAtSize = false)
{
    const std::size_t formSize = dataDescriptorSize(entry.hasZip64Sizes);
    DescriptorSearch search;
    auto unsignedAt = [&](std::uint64_t end) {
        std::optional<DataDescriptor> descriptor = unsignedDescriptorBefore(window, end, entry, dataOffset);
        if (descriptor) {
            search.end = DescriptorSearch::End::Found;
            search.offset = end - descriptor->size;
            search.descriptor = *descriptor;
        }
        return descriptor.has_value();
    };
    std::uint64_t searchFrom = dataOffset;
    while (std::optional<SignatureCandidate> candidate = nextCandidate(searchFrom)) {
        search.offset = candidate->offset;
        // A chance "PK\3\4" inside the data (about once per 4 GiB of compressed data) ends nothing; a
        // plausible header does, unless an unsigned descriptor of this entry stands right in front of it.
        if (candidate->signature == kLocalHeaderSignature && plausibleLocalHeaderAt(window, candidate->offset, size)) {
            if (unsignedAt(candidate->offset))
                return search;
            search.offset = candidate->offset;
            search.end = DescriptorSearch::End::NextHeader;
            return search;
        }
        if (candidate->signature == kCentralHeaderSignature && unsignedAt(candidate->offset))
            return search;
        if (candidate->signature == kDataDescriptorSignature && size - candidate->offset >= formSize) {
            std::array<std::uint8_t, kZip64DataDescriptorSize> bytes{};
            const auto form = std::span<std::uint8_t>(bytes).first(formSize);
            window.bytesAt(candidate->offset, form);
            if (std::optional<DataDescriptor> descriptor
                = acceptDataDescriptor(form, candidate->offset, dataOffset, entry.header.crc32, entry.hasZip64Sizes)) {
                search.end = DescriptorSearch::End::Found;
                search.descriptor = *descriptor;
                return search;
            }
        }
        searchFrom = candidate->offset + 1;
    }
    if (dataMayEndAtSize && unsignedAt(size))
        return search;
    search.end = DescriptorSearch::End::NoneFound;
    return search;
}

enum class WalkStep {
    Entry,     // `entry` holds the next accepted entry
    Finished,  // a central directory header or the end of the file was reached
    Stopped,   // the checkpoint asked to stop
};

class EntryWalker {
public:
    // Called with the walk's position (bytes passed) at least once per window's worth of bytes searched
    // and every 256 signature candidates; false stops the walk.
    using Checkpoint = std::function<bool(std::uint64_t position)>;

    // Whether a table name was yielded before: the parent-folder rule's lookup.
    using NameLookup = std::function<bool(std::string_view name)>;

    // Walks `source` of `size` bytes from its first byte; the central directories that can be placed
    // against the file are read first (central_directory.h) and vouch for the entries they describe. Without `foundNames` the walker keeps the names
    // it yielded itself; a scan that stores every entry it is given passes its table's lookup instead, so
    // names are indexed once. The window size is a parameter only for tests.
    EntryWalker(File& source, std::uint64_t size, Checkpoint checkpoint, NameLookup foundNames = {},
        std::size_t windowSize = kWindowSize);

    // Finds the next accepted entry. After Finished or Stopped it keeps returning the same.
    WalkStep next(WalkedEntry& entry);

    // Off unless set: told of every local header the walk examined and passed over, with its offset
    // and the rule it failed. Called on the walking thread; costs nothing when not set.
    using RejectionObserver = std::function<void(std::uint64_t headerOffset, HeaderRejection rejection)>;
    void setRejectionObserver(RejectionObserver observer) { m_rejectionObserver = std::move(observer); }

    // Bytes passed: the position where the search goes on.
    std::uint64_t position() const { return m_position; }
    // The version-needed bytes of the last local header examined, accepted or not; zeros before the first.
    std::array<std::uint8_t, 2> lastVersionBytes() const { return m_lastVersionBytes; }

private:
    enum class HeaderResult { Accepted, Rejected, Stopped };

    ArchiveWindow m_window;
    std::uint64_t m_size;
    Checkpoint m_checkpoint;
    RejectionObserver m_rejectionObserver;
    std::uint64_t m_position = 0;
    bool m_stopped = false;
    bool m_finished = false;
    PkCandidateSearch m_search;
    std::array<std::uint8_t, 2> m_lastVersionBytes{};
    NameLookup m_foundNames;
    bool m_namesExternal = false;
    // Table names of the entries yielded so far (kept and lost files) when no lookup was given.
    std::unordered_set<std::string> m_names;

    // The central records placed against the file, read once before the walk.
    CentralEvidence m_evidence;

    std::optional<SignatureCandidate> nextCandidate(std::uint64_t from);
    HeaderResult examineHeader(std::uint64_t headerOffset, WalkedEntry& entry);
    const CentralRecordFacts* vouchedAt(std::uint64_t headerOffset, const WalkedEntry& entry);
    bool insideVouchedEntry(std::uint64_t headerOffset);
    bool nameMatchesAt(const CentralRecordFacts& facts, std::uint64_t headerOffset);
    std::optional<std::uint64_t> takeCentralRecord(WalkedEntry& entry, const CentralRecordFacts& facts, std::uint64_t dataOffset);
    std::optional<std::uint64_t> repairHeaderLengths(std::uint64_t headerOffset, WalkedEntry& entry);
    bool swallowsNextHeader(const WalkedEntry& entry, std::uint64_t dataOffset, std::uint64_t dataEnd);
    std::optional<std::uint64_t> takeDeflateEnd(
        WalkedEntry& entry, std::uint64_t dataOffset, const CentralRecordFacts* vouched);
    std::function<bool(std::uint64_t)> dataCheckpoint();
    HeaderResult reject(std::uint64_t headerOffset, HeaderRejection rejection);
};
