// Stand-in for a running program in haltzen's tests: saved under the names haltzen must or must not end.
// Writes 'R' once it runs (after renaming itself when asked), then echoes every byte it reads, so a test
// can ask whether it is still alive. Ends on end of input, when its parent dies, or after kLifetimeSeconds.
//
//   zolvex_test_sleeper [--comm NAME]

#include <csignal>
#include <cstring>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// Longer than any test that uses a sleeper, short enough that a leaked one soon goes by itself.
constexpr unsigned kLifetimeSeconds = 300;

} // namespace

int main(int argc, char** argv)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::alarm(kLifetimeSeconds);
    if (argc == 3 && std::strcmp(argv[1], "--comm") == 0)
        ::prctl(PR_SET_NAME, argv[2]);
    char byte = 'R';
    if (::write(STDOUT_FILENO, &byte, 1) != 1)
        return 1;
    while (::read(STDIN_FILENO, &byte, 1) == 1) {
        if (::write(STDOUT_FILENO, &byte, 1) != 1)
            return 1;
    }
    return 0;
}
