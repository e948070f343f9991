// zolvex-cli --json and --verify as scripts use them: the real program on damaged archives, its report
// validated against the schema in docs/ and compared with what Python's zipfile reads from the intact
// archive and from the repaired one (report_check.py); --verify judged on archives whose data bytes
// were flipped before the repair, which copies them unchecked.

#include "tests/support/temp_folder.h"
#include "tests/support/tools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kProgram = std::string(ZOLVEX_BIN_DIR) + "/zolvex-cli";
const std::string kCheck = ZOLVEX_REPORT_CHECK;
const std::string kSchema = ZOLVEX_REPORT_SCHEMA;

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The program with `arguments`, stdout into `stdoutFile`; its exit status.
int runCli(const std::vector<std::string>& arguments, const std::string& stdoutFile)
{
    std::vector<std::string> argv{kProgram};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ToolOptions options;
    options.stdoutFile = stdoutFile;
    return runTool(argv, options).exitCode;
}

struct ReportCase {
    const char* name;
    const char* kind;        // the fixture report_check.py builds
    bool partsFolder;
    bool listOnly;
    int exitCode;
};

std::ostream& operator<<(std::ostream& out, const ReportCase& row)
{
    return out << row.name << " (" << row.kind << (row.listOnly ? ", --list" : "") << ")";
}

const ReportCase kReportCases[] = {
    {"central directory gone, junk with false headers, lost file, name not UTF-8", "damaged", false, false, 0},
    {"the same, only listed", "damaged", false, true, 0},
    {"streamed entry whose data descriptor lost its signature", "streamed", false, false, 0},
    {"split set with a false header before its central directory", "split", true, false, 0},
    {"source of 50 bytes: the scan refuses it", "tiny", false, false, 1},
    {"folder without parts: refused before the scan", "noparts", true, false, 1},
    {"FIFO as the archive: refused before the scan", "fifo", false, false, 1},
    {"nothing at the archive's path: the scan cannot open it", "missing", false, false, 1},
};

class JsonReport : public testing::TestWithParam<ReportCase> {};

