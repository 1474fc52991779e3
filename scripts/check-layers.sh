#!/usr/bin/env bash
# Checks the shape of src/ from its own `#include "..."` lines, and fails (exit 1) naming what is out
# of place:
#   - a folder that includes a folder it may not build on. The folders stand in layers, lowest
#     first: 1 utils; 2 config, service, core/index; 3 core/cos, daemon; 4 core; 5 site, webserver,
#     menu, cli; 6 main (src/main.cc). core/cos takes from core/index only the listed-object
#     record (core/index/file_info.h). A folder never includes one of a higher layer, nor one of its own layer, except
#     webserver, which serves the pages that site makes. Below its layer a folder includes only what
#     its library links (CMakeLists.txt): the table below;
#   - a folder of src/ that is on no layer (a new folder gets its row here);
#   - a file of src/ over 500 lines;
#   - an include circle between files: a file and its header count as one (core/cos/client.h and
#     core/cos/client.cc are "core/cos/client"), and a circle is a loop of such files each including the
#     next one's header.
# Plain bash and awk; it reads src/ once and takes a fraction of a second.
#
# Usage, from anywhere:  scripts/check-layers.sh
set -euo pipefail
cd "$(dirname "$0")/.."

max_lines=500

# folder  layer  the folders below it that it may include
layers='
utils       1
config      2  utils
service     2  utils
core/index  2  utils
core/cos    3  core/index config utils
daemon      3  service utils
core        4  core/cos core/index config utils
site        5  core core/cos core/index config utils
webserver   5  site core core/cos core/index config utils
menu        5  daemon core core/cos core/index service config utils
cli         5  daemon service config utils
main        6  cli menu webserver site daemon core core/cos core/index service config utils
'

find src -type f | LC_ALL=C sort | awk -v layers="$layers" -v max_lines="$max_lines" '
# The lower houses of the index engine are folders inside core: src/core/cos/x.h is in core/cos.
function folder(path, parts, n) {
  n = split(path, parts, "/")
  if (path == "src/main.cc") return "main"
  if (parts[2] == "core" && n > 3) return parts[2] "/" parts[3]
  return parts[2]
}
function dir_of(path) {
  sub(/\/[^\/]*$/, "", path)
  return path
}
# A file and its header are one unit: the path without .h or .cc.
function unit_of(path) {
  sub(/\.(h|cc)$/, "", path)
  return path
}
function problem(text) {
  print text
  problems++
}
# Tarjan: the strongly connected units, each of two or more a circle.
function connect(v,    i, w) {
  index_of[v] = low[v] = ++counter
  stack[++top] = v
  on_stack[v] = 1
  for (i = 1; i <= out_count[v]; i++) {
    w = out[v, i]
    if (!(w in index_of)) {
      connect(w)
      if (low[w] < low[v]) low[v] = low[w]
    } else if (on_stack[w] && index_of[w] < low[v]) {
      low[v] = index_of[w]
    }
  }
  if (low[v] == index_of[v]) {
    components++
    do {
      w = stack[top--]
      on_stack[w] = 0
      component[w] = components
      size[components]++
    } while (w != v)
  }
}
# The shortest way from `start` back to itself inside its circle, as "A includes B, ...".
function circle_text(start,    queue, head, tail, seen, from, v, i, w, path) {
  head = tail = 0
  queue[++tail] = start
  while (head < tail) {
    v = queue[++head]
    for (i = 1; i <= out_count[v]; i++) {
      w = out[v, i]
      if (component[w] != component[start] || (w in seen)) continue
      seen[w] = 1
      from[w] = v
      if (w == start) { head = tail; break }
      queue[++tail] = w
    }
  }
  path = ""
  w = start
  do {
    v = from[w]
    path = via[v, w] (path == "" ? "" : ", " path)
    w = v
  } while (w != start)
  return path
}
BEGIN {
  n = split(layers, rows, "\n")
  for (r = 1; r <= n; r++) {
    k = split(rows[r], cols, " ")
    if (k < 2) continue
    layer[cols[1]] = cols[2]
    below[cols[1]] = ""
    for (j = 3; j <= k; j++) {
      may[cols[1], cols[j]] = 1
      below[cols[1]] = below[cols[1]] (j == 3 ? "" : ", ") cols[j]
    }
  }
}
# One path a line: read the file.
{
  file = $0
  files[file] = 1
  order[++file_count] = file
  count = 0
  while ((getline text < file) > 0) {
    count++
    if (text !~ /^[ \t]*#[ \t]*include[ \t]*"/) continue
    sub(/^[^"]*"/, "", text)
    sub(/".*$/, "", text)
    edge_count++
    edge_file[edge_count] = file
    edge_line[edge_count] = count
    edge_target[edge_count] = text
  }
  close(file)
  if (count > max_lines) problem(file ": " count " lines, over " max_lines)
}
END {
  for (i = 1; i <= file_count; i++) {
    f = folder(order[i])
    if (!(f in layer) && !(f in unplaced)) {
      unplaced[f] = 1
      place = order[i] ~ /^src\/[^\/]*$/ ? "src/" f : "src/" f "/"
      problem(place ": on no layer (give it a row in scripts/check-layers.sh)")
    }
  }
  for (e = 1; e <= edge_count; e++) {
    from_file = edge_file[e]
    written = edge_target[e]
    # As the compiler looks: beside the including file first, then under src/.
    to_file = dir_of(from_file) "/" written
    if (!(to_file in files)) to_file = "src/" written
    if (!(to_file in files)) continue
    where = from_file ":" edge_line[e] ": includes \"" written "\": "
    a = folder(from_file)
    b = folder(to_file)
    if (a != b && (a in layer) && (b in layer) && !((a, b) in may)) {
      if (layer[b] > layer[a]) {
        problem(where a " (layer " layer[a] ") may not include " b ", a higher layer (" layer[b] ")")
      } else if (layer[b] == layer[a]) {
        problem(where a " may not include " b ", a folder of its own layer (" layer[a] ")")
      } else {
        problem(where a " builds only on " (below[a] == "" ? "itself" : below[a]))
      }
    }
    u = unit_of(from_file)
    w = unit_of(to_file)
    if (u == w || ((u, w) in via)) continue
    via[u, w] = from_file " includes " to_file
    out[u, ++out_count[u]] = w
    units[u] = 1
  }
  for (i = 1; i <= file_count; i++) {
    u = unit_of(order[i])
    if ((u in units) && !(u in index_of)) connect(u)
  }
  for (i = 1; i <= file_count; i++) {
    u = unit_of(order[i])
    if (!(u in component) || size[component[u]] < 2 || (component[u] in told)) continue
    told[component[u]] = 1
    problem("include circle: " circle_text(u))
  }
  if (problems) {
    print "check-layers: " problems " problem(s) in src/"
    exit 1
  }
  print "check-layers: src/ is in order (" file_count " files, " edge_count " includes)"
}
'
