#include "tests/support/tools.h"

// The tools are Linux programs: Wine starts them, but reports neither their exit status nor their end,
// so a Windows test program cannot judge by them. Their tests skip here; tools/test-windows.sh compares
// the Windows program's outputs with the Linux build's, where those tests run.
const char* const kToolMissing = "(a Linux tool) cannot be run by a Windows test program";

bool toolAvailable(const std::string&)
{
    return false;
}

ToolResult runTool(const std::vector<std::string>& argv, const ToolOptions&)
{
    ToolResult result;
    result.output = (argv.empty() ? std::string("no program") : argv[0]) + " " + kToolMissing;
    return result;
}
