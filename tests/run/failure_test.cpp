// How a failure reads: the file, the part of a split set and the system's reason, each only when known.

#include "run/failure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>

namespace {

// One row pairs a failure, given as key, errno value, path and part number, with the exact detail
// text expected; 0 or an empty path means not known and adds nothing.
struct DetailCase {
    const char* name;
    Failure failure;
    const char* detail;
};

// Googletest prints the parameter through this, so a failing row shows its name instead of raw
// bytes.
std::ostream& operator<<(std::ostream& out, const DetailCase& row) { return out << row.name; }

class FailureDetailTest : public ::testing::TestWithParam<DetailCase> {};

TEST_P(FailureDetailTest, NamesWhatIsKnown)
{
    const DetailCase& row = GetParam();
    EXPECT_EQ(failureDetail(row.failure), row.detail);
    MessageSpec message = failureMessage(row.failure);
    EXPECT_EQ(message.textKey, row.failure.key);
    EXPECT_EQ(message.detail, row.detail);
}

// The reasons are the system's English errno texts, so another locale would break these rows. Part
// 2 stands in brackets after its path, but part 3 without a path stands bare.
const DetailCase kDetailCases[] = {
    {"full destination", {"IDS_CREATEDFAILED", ENOSPC, "/media/usb/photos_fixed.zip", 0},
        "/media/usb/photos_fixed.zip: No space left on device"},
    {"unreadable part", {"IDS_FAILEDFILE", EIO, "/parts/data.z02", 2}, "/parts/data.z02 (part 2): Input/output error"},
    {"changed source without a system error", {"IDS_SOURCECHANGED", 0, "/data/photos.zip", 0}, "/data/photos.zip"},
    {"reason only", {"IDS_CREATEDFAILED", EACCES, "", 0}, "Permission denied"},
    {"part without a path", {"IDS_FAILEDFILE", 0, "", 3}, "part 3"},
    {"nothing known", {"IDS_WORD9", 0, "", 0}, ""},
};

INSTANTIATE_TEST_SUITE_P(Failures, FailureDetailTest, ::testing::ValuesIn(kDetailCases));

TEST(FailureLineTest, TextThenDetailOnOneLine)
{
    Failure full{"IDS_CREATEDFAILED", ENOSPC, "/media/usb/photos_fixed.zip", 0};
    EXPECT_EQ(failureLine("Could not write the repaired archive.", full),
        "Could not write the repaired archive. /media/usb/photos_fixed.zip: No space left on device");
    // The joining space appears only between two non-empty halves: none leads here, and none
    // trails when the detail is empty.
    EXPECT_EQ(failureLine("", full), "/media/usb/photos_fixed.zip: No space left on device");
    EXPECT_EQ(failureLine("Too small.", Failure{"IDS_WORD9", 0, "", 0}), "Too small.");
    // A default-constructed failure counts as no failure.
    EXPECT_FALSE(Failure{}.failed());
    EXPECT_TRUE(full.failed());
}

} // namespace
