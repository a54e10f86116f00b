-- The engine of the generated Kesto dissector: framing over TCP, the message
-- head, the walk over the message tables that kesto-analyzer writes in front
-- of this file (vt, hf, commands, results, MIN_SIZE, MAX_SIZE, HEAD,
-- SERVER_PORTS, ANSWER_TIMEOUT_MS and the protocol object kesto), the Info
-- column, the pairing of answers with commands, a heuristic for servers on
-- other ports, and the statistics over the latency table (latency_text and
-- register_latency_menu, from latency.lua, also in front).

-- Fields of the conversation, known once answers are paired with commands.
hf.status_name = ProtoField.string("kesto.status_name", "Status name")
hf.response_in = ProtoField.framenum("kesto.response_in", "Response in", base.NONE, frametype.RESPONSE)
hf.request_in = ProtoField.framenum("kesto.request_in", "Request in", base.NONE, frametype.REQUEST)
hf.time = ProtoField.relative_time("kesto.time", "Time", "Time between the command and its answer")

local all_fields = {}
for _, field in pairs(hf) do all_fields[#all_fields + 1] = field end
kesto.fields = all_fields

local ef = {
  bad_size = ProtoExpert.new("kesto.bad_size", "Message size outside the accepted range",
                             expert.group.MALFORMED, expert.severity.ERROR),
  truncated = ProtoExpert.new("kesto.truncated", "Message truncated",
                              expert.group.MALFORMED, expert.severity.ERROR),
  unlisted = ProtoExpert.new("kesto.unlisted", "Unlisted data type or command id",
                             expert.group.UNDECODED, expert.severity.WARN),
  status = ProtoExpert.new("kesto.status.not_ok", "Status other than AllOK",
                           expert.group.RESPONSE_CODE, expert.severity.WARN),
  record_status = ProtoExpert.new("kesto.record_status.not_ok", "Record status other than AllOK",
                                  expert.group.RESPONSE_CODE, expert.severity.WARN),
  status_change = ProtoExpert.new("kesto.status_change", "System status change",
                                  expert.group.SEQUENCE, expert.severity.NOTE),
  unanswered = ProtoExpert.new("kesto.unanswered", "Command without an answer",
                               expert.group.SEQUENCE, expert.severity.WARN),
  overdue = ProtoExpert.new("kesto.overdue", "Answer later than the answer timeout",
                            expert.group.SEQUENCE, expert.severity.WARN),
}
kesto.experts = { ef.bad_size, ef.truncated, ef.unlisted, ef.status, ef.record_status, ef.status_change,
                  ef.unanswered, ef.overdue }

-- The server's ports, a preference; the heuristic, another (off unless asked for).
kesto.prefs.ports = Pref.range("Server ports", SERVER_PORTS, "TCP ports of the tracker server", 65535)
kesto.prefs.heuristic = Pref.bool("Find the protocol on any port",
                                  false, "Recognise a server on any TCP port by the evidence of its messages")
-- An answer later than this after its command is overdue, as kesto-analyzer's --answer-timeout.
kesto.prefs.answer_timeout = Pref.uint("Answer timeout (ms)", ANSWER_TIMEOUT_MS,
                                       "An answer later than this after its command is marked overdue (0: never)")

local function fallback_text(table, value)
  if table.number then return table.fallback .. value end
  return table.fallback
end

-- Adds an i32 shown through a value table; a value outside the table shows
-- the table's own fallback text, as the analyzer prints it.
local function named_text(table, value)
  return table.names[value] or fallback_text(table, value)
end

local function add_named(tree, field, label, range, table)
  local value = range:le_int()
  local item = tree:add_le(field, range)
  if table.names[value] == nil then
    item:set_text(label .. ": " .. fallback_text(table, value) .. " (" .. value .. ")")
  end
  return value
end

local function utf8_char(cp)
  if cp < 0x80 then return string.char(cp) end
  if cp < 0x800 then return string.char(0xC0 + math.floor(cp / 0x40), 0x80 + cp % 0x40) end
  if cp < 0x10000 then
    return string.char(0xE0 + math.floor(cp / 0x1000), 0x80 + math.floor(cp / 0x40) % 0x40, 0x80 + cp % 0x40)
  end
  return string.char(0xF0 + math.floor(cp / 0x40000), 0x80 + math.floor(cp / 0x1000) % 0x40,
                     0x80 + math.floor(cp / 0x40) % 0x40, 0x80 + cp % 0x40)
end

-- A UTF-16 text as the analyzer reads it: up to its first zero unit, never
-- past its array, an unpaired surrogate as U+FFFD.
local function utf16_text(range)
  local bytes = range:raw()
  local units = {}
  for i = 1, #bytes - 1, 2 do
    local unit = bytes:byte(i) + 0x100 * bytes:byte(i + 1)
    if unit == 0 then break end
    units[#units + 1] = unit
  end
  local text = {}
  local i = 1
  while i <= #units do
    local unit, next_unit = units[i], units[i + 1]
    if unit >= 0xD800 and unit <= 0xDBFF and next_unit and next_unit >= 0xDC00 and next_unit <= 0xDFFF then
      text[#text + 1] = utf8_char(0x10000 + (unit - 0xD800) * 0x400 + (next_unit - 0xDC00))
      i = i + 2
    else
      if unit >= 0xD800 and unit <= 0xDFFF then unit = 0xFFFD end
      text[#text + 1] = utf8_char(unit)
      i = i + 1
    end
  end
  return table.concat(text)
end

local function add_value(tree, range, d, walk)
  local kind = d.kind
  if kind == "named" then
    local value = add_named(tree, d.f, d.label, range, d.vt)
    if d.f == hf.status then
      walk.status = named_text(d.vt, value)
      walk.status_ok = value == STATUS_OK
      tree:add(hf.status_name, range, walk.status):set_generated()
    end
    if d.event then walk.event = named_text(d.vt, value) end
    if d.record_status then
      -- A record's own status: the records not AllOK, by status, in the order met.
      walk.records_checked = walk.records_checked + 1
      if value ~= STATUS_OK then
        local name = named_text(d.vt, value)
        walk.records_not_ok = walk.records_not_ok + 1
        if walk.record_statuses[name] == nil then
          walk.record_statuses[name] = 0
          walk.record_status_names[#walk.record_status_names + 1] = name
        end
        walk.record_statuses[name] = walk.record_statuses[name] + 1
      end
    end
  elseif kind == "flags" then
    local word = tree:add_le(d.f, range)
    for _, bit in ipairs(d.bits) do word:add_le(bit, range) end
  elseif kind == "float" then
    tree:add(d.f, range, range:le_float())
  elseif kind == "bytes" then
    tree:add(d.f, range)
  elseif kind == "text" then
    tree:add(d.f, range, utf16_text(range))
  elseif kind == "version" then
    tree:add(d.f, range, string.format("%d.%d.%d", range(0, 4):le_int(), range(4, 4):le_int(), range(8, 4):le_int()))
  else
    tree:add_le(d.f, range)
  end
end

-- What a walk over a message's fields found past its end.
local function outside(walk, at, len)
  walk.truncated = true
  if at + len > walk.needed then walk.needed = at + len end
end

local add_fields

-- Records counted by an i32: record k at start + k * stride, shown while it
-- lies wholly inside the message.
local function add_records(tree, tvb, size, base, block, walk)
  local count_at = base + block.count
  local count = 0
  if count_at + 4 <= size then count = tvb(count_at, 4):le_int() end
  local first = base + block.start
  if walk.records == nil then walk.records = count end
  for k = 0, count - 1 do
    local at = first + k * block.stride
    if at + block.stride > size then
      outside(walk, at, block.stride)
      outside(walk, first, count * block.stride)
      break
    end
    local record = tree:add(block.records, tvb(at, block.stride))
    record:set_text(block.key .. " [" .. k .. "]")
    add_fields(record, tvb, size, at, block.fields, walk)
    if block.entries then add_records(record, tvb, size, at, block.entries, walk) end
  end
end

add_fields = function(tree, tvb, size, base, fields, walk)
  for _, d in ipairs(fields) do
    if d.records then
      add_records(tree, tvb, size, base, d, walk)
    else
      local at = base + d.at
      if at + d.len > size then
        outside(walk, at, d.len)
      else
        add_value(tree, tvb(at, d.len), d, walk)
      end
    end
  end
end

-- ---- The conversation: which answer belongs to which command ---------------
-- The tracker server answers every command on the connection it came in,
-- with the command's id, unnumbered, in the order the commands came. An
-- answer is paired as the analyzer pairs it: with the oldest waiting command
-- of its id; never with a command whose bytes the server had not
-- acknowledged when it answered (an answer that acknowledges none of them
-- answers none); the time rule decides only among several candidates: when
-- the answer follows the newest sooner than that command followed the one
-- before it, the older ones were left behind (a guess). A later answer of
-- the id that finds no candidate shows the guess was wrong: the answers
-- since it are paired again in order. The pairs are found on the first pass
-- over the capture and shown on every later one (tshark -2, or Wireshark
-- once the file is read).

local f_stream = Field.new("tcp.stream")
local f_nxtseq = Field.new("tcp.nxtseq")
local f_ack = Field.new("tcp.ack")

local function last_value(field)
  local all = { field() }
  local last = all[#all]
  if last == nil then return nil end
  return last.value
end

-- The most commands kept waiting on one connection; past it the oldest is
-- given up as unanswered, and the next answer of its id is taken as its.
local MAX_WAITING = 16384
-- How many later answers of its id a guess stays open for correction.
local MAX_GUESS_CHAIN = 64

local streams = {}    -- TCP stream -> { queues = per id, size = commands waiting, owed = {}, guesses = {} }
local exchanges = {}  -- "frame:serial" of a message -> what the pairing found
local serial = 0

function kesto.init()
  streams = {}
  exchanges = {}
  serial = 0
end

local function microseconds(pinfo)
  return math.floor(pinfo.abs_ts * 1e6 + 0.5)
end

-- Sequence numbers compare modulo 2^32.
local function at_or_before(a, b)
  local d = (a - b) % 4294967296
  return d == 0 or d >= 2147483648
end

local function received(c, ack)
  return ack == nil or c.end_seq == nil or at_or_before(c.end_seq, ack)
end

local function stream_state()
  local stream = last_value(f_stream) or -1
  local state = streams[stream]
  if state == nil then
    state = { queues = {}, size = 0, owed = {}, guesses = {} }
    streams[stream] = state
  end
  return state
end

-- The commands of one id waiting on a connection, in the order sent: a
-- queue of q[first] .. q[last]. An answer looks only at its id's queue.
local function queue_of(state, id)
  local q = state.queues[id]
  if q == nil then
    q = { first = 1, last = 0 }
    state.queues[id] = q
  end
  return q
end

local function pop_front(q)
  local c = q[q.first]
  q[q.first] = nil
  q.first = q.first + 1
  return c
end

-- A command waiting again after a correction goes back to its place in the
-- order sent.
local function insert_by_serial(q, command)
  local low, high = q.first, q.last + 1
  while low < high do
    local middle = math.floor((low + high) / 2)
    if q[middle].serial < command.serial then low = middle + 1 else high = middle end
  end
  for i = q.last, low, -1 do q[i + 1] = q[i] end
  q[low] = command
  q.last = q.last + 1
end

-- How many of the queue's first commands can be the answer's: sent before
-- it, and received by the server when it answered. Commands of one id are
-- sent in sequence order, so these are the first ones; found by halving.
local function candidate_count(q, time, ack)
  local first, len = q.first, q.last - q.first + 1
  while len > 0 do
    local half = math.floor(len / 2)
    local c = q[first + half]
    if c.time <= time and received(c, ack) then
      first = first + half + 1
      len = len - half - 1
    else
      len = half
    end
  end
  return first - q.first
end

local function pair(answer, command)
  local exchange = exchanges[answer.key]
  exchange.request_in = command.frame
  exchange.latency = answer.time - command.time
  local answered = exchanges[command.key]
  answered.response_in = answer.frame
  answered.latency = exchange.latency
  answered.unanswered = nil
end

local function on_command(pinfo, key, id, end_seq, name)
  local state = stream_state()
  exchanges[key] = { command = name }
  if state.size >= MAX_WAITING then
    -- The oldest of all is the oldest at the head of its id's queue.
    local oldest_queue = nil
    for _, q in pairs(state.queues) do
      if q.first <= q.last and (oldest_queue == nil or q[q.first].serial < oldest_queue[oldest_queue.first].serial) then
        oldest_queue = q
      end
    end
    local oldest = pop_front(oldest_queue)
    state.size = state.size - 1
    exchanges[oldest.key].unanswered = "too many commands waiting"
    state.owed[oldest.id] = (state.owed[oldest.id] or 0) + 1
  end
  serial = serial + 1
  local q = queue_of(state, id)
  q.last = q.last + 1
  q[q.last] = { id = id, frame = pinfo.number, key = key, time = microseconds(pinfo), end_seq = end_seq,
                serial = serial }
  state.size = state.size + 1
end

local LEFT_BEHIND = "left behind by a later one of its id"

local function on_answer(pinfo, key, id)
  exchanges[key] = { answer = true }
  local state = stream_state()
  local answer = { key = key, frame = pinfo.number, time = microseconds(pinfo) }
  -- The commands given up to the bound came first: the answer is one of theirs.
  if (state.owed[id] or 0) > 0 then
    state.owed[id] = state.owed[id] - 1
    return
  end
  local ack = last_value(f_ack)
  local q = queue_of(state, id)
  local candidates = candidate_count(q, answer.time, ack)
  local guess = state.guesses[id]
  local timeout = kesto.prefs.answer_timeout * 1000  -- microseconds
  if guess ~= nil and timeout > 0 and answer.time > guess.time + timeout then
    state.guesses[id] = nil  -- no answer corrected it within the timeout: final
    guess = nil
  end
  if candidates == 0 then
    if guess == nil then return end  -- an answer without a command
    -- The guess was wrong: the answers since it and this one take, in
    -- order, the commands it left behind and those the answers had.
    local commands = {}
    for _, c in ipairs(guess.left) do commands[#commands + 1] = c end
    for _, link in ipairs(guess.chain) do commands[#commands + 1] = link.command end
    table.sort(commands, function(a, b) return a.serial < b.serial end)
    local answers = {}
    for _, link in ipairs(guess.chain) do answers[#answers + 1] = link.answer end
    answers[#answers + 1] = answer
    if not received(commands[#answers], ack) then return end
    state.guesses[id] = nil
    for i, a in ipairs(answers) do pair(a, commands[i]) end
    for i = #answers + 1, #commands do
      local again = commands[i]
      local answered = exchanges[again.key]
      answered.unanswered, answered.response_in, answered.latency = nil, nil, nil
      insert_by_serial(q, again)
      state.size = state.size + 1
    end
    return
  end
  local chosen = 0
  if candidates > 1 then
    local newest, before = q[q.first + candidates - 1], q[q.first + candidates - 2]
    if answer.time - newest.time < newest.time - before.time then chosen = candidates - 1 end
  end
  local command = q[q.first + chosen]
  pair(answer, command)
  if chosen > 0 then
    local left = {}
    for n = 0, chosen - 1 do
      local c = q[q.first + n]
      exchanges[c.key].unanswered = LEFT_BEHIND
      left[#left + 1] = c
    end
    state.guesses[id] = { left = left, chain = { { answer = answer, command = command } }, time = answer.time }
  elseif guess ~= nil then
    guess.chain[#guess.chain + 1] = { answer = answer, command = command }
    if #guess.chain > MAX_GUESS_CHAIN then state.guesses[id] = nil end
  end
  -- The chosen command and those it left behind leave the queue.
  for _ = 0, chosen do pop_front(q) end
  state.size = state.size - (chosen + 1)
end

local function latency_time(us)
  return NSTime.new(math.floor(us / 1e6), (us % 1000000) * 1000)
end

local function seconds(us)
  return string.format("%.3f s", us / 1e6)
end

-- The answer timeout of the preference, microseconds; a latency beyond it is overdue.
local function timeout_us()
  return kesto.prefs.answer_timeout * 1000
end
local function overdue(latency)
  return timeout_us() > 0 and latency > timeout_us()
end

-- What the pairing found, shown in the message's tree; a text for the Info
-- column when a command got no answer.
local function show_exchange(pinfo, root, key, is_command)
  local exchange = exchanges[key]
  if exchange == nil then return nil end
  if is_command then
    if exchange.response_in then
      root:add(hf.response_in, exchange.response_in):set_generated()
      if overdue(exchange.latency) then
        root:add_proto_expert_info(ef.overdue, string.format("Answered after %s, later than the answer timeout of %s",
                                                             seconds(exchange.latency), seconds(timeout_us())))
      end
    elseif exchange.unanswered or pinfo.visited then
      -- Known once the capture has been read: no answer came.
      root:add_proto_expert_info(ef.unanswered, "No answer: " .. (exchange.unanswered or "none by the end of the capture"))
      return "(no answer)"
    end
  elseif exchange.request_in then
    root:add(hf.request_in, exchange.request_in):set_generated()
    root:add(hf.time, latency_time(exchange.latency)):set_generated()
    if overdue(exchange.latency) then
      root:add_proto_expert_info(ef.overdue, string.format("Answer after %s, later than the answer timeout of %s",
                                                           seconds(exchange.latency), seconds(timeout_us())))
    end
  end
  return nil
end

-- ---- The Info column ---------------------------------------------------------
-- Every message of a frame is named in its Info column, joined by ", ". TCP
-- calls the dissector once for a message rejoined from earlier segments and
-- once more for the rest of the frame, and fences the column in between; the
-- frame's texts are kept here and written whole each time. The messages of
-- a frame are numbered in the order they are met (the same on every pass),
-- which tells apart the commands and answers of one frame.

local frame = { number = -1, texts = {}, serial = 0 }

local function this_frame(pinfo)
  if frame.number ~= pinfo.number then frame = { number = pinfo.number, texts = {}, serial = 0 } end
  return frame
end

-- At the end of every frame's dissection (Wireshark dissects a frame again
-- when it is shown or filtered anew), the frame's state goes.
local frame_end = Proto("kesto_frame_end", "Kesto: the end of a frame")
function frame_end.dissector()
  frame = { number = -1, texts = {}, serial = 0 }
end
register_postdissector(frame_end)

local function summarise(pinfo, text)
  local f = this_frame(pinfo)
  f.texts[#f.texts + 1] = text
  pinfo.cols.info:clear_fence()
  pinfo.cols.info:set(table.concat(f.texts, ", "))
end

-- ---- Messages ----------------------------------------------------------------

local server_ports = {}

-- Whether a message travels to the server: to one of its ports; on a
-- connection found by the heuristic, to the lower port (the client's is
-- the one its system picked).
local function to_server(pinfo)
  if server_ports[pinfo.dst_port] then return true end
  if server_ports[pinfo.src_port] then return false end
  return pinfo.dst_port < pinfo.src_port
end

-- Where the message being dissected ends in its frame's sequence numbers.
local call = { length = 0, used = 0 }

-- One whole message (or, after a size outside the range, the rest of the data).
local function dissect_message(tvb, pinfo, tree)
  local length = tvb:len()
  call.used = call.used + length
  local root = tree:add(kesto, tvb())
  local size = tvb(HEAD.size, 4):le_uint()
  root:add_le(hf.size, tvb(HEAD.size, 4))
  if size < MIN_SIZE or size > MAX_SIZE then
    root:add_proto_expert_info(ef.bad_size, string.format(
      "Message size %d outside %d..%d: the remaining %d bytes are not decoded", size, MIN_SIZE, MAX_SIZE, length))
    root:append_text(", bad message size")
    summarise(pinfo, "Bad message size " .. size)
    return length
  end
  local data_type = add_named(root, hf.type, HEAD.data_type_label, tvb(HEAD.data_type, 4), vt.data_type)
  local side
  local is_command = false
  local id
  if data_type == 0 then
    id = add_named(root, hf.command, HEAD.command_id_label, tvb(HEAD.command_id, 4), vt.command)
    local rule = commands[id]
    if rule == nil then
      root:add_proto_expert_info(ef.unlisted, "Unlisted command id " .. id)
      summarise(pinfo, "Unlisted command id " .. id)
      return size
    end
    -- A command on its way to the server, an answer on its way back.
    is_command = to_server(pinfo)
    side = is_command and rule.command or rule.answer
  else
    side = results[data_type]
    if side == nil then
      root:add_proto_expert_info(ef.unlisted, "Unlisted data type " .. data_type)
      summarise(pinfo, "Unlisted data type " .. data_type)
      return size
    end
  end
  root:add(hf.name, side.name):set_generated()
  local walk = { truncated = false, needed = 0, records_checked = 0, records_not_ok = 0, record_statuses = {},
                 record_status_names = {} }
  add_fields(root, tvb, size, 0, side.fields, walk)

  -- The pairing, on the first pass; what it found, on every pass.
  local f = this_frame(pinfo)
  f.serial = f.serial + 1
  local key = pinfo.number .. ":" .. f.serial
  if data_type == 0 and not pinfo.visited then
    if is_command then
      local nxtseq = last_value(f_nxtseq)
      on_command(pinfo, key, id, nxtseq and (nxtseq - (call.length - call.used)), side.name)
    else
      on_answer(pinfo, key, id)
    end
  end
  local fate = nil
  if data_type == 0 then fate = show_exchange(pinfo, root, key, is_command) end

  -- The Info text: tag and name, and the one thing that matters.
  local summary = "[" .. side.tag .. "] " .. side.name
  if walk.status ~= nil and not walk.status_ok then
    summary = summary .. ": " .. walk.status
    root:add_proto_expert_info(ef.status, "Status " .. walk.status)
  end
  if walk.event ~= nil then
    summary = summary .. ": " .. walk.event
    root:add_proto_expert_info(ef.status_change, "System status change " .. walk.event)
  end
  if walk.records_not_ok > 0 then
    -- Of the records the message holds, those whose own status is not AllOK.
    summary = summary .. ": " .. walk.records_not_ok .. " of " .. walk.records_checked .. " records not AllOK"
    local named = {}
    for _, name in ipairs(walk.record_status_names) do
      named[#named + 1] = walk.record_statuses[name] .. " " .. name
    end
    root:add_proto_expert_info(ef.record_status, string.format("%d of %d records not AllOK: %s", walk.records_not_ok,
                                                               walk.records_checked, table.concat(named, ", ")))
  elseif walk.records ~= nil then
    summary = summary .. ": " .. walk.records .. (walk.records == 1 and " record" or " records")
  end
  if walk.truncated then
    summary = summary .. " (truncated)"
    root:add_proto_expert_info(ef.truncated, string.format("Message truncated: %d bytes, %d needed", size,
                                                           math.max(walk.needed, side.needs)))
  end
  if fate then summary = summary .. " " .. fate end
  root:append_text(", " .. summary)
  summarise(pinfo, summary)
  return size
end

-- The length of the message at `offset`; a size outside the range gives the
-- rest of the data, which dissect_message then reports and skips.
local function message_length(tvb, pinfo, offset)
  local size = tvb(offset + HEAD.size, 4):le_uint()
  if size < MIN_SIZE or size > MAX_SIZE then return tvb:len() - offset end
  return size
end

function kesto.dissector(tvb, pinfo, tree)
  pinfo.cols.protocol = "KESTO"
  call = { length = tvb:len(), used = 0 }
  return dissect_tcp_pdus(tvb, tree, MIN_SIZE, message_length, dissect_message, true)
end

-- ---- Where the protocol runs ---------------------------------------------------

-- The ports of a range preference ("700,800", "7000-7002").
local function port_set(range)
  local ports = {}
  for part in string.gmatch(tostring(range), "[^,%s]+") do
    local first, last = string.match(part, "^(%d+)-(%d+)$")
    if first == nil then first = string.match(part, "^(%d+)$"); last = first end
    if first then
      for port = tonumber(first), math.min(tonumber(last), 65535) do ports[port] = true end
    end
  end
  return ports
end

local tcp_port = DissectorTable.get("tcp.port")
local function register_ports()
  for port in pairs(server_ports) do tcp_port:remove(port, kesto) end
  server_ports = port_set(kesto.prefs.ports)
  for port in pairs(server_ports) do tcp_port:add(port, kesto) end
end
register_ports()
function kesto.prefs_changed() register_ports() end

-- The recogniser of the analyzer (--port=auto and its hint): whether the
-- message at `offset` is this protocol's, by the registry's evidence alone:
-- a listed data type (and command id), a size that message can have, a
-- listed status or event where the head carries one. Its size, or nil.
local function judged(tvb, offset, is_command)
  local available = tvb:len() - offset
  if available < 12 then return nil end
  local size = tvb(offset + HEAD.size, 4):le_uint()
  if size < MIN_SIZE or size > MAX_SIZE then return nil end
  local data_type = tvb(offset + HEAD.data_type, 4):le_int()
  local side
  if data_type == 0 then
    local rule = commands[tvb(offset + HEAD.command_id, 4):le_int()]
    if rule == nil then return nil end
    side = is_command and rule.command or rule.answer
  else
    -- A result never travels to the server.
    side = results[data_type]
    if side == nil or is_command then return nil end
  end
  local j = side.judge
  local held = math.min(available, size)
  local fits
  if j.bare > 0 and size == j.bare then
    fits = true
  elseif j.stride == 0 then
    fits = size == j.exact
  elseif size < j.start or (size - j.start) % j.stride ~= 0 then
    fits = false
  elseif j.count + 4 > held then
    fits = true
  else
    local count = tvb(offset + j.count, 4):le_int()
    fits = count >= 0 and size == j.start + count * j.stride
  end
  if not fits then return nil end
  if j.status and j.status + 4 <= held then
    local status = tvb(offset + j.status, 4):le_int()
    if vt.result_status.names[status] == nil then return nil end
    -- A bare answer head says something went wrong.
    if j.bare > 0 and size == j.bare and size ~= j.exact and status == STATUS_OK then return nil end
  end
  if j.event and j.event + 4 <= held and j.event_vt.names[tvb(offset + j.event, 4):le_int()] == nil then
    return nil
  end
  return size
end

-- The first data of a direction is this protocol's: its first message, and
-- where the bytes go on, the message behind it.
local function recognised(tvb, is_command)
  local size = judged(tvb, 0, is_command)
  if size == nil then return false end
  if tvb:len() >= size + 12 and judged(tvb, size, is_command) == nil then return false end
  return true
end

-- A server on another port, found by the data of a connection as the
-- analyzer's recogniser finds it; the connection is then the protocol's for
-- good.
local function heuristic(tvb, pinfo, tree)
  if not kesto.prefs.heuristic or not recognised(tvb, to_server(pinfo)) then return false end
  pinfo.conversation = kesto
  kesto.dissector(tvb, pinfo, tree)
  return true
end
kesto:register_heuristic("tcp", heuristic)

-- ---- Statistics ----------------------------------------------------------------
-- The latency table (latency_text, written in front of this engine) of the
-- exchanges the pairing found.

-- The server's end of a frame's connection, "192.168.1.5:700".
local function server_of(pinfo)
  if to_server(pinfo) then return tostring(pinfo.dst) .. ":" .. pinfo.dst_port end
  return tostring(pinfo.src) .. ":" .. pinfo.src_port
end

-- tshark -q -z kesto,srt[,server][,FILTER]: the table once the capture has
-- been read, of the commands (and answers without one) in the frames FILTER
-- selects, as Wireshark's own srt statistics honour their filter; with
-- "server", one table per server.
register_stat_cmd_arg("kesto,srt", function(argument)
  local rest = string.gsub(argument or "", "^kesto,srt,?", "")
  local split = false
  if rest == "server" or string.sub(rest, 1, 7) == "server," then
    split = true
    rest = string.sub(rest, 8)
  end
  local selected = {}
  local listener = Listener.new("frame", rest == "" and "kesto" or "kesto && (" .. rest .. ")")
  function listener.packet(pinfo)
    selected[pinfo.number] = server_of(pinfo)
  end
  function listener.draw()
    if not split then
      io.write(latency_text(exchanges, selected))
      return
    end
    local servers, seen = {}, {}
    for _, server in pairs(selected) do
      if not seen[server] then
        seen[server] = true
        servers[#servers + 1] = server
      end
    end
    table.sort(servers)
    for _, server in ipairs(servers) do
      io.write("server " .. server .. ":\n" .. latency_text(exchanges, selected, server))
    end
  end
  function listener.reset()
    selected = {}
  end
end)

-- Wireshark: Statistics > Kesto > Command latency.
if gui_enabled() then
  register_latency_menu(function() return exchanges end)
end
