#pragma once
// Filling the members of a JSON object one name at a time in about constant time per name. An object
// that keeps its members in written order looks a name up by walking them all, which makes an object
// of many members cost the square of their number to build; this keeps an index of the names beside it
// once the object is more than small. Growing the member storage moves the values instead of copying
// them, so that the storage of a member's own object or array stays where it is.
#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>

namespace tovrel::core {

// The members of one object being filled. Only the members added through it are indexed: use one per
// object, from its first member on.
template <class Object>
class MemberIndex {
 public:
  using Value = typename Object::mapped_type;

  // The value of member `name`, or null when there is none yet.
  Value* find(Object& members, const std::string& name) {
    if constexpr (kInOrder) {
      if (index_.empty()) {
        for (auto& member : members)
          if (member.first == name) return &member.second;
        return nullptr;
      }
      auto it = index_.find(name);
      return it == index_.end() ? nullptr : &static_cast<typename Object::Container&>(members)[it->second].second;
    } else {
      auto it = members.find(name);
      return it == members.end() ? nullptr : &it->second;
    }
  }

  // Adds member `name`, which `find` does not know, after the others; answers its (null) value.
  Value& add(Object& members, std::string name) {
    if constexpr (kInOrder) {
      auto& items = static_cast<typename Object::Container&>(members);
      if (items.size() == items.capacity()) grow(items);
      if (!index_.empty() || items.size() >= kSmall) {
        if (index_.empty())
          for (std::size_t at = 0; at < items.size(); ++at) index_.emplace(items[at].first, at);
        index_.emplace(name, items.size());
      }
      items.emplace_back(std::move(name), Value());
      return items.back().second;
    } else {
      return members.try_emplace(std::move(name)).first->second;
    }
  }

  // The value of member `name`, added when it is not there yet; `added` tells which.
  Value& find_or_add(Object& members, std::string name, bool& added) {
    Value* found = find(members, name);
    added = found == nullptr;
    return found ? *found : add(members, std::move(name));
  }

 private:
  static constexpr bool kInOrder = requires { typename Object::Container; };
  // Up to this many members a walk over them is quicker than an index.
  static constexpr std::size_t kSmall = 16;

  // The storage's own growth would copy the members (their names are constant, so moving them could
  // throw); here the values move and only the names are copied.
  template <class Items>
  static void grow(Items& items) {
    Items bigger;
    bigger.reserve(items.size() < 4 ? 4 : 2 * items.size());
    for (auto& member : items) bigger.emplace_back(member.first, std::move(member.second));
    items.swap(bigger);
  }

  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace tovrel::core
