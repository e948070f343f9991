/*
 * Turns each check into an argument list for runTool, which runs it and captures the output; the
 * arguments pass through no shell, so paths need no quoting.
 */
#include "tests/support/tools.h"

ToolResult unzipTest(const std::string& archive)
{
    return runTool({"unzip", "-t", archive});
}

ToolResult sevenZipTest(const std::string& archive)
{
    return runTool({"7zz", "t", archive});
}

ToolResult runPython(const std::string& program, const std::vector<std::string>& arguments, const ToolOptions& options)
{
    std::vector<std::string> argv{"python3", "-c", program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runTool(argv, options);
}

ToolResult pythonZipCheck(const std::string& archive)
{
    // zipfile raises on a CRC-32 mismatch and SystemExit with a text exits with 1, so either
    // failure gives a non-zero status.
    static const char* const kProgram = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    for info in z.infolist():
        data = z.read(info)
        if len(data) != info.file_size:
            raise SystemExit('size mismatch in ' + info.filename)
        print('%s\t%d\t%08x' % (info.filename, info.file_size, info.CRC))
)";
    return runPython(kProgram, {archive});
}
