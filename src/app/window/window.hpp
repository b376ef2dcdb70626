#pragma once
// The window shell: one GTK window with a WebKit web view that shows the embedded front end, the
// schemes that serve it, the command channel and local files, and the bridge that carries events and
// channel messages to the page. Everything that touches GTK or WebKit runs on the main thread.
#include <functional>
#include <string>

namespace tovrel::app {

// Queues `task` on the main loop; tasks run in the order they were queued.
void post_to_main(std::function<void()> task);

// Builds the window, runs the setup step and the event loop; returns the process's exit status.
int run_window(int argc, char** argv, const std::string& content_security_policy);

}  // namespace tovrel::app
