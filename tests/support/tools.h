#pragma once
// Runs the independent tools the engine tests build archives with and judge outputs by: Info-ZIP `zip`
// and `unzip`, Python's zipfile, `7zz`. Programs run without a shell, with a timeout, and their output
// is captured. Tests skip visibly when a tool is missing (REQUIRE_TOOL).

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

struct ToolResult {
    int exitCode = -1;       // the program's exit status; -1 when it could not start, died or timed out
    std::string output;      // stdout and stderr together
    bool ok() const { return exitCode == 0; }
};

struct ToolOptions {
    std::string workingFolder;  // empty: the test's own
    std::string stdoutFile;     // empty: captured into output; else stdout goes to this file
    int timeoutSeconds = 120;
};

// Whether `program` is found on PATH.
bool toolAvailable(const std::string& program);

// Runs argv[0] (looked up on PATH) with the arguments; waits at most the timeout, then kills it.
ToolResult runTool(const std::vector<std::string>& argv, const ToolOptions& options = {});

// `unzip -t` on the archive: exit 0 when every entry tests OK.
ToolResult unzipTest(const std::string& archive);
// `7zz t` on the archive.
ToolResult sevenZipTest(const std::string& archive);
// Python's zipfile opens the archive, reads every entry (checking CRC-32 and sizes) and prints one line
// per entry: name, uncompressed size, CRC-32 in hex, separated by tabs. Exit 0 when all are good.
ToolResult pythonZipCheck(const std::string& archive);
// Runs a Python 3 program given as text with the arguments.
ToolResult runPython(const std::string& program, const std::vector<std::string>& arguments = {},
    const ToolOptions& options = {});

// Why a tool cannot be used: " is not installed", or on Windows that the Linux tools do not run from a
// Windows test program.
extern const char* const kToolMissing;

#define REQUIRE_TOOL(program)                                                                                 \
    do {                                                                                                     \
        if (!toolAvailable(program))                                                                         \
            GTEST_SKIP() << program << " " << kToolMissing;                                                  \
    } while (false)
