#pragma once
// The console as the page a run reports to: messages from the language file on stderr (with the
// failure's file and reason on the same line), a progress bar on stderr when it is a terminal, the
// Cancel question asked on the terminal, and the completions collected for the thread that plays the
// wizard's UI thread. The output of every host of one program goes through one ConsoleOutput, so that
// lines never interleave and a failed write to stdout is noticed.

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

// stdout and stderr of the program, shared by its hosts. Any thread.
class ConsoleOutput {
public:
    explicit ConsoleOutput(bool progressBar) : m_progressBar(progressBar) {}

    // A line on stdout, after the bar's line is cleared. False, and remembered, when the line could not
    // be written whole (a full disk, a closed pipe): scripts must not take a cut report for a whole one.
    bool printOut(const std::string& line);
    // Text on stdout as it is (a JSON document); checked as printOut.
    bool writeOut(const std::string& text);
    // A line on stderr (not checked: there is nowhere left to tell).
    void printError(const std::string& line);

    // Draws the bar at `percent` (capped at 100 for the drawing); nothing without a bar or while paused.
    void showProgress(std::uint32_t percent);
    // Removes the bar's line, so that the next output starts on a clean line.
    void clearProgress();
    void pauseProgress(bool paused);
    // The question's prompt on stderr, without a line end, after the bar's line is cleared.
    void prompt(const std::string& question);

    // The errno of the first failed write to stdout, 0 when every write succeeded.
    int outError() const { return m_outError.load(); }

private:
    const bool m_progressBar;
    std::mutex m_lock;
    bool m_barShown = false;
    bool m_barPaused = false;
    std::uint32_t m_shownPercent = 0;
    std::atomic<int> m_outError{0};

    void clearProgressLocked();
    bool writeOutLocked(const std::string& text);
};

class ConsoleHost : public RunHost {
public:
    // `askOnTerminal`: the Cancel question is read from stdin; otherwise it is answered Yes unasked.
    // `linePrefix` goes before every message line (a batch names the source this way).
    ConsoleHost(const LanguageCatalog& catalog, ConsoleOutput& output, bool askOnTerminal,
        std::string linePrefix = {});

    void stopAnimation() override;
    void playAnimation() override;
    // Prints the text (the key itself when the language file lacks it) followed by the detail line. A
    // question is asked on the terminal and answered with y or n; a second Ctrl-C, Ctrl-D or a closed
    // stdin answer Yes. Without a terminal the question is answered Yes and not printed.
    MessageAnswer showMessage(const MessageSpec& message) override;
    // Hands the completion to the waiting thread (takeCompletion) and returns.
    void complete(RunCompletion completion) override;
    std::string text(std::string_view key, std::size_t capacity) override;

    // From now on questions are answered Yes unasked (the program was told to terminate).
    void stopAsking() { m_askOnTerminal.store(false); }

    // The completion told since the last call, waiting at most `timeout` for one.
    std::optional<RunCompletion> takeCompletion(std::chrono::milliseconds timeout);

    ConsoleOutput& output() { return m_output; }
    // Prints `text` on stderr, every line of it after the prefix, in one piece: a batch's sources print
    // side by side, and each line must still say whose it is.
    void printError(const std::string& text);

private:
    const LanguageCatalog& m_catalog;
    ConsoleOutput& m_output;
    std::atomic<bool> m_askOnTerminal;
    const std::string m_linePrefix;

    std::mutex m_completionLock;
    std::condition_variable m_completionArrived;
    std::optional<RunCompletion> m_completion;

    MessageAnswer askOnTerminal(const std::string& question);
    // How many of the last line breaks of `message`'s detail are the message's own, not a file name's.
    std::size_t ownLineBreaks(const MessageSpec& message);
};
