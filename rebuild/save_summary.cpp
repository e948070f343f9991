/*
 * Turns a finished save's result into message values that the save run hands to its host; the host
 * is asked here only for the entry-count text.
 */
#include "rebuild/save_summary.h"

MessageSpec savedArchiveMessage(RunHost& host, const SavedArchive& saved)
{
    MessageSpec message;
    message.textKey = "IDS_SAVE_COMPLETED";
    message.textCapacity = 200;
    message.detail = saved.path;
    const std::string entries = host.text("IDS_SAVED_ENTRIES", 1000);
    // Without a count text the detail stays the bare path, with no trailing newline.
    if (!entries.empty())
        message.detail += "\n" + fillPlaceholder(entries, std::to_string(saved.entries));
    return message;
}

MessageSpec archiveNotShownMessage(const SavedArchive& saved)
{
    MessageSpec message;
    message.textKey = "IDS_NO_FILE_MANAGER";
    message.detail = saved.path;
    return message;
}

std::string fillPlaceholder(std::string text, const std::string& value)
{
    // The search resumes after the inserted value, so a value containing "%1" is not expanded
    // again and the loop ends.
    for (std::size_t at = text.find("%1"); at != std::string::npos; at = text.find("%1", at + value.size()))
        text.replace(at, 2, value);
    return text;
}
