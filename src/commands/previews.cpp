/*
 * Serves the contents of single files to the page and writes edited text back. The two readers and
 * the thumbnail command take an operation id from the page and pass it on with the backend's
 * operations; the save takes none and gets the application handle for its events instead. Paths
 * are handed on together with the backend's router, and errors become failures.
 */
#include "commands/previews.hpp"

#include <nlohmann/json.hpp>

#include "commands/operations.hpp"
#include "files/outcome.hpp"
#include "operations/task.hpp"
#include "preview/bytes.hpp"
#include "preview/text.hpp"
#include "preview/thumbnails.hpp"
#include "state/backend.hpp"

namespace tovrel::commands {

void register_previews(Dispatcher& d) {
  d.add_async("preview_text", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto path = call.arg<std::string>("path");
    auto op_id = call.arg<std::string>("opId");
    // The reader runs inside operations::read under the page's id and is given that operation's
    // progress object. The closure refers to locals of this handler, so it must not outlive it.
    auto content = operations::read<preview::Content>(backend->operations, op_id, [&](operations::Context& context) {
      return preview::preview_text(*backend->router, path, *context.progress());
    });
    return answer(std::move(content), [](const preview::Content& c) { return preview::to_json(c); });
  });

  d.add_async("preview_bytes", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto path = call.arg<std::string>("path");
    auto page = call.opt<std::uint32_t>("page");
    auto op_id = call.arg<std::string>("opId");
    return answer(preview::preview_bytes(backend->operations, *backend->router, path, page, op_id),
                  [](const std::string& bytes) {
                    // A nlohmann string has to be valid UTF-8 to be dumped as text, which raw file
                    // bytes need not be, so they are carried as a binary value.
                    return Json::binary(Json::binary_t::container_type(bytes.begin(), bytes.end()));
                  });
  });

  d.add_async("save_text", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto path = call.arg<std::string>("path");
    auto text = call.arg<std::string>("text");
    auto revision = call.arg<std::string>("revision");
    auto saved =
        preview::save_text(backend->operations, *backend->router, path, text, revision, app_handle(call.app()));
    if (!saved) return std::unexpected(Failure::from(saved.error().message));
    operations::RefreshScope scope;
    // The paths are copied and saved is left whole, because its revision is still needed for the
    // reply.
    scope.paths = saved->changed;
    auto outcome = files::outcome(*backend, std::move(scope), {}, {});
    if (!outcome) return std::unexpected(Failure::from(outcome.error()));
    return Json{{"outcome", files::to_json(*outcome)}, {"revision", saved->revision}};
  });

  d.add_async("thumbnail", [](Call& call) -> Answer {
    auto backend = call.state<state::Backend>("backend");
    auto previews = call.state<preview::Previews>("previews");
    auto path = call.arg<std::string>("path");
    auto op_id = call.arg<std::string>("opId");
    return answer(preview::thumbnail(*previews, backend->operations, *backend->router, path, op_id),
                  [](const std::string& file) { return Json(file); });
  });
}

}  // namespace tovrel::commands
