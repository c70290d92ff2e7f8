-- wrk script of bench/load.sh: a weighted mix of the service's main requests, and a count of the
-- answers by status class.
--   wrk ... -s bench/load.lua URL -- TOKEN IDS_FILE [WEIGHTS]
-- IDS_FILE holds encrypted section ids, one a line. WEIGHTS ("add=0,tree=20") changes the weights
-- of the mix below. bench/load.sh gives the tree view weight 0 here and requests it with a plain wrk
-- of its own (its big bodies would keep this script's threads busy); its weight below is its share of
-- the connections there.

local mix = {
  -- name, weight
  { "tree", 15 },
  { "profile", 30 },
  { "add", 5 },
  { "rename", 10 },
  { "move", 5 },
  { "upload", 10 },
  { "oss", 25 },
}

local token, ids = nil, {}
local total_weight = 0
local requests_by_name = {}
local upload_body, upload_type

-- Answers by status class, read by done() from every thread.
s2xx, s3xx, s4xx, s5xx, sother = 0, 0, 0, 0, 0
-- Requests sent per kind: the globals sent_<name>.

local function read_ids(path)
  local list = {}
  for line in io.lines(path) do
    if line ~= "" then list[#list + 1] = line end
  end
  return list
end

function init(args)
  token, ids = args[1], read_ids(args[2])
  for name, weight in string.gmatch(args[3] or "", "(%w+)=(%d+)") do
    for _, entry in ipairs(mix) do
      if entry[1] == name then entry[2] = tonumber(weight) end
    end
  end
  math.randomseed(os.time() * 100 + (seed or 0))
  local json = { ["Content-Type"] = "application/json", ["Authorization"] = "Bearer " .. token }
  local boundary = "----cmload" .. math.random(1000000, 9999999)
  upload_type = "multipart/form-data; boundary=" .. boundary
  upload_body = "--" .. boundary .. "\r\n"
    .. 'Content-Disposition: form-data; name="file"; filename="load.pdf"\r\n'
    .. "Content-Type: application/pdf\r\n\r\n"
    .. string.rep("%PDF-1.4 load test ", 200) .. "\r\n"
    .. "--" .. boundary .. "--\r\n"

  local function pick() return ids[math.random(#ids)] end
  requests_by_name = {
    tree = function() return wrk.format("GET", "/api/contract/section/all") end,
    profile = function()
      return wrk.format("GET", "/api/projectAccount", { ["Authorization"] = "Bearer " .. token })
    end,
    add = function()
      return wrk.format("POST", "/api/contract/section/add", json,
        '{"id":"' .. pick() .. '","name":"load","code2":"L"}')
    end,
    rename = function()
      return wrk.format("POST", "/api/contract/section/save", json,
        '{"id":"' .. pick() .. '","name":"renamed ' .. math.random(1000) .. '"}')
    end,
    move = function()
      local operation = math.random(2) == 1 and "upDepth" or "downDepth"
      return wrk.format("POST", "/api/contract/section/depth", json,
        '{"id":"' .. pick() .. '","operation":"' .. operation .. '"}')
    end,
    upload = function()
      return wrk.format("POST", "/api/upload", { ["Content-Type"] = upload_type }, upload_body)
    end,
    oss = function() return wrk.format("GET", "/api/oss/signature") end,
  }
  for _, entry in ipairs(mix) do
    total_weight = total_weight + entry[2]
    _G["sent_" .. entry[1]] = 0
  end
end

function request()
  local r = math.random(total_weight)
  for _, entry in ipairs(mix) do
    r = r - entry[2]
    if r <= 0 then
      local name = entry[1]
      _G["sent_" .. name] = _G["sent_" .. name] + 1
      return requests_by_name[name]()
    end
  end
end

function response(status, headers, body)
  if status >= 200 and status < 300 then
    s2xx = s2xx + 1
  elseif status >= 300 and status < 400 then
    s3xx = s3xx + 1
  elseif status >= 400 and status < 500 then
    s4xx = s4xx + 1
  elseif status >= 500 and status < 600 then
    s5xx = s5xx + 1
  else
    sother = sother + 1
  end
end

local threads = {}

function setup(thread)
  threads[#threads + 1] = thread
  thread:set("seed", #threads)
end

-- One line per figure, read by bench/load.sh.
function done(summary, latency, requests)
  local totals = { s2xx = 0, s3xx = 0, s4xx = 0, s5xx = 0, sother = 0 }
  local kinds = {}
  for _, thread in ipairs(threads) do
    for key in pairs(totals) do totals[key] = totals[key] + (thread:get(key) or 0) end
    for _, entry in ipairs(mix) do
      kinds[entry[1]] = (kinds[entry[1]] or 0) + (thread:get("sent_" .. entry[1]) or 0)
    end
  end
  io.write(string.format("load-status 2xx=%d 3xx=%d 4xx=%d 5xx=%d other=%d\n",
    totals.s2xx, totals.s3xx, totals.s4xx, totals.s5xx, totals.sother))
  local parts = {}
  -- Kinds left out of the mix (weight 0) sent nothing and are not listed.
  for _, entry in ipairs(mix) do
    local sent = kinds[entry[1]] or 0
    if sent > 0 then parts[#parts + 1] = entry[1] .. "=" .. sent end
  end
  io.write("load-sent " .. table.concat(parts, " ") .. "\n")
  io.write(string.format("load-latency p50=%.3fms p90=%.3fms p99=%.3fms max=%.3fms\n",
    latency:percentile(50) / 1000, latency:percentile(90) / 1000,
    latency:percentile(99) / 1000, latency.max / 1000))
  local e = summary.errors
  io.write(string.format("load-errors connect=%d read=%d write=%d timeout=%d status=%d\n",
    e.connect, e.read, e.write, e.timeout, e.status))
  io.write(string.format("load-rate requests=%d seconds=%.1f rps=%.1f\n", summary.requests,
    summary.duration / 1e6, summary.requests / (summary.duration / 1e6)))
end
