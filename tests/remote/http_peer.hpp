#pragma once
// Test helper: a small HTTP/1.1 server on a loopback port (python3's http.server), started as a child
// and stopped when the object goes. It answers fixed routes from a table given at start ("METHOD
// path" or "path" -> status, header fields, body), records every request it reads (method, path,
// header fields, body) and knows a few built-in paths:
//   /echo                     200, the request's body
//   /stall-head               reads the request and never answers
//   /stall-body               sends a head and 5 bytes of a longer body, then nothing
//   /drip/<n>/<ms>            200 and n pieces of 1 byte, one every <ms> milliseconds
//   /bytes/<n>                200 and n bytes of "x"
//   .../padded-<n>/           207 and a Multi-Status answer of exactly n bytes listing that collection
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/loopback_port.hpp"
#include "support/python_server.hpp"

namespace tovrel::testing {

inline constexpr const char* kHttpPeerScript = R"PY(
import json, re, sys, time, threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

routes = json.load(open(sys.argv[1]))
log_path = sys.argv[2]
lock = threading.Lock()

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            out = b""
            while True:
                size = int(self.rfile.readline().strip().split(b";")[0], 16)
                if size == 0:
                    while self.rfile.readline().strip():
                        pass
                    return out
                out += self.rfile.read(size)
                self.rfile.readline()
        n = int(self.headers.get("Content-Length", "0"))
        return self.rfile.read(n) if n else b""
    def answer(self, status, headers, body):
        self.send_response_only(status)
        for k, v in (headers.items() if isinstance(headers, dict) else headers):
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def handle_any(self):
        body = self.read_body()
        with lock:
            with open(log_path, "a") as f:
                f.write(json.dumps({"method": self.command, "path": self.path,
                    "headers": [[k, v] for k, v in self.headers.items()],
                    "body": body.decode("latin-1")}) + "\n")
        path = self.path
        route = routes.get(self.command + " " + path) or routes.get(path)
        if route is not None:
            return self.answer(route["status"], route.get("headers", []), route.get("body", "").encode("latin-1"))
        if path == "/echo":
            return self.answer(200, [], body)
        if path == "/stall-head":
            time.sleep(3600)
        if path == "/stall-body":
            self.send_response_only(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"12345")
            self.wfile.flush()
            time.sleep(3600)
        if path.startswith("/drip/"):
            _, _, n, ms = path.split("/")
            self.send_response_only(200)
            self.send_header("Content-Length", n)
            self.end_headers()
            for _ in range(int(n)):
                self.wfile.write(b"d")
                self.wfile.flush()
                time.sleep(int(ms) / 1000)
            return
        padded = re.search(r"/padded-(\d+)/$", path)
        if padded:
            head = ('<d:multistatus xmlns:d="DAV:"><d:response><d:href>' + path + '</d:href><d:propstat><d:prop>'
                    '<d:resourcetype><d:collection/></d:resourcetype></d:prop><d:status>HTTP/1.1 200 OK</d:status>'
                    '</d:propstat></d:response>')
            tail = '</d:multistatus>'
            return self.answer(207, [], (head + " " * (int(padded.group(1)) - len(head) - len(tail)) + tail).encode())
        if path.startswith("/bytes/"):
            return self.answer(200, [], b"x" * int(path.split("/")[2]))
        self.answer(404, [], b"no such route")
    do_GET = do_PUT = do_POST = do_DELETE = do_PROPFIND = do_MOVE = do_MKCOL = do_HEAD = handle_any

server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
server.handle_error = lambda request, address: None  # a client that hangs up early is no error here
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

class HttpPeer {
 public:
  explicit HttpPeer(const nlohmann::json& routes = nlohmann::json::object())
      : server_("tovrel-http-peer", kHttpPeerScript, {{"routes.json", routes.dump()}}) {}

  int port() const { return server_.port(); }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port()) + path; }
  // The requests read so far, oldest first.
  nlohmann::json requests() const { return server_.log(); }

 private:
  PythonServer server_;
};

}  // namespace tovrel::testing
