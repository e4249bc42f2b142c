// SPDX-License-Identifier: Apache-2.0
#pragma once

// One envelope through every road into the library: whole, its parser cut
// into chunks, a reader's write() in pieces, and prepare()/commit() with
// rooms, the road the handler reads by. Every road must end as the whole
// does: the same record, or the same error (text, kind and offset) and an
// empty record.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "watchdog/types/types.hpp"

namespace test_support {

// The sizes an envelope is ground with.
struct GrindPlan {
  std::vector<std::size_t> sizes;   // of the pieces written and of the rooms committed
  std::vector<std::size_t> chunks;  // of the parser's chunks over the whole envelope
  // Also the pairs of a small parser chunk and pieces out of step with it
  // (kFeedings in grind.cpp), whatever the sizes, for an envelope up to
  // 64 KiB.
  bool feedings = true;
};

// Every size from 1 to one past the envelope for a short one; for a long
// one, the smallest, a few primes and the powers of two beside the
// library's own steps (vector blocks, the parser's first chunk and its
// 64 KiB step), so that a long envelope costs a few dozen decodes, not one
// per byte.
//
// Each resumption of the parser costs as much as the nesting is deep: on a
// long, deeply nested envelope the parser chunks of 1 to 9 bytes and the
// feedings are nearly all the cost. kShortOnly leaves them to a short
// envelope, for a table whose deep row another table grinds with them.
enum class TinyChunks : bool { kAlso, kShortOnly };
GrindPlan PlanFor(std::size_t length, TinyChunks tiny = TinyChunks::kAlso);

struct Ground {
  std::pair<watchdog::types::MarshalReq, watchdog::types::Error> whole;  // UnmarshalRequest's
  // The first road that ended otherwise, and how; empty when none did.
  std::string difference;
};

// Grinds `envelope` with PlanFor(its length), or with `plan`.
Ground Grind(std::string_view envelope, watchdog::types::DecodeOptions options = {});
Ground Grind(std::string_view envelope, const GrindPlan& plan,
             watchdog::types::DecodeOptions options = {});

// How `road` ended otherwise than `whole`, for a road of the caller's own;
// empty when alike.
std::string Difference(const std::pair<watchdog::types::MarshalReq, watchdog::types::Error>& whole,
                       const std::pair<watchdog::types::MarshalReq, watchdog::types::Error>& road);

}  // namespace test_support
