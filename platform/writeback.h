#pragma once
// Starts writing a file's bytes to its device in the background while its writer goes on, behind the
// point the writer has reached, so that the sync before the file is published has little left to wait
// for. Only a head start: nothing here is a sync, errors are the final sync's to report. Where the
// system offers no such hint it does nothing. The writer's thread calls it; the file must stay open
// until stop() (or the destructor) returned.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class File;

class Writeback {
public:
    Writeback() = default;
    ~Writeback();
    Writeback(const Writeback&) = delete;
    Writeback& operator=(const Writeback&) = delete;

    // From now on the bytes of `file` that written() reports may go to the device.
    void start(File& file);
    // Bytes [0, end) of the file are written (in the page cache): they may go to the device.
    void written(std::uint64_t end);
    // Ends the background writing; the rest is the final sync's. Waits for a call in progress.
    void stop();

private:
    int m_fd = -1;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::uint64_t m_written = 0;    // reported by the writer
    std::uint64_t m_submitted = 0;  // handed to the system
    bool m_stopping = false;

    void run();
};
