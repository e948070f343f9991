#include "cli/console_host.h"

#include "platform/console.h"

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

ConsoleHost::ConsoleHost(const LanguageCatalog& catalog, bool askOnTerminal, bool progressBar)
    : m_catalog(catalog), m_askOnTerminal(askOnTerminal), m_progressBar(progressBar)
{
}

void ConsoleHost::stopAnimation()
{
    std::lock_guard lock(m_outputLock);
    clearProgressLocked();
    m_barPaused = true;
}

void ConsoleHost::playAnimation()
{
    std::lock_guard lock(m_outputLock);
    m_barPaused = false;
}

std::string ConsoleHost::text(std::string_view key, std::size_t capacity)
{
    std::string value = m_catalog.text(key, capacity);
    // A missing language file or key must not leave the user with an empty line.
    return value.empty() ? std::string(key) : value;
}

MessageAnswer ConsoleHost::showMessage(const MessageSpec& message)
{
    std::string body = text(message.textKey, message.textCapacity);
    if (!message.detail.empty())
        body += " " + message.detail;
    if (message.icon == MessageIcon::Question) {
        if (!m_askOnTerminal.load())
            return MessageAnswer::Yes;
        return askOnTerminal(body);
    }
    printError(body);
    return MessageAnswer::Ok;
}

MessageAnswer ConsoleHost::askOnTerminal(const std::string& question)
{
    {
        std::lock_guard lock(m_outputLock);
        clearProgressLocked();
    }
    while (true) {
        {
            std::lock_guard lock(m_outputLock);
            std::fprintf(stderr, "%s [y/N] ", question.c_str());
            std::fflush(stderr);
        }
        std::string line;
        bool lineComplete = false;
        while (!lineComplete) {
            if (waitForInterrupt(std::chrono::milliseconds(0))) {
                printError("");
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
                printError("");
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
        std::lock_guard lock(m_commandLock);
        m_command = completion;
        m_commandArrived.notify_all();
    }
    // The main thread waits for interrupts between its progress ticks: it takes the completion now.
    wakeInterruptWait();
}

std::optional<RunCompletion> ConsoleHost::takeCompletion(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_commandLock);
    m_commandArrived.wait_for(lock, timeout, [this] { return m_command.has_value(); });
    std::optional<RunCompletion> command = m_command;
    m_command.reset();
    return command;
}

void ConsoleHost::showProgress(std::uint32_t percent)
{
    if (!m_progressBar)
        return;
    std::lock_guard lock(m_outputLock);
    if (m_barPaused)
        return;
    std::uint32_t shown = std::min<std::uint32_t>(percent, 100);
    int filled = static_cast<int>(shown * kBarWidth / 100);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(kBarWidth - filled), '-');
    std::fprintf(stderr, "\r[%s] %3u%%", bar.c_str(), shown);
    std::fflush(stderr);
    m_barShown = true;
}

void ConsoleHost::clearProgress()
{
    std::lock_guard lock(m_outputLock);
    clearProgressLocked();
}

void ConsoleHost::clearProgressLocked()
{
    if (!m_barShown)
        return;
    // Carriage return, then erase to the end of the line (ECMA-48 EL).
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    m_barShown = false;
}

void ConsoleHost::printOut(const std::string& line)
{
    std::lock_guard lock(m_outputLock);
    clearProgressLocked();
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

void ConsoleHost::printError(const std::string& line)
{
    std::lock_guard lock(m_outputLock);
    clearProgressLocked();
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}
