#pragma once
// Test helper: a stand-in for Google's token endpoint and the Drive v3 interface, a small HTTP/1.1
// server in python3 on a loopback port that the test's process starts and kills. It keeps files in
// memory and knows what the client uses:
//   POST /token                 refresh_token grant: "good-refresh" gets "at-<n>" for an hour, any
//                               other token {"error":"invalid_grant"} with 400; the code "good-code"
//                               gets "at-<n>" and the refresh token "good-refresh"
//   POST /revoke                200
//   GET  /drive/v3/about        the account; 401 for a token that is not the latest "at-<n>"
//   GET  /drive/v3/files        children of the folder named in q (pages of `page` entries), or what
//                               is shared with the account; trashed items are left out
//   GET  /drive/v3/drives       the shared drives of `drives` ({id, name})
//   GET  /drive/v3/files/<id>   the record, or with alt=media the bytes
//   GET  /drive/v3/files/<id>/export   "exported:" and the id
//   GET  /drive/v3/files/moved  307 to the record of "root"
//   POST /drive/v3/files        create; PATCH /drive/v3/files/<id> rename, trash, addParents and
//                               removeParents; POST .../copy
// Settings: `files` preloads items ({id, name, mimeType, parents, and optionally data, driveId, shared
// (listed as shared with the account), readonly (no adding or editing)}); `unlimited` answers no storage
// limit; `full` refuses every upload as over quota; `slow_copy` delays each copy by that many seconds.
//   POST /upload/drive/v3/files?uploadType=resumable, then PUT chunks to the session address: takes
//                               at most `take` bytes of each chunk and answers 308 with the range
//                               held, or 200 with the record once the total is known and held
// Every request is logged (method, path, headers, body length and, for forms, the body).
#include <nlohmann/json.hpp>
#include <string>

#include "support/python_server.hpp"

