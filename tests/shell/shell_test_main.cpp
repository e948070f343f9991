// Runs one registered suite by name (as CTest does), or every suite when none is named. Arguments after
// the suite name go to QTest. "--instance <program folder> <cwd>" runs the wizard's start-up as a
// second process for the single-instance test instead (see quendal_app_test.cpp).

#include "tests/shell/shell_test_support.h"

#include <QApplication>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

int runInstanceMode(int argc, char** argv);

namespace {

std::map<std::string, SuiteFactory>& suites()
{
    static std::map<std::string, SuiteFactory> registry;
    return registry;
}

} // namespace

bool registerShellSuite(const char* name, SuiteFactory factory)
{
    suites().emplace(name, std::move(factory));
    return true;
}

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--instance") == 0)
        return runInstanceMode(argc, argv);
    QApplication app(argc, argv);
    if (argc > 1 && argv[1][0] != '-') {
        const auto found = suites().find(argv[1]);
        if (found == suites().end()) {
            std::fprintf(stderr, "no suite named %s\n", argv[1]);
            return 2;
        }
        auto suite = found->second();
        argv[1] = argv[0];
        return QTest::qExec(suite.get(), argc - 1, argv + 1);
    }
    int failed = 0;
    for (const auto& [name, factory] : suites()) {
        auto suite = factory();
        failed += QTest::qExec(suite.get(), argc, argv) != 0 ? 1 : 0;
    }
    return failed;
}
