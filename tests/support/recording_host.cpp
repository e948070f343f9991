/*
 * Turns host calls into entries of in-memory logs and answers them at once, so a run needs no
 * window and no user. One mutex guards the logs, the answer script and the texts, since a worker
 * may write while a test reads. text() is the one host call that leaves no log entry.
 */
#include "tests/support/recording_host.h"

void RecordingHost::stopAnimation()
{
    std::lock_guard lock(m_mutex);
    m_calls.push_back("stopAnimation");
}

void RecordingHost::playAnimation()
{
    std::lock_guard lock(m_mutex);
    m_calls.push_back("playAnimation");
}

// A question takes the next scripted answer. Other icons get Ok and leave the script untouched, so
// a script lists answers for questions alone.
MessageAnswer RecordingHost::showMessage(const MessageSpec& message)
{
    std::lock_guard lock(m_mutex);
    m_calls.push_back("message " + std::string(message.textKey));
    Message recorded;
    recorded.textKey = message.textKey;
    recorded.textCapacity = message.textCapacity;
    recorded.captionKey = message.captionKey;
    recorded.captionCapacity = message.captionCapacity;
    recorded.icon = message.icon;
    recorded.owner = message.owner;
    recorded.detail = message.detail;
    m_messages.push_back(recorded);
    if (message.icon != MessageIcon::Question)
        return MessageAnswer::Ok;
    if (m_answers.empty())
        return MessageAnswer::Yes;
    MessageAnswer answer = m_answers.front();
    m_answers.pop_front();
    return answer;
}

void RecordingHost::complete(RunCompletion completion)
{
    std::lock_guard lock(m_mutex);
    m_calls.push_back(completion == RunCompletion::Preview ? "complete preview" : "complete select");
    m_completions.push_back(completion);
}

std::string RecordingHost::text(std::string_view key, std::size_t capacity)
{
    std::lock_guard lock(m_mutex);
    auto found = m_texts.find(key);
    std::string value = found != m_texts.end() ? found->second : std::string(key);
    // Must return before the subtraction below, where 0 - 1 would wrap to a huge limit and let the
    // whole text through.
    if (capacity == 0)
        return {};
    // One char of the capacity is held back: with a capacity of 4, "Hello" becomes "Hel".
    if (value.size() > capacity - 1)
        value.resize(capacity - 1);
    return value;
}

void RecordingHost::scriptAnswers(std::vector<MessageAnswer> answers)
{
    std::lock_guard lock(m_mutex);
    // Replaces whatever is left of an earlier script.
    m_answers.assign(answers.begin(), answers.end());
}

void RecordingHost::setText(const std::string& key, const std::string& value)
{
    std::lock_guard lock(m_mutex);
    m_texts[key] = value;
}

// Returns a copy made under the lock, so the caller can walk it while a worker still appends.
std::vector<std::string> RecordingHost::calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

std::vector<RecordingHost::Message> RecordingHost::messages() const
{
    std::lock_guard lock(m_mutex);
    return m_messages;
}

std::vector<RunCompletion> RecordingHost::completions() const
{
    std::lock_guard lock(m_mutex);
    return m_completions;
}

std::vector<std::string> RecordingHost::messageKeys() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> keys;
    for (const Message& message : m_messages)
        keys.push_back(message.textKey);
    return keys;
}
