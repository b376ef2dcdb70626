#include "app/window/window.hpp"

#include <gio/gunixinputstream.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/assets.hpp"
#include "app/bridge.hpp"
#include "app/context.hpp"
#include "app/setup.hpp"
#include "app/window/clipboard.hpp"
#include "core/json_text.hpp"
#include "core/runtime.hpp"
#include "desktop/handoff.hpp"
#include "platform/environment.hpp"
#include "platform/memory.hpp"

namespace tovrel::app {

void post_to_main(std::function<void()> task) {
  auto* boxed = new std::function<void()>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

namespace {

// The one window of the process and what the shell keeps about it. Created once and never freed: tasks
// of the runtime may still refer to it while the process ends.
struct Shell {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::atomic<bool> window_alive{false};
  bool page_ready = false;          // the page finished loading and runs the close flow
  std::deque<gint64> page_reloads;  // when the page was last loaded again after its process ended
  std::string csp;
  std::unordered_map<std::string_view, const EmbeddedFile*> files;

  commands::Registry registry;
  commands::Dispatcher dispatcher;
  commands::Host host;
};

Shell* shell = nullptr;

// Runs a script of the bridge in the page (main thread only).
void evaluate(const std::string& script) {
  if (!shell->view || !shell->window_alive) return;
  webkit_web_view_evaluate_javascript(shell->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

class WindowEvents final : public commands::Events {
 public:
  void emit(std::string_view event, Json payload) override {
    // Names and paths (dropped files, changed folders) reach the page in text form.
    core::to_text_form(payload);
    post_to_main([script = event_script(event, payload)] { evaluate(script); });
  }
};

// The scripts of one channel, run one at a time (main thread only): the next goes to the page once the
// one before has run there. The page then draws between the updates of a big listing instead of
// running every update that waits in one go. After a big script (a listing update of thousands of
// entries) the next one waits for the page's next frame as well, so that no frame waits for two of
// them; a page whose frames do not come (a hidden window) goes on after 100 ms.
struct ChannelScripts {
  // A script this long is a listing update of a thousand entries or more, whose parse and drawing fill
  // a good part of a frame: waiting for the frame after it costs less than a frame that carries two.
  // Smaller scripts (a few entries, a progress event) go on at once.
  static constexpr std::size_t kBigScript = 256u << 10;

  // A script to run, or a channel's message in JSON text, handed to the page's entry point as a string
  // argument of one fixed function: no script is made of the text, so the engine neither compiles nor
  // keeps a script the size of a big listing update.
  struct Item {
    std::string script;
    std::string text;
    std::uint64_t channel = 0;
    std::uint64_t index = 0;
  };

  std::deque<Item> waiting;
  bool running = false;

  static void add(const std::shared_ptr<ChannelScripts>& self, Item item) {
    self->waiting.push_back(std::move(item));
    if (!self->running) run_next(self);
  }

  static void run_next(const std::shared_ptr<ChannelScripts>& self) {
    self->running = false;
    if (!shell->view || !shell->window_alive) self->waiting.clear();
    if (self->waiting.empty()) return;
    Item item = std::move(self->waiting.front());
    self->waiting.pop_front();
    self->running = true;
    const bool big = std::max(item.script.size(), item.text.size()) >= kBigScript;
    GAsyncReadyCallback done =
        big ? +[](GObject* view, GAsyncResult* result, gpointer data) {
          finish_script(view, result);
          after_frame(std::unique_ptr<std::shared_ptr<ChannelScripts>>(static_cast<std::shared_ptr<ChannelScripts>*>(data)));
        }
            : +[](GObject* view, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::shared_ptr<ChannelScripts>> held(static_cast<std::shared_ptr<ChannelScripts>*>(data));
                finish_script(view, result);
                run_next(*held);
              };
    auto* held = new std::shared_ptr<ChannelScripts>(self);
    if (item.script.empty() && !g_utf8_validate(item.text.data(), static_cast<gssize>(item.text.size()), nullptr))
      item.script = channel_text_script(item.channel, item.index, item.text);
    if (item.script.empty()) {
      static constexpr std::string_view kText = "return window.__TOVREL__&&window.__TOVREL__.text(c,i,m),null;";
      GVariantBuilder args;
      g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&args, "{sv}", "c", g_variant_new_double(static_cast<double>(item.channel)));
      g_variant_builder_add(&args, "{sv}", "i", g_variant_new_double(static_cast<double>(item.index)));
      g_variant_builder_add(&args, "{sv}", "m", g_variant_new_string(item.text.c_str()));
      // The engine reads the arguments without taking the floating reference: the dictionary is sunk
      // here and let go after the call, or it would keep its copy of the text (the whole listing over
      // its updates) for the life of the process.
      GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
      webkit_web_view_call_async_javascript_function(shell->view, kText.data(), static_cast<gssize>(kText.size()),
                                                     arguments, nullptr, nullptr, nullptr, done, held);
      g_variant_unref(arguments);
      return;
    }
    webkit_web_view_call_async_javascript_function(shell->view, item.script.c_str(),
                                                   static_cast<gssize>(item.script.size()), nullptr, nullptr, nullptr,
                                                   nullptr, done, held);
  }

  static void finish_script(GObject* view, GAsyncResult* result) {
    GError* error = nullptr;
    if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error))
      g_object_unref(value);
    if (error) g_error_free(error);
  }

  // Runs the next script once the page has drawn its next frame.
  static void after_frame(std::unique_ptr<std::shared_ptr<ChannelScripts>> held) {
    if (!shell->view || !shell->window_alive) {
      run_next(*held);
      return;
    }
    static constexpr std::string_view kNextFrame =
        "return new Promise(function (done) { requestAnimationFrame(function () { done(); }); setTimeout(done, 100); "
        "});";
    webkit_web_view_call_async_javascript_function(
        shell->view, kNextFrame.data(), static_cast<gssize>(kNextFrame.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<ChannelScripts>> held(static_cast<std::shared_ptr<ChannelScripts>*>(data));
          GError* error = nullptr;
          if (JSCValue* value =
                  webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error))
            g_object_unref(value);
          if (error) g_error_free(error);
          run_next(*held);
        },
        held.release());
  }
};

// A per-call channel of the page: messages carry their index, the end marker the count.
class WindowChannel final : public commands::Channel {
 public:
  explicit WindowChannel(std::uint64_t id) : id_(id) {}
  void send(Json message) override {
    std::lock_guard lock(mu_);
    if (closed_) return;
    post_to_main([scripts = scripts_, script = channel_message_script(id_, next_++, message)]() mutable {
      ChannelScripts::add(scripts, {.script = std::move(script)});
    });
  }
  void send_text(std::string message) override {
    std::lock_guard lock(mu_);
    if (closed_) return;
    post_to_main([scripts = scripts_, text = std::move(message), channel = id_, index = next_++]() mutable {
      ChannelScripts::add(scripts, {.text = std::move(text), .channel = channel, .index = index});
    });
  }
  void close() override {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    post_to_main([scripts = scripts_, script = channel_end_script(id_, next_)]() mutable {
      ChannelScripts::add(scripts, {.script = std::move(script)});
    });
  }

