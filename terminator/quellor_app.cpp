#include "terminator/quellor_app.h"

#include "platform/process_list.h"
#include "platform/program_folder.h"

#include <chrono>
#include <thread>

namespace {

char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Image names are bytes; only ASCII letters fold, so two names that differ in any other byte never match.
bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    }
    return true;
}

bool isListed(std::string_view imageName)
{
    for (std::string_view listed : kTerminatedImageNames) {
        if (equalsIgnoringCase(imageName, std::string(listed) + std::string(kProgramFileSuffix)))
            return true;
    }
    return false;
}

} // namespace

// There is no raw command line here, only the argument vector the shell or the starting program built. The
// text that stands in for it is the arguments joined with single spaces, so one argument "UKM" matches
// while two arguments "UKM" and "now" give "UKM now" and match nothing, as the same words would on a
// raw command line. An argument that itself holds a space ("UKM now" quoted) matches nothing either.
std::string argumentText(int argc, const char* const* argv)
{
    std::string text;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            text += ' ';
        text += argv[i];
    }
    return text;
}

HaltzenCommand commandOf(std::string_view text)
{
    if (equalsIgnoringCase(text, "UKM"))
        return HaltzenCommand::Terminate;
    if (equalsIgnoringCase(text, "HALTZEN"))
        return HaltzenCommand::TerminateAndPause;
    return HaltzenCommand::None;
}

void terminateListedProcesses()
{
    std::optional<std::vector<ProcessEntry>> processes = listProcesses();
    if (!processes)
        return;
    const int ownPid = currentProcessId();
    for (const ProcessEntry& process : *processes) {
        // A copy of haltzen saved under a listed name would otherwise end itself with a non-zero status.
        if (process.pid == ownPid || !isListed(process.imageName))
            continue;
        ProcessHandle handle = openProcess(process, ProcessAccess::All);
        if (!handle.isOpen())
            handle = openProcess(process, ProcessAccess::Terminate);
        if (!handle.isOpen())
            continue;
        // One retry and no more. The exit status cannot be chosen here (it is always "killed"), so the
        // second call has no exit code to pass on.
        if (!terminateProcess(handle))
            terminateProcess(handle);
    }
}

CQuellorApp::CQuellorApp(int argc, const char* const* argv) : m_strCmdLine(argumentText(argc, argv)) {}

bool CQuellorApp::InitInstance()
{
    HaltzenCommand command = commandOf(m_strCmdLine);
    if (command == HaltzenCommand::None)
        return false;
    terminateListedProcesses();
    if (command == HaltzenCommand::TerminateAndPause)
        std::this_thread::sleep_for(std::chrono::milliseconds(kHaltzenPauseMilliseconds));
    return false;
}
