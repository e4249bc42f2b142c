// SPDX-License-Identifier: Apache-2.0
// A plain second decoder that the fuzz target holds the reader to.
#pragma once

#include <string>
#include <string_view>

#include "tests/support/envelopes.hpp"

namespace fuzz {

// What an envelope decodes to, by the plainest route: Boost.JSON's document
// tree, then the member, null and base64 rules applied to it one by one.
struct Reference {
  bool ok = false;
  test_support::HeaderTable header;
  std::string body;
};

Reference DecodeByReference(std::string_view envelope);

// The tree keeps one value per member name, so the reference and the reader
// can only agree when no object at the top two levels repeats a member name.
bool HasRepeatedNames(std::string_view envelope);

}  // namespace fuzz
