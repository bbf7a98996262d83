#pragma once
// A file that appears under its name only once it is complete. It is written to an unnamed temporary
// file in the target's directory (O_TMPFILE: the kernel drops it if the process dies, however it dies),
// synced to disk and only then linked under the target's name; a file being replaced is swapped with it
// in one rename. On a file system without unnamed files it gets a short hidden name instead
// (".quadmira-PID-XXXXXX.part"); a later run in the same directory removes those of runs no longer
// alive. Until commit() succeeds, the destructor removes the temporary file, so an error, an exception
// or a stop request never leaves a partial file under either name.
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string_view>

namespace quadmira::files {

// Refuses, before any work, a target that may not be written: a name longer than its file system takes,
// an existing directory, device, FIFO,
// socket or symbolic link (never replaced, with or without replaceExisting, and a link is never
// followed), and an existing regular file unless replaceExisting. Throws FileError naming the target.
void checkReplaceableTarget(const std::filesystem::path& target, bool replaceExisting);

class AtomicFile {
  public:
    // Creates the temporary file beside `target`. Throws FileError naming `target`.
    explicit AtomicFile(const std::filesystem::path& target);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    int fd() const { return fd_; }
    const std::filesystem::path& target() const { return target_; }
    // The temporary file's name while it has one (only on a file system without unnamed files).
    const std::filesystem::path& temporaryPath() const { return temp_; }

    // Appends bytes; throws FileError naming the target on a write error (a full disk included).
    void write(std::string_view bytes);
    // Overwrites bytes already written, at `offset` from the start (e.g. a header completed at the end).
    void writeAt(std::uint64_t offset, std::string_view bytes);

    // Starts writing out to the device, without waiting, what has been written so far (in whole pages), so
    // that the sync of the commit has little left to do. Call it as the file grows; best effort: a failure
    // shows at the commit's sync.
    void startWriteback() noexcept;

    // Syncs and closes the temporary file and renames it to the target. Without replaceExisting, an
    // existing target is left alone and the commit fails; with it, only a regular file is replaced (see
    // checkReplaceableTarget). Throws FileError naming the target.
    void commit(bool replaceExisting);

    // Closes and removes the temporary file (also done by the destructor unless committed).
    void discard() noexcept;

    // For tests: act as on a file system without unnamed files (affects files created afterwards).
    static void useNamedTemporariesForTesting(bool named);

  private:
    friend void commitTogether(std::initializer_list<AtomicFile*> files, bool replaceExisting);

    bool unnamed() const { return temp_.empty() && fd_ >= 0; }
    void finishWriting();                   // sync (and close a named one); throws FileError
    void putInPlace(bool replaceExisting);  // throws FileError; the temporary file is still there then
    void undoPutInPlace() noexcept;         // back to how the target was before putInPlace
    void forgetReplaced() noexcept;         // the commit holds: drop the file that was replaced

    std::filesystem::path target_;
    std::filesystem::path temp_;
    int fd_ = -1;
    long long writebackStarted_ = 0;  // bytes from the start already handed to startWriteback's writeback
    bool committed_ = false;
    bool placed_ = false;   // under the target name now
    bool swapped_ = false;  // ... and the replaced file is under temp_ (until forgetReplaced)
};

// Puts several complete files in place as one: either all of them appear under their names, or none does
// and every target is as it was (a file already put in place is taken back, a replaced one restored).
// Null entries are skipped. Throws FileError naming the file that could not be put in place.
void commitTogether(std::initializer_list<AtomicFile*> files, bool replaceExisting);

}  // namespace quadmira::files
