/*
 * Registers the commands that read, store, try out and drop saved FTP, S3 and WebDAV servers. Each
 * handler takes its arguments from the call, hands them with the system's secret store to one
 * router function, and turns the result into JSON or a failure. Handlers that save or forget also
 * fetch the router from the call's state; those that describe or test work without it. Nothing is
 * kept here between calls.
 */
#include "commands/servers.hpp"

#include <nlohmann/json.hpp>

#include "commands/args.hpp"
#include "router/saved_servers.hpp"
#include "router/vfs_router.hpp"

namespace tovrel::commands {

namespace {

// A failure of the dialog's steps, classified for the server's kind.
Failure ftp_failure(const Error& e) { return Failure::remote(failure::Service::ftp, e, false); }

// Checks the form twice: the argument must be a JSON object, then read_input judges its contents.
// A refusal by read_input is thrown as an invalid "connection" argument, so the handler ends
// before any router function has run.
ftp::auth::ConnectionInput ftp_form(const Call& call) {
  auto form = call.arg<JsonObject>("connection");
  auto input = ftp::auth::read_input(form.value);
  if (!input) throw call.args().invalid("connection", input.error().message);
  // *input names a value inside the expected, so without std::move the whole input would be copied
  // on return.
  return std::move(*input);
}

// The three failure helpers take the same Error type, so the compiler does not notice a wrong one;
// the page would then be told of another service.
Failure s3_failure(const Error& e) { return Failure::remote(failure::Service::s3, e, false); }

// The S3 form: an object of the five fields or an array of their values.
s3::auth::ConnectionInput s3_form(const Call& call) {
  // Taken as plain Json, unlike the FTP form's JsonObject, because the array form has to reach
  // read_input too.
  auto form = call.arg<Json>("connection");
  auto input = s3::auth::read_input(form);
  if (!input) throw call.args().invalid("connection", input.error().message);
  return std::move(*input);
}

Failure webdav_failure(const Error& e) { return Failure::remote(failure::Service::webdav, e, false); }

// The WebDAV dialog's commands.
void register_webdav(Dispatcher& d) {
  d.add_async("webdav_details", [](Call& call) -> Answer {
    auto target = call.arg<std::string>("target");
    auto saved = router::webdav_details(secrets::system_store(), target);
    if (!saved) return std::unexpected(webdav_failure(saved.error()));
    return webdav::to_json(*saved);
  });

  // The password stays optional all the way down: save_webdav, not this handler, decides what a
  // missing one means.
  d.add_async("webdav_save", [](Call& call) -> Answer {
    auto router = call.state<router::VfsRouter>("backend");
    auto endpoint = call.arg<std::string>("endpoint");
    auto username = call.arg<std::string>("username");
    auto password = call.opt<std::string>("password");
    auto saved = router::save_webdav(*router, secrets::system_store(), endpoint, username, password);
    if (!saved) return std::unexpected(webdav_failure(saved.error()));
    return webdav::to_json(*saved);
  });

  // Takes the same arguments as webdav_save but no router. Success has nothing to report, so the
  // answer is null and only a failure carries details.
  d.add_async("webdav_test", [](Call& call) -> Answer {
    auto endpoint = call.arg<std::string>("endpoint");
    auto username = call.arg<std::string>("username");
    auto password = call.opt<std::string>("password");
    auto tested = router::test_webdav(secrets::system_store(), endpoint, username, password);
    if (!tested) return std::unexpected(webdav_failure(tested.error()));
    return Json(nullptr);
  });

  // Its failures carry no service: they are told as they are.
  d.add_async("webdav_forget", [](Call& call) -> Answer {
    auto router = call.state<router::VfsRouter>("backend");
    auto target = call.arg<std::string>("target");
    return answer(router::forget_webdav(*router, secrets::system_store(), target));
  });
}

}  // namespace

// Adds four commands for each kind of server: details, save, test and forget. The handlers capture
// nothing and fetch what they need from their call, so none depends on this function's locals
// after it returns.
void register_servers(Dispatcher& d) {
  register_webdav(d);
  d.add_async("ftp_details", [](Call& call) -> Answer {
    auto target = call.arg<std::string>("target");
    auto saved = router::ftp_details(secrets::system_store(), target);
    if (!saved) return std::unexpected(ftp_failure(saved.error()));
    return ftp::auth::to_json(*saved);
  });

  d.add_async("ftp_save", [](Call& call) -> Answer {
    auto router = call.state<router::VfsRouter>("backend");
    // Read ahead of the save, so a refused form leaves the command with nothing stored.
    auto input = ftp_form(call);
    auto password = call.opt<std::string>("password");
    auto saved = router::save_ftp(*router, secrets::system_store(), input, password);
    if (!saved) return std::unexpected(ftp_failure(saved.error()));
    // Answers with what save_ftp returned, not with the form as it was sent.
    return ftp::auth::to_json(*saved);
  });

  d.add_async("ftp_test", [](Call& call) -> Answer {
    auto input = ftp_form(call);
    auto password = call.opt<std::string>("password");
    auto tested = router::test_ftp(secrets::system_store(), input, password);
    if (!tested) return std::unexpected(ftp_failure(tested.error()));
    return Json(nullptr);
  });

  // Its failures carry no service: they are told as they are.
  d.add_async("ftp_forget", [](Call& call) -> Answer {
    auto router = call.state<router::VfsRouter>("backend");
    auto target = call.arg<std::string>("target");
    return answer(router::forget_ftp(*router, secrets::system_store(), target));
  });

  d.add_async("s3_details", [](Call& call) -> Answer {
    auto target = call.arg<std::string>("target");
    auto saved = router::s3_details(secrets::system_store(), target);
    if (!saved) return std::unexpected(s3_failure(saved.error()));
    return s3::auth::to_json(*saved);
  });

  // The secret key and the session token travel as arguments of their own beside the form. Each
  // may be missing independently of the other, and save_s3 receives both as optionals.
  d.add_async("s3_save", [](Call& call) -> Answer {
    auto router = call.state<router::VfsRouter>("backend");
    auto input = s3_form(call);
    auto secret_key = call.opt<std::string>("secretKey");
    auto session_token = call.opt<std::string>("sessionToken");
    auto saved = router::save_s3(*router, secrets::system_store(), input, secret_key, session_token);
    if (!saved) return std::unexpected(s3_failure(saved.error()));
    return s3::auth::to_json(*saved);
  });

  d.add_async("s3_test", [](Call& call) -> Answer {
    // Goes through the same reader as s3_save, so a form that is refused there is refused here
    // with the same message.
    auto input = s3_form(call);
    auto secret_key = call.opt<std::string>("secretKey");
    auto session_token = call.opt<std::string>("sessionToken");
    auto tested = router::test_s3(secrets::system_store(), input, secret_key, session_token);
    if (!tested) return std::unexpected(s3_failure(tested.error()));
    return Json(nullptr);
  });

  // Its failures carry no service: they are told as they are.
  d.add_async("s3_forget", [](Call& call) -> Answer {
    auto router = call.state<router::VfsRouter>("backend");
    auto target = call.arg<std::string>("target");
    return answer(router::forget_s3(*router, secrets::system_store(), target));
  });
}

}  // namespace tovrel::commands
