#include "watchdog/types/locate.hpp"

namespace watchdog::types {
namespace {

bool isSpace(char ch) noexcept { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; }

bool isDelimiter(char ch) noexcept { return ch == ',' || ch == '}' || ch == ']' || isSpace(ch); }

// `pos` is at an opening quote; returns the offset after the closing one.
std::size_t skipString(std::string_view json, std::size_t pos) noexcept {
  for (++pos; pos < json.size(); ++pos) {
    if (json[pos] == '\\') {
      ++pos;
    } else if (json[pos] == '"') {
      return pos + 1;
    }
  }
  return pos;
}

// `pos` is at the start of a value; returns the offset just after it.
std::size_t skipValue(std::string_view json, std::size_t pos) noexcept {
  std::size_t depth = 0;
  do {
    const char ch = json[pos];
    if (ch == '"') {
      pos = skipString(json, pos);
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
  pos = skipString(json, SkipWhiteSpace(json, pos));
  pos = SkipWhiteSpace(json, pos) + 1;  // the colon
  return SkipWhiteSpace(json, pos);
}

}  // namespace

std::size_t SkipWhiteSpace(std::string_view json, std::size_t pos) noexcept {
  while (pos < json.size() && isSpace(json[pos])) ++pos;
  return pos;
}

std::size_t LocateValue(std::string_view json, std::span<const std::size_t> path) noexcept {
  std::size_t pos = SkipWhiteSpace(json, 0);
  for (const std::size_t index : path) {
    const bool object = pos < json.size() && json[pos] == '{';
    ++pos;
    for (std::size_t i = 0;; ++i) {
      pos = object ? skipMemberName(json, pos) : SkipWhiteSpace(json, pos);
      if (i == index) break;
      pos = SkipWhiteSpace(json, skipValue(json, pos)) + 1;  // the comma
    }
  }
  return pos;
}

}  // namespace watchdog::types
