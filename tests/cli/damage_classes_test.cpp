// What each kind of damage gives back, as the README promises it: the real zolvex-cli with --json
// --verify on archives built by Info-ZIP and damaged precisely; the repaired archive's entries and
// their CRC-32 check are read from the report and must be exactly those of the row.

#include "tests/support/temp_folder.h"
#include "tests/support/tools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kProgram = std::string(ZOLVEX_BIN_DIR) + "/zolvex-cli";
const std::string kCheck = ZOLVEX_REPORT_CHECK;

// Zips docs/ (b.bin, a.txt), c.txt, d.bin, e.txt and f.bin in that order (the random files do not
// compress), once whole as FOLDER/orig.zip and once split into 64 KiB parts in FOLDER/parts, then
// damages them as the second argument says. The whole archive's layout:
//   docs/ 0 .. b.bin 63 (40010 bytes of data) .. a.txt .. c.txt .. d.bin 40365 (90015) .. e.txt .. f.bin
// so the parts are set.z01 .. set.z04 and set.zip, and d.bin runs from set.z01 into set.z02.
constexpr const char* kBuild = R"(
import os, random, shutil, subprocess, sys, zipfile
folder, damage = sys.argv[1], sys.argv[2]
random.seed(7)
tree = os.path.join(folder, "tree")
os.makedirs(os.path.join(tree, "docs"))
files = {"docs/b.bin": random.randbytes(40000), "docs/a.txt": b"alpha\n" * 2000, "c.txt": b"gamma\n" * 3000,
         "d.bin": random.randbytes(90000), "e.txt": b"eps\n" * 500, "f.bin": random.randbytes(150000)}
for name, data in files.items():
    open(os.path.join(tree, name), "wb").write(data)
order = ["docs", "c.txt", "d.bin", "e.txt", "f.bin"]
subprocess.run(["zip", "-q", "-r", "-X", "../orig.zip"] + order, cwd=tree, check=True)
os.makedirs(os.path.join(folder, "parts"))
subprocess.run(["zip", "-q", "-r", "-X", "-s", "64k", "../parts/set.zip"] + order, cwd=tree, check=True)
data = bytearray(open(os.path.join(folder, "orig.zip"), "rb").read())
info = {i.filename: i for i in zipfile.ZipFile(os.path.join(folder, "orig.zip")).infolist()}
def data_start(name):
    at = info[name].header_offset
    return at + 30 + int.from_bytes(data[at + 26:at + 28], "little") + int.from_bytes(data[at + 28:at + 30], "little")
directory = data.find(b"PK\x01\x02")
if damage == "cut inside an entry":
    data = data[:data_start("d.bin") + 45000]
elif damage == "central directory gone":
    data = data[:directory]
elif damage == "junk inserted between entries":
    at = info["c.txt"].header_offset
    data = data[:at] + random.randbytes(5000) + data[at:]
