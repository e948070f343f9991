#pragma once
// Another process that takes something (a lock, a file) and holds it until it is killed the hard way,
// as a crash or SIGKILL would end it: it never releases anything itself. The child runs `take` and
// sends back its one-line answer; the parent waits for it at most ten seconds.

#include <csignal>
#include <functional>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

class ChildHolder {
public:
    explicit ChildHolder(const std::function<std::string()>& take)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            std::string answer = take() + "\n";
            (void)!::write(ready[1], answer.data(), answer.size());
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        std::string answer;
        pollfd wait{ready[0], POLLIN, 0};
        char byte = 0;
        while (m_pid > 0 && ::poll(&wait, 1, 10000) == 1 && ::read(ready[0], &byte, 1) == 1 && byte != '\n')
            answer.push_back(byte);
        if (byte == '\n')
            m_answer = answer;
        ::close(ready[0]);
    }
    ~ChildHolder() { kill(); }
    ChildHolder(const ChildHolder&) = delete;
    ChildHolder& operator=(const ChildHolder&) = delete;

    // Empty when the child did not answer.
    const std::optional<std::string>& answer() const { return m_answer; }
    void kill()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
    std::optional<std::string> m_answer;
};
