#include "cli/console_host.h"

#include "platform/console.h"
#include "platform/text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace {

// Wide enough to move visibly at every percent on an 80-column terminal, with room for the figure.
constexpr int kBarWidth = 50;

// How often the question's wait looks for a second Ctrl-C while no answer is typed.
constexpr std::chrono::milliseconds kQuestionPoll{50};

enum class Reply { Yes, No, Unclear };

Reply parseReply(const std::string& line)
{
    std::string word;
    for (char c : line) {
        if (!std::isspace(static_cast<unsigned char>(c)))
            word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (word == "y" || word == "yes")
        return Reply::Yes;
    if (word == "n" || word == "no" || word.empty())
        return Reply::No;
    return Reply::Unclear;
}

} // namespace

ConsoleHost::ConsoleHost(const LanguageCatalog& catalog, ConsoleOutput& output, bool askOnTerminal,
    std::string linePrefix)
    : m_catalog(catalog), m_output(output), m_askOnTerminal(askOnTerminal), m_linePrefix(std::move(linePrefix))
{
}

void ConsoleHost::stopAnimation()
{
    m_output.pauseProgress(true);
}

void ConsoleHost::playAnimation()
{
    m_output.pauseProgress(false);
}

std::string ConsoleHost::text(std::string_view key, std::size_t capacity)
{
    std::string value = m_catalog.text(key, capacity);
    // A missing language file or key must not leave the user with an empty line.
    return value.empty() ? std::string(key) : value;
}

std::size_t ConsoleHost::ownLineBreaks(const MessageSpec& message)
{
    // The saved message puts the count line, this host's IDS_SAVED_ENTRIES text, under the path; every
    // other detail is one line (file, part, reason), so any other break in it is a file name's.
    if (message.textKey != "IDS_SAVE_COMPLETED")
        return 0;
    const std::string countLine = text("IDS_SAVED_ENTRIES", 1000);
    return 1 + static_cast<std::size_t>(std::count(countLine.begin(), countLine.end(), '\n'));
}

MessageAnswer ConsoleHost::showMessage(const MessageSpec& message)
{
    std::string body = text(message.textKey, message.textCapacity);
    // One line, so that a script's grep finds the file and the reason beside the message. The detail
    // names files: their control characters (a line break too) and stray bytes are shown as on stdout,
    // so that no name can move the terminal's cursor or break its line; the detail's own lines stay.
    if (!message.detail.empty()) {
        const std::string_view detail = message.detail;
        std::size_t namesEnd = detail.size();
        for (std::size_t own = ownLineBreaks(message); own > 0 && namesEnd > 0; --own) {
            const std::size_t at = detail.rfind('\n', namesEnd - 1);
            if (at == std::string_view::npos)
                break;
            namesEnd = at;
        }
        body += " " + displayText(detail.substr(0, namesEnd));
        for (std::size_t from = namesEnd; from < detail.size();) {
            const std::size_t end = std::min(detail.find('\n', from + 1), detail.size());
            body += '\n' + displayText(detail.substr(from + 1, end - from - 1));
            from = end;
        }
    }
    if (message.icon == MessageIcon::Question) {
        if (!m_askOnTerminal.load())
            return MessageAnswer::Yes;
        return askOnTerminal(body);
    }
    printError(body);
    return MessageAnswer::Ok;
}

void ConsoleHost::printError(const std::string& text)
{
    std::string lines = m_linePrefix;
    for (char c : text) {
        lines += c;
        if (c == '\n')
            lines += m_linePrefix;
    }
    m_output.printError(lines);
}

MessageAnswer ConsoleHost::askOnTerminal(const std::string& question)
{
    while (true) {
        m_output.prompt(m_linePrefix + question + " [y/N] ");
        std::string line;
        bool lineComplete = false;
        while (!lineComplete) {
            if (waitForInterrupt(std::chrono::milliseconds(0))) {
                m_output.printError("");
                return MessageAnswer::Yes;
            }
            if (waitForStandardInput(kQuestionPoll) == InputWait::TimedOut)
                continue;
            char buffer[256];
            long got = readStandardInput(buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                // Ctrl-D or a closed terminal: no answer can come any more, and the user wanted out.
                m_output.printError("");
                return MessageAnswer::Yes;
            }
            line.append(buffer, static_cast<std::size_t>(got));
            lineComplete = line.find('\n') != std::string::npos;
        }
        switch (parseReply(line.substr(0, line.find('\n')))) {
        case Reply::Yes:
            return MessageAnswer::Yes;
        case Reply::No:
            return MessageAnswer::No;
        case Reply::Unclear:
            break;
        }
    }
}

void ConsoleHost::complete(RunCompletion completion)
{
    {
        std::lock_guard lock(m_completionLock);
        m_completion = completion;
        m_completionArrived.notify_all();
    }
    // The main thread waits for interrupts between its progress ticks: it takes the completion now.
    wakeInterruptWait();
}

std::optional<RunCompletion> ConsoleHost::takeCompletion(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_completionLock);
    m_completionArrived.wait_for(lock, timeout, [this] { return m_completion.has_value(); });
    std::optional<RunCompletion> completion = m_completion;
    m_completion.reset();
    return completion;
}

void ConsoleOutput::showProgress(std::uint32_t percent)
{
    if (!m_progressBar)
        return;
    std::lock_guard lock(m_lock);
    if (m_barPaused)
        return;
    std::uint32_t shown = std::min<std::uint32_t>(percent, 100);
    // Drawn again only when it changed: a slow scan ticks thousands of times at one position, and a
    // terminal nobody reads meanwhile must not fill up with copies of the same bar.
    if (m_barShown && shown == m_shownPercent)
        return;
    m_shownPercent = shown;
    int filled = static_cast<int>(shown * kBarWidth / 100);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(kBarWidth - filled), '-');
    std::fprintf(stderr, "\r[%s] %3u%%", bar.c_str(), shown);
    std::fflush(stderr);
    m_barShown = true;
}

void ConsoleOutput::clearProgress()
{
    std::lock_guard lock(m_lock);
    clearProgressLocked();
}

void ConsoleOutput::pauseProgress(bool paused)
{
    std::lock_guard lock(m_lock);
    if (paused)
        clearProgressLocked();
    m_barPaused = paused;
}

void ConsoleOutput::prompt(const std::string& question)
{
    std::lock_guard lock(m_lock);
    clearProgressLocked();
    std::fputs(question.c_str(), stderr);
    std::fflush(stderr);
}

void ConsoleOutput::clearProgressLocked()
{
    if (!m_barShown)
        return;
    // Carriage return, then erase to the end of the line (ECMA-48 EL).
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    m_barShown = false;
}

bool ConsoleOutput::writeOutLocked(const std::string& text)
{
    clearProgressLocked();
    errno = 0;
    // fwrite and fflush both, since a full disk or a closed pipe may show only when the buffer goes.
    bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    written = std::fflush(stdout) == 0 && written;
    if (!written) {
        int error = errno != 0 ? errno : EIO;
        int none = 0;
        m_outError.compare_exchange_strong(none, error);
        // Whatever is left in the buffer would be written, or fail again, at exit.
        std::clearerr(stdout);
    }
    return written;
}

bool ConsoleOutput::printOut(const std::string& line)
{
    std::lock_guard lock(m_lock);
    return writeOutLocked(line + "\n");
}

bool ConsoleOutput::writeOut(const std::string& text)
{
    std::lock_guard lock(m_lock);
    return writeOutLocked(text);
}

void ConsoleOutput::printError(const std::string& line)
{
    std::lock_guard lock(m_lock);
    clearProgressLocked();
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}
