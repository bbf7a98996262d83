#include "files/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "files/file_error.h"
#include "files/file_kind.h"

namespace quadmira::files {
namespace {

std::string describeErrno(int e) {
    if (e == ENOSPC) return "no space left on the device";
    if (e == EDQUOT) return "disk quota exceeded";
    if (e == EFBIG) return "file too large for the device or the limits of this process";
    return std::strerror(e);
}

// The process's umask, read without changing it (umask(2) can only be read by setting it, which would
// race with other threads creating files).
mode_t currentUmask() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    mode_t mask = 022;
    if (f != nullptr) {
        char line[256];
        unsigned value = 0;
        while (std::fgets(line, sizeof line, f) != nullptr) {
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = static_cast<mode_t>(value);
                break;
            }
        }
        std::fclose(f);
    }
    return mask;
}

void syncDirectory(const std::filesystem::path& dir) {
    const int d = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d >= 0) {
        ::fsync(d);  // best effort: the rename itself has already succeeded
        ::close(d);
    }
}

}  // namespace

void checkReplaceableTarget(const std::filesystem::path& target, bool replaceExisting) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) return;  // nothing there (or nothing we can see): created anew
    if (S_ISDIR(st.st_mode)) throw FileError(target, "is a directory");
    if (!S_ISREG(st.st_mode)) {
        // Replacing it would put a regular file where a device, a pipe or a link was (as root, even in
        // place of /dev/null); a link is not followed either, since its target may be anything.
        throw FileError(target, "is " + fileKind(st.st_mode) +
                                    ", not a regular file; only a regular file is ever replaced, even "
                                    "with --force. Give the name of a regular file or a new one");
    }
    if (!replaceExisting) throw FileError(target, "already exists (use --force to replace it)");
}

AtomicFile::AtomicFile(const std::filesystem::path& target) : target_(target) {
    const std::filesystem::path dir = target.parent_path();
    // Hidden, unique, and recognisable as ours: ".NAME.XXXXXX.part".
    const std::string suffix = ".part";
    std::string name = ".";
    name += target.filename().string();
    name += ".XXXXXX";
    name += suffix;
    const std::string pattern = ((dir.empty() ? std::filesystem::path(".") : dir) / name).string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    fd_ = ::mkostemps(buf.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd_ < 0) {
        const int e = errno;
        if (e == ENOENT || e == ENOTDIR) throw FileError(target, "the directory for it does not exist");
        if (e == EACCES || e == EROFS)
            throw FileError(target, "cannot write in its directory (" + describeErrno(e) + ")");
        throw FileError(target, "cannot create a file beside it: " + describeErrno(e));
    }
    temp_ = std::filesystem::path(buf.data());
    // mkstemp makes the file private (0600); give it the mode that the file it replaces had, or the
    // mode a newly created file gets.
    struct stat existing {};
    const mode_t mode = ::lstat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)
                            ? (existing.st_mode & 07777)
                            : (0666 & ~currentUmask());
    ::fchmod(fd_, mode);
}

AtomicFile::~AtomicFile() {
    if (!committed_) discard();
}

void AtomicFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw FileError(target_, "write failed: " + describeErrno(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void AtomicFile::finishWriting() {
    if (::fsync(fd_) != 0) throw FileError(target_, "write failed: " + describeErrno(errno));
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw FileError(target_, "write failed: " + describeErrno(errno));
}

void AtomicFile::putInPlace(bool replaceExisting) {
    int rc;
    struct stat st {};
    if (replaceExisting && ::lstat(target_.c_str(), &st) == 0) {
        // Checked once more right before the rename: something else may have appeared there meanwhile.
        checkReplaceableTarget(target_, true);
        // Swapped rather than renamed over, so that the replaced file survives under the temporary
        // name until the whole commit holds, and can be put back if it does not.
        rc = ::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE);
        if (rc == 0) {
            swapped_ = true;
        } else if (errno == EINVAL || errno == ENOSYS) {
            rc = ::rename(temp_.c_str(), target_.c_str());  // a file system that cannot swap
        }
    } else {
        // No-replace rename closes the gap between the caller's existence check and the rename.
        rc = ::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(),
                         replaceExisting ? 0 : RENAME_NOREPLACE);
        if (rc != 0 && errno == EINVAL) {
            if (!replaceExisting && ::lstat(target_.c_str(), &st) == 0) {
                errno = EEXIST;
            } else {
                rc = ::rename(temp_.c_str(), target_.c_str());
            }
        }
    }
    if (rc != 0) {
        const int e = errno;
        if (e == EEXIST) throw FileError(target_, "already exists (use --force to replace it)");
        throw FileError(target_, "cannot be put in place: " + describeErrno(e));
    }
    placed_ = true;
}

void AtomicFile::undoPutInPlace() noexcept {
    if (!placed_) return;
    if (swapped_) {
        if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) != 0)
            temp_.clear();  // the replaced file stays under the temporary name rather than be lost
        swapped_ = false;
    } else {
        // Ours was new under that name (or replaced a file we could not keep): take it away again.
        ::unlink(target_.c_str());
        temp_.clear();
    }
    placed_ = false;
}

void AtomicFile::forgetReplaced() noexcept {
    if (swapped_) ::unlink(temp_.c_str());
    swapped_ = false;
    temp_.clear();
    committed_ = true;
}

void AtomicFile::commit(bool replaceExisting) {
    commitTogether({this}, replaceExisting);
}

void commitTogether(std::initializer_list<AtomicFile*> files, bool replaceExisting) {
    try {
        for (AtomicFile* f : files)
            if (f != nullptr) f->finishWriting();
        for (AtomicFile* f : files)
            if (f != nullptr) f->putInPlace(replaceExisting);
    } catch (...) {
        for (AtomicFile* f : files) {
            if (f == nullptr) continue;
            f->undoPutInPlace();
            f->discard();
        }
        throw;
    }
    for (AtomicFile* f : files) {
        if (f == nullptr) continue;
        f->forgetReplaced();
        syncDirectory(f->target_.parent_path());
    }
}

void AtomicFile::discard() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty() && !committed_) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

}  // namespace quadmira::files
