#pragma once
// A fresh folder per test under the system's temporary folder, removed with everything in it when the
// object goes out of scope, also after a failed assertion. Set ZOLVEX_KEEP_TEST_FILES to keep it (its
// path is printed) when a test needs debugging.

#include <string>

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // Empty when the folder could not be made (the test then fails on its first file).
    const std::string& path() const { return m_path; }
    // The path of `name` inside the folder.
    std::string file(const std::string& name) const;

private:
    std::string m_path;
};
