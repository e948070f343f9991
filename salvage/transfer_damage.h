#pragma once
// Archives sent through a text-mode transfer: every LF byte turned into CR LF (LF->CRLF), or every CR LF
// pair into LF (CRLF->LF). Detection looks at the whole file (no plausible entry ends where its header
// says, and the CR / LF statistics of compressed data, where each byte value is about equally likely,
// are impossible); LF->CRLF is undone for the whole file, CRLF->LF per entry by putting CRs back where
// the entry's CRC-32 confirms them. Pure functions over ByteSource; nothing is reported to the user.

#include "salvage/byte_source.h"
#include "salvage/work_budget.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

enum class TransferDamage { None, LfToCrLf, CrLfToLf };

struct NewlineCounts {
    std::uint64_t lineFeeds = 0;       // LF bytes
    std::uint64_t crLineFeeds = 0;     // LF bytes right behind a CR
};
NewlineCounts countNewlines(ByteSource& file);

// The file as it stood before an LF->CRLF transfer: every CR that stands right before an LF removed.
// Random access through the count of CRs removed before every 64 KiB of the damaged file (8 bytes per
// 64 KiB, made by one pass when constructed); a read starts at the nearest such mark before it.
class LfRestoredSource final : public ByteSource {
public:
    explicit LfRestoredSource(ByteSource& damaged);
    std::uint64_t size() const override { return m_damaged.size() - m_removedCount; }
    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> out) override;

private:
    ByteSource& m_damaged;
    std::vector<std::uint64_t> m_removedBefore;  // CRs removed before damaged offset i * kMarkStride
    std::uint64_t m_removedCount = 0;
};

// What happened to the file, judged from its local headers (the first at offset 0, where every archiver
// puts it) and the newline statistics. LF->CRLF: every LF follows a CR and, with the CRs before LFs
// removed, the records from the first on end where their headers say past the first one that does not
// as the file stands (folders and empty files before it line up either way). CRLF->LF: no CR LF
// pair but those it leaves of CR CR LF (a few), and some record ends a few bytes (at most the LFs in
// it) before its header or its signed descriptor says. A file whose first entry with data is streamed
// is judged for LF->CRLF by the statistics alone, which need at least 4 line feeds.
TransferDamage detectTransferDamage(ByteSource& file);

// What a judge says of a candidate: whether it is the entry (CRC-32 and sizes), and up to which byte it
// still reads as the entry's data (where inflating it failed; its size when nothing says).
struct CrTrial {
    bool matches = false;
    std::uint64_t soundUntil = 0;
};

// CRLF->LF for one entry: `data` lost `missing` CR bytes, each right before one of its LFs. Puts them
// back one at a time, depth first: the next CR goes before an LF ahead of the place where the candidate
// stops reading as sound (for deflate data the lost byte is behind that place), nearest that place
// first, until `judge` says one matches. Each trial costs data.size() + missing work units. Nothing when
// the budget ends first or no way matches.
std::optional<std::vector<std::uint8_t>> reinsertCarriageReturns(std::span<const std::uint8_t> data,
    std::size_t missing, const std::function<CrTrial(std::span<const std::uint8_t>)>& judge, WorkBudget& budget);

// A damaged source after CRLF->LF: every local header copied, each entry's data with its lost CRs put
// back where its CRC-32 confirms them (stored and deflated entries of up to kCrSearchMaxBytes; a
// streamed entry's CRC-32 and sizes are those of its signed descriptor), else with the CRs a CR LF left
// behind shows (a CR CR LF before) put back and the rest made up as zeros at its end, so that the next
// record starts where the header or descriptor says; `write` receives the restored file in order. Each
// entry left so is listed in `unplaced` (when given). False when `write` fails.
inline constexpr std::uint64_t kCrSearchMaxBytes = 64ull << 20;
struct UnplacedCarriageReturns {
    std::uint64_t headerOffset = 0;  // of the entry's local header in the restored file
    std::uint64_t shiftedFrom = 0;   // the first byte of its data that may stand where a CR was lost
};
bool restoreCarriageReturns(ByteSource& damaged, WorkBudget& budget,
    const std::function<bool(std::span<const std::uint8_t>)>& write, std::vector<UnplacedCarriageReturns>* unplaced = nullptr);

// CRLF->LF of a split set whose parts went through the transfer one by one: each part lost the CRs of
// its own CR LF pairs, so every later byte of that part moved. `joined` is the parts as they stand one
// after another (no fill), part i ending at joined offset partEnds[i]. Where the central directory
// puts a local header in its part (`recordedOffset(part, name)`, and `directory` for the directory's
// own start) tells how many bytes a part lost before it; a record's own sizes tell the rest within a
// part, and a part a record runs through whole lost what it is short of the set's part size (known
// once a record over one part's end told it). Empty when no part lost a byte, or when the losses
// cannot be told per part (such a part before any size is known, a header the directory does not place
// where nothing before it in its part says the count, counts that do not add up).
struct PartPosition {
    std::size_t part = 0;
    std::uint64_t offset = 0;
};
struct SplitCrPlan {
    struct Segment {
        std::size_t part = 0;
        std::uint64_t from = 0;  // joined offsets of the data as it stands
        std::uint64_t to = 0;
        std::uint64_t lost = 0;  // bytes this stretch lost
    };
    struct Record {
        PartPosition header;             // in the restored part
        std::uint16_t method = 0;
        std::uint32_t crc32 = 0;
        std::uint64_t uncompressedSize = 0;
        bool headerHasLineFeed = false;  // its name or extra field may have lost a CR: its data may start early
        std::vector<Segment> segments;   // its data, part by part
    };
    std::vector<std::uint64_t> partEnds;
    std::vector<Record> records;         // those that lost bytes
};
std::optional<SplitCrPlan> planSplitCarriageReturns(ByteSource& joined, std::span<const std::uint64_t> partEnds,
    const std::function<std::optional<std::uint64_t>(std::size_t, std::string_view)>& recordedOffset,
    std::optional<PartPosition> directory);

// Writes each part restored by `plan` (`write(part, bytes)`, every part's bytes in order): each record's
// lost CRs put back where its CRC-32 confirms them and the part counts agree, else each stretch padded
// with zeros to the bytes it lost (the certain CRs of CR CR LF put back first). Such records are
// listed in `unplaced` (header in its restored part, and the first byte of the data that may be off).
// False when `write` fails.
struct UnplacedInPart {
    PartPosition header;
    std::uint64_t shiftedFrom = 0;
};
bool restoreSplitCarriageReturns(ByteSource& joined, const SplitCrPlan& plan, WorkBudget& budget,
    const std::function<bool(std::size_t, std::span<const std::uint8_t>)>& write, std::vector<UnplacedInPart>& unplaced);
