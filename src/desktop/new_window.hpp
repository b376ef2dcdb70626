#pragma once
// Opening another window of the program: a new process of this executable (or of the AppImage that
// holds it) with two arguments, `--directory <location>` or `--workspace <id>`.
#include <string>

#include "core/result.hpp"

namespace tovrel::desktop {

// Starts the program with exactly `first` and `second` as its arguments: standard input on the null
// device, standard output and error and the environment and working folder this process's. A thread
// waits for the child so that none is left unreaped. The program is $APPIMAGE when set, else this
// executable. Errors: "cannot find Tovrel to open a new window: {error}", "cannot open a new window:
// {error}".
Result<void> launch_window(const std::string& first, const std::string& second);

}  // namespace tovrel::desktop
