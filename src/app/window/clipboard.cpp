#include "app/window/clipboard.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "core/channel.hpp"

namespace tovrel::app {

namespace {

// How long a caller waits for the main loop (and the owner of the selection) to answer.
constexpr auto kAnswerLimit = std::chrono::seconds(15);

Error unknown(const std::string& what) { return Error(std::string(desktop::kClipboardUnknown) + what); }

// Runs `work` on the main loop, which answers through the function it is given, and waits for that
// answer. The work may answer later, from a callback of the main loop.
template <class R>
Result<R> on_main(std::function<void(std::function<void(Result<R>)>)> work) {
  auto [tx, rx] = core::channel<Result<R>>();
  auto* task = new std::function<void()>([work = std::move(work), tx = std::move(tx)]() mutable {
    work([tx](Result<R> answer) mutable { tx.send(std::move(answer)); });
  });
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  auto answer = rx.recv_for(kAnswerLimit);
  if (!answer) return fail(unknown("the clipboard did not answer in time"));
  return std::move(*answer);
}

// What this process offers while it owns the selection; freed by GTK when the selection goes.
struct Offer {
  std::string target;
  std::string content;
};

void give_offer(GtkClipboard*, GtkSelectionData* data, guint, gpointer owner) {
  const auto* offer = static_cast<const Offer*>(owner);
  gtk_selection_data_set(data, gdk_atom_intern(offer->target.c_str(), FALSE), 8,
                         reinterpret_cast<const guchar*>(offer->content.data()),
                         static_cast<gint>(offer->content.size()));
}

void drop_offer(GtkClipboard*, gpointer owner) { delete static_cast<Offer*>(owner); }

class GtkSelection final : public desktop::Selection {
 public:
  Result<void> offer(std::string target, std::string content) override {
    auto* offer = new Offer{std::move(target), std::move(content)};
    auto taken = on_main<bool>([offer](auto reply) {
      GdkDisplay* display = gdk_display_get_default();
      if (!display) {
        delete offer;
        reply(fail(Error(desktop::kClipboardUnsupported)));
        return;
      }
      GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
      GtkTargetEntry entry{const_cast<gchar*>(offer->target.c_str()), 0, 0};
      if (!gtk_clipboard_set_with_data(clipboard, &entry, 1, give_offer, drop_offer, offer)) {
        delete offer;
        reply(fail(Error(desktop::kClipboardOccupied)));
        return;
      }
      // A clipboard manager keeps the list once this process ends.
      gtk_clipboard_set_can_store(clipboard, &entry, 1);
      reply(true);
    });
    if (!taken) return fail(std::move(taken).error());
    return {};
  }

  Result<std::optional<std::string>> fetch(const std::string& target) override {
    using Answer = Result<std::optional<std::string>>;
    return on_main<std::optional<std::string>>([target](std::function<void(Answer)> reply) {
      GdkDisplay* display = gdk_display_get_default();
      if (!display) {
        reply(fail(Error(desktop::kClipboardUnsupported)));
        return;
      }
      GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
      auto* pending = new std::function<void(Answer)>(std::move(reply));
      gtk_clipboard_request_contents(
          clipboard, gdk_atom_intern(target.c_str(), FALSE),
          [](GtkClipboard*, GtkSelectionData* data, gpointer user) {
            std::unique_ptr<std::function<void(Answer)>> answer(static_cast<std::function<void(Answer)>*>(user));
            // A negative length: the owner does not offer the target (or there is no owner).
            const gint length = data ? gtk_selection_data_get_length(data) : -1;
            if (length <= 0) {
              (*answer)(std::optional<std::string>());
              return;
            }
            const guchar* bytes = gtk_selection_data_get_data(data);
            (*answer)(std::optional<std::string>(
                std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length))));
          },
          pending);
    });
  }
};

}  // namespace

Result<std::shared_ptr<desktop::Selection>> gtk_clipboard() {
  auto has_display = on_main<bool>([](auto reply) { reply(gdk_display_get_default() != nullptr); });
  if (!has_display) return fail(has_display.error());
  if (!*has_display) return fail(Error(desktop::kClipboardUnsupported));
  return std::shared_ptr<desktop::Selection>(std::make_shared<GtkSelection>());
}

}  // namespace tovrel::app
