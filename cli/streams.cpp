#include "cli/streams.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

std::mutex spoolMutex;
std::vector<std::string>* spooled = nullptr;

void RemoveSpooled() {
    if (spooled == nullptr) return;
    for (const std::string& path : *spooled) ::unlink(path.c_str());
}

// A new empty file in the temporary folder, listed for removal at exit; empty on failure.
std::string NewTemporary(const char* ending) {
    const char* folder = std::getenv("TMPDIR");
    std::string pattern = std::string(folder && *folder ? folder : "/tmp") + "/gbr-XXXXXX" + ending;
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    int descriptor = ::mkstemps(name.data(), (int)std::char_traits<char>::length(ending));
    if (descriptor < 0) return "";
    ::close(descriptor);
    std::lock_guard<std::mutex> guard(spoolMutex);
    if (spooled == nullptr) {
        spooled = new std::vector<std::string>;
        std::atexit(RemoveSpooled);
    }
    spooled->push_back(name.data());
    return name.data();
}

bool Copy(FILE* from, FILE* to) {
    char buffer[65536];
    for (;;) {
        size_t n = std::fread(buffer, 1, sizeof buffer, from);
        if (n > 0 && std::fwrite(buffer, 1, n, to) != n) return false;
        if (n < sizeof buffer) return !std::ferror(from);
    }
}

}  // namespace

std::string InputPath(const std::string& argument) {
    if (!IsStream(argument)) return argument;
    static std::once_flag once;
    static std::string path;
    std::call_once(once, [] {
        std::string made = NewTemporary(".gbr");
        if (made.empty()) return;
        FILE* file = std::fopen(made.c_str(), "wb");
        bool copied = file != nullptr && Copy(stdin, file);
        if (file != nullptr && std::fclose(file) != 0) copied = false;
        if (copied) path = made;
    });
    return path;
}

std::string ShownName(const std::string& argument) {
    return IsStream(argument) ? "standard input" : argument;
}

std::string SpoolPath(const char* ending) { return NewTemporary(ending); }

bool CopyToStdout(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    bool copied = Copy(file, stdout);
    std::fclose(file);
    return std::fflush(stdout) == 0 && copied;
}