 private:
  std::shared_ptr<ChannelScripts> scripts_ = std::make_shared<ChannelScripts>();
  std::mutex mu_;
  std::uint64_t id_;
  std::uint64_t next_ = 0;
  bool closed_ = false;
};

WindowEvents* window_events = nullptr;

// Answers at least this long are followed by giving freed memory back to the system.
constexpr std::size_t kLargeAnswer = 8u << 20;

// ---- answers of the schemes ---------------------------------------------------------------------

struct Header {
  std::string name;
  std::string value;
};

void finish(WebKitURISchemeRequest* request, int status, const char* content_type, GInputStream* stream, gint64 length,
            const std::vector<Header>& headers) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  if (content_type) webkit_uri_scheme_response_set_content_type(response, content_type);
  // The headers given here replace the response's own, the content type included.
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (content_type) soup_message_headers_replace(h, "Content-Type", content_type);
  for (const auto& header : headers) soup_message_headers_append(h, header.name.c_str(), header.value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, h);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// The body is handed over as it is (an answer can be hundreds of megabytes): the stream owns it and
// frees it once WebKit has read it.
void finish_bytes(WebKitURISchemeRequest* request, int status, const char* content_type, std::string body,
                  const std::vector<Header>& headers) {
  const gsize size = body.size();
  auto* held = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      held->data(), size, [](gpointer text) { delete static_cast<std::string*>(text); }, held);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  finish(request, status, content_type, stream, static_cast<gint64>(size), headers);
  g_object_unref(stream);
}

