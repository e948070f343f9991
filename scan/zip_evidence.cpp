/*
 * Searches one file, or each file directly inside a folder, for the four signature bytes and stops
 * at the first hit; a failed listing, open or read also ends it with true, so false comes only
 * after reading to the end without a match.
 */
#include "scan/zip_evidence.h"

#include "platform/file.h"
#include "scan/zip_format.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

bool fileHoldsLocalHeader(const std::string& path)
{
    File file = openForReading(path);
    if (!file.isOpen())
        return true;
    constexpr std::array<char, 4> kSignature = {'P', 'K', '\x03', '\x04'};
    // Each read keeps the last three bytes of the one before, so a signature across two reads is seen.
    constexpr std::size_t kKept = kSignature.size() - 1;
    std::vector<char> buffer(kWindowSize + kKept);
    std::size_t kept = 0;
    std::uint64_t offset = 0;
    for (;;) {
        const std::size_t read = file.readAt(offset, buffer.data() + kept, kWindowSize);
        // Zero bytes read is either the end of the file or a failure; the error code tells which.
        if (read == 0)
            return file.error() != 0;
        offset += read;
        const std::size_t filled = kept + read;
        for (const char* at = buffer.data(); filled >= kSignature.size();) {
            // `end` is one past the last place where four bytes fit: with 10 filled, 'P' is sought
            // at 0 to 6, and the compare at 6 stops at byte 9.
            const char* end = buffer.data() + filled - (kSignature.size() - 1);
            at = static_cast<const char*>(std::memchr(at, 'P', static_cast<std::size_t>(end - at)));
            if (!at)
                break;
            if (std::memcmp(at, kSignature.data(), kSignature.size()) == 0)
                return true;
            ++at;
        }
        kept = std::min(kKept, filled);
        // After a short read the two ranges can overlap, so memcpy would not do.
        std::memmove(buffer.data(), buffer.data() + filled - kept, kept);
    }
}

} // namespace

bool sourceHoldsLocalHeader(const std::string& source, bool partsFolder)
{
    if (!partsFolder)
        return fileHoldsLocalHeader(source);
    std::optional<std::vector<FolderEntry>> entries = listFolder(source);
    if (!entries)
        return true;
    // Subfolders are not entered, and an empty folder gives false.
    for (const FolderEntry& entry : *entries)
        if (!entry.isFolder && fileHoldsLocalHeader(joinPath(source, entry.name)))
            return true;
    return false;
}
