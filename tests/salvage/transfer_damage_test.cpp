#include "salvage/transfer_damage.h"

#include "salvage/entry_salvage.h"
#include "tests/salvage/salvage_fixtures.h"
#include "tests/support/fixture_writer.h"
#include "tests/support/temp_folder.h"
#include "tests/support/tools.h"

#include <gtest/gtest.h>

namespace {

Bytes replaceAll(const Bytes& in, const Bytes& from, const Bytes& to)
{
    Bytes out;
    for (std::size_t i = 0; i < in.size();) {
        if (i + from.size() <= in.size() && std::equal(from.begin(), from.end(), in.begin() + static_cast<std::ptrdiff_t>(i))) {
            out.insert(out.end(), to.begin(), to.end());
            i += from.size();
        } else {
            out.push_back(in[i++]);
        }
    }
    return out;
}

// A small archive by Python's zipfile: deflated text, stored text with CR LF lines, deflated random bytes.
Bytes pythonArchive(const TempFolder& folder)
{
    const std::string path = folder.file("made.zip");
    const ToolResult made = runPython(R"(
import sys, zipfile, random
random.seed(5)
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('notes.txt', ('line of text\r\n' * 50).encode(), zipfile.ZIP_STORED)
    z.writestr('docs/readme.txt', ('a readme line\n' * 400).encode(), zipfile.ZIP_DEFLATED)
    z.writestr('blob.bin', bytes(random.getrandbits(8) for _ in range(30000)), zipfile.ZIP_DEFLATED)
)", {path});
    EXPECT_TRUE(made.ok()) << made.output;
    return readFileBytes(path);
}

}  // namespace

TEST(TransferDamage, LfToCrLfDetectedAndUndoneWhole)
{
    REQUIRE_TOOL("python3");
    TempFolder folder;
    const Bytes original = pythonArchive(folder);
    const Bytes damaged = replaceAll(original, bytesOf("\n"), bytesOf("\r\n"));
    ASSERT_NE(damaged.size(), original.size());

    MemorySource damagedSource(damaged);
    EXPECT_EQ(detectTransferDamage(damagedSource), TransferDamage::LfToCrLf);
    LfRestoredSource restored(damagedSource);
    EXPECT_EQ(readAll(restored), original);
    // Random access across removed CRs.
    Bytes middle(777);
    ASSERT_EQ(restored.readAt(1234, middle), middle.size());
    EXPECT_TRUE(std::equal(middle.begin(), middle.end(), original.begin() + 1234));

    MemorySource sound(original);
    EXPECT_EQ(detectTransferDamage(sound), TransferDamage::None);
}

TEST(TransferDamage, CrLfToLfDetectedAndCarriageReturnsPutBackByTheCrc)
{
    REQUIRE_TOOL("python3");
    TempFolder folder;
    const Bytes original = pythonArchive(folder);
    const Bytes damaged = replaceAll(original, bytesOf("\r\n"), bytesOf("\n"));
    ASSERT_LT(damaged.size(), original.size());
    MemorySource damagedSource(damaged);
    EXPECT_EQ(detectTransferDamage(damagedSource), TransferDamage::CrLfToLf);

    // The stored entry's data: 50 lines lost their CR. With 3 of 5 LFs given back the search is small.
    const Bytes lines = bytesOf("one\r\ntwo\nthree\r\nfour\nfive\r\n");
    const Bytes cut = replaceAll(lines, bytesOf("\r\n"), bytesOf("\n"));
    const auto byCrc = [&](std::span<const std::uint8_t> candidate) {
        return CrTrial{crcOf(candidate) == crcOf(lines), candidate.size()};
    };
    WorkBudget budget(1 << 20);
    const auto mended = reinsertCarriageReturns(cut, 3, byCrc, budget);
    ASSERT_TRUE(mended);
    EXPECT_EQ(*mended, lines);
    WorkBudget tiny(10);
    EXPECT_FALSE(reinsertCarriageReturns(cut, 3, byCrc, tiny));

    // The whole archive: every entry's lost CRs put back, guided by its CRC-32.
    WorkBudget archiveBudget(std::uint64_t{1} << 30);
    Bytes restored;
    ASSERT_TRUE(restoreCarriageReturns(damagedSource, archiveBudget, [&](std::span<const std::uint8_t> bytes) {
        restored.insert(restored.end(), bytes.begin(), bytes.end());
        return true;
    }));
    // The central directory is left as it stands (the repair writes a new one); every local record is
    // the original's again.
    const Bytes directory = bytesOf("PK\x01\x02");
    const auto localEnd = std::search(original.begin(), original.end(), directory.begin(), directory.end());
    const std::size_t localSize = static_cast<std::size_t>(localEnd - original.begin());
    ASSERT_GE(restored.size(), localSize);
    EXPECT_TRUE(std::equal(original.begin(), localEnd, restored.begin())) << "a local record was not restored";
}