void finish_ipc(WebKitURISchemeRequest* request, IpcAnswer answer) {
  const char* type = answer.binary ? "application/octet-stream" : "application/json";
  finish_bytes(request, answer.status, type, std::move(answer.body),
               {{"Access-Control-Allow-Origin", std::string(kOrigin)}, {"Cache-Control", "no-store"}});
}

std::optional<std::string> request_header(WebKitURISchemeRequest* request, const char* name) {
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request);
  if (!h) return std::nullopt;
  const char* v = soup_message_headers_get_one(h, name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::string request_body(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  char buf[65536];
  for (;;) {
    gssize n = g_input_stream_read(stream, buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    body.append(buf, static_cast<std::size_t>(n));
  }
  g_object_unref(stream);
  return body;
}

// tovrel://localhost/<file>: the embedded front end. The file's stream is decoded on a task of the
// runtime (the main bundle takes tens of milliseconds), so that the window goes on meanwhile and the
// files the page asks for at once are decoded side by side. Nothing is kept: the page asks for each
// file once. A stream that does not decode whole is answered as a failed request, never in part.
void serve_app(WebKitURISchemeRequest* request, gpointer) {
  std::string path = percent_decode(webkit_uri_scheme_request_get_path(request));
  if (path.empty() || path == "/") path = "/index.html";
  auto it = shell->files.find(path);
  if (it == shell->files.end()) {
    finish_bytes(request, 404, "text/plain", "not found", {{"X-Content-Type-Options", "nosniff"}});
    return;
  }
  const EmbeddedFile* file = it->second;
  g_object_ref(request);
  core::spawn([request, file] {
    auto decoded = std::make_shared<Result<std::string>>(decode_embedded({file->data, file->size}));
    post_to_main([request, file, decoded] {
      if (!decoded->has_value()) {
        std::fprintf(stderr, "tovrel: the embedded file %.*s cannot be read: %s\n", static_cast<int>(file->key.size()),
                     file->key.data(), decoded->error().message.c_str());
        finish_bytes(request, 500, "text/plain", "the embedded file cannot be read",
                     {{"X-Content-Type-Options", "nosniff"}});
      } else {
        std::string type(content_type(file->key));
        std::vector<Header> headers;
        if (type.starts_with("text/html")) headers.push_back({"Content-Security-Policy", shell->csp});
        headers.push_back({"X-Content-Type-Options", "nosniff"});
        finish_bytes(request, 200, type.c_str(), std::move(**decoded), headers);
      }
      g_object_unref(request);
    });
  });
}

// ipc://shell/<operation>: the window operations the page may call.
IpcAnswer window_operation(std::string_view operation, const Json& args) {
  GtkWindow* win = GTK_WINDOW(shell->window);
  auto ok = [](Json v = nullptr) { return IpcAnswer{200, v.dump()}; };
  if (operation == "app_info") {
    return ok(Json{{"name", kProductName}, {"version", kVersion}, {"identifier", kIdentifier}});
  }
  if (operation == "set_title") {
    if (!args.is_object() || !args.contains("title") || !args["title"].is_string())
      return ipc_error(400, "set_title needs a text `title`");
    gtk_window_set_title(win, args["title"].get<std::string>().c_str());
    return ok();
  }
  if (operation == "minimize") {
    gtk_window_iconify(win);
    return ok();
  }
  if (operation == "toggle_maximize") {
    if (gtk_window_is_maximized(win))
      gtk_window_unmaximize(win);
    else
      gtk_window_maximize(win);
    return ok();
  }
  if (operation == "is_maximized") return ok(static_cast<bool>(gtk_window_is_maximized(win)));
  // A close request goes to the page's close flow ("close-requested"); the flow ends with "destroy".
  if (operation == "close") {
    gtk_window_close(win);
    return ok();
  }
  if (operation == "destroy") {
    // Answered first: the window and its web view go once the answer is on its way.
    post_to_main([] {
      if (shell->window_alive) gtk_widget_destroy(shell->window);
    });
    return ok();
  }
  if (operation == "start_dragging") {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    gint x = 0, y = 0;
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(win, 1, x, y, GDK_CURRENT_TIME);
    return ok();
  }
  if (operation == "set_zoom") {
    if (!args.is_object() || !args.contains("factor") || !args["factor"].is_number())
      return ipc_error(400, "set_zoom needs a number `factor`");
    double factor = args["factor"].get<double>();
    if (factor <= 0) return ipc_error(400, "set_zoom needs a positive `factor`");
    webkit_web_view_set_zoom_level(shell->view, factor);
    return ok();
  }
  return ipc_error(404, "window operation " + std::string(operation) + " not found");
}

// ipc://localhost/<command> (POST, JSON body): the command dispatcher's answer.
void serve_ipc(WebKitURISchemeRequest* request, gpointer) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method && std::strcmp(method, "OPTIONS") == 0) {
    finish_bytes(request, 204, nullptr, "",
                 {{"Access-Control-Allow-Origin", std::string(kOrigin)},
                  {"Access-Control-Allow-Methods", "POST"},
                  {"Access-Control-Allow-Headers", "Content-Type"}});
    return;
  }
  WebKitWebView* from = webkit_uri_scheme_request_get_web_view(request);
  const char* page = from ? webkit_web_view_get_uri(from) : nullptr;
  if (from != shell->view || !command_allowed(request_header(request, "Origin"), page ? page : "")) {
    finish_ipc(request, ipc_error(403, "commands are accepted only from the application's own page"));
    return;
  }
  if (!method || std::strcmp(method, "POST") != 0) {
    finish_ipc(request, ipc_error(405, "commands are sent with POST"));
    return;
  }
  // ipc://<host>/<name>
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  std::string rest = uri.substr(std::min(uri.size(), std::string("ipc://").size()));
  std::string host = rest.substr(0, rest.find('/'));
  std::string name = percent_decode(webkit_uri_scheme_request_get_path(request));
  if (!name.empty() && name[0] == '/') name.erase(0, 1);
  auto args = command_arguments(request_body(request));

  if (host == kShellHost) {
    finish_ipc(request, window_operation(name, args.value));
    return;
  }
  if (host != "localhost") {
    finish_ipc(request, ipc_error(404, "unknown command channel " + host));
    return;
  }
  g_object_ref(request);
  bool handled = shell->dispatcher.dispatch(name, std::move(args), shell->host, [request](commands::Reply reply) {
    post_to_main([request, answer = ipc_answer(reply)]() mutable {
      // What a large answer's making left free goes back to the system; the text itself is freed
      // when WebKit has read it.
      const bool large = answer.body.size() >= kLargeAnswer;
      finish_ipc(request, std::move(answer));
      g_object_unref(request);
      if (large) platform::give_back_memory();
    });
  });
  if (!handled) {
    finish_ipc(request, ipc_error(404, commands::unknown_command(name)));
    g_object_unref(request);
  }
}

