#include "render/compare_page.h"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include "render/json_format.h"
#include "render/page_template.h"

namespace kesto {
namespace {

// The page and its libraries, embedded when the program is built.
#include "kesto_compare_page.inc"
#include "kesto_compare_script.inc"
#include "kesto_compare_style.inc"
#include "kesto_report_uplot_js.inc"
#include "kesto_report_uplot_css.inc"
#include "kesto_report_uplot_licence.inc"

// "2026-01-09T09:00:00.000000Z"
std::string UtcText(std::int64_t us) {
  const auto seconds = static_cast<std::time_t>(us / 1'000'000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  return fmt::format("{}.{:06d}Z", std::string_view(text, n), us % 1'000'000);
}

void AppendSession(TextBuffer& out, const SessionRecord& record, std::string_view name) {
  JsonMembers members(out);
  out.push_back('{');
  AppendJsonString(members.Key("name"), name);
  AppendJsonString(members.Key("first_frame"), record.any_frame ? UtcText(record.first_frame) : "none");
  static const SessionTimeline kNone;
  const SessionTimeline& t = record.timeline ? *record.timeline : kNone;
  TextBuffer& rows = members.Key("per_second");
  rows.push_back('[');
  for (std::size_t i = 0; i < t.per_second.size(); ++i)
    fmt::format_to(std::back_inserter(rows), "{}[{},{},{},{}]", i > 0 ? "," : "", t.per_second[i][0],
                   t.per_second[i][1], t.per_second[i][2], t.per_second[i][3]);
  rows.push_back(']');
  AppendInt(members.Key("beyond"), static_cast<std::int64_t>(t.beyond));
  // The points by time (answers come nearly in order; the chart wants them sorted).
  std::vector<SessionTimeline::Point> points = t.points;
  std::stable_sort(points.begin(), points.end(),
                   [](const auto& x, const auto& y) { return x.offset_us < y.offset_us; });
  TextBuffer& latency = members.Key("latency");
  latency.push_back('[');
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (i > 0) latency.push_back(',');
    latency.push_back('[');
    AppendJsonReal(latency, static_cast<double>(points[i].offset_us) / 1e6);
    latency.push_back(',');
    AppendJsonReal(latency, static_cast<double>(points[i].latency_us) / 1e3);
    fmt::format_to(std::back_inserter(latency), ",{}]", points[i].name);
  }
  latency.push_back(']');
  AppendInt(members.Key("latency_seen"), static_cast<std::int64_t>(t.points_seen));
  TextBuffer& names = members.Key("names");
  names.push_back('[');
  for (std::size_t i = 0; i < t.names.size(); ++i) {
    if (i > 0) names.push_back(',');
    AppendJsonString(names, t.names[i]);
  }
  names.push_back(']');
  out.push_back('}');
}

}  // namespace

std::string ComparisonPage(const SessionRecord& a, std::string_view a_name, const SessionRecord& b,
                           std::string_view b_name, std::string_view differences_text, std::size_t differences) {
  TextBuffer json;
  JsonMembers members(json);
  json.push_back('{');
  AppendInt(members.Key("differences"), static_cast<std::int64_t>(differences));
  AppendJsonString(members.Key("text"), differences_text);
  AppendSession(members.Key("a"), a, a_name);
  AppendSession(members.Key("b"), b, b_name);
  json.push_back('}');

  using As = PagePlace::As;
  const PagePlace places[] = {
      {"/*KESTO_UPLOT_CSS*/", kUplotCss},
      {"/*KESTO_STYLE*/", kCompareStyle},
      {"/*KESTO_UPLOT_LICENCE*/", kUplotLicence, As::Comment},
      {"/*KESTO_UPLOT_JS*/", kUplotJs},
      {"/*KESTO_DATA*/", std::string_view(json.data(), json.size()), As::Data},
      {"/*KESTO_SCRIPT*/", kCompareScript},
  };
  return FillPage(kComparePage, places);
}

}  // namespace kesto
