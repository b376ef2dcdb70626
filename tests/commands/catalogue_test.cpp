// The command catalogue against the handlers: registration checked at start-up, and every handler
// reading its arguments in the catalogue's parameter order.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "commands/all.hpp"
#include "commands/catalogue.hpp"
#include "support/headless.hpp"

using namespace tovrel;
using namespace tovrel::commands;
using namespace tovrel::testing;

namespace {

Answer nothing(Call&) { return Json(nullptr); }

// A value each argument type reads without error.
Json valid(catalogue::ArgType type) {
  using catalogue::ArgType;
  switch (type) {
    case ArgType::text: return "x";
    case ArgType::boolean: return false;
    case ArgType::texts: return Json::array();
    case ArgType::u8:
    case ArgType::u16:
    case ArgType::u32:
    case ArgType::u64: return 1;
    case ArgType::map: return Json::object();
    case ArgType::any:
    case ArgType::query: return Json::object();
    case ArgType::pane: return "left";
    case ArgType::clipboard_op: return "copy";
    case ArgType::transfer_policy:
    case ArgType::conflict_policy: return "skip";
    case ArgType::channel: return 7;
  }
  return nullptr;
}

}  // namespace

TEST(Catalogue, RegistrationsOutsideTheCatalogueAreStartUpErrors) {
  struct Case {
    std::string name;
    bool sync;
    std::string error;
  } cases[] = {
      {"no_such_command", false, "command no_such_command is not in the catalogue"},
      {"Undo", false, "command Undo is not in the catalogue"},
      {"undo", true, "command undo is registered as synchronous but the catalogue declares it asynchronous"},
      {"cancel_operation", false,
       "command cancel_operation is registered as asynchronous but the catalogue declares it synchronous"},
  };
  for (const auto& c : cases) {
    Dispatcher d;
    declare_catalogue(d);
    try {
      if (c.sync)
        d.add_sync(c.name, nothing);
      else
        d.add_async(c.name, nothing);
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const std::logic_error& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
  // A second handler for one command would silently replace the first.
  Dispatcher d;
  declare_catalogue(d);
  d.add_async("undo", nothing);
  EXPECT_THROW(d.add_async("undo", nothing), std::logic_error);
}

TEST(Catalogue, EveryHandlerOfTheProgramMatchesItsEntry) {
  Dispatcher d;
  EXPECT_NO_THROW(register_all(d));
}

class CatalogueOrder : public HeadlessTest {};

TEST_F(CatalogueOrder, CancelNavigationNamesItsFirstKeyFirst) {
  EXPECT_EQ(call("cancel_navigation").value, Json("command cancel_navigation missing required key tabId"));
}

// For each command and each required key: with every key before it given (and nothing after), the call
// fails naming that key. A handler reading keys out of order, or acting before it has read them all, names
// another key or answers something else.
TEST_F(CatalogueOrder, EveryCommandReadsItsArgumentsInParameterOrder) {
  for (const auto& e : catalogue::entries()) {
    Json args = Json::object();
    for (const auto& p : e.params) {
      if (!p.optional) {
        auto r = call(e.name, args);
        EXPECT_EQ(r.value, Json("command " + e.name + " missing required key " + p.key)) << "with " << args.dump();
      }
      args[p.key] = valid(p.type);
    }
  }
}