// asset://localhost/<path>: a local file, never as an active document. The file is opened and read on
// a task of the runtime, so that no file (a FIFO, a device, a file on a dead mount) can hold the window.
void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  std::string path = percent_decode(webkit_uri_scheme_request_get_path(request));
  std::optional<std::string> range = request_header(request, "Range");
  g_object_ref(request);
  core::spawn([request, path = std::move(path), range = std::move(range)] {
    auto answer = std::make_shared<AssetAnswer>(asset_answer(path, range));
    post_to_main([request, answer] {
      std::vector<Header> headers;
      for (auto& [name, value] : answer->headers) headers.push_back({name, value});
      if (int fd = answer->take_file(); fd >= 0) {
        GInputStream* stream = g_unix_input_stream_new(fd, TRUE);
        finish(request, answer->status, answer->content_type.c_str(), stream, static_cast<gint64>(answer->length),
               headers);
        g_object_unref(stream);
      } else {
        finish_bytes(request, answer->status, answer->content_type.c_str(), std::move(answer->body), headers);
      }
      g_object_unref(request);
    });
  });
}

// Only pages of the application's own origin are shown; nothing opens new windows.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && navigation_allowed(uri))
      webkit_policy_decision_use(decision);
    else
      webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

WebKitWebView* automation_view(WebKitAutomationSession*, gpointer) { return shell->view; }

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(kProductName).c_str());
  webkit_application_info_set_version(info, 0, 9, 6);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), nullptr);
}

// ---- files dropped from other applications -------------------------------------------------------
//
// A drag that comes from another application never reaches the page as an HTML drop with file
// contents: the shell takes it over and reports "drag-over" {position} while it moves and "drag-drop"
// {paths, position} when it ends, positions in device pixels. Drags that start in the page itself
// stay with the web view.

bool offers_uri_list(GdkDragContext* context) {
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  return false;
}

bool foreign_files(GdkDragContext* context) {
  return gtk_drag_get_source_widget(context) == nullptr && offers_uri_list(context);
}

