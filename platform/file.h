#pragma once
// Files as the engine reads and writes them: the damaged source only ever for reading, outputs only
// created exclusively. Every call captures errno at the failing system call; nothing here reports to
// the user (callers report). Any thread may use a File it owns.

#include "platform/path.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class File {
public:
    File() = default;
    explicit File(int fd) : m_fd(fd) {}
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    // errno of the last failing call on this file (or of the open that produced it).
    int error() const { return m_error.load(std::memory_order_relaxed); }

    std::optional<std::uint64_t> size();

    // Reads up to `length` bytes at `offset`. Returns the bytes read; fewer than asked means end of file
    // or a read error (then error() is set). Never reads past `length`. Several threads may read one
    // file at once (error() then tells one of their errors).
    std::size_t readAt(std::uint64_t offset, void* buffer, std::size_t length);

    // Appends all `length` bytes at the file's current position. False on an error or a short write
    // that cannot be completed (a full disk); error() tells which.
    bool writeAll(const void* data, std::size_t length);
    // Writes all bytes at `offset` without moving the file position.
    bool writeAllAt(std::uint64_t offset, const void* data, std::size_t length);

    // Cuts the file to `length` bytes and moves the position there.
    bool truncate(std::uint64_t length);

    // Advisory lock of a byte range for writing (fcntl F_SETLK); false when someone else holds it.
    bool lockRange(std::uint64_t offset, std::uint64_t length);
    bool unlockRange(std::uint64_t offset, std::uint64_t length);

    // Flushes and closes; false when the close (or an earlier deferred write error) failed.
    bool close();

    void setError(int error) { m_error.store(error, std::memory_order_relaxed); }

    // Set by openForReading when the path (looked at before the open, or what the open reached) is a
    // folder, FIFO or device: the caller says so instead of showing the system's error.
    bool notARegularFile() const { return m_notRegular; }
    void refuseAsNotARegularFile(int error)
    {
        setError(error);
        m_notRegular = true;
    }

private:
    int m_fd = -1;
    std::atomic<int> m_error{0};
    bool m_notRegular = false;
};

// Opens an existing regular file for reading; others may read and write it meanwhile. A folder, a device
// or a missing file gives a closed File with error() set (EISDIR for a folder, EINVAL for a FIFO or a
// device, with notARegularFile(); ENOENT when missing); on POSIX a FIFO or device is not even opened.
// Where there is O_PATH and /proc (Linux), the file looked at is the file opened, whatever is put at the
// path meanwhile; elsewhere a FIFO or device swapped in after the look is opened without waiting and
// refused by its opened type.
File openForReading(const std::string& path);

// Creates a new file for reading and writing with mode 0644 & ~umask; fails (EEXIST) when any file,
// link or folder of that name exists, and never follows a link.
File createExclusive(const std::string& path);

// Deletes a file (not a folder). False when it could not be deleted; a missing file is not an error.
bool removeFile(const std::string& path);

// Creates a new folder that only the current user may enter; false (errno-style code in `error`) when
// it cannot be made, also when anything of that name exists.
bool createPrivateFolder(const std::string& path, int& error);
// Deletes an empty folder. False when it could not be deleted; a missing folder is not an error.
bool removeEmptyFolder(const std::string& path);

enum class PathKind { Missing, File, Folder, Other };
// Kind of what stands at `path`, following links.
PathKind pathKind(const std::string& path);
// True when `path` is a regular file itself, not a link to one.
bool isPlainFile(const std::string& path);
// True when anything (a link included) stands at `path`.
bool pathExists(const std::string& path);
// True when the current user may create files in `folder`.
bool folderWritable(const std::string& folder);

struct FolderEntry {
    std::string name;
    bool isFolder = false;
};

// The entries of `folder` ("." and ".." left out) in ascending name order compared without regard to
// letter case (ASCII), ties broken by byte order so the order is total. Empty optional when the folder
// cannot be listed (error in errno).
std::optional<std::vector<FolderEntry>> listFolder(const std::string& folder);

// Test seam: lets a test make the file layer's system calls fail at a chosen moment (a disk that fills
// up, a write error, a file that vanishes or turns unreadable). The hook runs before each open, pread and
// write of this layer with the path (opens) or the descriptor (reads, writes), the offset and the length
// asked for; it returns 0 to let the call go on or an errno value to fail it with, and may lower
// `length` to make the call short. On POSIX it runs once more (OpenLookedAt) when openForReading has
// found a regular file at the path and is about to open it for reading, so that a test can swap the
// path meanwhile. Set it only while no other thread uses files; empty means no faults.
enum class FileCall { OpenForReading, OpenLookedAt, CreateExclusive, Read, Write };
using FileFaultHook = std::function<int(FileCall call, const std::string& path, int fd, std::uint64_t offset,
    std::size_t& length)>;
void setFileFaultHook(FileFaultHook hook);
