/*
 * Parses a raw query string into a view and writes a view back as a query string. Parsing never
 * rejects a request: each value is defaulted or clamped by itself, and a search then overrides the
 * sorting and paging choices. The writer uses a fixed parameter order and leaves out what the view
 * does not use, which lets one text serve as both link and cache key.
 */
#include "site/view_query.h"

#include <algorithm>
#include <optional>

#include "utils/integer_text.h"
#include "utils/percent_encoding.h"
#include "site/form.h"

namespace tarnwick::site {
namespace {

// A decimal number (saturating far above any useful value); nullopt for anything else, signs and
// blanks included.
std::optional<size_t> decimal(const std::optional<std::string>& value) {
  constexpr size_t kCap = 1'000'000'000;
  if (!value) return std::nullopt;
  const auto read = utils::ReadWholeInteger<size_t>(*value, {.signs = utils::Signs::kNone});
  if (read.kind == utils::IntegerRead<size_t>::Kind::kMalformed) return std::nullopt;
  return read.ok() ? std::min(read.value, kCap) : kCap;
}

bool present(const std::optional<std::string>& value) { return value && !value->empty(); }

}  // namespace

std::string_view SortName(SortColumn column) {
  switch (column) {
    case SortColumn::kName:
      return "name";
    case SortColumn::kSize:
      return "size";
    case SortColumn::kTime:
      return "time";
    case SortColumn::kNone:
      break;
  }
  return "";
}

DirectoryView ParseDirectoryView(std::string_view rawQuery) {
  DirectoryView view;
  if (rawQuery.empty()) return view;
  const auto sort = QueryValue(rawQuery, "sort");
  for (SortColumn c : {SortColumn::kName, SortColumn::kSize, SortColumn::kTime}) {
    // An unknown name matches no column and leaves kNone, so "order" is then not looked at.
    if (sort && *sort == SortName(c)) view.sort = c;
  }
  if (view.sort != SortColumn::kNone) view.descending = QueryValue(rawQuery, "order") == "desc";

  const auto page = QueryValue(rawQuery, "page");
  const auto perPage = QueryValue(rawQuery, "per_page");
  // Presence decides, not validity: "page=abc" turns paging on at page 1 with 500 rows, while an
  // empty "page=" does not.
  view.paged = present(page) || present(perPage);
  view.page = std::max<size_t>(1, decimal(page).value_or(1));
  // A per_page of 10 becomes 50 and 9000 becomes 5000.
  view.per_page = std::clamp(decimal(perPage).value_or(kDefaultPerPage), kMinPerPage, kMaxPerPage);
  view.query = QueryValue(rawQuery, "q").value_or("");
  // The page number is kept, since it also selects the page of results.
  if (view.searching()) {  // results come in pages of their own fixed size, always by path
    view.sort = SortColumn::kNone;
    view.descending = false;
    view.paged = false;
    view.per_page = kSearchPerPage;
  }
  return view;
}

std::string ViewQueryString(const DirectoryView& view) {
  static constexpr utils::KeptBytes kKept("-._~");
  std::string out;
  auto add = [&](std::string_view name, std::string_view value) {
    out.push_back(out.empty() ? '?' : '&');
    out.append(name);
    out.push_back('=');
    utils::AppendPercentEncoded(out, value, kKept);
  };
  // The page size is not written for a search, because parsing sets it to the fixed one anyway.
  if (view.searching()) {
    add("q", view.query);
    if (view.page > 1) add("page", std::to_string(view.page));
    return out;
  }
  if (view.sort != SortColumn::kNone) {
    add("sort", SortName(view.sort));
    add("order", view.descending ? "desc" : "asc");
  }
  if (view.paged) {
    add("page", std::to_string(view.page));
    add("per_page", std::to_string(view.per_page));
  }
  return out;
}

std::string DirectoryView::CacheKey() const {
  // The query string of a link is already canonical: one form per distinct view.
  return ViewQueryString(*this);
}

size_t PageCount(size_t rows, size_t perPage) {
  // Rounds up: 1001 rows at 500 a page make 3 pages, and 0 rows still make 1. A perPage of 0 would
  // divide by zero.
  return std::max<size_t>(1, (rows + perPage - 1) / perPage);
}

size_t ClampPage(size_t page, size_t rows, size_t perPage) {
  // With 3 pages, page 0 becomes 1 and page 9 becomes 3.
  return std::min(std::max<size_t>(page, 1), PageCount(rows, perPage));
}

}  // namespace tarnwick::site
