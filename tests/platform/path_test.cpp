/*
 * Tests how paths are split and joined under POSIX and Windows rules. The style is passed with
 * each call, so both sets of rules are checked on any system. One table drives the three splitting
 * functions over the same path, which shows where their answers part, above all at roots. Joining
 * has its own test, as its result depends on the folder's spelling as well as on the style.
 */
#include "platform/path.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

struct PathCase {
    const char* name;
    PathStyle style;
    const char* path;
    const char* fileName;
    const char* folder;
    // The whole path taken as a folder, less its trailing separators, even those of a root: "/"
    // gives "" and "D:\" gives "D:", where `folder` keeps the separator. A separator and a name
    // can then be added without doubling it.
    const char* folderForAppending;
};

// GoogleTest prints the parameter of a failed case through this operator; without it the row would
// appear as raw bytes.
std::ostream& operator<<(std::ostream& out, const PathCase& row)
{
    return out << row.name << " (" << (row.style == PathStyle::Windows ? "Windows" : "POSIX") << " \"" << row.path
               << "\")";
}

// Worked out from the systems' own rules: on Windows a drive, a UNC share and their long forms are roots
// that keep their separator; "\" separates only on Windows.
const PathCase kCases[] = {
    {"plain POSIX path", PathStyle::Posix, "/in/photos.zip", "photos.zip", "/in", "/in/photos.zip"},
    {"file in the POSIX root", PathStyle::Posix, "/photos.zip", "photos.zip", "/", "/photos.zip"},
    {"POSIX root itself", PathStyle::Posix, "/", "", "/", ""},
    {"backslash is a name byte on POSIX", PathStyle::Posix, "/in/a\\b.zip", "a\\b.zip", "/in", "/in/a\\b.zip"},
    {"relative name", PathStyle::Posix, "photos.zip", "photos.zip", ".", "photos.zip"},
    {"doubled separators before the name", PathStyle::Posix, "/in//photos.zip", "photos.zip", "/in", "/in//photos.zip"},
    {"folder with trailing separators", PathStyle::Posix, "/out//", "", "/out", "/out"},
    {"drive path with backslashes", PathStyle::Windows, "C:\\in\\photos.zip", "photos.zip", "C:\\in", "C:\\in\\photos.zip"},
    {"drive path with slashes", PathStyle::Windows, "C:/in/photos.zip", "photos.zip", "C:/in", "C:/in/photos.zip"},
    {"mixed separators", PathStyle::Windows, "C:\\in/sub\\photos.zip", "photos.zip", "C:\\in/sub", "C:\\in/sub\\photos.zip"},
    {"file in a drive's root", PathStyle::Windows, "D:\\photos.zip", "photos.zip", "D:\\", "D:\\photos.zip"},
    {"drive root itself", PathStyle::Windows, "D:\\", "", "D:\\", "D:"},
    {"drive-relative name", PathStyle::Windows, "D:photos.zip", "photos.zip", "D:", "D:photos.zip"},
    {"UNC share", PathStyle::Windows, "\\\\server\\share\\in\\photos.zip", "photos.zip", "\\\\server\\share\\in",
        "\\\\server\\share\\in\\photos.zip"},
    {"file in a UNC share's root", PathStyle::Windows, "\\\\server\\share\\photos.zip", "photos.zip",
        "\\\\server\\share\\", "\\\\server\\share\\photos.zip"},
    {"UNC share's root", PathStyle::Windows, "\\\\server\\share\\", "", "\\\\server\\share\\", "\\\\server\\share"},
    {"long drive form", PathStyle::Windows, "\\\\?\\C:\\in\\photos.zip", "photos.zip", "\\\\?\\C:\\in",
        "\\\\?\\C:\\in\\photos.zip"},
    {"long UNC form", PathStyle::Windows, "\\\\?\\UNC\\server\\share\\photos.zip", "photos.zip",
        "\\\\?\\UNC\\server\\share\\", "\\\\?\\UNC\\server\\share\\photos.zip"},
    {"Wine's Z: drive for the POSIX root", PathStyle::Windows, "Z:\\tmp\\日本.zip", "日本.zip", "Z:\\tmp",
        "Z:\\tmp\\日本.zip"},
    {"root of the current drive", PathStyle::Windows, "\\photos.zip", "photos.zip", "\\", "\\photos.zip"},
};

// Needs no members: the fixture only carries the table row to the test body.
class PathRules : public testing::TestWithParam<PathCase> {};

TEST_P(PathRules, SplitTheNameFromItsFolderByTheSystemsRules)
{
    const PathCase& row = GetParam();
    // These are EXPECTs, so one wrong part still lets the other two be checked for the same path.
    EXPECT_EQ(fileNameOf(row.path, row.style), row.fileName);
    EXPECT_EQ(folderOf(row.path, row.style), row.folder);
    EXPECT_EQ(folderForAppending(row.path, row.style), row.folderForAppending);
}

// Makes one test of each row, so a new row in the table needs no other change.
INSTANTIATE_TEST_SUITE_P(Paths, PathRules, testing::ValuesIn(kCases));

TEST(JoinPath, AddsOneSeparatorOfTheStyleUnlessTheFolderEndsWithOne)
{
    EXPECT_EQ(joinPath("/out", "x.zip", PathStyle::Posix), "/out/x.zip");
    EXPECT_EQ(joinPath("/", "x.zip", PathStyle::Posix), "/x.zip");
    // An empty folder adds no separator, since "/x.zip" would name a file in the root.
    EXPECT_EQ(joinPath("", "x.zip", PathStyle::Posix), "x.zip");
    EXPECT_EQ(joinPath("C:\\out", "x.zip", PathStyle::Windows), "C:\\out\\x.zip");
    EXPECT_EQ(joinPath("C:/out/", "x.zip", PathStyle::Windows), "C:/out/x.zip");
    // A path keeps the spelling it has: no "C:/out\\x.zip".
    EXPECT_EQ(joinPath("C:/out", "x.zip", PathStyle::Windows), "C:/out/x.zip");
    // With both separators present the last one is followed, here the "/" before "sub".
    EXPECT_EQ(joinPath("C:\\in/sub", "x.zip", PathStyle::Windows), "C:\\in/sub/x.zip");
    // A bare drive joined without a separator would name a file in the drive's current folder.
    EXPECT_EQ(joinPath("C:", "x.zip", PathStyle::Windows), "C:\\x.zip");
    // Under POSIX rules the closing backslash is part of the folder's name, so a "/" is still
    // added.
    EXPECT_EQ(joinPath("C:\\out\\", "x.zip", PathStyle::Posix), "C:\\out\\/x.zip");
}

} // namespace
