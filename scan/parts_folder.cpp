#include "scan/parts_folder.h"

#include "platform/file.h"
#include "scan/part_walk.h"

#include <cerrno>

namespace {

enum class PartSeries { None, Z, Zx };

// `extension` in lower case: "BACKUP.Z01" ... "BACKUP.ZIP" is a set as Windows users name it.
PartSeries seriesOf(const std::string& extension)
{
    if (extension.size() < 2 || extension[1] != 'z')
        return PartSeries::None;
    if (extension == ".zipx" || (extension.size() >= 3 && extension[2] == 'x'))
        return PartSeries::Zx;
    return PartSeries::Z;
}

// The name shared by the parts of one archive: "/name.z" for "/name.z01", "/name.zip", "/name.zx01" and
// "/name.zipx" alike. A zx part loses its last three characters, so ".zx100" keys as "/name.zx". In lower
// case, so that "Backup.z01" and "BACKUP.Z02" are parts of one set.
std::string partKeyOf(const std::string& separatedName, PartSeries series)
{
    std::string key;
    if (series == PartSeries::Z) {
        std::size_t dot = separatedName.rfind('.');
        key = separatedName.substr(0, dot + 2);
    } else {
        key = separatedName.substr(0, separatedName.size() - 3);
    }
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

} // namespace

PartsFolderCheck checkPartsFolder(const std::string& folder)
{
    PartsFolderCheck check;
    auto listing = listFolder(folder);
    if (!listing) {
        check.refusalKey = kMessageNoParts;
        return check;
    }
    bool partFound = false;
    bool inconsistent = false;
    std::string rememberedKey;
    std::size_t examined = 0;
    for (const FolderEntry& entry : *listing) {
        // A repaired archive saved beside the parts earlier is neither a part nor a second archive.
        if (entry.isFolder || isRepairedArchiveBesideParts(entry.name, *listing))
            continue;
        ++examined;
        PartSeries series = seriesOf(lowerCaseExtension(entry.name));
        if (series == PartSeries::None)
            continue;
        // Opening a FIFO would wait for a writer (or release one); a device is no part either.
        const std::string path = joinPath(folder, entry.name);
        if (pathKind(path) == PathKind::Other) {
            check.refusalKey = kMessageNotAFile;
            check.refusedPath = path;
            return check;
        }
        std::string separatedName = std::string(1, kPathSeparator) + entry.name;
        check.lastPartName = separatedName;
        partFound = true;
        std::string key = partKeyOf(separatedName, series);
        bool zx = series == PartSeries::Zx;
        // A file that is not a part, listed before the first part, leaves the remembered key empty, so
        // the first part then counts as a second archive.
        if (examined > 1 && (key != rememberedKey || zx != check.zxPartNaming)) {
            inconsistent = true;
            break;
        }
        rememberedKey = key;
        check.zxPartNaming = zx;
    }
    if (!partFound)
        check.refusalKey = kMessageNoParts;
    else if (inconsistent)
        check.refusalKey = kMessageMixedParts;
    return check;
}

bool addUpFolderFiles(const std::string& folder, std::uint64_t& total, Failure& failure)
{
    total = 0;
    auto listing = listFolder(folder);
    if (!listing) {
        failure = Failure("IDS_FAILEDFILE", errno, folder);
        return false;
    }
    for (const FolderEntry& entry : *listing) {
        // Our own output, also the one being written beside the parts, is never read as a part.
        if (entry.isFolder || isRepairedArchiveBesideParts(entry.name, *listing))
            continue;
        std::string path = joinPath(folder, entry.name);
        // The check refused a part that is no regular file; such a neighbour of the parts is never read.
        if (pathKind(path) == PathKind::Other && seriesOf(lowerCaseExtension(entry.name)) == PartSeries::None)
            continue;
        File file = openForReading(path);
        std::optional<std::uint64_t> size = file.isOpen() ? file.size() : std::nullopt;
        if (!size) {
            failure = openFailure("IDS_FAILEDFILE", file, path);
            return false;
        }
        total += *size;
    }
    return true;
}