elif damage == "cut inside a deflated entry":
    data = data[:data_start("c.txt") + info["c.txt"].compress_size // 2]
elif damage == "byte flipped in entry data":
    data[data_start("docs/b.bin") + 20000] ^= 0x01
elif damage == "bit flipped in a small deflated entry":
    data[data_start("docs/a.txt") + info["docs/a.txt"].compress_size // 2] ^= 0x04
elif damage == "deflated entry unreadable from its first bit":
    data[data_start("c.txt"):data_start("c.txt") + 2] = b"\xff\xff"  # block type 3, which does not exist
elif damage == "bit flipped in a recorded CRC-32":
    at = info["c.txt"].header_offset
    data[at + 14] ^= 0x20
elif damage == "zeroed sector in an entry's data":
    at = (data_start("f.bin") + 60000) // 512 * 512
    data[at:at + 512] = bytes(512)
elif damage == "every CR LF turned into LF":
    data = data.replace(b"\r\n", b"\n")
elif damage == "every CR LF of a streamed archive turned into LF":
    # zip writing to a pipe: every file entry streamed, its sizes only in the descriptor behind its data.
    data = subprocess.run(["zip", "-q", "-r", "-X", "-"] + order, cwd=tree, check=True, stdout=subprocess.PIPE).stdout
    data = data.replace(b"\r\n", b"\n")
elif damage == "every LF turned into CR LF":
    data = data.replace(b"\n", b"\r\n")
elif damage == "byte flipped in a local header":
    at = info["c.txt"].header_offset
    data[at + 26:at + 28] = b"\x00\x00"
elif damage == "cut inside the only entry":
    subprocess.run(["zip", "-q", "-X", "-0", "../one.zip", "d.bin"], cwd=tree, check=True)
    data = open(os.path.join(folder, "one.zip"), "rb").read()[:50000]
elif damage == "split set missing a part":
    os.remove(os.path.join(folder, "parts", "set.z02"))
elif damage == "split set missing the part before the last":
    os.remove(os.path.join(folder, "parts", "set.z04"))
elif damage == "split set with a part cut short":
    os.truncate(os.path.join(folder, "parts", "set.z02"), 30000)
elif damage == "every LF in every part turned into CR LF":
    for name in os.listdir(os.path.join(folder, "parts")):
        path = os.path.join(folder, "parts", name)
        transferred = open(path, "rb").read().replace(b"\n", b"\r\n")
        open(path, "wb").write(transferred)
elif damage.startswith("every CR LF in every part"):
    if "large first entry" in damage:
        # f.bin, stored, first: it runs over set.z01 into set.z03, before any part's size is told.
        shutil.rmtree(os.path.join(folder, "parts"))
        os.makedirs(os.path.join(folder, "parts"))
        subprocess.run(["zip", "-q", "-r", "-X", "-0", "-s", "64k", "../parts/set.zip", "f.bin"] + order[:4],
                       cwd=tree, check=True)
    if "mixed" in damage:
        # Stored text whose lines end in CR LF three times in four: the CRs cannot all be placed.
        lines = [b"a line of text %d" % i + (b"\n" if i % 4 == 3 else b"\r\n") for i in range(9000)]
        open(os.path.join(tree, "w.txt"), "wb").write(b"".join(lines))
        shutil.rmtree(os.path.join(folder, "parts"))
        os.makedirs(os.path.join(folder, "parts"))
        subprocess.run(["zip", "-q", "-r", "-X", "-0", "-s", "64k", "../parts/set.zip"] + order[:3] + ["w.txt"] + order[3:],
                       cwd=tree, check=True)
    for name in os.listdir(os.path.join(folder, "parts")):
        path = os.path.join(folder, "parts", name)
        transferred = open(path, "rb").read().replace(b"\r\n", b"\n")
        open(path, "wb").write(transferred)
elif damage == "split set's last part cut":
    os.truncate(os.path.join(folder, "parts", "set.zip"), 10000)
elif damage == "bit flipped in a stored entry of a split set":
    with open(os.path.join(folder, "parts", "set.z03"), "r+b") as part:
        part.seek(40000)
        byte = part.read(1)[0]
        part.seek(40000)
        part.write(bytes([byte ^ 0x10]))
open(os.path.join(folder, "source.zip"), "wb").write(data)
)";

struct DamageCase {
    const char* damage;
    bool split;
    // Entry of the repaired archive -> what --verify says of it; nothing else may be in it.
    std::map<std::string, std::string> recovered;
    bool noSalvage = false;
};

std::ostream& operator<<(std::ostream& out, const DamageCase& row)
{
    return out << row.damage << (row.noSalvage ? " (--no-salvage)" : "");
}

const std::map<std::string, std::string> kEverything = {{"docs/", "ok"}, {"docs/b.bin", "ok"}, {"docs/a.txt", "ok"},
    {"c.txt", "ok"}, {"d.bin", "ok"}, {"e.txt", "ok"}, {"f.bin", "ok"}};

std::map<std::string, std::string> everythingBut(std::initializer_list<std::string> lost,
    std::map<std::string, std::string> changed = {})
{
    std::map<std::string, std::string> entries = kEverything;
    for (const std::string& name : lost)
        entries.erase(name);
    for (const auto& [name, status] : changed)
        entries[name] = status;
    return entries;
}

const DamageCase kCases[] = {
    // The entries before the cut come back, and the readable beginning of the cut one (d.bin is
    // stored, c.txt deflated) under "#Salvaged Files"; what followed the cut is gone.
    {"cut inside an entry", false,
        everythingBut({"d.bin", "e.txt", "f.bin"}, {{"#Salvaged Files/d.bin", "ok"}})},
    {"cut inside a deflated entry", false,
        everythingBut({"c.txt", "d.bin", "e.txt", "f.bin"}, {{"#Salvaged Files/c.txt", "ok"}})},
    {"cut inside an entry", false, everythingBut({"d.bin", "e.txt", "f.bin"}), true},
    // A cut download of one large file: the table is empty, and its readable beginning is all there is.
    {"cut inside the only entry", false, {{"#Salvaged Files/d.bin", "ok"}}},
    {"central directory gone", false, kEverything},
    {"junk inserted between entries", false, kEverything},
    // One flipped bit is found through the CRC-32 and flipped back: the entry is exact again.
    {"byte flipped in entry data", false, kEverything},
    {"bit flipped in a small deflated entry", false, kEverything},
    // Without salvage the entry comes back as it is; only --verify can tell that its data is wrong.
    {"byte flipped in entry data", false, everythingBut({}, {{"docs/b.bin", "crc-mismatch"}}), true},
    {"bit flipped in a recorded CRC-32", false, kEverything},
    // Not one byte of c.txt reads: its record is left out rather than copied broken, so the repaired
    // archive passes every test.
    {"deflated entry unreadable from its first bit", false, everythingBut({"c.txt"})},
    // Stored blocks copy the sector's zeros; they are listed as unknown and the piece is not confirmed.
    {"zeroed sector in an entry's data", false, everythingBut({"f.bin"}, {{"#Salvaged Files/f.bin", "ok"}})},
    {"every LF turned into CR LF", false, kEverything},
    // d.bin and f.bin held CR LF pairs in their data: d.bin's one CR and f.bin's two (in stored blocks
    // of its deflate stream) are put back where the CRC-32 confirms them.
    {"every CR LF turned into LF", false, kEverything},
    // The same with the sizes in descriptors: the descriptor's compressed size says how many CRs went.
    {"every CR LF of a streamed archive turned into LF", false, kEverything},
    // A header that fails the rules would lose its entry, and only it; the central record placed there
    // gives the name length back, and the data confirms it.
    {"byte flipped in a local header", false, kEverything},
    // e.txt lies in the missing part and f.bin starts in it: both are lost. d.bin (stored) runs from
    // set.z01 through set.z02 into set.z03: its beginning and its end come back in one piece of its full
    // size, set.z02's bytes zeros listed as unknown.
    {"split set missing a part", true, everythingBut({"d.bin", "e.txt", "f.bin"}, {{"#Salvaged Files/d.bin", "ok"}})},
    {"split set missing a part", true, everythingBut({"d.bin", "e.txt", "f.bin"}), true},
    // The last part follows any part in the walk; its end record says a part is missing before it. f.bin
    // runs from set.z03 through set.z04 into set.zip.
    {"split set missing the part before the last", true, everythingBut({"f.bin"}, {{"#Salvaged Files/f.bin", "ok"}})},
    // set.z02 keeps its first 30000 bytes: d.bin runs through the cut and comes back salvaged; e.txt and
    // f.bin started behind it.
    {"split set with a part cut short", true,
        everythingBut({"d.bin", "e.txt", "f.bin"}, {{"#Salvaged Files/d.bin", "ok"}})},
    {"split set's last part cut", true, everythingBut({"f.bin"}, {{"#Salvaged Files/f.bin", "ok"}})},
    {"bit flipped in a stored entry of a split set", true, kEverything},
    // Each part restored on its own into a temporary folder, which the scan and the writer read.
    {"every LF in every part turned into CR LF", true, kEverything},
    // Each part lost its own CRs: the directory's offsets and the records' sizes tell how many per part;
    // d.bin's and f.bin's (stored blocks of their deflate streams) come back where the CRC-32 says.
    {"every CR LF in every part turned into LF", true, kEverything},
    // w.txt's CRs cannot be placed: it is salvaged, each part padded to its size so the entries behind
    // it line up (f.bin, stored, gets its CRs back across three parts).
    {"every CR LF in every part of a stored set with a large first entry turned into LF", true, kEverything},
    {"every CR LF in every part of a stored set with mixed text turned into LF", true,
        everythingBut({}, {{"#Salvaged Files/w.txt", "ok"}})},
};

class DamageClass : public testing::TestWithParam<DamageCase> {};

TEST_P(DamageClass, GivesBackWhatTheReadmeSays)
{
    REQUIRE_TOOL("zip");
    REQUIRE_TOOL("python3");
    const DamageCase& row = GetParam();
    TempFolder work;
    ToolResult built = runPython(kBuild, {work.path(), row.damage});
    ASSERT_TRUE(built.ok()) << built.output;
    std::filesystem::create_directory(work.file("out"));
    ToolOptions options;
    options.stdoutFile = work.file("report.json");
    std::string source = row.split ? work.file("parts") : work.file("source.zip");
    // A restored copy of the source goes into TMPDIR; nothing may be left there.
    std::filesystem::create_directory(work.file("tmp"));
    std::vector<std::string> command = {"env", "TMPDIR=" + work.file("tmp"), kProgram, "--json", "--verify"};
    if (row.noSalvage)
        command.push_back("--no-salvage");
    command.insert(command.end(), {source, work.file("out")});
    ToolResult run = runTool(command, options);
    bool flagged = false;
    for (const auto& [name, status] : row.recovered)
        flagged = flagged || status != "ok";
    EXPECT_EQ(run.exitCode, flagged ? 3 : 0) << run.output;

    ToolResult statuses = runTool({"python3", kCheck, "statuses", work.file("report.json")});
    ASSERT_TRUE(statuses.ok()) << statuses.output;
    std::map<std::string, std::string> found;
    std::istringstream lines(statuses.output);
    for (std::string line; std::getline(lines, line);) {
        std::size_t tab = line.find('\t');
        if (tab != std::string::npos)
            found[line.substr(0, tab)] = line.substr(tab + 1);
    }
    EXPECT_EQ(found, row.recovered);
    EXPECT_TRUE(std::filesystem::is_empty(work.file("tmp")));

    // Independent readers accept every archive written, salvaged entries included.
    if (!flagged) {
        const std::string output = work.file(row.split ? "out/set_fixed.zip" : "out/source_fixed.zip");
        ToolResult unzip = unzipTest(output);
        EXPECT_TRUE(unzip.ok()) << unzip.output;
        ToolResult python = pythonZipCheck(output);
        EXPECT_TRUE(python.ok()) << python.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DamageClass, testing::ValuesIn(kCases));

// An Info-ZIP archive of text that does not repeat itself (on a text that does, a tool that reads zero
// bits past a cut guesses right by chance), a binary that deflates and random bytes, damaged as the
// second argument says.
constexpr const char* kBuildForTools = R"py(
import os, random, subprocess, sys
folder, damage = sys.argv[1], sys.argv[2]
random.seed(11)
tree = os.path.join(folder, "tree")
os.makedirs(tree)
words = [bytes(random.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(random.randint(2, 9))) for _ in range(3000)]
text = b" ".join(random.choice(words) + (b"\n" if random.random() < 0.1 else b"") for _ in range(60000))
binary = bytes(random.choice(b"\x00\x00\x00\x01\x02\x10\x20\xff" + bytes(range(256))) for _ in range(200000))
files = {"text.txt": text, "data.bin": binary, "noise.bin": random.randbytes(100000)}
for name, data in files.items():
    open(os.path.join(tree, name), "wb").write(data)
subprocess.run(["zip", "-q", "-X", "../source.zip", "text.txt", "data.bin", "noise.bin"], cwd=tree, check=True)
data = bytearray(open(os.path.join(folder, "source.zip"), "rb").read())
def data_start(name):
    at = 0
    while True:
        n = int.from_bytes(data[at + 26:at + 28], "little")
        if data[at + 30:at + 30 + n] == name.encode():
            return at + 30 + n + int.from_bytes(data[at + 28:at + 30], "little")
        at = data.find(b"PK\x03\x04", at + 1)
if damage == "cut":
    data = data[:data_start("data.bin") + 30000]
elif damage == "zeroed sectors":
    for name, into in (("text.txt", 40000), ("data.bin", 50000)):
        at = (data_start(name) + into) // 512 * 512
        data[at:at + 1024] = bytes(1024)
open(os.path.join(folder, "source.zip"), "wb").write(data)
)py";

// Each salvaged piece's bytes are compared with the original file: the first piece must be a true
// prefix (its unknown ranges aside), and the true bytes given back must be at least what each
// extracting tool writes before its output first differs from the original.
constexpr const char* kCompareWithTools = R"py(
import json, os, shutil, subprocess, sys, zipfile
folder, report = sys.argv[1], json.load(open(sys.argv[2]))
tree = os.path.join(folder, "tree")
def original(name):
    return open(os.path.join(tree, name), "rb").read()
def true_prefix(a, b):
    n = 0
    while n < min(len(a), len(b)) and a[n] == b[n]:
        n += 1
    return n
out = zipfile.ZipFile(report["output"])
problems = []
for damaged in report["salvage"]["damagedEntries"]:
    name = damaged["name"]
    first = damaged["pieces"][0]
    data = out.read(first["storedAs"])
    unknown = [range(o, o + s) for o, s in first["unknownRanges"]]
    wrong = [i for i, (a, b) in enumerate(zip(data, original(name))) if a != b and not any(i in r for r in unknown)]
    if wrong or len(data) > len(original(name)):
        problems.append("%s: not a true prefix (first wrong byte %s)" % (name, wrong[:1]))
    ours = true_prefix(data, original(name))
    for tool, command in (("7zz", ["7zz", "x", "-y", "-oX", "../source.zip"]), ("bsdtar", ["bsdtar", "-xf", "../source.zip"]),
                          ("unzip", ["unzip", "-o", "../source.zip"])):
        if shutil.which(tool) is None:
            continue
        place = os.path.join(folder, "by-" + tool)
        os.makedirs(place, exist_ok=True)
        subprocess.run(command, cwd=place, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        written = os.path.join(place, "X" if tool == "7zz" else "", name)
        theirs = true_prefix(open(written, "rb").read(), original(name)) if os.path.isfile(written) else 0
        print("%s %s: ours %d, %s %d" % (name, tool, ours, tool, theirs))
        if theirs > ours:
            problems.append("%s: %s gives %d true bytes, we %d" % (name, tool, theirs, ours))
print("\n".join(problems))
sys.exit(1 if problems else 0)
)py";

// Builds WORK/source.zip with SCRIPT (its arguments: the folder and DAMAGE) and repairs it into WORK/out,
// the --json report going to WORK/report.json.
void buildAndRepair(const TempFolder& work, const char* script, const char* damage)
{
    ToolResult built = runPython(script, {work.path(), damage});
    ASSERT_TRUE(built.ok()) << built.output;
    std::filesystem::create_directory(work.file("out"));
    ToolOptions options;
    options.stdoutFile = work.file("report.json");
    ToolResult run = runTool({kProgram, "--json", work.file("source.zip"), work.file("out")}, options);
    ASSERT_EQ(run.exitCode, 0) << run.output;
}

TEST(Salvage, GivesBackAtLeastWhatExtractingToolsWrite)
{
    REQUIRE_TOOL("zip");
    REQUIRE_TOOL("python3");
    for (const char* damage : {"cut", "zeroed sectors"}) {
        SCOPED_TRACE(damage);
        TempFolder work;
        ASSERT_NO_FATAL_FAILURE(buildAndRepair(work, kBuildForTools, damage));
        ToolResult compared = runPython(kCompareWithTools, {work.path(), work.file("report.json")});
        EXPECT_TRUE(compared.ok()) << compared.output;
        ToolResult unzip = unzipTest(work.file("out/source_fixed.zip"));
        EXPECT_TRUE(unzip.ok()) << unzip.output;
    }
}

// A split set of Info-ZIP's `zip -s 64k`: non-repeating text deflated through set.z01 .. set.z03, random
// bytes stored from set.z03 through set.z04 into set.zip, a small text in set.zip; damaged as the second
// argument says. Then the repair, and every piece compared with the original: each known byte must be
// the original's at the piece's place (the first piece from the start, a later one where its known
// bytes are found), and the first piece's true beginning at least what each extracting tool writes
// from the set (7zz reads split sets) or from its parts joined (7zz, bsdtar and unzip read no damaged
// split set).
constexpr const char* kSplitSalvage = R"py(
import json, os, random, shutil, subprocess, sys, zipfile
program, folder, damage = sys.argv[1], sys.argv[2], sys.argv[3]
random.seed(5)
tree = os.path.join(folder, "tree")
parts = os.path.join(folder, "parts")
os.makedirs(tree)
os.makedirs(parts)
words = [bytes(random.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(random.randint(2, 9))) for _ in range(3000)]
files = {"text.txt": b" ".join(random.choice(words) for _ in range(60000)), "noise.bin": random.randbytes(150000),
         "small.txt": b"hello\n" * 200}
for name, data in files.items():
    open(os.path.join(tree, name), "wb").write(data)
subprocess.run(["zip", "-q", "-X", "-s", "64k", "-n", ".bin", os.path.join(parts, "set.zip")] + list(files), cwd=tree, check=True)
def part(name):
    return os.path.join(parts, name)
def change(name, offset, fn):
    with open(part(name), "r+b") as f:
        f.seek(offset)
        b = bytearray(f.read(4096))
        fn(b)
        f.seek(offset)
        f.write(b)
if damage == "last part cut":
    os.truncate(part("set.zip"), 10000)
elif damage == "middle part missing":
    os.remove(part("set.z02"))
elif damage == "part before the last missing":
    os.remove(part("set.z04"))
elif damage == "4 KiB zeroed in a part":
    change("set.z02", 8192, lambda b: b.__setitem__(slice(0, 4096), bytes(4096)))
elif damage == "bit flipped in a stored entry":
    change("set.z04", 30000, lambda b: b.__setitem__(0, b[0] ^ 8))
elif damage == "part cut short inside an entry running through it":
    os.truncate(part("set.z02"), 40000)
out = os.path.join(folder, "out")
os.makedirs(out)
run = subprocess.run([program, "--json", parts, out], capture_output=True, text=True)
if run.returncode != 0:
    sys.exit("zolvex-cli failed: " + run.stderr)
report = json.loads(run.stdout)
fixed = zipfile.ZipFile(os.path.join(out, "set_fixed.zip"))
problems = []
if fixed.testzip() is not None:
    problems.append("zipfile finds a bad entry")
test = subprocess.run(["unzip", "-tqq", os.path.join(out, "set_fixed.zip")], capture_output=True, text=True)
if test.returncode != 0:
    problems.append("unzip -t: " + test.stdout + test.stderr)
def true_prefix(a, b):
    n = 0
    while n < min(len(a), len(b)) and a[n] == b[n]:
        n += 1
    return n
joined = os.path.join(folder, "joined.zip")
with open(joined, "wb") as j:
    for name in sorted(os.listdir(parts), key=lambda n: (n.endswith(".zip"), n)):
        j.write(open(part(name), "rb").read())
tools = []
for tool, source in (("7zz", part("set.zip")), ("7zz", joined), ("bsdtar", joined), ("unzip", joined)):
    if shutil.which(tool) is None:
        continue
    place = os.path.join(folder, "by-%s-%d" % (tool, len(tools)))
    os.makedirs(place)
    command = {"7zz": ["7zz", "x", "-y", source], "bsdtar": ["bsdtar", "-xf", source], "unzip": ["unzip", "-o", source]}[tool]
    subprocess.run(command, cwd=place, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    tools.append((tool, place))
damaged = report["salvage"]["damagedEntries"]
if damage == "none":
    # A healthy set: salvage on writes the very bytes --no-salvage writes.
    plain = os.path.join(folder, "plain")
    os.makedirs(plain)
    subprocess.run([program, "--no-salvage", parts, plain], capture_output=True, check=True)
    if damaged or open(os.path.join(plain, "set_fixed.zip"), "rb").read() != open(os.path.join(out, "set_fixed.zip"), "rb").read():
        problems.append("a healthy set is not written as without salvage")
elif damage != "bit flipped in a stored entry" and not damaged:
    problems.append("nothing salvaged")
for entry in damaged:
    name = entry["name"]
    original = files[name]
    for index, piece in enumerate(entry["pieces"]):
        data = fixed.read(piece["storedAs"])
        unknown = set()
        for o, n in piece["unknownRanges"]:
            unknown.update(range(o, o + n))
        known = [i for i in range(len(data)) if i not in unknown]
        at = 0
        if index > 0:
            # Placed by its longest run of known bytes, which must occur once in the original.
            longest, start = (0, 0), None
            for i in known + [len(data) + 1]:
                if start is not None and (i != end + 1):
                    longest = max(longest, (end + 1 - start, start))
                    start = None
                if start is None:
                    start = i
                end = i
            length, start = longest
            if length < 16 or original.count(data[start:start + length]) != 1:
                print("%s: %d bytes, too few known to place" % (piece["storedAs"], len(data)))
                continue
            at = original.find(data[start:start + length]) - start
        wrong = [i for i in known if at < 0 or at + i >= len(original) or data[i] != original[at + i]]
        if wrong:
            problems.append("%s: %d known bytes not the original's, first at %d" % (piece["storedAs"], len(wrong), wrong[0]))
        if piece["crcConfirmed"] and data != original:
            problems.append("%s confirmed but not exact" % piece["storedAs"])
    ours = true_prefix(fixed.read(entry["pieces"][0]["storedAs"]), original) if entry["pieces"] else 0
    for tool, place in tools:
        written = os.path.join(place, name)
        theirs = true_prefix(open(written, "rb").read(), original) if os.path.isfile(written) else 0
        print("%s: ours %d, %s %d" % (name, ours, tool, theirs))
        if theirs > ours:
            problems.append("%s: %s gives %d true bytes, we %d" % (name, tool, theirs, ours))
# Entries the damage did not touch come back exact under their own names.
for name, data in files.items():
    if name not in {e["name"] for e in damaged} and name in fixed.namelist() and fixed.read(name) != data:
        problems.append(name + " is not exact")
print("\n".join(problems))
sys.exit(1 if problems else 0)
)py";

TEST(Salvage, SplitSetsGiveBackTrueBytesAtLeastWhatExtractingToolsWrite)
{
    REQUIRE_TOOL("zip");
    REQUIRE_TOOL("python3");
    REQUIRE_TOOL("unzip");
    for (const char* damage : {"none", "last part cut", "middle part missing", "part before the last missing",
             "4 KiB zeroed in a part", "bit flipped in a stored entry", "part cut short inside an entry running through it"}) {
        SCOPED_TRACE(damage);
        TempFolder work;
        ToolResult checked = runPython(kSplitSalvage, {kProgram, work.path(), damage});
        EXPECT_TRUE(checked.ok()) << checked.output;
    }
}

// Archives made by Info-ZIP zip (plain, -fd, streamed), Python's zipfile (plain, streamed), bsdtar and
// 7zz, damaged the ways other tools survive: concatenations, stubs and junk holding "PK\1\2", damaged
// or missing descriptors beside a surviving central directory, local headers that disagree with it,
// nested archives, descriptors without a signature, deflate streams without descriptor or directory,
// names over 256 bytes, upper- and mixed-case split sets. Every file a case can give back must come
// back with its content, no file with other content, and unzip -t must accept every output.
TEST(DamagedArchivesOfSeveralProducers, EveryRecoverableFileComesBackIntact)
{
    REQUIRE_TOOL("python3");
    REQUIRE_TOOL("zip");
    ToolOptions options;
    options.timeoutSeconds = 300;
    ToolResult checked = runTool({"python3", ZOLVEX_DAMAGED_ARCHIVES, "check-ours", kProgram}, options);
    EXPECT_TRUE(checked.ok()) << checked.output;
}

// Split sets of Info-ZIP `zip -s` and archives split by hand (disk numbers and per-disk offsets in the
// directory), damaged per rule of the split walk: descriptors damaged within and across parts beside
// the directory, local headers that disagree with it, a nested stored zip across parts, descriptors
// without a signature at a part's end and in a later part, deflate streams without descriptors, a
// chance "PK\3\4" in stored data across parts. Same demands as above; the output is one archive.
TEST(DamagedSplitSets, EveryRecoverableFileComesBackIntact)
{
    REQUIRE_TOOL("python3");
    ToolOptions options;
    options.timeoutSeconds = 300;
    ToolResult checked = runTool({"python3", ZOLVEX_DAMAGED_SPLIT_SETS, "check-ours", kProgram}, options);
    EXPECT_TRUE(checked.ok()) << checked.output;
}

} // namespace

