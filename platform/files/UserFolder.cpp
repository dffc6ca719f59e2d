#include "platform/files/UserFolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Keystone::Platform
{

namespace
{

void SetError(std::string* error, std::string text)
{
    if (error)
        *error = std::move(text);
}

std::string ErrnoText(const char* what, const std::filesystem::path& path, int err)
{
    return std::string(what) + " " + path.string() + ": " + std::strerror(err);
}

// Writes every byte, retrying short writes and interrupted calls.
bool WriteAll(int fd, std::string_view bytes)
{
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0)
    {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

std::filesystem::path UserDataFolder(std::string* error)
{
    std::filesystem::path base;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg && std::filesystem::path(xdg).is_absolute())
        base = xdg;
    else
    {
        const char* home = std::getenv("HOME");
        if (!home || !*home || !std::filesystem::path(home).is_absolute())
        {
            SetError(error, "no user data folder: neither XDG_DATA_HOME nor HOME is an absolute path");
            return {};
        }
        base = std::filesystem::path(home) / ".local" / "share";
    }
    std::filesystem::path folder = base / "Ytx";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec || !std::filesystem::is_directory(folder, ec))
    {
        SetError(error, "cannot make the user data folder " + folder.string() + ": " +
                            (ec ? ec.message() : std::string("not a folder")));
        return {};
    }
    return folder;
}

bool WriteFileAtomic(const std::filesystem::path& path, std::string_view bytes, std::string* error)
{
    if (path.empty() || !path.has_filename())
    {
        SetError(error, "cannot write a file without a name");
        return false;
    }
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    // mkstemp makes a fresh name in the target's own folder, so the rename never crosses
    // file systems and two writers never share a temporary.
    std::string tmpl = (folder / (path.filename().string() + ".tmp-XXXXXX")).string();
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0)
    {
        SetError(error, ErrnoText("cannot create a temporary file beside", path, errno));
        return false;
    }
    const std::filesystem::path tmp = tmpl;
    bool ok = WriteAll(fd, bytes);
    int err = ok ? 0 : errno;
    if (ok && ::fsync(fd) != 0)
    {
        ok = false;
        err = errno;
    }
    // A replaced file keeps its permissions; a new one is readable by others as a plain
    // create would leave it (mkstemp makes it private).
    if (ok)
    {
        struct stat old{};
        const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
        ::fchmod(fd, mode);
    }
    if (::close(fd) != 0 && ok)
    {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0)
    {
        ok = false;
        err = errno;
    }
    if (!ok)
    {
        ::unlink(tmp.c_str());
        SetError(error, ErrnoText("cannot write", path, err));
        return false;
    }
    // The rename itself is made durable by flushing the folder.
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dirFd >= 0)
    {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

} // namespace Keystone::Platform
