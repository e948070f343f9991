#pragma once
// zolvex-cli --verify: a separate check after the save, which reads the repaired archive back through
// its own central directory (as an extractor would) and decompresses every stored or deflated entry to
// compare its CRC-32. The repair itself never decompresses; this is the only place that does.

#include <cstdint>
#include <string>
#include <vector>

enum class VerifyStatus {
    Ok,           // the data's CRC-32 equals the recorded one
    CrcMismatch,  // the data decompressed, but its CRC-32 differs
    DataError,    // the deflate stream is damaged, or its length differs from the recorded sizes
    NotChecked,   // a method other than stored (0) or deflated (8), or an encrypted entry
};

struct VerifiedEntry {
    std::string name;               // bytes as in the central record
    std::uint16_t method = 0;
    bool encrypted = false;         // general-purpose flag bit 0: NotChecked whatever the method
    std::uint32_t recordedCrc32 = 0;
    std::uint32_t actualCrc32 = 0;  // valid for Ok and CrcMismatch
    VerifyStatus status = VerifyStatus::NotChecked;
};

struct VerifyReport {
    bool readable = false;  // false: the archive or its central directory could not be read (`problem`)
    std::string problem;
    std::vector<VerifiedEntry> entries;  // in central directory order

    std::size_t countOf(VerifyStatus status) const;
    // True when the directory was read and no checked entry failed.
    bool passed() const;
};

// Reads `archivePath`; any thread, no shared state touched.
VerifyReport verifyArchive(const std::string& archivePath);

// "ok", "crc-mismatch", "data-error", "not-checked".
const char* verifyStatusName(VerifyStatus status);

// Why a NotChecked entry was not checked, for people: "encrypted", or "method 12 (bzip2) not supported".
std::string notCheckedReason(const VerifiedEntry& entry);
// The same for the report: "encrypted" or "method-not-supported".
const char* notCheckedReasonName(const VerifiedEntry& entry);
