#pragma once
// A RunHost for the engine tests: records every call in order, as a user would see them, and answers
// messages from a script (OK, or Yes unless told otherwise). Texts are the keys themselves unless a
// test gives a text, so tests check keys, never translations. Safe to call from a worker thread.

#include "run/run_host.h"

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class RecordingHost : public RunHost {
public:
    struct Message {
        std::string textKey;
        std::size_t textCapacity = 0;
        std::string captionKey;
        std::size_t captionCapacity = 0;
        MessageIcon icon = MessageIcon::Information;
        MessageOwner owner = MessageOwner::Page;
        std::string detail;
    };

    void stopAnimation() override;
    void playAnimation() override;
    MessageAnswer showMessage(const MessageSpec& message) override;
    void complete(RunCompletion completion) override;
    std::string text(std::string_view key, std::size_t capacity) override;

    // Answers for the next question messages, in order; Yes when the script has run out.
    void scriptAnswers(std::vector<MessageAnswer> answers);
    void setText(const std::string& key, const std::string& value);

    // Every call so far: "stopAnimation", "playAnimation", "message IDS_...", "complete preview" or
    // "complete select".
    std::vector<std::string> calls() const;
    std::vector<Message> messages() const;
    std::vector<RunCompletion> completions() const;
    // The text keys of the messages shown, in order.
    std::vector<std::string> messageKeys() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::vector<Message> m_messages;
    std::vector<RunCompletion> m_completions;
    std::deque<MessageAnswer> m_answers;
    std::map<std::string, std::string, std::less<>> m_texts;
};
