#pragma once
// The one store of saved servers (FTP, WebDAV, S3): each kind describes its records by a table of
// fields, and the store writes, reads back and checks every kind's secret documents from that table.
//
// A kind is a type with:
//   `Connection` and `Credentials` (a `connection` member and the secrets);
//   `kTexts` (`KindTexts`: the store's service, the target id's prefix, the name messages start with,
//   and the message when the store holds nothing for a target);
//   `kConnection` (the fields of a connection, "target" first) and `kSecrets` (the secrets' fields);
//   `check(credentials)`: the credentials as checked and normalized again from their fields, with the
//   target id derived afresh (a stored target is read but never trusted).
//
// A secret document is compact JSON {"connection": {the connection's fields}, the secrets' fields},
// each record in its table's order; one written as arrays of the same values in that order is read too.
#include <cstdint>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "core/json_read.hpp"
#include "core/result.hpp"
#include "remote/secrets.hpp"

namespace tovrel::secrets {

// The texts a kind is stored and named by.
struct KindTexts {
  std::string_view service;
  std::string_view prefix;
  std::string_view name;
  std::string_view not_saved;
};

// One field of a record: its name in documents and answers, and the member that holds it.
template <class R>
struct Field {
  std::string_view name;
  std::variant<std::string R::*, std::uint16_t R::*, bool R::*> member;
};

// A kind's table as a span.
template <class R, std::size_t N>
std::span<const Field<R>> table(const Field<R> (&fields)[N]) {
  return fields;
}

// Writes the fields of `record` as the members of the object `w` has open.
template <class R>
void write_fields(Compact& w, const R& record, std::span<const Field<R>> fields) {
  for (const Field<R>& field : fields) {
    w.key(field.name);
    std::visit(
        [&](auto member) {
          const auto& value = record.*member;
          using T = std::remove_cvref_t<decltype(value)>;
          if constexpr (std::is_same_v<T, bool>)
            w.raw(value ? "true" : "false");
          else if constexpr (std::is_same_v<T, std::string>)
            w.string(value);
          else
            w.number(value);
        },
        field.member);
  }
}

// An empty JSON object, and the member `name` set to `value` in one.
Json json_object();
void put(Json& out, std::string_view name, const std::string& value);
void put(Json& out, std::string_view name, std::uint16_t value);
void put(Json& out, std::string_view name, bool value);

// The record as a JSON object of its fields, in the table's order.
template <class R>
Json fields_json(const R& record, std::span<const Field<R>> fields) {
  Json out = json_object();
  for (const Field<R>& field : fields)
    std::visit([&](auto member) { put(out, field.name, record.*member); }, field.member);
  return out;
}

// Reads `values` (one per field, in the table's order) into `record`: a string, a number that fits 16
// bits or a boolean, as the member is.
template <class R>
Result<void> read_fields(const std::vector<const Json*>& values, R& record, std::span<const Field<R>> fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const Json& value = *values[i];
    TRY(std::visit(
        [&](auto member) -> Result<void> {
          auto& target = record.*member;
          using T = std::remove_cvref_t<decltype(target)>;
          if constexpr (std::is_same_v<T, bool>)
            target = TRY(json_read::boolean(value));
          else if constexpr (std::is_same_v<T, std::string>)
            target = TRY(json_read::string(value));
          else
            target = static_cast<T>(TRY(json_read::unsigned_int(value, 16)));
          return {};
        },
        fields[i].member));
  }
  return {};
}

template <class R>
std::vector<std::string_view> names_of(std::span<const Field<R>> fields) {
  std::vector<std::string_view> out;
  for (const Field<R>& field : fields) out.push_back(field.name);
  return out;
}

// The JSON object of a connection: its fields, never a secret.
template <class Kind>
Json connection_json(const typename Kind::Connection& c) {
  return fields_json(c, table(Kind::kConnection));
}

// The secret document of a kind's credentials.
template <class Kind>
std::string document_of(const typename Kind::Credentials& c) {
  Compact w;
  w.open_object().key("connection").open_object();
  write_fields(w, c.connection, table(Kind::kConnection));
  w.close_object();
  write_fields(w, c, table(Kind::kSecrets));
  w.close_object();
  return w.take();
}

// Saved servers of one kind in a password store (the program's is `system_store()`). Holds nothing
// and caches nothing: every load reads the store again.
template <class Kind>
class SavedServers {
 public:
  using Credentials = typename Kind::Credentials;
  explicit SavedServers(SecretStore& store) : store_(store) {}

  // The saved server of `target`, checked again against its id: a document that does not read as the
  // kind's fields is "{name}: invalid saved connection", one whose fields give another id
  // "{name}: saved connection does not match its identifier".
  Result<Credentials> load(std::string_view target, std::stop_token stop = {}) {
    const std::string document =
        TRY(read_saved(store_, kTexts.service, kTexts.prefix, kTexts.name, target, kTexts.not_saved, stop));
    auto stored = [&]() -> Result<Credentials> {
      const auto connection = table(Kind::kConnection);
      const auto secret = table(Kind::kSecrets);
      auto doc = TRY(parse_document(document));
      std::vector<std::string_view> top{"connection"};
      for (std::string_view name : names_of(secret)) top.push_back(name);
      auto values = TRY(members(doc, doc.value, top));
      Credentials read;
      TRY(read_fields(TRY(members(doc, *values[0], names_of(connection))), read.connection, connection));
      values.erase(values.begin());
      TRY(read_fields(values, read, secret));
      return read;
    }();
    if (!stored) return fail(Error(std::string(kTexts.name) + ": invalid saved connection"));
    Credentials loaded = TRY(Kind::check(*stored));
    if (loaded.connection.target != target)
      return fail(Error(std::string(kTexts.name) + ": saved connection does not match its identifier"));
    return loaded;
  }
  // Writes the secret document, replacing an earlier one of the same target.
  Result<void> save(const Credentials& credentials, std::stop_token stop = {}) {
    return save_saved(store_, kTexts.service, kTexts.name, credentials.connection.target,
                      document_of<Kind>(credentials), stop);
  }
  // Removes the secret document; a target without one succeeds.
  Result<void> forget(std::string_view target, std::stop_token stop = {}) {
    return forget_saved(store_, kTexts.service, kTexts.prefix, kTexts.name, target, stop);
  }

 protected:
  static constexpr const KindTexts& kTexts = Kind::kTexts;
  SecretStore& store_;
};

}  // namespace tovrel::secrets
