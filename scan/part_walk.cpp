#include "scan/part_walk.h"

#include "platform/file.h"

#include <cerrno>
#include <climits>
#include <string_view>

namespace {

constexpr const char* kFirstPartZ = ".z01";
constexpr const char* kFirstPartZx = ".zx01";
constexpr const char* kLastPartZ = ".zip";
constexpr const char* kLastPartZx = ".zipx";
// Seeds of the previous extension, so that ".z01" / ".zx01" (number 1) follow them in sequence.
constexpr const char* kSeedZ = ".z00";
constexpr const char* kSeedZx = ".zx00";

std::string lowerCase(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

constexpr std::string_view kRepairedSuffix = "_fixed";

// The number text: what follows ".z" (z family) or ".zx" (zx family); any length, not necessarily digits.
std::string numberText(const std::string& extension, bool zx)
{
    std::size_t skip = zx ? 3 : 2;
    return extension.size() > skip ? extension.substr(skip) : std::string();
}

// Read like the C runtime's string-to-int: leading blanks, an optional sign, then digits; 0 when no digit
// comes first. Saturates at the int range instead of overflowing.
long long numberOf(const std::string& text)
{
    std::size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r')))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    long long value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        value = value * 10 + (text[at] - '0');
        if (value > INT_MAX) {
            value = static_cast<long long>(INT_MAX) + 1;
            break;
        }
    }
    value = negative ? -value : value;
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return value;
}

bool isFirstPartExtension(const std::string& extension)
{
    return extension == kFirstPartZ || extension == kFirstPartZx;
}

bool isLastPartExtension(const std::string& extension)
{
    return extension == kLastPartZ || extension == kLastPartZx;
}

} // namespace

std::string lowerCaseExtension(const std::string& name)
{
    std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : lowerCase(name.substr(dot));
}

bool isFirstPartName(const std::string& name)
{
    return isFirstPartExtension(lowerCaseExtension(name));
}

bool isRepairedArchiveBesideParts(const std::string& name, const std::vector<FolderEntry>& listing)
{
    std::string extension = lowerCaseExtension(name);
    if (!isLastPartExtension(extension))
        return false;
    std::string stem = lowerCase(name.substr(0, name.size() - extension.size()));
    std::size_t digits = stem.size();
    while (digits > 0 && stem[digits - 1] >= '0' && stem[digits - 1] <= '9')
        --digits;
    if (!std::string_view(stem).substr(0, digits).ends_with(kRepairedSuffix))
        return false;
    std::string setStem = stem.substr(0, digits - kRepairedSuffix.size());
    for (const FolderEntry& entry : listing) {
        std::string other = lowerCase(entry.name);
        if (!entry.isFolder && other.size() > setStem.size() + 2 && other.starts_with(setStem)
            && other.compare(setStem.size(), 2, ".z") == 0 && other.find('.', setStem.size() + 1) == std::string::npos)
            return true;
    }
    return false;
}

PartWalk::PartWalk(const std::string& folder, bool zxPartNaming)
    : m_folder(folder), m_zx(zxPartNaming), m_previousExtension(zxPartNaming ? kSeedZx : kSeedZ)
{
    auto listing = listFolder(folder);
    if (!listing) {
        m_listError = errno;
        return;
    }
    m_listed = true;
    for (const FolderEntry& entry : *listing) {
        if (entry.isFolder)
            continue;
        // Only names whose extension starts with ".z" can be parts. Anything else (a readme beside the
        // parts) would be read as a middle part numbered 0 and send the sequence search back to ".z01".
        std::string extension = lowerCaseExtension(entry.name);
        if (extension.rfind(".z", 0) != 0 || isRepairedArchiveBesideParts(entry.name, *listing))
            continue;
        m_files.push_back({entry.name, extension});
    }
}

std::optional<PartVisit> PartWalk::next()
{
    while (m_nextListed < m_files.size()) {
        const Candidate& listed = m_files[m_nextListed++];
        if (auto visit = visitListed(listed)) {
            visit->isLast = m_nextListed == m_files.size() && m_deferredLast.empty();
            return visit;
        }
    }
    if (m_nextDeferred < m_deferredLast.size()) {
        PartVisit visit;
        visit.listedName = m_deferredLast[m_nextDeferred++];
        visit.path = joinPath(m_folder, visit.listedName);
        visit.continuesPrevious = true;
        visit.isLast = m_nextDeferred == m_deferredLast.size();
        return visit;
    }
    return std::nullopt;
}

std::optional<PartVisit> PartWalk::visitListed(const Candidate& listed)
{
    PartVisit visit;
    visit.listedName = listed.name;
    const Candidate* current = &listed;
    if (isFirstPartExtension(listed.extension)) {
        visit.continuesPrevious = false;
    } else if (isLastPartExtension(listed.extension)) {
        visit.continuesPrevious = true;
        if (m_zx && listed.extension == kLastPartZx) {
            // The ".zipx" sorts before ".zx01"; it is the end of the set and waits for the listing's end.
            m_previousExtension = listed.extension;
            m_deferredLast.push_back(listed.name);
            return std::nullopt;
        }
    } else {
        const std::string& previous = m_previousExtension;
        bool inSequence = listed.extension.size() == previous.size()
            && numberOf(numberText(listed.extension, m_zx)) == numberOf(numberText(previous, m_zx)) + 1;
        if (!inSequence) {
            if (const Candidate* replacement = searchReplacement())
                current = replacement;
        }
        visit.continuesPrevious = someFileNumbered(numberOf(numberText(current->extension, m_zx)) - 1);
    }
    m_previousExtension = current->extension;
    visit.path = joinPath(m_folder, current->name);
    return visit;
}

// The part that should come next when the listed one is out of turn: name order lists ".z100" between
// ".z10" and ".z11", and a gap leaves the next number missing. Only middle parts qualify; a first or last
// part found here would be visited a second time, out of place.
const PartWalk::Candidate* PartWalk::searchReplacement() const
{
    std::string previousText = numberText(m_previousExtension, m_zx);
    long long previousNumber = numberOf(previousText);
    for (std::size_t longer = 0; longer <= 2; ++longer) {
        for (const Candidate& candidate : m_files) {
            if (isFirstPartExtension(candidate.extension) || isLastPartExtension(candidate.extension))
                continue;
            std::string text = numberText(candidate.extension, m_zx);
            if (text.size() != previousText.size() + longer)
                continue;
            if (longer > 0 || numberOf(text) > previousNumber)
                return &candidate;
        }
    }
    return nullptr;
}

bool PartWalk::someFileNumbered(long long number) const
{
    for (const Candidate& candidate : m_files) {
        if (numberOf(numberText(candidate.extension, m_zx)) == number)
            return true;
    }
    return false;
}
