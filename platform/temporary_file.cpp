/*
 * Makes and recognises random temporary names, and tracks the paths this process is still writing.
 * A path counts as live between markLive and unmarkLive. The set is shared by all threads under
 * one mutex and matches paths by exact spelling.
 */
#include "platform/temporary_file_internal.h"

#include <cstddef>
#include <mutex>
#include <random>
#include <set>

namespace temporary_file_internal {

namespace {

constexpr std::size_t kRandomCharacters = 6;
constexpr std::string_view kNameCharacters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

std::mutex liveMutex;
std::set<std::string> livePaths;

} // namespace

std::string randomName(std::string_view prefix)
{
    // One generator per thread, so drawing a name needs no lock.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    // Both bounds are inclusive, hence the last index, 61.
    std::uniform_int_distribution<std::size_t> pick(0, kNameCharacters.size() - 1);
    std::string name(prefix);
    for (std::size_t i = 0; i < kRandomCharacters; ++i)
        name.push_back(kNameCharacters[pick(generator)]);
    return name;
}

bool isOurName(const std::string& name, std::string_view prefix)
{
    // With a two-character prefix, only names of exactly eight characters get past this test.
    if (name.size() != prefix.size() + kRandomCharacters || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    return name.find_first_not_of(kNameCharacters, prefix.size()) == std::string::npos;
}

void markLive(const std::string& path)
{
    std::lock_guard<std::mutex> lock(liveMutex);
    livePaths.insert(path);
}

void unmarkLive(const std::string& path)
{
    std::lock_guard<std::mutex> lock(liveMutex);
    livePaths.erase(path);
}

bool isLive(const std::string& path)
{
    std::lock_guard<std::mutex> lock(liveMutex);
    return livePaths.count(path) != 0;
}

} // namespace temporary_file_internal