namespace tovrel::testing {

inline constexpr const char* kFakeGoogleScript = R"PY(
import json, re, sys, threading, time, urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

settings = json.load(open(sys.argv[1]))
log_path = sys.argv[2]
lock = threading.Lock()
state = {"tokens": 0, "ids": 0, "sessions": {}}
files = {"root": {"id": "root", "name": "My Drive", "mimeType": "application/vnd.google-apps.folder",
                  "parents": [], "data": b"", "createdTime": "2020-01-01T00:00:00.000Z"}}
for f in settings.get("files", []):
    f = dict(f)
    f["data"] = f.get("data", "").encode()
    f.setdefault("createdTime", "2021-01-01T00:00:00.000Z")
    files[f["id"]] = f
for d in settings.get("drives", []):
    files[d["id"]] = {"id": d["id"], "name": d["name"], "mimeType": "application/vnd.google-apps.folder",
                      "parents": [], "data": b"", "driveId": d["id"]}

def record(f):
    r = {k: v for k, v in f.items() if k not in ("data", "parents", "trashed", "shared", "readonly")}
    if f["mimeType"] != "application/vnd.google-apps.folder" and not f["mimeType"].startswith("application/vnd.google-apps."):
        r["size"] = str(len(f["data"]))
    r["capabilities"] = {"canEdit": not f.get("readonly"), "canAddChildren": not f.get("readonly")}
    r["owners"] = [{"displayName": "Ann Example"}]
    return r

def new_id():
    state["ids"] += 1
    return "id%03d" % state["ids"]

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def answer(self, status, body=b"", headers=()):
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
        self.send_response_only(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def handle_any(self):
        n = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(n) if n else b""
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qsl(url.query, keep_blank_values=True)
        q = dict(query)
        if url.path.endswith("/copy") and settings.get("slow_copy"):
            time.sleep(settings["slow_copy"])
        with lock:
            entry = {"method": self.command, "path": url.path, "query": query,
                     "headers": [[k, v] for k, v in self.headers.items()], "length": len(body)}
            if self.headers.get("Content-Type", "").startswith(("application/x-www-form", "application/json")):
                entry["body"] = body.decode()
            with open(log_path, "a") as f:
                f.write(json.dumps(entry) + "\n")
            return self.route(url.path, q, body)
    def route(self, path, q, body):
        if path == "/token":
            form = dict(urllib.parse.parse_qsl(body.decode()))
            if form.get("grant_type") == "refresh_token" and form.get("refresh_token") == "good-refresh":
                state["tokens"] += 1
                return self.answer(200, {"access_token": "at-%d" % state["tokens"], "expires_in": 3600,
                                         "token_type": "Bearer"})
            if form.get("grant_type") == "authorization_code" and form.get("code") == "good-code":
                state["tokens"] += 1
                return self.answer(200, {"access_token": "at-%d" % state["tokens"], "expires_in": 3600,
                                         "refresh_token": "good-refresh", "token_type": "Bearer",
                                         "scope": "https://www.googleapis.com/auth/drive"})
            return self.answer(400, {"error": "invalid_grant", "error_description": "Bad Request"})
        if path == "/revoke":
            return self.answer(200, {})
        if self.headers.get("Authorization") != "Bearer at-%d" % state["tokens"]:
            return self.answer(401, {"error": {"code": 401, "message": "Invalid Credentials",
                                               "errors": [{"reason": "authError"}]}})
        if path == "/drive/v3/about":
            quota = {"usage": "1024"} if settings.get("unlimited") else {"limit": "16106127360", "usage": "1024"}
            return self.answer(200, {"user": {"emailAddress": "ann@example.com", "displayName": "Ann Example"},
                                     "storageQuota": quota})
        if path == "/drive/v3/drives":
            return self.answer(200, {"drives": [{"id": d["id"], "name": d["name"]} for d in settings.get("drives", [])]})
        if path == "/drive/v3/files" and self.command == "GET":
            m = re.fullmatch(r"'(.*)' in parents and trashed = false", q.get("q", ""))
            parent = m.group(1) if m else None
            shared = q.get("q") == "sharedWithMe = true and trashed = false"
            children = [record(f) for f in files.values()
                        if not f.get("trashed") and (f.get("shared") if shared else parent in f["parents"])]
            start = int(q.get("pageToken", "0"))
            page = settings.get("page", 1000)
            out = {"files": children[start:start + page]}
            if start + page < len(children):
                out["nextPageToken"] = str(start + page)
            return self.answer(200, out)
        if path == "/drive/v3/files" and self.command == "POST":
            fields = json.loads(body)
            fid = new_id()
            files[fid] = {"id": fid, "name": fields["name"], "mimeType": fields.get("mimeType", "application/octet-stream"),
                          "parents": fields["parents"], "data": b"", "createdTime": "2024-01-01T00:00:%02d.000Z" % state["ids"]}
            return self.answer(200, record(files[fid]))
        if path == "/drive/v3/files/moved":
            return self.answer(307, b"", [("Location", "/drive/v3/files/root?supportsAllDrives=true")])
        m = re.fullmatch(r"/drive/v3/files/([^/]+)(/export|/copy)?", path)
        if m:
            fid, tail = urllib.parse.unquote(m.group(1)), m.group(2)
            if fid not in files:
                return self.answer(404, {"error": {"code": 404, "message": "File not found: %s." % fid,
                                                   "errors": [{"reason": "notFound"}]}})
            f = files[fid]
            if tail == "/export":
                return self.answer(200, b"exported:" + fid.encode())
            if tail == "/copy":
                fields = json.loads(body)
                cid = new_id()
                files[cid] = dict(f, id=cid, name=fields["name"], parents=fields["parents"])
                return self.answer(200, record(files[cid]))
            if self.command == "PATCH":
                fields = json.loads(body)
                if "name" in fields:
                    f["name"] = fields["name"]
                if "trashed" in fields:
                    f["trashed"] = fields["trashed"]
                if q.get("removeParents"):
                    f["parents"] = [p for p in f["parents"] if p != q["removeParents"]]
                if q.get("addParents"):
                    f["parents"] = f["parents"] + [q["addParents"]]
                return self.answer(200, record(f))
            if q.get("alt") == "media":
                return self.answer(200, f["data"])
            return self.answer(200, record(f))
        if path == "/upload/drive/v3/files" and self.command == "POST" and settings.get("full"):
            return self.answer(403, {"error": {"code": 403, "message": "The user's Drive storage quota has been exceeded.",
                                               "errors": [{"reason": "storageQuotaExceeded"}]}})
        if path == "/upload/drive/v3/files" and self.command == "POST":
            fields = json.loads(body)
            sid = "s%d" % (len(state["sessions"]) + 1)
            state["sessions"][sid] = {"name": fields["name"], "parents": fields["parents"], "data": b""}
            return self.answer(200, b"", [("Location", "http://%s/upload/drive/v3/files?uploadType=resumable&upload_id=%s"
                                           % (self.headers["Host"], sid))])
        if path == "/upload/drive/v3/files" and self.command == "PUT":
            s = state["sessions"][q["upload_id"]]
            m = re.fullmatch(r"bytes (?:(\d+)-(\d+)|\*)/(\d+|\*)", self.headers["Content-Range"])
            if m.group(1) is not None:
                first = int(m.group(1))
                if first != len(s["data"]):
                    return self.answer(400, {"error": {"message": "wrong offset"}})
                s["data"] += body[:settings.get("take", len(body))]
            total = m.group(3)
            if total != "*" and int(total) == len(s["data"]):
                fid = new_id()
                files[fid] = {"id": fid, "name": s["name"], "mimeType": "application/octet-stream",
                              "parents": s["parents"], "data": s["data"], "createdTime": "2024-01-01T00:00:%02d.000Z" % state["ids"]}
                return self.answer(200, record(files[fid]))
            headers = [("Range", "bytes=0-%d" % (len(s["data"]) - 1))] if s["data"] else []
            return self.answer(308, b"", headers)
        self.answer(404, {"error": {"code": 404, "message": "no such route"}})
    do_GET = do_PUT = do_POST = do_DELETE = do_PATCH = handle_any

server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
server.handle_error = lambda request, address: None
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

class FakeGoogle {
 public:
  explicit FakeGoogle(const nlohmann::json& settings = nlohmann::json::object())
      : server_("tovrel-fake-google", kFakeGoogleScript, {{"settings.json", settings.dump()}}) {}

  std::string base() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  // The requests read so far, oldest first.
  nlohmann::json requests() const { return server_.log(); }

 private:
  PythonServer server_;
};

}  // namespace tovrel::testing
