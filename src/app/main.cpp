// Start-up: hands the folder of the command line to a running window when one takes it, else builds
// the application context on a thread of its own and runs this window.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/bridge.hpp"
#include "app/handoff_client.hpp"
#include "app/window/window.hpp"
#include "platform/os_error.hpp"

namespace {

constexpr std::size_t kContextStack = 8u << 20;

// The application context: constant data fixed at build time (the window, the page's policy and the
// embedded front end, which the window shell reads from the executable).
struct ContextJob {
  std::string csp;
  bool built = false;
};

void* build_context(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->csp = tovrel::app::content_security_policy();
    job->built = true;
  } catch (...) {
    job->built = false;
  }
  return nullptr;
}

int run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (tovrel::app::hand_off(args)) return 0;

  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_context, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", tovrel::platform::os_error_text(rc).c_str());
    return 101;
  }
  pthread_join(thread, nullptr);
  if (!job.built) {
    std::fprintf(stderr, "tovrel: the application context failed while it was being built\n");
    return 101;
  }
  return tovrel::app::run_window(argc, argv, job.csp);
}

}  // namespace

int main(int argc, char** argv) {
  int status = run(argc, argv);
  // Tasks of the runtime may still run; the process ends without tearing shared objects down under them.
  std::fflush(nullptr);
  std::_Exit(status);
}
