#include "rebuild/salvage_writer.h"

#include "rebuild/archive_writer.h"
#include "rebuild/central_record.h"
#include "salvage/salvage_plan.h"
#include "scan/zip_format.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cassert>

namespace {

void put16(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}
void put64(std::vector<std::uint8_t>& out, std::uint64_t value)
{
    put32(out, static_cast<std::uint32_t>(value));
    put32(out, static_cast<std::uint32_t>(value >> 32));
}

// General-purpose flag bit 11: the name is UTF-8.
constexpr std::uint16_t kUtf8NameFlag = 0x0800;
// Version needed: 1.0 for stored data, 2.0 for deflate, 4.5 for ZIP64 sizes.
constexpr std::uint16_t kVersionStored = 10;
constexpr std::uint16_t kVersionDeflate = 20;
constexpr std::uint16_t kVersionZip64 = 45;

// The local header of a salvaged piece: method 8 (or 0, stored), the original's DOS time and date and
// UTF-8 flag, ZIP64 sizes when either size needs them.
std::vector<std::uint8_t> pieceHeader(const SalvageItem& item, const std::string& name, std::uint32_t crc,
    std::uint64_t compressedSize, std::uint64_t uncompressedSize, bool zip64, bool stored)
{
    const std::vector<std::uint8_t>& original = item.localHeaderBytes;
    using namespace LocalHeaderField;
    const std::uint16_t flags = static_cast<std::uint16_t>(original[kFlags] | original[kFlags + 1] << 8);
    std::vector<std::uint8_t> header;
    put32(header, kLocalHeaderSignature);
    put16(header, zip64 ? kVersionZip64 : stored ? kVersionStored : kVersionDeflate);
    put16(header, flags & kUtf8NameFlag);
    put16(header, stored ? kMethodStored : kMethodDeflated);
    // DOS time and date as the damaged entry had them.
    header.insert(header.end(), original.begin() + kDosTime, original.begin() + kDosDate + 2);
    put32(header, crc);
    put32(header, zip64 ? kZip64SizeMarker : static_cast<std::uint32_t>(compressedSize));
    put32(header, zip64 ? kZip64SizeMarker : static_cast<std::uint32_t>(uncompressedSize));
    put16(header, static_cast<std::uint32_t>(name.size()));
    put16(header, zip64 ? static_cast<std::uint32_t>(kExtraBlockHeaderSize + Zip64LocalExtraField::kSizesBytes) : 0);
    header.insert(header.end(), name.begin(), name.end());
    if (zip64) {
        put16(header, kZip64ExtraId);
        put16(header, static_cast<std::uint32_t>(Zip64LocalExtraField::kSizesBytes));
        put64(header, uncompressedSize);
        put64(header, compressedSize);
    }
    return header;
}

// zlib's default level 6 deflates text at about 20 MB/s here, level 1 at about 80 MB/s for a fifth more
// output: a salvaged piece of gigabytes would take minutes longer at 6 than its salvage. Smaller pieces
// keep level 6. A piece this large of a stored entry is stored, as its archiver chose for the entry:
// deflating it took most of the salvage's time (0.8 GB of a cut stored entry: 8 s, stored 1.5 s).
constexpr std::uint64_t kFastDeflateBytes = 64ull << 20;

// Whether a piece of `uncompressedSize` bytes needs ZIP64 sizes, decided before its data is written: by
// deflate's bound on what `stream` can make of it, which the compressed size never exceeds.
// Blocks copied from the source (`copiedBytes` at most) are bounded by their own size, not by deflate's:
// another encoder's fixed-code blocks of random bytes take 9 bits a byte.
bool needsZip64(z_stream& stream, std::uint64_t uncompressedSize, std::uint64_t copiedBytes)
{
    // The bound exceeds the size by about 1/4096: within 16 MiB of the limit the answer is yes, which
    // also keeps deflateBound from wrapping where its uLong has 32 bits (Windows).
    if (uncompressedSize >= kZip64SizeMarker - 0xFFFFFF || copiedBytes >= kZip64SizeMarker)
        return true;
    // 64 bytes for the flush before copied blocks and the second stream's end after them.
    return copiedBytes + 64 + deflateBound(&stream, static_cast<uLong>(uncompressedSize)) >= kZip64SizeMarker;
}

// The bytes of the source that the item's pieces may copy as blocks (copyBlockBits), all pieces together.
std::uint64_t copiedBytesOf(const SalvageItem& item)
{
    std::uint64_t bytes = 0;
    for (const std::optional<BlockRun>& run : item.salvage.trace.blockRuns)
        bytes += run ? (run->toBit - run->fromBit) / 8 + 1 : 0;
    return bytes;
}

// Deflates each piece straight into the output as it comes: its header goes first with the CRC-32 and
// sizes left open and is written again, in place, when the piece ends. Memory stays one output chunk
// however large the piece. A piece that ends up empty is taken back.
class WritingSink final : public PieceSink {
public:
    WritingSink(ArchiveWriter& writer, const SalvageItem& item, bool largeArchive)
        : m_writer(writer), m_item(item), m_largeArchive(largeArchive) {}
    ~WritingSink() override { endStream(); }

