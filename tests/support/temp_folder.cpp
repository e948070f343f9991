/*
 * Makes a randomly named folder in the constructor and removes it with its contents in the
 * destructor. m_path links the two: it is set only once the folder exists, and while it is empty
 * the destructor touches nothing.
 */
#include "tests/support/temp_folder.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <random>
#include <vector>

TempFolder::TempFolder()
{
    // create_directory fails on an existing name, so a folder made here is this test's alone.
    static std::mt19937_64 generator{std::random_device{}()};
    std::error_code error;
    std::filesystem::path base = std::filesystem::temp_directory_path(error);
    for (int attempt = 0; attempt < 100 && m_path.empty(); ++attempt) {
        std::filesystem::path candidate = base / ("zolvex-test-" + std::to_string(generator()));
        if (std::filesystem::create_directory(candidate, error)) {
            // Replaces the mode outright, so group and others lose whatever access the defaults
            // gave them.
            std::filesystem::permissions(candidate, std::filesystem::perms::owner_all, error);
            m_path = candidate.generic_string();
        }
    }
}

TempFolder::~TempFolder()
{
    if (m_path.empty())
        return;
    if (std::getenv("ZOLVEX_KEEP_TEST_FILES")) {
        std::fprintf(stderr, "test files kept in %s\n", m_path.c_str());
        return;
    }
    std::error_code ignored;
    // Tests make folders read-only to provoke failures; give the owner access back before removing.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    // Each folder gets its access back when the walk reaches it, before the increment opens it to
    // descend. Symlinks are left out because changing permissions follows the link and would alter
    // a folder outside this one.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(m_path, ignored);
}

std::string TempFolder::file(const std::string& name) const
{
    return m_path + "/" + name;
}
