#include "salvage/check_batch.h"

#include "salvage/byte_source.h"

#include <algorithm>
#include <functional>
#include <system_error>
#include <thread>

namespace {

// Below this a batch is checked on the calling thread: starting helpers would cost more.
constexpr std::uint64_t kParallelBytes = 1 << 20;
constexpr unsigned kMaxHelpers = 4;

void checkRange(std::vector<CheckJob>& jobs, std::size_t begin, std::size_t end, std::uint64_t units)
{
    for (std::size_t index = begin; index < end; ++index) {
        CheckJob& job = jobs[index];
        MemorySource data(job.data);
        WorkBudget budget(units);
        job.result = checkEntryData(data, *job.entry, budget);
        job.spent = units - budget.left();
    }
}

}  // namespace

void checkJobs(std::vector<CheckJob>& jobs, std::uint64_t units)
{
    std::uint64_t bytes = 0;
    for (const CheckJob& job : jobs)
        bytes += job.data.size();
    const unsigned hardware = std::max(std::thread::hardware_concurrency(), 1U);
    const auto helpers = static_cast<std::size_t>(std::min({hardware, kMaxHelpers,
        static_cast<unsigned>(std::min<std::size_t>(jobs.size(), kMaxHelpers))}));
    if (bytes < kParallelBytes || helpers <= 1) {
        checkRange(jobs, 0, jobs.size(), units);
        return;
    }
    // Consecutive jobs of about equal bytes per helper.
    std::vector<std::size_t> bounds{0};
    std::uint64_t sum = 0;
    for (std::size_t index = 0; index < jobs.size() && bounds.size() < helpers; ++index) {
        sum += jobs[index].data.size();
        if (sum * helpers >= bytes * bounds.size())
            bounds.push_back(index + 1);
    }
    bounds.push_back(jobs.size());
    std::vector<std::thread> threads;
    for (std::size_t part = 1; part + 1 < bounds.size(); ++part) {
        try {
            threads.emplace_back(checkRange, std::ref(jobs), bounds[part], bounds[part + 1], units);
        } catch (const std::system_error&) {
            checkRange(jobs, bounds[part], bounds[part + 1], units);  // no thread to be had: checked here
        }
    }
    checkRange(jobs, bounds[0], bounds[1], units);
    for (std::thread& thread : threads)
        thread.join();
}

void BackgroundCheck::start(std::vector<CheckJob>& jobs, std::uint64_t units)
{
    wait();
    try {
        m_thread = std::thread(checkJobs, std::ref(jobs), units);
    } catch (const std::system_error&) {
        checkJobs(jobs, units);  // no thread to be had: checked here
    }
}

void BackgroundCheck::wait()
{
    if (m_thread.joinable())
        m_thread.join();
}