Json device_position(GtkWidget* widget, gint x, gint y) {
  int scale = gtk_widget_get_scale_factor(widget);
  return Json{{"x", x * scale}, {"y", y * scale}};
}

gboolean drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer) {
  if (!foreign_files(context)) return FALSE;
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  window_events->emit("drag-over", Json{{"position", device_position(widget, x, y)}});
  return TRUE;
}

void drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer) {
  if (foreign_files(context)) g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!foreign_files(context)) return FALSE;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void drag_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* data, guint,
                        guint time, gpointer) {
  if (!foreign_files(context)) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  Json paths = Json::array();
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    for (gchar** uri = uris; *uri; ++uri) {
      // Only local files have a path; other URIs are left out.
      if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
        paths.push_back(path);
        g_free(path);
      }
    }
    g_strfreev(uris);
  }
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
  if (!paths.empty())
    window_events->emit("drag-drop", Json{{"paths", std::move(paths)}, {"position", device_position(widget, x, y)}});
}

void set_icon(GtkWindow* window) {
  auto it = shell->files.find("/logo.png");
  if (it == shell->files.end()) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  if (gdk_pixbuf_loader_write(loader, it->second->data, it->second->size, nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(window, icon);
  }
  g_object_unref(loader);
}

// The page's process ended (a crash of the engine, or its memory limit): the page is loaded again and
// starts from the core's state as it does at start-up, so the window does not stay blank. A page that
// keeps ending is not loaded again and again: after three ends within a minute it stays down, and
// closing the window then closes it at once.
void page_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  static constexpr gint64 kWindowUs = 60 * G_USEC_PER_SEC;
  static constexpr std::size_t kMostReloads = 3;
  std::deque<gint64>& reloads = shell->page_reloads;
  shell->page_ready = false;
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || !shell->window_alive) return;
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "went past its memory limit" : "crashed";
  const gint64 now = g_get_monotonic_time();
  while (!reloads.empty() && now - reloads.front() > kWindowUs) reloads.pop_front();
  if (reloads.size() >= kMostReloads) {
    std::fprintf(stderr, "tovrel: the window's page %s again; it is not loaded again\n", why);
    return;
  }
  reloads.push_back(now);
  std::fprintf(stderr, "tovrel: the window's page %s; loading it again\n", why);
  webkit_web_view_load_uri(view, std::string(kStartPage).c_str());
}

void build_window(bool automation) {
  WebKitWebContext* context = webkit_web_context_new();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (std::string_view scheme : {kAppScheme, kIpcScheme, kAssetScheme}) {
    std::string s(scheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, s.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, s.c_str());
  }
  webkit_web_context_register_uri_scheme(context, std::string(kAppScheme).c_str(), serve_app, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(context, std::string(kIpcScheme).c_str(), serve_ipc, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(context, std::string(kAssetScheme).c_str(), serve_asset, nullptr, nullptr);
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(automation_started), nullptr);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string entry(page_entry_script());
  WebKitUserScript* script = webkit_user_script_new(entry.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  shell->view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                   "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(shell->view);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  g_signal_connect(shell->view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  g_signal_connect(shell->view, "drag-motion", G_CALLBACK(drag_motion), nullptr);
  g_signal_connect(shell->view, "drag-leave", G_CALLBACK(drag_leave), nullptr);
  g_signal_connect(shell->view, "drag-drop", G_CALLBACK(drag_drop), nullptr);
  g_signal_connect(shell->view, "drag-data-received", G_CALLBACK(drag_data_received), nullptr);

  shell->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(shell->window);
  gtk_widget_set_name(shell->window, std::string(kWindowLabel).c_str());
  gtk_window_set_title(win, std::string(kProductName).c_str());
  gtk_window_set_default_size(win, kWindowWidth, kWindowHeight);
  // The least size is the page's own: asked of the web view, so that the window's least size counts its
  // frame (the shadow and the resize edges around the page) on top, whatever the window manager or a
  // resize asks for.
  gtk_widget_set_size_request(GTK_WIDGET(shell->view), kWindowMinWidth, kWindowMinHeight);
  gtk_window_set_resizable(win, TRUE);
  // The page draws the header bar and the window controls: no system title bar. An empty title bar
  // widget, never shown, keeps the client-side frame (shadow and resize edges) without drawing a bar.
  GtkWidget* no_title_bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_no_show_all(no_title_bar, TRUE);
  gtk_window_set_titlebar(win, no_title_bar);
  set_icon(win);
  gtk_container_add(GTK_CONTAINER(shell->window), GTK_WIDGET(shell->view));

  // The window-event handler: focus keeps this window first for the next hand-off; destroying it
  // removes the socket file and ends the application.
  g_signal_connect(shell->window, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     handoff::socket::refresh();
                     return FALSE;
                   }),
                   nullptr);
  // Closing is the page's to decide: it writes its settings and the session, then destroys the window.
  // Before the page has loaded there is nothing to save, and the window closes at once.
  g_signal_connect(shell->window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     if (!shell->page_ready) return FALSE;
                     window_events->emit("close-requested", Json::object());
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(shell->view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event == WEBKIT_LOAD_FINISHED) shell->page_ready = true;
                   }),
                   nullptr);
  // The window manager names the window as the page names itself ("folder — Tovrel"); a page without a
  // title leaves the product's name.
  g_signal_connect(shell->view, "notify::title", G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer) {
                     const gchar* title = webkit_web_view_get_title(view);
                     if (!shell->window_alive) return;
                     gtk_window_set_title(GTK_WINDOW(shell->window),
                                          title && *title ? title : std::string(kProductName).c_str());
                   }),
                   nullptr);
  g_signal_connect(shell->view, "web-process-terminated", G_CALLBACK(page_process_ended), nullptr);
  g_signal_connect(shell->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     shell->window_alive = false;
                     handoff::socket::stop();
                     gtk_main_quit();
                   }),
                   nullptr);
  shell->window_alive = true;
}

}  // namespace

