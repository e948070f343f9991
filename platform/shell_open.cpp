/*
 * Keeps the process-wide opener name and verdict wait behind one mutex, and turns shell failure
 * codes into English texts. Each accessor locks for its own call only, so a launch that reads both
 * values may see one from before a change and one from after it.
 */
#include "platform/shell_open.h"

#include <mutex>

namespace {

struct Settings {
    std::mutex lock;
    std::string program = "xdg-open";
    // Long enough for xdg-open to find the desktop's opener and hand the target over (it exits then),
    // short enough that a click on a link never feels stuck when the opener runs the program itself.
    std::chrono::milliseconds verdictWait{2000};
};

// Built on first use, which C++ makes thread-safe, so even static initialisers elsewhere can call
// the accessors.
Settings& settings()
{
    static Settings instance;
    return instance;
}

} // namespace

std::string_view shellErrorText(int result)
{
    // Codes without a case, such as 1 or 42, give an empty view. The texts are literals, so the
    // views stay valid for the whole run.
    switch (result) {
    case 0:
        return "The operating system is out of memory or resources.";
    case 2:
        return "The specified file was not found.";
    case 3:
        return "The specified path was not found.";
    case 5:
        return "The operating system denied access to the specified file.";
    case 8:
        return "There was not enough memory to complete the operation.";
    case 11:
        return "The file is invalid (it's a non-Win32 file).";
    case 26:
        return "A sharing violation occurred.";
    case 27:
        return "The file name association is incomplete or invalid.";
    case 28:
        return "The DDE transaction could not be completed because the request timed out.";
    case 29:
        return "The DDE transaction failed.";
    case 30:
        return "The DDE transaction could not be completed because other DDE transactions were being processed.";
    case 31:
        return "There is no application associated with the given file name extension. This error will also be "
               "returned if you attempt to print a file that is not printable.";
    case 32:
        return "The specified DLL was not found.";
    default:
        return {};
    }
}

void setShellOpenProgram(std::string program)
{
    std::lock_guard<std::mutex> guard(settings().lock);
    settings().program = std::move(program);
}

// Returns a copy made under the lock; a reference would be read after the guard is gone.
std::string shellOpenProgram()
{
    std::lock_guard<std::mutex> guard(settings().lock);
    return settings().program;
}

// Affects later launches only, as a waiting one uses its own copy. With zero, an opener that has
// not ended yet counts as success at once.
void setShellOpenVerdictWait(std::chrono::milliseconds wait)
{
    std::lock_guard<std::mutex> guard(settings().lock);
    settings().verdictWait = wait;
}

std::chrono::milliseconds shellOpenVerdictWait()
{
    std::lock_guard<std::mutex> guard(settings().lock);
    return settings().verdictWait;
}
