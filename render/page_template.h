#pragma once
// Fills the places of an embedded page template ("/*KESTO_DATA*/" and the
// like) with the texts given for them, in the order they stand in the page.
// The data goes into a <script type="application/json">: every "<" of it is
// written "\u003c" (in JSON a "<" stands only inside a string, where that
// is the same character), so nothing in it can end the element. A licence
// goes into a comment: every "*/" of it is written "* /".
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace kesto {

struct PagePlace {
  std::string_view place;  // "/*KESTO_UPLOT_JS*/"
  std::string_view text;
  enum class As : std::uint8_t { Code, Data, Comment } as = As::Code;
};

std::string FillPage(std::string_view page, std::span<const PagePlace> places);

// `data` as it stands in the page, handed to `out` in runs: every "<"
// written "\u003c". Data of megabytes is written piece by piece this way.
template <typename Out>
void DataRuns(std::string_view data, Out&& out) {
  std::size_t from = 0;
  for (std::size_t lt; (lt = data.find('<', from)) != std::string_view::npos; from = lt + 1) {
    out(data.substr(from, lt - from));
    out(std::string_view("\\u003c"));
  }
  out(data.substr(from));
}

}  // namespace kesto
