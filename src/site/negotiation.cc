/*
 * Both choices rest on one walk over a header list: forEachItem cuts it at commas, parseItem
 * splits off the weight, and a visitor reduces the items to a single number. codingWeight and
 * mediaWeight supply those visitors, and ChooseCoding and PrefersJson only compare what they
 * return. Weights are integers from 0 to 1000, so comparisons are exact. Items are views into the
 * caller's header text, which must stay alive during the call.
 */
#include "site/negotiation.h"

#include <algorithm>
#include <optional>

#include "utils/ascii.h"
#include "utils/trim.h"

namespace tarnwick::site {
namespace {

constexpr int kMaxWeight = 1000;  // weights in thousandths

// One list item: its value (token or media range) and its weight in thousandths.
struct Item {
  std::string_view value;
  int weight = kMaxWeight;
};

// "1", "1.0", "0.5", "0.125"; nullopt when malformed or above 1.
std::optional<int> parseWeight(std::string_view text) {
  if (text.empty() || (text[0] != '0' && text[0] != '1')) return std::nullopt;
  int whole = text[0] - '0';
  int thousandths = 0;
  if (text.size() > 1) {
    // Five characters is the longest form: a digit, a dot and three decimals. "1." passes too and
    // gives 1000.
    if (text[1] != '.' || text.size() > 5) return std::nullopt;
    int scale = 100;
    for (char c : text.substr(2)) {
      if (c < '0' || c > '9') return std::nullopt;
      thousandths += (c - '0') * scale;
      scale /= 10;
    }
  }
  int weight = whole * kMaxWeight + thousandths;
  // Only a leading 1 with a non-zero decimal ends up here: "1.001" gives 1001.
  if (weight > kMaxWeight) return std::nullopt;
  return weight;
}

// Splits `item` ("gzip;q=0.5", "text/html; level=1; q=0") into its value and weight.
Item parseItem(std::string_view item) {
  Item out;
  size_t semi = item.find(';');
  out.value = utils::TrimSpace(item.substr(0, semi));
  while (semi != std::string_view::npos) {
    // Each pass drops the text up to the semicolon and searches the rest again: for "text/html;
    // level=1; q=0" the first pass skips level and the second sets the weight to 0.
    item.remove_prefix(semi + 1);
    semi = item.find(';');
    std::string_view param = utils::TrimSpace(item.substr(0, semi));
    size_t eq = param.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = utils::TrimSpace(param.substr(0, eq));
    if (name != "q" && name != "Q") continue;
    out.weight = parseWeight(utils::TrimSpace(param.substr(eq + 1))).value_or(0);
    break;  // parameters after the weight belong to Accept extensions
  }
  return out;
}

template <typename Visit>
void forEachItem(std::string_view list, Visit visit) {
  while (!list.empty()) {
    size_t comma = list.find(',');
    Item item = parseItem(list.substr(0, comma));
    // Empty items, as in "gzip,,br", never reach the visitor.
    if (!item.value.empty()) visit(item);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
}

// The weight of `coding` in an Accept-Encoding list: its own item, else "*", else 0.
int codingWeight(std::string_view acceptEncoding, std::string_view coding,
                 std::string_view alias = {}) {
  std::optional<int> own, any;
  forEachItem(acceptEncoding, [&](const Item& item) {
    if (utils::EqualsIgnoringAsciiCase(item.value, coding) ||
        (!alias.empty() && utils::EqualsIgnoringAsciiCase(item.value, alias))) {
      // A weight of 0 must still set own, because it has to block the wildcard: "gzip;q=0,
      // *;q=0.5" gives 0 for gzip but 500 for br. A coding listed twice, or also under its alias,
      // gets the higher weight.
      own = std::max(own.value_or(0), item.weight);
    } else if (item.value == "*") {
      any = item.weight;
    }
  });
  if (own) return *own;
  return any.value_or(0);
}

// The weight of the media type `type`/`subtype` in an Accept list (most specific range wins).
int mediaWeight(std::string_view accept, std::string_view type, std::string_view subtype) {
  int best_specificity = -1;
  int weight = 0;
  forEachItem(accept, [&](const Item& item) {
    size_t slash = item.value.find('/');
    if (slash == std::string_view::npos) return;
    std::string_view t = utils::TrimSpace(item.value.substr(0, slash));
    std::string_view s = utils::TrimSpace(item.value.substr(slash + 1));
    int specificity;
    if (t == "*" && s == "*") {
      specificity = 0;
    } else if (utils::EqualsIgnoringAsciiCase(t, type) && s == "*") {
      specificity = 1;
    } else if (utils::EqualsIgnoringAsciiCase(t, type) &&
               utils::EqualsIgnoringAsciiCase(s, subtype)) {
      specificity = 2;
    } else {
      return;
    }
    if (specificity > best_specificity) {
      best_specificity = specificity;
      weight = item.weight;
    }
  });
  return weight;
}

}  // namespace

std::string_view CodingToken(ContentCoding coding) {
  switch (coding) {
    case ContentCoding::kBrotli:
      return "br";
    case ContentCoding::kGzip:
      return "gzip";
    case ContentCoding::kIdentity:
      break;
  }
  return {};
}

ContentCoding ChooseCoding(std::string_view acceptEncoding) {
  // Any weight above 0 is enough and brotli is asked first, so "gzip, br;q=0.1" still yields
  // brotli.
  if (codingWeight(acceptEncoding, "br") > 0) return ContentCoding::kBrotli;
  if (codingWeight(acceptEncoding, "gzip", "x-gzip") > 0) return ContentCoding::kGzip;
  return ContentCoding::kIdentity;
}

bool PrefersJson(std::string_view accept) {
  return mediaWeight(accept, "application", "json") > mediaWeight(accept, "text", "html");
}

}  // namespace tarnwick::site
