#pragma once
// Small helpers of the split-archive tests (scan and rebuild): a temporary folder removed by RAII, file
// bytes, an external-tool runner and a host that records what a user would see.

#include "scan/host.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace split_test {

// A fresh folder under the system's temporary folder; removed with everything in it at scope end
// unless ZOLVEX_KEEP_TEST_FILES is set (then its path is printed for debugging).
class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "zolvex-split-XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data()))
            m_path = buffer.data();
    }
    ~TempFolder()
    {
        if (m_path.empty())
            return;
        if (std::getenv("ZOLVEX_KEEP_TEST_FILES")) {
            std::fprintf(stderr, "kept %s\n", m_path.c_str());
            return;
        }
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

using Bytes = std::vector<unsigned char>;

inline Bytes readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool writeBytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

inline bool writeText(const std::string& path, const std::string& text)
{
    return writeBytes(path, Bytes(text.begin(), text.end()));
}

// Bytes of a simple generator: reproducible and incompressible enough for stored and deflated data.
inline Bytes pseudoRandomBytes(std::size_t size, std::uint32_t seed)
{
    Bytes bytes(size);
    std::uint32_t state = seed * 2654435761U + 1;
    for (auto& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<unsigned char>(state);
    }
    return bytes;
}

// Quotes a path of ours for the shell (the paths come from our temporary folders).
inline std::string shellQuoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Runs a shell command line; returns its exit status (-1 when it could not run). Output goes to a file
// when `output` is given.
inline int runCommand(const std::string& command, std::string* output = nullptr)
{
    std::string line = command;
    std::string capture;
    if (output) {
        char name[] = "/tmp/zolvex-out-XXXXXX";
        int fd = ::mkstemp(name);
        if (fd < 0)
            return -1;
        ::close(fd);
        capture = name;
        line += " >" + shellQuoted(capture) + " 2>&1";
    } else {
        line += " >/dev/null 2>&1";
    }
    int status = std::system(line.c_str());
    if (output) {
        Bytes bytes = readBytes(capture);
        output->assign(bytes.begin(), bytes.end());
        std::remove(capture.c_str());
    }
    if (status == -1 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

inline bool toolInstalled(const std::string& tool)
{
    return runCommand("command -v " + shellQuoted(tool)) == 0;
}

// Records every call the engine makes on its window.
class RecordingHost : public RunHost {
public:
    std::vector<std::string> messageKeys;
    int animationStops = 0;
    std::vector<int> commands;

    void stopAnimation() override { ++animationStops; }
    void playAnimation() override {}
    MessageAnswer showMessage(const MessageSpec& message) override
    {
        messageKeys.emplace_back(message.textKey);
        return MessageAnswer::Ok;
    }
    void sendCommand(int command) override { commands.push_back(command); }
    std::string text(std::string_view key, std::size_t) override { return std::string(key); }
};

} // namespace split_test
