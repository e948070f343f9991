#pragma once
// What tells a damaged archive whose every header was refused from a file that is no ZIP archive at
// all: whether the local header signature "PK\3\4" stands anywhere in it. Asked only after a scan that
// found nothing (it reads the source once more); any thread.

#include <string>

// Whether the file at `path`, or for a folder of parts any file in it, holds the signature. A file
// that cannot be read counts as holding it: only a source read whole is named "not a ZIP archive".
bool sourceHoldsLocalHeader(const std::string& source, bool partsFolder);
