#pragma once
// The console as the page a run reports to: messages from the language file on stderr, a progress bar
// on stderr when it is a terminal, the Cancel question asked on the terminal, and the step commands
// collected for the main thread, which plays the part of the wizard's UI thread. Shared by the worker
// and the main thread; every output goes through one lock so lines never interleave.

#include "platform/language_catalog.h"
#include "run/run_host.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

class ConsoleHost : public RunHost {
public:
    // `askOnTerminal`: the Cancel question is read from stdin; otherwise it is answered Yes unasked.
    ConsoleHost(const LanguageCatalog& catalog, bool askOnTerminal, bool progressBar);

    void stopAnimation() override;
    void playAnimation() override;
    // Prints the text (the key itself when the language file lacks it). A question is asked on the
    // terminal and answered with y or n; a second Ctrl-C, Ctrl-D or a closed stdin answer Yes. Without
    // a terminal the question is answered Yes and not printed.
    MessageAnswer showMessage(const MessageSpec& message) override;
    // Hands the completion to the main thread (takeCompletion) and returns.
    void complete(RunCompletion completion) override;
    std::string text(std::string_view key, std::size_t capacity) override;

    // From now on questions are answered Yes unasked (the program was told to terminate).
    void stopAsking() { m_askOnTerminal.store(false); }

    // Main thread: the command sent since the last call, waiting at most `timeout` for one.
    std::optional<RunCompletion> takeCompletion(std::chrono::milliseconds timeout);

    // Main thread: draws the bar at `percent` (capped at 100 for the drawing); nothing without a bar.
    void showProgress(std::uint32_t percent);
    // Removes the bar's line, so that the next output starts on a clean line.
    void clearProgress();

    // A line of the program's own on stdout or stderr, after the bar's line is cleared.
    void printOut(const std::string& line);
    void printError(const std::string& line);

private:
    const LanguageCatalog& m_catalog;
    std::atomic<bool> m_askOnTerminal;
    const bool m_progressBar;

    std::mutex m_outputLock;
    bool m_barShown = false;
    bool m_barPaused = false;

    std::mutex m_commandLock;
    std::condition_variable m_commandArrived;
    std::optional<RunCompletion> m_command;

    void clearProgressLocked();
    MessageAnswer askOnTerminal(const std::string& question);
};
