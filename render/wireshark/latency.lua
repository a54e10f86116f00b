-- ---- The latency table ----------------------------------------------------------
-- The latency from command to answer per command, as kesto-analyzer --stats
-- prints it: answered, the least, median, 99th percentile (nearest rank) and
-- greatest latency in milliseconds, and the commands never answered. It
-- stands in front of everything else, because the menu that shows it stays
-- when this file steps aside for the compiled plugin.

local function milliseconds(us)
  return string.format("%d.%03d", math.floor(us / 1000), us % 1000)
end

local function percentile(sorted, percent)
  local rank = math.floor((#sorted * percent + 99) / 100)
  return sorted[math.max(rank, 1)]
end

-- The frame number of an exchange's key, "frame:serial".
local function frame_of(key)
  return tonumber(string.match(key, "^(%d+):"))
end

-- `exchanges`: "frame:serial" of a message -> what the pairing found (a
-- command: its name, its answer's frame and latency; an answer: its
-- command's frame); `selected`: frame number -> the server ("address:port")
-- of the frames the table counts; `server`: only the exchanges of that
-- server (nil: all).
local function latency_text(exchanges, selected, server)
  local by_command, names, unmatched = {}, {}, 0
  local function of(name)
    if by_command[name] == nil then
      by_command[name] = { us = {}, unanswered = 0 }
      names[#names + 1] = name
    end
    return by_command[name]
  end
  for key, exchange in pairs(exchanges) do
    local at = selected[frame_of(key)]
    if at == nil or (server ~= nil and at ~= server) then
      -- not counted: outside the filter, or another server's
    elseif exchange.command then
      local entry = of(exchange.command)
      if exchange.response_in then
        entry.us[#entry.us + 1] = exchange.latency
      else
        entry.unanswered = entry.unanswered + 1
      end
    elseif exchange.answer and exchange.request_in == nil then
      unmatched = unmatched + 1
    end
  end
  table.sort(names)
  local lines = {}
  if #names > 0 then
    lines[#lines + 1] = "latency from command to answer, ms:"
    lines[#lines + 1] = "   answered        min     median        p99        max  unanswered  command"
    for _, name in ipairs(names) do
      local entry = by_command[name]
      local us = entry.us
      table.sort(us)
      if #us == 0 then
        lines[#lines + 1] = string.format("  %9d  %9s  %9s  %9s  %9s  %10d  %s", 0, "-", "-", "-", "-",
                                          entry.unanswered, name)
      else
        lines[#lines + 1] = string.format("  %9d  %9s  %9s  %9s  %9s  %10d  %s", #us, milliseconds(us[1]),
                                          milliseconds(percentile(us, 50)), milliseconds(percentile(us, 99)),
                                          milliseconds(us[#us]), entry.unanswered, name)
      end
    end
  end
  if unmatched > 0 then lines[#lines + 1] = "answers without a command: " .. unmatched end
  return table.concat(lines, "\n") .. "\n"
end

-- Wireshark: Statistics > Kesto > Command latency, the table of every
-- exchange of the capture; `exchanges_now` gives them when the menu is chosen.
local function register_latency_menu(exchanges_now)
  register_menu("Kesto/Command latency", function()
    local exchanges = exchanges_now()
    local every = {}
    for key in pairs(exchanges) do every[frame_of(key)] = "" end
    TextWindow.new("Kesto: latency from command to answer"):set(latency_text(exchanges, every))
  end, MENU_STAT_GENERIC)
end

-- The same menu beside the compiled plugin, whose pairing this file cannot
-- see: the exchanges are read back from the trees the plugin shows, as the
-- Lua dissector shows its own (the answer's command and latency, the
-- command's answer, or its "no answer"). Those trees are final only once the
-- whole capture has been read, so the menu dissects every frame again
-- (a retap) and reads only frames seen before. A message's items follow
-- its protocol item in the tree's order; the messages of a frame are
-- numbered as the dissector numbers them.
local TREE_ITEMS = { ["kesto.type"] = "type", ["kesto.name"] = "name", ["kesto.response_in"] = "response_in",
                     ["kesto.request_in"] = "request_in", ["kesto.time"] = "time",
                     ["kesto.unanswered"] = "unanswered" }

local function latency_menu_from_trees()
  -- One menu, however many copies of this file step aside (each file runs
  -- in an environment of its own; _G is the one they share).
  if not gui_enabled() or _G.kesto_latency_menu then return end
  _G.kesto_latency_menu = true
  -- Asked for here, the items are built even in the trees nobody is shown.
  Field.new("kesto")
  for name in pairs(TREE_ITEMS) do Field.new(name) end
  local exchanges, latencies = {}, {}
  local listener = Listener.new("frame", "kesto")
  function listener.packet(pinfo)
    if not pinfo.visited then return end
    local messages, message = {}, nil
    for _, item in ipairs({ all_field_infos() }) do
      local name = item.name
      if name == "kesto" then
        message = {}
        messages[#messages + 1] = message
      elseif message ~= nil and TREE_ITEMS[name] then
        message[TREE_ITEMS[name]] = name == "kesto.unanswered" or item.value
      end
    end
    local serial = 0
    for _, m in ipairs(messages) do
      -- Commands and answers of a listed command id take part in the pairing.
      if m.type == 0 and m.name ~= nil then
        serial = serial + 1
        local key = pinfo.number .. ":" .. serial
        if m.response_in ~= nil then
          exchanges[key] = { command = m.name, response_in = m.response_in }
        elseif m.unanswered then
          exchanges[key] = { command = m.name }
        else
          exchanges[key] = { answer = true, request_in = m.request_in }
          if m.request_in ~= nil then
            -- Every pair of these two frames has this latency: both are dated by their frame.
            latencies[pinfo.number .. "<" .. m.request_in] = m.time.secs * 1000000 + math.floor(m.time.nsecs / 1000)
          end
        end
      end
    end
  end
  function listener.reset()
    exchanges, latencies = {}, {}
  end
  register_latency_menu(function()
    retap_packets()
    for key, exchange in pairs(exchanges) do
      if exchange.response_in then exchange.latency = latencies[exchange.response_in .. "<" .. frame_of(key)] end
    end
    return exchanges
  end)
end
