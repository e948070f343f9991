#pragma once
// The salvaged entries of a single-archive repair, written after the copied ones: each piece of the
// repair's salvage plan produced again from the source, deflated afresh with its true CRC-32 and sizes, under its
// "#Salvaged Files/" name (or its own name when it came back exact). Save worker, single-archive writer.

#include <cstdint>
#include <string>

class ArchiveWriter;
class ByteSource;
struct SalvagePlan;

// False after a stop or after a failure reported through the writer and cleaned up
// ("IDS_SOURCECHANGED" when the source no longer gives what the repair found).
// `source` holds the bytes the salvage stage read (the file at `sourcePath`, or the joined parts of a
// split set in that folder), which a failure names.
bool writeSalvagedEntries(ArchiveWriter& writer, ByteSource& source, const std::string& sourcePath, const SalvagePlan& plan,
    bool largeArchive);
