#pragma once
// A failure as a value: the message key the user reads, the system's errno, the file it concerns and,
// for a split set, the part. The engine records it where the failure is detected; the hosts show the
// key's text with the detail line below it, zolvex-cli prints both on one line and in its report.

#include "run/run_host.h"

#include <cstdint>
#include <string>
#include <string_view>

struct Failure {
    Failure() = default;
    Failure(std::string_view textKey, int errorNumber = 0, std::string filePath = {}, std::uint32_t part = 0)
        : key(textKey), error(errorNumber), path(std::move(filePath)), partNumber(part)
    {
    }

    std::string_view key;           // message key ("IDS_CREATEDFAILED"); empty: no failure
    int error = 0;                  // errno of the failing call, 0 when the system did not fail
    std::string path;               // the file concerned: output, temporary file, source or part
    std::uint32_t partNumber = 0;   // 1 for the first part of a split set, ...; 0 when not a part

    bool failed() const { return !key.empty(); }
};

class File;

// Why opening `path` for reading failed (or sizing what it opened): "IDS_NOT_A_FILE" when a folder, FIFO
// or device stands there (File::notARegularFile: said as the acceptance of a source says it, with no
// system reason), otherwise `key` with the file's errno.
Failure openFailure(std::string_view key, const File& file, std::string path, std::uint32_t part = 0);

// The system's words for `error` ("No space left on device"); empty for 0.
std::string failureReason(int error);

// The line under the message: "path: reason", "path (part 2): reason", or what of it is known; empty
// when the failure names neither a file nor a reason.
std::string failureDetail(const Failure& failure);

// `text` (the key's text) followed by the detail, as one line: "Could not write ... /media/usb/x.zip: No
// space left on device".
std::string failureLine(std::string_view text, const Failure& failure);

// The message that shows the failure: its key with the information icon, the detail as second line.
MessageSpec failureMessage(const Failure& failure);
