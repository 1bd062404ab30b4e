#pragma once

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "service/db/repository.hpp"

namespace service::detail {

// Helpers for the store's secondary indexes: each maps a text (a recipient
// key, a link id) to the values of a primary map that carry it, as pointers
// to those values. The primary maps are node based, so the pointers stay
// valid until their entry is erased.

template <typename Value>
void index_add(PointerIndex<Value>& index, std::string_view key, const Value* value) {
  const auto entry = index.find(key);
  if (entry == index.end()) {
    index.emplace(std::string(key), std::vector<const Value*>{value});
  } else {
    entry->second.push_back(value);
  }
}

// Drops `value` from the entry of `key`, and the entry once it is empty.
template <typename Value>
void index_remove(PointerIndex<Value>& index, std::string_view key, const Value* value) {
  const auto entry = index.find(key);
  if (entry == index.end()) {
    return;
  }
  std::vector<const Value*>& values = entry->second;
  const auto found = std::ranges::find(values, value);
  if (found != values.end()) {
    *found = values.back();
    values.pop_back();
  }
  if (values.empty()) {
    index.erase(entry);
  }
}

// The values indexed under `key`; empty when there are none.
template <typename Value>
std::span<const Value* const> index_find(const PointerIndex<Value>& index, std::string_view key) {
  if (index.empty()) {
    return {};
  }
  const auto entry = index.find(key);
  if (entry == index.end()) {
    return {};
  }
  return entry->second;
}

}  // namespace service::detail
