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

}  // namespace kesto
