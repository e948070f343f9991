#include "platform/mapped_file.h"

#include "platform/file.h"
#include "platform/file_internal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

namespace {

// 4 MiB: a walk keeps at most this much of the file resident (touched pages count as the process's
// own), and the cost of a slice is in its pages, not in its count: a walk touching every page of a
// 123 MB file through slices of 1, 2, 4 or 8 MiB cost the same (16-17 ms, measured), mapping the
// slices themselves a fraction of a millisecond.
constexpr std::size_t kSliceBytes = 4 * 1024 * 1024;

std::size_t seamSliceBytes = 0;
MappedSliceHook seamHook;

// The slices mapped now, for the SIGBUS handler. A handler may run on any thread at any moment, so it
// reads only these lock-free atomics; a slice is entered after it is mapped and taken out before it is
// unmapped, by its owner, which is also the only thread that touches it.
struct Slot {
    std::atomic<bool> used{false};
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
    // The first address the handler mapped zeros from; 0 while the slice met no fault.
    std::atomic<std::uintptr_t> zerosFrom{0};
};
static_assert(std::atomic<std::uintptr_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
    "the SIGBUS handler may use only lock-free atomics");

// Far more slices than one process maps at once (a scan and a save each map one); a mapping that finds
// every slot taken reads the file instead.
constexpr int kSlotCount = 64;
Slot slots[kSlotCount];

std::once_flag installOnce;
bool handlerInstalled = false;
struct sigaction previousAction {};
std::uintptr_t pageBytes = 4096;

// Anonymous zeros over [from, to), with the system call itself: the C library's and the sanitizers'
// mmap wrappers are not meant for signal handlers.
bool mapZerosOver(std::uintptr_t from, std::uintptr_t to)
{
    void* at = reinterpret_cast<void*>(from);
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED;
#if defined(__linux__) && defined(SYS_mmap)
    return ::syscall(SYS_mmap, at, to - from, PROT_READ, flags, -1, 0) != -1;
#else
    return ::mmap(at, to - from, PROT_READ, flags, -1, 0) != MAP_FAILED;
#endif
}

// What SIGBUS did before this handler: the previous handler runs, or the default action ends the process.
void passOn(int signal, siginfo_t* info, void* context)
{
    const struct sigaction& before = previousAction;
    if ((before.sa_flags & SA_SIGINFO) != 0) {
        before.sa_sigaction(signal, info, context);
        return;
    }
    if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
        before.sa_handler(signal);
        return;
    }
    // A signal someone sent and the process ignored stays ignored; a fault cannot be.
    if (before.sa_handler == SIG_IGN && info->si_code <= 0)
        return;
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    // A fault happens again when the handler returns, now with the default action. A signal that was
    // sent is sent again: it waits, blocked, until then.
    if (info->si_code <= 0)
        ::raise(signal);
}

void onBusError(int signal, siginfo_t* info, void* context)
{
    const int savedErrno = errno;
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    // si_code > 0: raised by the kernel for an access (past the file's end, or a read error), not sent.
    if (info->si_code > 0) {
        for (Slot& slot : slots) {
            const std::uintptr_t begin = slot.begin.load(std::memory_order_acquire);
            const std::uintptr_t end = slot.end.load(std::memory_order_acquire);
            if (begin == 0 || address < begin || address >= end)
                continue;
            // The rest of the slice reads as zeros: a cut file has no more bytes in it, and after a read
            // error the window's rule gives zeros for the rest anyway. One fault per slice, not per page.
            const std::uintptr_t page = address & ~(pageBytes - 1);
            if (!mapZerosOver(page, end))
                break;
            std::uintptr_t seen = slot.zerosFrom.load(std::memory_order_relaxed);
            while ((seen == 0 || page < seen)
                && !slot.zerosFrom.compare_exchange_weak(seen, page, std::memory_order_relaxed)) {
            }
            errno = savedErrno;
            return;
        }
    }
    errno = savedErrno;
    passOn(signal, info, context);
}

bool installHandler()
{
    std::call_once(installOnce, [] {
        pageBytes = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        // Read first, so the handler never runs before it knows what came before it.
        if (::sigaction(SIGBUS, nullptr, &previousAction) != 0)
            return;
        struct sigaction ours {};
        ours.sa_sigaction = onBusError;
        sigemptyset(&ours.sa_mask);
        ours.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
        handlerInstalled = ::sigaction(SIGBUS, &ours, nullptr) == 0;
    });
    return handlerInstalled;
}