    bool beginPiece(std::size_t) override
    {
        endStream();
        // The repair counted this piece's size; a replay that differs fails at its end.
        const std::vector<SalvagedPiece>& planned = m_item.salvage.pieces;
        const std::uint64_t plannedSize = m_written < planned.size() ? planned[m_written].size : 0;
        m_stored = m_item.entry.method == kMethodStored && plannedSize >= kFastDeflateBytes;
        m_stream = z_stream{};
        const int level = plannedSize >= kFastDeflateBytes ? 1 : Z_DEFAULT_COMPRESSION;
        m_open = !m_stored && deflateInit2(&m_stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        if (!m_open && !m_stored) {
            m_failure = Failure::Output;
            return false;
        }
        m_zip64 = m_written < planned.size() &&
                  (m_stored ? plannedSize >= kZip64SizeMarker : needsZip64(m_stream, plannedSize, copiedBytesOf(m_item)));
        m_recordOffset = m_writer.beginMadeEntry();
        m_compressedSize = 0;
        m_deflated = false;
        m_streamEnded = false;
        return put(pieceHeader(m_item, m_item.storedName(m_written), 0, 0, 0, m_zip64, m_stored));
    }
    bool write(std::span<const std::uint8_t> bytes) override
    {
        // A piece of many gigabytes is a long write: the save's stop test runs for every chunk of it.
        if (!m_writer.mayContinue()) {
            m_failure = Failure::Stopped;
            return false;
        }
        if (m_stored) {
            m_compressedSize += bytes.size();
            return put(bytes);
        }
        m_deflated = m_deflated || !bytes.empty();
        return deflateSome(bytes, Z_NO_FLUSH);
    }
    bool takesBlocks() const override { return true; }
    // The blocks go into the piece's stream as they stand: what was deflated before them is flushed to
    // a whole byte (an empty stored block), as the blocks begin at one; deflating goes on at the bit
    // where they end (deflatePrime), in a fresh stream, as the copied blocks are not in its history.
    bool writeBlocks(ByteSource& data, std::uint64_t fromBit, std::uint64_t toBit, bool endsStream,
        std::uint32_t& inputCrc) override
    {
        if (m_deflated && !deflateSome({}, Z_SYNC_FLUSH))
            return false;
        std::uint8_t lastBits = 0;
        const std::optional<std::uint32_t> crc = copyBlockBits(data, fromBit, toBit,
            [this](std::span<const std::uint8_t> bytes) {
                if (!m_writer.mayContinue()) {
                    m_failure = Failure::Stopped;
                    return false;
                }
                m_compressedSize += bytes.size();
                return put(bytes);
            },
            lastBits);
        if (!crc) {
            if (m_failure == Failure::None)
                m_failure = Failure::Changed;
            return false;
        }
        inputCrc = *crc;
        const int bits = static_cast<int>(toBit % 8);
        if (endsStream) {
            m_streamEnded = true;
            if (bits == 0)
                return true;
            m_compressedSize += 1;
            return put(std::span(&lastBits, 1));
        }
        m_deflated = false;
        if (deflateReset(&m_stream) != Z_OK || (bits != 0 && deflatePrime(&m_stream, bits, lastBits) != Z_OK)) {
            m_failure = Failure::Output;
            return false;
        }
        return true;
    }
    bool endPiece(const SalvagedPiece& piece) override
    {
        if (!m_stored && !m_streamEnded && !deflateSome({}, Z_FINISH))
            return false;
        endStream();
        // A piece left out is told as empty; an empty entry mended is whole and confirmed.
        if (piece.size == 0 && !piece.crcConfirmed) {
            if (!m_writer.dropMadeEntry(m_recordOffset)) {
                m_failure = Failure::Reported;
                return false;
            }
            return true;
        }
        // The replay must give what the repair found, piece for piece.
        const std::vector<SalvagedPiece>& planned = m_item.salvage.pieces;
        if (m_written >= planned.size() || planned[m_written].crc32 != piece.crc32 ||
            planned[m_written].size != piece.size) {
            m_failure = Failure::Changed;
            return false;
        }
        assert(m_zip64 || (piece.size < kZip64SizeMarker && m_compressedSize < kZip64SizeMarker));
        WalkedEntry entry;
        entry.localHeaderBytes =
            pieceHeader(m_item, m_item.storedName(m_written), piece.crc32, m_compressedSize, piece.size, m_zip64, m_stored);
        entry.crc32 = piece.crc32;
        entry.compressedSize = m_compressedSize;
        entry.uncompressedSize = piece.size;
        entry.hasZip64Sizes = m_zip64;
        entry.recordSize = entry.localHeaderBytes.size() + m_compressedSize;
        ++m_written;
        if (!m_writer.endMadeEntry(entry, m_recordOffset, m_largeArchive)) {
            m_failure = Failure::Reported;
            return false;
        }
        return true;
    }

    // After replaySalvage: false when the pieces were not all written, after a stop or a failure,
    // reported and cleaned up here (IDS_SOURCECHANGED names `sourcePath`).
    bool finish(const std::string& sourcePath)
    {
        if (m_failure == Failure::None && m_written != m_item.salvage.pieces.size())
            m_failure = Failure::Changed;
        switch (m_failure) {
        case Failure::None:
            return true;
        case Failure::Stopped:
            return m_writer.stopped();
        case Failure::Output:
            return m_writer.failOutput();
        case Failure::Changed:
            return m_writer.fail({"IDS_SOURCECHANGED", 0, sourcePath});
        case Failure::Reported:
            return false;
        }
        return false;
    }

private:
    enum class Failure {
        None,
        Stopped,
        Output,    // a write of the record failed, not yet reported
        Changed,   // the replay did not give the pieces the repair found
        Reported,  // the writer has reported and cleaned up
    };
    ArchiveWriter& m_writer;
    const SalvageItem& m_item;
    bool m_largeArchive;
    z_stream m_stream{};
    bool m_open = false;
    bool m_zip64 = false;
    bool m_stored = false;        // the piece is stored, as its entry was
    bool m_deflated = false;      // bytes went into the deflate stream since it began
    bool m_streamEnded = false;   // copied blocks ended the piece's stream
    std::uint64_t m_recordOffset = 0;
    std::uint64_t m_compressedSize = 0;
    std::size_t m_written = 0;
    Failure m_failure = Failure::None;

    bool put(std::span<const std::uint8_t> bytes)
    {
        if (!m_writer.writeBytes(bytes)) {
            m_failure = Failure::Output;
            return false;
        }
        return true;
    }
    bool deflateSome(std::span<const std::uint8_t> bytes, int flush)
    {
        if (!m_open)
            return false;
        std::array<std::uint8_t, 64 * 1024> out;
        m_stream.next_in = const_cast<Bytef*>(bytes.data());
        m_stream.avail_in = static_cast<uInt>(bytes.size());
        int status = Z_OK;
        do {
            m_stream.next_out = out.data();
            m_stream.avail_out = static_cast<uInt>(out.size());
            status = deflate(&m_stream, flush);
            if (status == Z_STREAM_ERROR) {
                m_failure = Failure::Output;
                return false;
            }
            const std::size_t made = out.size() - m_stream.avail_out;
            m_compressedSize += made;
            if (made > 0 && !put(std::span(out.data(), made)))
                return false;
        } while (m_stream.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
        return true;
    }
    void endStream()
    {
        if (m_open)
            deflateEnd(&m_stream);
        m_open = false;
    }
};

}  // namespace

bool writeSalvagedEntries(ArchiveWriter& writer, ByteSource& source, const std::string& sourcePath, const SalvagePlan& plan,
    bool largeArchive)
{
    for (const SalvageItem& item : plan.items) {
        if (!item.replacesRecord())
            continue;
        if (!writer.mayContinue())
            return writer.stopped();
        WritingSink sink(writer, item, largeArchive);
        replaySalvage(source, item, sink);
        if (!sink.finish(sourcePath))
            return false;
    }
    return true;
}
