#include "files/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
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

std::atomic<bool> g_namedTemporaries{false};

std::filesystem::path directoryOf(const std::filesystem::path& target) {
    const std::filesystem::path dir = target.parent_path();
    return dir.empty() ? std::filesystem::path(".") : dir;
}

// Hidden temporary names: ".quadmira-PID-XXXXXX.part", short whatever the name of the file they become.
constexpr char kTempPrefix[] = ".quadmira-";
constexpr char kTempSuffix[] = ".part";

std::string randomLetters(std::size_t n) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[16] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        const auto t =
            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        std::memcpy(bytes, &t, sizeof t);
    }
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += kLetters[bytes[i % sizeof bytes] % (sizeof kLetters - 1)];
    return out;
}

std::filesystem::path temporaryNameIn(const std::filesystem::path& dir) {
    return dir / (kTempPrefix + std::to_string(::getpid()) + "-" + randomLetters(6) + kTempSuffix);
}

std::filesystem::path createNamedTemporary(const std::filesystem::path& dir, int& fd) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path name = temporaryNameIn(dir);
        fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) return name;
        if (errno != EEXIST) return {};
    }
    return {};
}

// Removes the temporary files that runs which no longer exist left in `dir` (killed outright).
void removeLeftoversOfDeadRuns(const std::filesystem::path& dir) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        long pid = 0;
        char letters[8] = {};
        int used = 0;
        if (name.rfind(kTempPrefix, 0) != 0 ||
            std::sscanf(name.c_str() + sizeof kTempPrefix - 1, "%ld-%6[A-Za-z0-9].part%n", &pid, letters,
                        &used) != 2 ||
            static_cast<std::size_t>(used) != name.size() - (sizeof kTempPrefix - 1) || pid <= 0) {
            continue;
        }
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) ::unlink(it->path().c_str());
    }
}

// Gives the open unnamed file `fd` the name `name`; fails with EEXIST if the name is taken.
int linkUnnamed(int fd, const std::filesystem::path& name) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != ENOENT) return -1;
    return ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);  // without /proc (needs privilege)
}

}  // namespace

void checkReplaceableTarget(const std::filesystem::path& target, bool replaceExisting) {
    // Said before any work, rather than "File name too long" once the output is complete.
    const std::size_t length = target.filename().string().size();
    const long longest = ::pathconf(directoryOf(target).c_str(), _PC_NAME_MAX);
    if (longest > 0 && length > static_cast<std::size_t>(longest)) {
        throw FileError(target, "its name is " + std::to_string(length) +
                                    " bytes long; the file system takes " + std::to_string(longest) +
                                    " at most");
    }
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
    const std::filesystem::path dir = directoryOf(target);
    // An unnamed file: it has no name to clash with whatever the length of the target's name, and the
    // kernel drops it if the process dies before the commit, even by SIGKILL.
    if (g_namedTemporaries) {
        errno = EOPNOTSUPP;
    } else {
        fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    }
    if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without unnamed files: a short hidden name of our own, whatever the target's
        // length. A run killed outright leaves it behind; the next run in this directory removes it.
        removeLeftoversOfDeadRuns(dir);
        temp_ = createNamedTemporary(dir, fd_);
    }
    if (fd_ < 0) {
        const int e = errno;
        if (e == ENOENT || e == ENOTDIR) throw FileError(target, "the directory for it does not exist");
        if (e == EACCES || e == EROFS)
            throw FileError(target, "cannot write in its directory (" + describeErrno(e) + ")");
        throw FileError(target, "cannot create a file beside it: " + describeErrno(e));
    }
    // Give it the mode that the file it replaces had, or the mode a newly created file gets.
    struct stat existing {};
    const mode_t mode = ::lstat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)
                            ? (existing.st_mode & 07777)
                            : (0666 & ~currentUmask());
    ::fchmod(fd_, mode);
}

void AtomicFile::useNamedTemporariesForTesting(bool named) {
    g_namedTemporaries = named;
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

void AtomicFile::writeAt(std::uint64_t offset, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw FileError(target_, "write failed: " + describeErrno(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
}

void AtomicFile::startWriteback() noexcept {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return;
    // Whole pages only: a page under writeback that is written again would be written twice, and a write
    // into it may have to wait for the device.
    constexpr long long kPage = 4096;
    const long long end = static_cast<long long>(st.st_size) / kPage * kPage;
    if (end <= writebackStarted_) return;
    ::sync_file_range(fd_, writebackStarted_, end - writebackStarted_, SYNC_FILE_RANGE_WRITE);
    writebackStarted_ = end;
}

void AtomicFile::finishWriting() {
    if (::fsync(fd_) != 0) throw FileError(target_, "write failed: " + describeErrno(errno));
    if (unnamed()) return;  // stays open: closing it now would drop it
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw FileError(target_, "write failed: " + describeErrno(errno));
}

void AtomicFile::putInPlace(bool replaceExisting) {
    int rc;
    struct stat st {};
    if (unnamed()) {
        // A link cannot replace: a new name links straight to the target (failing if it is taken); a
        // replacement first gets a temporary name, to be swapped with the target below.
        if (!replaceExisting || ::lstat(target_.c_str(), &st) != 0) {
            if (linkUnnamed(fd_, target_) == 0) {
                placed_ = true;
                return;
            }
            if (errno != EEXIST || !replaceExisting) {
                const int e = errno;
                if (e == EEXIST) throw FileError(target_, "already exists (use --force to replace it)");
                throw FileError(target_, "cannot be put in place: " + describeErrno(e));
            }
        }
        const std::filesystem::path dir = directoryOf(target_);
        for (int attempt = 0; attempt < 100 && temp_.empty(); ++attempt) {
            std::filesystem::path name = temporaryNameIn(dir);
            if (linkUnnamed(fd_, name) == 0) {
                temp_ = name;
            } else if (errno != EEXIST) {
                throw FileError(target_, "cannot be put in place: " + describeErrno(errno));
            }
        }
        if (temp_.empty()) throw FileError(target_, "cannot be put in place: no free temporary name");
    }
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
    if (fd_ >= 0) {
        ::close(fd_);  // already synced: nothing left to fail
        fd_ = -1;
    }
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
