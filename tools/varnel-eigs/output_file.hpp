// An output file that appears only when it is complete: written to a
// temporary file beside the target and renamed onto it on commit(), so that a
// failed run leaves an existing file as it was.
#ifndef VARNEL_EIGS_OUTPUT_FILE_HPP
#define VARNEL_EIGS_OUTPUT_FILE_HPP

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "exit_codes.hpp"
#include "matrix_market.hpp"

namespace varnel_eigs {

/// The file named by path, written through a temporary file in the same
/// directory.  A target that exists and is neither a regular file nor a
/// directory (a device such as /dev/null, a FIFO) is written directly, as it
/// cannot be replaced.  Errors throw input_error with exit_failed and a line
/// naming the file.
class output_file {
public:
    /// Refuses a directory and the file given as input (same device and
    /// inode, so also through links), then creates the temporary file.  One
    /// stat and one file creation.
    output_file(const std::string& path, const struct stat& input) : path(path)
    {
        struct stat target {};
        const bool exists = ::stat(path.c_str(), &target) == 0;
        if (exists && target.st_dev == input.st_dev && target.st_ino == input.st_ino)
            fail("is the matrix file itself", 0, exit_usage);
        if (exists && S_ISDIR(target.st_mode))
            fail("is a directory", 0);
        if (exists && !S_ISREG(target.st_mode)) {
            direct = true;
            stream.open(path, std::ios::out | std::ios::trunc | std::ios::binary);
            if (!stream)
                fail("cannot write", errno ? errno : EACCES);
            return;
        }
        final_path = resolved(path);
        std::string name = (final_path.parent_path() / ("." + final_path.filename().string()
                                                        + ".XXXXXX"))
                               .string();
        std::vector<char> pattern(name.begin(), name.end());
        pattern.push_back('\0');
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0)
            fail("cannot write", errno);
        temporary = pattern.data();
        // mkstemp makes the file private; give it the mode of the file it
        // replaces, or the one a new file gets.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        const mode_t mode = exists ? (target.st_mode & 07777) : (0666 & ~mask);
        if (::fchmod(fd, mode) != 0 || ::close(fd) != 0)
            fail("cannot write", errno);
        stream.open(temporary, std::ios::out | std::ios::trunc | std::ios::binary);
        if (!stream)
            fail("cannot write", errno ? errno : EACCES);
    }

    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;

    /// Removes the temporary file unless commit() has put it in place.
    ~output_file()
    {
        if (!temporary.empty())
            ::unlink(temporary.c_str());
    }

    std::ostream& out() { return stream; }

    /// Flushes and closes the file, throwing when any write failed; the
    /// target is not touched yet.  O(size) for the flush.
    void finish()
    {
        stream.flush();
        const int error = errno;
        stream.close();
        if (!stream)
            fail("cannot write", error ? error : EIO);
    }

    /// Puts the finished file in place of the target: one rename.
    void commit()
    {
        if (direct)
            return;
        if (std::rename(temporary.c_str(), final_path.c_str()) != 0)
            fail("cannot write", errno);
        temporary.clear();
    }

private:
    /// The file a symbolic link at path leads to, so that the link stays;
    /// path itself otherwise.
    static std::filesystem::path resolved(const std::string& path)
    {
        std::error_code error;
        if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) {
            const auto target = std::filesystem::weakly_canonical(path, error);
            if (!error)
                return target;
        }
        return path;
    }

    [[noreturn]] void fail(const char* what, int error, int code = exit_failed) const
    {
        throw input_error(code, printable(path) + ": " + what
                                    + (error ? std::string(": ") + std::strerror(error)
                                             : std::string()));
    }

    std::string path;
    std::filesystem::path final_path;
    std::string temporary;
    bool direct = false;
    std::ofstream stream;
};

} // namespace varnel_eigs

#endif
