#include "cli/report_error.h"

#include <cstdio>
#include <exception>

#include "cli/stop_signal.h"
#include "files/file_error.h"
#include "files/printable.h"

namespace quadmira::cli {

int reportCurrentError(const std::filesystem::path& path) {
    try {
        throw;
    } catch (const files::FileError& e) {
        // A read or write cut short by the stop signal fails with EINTR: that is a stop, not a fault.
        if (stopSignal() != 0) {
            std::fprintf(stderr, "quadmira-cli: stopped; no output was written\n");
            return 128 + stopSignal();
        }
        std::fprintf(stderr, "quadmira-cli: %s\n", e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quadmira-cli: %s: %s\n", files::printableName(path).c_str(), e.what());
    } catch (...) {
        std::fprintf(stderr, "quadmira-cli: %s: an unexpected error occurred\n",
                     files::printableName(path).c_str());
    }
    return 1;
}

}  // namespace quadmira::cli
