#pragma once
// Option checks shared by the subcommands that take the decoder's controls.
#include <CLI/CLI.hpp>

namespace quadmira::cli {

// A control value: a whole number within the range of the matching scroll bar of the live window.
CLI::Validator wholeNumberIn(int lowest, int highest);

}  // namespace quadmira::cli
