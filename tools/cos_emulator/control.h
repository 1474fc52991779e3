// Control requests: tests and benchmarks change the bucket of a running emulator, as objects
// change in a real bucket while a server lists it.
//
//   PUT    /_emulator/objects?key=K&size=N[&last_modified=T]   add or replace K        -> 204
//   DELETE /_emulator/objects?key=K                             remove K                -> 204
//                                                               (404 when K is not listed)
//   POST   /_emulator/objects   with a body of lines            all of them at once     -> 204
//          "PUT<TAB>key<TAB>size[<TAB>T]" or "DELETE<TAB>key"   (400 naming a bad line, with
//                                                               nothing changed)
//
// K is percent-encoded as any query value; the keys of a body are raw, as in an objects file
// (no tab or line break, a trailing CR dropped, empty lines skipped), and removing a key that is
// not listed only counts as absent there. T is RFC 3339 and served as given; without it the
// object gets the emulator's clock in whole seconds, later than the time of the object it
// replaces, so that a change always shows as a changed LastModified.
//
// Only PUT, DELETE and POST of this one path are control requests: the emulator answers those
// methods nowhere else, and a GET of the path stays a download of the object "_emulator/objects".
// They change the emulator, not a bucket, so they carry no signature; they are logged as every
// request is, but are not listing requests (the fault switches do not count them).
//
// Thread safety: as LiveBucket's changes, from any thread.
#pragma once

#include <string>
#include <string_view>

#include "cos_emulator/live_bucket.h"
#include "cos_emulator/query.h"
#include "cos_emulator/reply.h"

namespace tarnwick::cos_emulator {

inline constexpr std::string_view kControlPath = "/_emulator/objects";

// Whether a request of `method` on the decoded `path` is a control request.
bool IsControlRequest(std::string_view method, std::string_view path);

// Answers a control request (text/plain, no request id) and appends its outcome to `log`.
Reply HandleControl(std::string_view method, const Target& target, std::string_view body,
                    LiveBucket& bucket, std::string& log);

}  // namespace tarnwick::cos_emulator
