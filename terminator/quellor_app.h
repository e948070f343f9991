#pragma once
// haltzen's application: reads the keyword of its command line and ends every running instance of the
// main program. Shows nothing, writes nothing, starts nothing. Called by haltzen's main only.

#include <string>
#include <string_view>

enum class HaltzenCommand {
    // Anything but a keyword, or no argument: end at once.
    None,
    // "UKM": terminate the listed processes, then end.
    Terminate,
    // "HALTZEN": terminate the listed processes, wait kHaltzenPauseMilliseconds, then end.
    TerminateAndPause,
};

inline constexpr int kHaltzenPauseMilliseconds = 2000;

// The argument text after the program's name, as one string: the arguments joined with single spaces.
std::string argumentText(int argc, const char* const* argv);

// The command of a whole argument text, compared without regard to ASCII letter case: "ukm" is
// "UKM", while "/UKM" and "UKM now" are nothing.
HaltzenCommand commandOf(std::string_view text);

// Image names of the programs haltzen ends, without the system's program suffix (".exe" on Windows,
// so "zolvex.exe" there): the main program's file name.
inline constexpr std::string_view kTerminatedImageNames[] = {"zolvex"};

// Ends every process whose image name is in kTerminatedImageNames (letter case aside), haltzen itself
// excepted. A process that cannot be opened or terminated is skipped silently; nothing is reported.
// Returns once every end has been ordered, without waiting for the processes to go.
void terminateListedProcesses();

class CQuellorApp {
public:
    CQuellorApp(int argc, const char* const* argv);

    // The program's whole work. Returns false: there is no main window, so the program ends.
    bool InitInstance();

    // The process exit code, 0 whatever the terminations did.
    int ExitInstance() const { return 0; }

private:
    std::string m_strCmdLine;
};
