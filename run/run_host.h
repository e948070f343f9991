#pragma once
// What a run asks of the window it reports to: the repair and save pages of the wizard, the console of
// zolvex-cli and a recording fake in the tests implement it. Every call comes from the worker thread
// and returns only when the window has done it (a message closed, a command handled).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// How a run ends, told to the host once: the wizard maps it onto its step commands, the console onto
// its result.
enum class RunCompletion {
    Preview,        // the repair found what it could: show the entries
    BackToSelect,   // a failure whose message was shown, a stop, or the end of a save
};

enum class MessageIcon { Information, Question, Error };
enum class MessageAnswer { Ok, Yes, No };
// The page shows the workers' messages; a few messages of the Cancel handlers belong to the frame.
enum class MessageOwner { Page, Frame };

// One message box by language keys; the host reads the texts at the moment it shows them, each cut to
// its capacity in characters (terminating zero included, as the language catalog counts).
struct MessageSpec {
    std::string_view textKey;
    std::size_t textCapacity = 1000;
    std::string_view captionKey = "IDS_INFORMATION";
    std::size_t captionCapacity = 200;
    MessageIcon icon = MessageIcon::Information;
    MessageOwner owner = MessageOwner::Page;
    // A second line under the text, already in the reader's words (the file and the system's reason of
    // a failure); empty for none.
    std::string detail;
};

class RunHost {
public:
    virtual ~RunHost() = default;

    virtual void stopAnimation() = 0;
    // Plays the whole clip, repeating without end.
    virtual void playAnimation() = 0;
    // Shows the message (Yes and No buttons with MessageIcon::Question, OK otherwise) and waits until it
    // is closed.
    virtual MessageAnswer showMessage(const MessageSpec& message) = 0;
    // Tells the window how the run ended and waits until it has acted on it (in the wizard the page is
    // gone then).
    virtual void complete(RunCompletion completion) = 0;
    // The language text of `key`, cut to `capacity` characters (terminating zero included).
    virtual std::string text(std::string_view key, std::size_t capacity) = 0;
};