// A deflated entry of 3 MiB (text with random stretches in the middle, so that zlib writes stored blocks
// between its Huffman blocks) and a small one, damaged as the second argument says: each salvaged piece of a
// megabyte or more is written with the entry's own deflate blocks, copied as they stand, so the save
// neither decodes nor deflates them again; a stored entry's piece of 64 MiB or more is stored.
constexpr const char* kBuildLarge = R"py(
import os, random, sys, zipfile, zlib
folder, damage = sys.argv[1], sys.argv[2]
random.seed(3)
words = [bytes(random.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(random.randint(2, 9))) for _ in range(3000)]
def text(size):
    return b" ".join(random.choices(words, k=size // 6))
parts = [text(1400000), random.randbytes(50000), text(50000), random.randbytes(50000), text(1600000)]
big = b"".join(parts)
level = 0 if damage == "stored blocks, cut" else 1  # the save deflates at 6: its own blocks differ
method = zipfile.ZIP_DEFLATED
if damage == "stored entry of 65 MiB, cut":
    big, method = random.randbytes(65 << 20), zipfile.ZIP_STORED
open(os.path.join(folder, "big.txt"), "wb").write(big)
with zipfile.ZipFile(os.path.join(folder, "source.zip"), "w", method, compresslevel=level) as z:
    z.writestr("big.txt", big)
    z.writestr("after.txt", b"after\n" * 100)
data = bytearray(open(os.path.join(folder, "source.zip"), "rb").read())
info = zipfile.ZipFile(os.path.join(folder, "source.zip")).getinfo("big.txt")
start = 30 + int.from_bytes(data[26:28], "little") + int.from_bytes(data[28:30], "little")
size = info.compress_size
def zero(at):
    at = (start + at) // 4096 * 4096
    data[at:at + 4096] = bytes(4096)
if damage in ("cut", "stored blocks, cut"):
    data = data[:start + size * 6 // 10]
elif damage == "stored entry of 65 MiB, cut":
    data = data[:start + size - 100000]
elif damage == "zeroed 4 KiB":
    zero(size * 4 // 10)
elif damage == "zeroed 4 KiB, then cut":
    zero(size * 3 // 10)
    data = data[:start + size * 95 // 100]
elif damage == "bit flipped in the recorded CRC-32":
    data[14] ^= 0x08
    data = data[:data.find(b"PK\x01\x02")]
open(os.path.join(folder, "source.zip"), "wb").write(data)
)py";

// Every piece's known bytes are the original's (the first piece from the start, a later one where its
// first known stretch is found), and a piece of 1.5 MiB or more holds a stretch of the source's own
// compressed bytes.
constexpr const char* kCheckLarge = R"py(
import json, sys, zipfile
folder, report, pieces_wanted = sys.argv[1], json.load(open(sys.argv[2])), int(sys.argv[3])
original = open(folder + "/big.txt", "rb").read()
source = open(folder + "/source.zip", "rb").read()
out = zipfile.ZipFile(report["output"])
if out.testzip() is not None:
    sys.exit("zipfile refuses " + str(out.testzip()))
raw = open(report["output"], "rb").read()
problems = []
pieces = [p for d in report["salvage"]["damagedEntries"] if d["name"] == "big.txt" for p in d["pieces"]]
if len(pieces) != pieces_wanted:
    problems.append("%d pieces" % len(pieces))
for index, piece in enumerate(pieces):
    data = out.read(piece["storedAs"])
    known = bytearray(b"\xff" * len(data))
    for offset, size in piece["unknownRanges"]:
        known[offset:offset + size] = bytes(size)
    first = known.find(b"\xff" * 64)
    place = 0 if index == 0 else original.find(data[first:first + 64]) - first
    theirs = original[place:place + len(data)].ljust(len(data), b"\0")
    differ = int.from_bytes(data, "little") ^ int.from_bytes(theirs, "little")
    if place < 0 or differ & int.from_bytes(known, "little"):
        problems.append("%s: wrong known bytes" % piece["storedAs"])
    if piece["method"] == "bit-fix" and data != original:
        problems.append("bit-fix not the original")
    info = out.getinfo(piece["storedAs"])
    at = info.header_offset
    begin = at + 30 + int.from_bytes(raw[at + 26:at + 28], "little") + int.from_bytes(raw[at + 28:at + 30], "little")
    stretch = raw[begin + info.compress_size // 2:begin + info.compress_size // 2 + 4096]
    if len(data) >= 3 << 19 and source.find(stretch) < 0:
        problems.append("%s: its blocks are not the source's" % piece["storedAs"])
    if (info.compress_type == zipfile.ZIP_STORED) != (len(data) >= 64 << 20):
        problems.append("%s: stored only when it is a piece of 64 MiB or more of a stored entry" % piece["storedAs"])
    print(piece["storedAs"], piece["method"], len(data), info.compress_size)
print("\n".join(problems))
sys.exit(1 if problems else 0)
)py";

TEST(Salvage, LargePiecesAreWrittenWithTheEntrysOwnBlocks)
{
    REQUIRE_TOOL("python3");
    const struct {
        const char* damage;
        int pieces;
    } cases[] = {
        {"cut", 1},                                  // prefix: blocks copied, the cut block decoded
        {"stored blocks, cut", 1},                   // a stream of stored blocks
        {"zeroed 4 KiB", 2},                         // and a later piece copied to the stream's end
        {"zeroed 4 KiB, then cut", 2},               // a later piece ending at a cut
        {"bit flipped in the recorded CRC-32", 1},   // the whole stream copied, exact
        {"stored entry of 65 MiB, cut", 1},          // a large piece of a stored entry is stored
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.damage);
        TempFolder work;
        ASSERT_NO_FATAL_FAILURE(buildAndRepair(work, kBuildLarge, row.damage));
        ToolResult checked = runPython(kCheckLarge, {work.path(), work.file("report.json"), std::to_string(row.pieces)});
        EXPECT_TRUE(checked.ok()) << checked.output;
        ToolResult unzip = unzipTest(work.file("out/source_fixed.zip"));
        EXPECT_TRUE(unzip.ok()) << unzip.output;
    }
}

// Two deflated text entries of Python's zipfile, the second one cut: alone, the cut's prefix is known;
// with a bad sector in the other entry the file went through more than a cut, and junk before the cut
// (which decodes on unnoticed) may stand in it too: the cut entry vouches for none of its bytes, which
// are still written. (Junk in a cut entry of an archive without other damage looks like a cut alone.)
constexpr const char* kBuildCutAndMore = R"py(
import os, random, sys, zipfile
folder, damage = sys.argv[1], sys.argv[2]
random.seed(4)
words = [bytes(random.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(random.randint(2, 9))) for _ in range(3000)]
files = {name: b" ".join(random.choices(words, k=40000)) for name in ("a.txt", "b.txt")}
for name, data in files.items():
    open(os.path.join(folder, name), "wb").write(data)
with zipfile.ZipFile(os.path.join(folder, "source.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    for name, data in files.items():
        z.writestr(name, data)
data = bytearray(open(os.path.join(folder, "source.zip"), "rb").read())
infos = {i.filename: i for i in zipfile.ZipFile(os.path.join(folder, "source.zip")).infolist()}
def start(name):
    at = infos[name].header_offset
    return at + 30 + int.from_bytes(data[at + 26:at + 28], "little") + int.from_bytes(data[at + 28:at + 30], "little")
b_start, b_size = start("b.txt"), infos["b.txt"].compress_size
if damage.startswith("junk before the cut"):
    data[b_start + b_size // 4:b_start + b_size // 4 + 300] = random.randbytes(300)
if damage.endswith("bad sector in the other entry"):
    at = (start("a.txt") + infos["a.txt"].compress_size // 2) // 512 * 512
    data[at:at + 512] = bytes(512)
data = data[:b_start + b_size // 2]
open(os.path.join(folder, "source.zip"), "wb").write(data)
)py";

// Per damaged entry: whether its pieces have a known byte.
constexpr const char* kKnownPerEntry = R"py(
import json, sys
report = json.load(open(sys.argv[1]))
for damaged in report["salvage"]["damagedEntries"]:
    size = sum(p["bytes"] for p in damaged["pieces"])
    unknown = sum(s for p in damaged["pieces"] for _, s in p["unknownRanges"])
    print("%s %s" % (damaged["name"], "none known" if size == unknown else "some known"))
)py";

TEST(Salvage, ACutVouchesForItsPrefixOnlyWhenItIsTheOnlyDamage)
{
    REQUIRE_TOOL("python3");
    const struct {
        const char* damage;
        const char* known;
    } cases[] = {
        {"cut only", "b.txt some known\n"},
        {"junk before the cut, bad sector in the other entry", "a.txt some known\nb.txt none known\n"},
        {"bad sector in the other entry", "a.txt some known\nb.txt none known\n"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.damage);
        TempFolder work;
        ASSERT_NO_FATAL_FAILURE(buildAndRepair(work, kBuildCutAndMore, row.damage));
        ToolResult known = runPython(kKnownPerEntry, {work.file("report.json")});
        ASSERT_TRUE(known.ok()) << known.output;
        EXPECT_EQ(known.output, row.known);
        ToolResult unzip = unzipTest(work.file("out/source_fixed.zip"));
        EXPECT_TRUE(unzip.ok()) << unzip.output;
    }
}
