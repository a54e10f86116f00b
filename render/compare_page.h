#pragma once
// The page of --compare with --report=FILE: one self-contained HTML file
// (it opens offline and asks the network for nothing) with the differences
// as --compare prints them and the two sessions one above the other, each
// drawn on the seconds since its own first frame, on the same scales.
#include <cstddef>
#include <string>
#include <string_view>

#include "render/session_record.h"

namespace kesto {

// `a` and `b` kept their timelines (SessionRecorder::KeepTimeline).
std::string ComparisonPage(const SessionRecord& a, std::string_view a_name, const SessionRecord& b,
                           std::string_view b_name, std::string_view differences_text, std::size_t differences);

}  // namespace kesto
