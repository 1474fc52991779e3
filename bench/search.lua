-- wrk script: every request searches SEARCH_TERM below the root, its letters in a random mix of
-- cases, so that answers are searched afresh instead of coming from the page cache.
local term = os.getenv("SEARCH_TERM") or "meeting-notes"
local counter = 0

function setup(thread)
  counter = counter + 1
  thread:set("id", counter)
end

function init(args)
  math.randomseed(os.time() * 1000 + (id or 0))
end

function request()
  local q = term:gsub("%a", function(c)
    if math.random(2) == 1 then return c:upper() end
    return c:lower()
  end)
  return wrk.format("GET", "/?q=" .. q)
end
