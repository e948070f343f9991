#pragma once
// The order in which the parts of a split archive are visited, and for each visit whether it follows
// directly on the part before it. The split scan and the split rebuild both consume it, one visit after
// the other; it opens no part itself. The parts-folder check (parts_folder.h) has vetted the names first.

#include "platform/file.h"

#include <optional>
#include <string>
#include <vector>

struct PartVisit {
    std::string path;         // the file to read: the listed file or the replacement the search found
    std::string listedName;   // name of the listed file (no folder), for the first-part test
    bool continuesPrevious = false;
    bool isLast = false;      // no visit follows
};

class PartWalk {
public:
    // Lists `folder` once, in ascending case-insensitive name order. zxPartNaming chooses the ".zx01" ...
    // ".zipx" family, otherwise ".z01" ... ".zip"; extensions are compared without regard to letter case
    // (".Z01" ... ".ZIP", as Windows users name them). A repaired archive beside the parts is not one.
    PartWalk(const std::string& folder, bool zxPartNaming);

    // False when the folder could not be listed; the walk then yields no visit (caller reports).
    bool listed() const { return m_listed; }
    // The errno of the failed listing.
    int listError() const { return m_listError; }

    // The next visit, or nothing when the walk is over.
    std::optional<PartVisit> next();

private:
    struct Candidate {
        std::string name;
        std::string extension;
    };

    std::string m_folder;
    bool m_zx = false;
    bool m_listed = false;
    int m_listError = 0;
    std::vector<Candidate> m_files;   // the files the walk may visit, in listing order
    std::size_t m_nextListed = 0;
    std::string m_previousExtension;
    std::vector<std::string> m_deferredLast;   // zx family: ".zipx" parts, visited after the listing
    std::size_t m_nextDeferred = 0;

    std::optional<PartVisit> visitListed(const Candidate& listed);
    const Candidate* searchReplacement() const;
    bool someFileNumbered(long long number) const;
};

// Shorthand for the walk over a folder of parts.
inline PartWalk walkParts(const std::string& folder, bool zxPartNaming)
{
    return PartWalk(folder, zxPartNaming);
}

// True when a listed part name is a first part (".z01" or ".zx01", any letter case), in either family.
bool isFirstPartName(const std::string& name);

// The extension of a file name from its last "." on, in lower case (ASCII); empty without a ".".
std::string lowerCaseExtension(const std::string& name);

// Whether `name` is a repaired archive this program wrote beside the parts of a set in the folder
// `listing` lists: "NAME_fixed.zip" or "NAME_fixed2.zipx" (any letter case) while a file "NAME.z..."
// lies there too. Saving into the parts folder must make neither the output nor an earlier repair's
// output a part of the set.
bool isRepairedArchiveBesideParts(const std::string& name, const std::vector<FolderEntry>& listing);
