#pragma once
// One wizard per user at a time: a named lock that the first instance holds until it ends. A lock left
// behind by a process that died does not count: the system releases it with the process.

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr std::string_view kSingleInstanceName = "GLOBAL-TARVEL";

enum class SingleInstanceResult {
    Acquired,       // this process now holds the lock
    AlreadyRunning, // another process of this user holds it
    CannotCreate,   // the lock file or its folder cannot be made or is not safe to use
};

// Holds the lock while it exists. On Windows the lock is the named mutex itself, in the session's
// namespace ("GLOBAL-" is part of the name, not the machine-wide prefix), released by the system when
// the process ends. Elsewhere the lock file lives in the user's runtime folder ($XDG_RUNTIME_DIR),
// or, when that is unset or not private, in /tmp/zolvex-<uid>, which is created with mode 0700 and
// refused when it is a link or belongs to someone else. The file is created with mode 0600 and never
// opened through a link. Not copyable; the UI thread takes it once at start-up.
class SingleInstanceLock {
public:
    SingleInstanceLock() = default;
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // Takes the lock `name` (no '/' in it) for the current user. Calling it again while held gives
    // Acquired.
    SingleInstanceResult acquire(std::string_view name = kSingleInstanceName);

    // Gives the lock up; the file stays for the next start.
    void release();

    bool held() const { return m_lock != -1; }
    // The lock file (on Windows the mutex name), known once acquire() has found its folder.
    const std::string& path() const { return m_path; }
    // errno of the failing call when acquire() gave CannotCreate.
    int error() const { return m_error; }

private:
    // The flock'ed descriptor, or the mutex handle on Windows; -1 when not held.
    std::intptr_t m_lock = -1;
    int m_error = 0;
    std::string m_path;
};