TEST_P(JsonReport, MatchesSchemaSourceAndRepairedArchive)
{
    REQUIRE_TOOL("python3");
    const ReportCase& row = GetParam();
    if (row.partsFolder)
        REQUIRE_TOOL("zip");
    TempFolder work;
    ToolResult built = runTool({"python3", kCheck, "build", row.kind, work.path()});
    ASSERT_TRUE(built.ok()) << built.output;
    std::string source = row.partsFolder ? work.file("parts") : work.file("source.zip");
    std::filesystem::create_directory(work.file("out"));
    std::string report = work.file("report.json");
    std::vector<std::string> arguments{"--json"};
    if (row.listOnly) {
        arguments.insert(arguments.end(), {"--list", source});
    } else {
        arguments.insert(arguments.end(), {"--verify", source, work.file("out")});
    }
    EXPECT_EQ(runCli(arguments, report), row.exitCode);
    ToolResult checked = runTool({"python3", kCheck, "check", kSchema, report, work.file("expect.json")});
    EXPECT_TRUE(checked.ok()) << checked.output << "\nreport:\n" << fileText(report);

    // Only the repair writes: --list and a refused source leave the destination empty.
    bool written = !row.listOnly && row.exitCode == 0;
    EXPECT_EQ(std::filesystem::is_empty(work.file("out")), !written);
    if (written) {
        ToolResult statuses = runTool({"python3", kCheck, "statuses", report});
        ASSERT_TRUE(statuses.ok()) << statuses.output;
        EXPECT_EQ(statuses.output.find("\tcrc-mismatch"), std::string::npos) << statuses.output;
        EXPECT_NE(statuses.output.find("\tok"), std::string::npos) << statuses.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, JsonReport, testing::ValuesIn(kReportCases));

// Builds FOLDER/source.zip with stored, deflated and (with "others") bzip2 and LZMA entries, then flips
// one byte in the middle of the data of the entry named by the second argument ("" flips nothing).
constexpr const char* kBuildVerifySource = R"(
import sys, zipfile
folder, flip, others = sys.argv[1], sys.argv[2], sys.argv[3] == "1"
members = [("stored.bin", bytes(range(256)) * 16, zipfile.ZIP_STORED),
           ("text.txt", b"".join(b"line %d of the text\n" % i for i in range(3000)), zipfile.ZIP_DEFLATED),
           ("empty.txt", b"", zipfile.ZIP_STORED)]
if others:
    members += [("bz.txt", b"bzip2 " * 500, zipfile.ZIP_BZIP2), ("xz.txt", b"lzma " * 500, zipfile.ZIP_LZMA),
                ("locked.txt", b"secret " * 100, zipfile.ZIP_DEFLATED)]
path = folder + "/source.zip"
with zipfile.ZipFile(path, "w") as z:
    for name, data, method in members:
        z.writestr(zipfile.ZipInfo(name, (2021, 1, 2, 3, 4, 6)), data, compress_type=method)
data = bytearray(open(path, "rb").read())
if others:
    # locked.txt marked encrypted (general-purpose flag bit 0) in its local and its central header.
    archive = zipfile.ZipFile(path)
    data[archive.getinfo("locked.txt").header_offset + 6] |= 1
    at = archive.start_dir
    while data[at:at + 4] == b"PK\x01\x02":
        sizes = [int.from_bytes(data[at + k:at + k + 2], "little") for k in (28, 30, 32)]
        if data[at + 46:at + 46 + sizes[0]] == b"locked.txt":
            data[at + 8] |= 1
        at += 46 + sum(sizes)
if flip:
    info = zipfile.ZipFile(path).getinfo(flip)
    start = info.header_offset + 30 + int.from_bytes(data[info.header_offset + 26:info.header_offset + 28], "little") \
        + int.from_bytes(data[info.header_offset + 28:info.header_offset + 30], "little")
    data[start + info.compress_size // 2] ^= 0x10
open(path, "wb").write(data)
)";

struct VerifyCase {
    const char* name;
    const char* flip;    // entry whose data byte is flipped, "" for none
    bool otherMethods;
    int exitCode;
    // Status by entry; "flagged" accepts crc-mismatch or data-error (a flipped deflate byte may break
    // the stream itself).
    std::map<std::string, std::string> statuses;
    // Why each not-checked entry was not checked, as printed.
    std::map<std::string, std::string> reasons = {};
};

std::ostream& operator<<(std::ostream& out, const VerifyCase& row)
{
    return out << row.name;
}

const VerifyCase kVerifyCases[] = {
    {"intact stored and deflated entries", "", false, 0,
        {{"stored.bin", "ok"}, {"text.txt", "ok"}, {"empty.txt", "ok"}}},
    {"flipped byte in stored data", "stored.bin", false, 3,
        {{"stored.bin", "crc-mismatch"}, {"text.txt", "ok"}, {"empty.txt", "ok"}}},
    {"flipped byte in deflated data", "text.txt", false, 3,
        {{"stored.bin", "ok"}, {"text.txt", "flagged"}, {"empty.txt", "ok"}}},
    {"bzip2, LZMA and encrypted entries are listed as not checked, with the reason", "", true, 0,
        {{"stored.bin", "ok"}, {"text.txt", "ok"}, {"empty.txt", "ok"}, {"bz.txt", "not-checked"},
            {"xz.txt", "not-checked"}, {"locked.txt", "not-checked"}},
        {{"bz.txt", "method 12 (bzip2) not supported"}, {"xz.txt", "method 14 (LZMA) not supported"},
            {"locked.txt", "encrypted"}}},
};

class Verify : public testing::TestWithParam<VerifyCase> {};

TEST_P(Verify, ReportsEveryMismatchAndWhatItCouldNotCheck)
{
    REQUIRE_TOOL("python3");
    REQUIRE_TOOL("unzip");
    const VerifyCase& row = GetParam();
    TempFolder work;
    ToolResult built = runPython(kBuildVerifySource, {work.path(), row.flip, row.otherMethods ? "1" : "0"});
    ASSERT_TRUE(built.ok()) << built.output;
    std::filesystem::create_directory(work.file("json"));
    std::filesystem::create_directory(work.file("text"));

    std::string report = work.file("report.json");
    // Without salvage: the damaged entries reach the repaired archive as they are, for --verify to find.
    EXPECT_EQ(runCli({"--json", "--verify", "--no-salvage", work.file("source.zip"), work.file("json")}, report),
        row.exitCode);
    ToolResult statuses = runTool({"python3", kCheck, "statuses", report});
    ASSERT_TRUE(statuses.ok()) << statuses.output;
    std::map<std::string, std::string> found;
    std::istringstream lines(statuses.output);
    for (std::string line; std::getline(lines, line);) {
        std::size_t tab = line.find('\t');
        if (tab != std::string::npos)
            found[line.substr(0, tab)] = line.substr(tab + 1);
    }
    ASSERT_EQ(found.size(), row.statuses.size()) << statuses.output;
    for (const auto& [name, wanted] : row.statuses) {
        SCOPED_TRACE(name);
        if (wanted == "flagged") {
            EXPECT_TRUE(found[name] == "crc-mismatch" || found[name] == "data-error") << found[name];
        } else {
            EXPECT_EQ(found[name], wanted);
        }
    }

    // The same run for people: one line per damaged or unchecked entry.
    std::string text = work.file("text.out");
    EXPECT_EQ(runCli({"--verify", "--no-salvage", work.file("source.zip"), work.file("text")}, text), row.exitCode);
    std::string printed = fileText(text);
    for (const auto& [name, wanted] : row.statuses) {
        SCOPED_TRACE(name);
        bool damagedLine = printed.find("CRC-32 mismatch: " + name + "\n") != std::string::npos
            || printed.find("damaged data: " + name + "\n") != std::string::npos;
        EXPECT_EQ(damagedLine, wanted == "crc-mismatch" || wanted == "flagged") << printed;
        EXPECT_EQ(printed.find("): " + name + "\n") != std::string::npos, wanted == "not-checked") << printed;
    }
    for (const auto& [name, reason] : row.reasons) {
        SCOPED_TRACE(name);
        EXPECT_NE(printed.find("Verify: not checked (" + reason + "): " + name + "\n"), std::string::npos) << printed;
        EXPECT_NE(fileText(report).find("\"reason\": \"" + std::string(reason == "encrypted" ? "encrypted"
            : "method-not-supported") + "\""), std::string::npos);
    }

    // An independent reader agrees that the flipped byte reached the repaired archive, and only then.
    ToolResult unzip = unzipTest(work.file("json/source_fixed.zip"));
    if (!row.otherMethods) {
        EXPECT_EQ(unzip.ok(), row.exitCode == 0) << unzip.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Verify, testing::ValuesIn(kVerifyCases));

TEST(VerifyOption, RefusedWithList)
{
    TempFolder work;
    EXPECT_EQ(runCli({"--list", "--verify", work.file("any.zip")}, work.file("out")), 2);
}

} // namespace
