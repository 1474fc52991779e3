#include "core/cos/key_probes.h"

#include <algorithm>
#include <cmath>
#include <list>
#include <utility>

#include "core/cos/key_space.h"
#include "core/cos/parallel_work.h"

namespace tarnwick::core {
namespace {

// Probes asked in all, per piece asked for.
constexpr size_t kProbesPerPiece = 3;
// Rounds at most: each waits for the probes of the one before.
constexpr size_t kMaxRounds = 12;
// Pieces one stretch is cut into in one round at most, and how many of them are laid one share
// apart at the density its probe page showed.
constexpr size_t kMaxPieces = 32;
constexpr size_t kEvenPieces = 16;
// Every so many keys of a probe page are kept as places where a range may end.
constexpr size_t kMarkStride = 50;
// No stretch is cut for holding fewer than this many probe pages of keys.
constexpr double kSmallestSharePages = 2;
// How far past its page an estimate is believed in the first round, in pages, and how much
// further in each round after it (see the header).
constexpr double kTrustedPages = 64;
constexpr double kTrustGrowth = 64;

// A key seen in a probe page, and how many keys of its span lie up to it.
struct Mark {
  std::string key;
  size_t keys_upto = 0;
};

// The keys in (after, upto] and what a probe from `after` showed of them.
struct Span {
  size_t group = 0;      // the stretch it is a piece of
  std::string after;     // "" for a span from the start
  std::string upto;      // the end of the key space for a span to the end
  bool last = false;     // reaches the end of the key space
  bool exact = false;    // `count` is the number of keys in the span
  bool settled = false;  // cannot be cut
  double count = 0;      // keys in the span, exact or estimated
  double weight = 0;     // the count as far as it is believed this round
  // While not exact: the probe page's last key, and where its last quarter begins (`tail_keys`
  // keys before the last), whose density is taken for the rest of the span: a page that begins in
  // a few small folders and ends in a big one tells of the big one by its tail.
  std::string page_last;
  std::string tail_from;
  size_t tail_keys = 0;
  size_t page_keys = 0;
  std::vector<Mark> marks;
  KeySpace::Alphabet seen;  // the bytes of the page's keys
};

using Spans = std::list<Span>;

// One plain listing page from the span's start, and what it tells of the span.
Status probe(const utils::Context& ctx, const RangeLister& bucket, std::string_view prefix,
             Span& span) {
  TW_ASSIGN_OR_RETURN(ListPage page, bucket.ListDelimitedPage(ctx, prefix, "", span.after));
  const std::vector<FileInfo>& keys = page.objects;
  size_t in = keys.size();
  if (!span.last) {
    in = static_cast<size_t>(
        std::partition_point(keys.begin(), keys.end(),
                             [&](const FileInfo& f) { return f.Key <= span.upto; }) -
        keys.begin());
  }
  for (size_t i = kMarkStride - 1; i < in; i += kMarkStride)
    span.marks.push_back({keys[i].Key, i + 1});
  span.page_keys = in;
  if (in < keys.size() || !page.truncated || in == 0) {
    span.exact = true;
    span.count = static_cast<double>(in);
    return Ok();
  }
  span.page_last = keys[in - 1].Key;
  span.tail_keys = std::max<size_t>(1, (in - 1) / 4);
  if (span.tail_keys < in) {
    span.tail_from = keys[in - 1 - span.tail_keys].Key;
  } else {
    span.tail_from = span.after.empty() ? std::string(prefix) : span.after;
  }
  for (size_t i = 0; i < in; ++i) KeySpace::Learn(keys[i].Key, span.seen);
  return Ok();
}

// The keys of a span that is not exact: its page's, and the rest taken to be filled as densely as
// the page's tail.
double estimate(const Span& span, const KeySpace& space) {
  const long double beyond =
      static_cast<long double>(span.tail_keys) *
      space.Ratio(space.Gap(span.page_last, span.upto), space.Gap(span.tail_from, span.page_last));
  return static_cast<double>(span.page_keys + beyond);
}

// Probes `todo`, `parallel` at a time.
Status probeAll(const utils::Context& ctx, const RangeLister& bucket, std::string_view prefix,
                const std::vector<Span*>& todo, size_t parallel) {
  const utils::Context group = ctx.Child();
  FirstFailure failure(group);
  RunOnWorkers(
      todo.size(), std::min(parallel, todo.size()),
      [&](size_t i) {
        if (Status status = probe(group, bucket, prefix, *todo[i]); !status.ok()) {
          failure.Record(status.error());
        }
      },
      [&] { return failure.Failed(); });
  if (auto error = failure.Get()) return *error;
  return Ok();
}

// Weighs every span for a round that believes a page `pages` pages beyond it; returns the weight
// of each group.
std::vector<double> weigh(Spans& spans, const KeySpace& space, size_t groups, double pages) {
  std::vector<double> totals(groups, 0);
  for (Span& s : spans) {
    if (!s.exact) s.count = estimate(s, space);
    s.weight = s.exact ? s.count : std::min(s.count, static_cast<double>(s.page_keys) * pages);
    totals[s.group] += s.weight;
  }
  return totals;
}

// The distance that holds `share` keys at the density of the span's probe page's tail.
KeyGap shareDistance(const Span& span, const KeySpace& space, double share) {
  return Scaled(space.Gap(span.tail_from, span.page_last),
                share / static_cast<double>(span.tail_keys));
}

// Cuts `span` (not exact) into the part its probe page listed, exactly counted, and at most
// `pieces` spans past it, which are added to `fresh` to be probed; `explore` cuts as for an
// estimate not believed. False when there is no room past the page's last key.
bool cut(Spans& spans, Spans::iterator span, const KeySpace& space, double share, size_t pieces,
         bool explore, std::vector<Span*>& fresh) {
  // An estimate believed in full is cut into pieces of one share; one not yet believed, or one
  // only a first page stands for, into pieces one page long, then growing, to find where the
  // keys are.
  const bool believed = !explore && span->count <= span->weight;
  size_t even = believed
                    ? std::min(kEvenPieces,
                               static_cast<size_t>(std::ceil(std::min(span->weight / share, 1e9))))
                    : 1;
  const double unit = believed ? share : static_cast<double>(span->page_keys);
  KeyGap step = shareDistance(*span, space, unit);
  // Where a page's length is a large part of what is left (a page spread thin over the key space,
  // as loose files of many names are), the rest is explored in even pieces instead.
  const KeyGap rest = space.Gap(span->page_last, span->upto);
  if (!believed && space.Ratio(step, rest) * static_cast<long double>(kEvenPieces) > 1) {
    step = Scaled(rest, 1.0L / static_cast<long double>(kEvenPieces));
    even = kEvenPieces;
  }
  std::vector<std::string> cuts =
      space.CutsAlong(span->page_last, span->upto, step, even, pieces - 1);
  if (cuts.empty()) return false;
  std::vector<std::string> bounds;
  bounds.push_back(span->page_last);
  for (auto& c : cuts) bounds.push_back(std::move(c));
  const auto next = std::next(span);
  for (size_t i = 0; i < bounds.size(); ++i) {
    Span piece;
    piece.group = span->group;
    piece.after = bounds[i];
    const bool last_piece = i + 1 == bounds.size();
    piece.upto = last_piece ? span->upto : bounds[i + 1];
    piece.last = last_piece && span->last;
    fresh.push_back(&*spans.insert(next, std::move(piece)));
  }
  span->upto = span->page_last;
  span->last = false;
  span->exact = true;
  span->count = span->weight = static_cast<double>(span->page_keys);
  return true;
}

// Adds to `points` the points of one group's spans, [begin, end), each where the keys before it
// reach the next multiple of an even share of `pieces`, a share of `smallest` keys at least.
void evenWeights(Spans::const_iterator begin, Spans::const_iterator end, double total,
                 size_t pieces, double smallest, std::string_view prefix,
                 std::vector<std::string>& points) {
  if (total <= 0 || pieces < 2) return;
  const double step = std::max(total / static_cast<double>(pieces), smallest);
  double next = step;
  auto offer = [&](const std::string& key, double keys_upto) {
    if (key <= prefix) return;  // only the prefix's own key lies up to it
    if (keys_upto < next * (1 - 1e-9) || keys_upto >= total * (1 - 1e-9)) return;
    if (!points.empty() && !(points.back() < key)) return;
    points.push_back(key);
    next = (std::floor(keys_upto / step + 1e-9) + 1) * step;
  };
  double before = 0;
  for (auto s = begin; s != end; ++s) {
    for (const Mark& m : s->marks) offer(m.key, before + static_cast<double>(m.keys_upto));
    before += s->weight;
    if (!s->last) offer(s->upto, before);
  }
}

}  // namespace

Result<std::vector<std::string>> CutByKeys(const utils::Context& ctx, const RangeLister& bucket,
                                           std::string_view prefix,
                                           const std::vector<KeyStretch>& stretches,
                                           size_t parallel, size_t& requests) {
  parallel = std::max<size_t>(parallel, 1);
  Spans spans;
  std::vector<Span*> fresh;
  size_t most_probes = 0;
  for (size_t g = 0; g < stretches.size(); ++g) {
    Span span;
    span.group = g;
    span.after = stretches[g].after;
    span.last = stretches[g].upto.empty();
    span.upto = span.last ? KeySpaceEnd(prefix) : stretches[g].upto;
    fresh.push_back(&*spans.insert(spans.end(), std::move(span)));
    most_probes += kProbesPerPiece * std::max<size_t>(stretches[g].pieces, 1);
  }
  double trusted_pages = kTrustedPages;
  std::vector<double> totals;
  size_t page_keys = 0;         // the most keys a probe page has shown
  KeySpace::Alphabet alphabet;  // the bytes of every key a probe page has shown
  size_t probes = 0;
  for (size_t round = 0; !fresh.empty(); ++round, trusted_pages *= kTrustGrowth) {
    TW_RETURN_IF_ERROR(probeAll(ctx, bucket, prefix, fresh, parallel));
    probes += fresh.size();
    for (const Span* s : fresh) {
      page_keys = std::max(page_keys, s->page_keys);
      alphabet |= s->seen;
    }
    fresh.clear();
    const KeySpace space(alphabet);
    totals = weigh(spans, space, stretches.size(), trusted_pages);
    // Probes never cost much more than the listing they share out: at most four for every page
    // of keys seen so far, past what exploring takes (a cut's worth each round).
    double seen = 0;
    for (const Span& sp : spans) seen += static_cast<double>(sp.page_keys);
    const size_t allowed = std::min(
        most_probes, std::max(kMaxPieces * (round + 2),
                              static_cast<size_t>(4 * seen / std::max<size_t>(page_keys, 1))));
    const size_t budget = allowed - std::min(allowed, probes);
    if (round + 1 == kMaxRounds) break;

    // The spans weighing well above their group's share.
    auto shareOf = [&](size_t g) {
      return std::max(totals[g] / static_cast<double>(std::max<size_t>(stretches[g].pieces, 1)),
                      kSmallestSharePages * static_cast<double>(page_keys));
    };
    std::vector<Spans::iterator> heavy;
    for (auto it = spans.begin(); it != spans.end(); ++it) {
      // A stretch is explored past its first page whatever that page suggests: a page may end
      // where a few small folders give way to a big one.
      const bool heavy_now = round == 0 || it->weight > 1.5 * shareOf(it->group);
      if (!it->exact && !it->settled && heavy_now) heavy.push_back(it);
    }
    // The heaviest first, and of those believed equally far the one estimated at most keys: the
    // least known.
    std::sort(heavy.begin(), heavy.end(), [&](const auto& a, const auto& b) {
      const double wa = a->weight / shareOf(a->group), wb = b->weight / shareOf(b->group);
      if (wa != wb) return wa > wb;
      return a->count / shareOf(a->group) > b->count / shareOf(b->group);
    });
    for (auto& span : heavy) {
      const size_t pieces = std::min(kMaxPieces, budget - std::min(budget, fresh.size()));
      if (pieces < 2) break;
      if (!cut(spans, span, space, shareOf(span->group), pieces, round == 0, fresh)) {
        span->settled = true;
      }
    }
  }

  requests += probes;
  std::vector<std::string> points;
  for (auto begin = spans.cbegin(); begin != spans.cend();) {
    auto end =
        std::find_if(begin, spans.cend(), [&](const Span& s) { return s.group != begin->group; });
    evenWeights(begin, end, totals[begin->group], stretches[begin->group].pieces,
                kSmallestSharePages * static_cast<double>(page_keys), prefix, points);
    begin = end;
  }
  return points;
}

}  // namespace tarnwick::core
