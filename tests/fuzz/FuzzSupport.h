// Shared pieces of the fuzz targets: a quiet log that still formats every line, and a
// scratch folder of the process's own for readers that take a path.
#pragma once

#include "engine/kernel/Log.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace KeystoneFuzz
{

// Every level is formatted (format faults are found too) and dropped.
class QuietLog : public Keystone::ILogSink
{
public:
    QuietLog()
    {
        Keystone::SetLogThreshold(Keystone::kLogDebug);
        Keystone::SetLogSink(this);
    }
    void Print(const char*, std::uint32_t) override {}
};

// A fresh folder below the system's temporary folder (or shared memory), one per process (several fuzz workers
// run at once), removed when the process ends normally.
class ScratchFolder
{
public:
    explicit ScratchFolder(const char* target)
        : m_path(Root() / ("ks-fuzz-" + std::string(target) + "-" + std::to_string(::getpid())))
    {
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::filesystem::path& Path() const { return m_path; }

private:
    // Memory-backed when the system has it: targets rewrite a file for every input, and
    // truncating one on disk can wait for the device.
    static std::filesystem::path Root()
    {
        std::error_code error;
        if (std::filesystem::is_directory("/dev/shm", error) && ::access("/dev/shm", W_OK) == 0)
            return "/dev/shm";
        return std::filesystem::temp_directory_path();
    }

    std::filesystem::path m_path;
};

// Through the descriptor: a stream's buffer, made for every input, costs more than the write.
inline void WriteBytes(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    while (size > 0)
    {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    ::close(fd);
}

} // namespace KeystoneFuzz
