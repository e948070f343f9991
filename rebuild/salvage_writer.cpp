#include "rebuild/salvage_writer.h"

#include "rebuild/archive_writer.h"
#include "rebuild/central_record.h"
#include "salvage/salvage_plan.h"
#include "scan/zip_format.h"

#include <zlib.h>

#include <algorithm>
#include <array>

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
// Version needed: 2.0 for deflate, 4.5 for ZIP64 sizes.
constexpr std::uint16_t kVersionDeflate = 20;
constexpr std::uint16_t kVersionZip64 = 45;

// The local header of a salvaged piece: method 8, the original's DOS time and date and UTF-8 flag,
// ZIP64 sizes when either size needs them.
std::vector<std::uint8_t> pieceHeader(const SalvageItem& item, const std::string& name, std::uint32_t crc,
    std::uint64_t compressedSize, std::uint64_t uncompressedSize, bool zip64)
{
    const std::vector<std::uint8_t>& original = item.localHeaderBytes;
    using namespace LocalHeaderField;
    const std::uint16_t flags = static_cast<std::uint16_t>(original[kFlags] | original[kFlags + 1] << 8);
    std::vector<std::uint8_t> header;
    put32(header, kLocalHeaderSignature);
    put16(header, zip64 ? kVersionZip64 : kVersionDeflate);
    put16(header, flags & kUtf8NameFlag);
    put16(header, kMethodDeflated);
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

// Deflates each piece as it comes and writes it as an entry when it ends.
class WritingSink final : public PieceSink {
public:
    WritingSink(ArchiveWriter& writer, const SalvageItem& item, bool largeArchive)
        : m_writer(writer), m_item(item), m_largeArchive(largeArchive) {}
    ~WritingSink() override { endStream(); }

    bool beginPiece(std::size_t) override
    {
        endStream();
        m_data.clear();
        m_stream = z_stream{};
        m_open = deflateInit2(&m_stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        return m_open;
    }
    bool write(std::span<const std::uint8_t> bytes) override
    {
        return deflateSome(bytes, Z_NO_FLUSH);
    }
    bool endPiece(const SalvagedPiece& piece) override
    {
        if (!deflateSome({}, Z_FINISH))
            return false;
        endStream();
        if (piece.size == 0)
            return true;
        // The replay must give what the repair found, piece for piece.
        if (m_written >= m_item.salvage.pieces.size() || m_item.salvage.pieces[m_written].crc32 != piece.crc32 ||
            m_item.salvage.pieces[m_written].size != piece.size) {
            m_changed = true;
            return false;
        }
        const std::string name = m_item.storedName(m_written);
        const bool zip64 = piece.size >= kZip64SizeMarker || m_data.size() >= kZip64SizeMarker;
        WalkedEntry entry;
        entry.localHeaderBytes = pieceHeader(m_item, name, piece.crc32, m_data.size(), piece.size, zip64);
        entry.crc32 = piece.crc32;
        entry.compressedSize = m_data.size();
        entry.uncompressedSize = piece.size;
        entry.hasZip64Sizes = zip64;
        entry.recordSize = entry.localHeaderBytes.size() + m_data.size();
        ++m_written;
        const std::vector<std::uint8_t>& header = entry.localHeaderBytes;
        if (!m_writer.writeEntry(entry, m_largeArchive,
                [&] { return m_writer.writeBytes(header) && m_writer.writeBytes(m_data); })) {
            m_failedWrite = true;
            return false;
        }
        return true;
    }

    bool changed() const { return m_changed || (!m_failedWrite && m_written != m_item.salvage.pieces.size()); }
    bool failedWrite() const { return m_failedWrite; }

private:
    ArchiveWriter& m_writer;
    const SalvageItem& m_item;
    bool m_largeArchive;
    z_stream m_stream{};
    bool m_open = false;
    std::vector<std::uint8_t> m_data;
    std::size_t m_written = 0;
    bool m_changed = false;
    bool m_failedWrite = false;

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
            if (status == Z_STREAM_ERROR)
                return false;
            m_data.insert(m_data.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(out.size() - m_stream.avail_out));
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

bool writeSalvagedEntries(ArchiveWriter& writer, File& source, const std::string& sourcePath, const SalvagePlan& plan,
    bool largeArchive)
{
    for (const SalvageItem& item : plan.items) {
        if (!item.replacesRecord())
            continue;
        if (!writer.mayContinue())
            return writer.stopped();
        WritingSink sink(writer, item, largeArchive);
        replaySalvage(source, item, sink);
        // writeEntry has cleaned up and reported (or seen a stop) when a write failed.
        if (sink.failedWrite())
            return false;
        if (sink.changed())
            return writer.fail({"IDS_SOURCECHANGED", 0, sourcePath});
    }
    return true;
}