int run_window(int argc, char** argv, const std::string& content_security_policy) {
  // The page's engine lets its heap grow to several times what was live before it collects it whole. A
  // big listing's objects are garbage once its tab closes or its pane leaves the folder, and with that
  // allowance they piled up over several big folders (hundreds of MiB) before any were given back; with
  // the growth between whole collections kept to 30%, the page stays within about one listing of what it
  // holds. The web process inherits the setting; a value the user set stays. The programs started for
  // the user (terminals, applications) do not get it.
  platform::environment::set_own("JSC_heapGrowthMaxIncrease", "0.3");
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "tovrel: running the application failed: cannot open the display\n");
    return 101;
  }
  shell = new Shell();
  shell->csp = content_security_policy;
  for (const auto& file : embedded_files()) shell->files.emplace(file.key, &file);
  window_events = new WindowEvents();

  const char* automation = std::getenv("TOVREL_AUTOMATION");
  const bool automated = automation && std::string_view(automation) == "1";
  // The automation port takes no password: whoever reaches it controls the window.
  if (automated)
    std::fputs(
        "tovrel: warning: automation is on (TOVREL_AUTOMATION=1): any program that reaches this window's "
        "automation port on the loopback can control it with all the rights of this user. Use it only "
        "for tests, in a network of their own.\n",
        stderr);
  build_window(automated);

  register_commands(shell->dispatcher);
  shell->host.registry = &shell->registry;
  shell->host.events = window_events;
  shell->host.open_channel = [](const Json& id) -> std::shared_ptr<commands::Channel> {
    if (!id.is_number_unsigned()) return nullptr;
    return std::make_shared<WindowChannel>(id.get<std::uint64_t>());
  };

  WindowHooks hooks;
  hooks.events = window_events;
  hooks.has_window = [] { return shell->window_alive.load(); };
  hooks.raise = [](const std::optional<std::string>& activation) {
    post_to_main([activation] {
      if (!shell->window_alive) return;
      GtkWindow* win = GTK_WINDOW(shell->window);
      gtk_window_deiconify(win);
      gtk_widget_show(shell->window);
      if (activation) gtk_window_set_startup_id(win, activation->c_str());
      gtk_window_present(win);
    });
  };
  hooks.clipboard = gtk_clipboard;
  if (auto ok = setup_step(shell->registry, hooks); !ok) {
    std::fprintf(stderr, "tovrel: %s\n", ok.error().message.c_str());
    return 1;
  }

  gtk_widget_show_all(shell->window);
  webkit_web_view_load_uri(shell->view, std::string(kStartPage).c_str());
  gtk_main();
  finish_pending_writes();
  // The application exits: its socket file goes (a second removal after the window's finds nothing).
  handoff::socket::stop();
  return 0;
}

}  // namespace tovrel::app
