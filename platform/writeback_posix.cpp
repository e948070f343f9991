#include "platform/writeback.h"

#include "platform/file.h"

#include <fcntl.h>

namespace {

// Bytes handed to the system at a time: large enough that the calls cost nothing next to the copy
// (about a hundred per GiB), small enough that the device starts early and the final sync waits for
// little more than this much (8 MiB measured a little faster than 16 or 64 on a 1 GiB copy).
constexpr std::uint64_t kWritebackStep = 8 * 1024 * 1024;

} // namespace

Writeback::~Writeback()
{
    stop();
}

void Writeback::start(File& file)
{
#if defined(__linux__)
    stop();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fd = file.fd();
    m_written = 0;
    m_submitted = 0;
    m_stopping = false;
    // Starting the writing costs the system real work (mapping blocks, building requests); a thread of
    // its own keeps it off the copy.
    m_thread = std::thread([this] { run(); });
#else
    (void)file;
#endif
}

void Writeback::written(std::uint64_t end)
{
    if (!m_thread.joinable())
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (end <= m_written)
        return;
    m_written = end;
    if (m_written - m_submitted >= kWritebackStep)
        m_wake.notify_one();
}

void Writeback::stop()
{
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
    m_fd = -1;
}

void Writeback::run()
{
#if defined(__linux__)
    std::unique_lock<std::mutex> lock(m_mutex);
    while (true) {
        m_wake.wait(lock, [this] { return m_stopping || m_written - m_submitted >= kWritebackStep; });
        if (m_stopping)
            return;
        const std::uint64_t from = m_submitted;
        const std::uint64_t length = m_written - m_submitted;
        m_submitted = m_written;
        lock.unlock();
        // Only a hint: pages being written already are passed over, and a failure here shows again in
        // the final sync, which reports it.
        ::sync_file_range(m_fd, static_cast<off64_t>(from), static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE);
        lock.lock();
    }
#endif
}