int enterSlice(std::uintptr_t begin, std::uintptr_t end)
{
    for (int index = 0; index < kSlotCount; ++index) {
        bool free = false;
        if (slots[index].used.compare_exchange_strong(free, true, std::memory_order_acq_rel)) {
            slots[index].zerosFrom.store(0, std::memory_order_relaxed);
            slots[index].end.store(end, std::memory_order_release);
            slots[index].begin.store(begin, std::memory_order_release);
            return index;
        }
    }
    return -1;
}

void leaveSlice(int index)
{
    slots[index].begin.store(0, std::memory_order_release);
    slots[index].end.store(0, std::memory_order_release);
    slots[index].used.store(false, std::memory_order_release);
}

std::uint64_t roundDown(std::uint64_t value, std::uint64_t unit)
{
    return value - value % unit;
}

} // namespace

MappedFile::MappedFile(const File& file, std::uint64_t size)
    : m_fd(file.fd()), m_size(size), m_refused(!file.isOpen() || file_internal::faultHookSet())
{
}

MappedFile::~MappedFile()
{
    unmapSlice();
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : m_fd(other.m_fd), m_size(other.m_size), m_refused(other.m_refused), m_slice(other.m_slice),
      m_sliceOffset(other.m_sliceOffset), m_sliceLength(other.m_sliceLength), m_slot(other.m_slot),
      m_zerosFrom(other.m_zerosFrom)
{
    other.m_slice = nullptr;
    other.m_slot = -1;
    other.m_zerosFrom = nullptr;
    other.m_refused = true;
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept
{
    if (this != &other) {
        unmapSlice();
        m_fd = other.m_fd;
        m_size = other.m_size;
        m_refused = other.m_refused;
        m_slice = other.m_slice;
        m_sliceOffset = other.m_sliceOffset;
        m_sliceLength = other.m_sliceLength;
        m_slot = other.m_slot;
        m_zerosFrom = other.m_zerosFrom;
        other.m_slice = nullptr;
        other.m_slot = -1;
        other.m_zerosFrom = nullptr;
        other.m_refused = true;
    }
    return *this;
}

void MappedFile::unmapSlice()
{
    if (m_slice == nullptr)
        return;
    leaveSlice(m_slot);
    ::munmap(m_slice, m_sliceLength);
    m_slice = nullptr;
    m_slot = -1;
    m_zerosFrom = nullptr;
    m_sliceLength = 0;
}

bool MappedFile::mapSliceFor(std::uint64_t offset, std::size_t length)
{
    if (file_internal::faultHookSet() || !installHandler()) {
        m_refused = true;
        return false;
    }
    const std::size_t sliceBytes = seamSliceBytes != 0 ? seamSliceBytes : kSliceBytes;
    if (length > sliceBytes - pageBytes)
        return false;
    // Not past the file's end as it is now: a file that shrank since `size` was taken would fault at once.
    struct stat st {};
    if (::fstat(m_fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) < offset + length)
        return false;
    const std::uint64_t fileEnd = std::min(m_size, static_cast<std::uint64_t>(st.st_size));
    // From the page of the bytes asked for on: the readers walk forward.
    const std::uint64_t begin = roundDown(offset, pageBytes);
    const std::uint64_t end = std::min(begin + sliceBytes, fileEnd);
    const auto mapLength = static_cast<std::size_t>(end - begin);
    void* mapped = ::mmap(nullptr, mapLength, PROT_READ, MAP_SHARED, m_fd, static_cast<off_t>(begin));
    if (mapped == MAP_FAILED) {
        m_refused = true;
        return false;
    }
    const auto at = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t pageEnd = at + (mapLength + pageBytes - 1) / pageBytes * pageBytes;
    const int slot = enterSlice(at, pageEnd);
    if (slot < 0) {
        ::munmap(mapped, mapLength);
        return false;
    }
    unmapSlice();
    m_slice = static_cast<std::uint8_t*>(mapped);
    m_sliceOffset = begin;
    m_sliceLength = mapLength;
    m_slot = slot;
    m_zerosFrom = &slots[slot].zerosFrom;
    if (seamHook)
        seamHook(m_fd, m_sliceOffset, m_sliceLength);
    return true;
}

const std::uint8_t* MappedFile::viewElsewhere(std::uint64_t offset, std::size_t length)
{
    if (m_refused)
        return nullptr;
    if (metFault()) {
        m_refused = true;
        return nullptr;
    }
    if (offset > m_size || length > m_size - offset)
        return nullptr;
    if (!holds(offset, length) && !mapSliceFor(offset, length))
        return nullptr;
    return m_slice + (offset - m_sliceOffset);
}

void setMappedSliceSeam(std::size_t sliceBytes, MappedSliceHook hook)
{
    seamSliceBytes = sliceBytes;
    seamHook = std::move(hook);
}
