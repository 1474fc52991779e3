// What a directory request asks to see besides the directory: sorting, a page of rows, a search.
//
//   ?sort=name|size|time&order=asc|desc   rows by that column (no sort: by name, as always)
//   ?page=N&per_page=M                    one slice of the rows (N from 1, M from 50 to 5,000)
//   ?q=TEXT[&page=N]                      names below the directory containing TEXT, 500 a page
//
// Every value is decoded and checked: an unknown sort or order, or a page or per_page that is not
// a decimal number, falls back to the default; numbers out of range are clamped. An empty q is no
// search. The parsed view is what a page depends on, so its canonical form joins the cache key.
//
// Thread safety: pure functions and plain values, safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick::site {

inline constexpr size_t kMinPerPage = 50;
inline constexpr size_t kMaxPerPage = 5000;
inline constexpr size_t kDefaultPerPage = 500;
inline constexpr size_t kSearchPerPage = 500;

enum class SortColumn { kNone, kName, kSize, kTime };

struct DirectoryView {
  SortColumn sort = SortColumn::kNone;
  bool descending = false;  // only with a sort column
  bool paged = false;       // page or per_page was given
  size_t page = 1;          // from 1; clamped to the last page when rendered
  size_t per_page = kDefaultPerPage;
  std::string query;  // the searched text, decoded; empty: no search

  bool searching() const { return !query.empty(); }
  // A text that differs for every two views that render differently.
  std::string CacheKey() const;
};

DirectoryView ParseDirectoryView(std::string_view rawQuery);

// The query string of a link to `view` ("?sort=size&order=desc&page=2&per_page=100"; "" for the
// plain page), values percent-encoded. Defaults are left out.
std::string ViewQueryString(const DirectoryView& view);

// The sort parameter's value ("name", "size", "time"; "" for none).
std::string_view SortName(SortColumn column);

// The number of pages of `rows` rows at `perPage` a page (at least 1), and `page` clamped to it.
size_t PageCount(size_t rows, size_t perPage);
size_t ClampPage(size_t page, size_t rows, size_t perPage);

}  // namespace tarnwick::site
