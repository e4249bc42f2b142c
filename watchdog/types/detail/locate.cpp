// SPDX-License-Identifier: Apache-2.0
#include "watchdog/types/detail/locate.hpp"

#include "watchdog/types/detail/json_string.hpp"

namespace watchdog::types::detail {
namespace {

bool isSpace(char ch) noexcept { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; }

bool isDelimiter(char ch) noexcept { return ch == ',' || ch == '}' || ch == ']' || isSpace(ch); }

// `pos` is at the start of a value; returns the offset just after it.
std::size_t skipValue(std::string_view json, std::size_t pos) noexcept {
  std::size_t depth = 0;
  do {
    const char ch = json[pos];
    if (ch == '"') {
      pos = SkipString(json, pos);
    } else if (ch == '{' || ch == '[') {
      ++depth;
      ++pos;
    } else if (ch == '}' || ch == ']') {
      --depth;
      ++pos;
    } else if (depth == 0) {  // a literal or a number: runs to the next delimiter
      while (pos < json.size() && !isDelimiter(json[pos])) ++pos;
      return pos;
    } else {
      ++pos;
    }
  } while (depth > 0 && pos < json.size());
  return pos;
}

// `pos` is at the start of a member (after '{' or ','); returns its value.
std::size_t skipMemberName(std::string_view json, std::size_t pos) noexcept {
  pos = SkipString(json, SkipWhiteSpace(json, pos));
  pos = SkipWhiteSpace(json, pos) + 1;  // the colon
  return SkipWhiteSpace(json, pos);
}

}  // namespace

std::size_t SkipWhiteSpace(std::string_view json, std::size_t pos) noexcept {
  while (pos < json.size() && isSpace(json[pos])) ++pos;
  return pos;
}

void Locator::walkTo(Level& level, std::size_t index) const noexcept {
  while (level.index < index) {
    const std::size_t next = SkipWhiteSpace(json_, skipValue(json_, level.value)) + 1;  // comma
    level.value = level.object ? skipMemberName(json_, next) : SkipWhiteSpace(json_, next);
    ++level.index;
  }
}

std::size_t Locator::find(std::span<const std::size_t> path) {
  // Keep the levels the new path shares with the last one, as long as it does
  // not step back: a forward walk from there finds it.
  std::size_t kept = 0;
  while (kept < levels_.size() && kept < path.size() && levels_[kept].index == path[kept]) ++kept;
  if (kept < levels_.size() && kept < path.size() && levels_[kept].index < path[kept]) {
    levels_.resize(kept + 1);  // same container, a later member
  } else {
    levels_.resize(kept);
  }
  if (kept < levels_.size()) walkTo(levels_.back(), path[kept]);
  for (std::size_t depth = levels_.size(); depth < path.size(); ++depth) {
    std::size_t pos = depth == 0 ? SkipWhiteSpace(json_, 0) : levels_.back().value;
    const bool object = pos < json_.size() && json_[pos] == '{';
    ++pos;
    Level level{0, object ? skipMemberName(json_, pos) : SkipWhiteSpace(json_, pos), object};
    walkTo(level, path[depth]);
    levels_.push_back(level);
  }
  return path.empty() ? SkipWhiteSpace(json_, 0) : levels_[path.size() - 1].value;
}

std::size_t LocateValue(std::string_view json, std::span<const std::size_t> path) {
  return Locator(json).find(path);
}

}  // namespace watchdog::types::detail
