/*
 * Copies the page from left to right, swapping each place for its text; the search goes on behind
 * the place just filled, so inserted text is never searched, and a place that is not found is
 * skipped.
 */
#include "render/page_template.h"

namespace kesto {

std::string FillPage(std::string_view page, std::span<const PagePlace> places) {
  std::string out;
  std::size_t size = page.size();
  // A sixteenth extra leaves room for escapes, as each "<" grows from one character to six.
  for (const PagePlace& p : places) size += p.text.size() + p.text.size() / 16;
  out.reserve(size);
  std::string_view rest = page;
  for (const PagePlace& p : places) {
    const std::size_t at = rest.find(p.place);
    if (at == std::string_view::npos) continue;
    out.append(rest.substr(0, at));
    switch (p.as) {
      case PagePlace::As::Code: out.append(p.text); break;  // the page's own code and libraries hold no "</script"
      case PagePlace::As::Data:
        DataRuns(p.text, [&out](std::string_view run) { out.append(run); });
        break;
      case PagePlace::As::Comment:
        for (std::size_t i = 0; i < p.text.size(); ++i) {
          out += p.text[i];
          if (p.text[i] == '*' && i + 1 < p.text.size() && p.text[i + 1] == '/') out += ' ';
        }
        break;
    }
    rest.remove_prefix(at + p.place.size());
  }
  out.append(rest);
  return out;
}

}  // namespace kesto
