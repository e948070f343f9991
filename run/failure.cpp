/*
 * Turns a Failure into text in layers: the reason feeds the detail, and the detail feeds both the
 * single line and the message box.
 */
#include "run/failure.h"

#include "platform/file.h"

#include <system_error>

Failure openFailure(std::string_view key, const File& file, std::string path, std::uint32_t part)
{
    // Tested first, so this key replaces the caller's; error 0 yields an empty reason, and the
    // detail ends without one.
    if (file.notARegularFile())
        return Failure("IDS_NOT_A_FILE", 0, std::move(path), part);
    return Failure(key, file.error(), std::move(path), part);
}

std::string failureReason(int error)
{
    if (error == 0)
        return {};
    // The generic category's message is strerror's text without its shared static buffer, so workers may
    // ask at the same time.
    return std::generic_category().message(error);
}

std::string failureDetail(const Failure& failure)
{
    std::string detail = failure.path;
    // The right side is built before the append, so both empty() tests see the bare path: "a.zip
    // (part 2)", or "part 2" without a path.
    if (failure.partNumber != 0)
        detail += (detail.empty() ? "part " : " (part ") + std::to_string(failure.partNumber)
            + (detail.empty() ? "" : ")");
    std::string reason = failureReason(failure.error);
    if (!reason.empty())
        detail += (detail.empty() ? "" : ": ") + reason;
    return detail;
}

std::string failureLine(std::string_view text, const Failure& failure)
{
    std::string line(text);
    std::string detail = failureDetail(failure);
    if (!detail.empty())
        line += (line.empty() ? "" : " ") + detail;
    return line;
}

MessageSpec failureMessage(const Failure& failure)
{
    MessageSpec message;
    message.textKey = failure.key;
    message.detail = failureDetail(failure);
    return message;
}
