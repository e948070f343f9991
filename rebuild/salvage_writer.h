#pragma once
// The salvaged entries of a single-archive repair, written after the copied ones: each piece of
// salvagePlan produced again from the source, deflated afresh with its true CRC-32 and sizes, under its
// "#Salvaged Files/" name (or its own name when it came back exact). Save worker, single-archive writer.

#include <cstdint>

class ArchiveWriter;
class File;

// False after a stop or after a failure reported through the writer and cleaned up
// ("IDS_SOURCECHANGED" when the source no longer gives what the repair found).
bool writeSalvagedEntries(ArchiveWriter& writer, File& source, bool largeArchive);
