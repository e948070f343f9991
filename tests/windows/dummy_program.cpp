// Stand-in for a running wizard in haltzen's Windows check (built as zolvex.exe and copied under other
// names by haltzen_wine.py). Writes the file named by its argument once it runs, then waits; ends by
// itself after kLifetimeMilliseconds so that a leaked one soon goes.
#include <cstdio>

#include <windows.h>

namespace {

// Longer than the check that uses it, short enough not to linger.
constexpr DWORD kLifetimeMilliseconds = 120000;

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2) {
        if (std::FILE* marker = std::fopen(argv[1], "wb"))
            std::fclose(marker);
    }
    ::Sleep(kLifetimeMilliseconds);
    // An exit code no termination by haltzen gives (it ends with 0).
    return 7;
}
