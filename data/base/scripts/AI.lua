-- The AI script language: designers write short programs that steer one creature (sleep, walk,
-- fight, branch on conditions, react to being hurt). AI.ParseScript turns such a text into the
-- numbered instruction list the "FollowScript" behaviour executes; AI.Process answers the
-- instruction codes the behaviour hands back to the scripts; AI.Script holds the texts of the
-- creature types whose AI type is "Scripted". data/base/scripts/AI-scripts.md documents the
-- language.

AI = AI or {}
AI.Script = AI.Script or {}
AI.Handlers = AI.Handlers or {}
AI.LastError = nil

AI.Codes = {
  SLEEP = 1, JUMP = 2, GOTO = 3, LABEL = 4, END = 5, SHOW_DIALOG = 6, RUN_ACTION = 7, WAIT = 8,
  RUN_BEHAVIOR = 9, UNTIL = 10, PLAY_ANIMATION = 11, SET_TARGET = 12, SET_BEHAVIOR = 13,
  PUSH_BEHAVIOR = 14, WHILE = 15, BREAK = 16, BLOCK = 17, END_BLOCK = 18, WITH = 19, OR = 20,
  IF = 21, ON_EVENT = 22, RETURN = 23, RUN_SCRIPT = 24, RUN_ACTION_INT = 25,
}
local C = AI.Codes

-- Action type names a script may write in place of their numbers.
AI.ActionTypes = {}
do
  local names = {
    "IDLE", "MOVE", "EVADE", "ROLL", "TURN_TO_TARGET", "CHARGE", "MELEE", "SHOOT", "GRENADE",
    "SHIELD", "CHANGE_WEAPON", "HIT_REACTION", "SPAWN", "DIE", "KNOCKBACK", "PLAY_ANIMATION",
    "FADE_OUT", "BLEEDING", "BODY_HEAT", "CARRY", "ELECTRIFIED", "MOVE_TO_POINT", "RELOAD", "ULTRA",
    "RADIATION_AURA", "RADIATION", "WARP", "RANDOM_ANIMATION", "CARRIED", "ULTRA_2", "SLOW_TURN",
    "TURN", "MOVE_2", "MOVE_3", "MOVE_4", "SHOOT_2", "SHOOT_3", "SHOOT_4", "SHOOT_5", "SHOOT_6",
    "SHOOT_7", "SHOOT_8", "SHOOT_9", "SHOOT_10", "SHOOT_11", "MELEE_2", "MELEE_3", "MELEE_4",
    "SCRIPTED", "STAGE_CHANGE", "CHARGE_2", "SAY",
  }
  for i, name in ipairs(names) do AI.ActionTypes["ACTION_" .. name] = i - 1 end
end

local function trim(s)
  return (string.gsub(s, "^%s*(.-)%s*$", "%1"))
end

-- Splits the text into statements: line breaks and ";" end one, except inside quotes or
-- parentheses; "--" starts a comment to the end of the line.
local function statements(text)
  local out, current, depth, quote, i, n = {}, {}, 0, nil, 1, string.len(text)
  local line = 1
  local function flush()
    local s = trim(table.concat(current))
    if s ~= "" then out[#out + 1] = { text = s, line = line } end
    current = {}
  end
  while i <= n do
    local c = string.sub(text, i, i)
    if quote then
      current[#current + 1] = c
      if c == quote then quote = nil end
    elseif c == '"' or c == "'" then
      quote = c
      current[#current + 1] = c
    elseif c == "-" and string.sub(text, i + 1, i + 1) == "-" and depth == 0 then
      while i <= n and string.sub(text, i, i) ~= "\n" do i = i + 1 end
      i = i - 1
    elseif c == "(" then
      depth = depth + 1
      current[#current + 1] = c
    elseif c == ")" then
      depth = math.max(depth - 1, 0)
      current[#current + 1] = c
    elseif (c == "\n" or c == ";") and depth == 0 then
      flush()
      if c == "\n" then line = line + 1 end
    else
      current[#current + 1] = c
    end
    i = i + 1
  end
  if quote or depth > 0 then error("unclosed " .. (quote and "quote" or "parenthesis"), 0) end
  flush()
  return out
end

-- "Name(parameters)" or "Name": the name and the parameter text (nil without parentheses).
local function call(s)
  s = trim(s)
  local name, params = string.match(s, "^([%w_]+)%s*%((.*)%)$")
  if name then return name, trim(params) end
  if string.match(s, "^[%w_]+$") then return s, nil end
  error("'" .. s .. "' is not a name or a Name(parameters)", 0)
end

-- Splits "a with b until c or d" at the keywords (outside parentheses and quotes).
local function clauses(s)
  local parts, kinds = {}, {}
  local depth, quote, start, kind = 0, nil, 1, "head"
  local i, n = 1, string.len(s)
  while i <= n do
    local c = string.sub(s, i, i)
    if quote then
      if c == quote then quote = nil end
    elseif c == '"' or c == "'" then
      quote = c
    elseif c == "(" then depth = depth + 1
    elseif c == ")" then depth = depth - 1
    elseif depth == 0 and string.match(c, "%s") then
      local word = string.match(s, "^%s+(%a+)%s", i)
      if word == "with" or word == "until" or word == "or" or word == "and" then
        parts[#parts + 1] = trim(string.sub(s, start, i - 1))
        kinds[#kinds + 1] = kind
        kind = word
        local skip = string.match(s, "^%s+%a+%s+", i)
        start = i + string.len(skip)
        i = start - 1
      end
    end
    i = i + 1
  end
  parts[#parts + 1] = trim(string.sub(s, start))
  kinds[#kinds + 1] = kind
  return parts, kinds
end

local function unquote(s)
  s = trim(s)
  local q = string.match(s, '^"(.*)"$') or string.match(s, "^'(.*)'$")
  return q or s
end

local function actionValue(s)
  s = trim(s)
  return AI.ActionTypes[s] and tostring(AI.ActionTypes[s]) or s
end

-- The parser. Returns the instruction list {[1] = {Instruction = code, Params = {...}}, ...};
-- a text it cannot read gives an empty list (the reason is kept in AI.LastError).
function AI.ParseScript(id, text, strict)
  local list = {}
  local function emit(code, ...)
    list[#list + 1] = { Instruction = code, Params = { ... } }
    return #list
  end
  -- Indices in the list are 0-based for the interpreter.
  local function here() return #list end
  local open = {} -- open blocks: {kind, head, block}

  local function conditions(parts, kinds, first)
    local name, params = call(parts[1])
    emit(first, name, params)
    for k = 2, #parts do
      if kinds[k] ~= "and" then error("conditions join with 'and'", 0) end
      local n2, p2 = call(parts[k])
      emit(C.WITH, n2, p2)
    end
  end

  local function modifiers(parts, kinds, allowWith)
    local sawUntil = false
    for k = 2, #parts do
      local name, params = call(parts[k])
      if kinds[k] == "with" then
        if not allowWith or sawUntil then error("'with' comes before 'until'", 0) end
        emit(C.WITH, name, params)
      elseif kinds[k] == "until" then
        if sawUntil then error("one 'until' per behaviour; add rules with 'or'", 0) end
        sawUntil = true
        emit(C.UNTIL, name, params)
      elseif kinds[k] == "or" then
        if not sawUntil then error("'or' follows an 'until'", 0) end
        emit(C.OR, name, params)
      else
        error("unexpected '" .. kinds[k] .. "'", 0)
      end
    end
    return sawUntil
  end

  local ok, err = pcall(function()
    for _, st in ipairs(statements(text or "")) do
      local s = st.text
      local word, rest = string.match(s, "^(%a+)%s*(.*)$")
      if not word then error("line " .. st.line .. ": cannot read '" .. s .. "'", 0) end
      word = string.lower(word)
      local function fail(message) error("line " .. st.line .. ": " .. message, 0) end
      local r, e = pcall(function()
        if word == "sleep" then
          if not tonumber(rest) then fail("sleep takes seconds") end
          emit(C.SLEEP, rest)
        elseif word == "push" or word == "set" then
          local parts, kinds = clauses(rest)
          local name, params = call(parts[1])
          emit(word == "push" and C.PUSH_BEHAVIOR or C.SET_BEHAVIOR, name, params)
          modifiers(parts, kinds, true)
        elseif word == "run" then
          local parts, kinds = clauses(rest)
          local name, params = call(parts[1])
          emit(C.RUN_BEHAVIOR, name, params)
          modifiers(parts, kinds, false)
        elseif word == "action" or word == "actionint" then
          local body, seconds = string.match(rest, "^(.-)%s+wait%s*(.*)$")
          if body == nil then
            body = rest
            if string.match(rest, "^wait") then fail("an action names its type before 'wait'") end
          end
          local typeText, values = string.match(body, "^([^,]+),(.*)$")
          local code = word == "action" and C.RUN_ACTION or C.RUN_ACTION_INT
          if trim(body) == "" then fail("an action names its type") end
          if typeText then emit(code, actionValue(typeText), trim(values))
          else emit(code, actionValue(body)) end
          if seconds ~= nil then
            if trim(seconds) ~= "" then emit(C.WAIT, trim(seconds)) else emit(C.WAIT) end
          end
        elseif word == "wait" then
          fail("'wait' follows an action on the same line")
        elseif word == "animation" then
          local anim, duration = string.match(rest, "^([^,]+),(.*)$")
          if anim then emit(C.PLAY_ANIMATION, trim(anim), "," .. trim(duration))
          else emit(C.PLAY_ANIMATION, trim(rest)) end
        elseif word == "target" then
          local name = unquote(rest)
          local lower = string.lower(name)
          if lower == "closest enemy" then name = "Closest enemy"
          elseif lower == "closest friend" then name = "Closest friend"
          elseif lower == "closest player" then name = "Closest player" end
          if name == "" then fail("target names an object or 'closest enemy/friend/player'") end
          emit(C.SET_TARGET, name)
        elseif word == "dialog" then
          emit(C.SHOW_DIALOG, rest)
        elseif word == "lua" then
          emit(C.RUN_SCRIPT, rest)
        elseif word == "label" then
          if not string.match(rest, "^[%w_]+$") then fail("label takes a name") end
          emit(C.LABEL, rest)
        elseif word == "goto" then
          if not string.match(rest, "^[%w_]+$") then fail("goto takes a label name") end
          emit(C.GOTO, rest)
        elseif word == "jump" then
          if not tonumber(rest) then fail("jump takes an instruction number") end
          emit(C.JUMP, rest)
        elseif word == "finish" then
          emit(C.END)
        elseif word == "if" or word == "while" then
          local parts, kinds = clauses(rest)
          local head = here()
          conditions(parts, kinds, word == "if" and C.IF or C.WHILE)
          if word == "while" then emit(C.LABEL, "~loop") end -- the one step between condition and block
          local block = emit(C.BLOCK, "?")
          open[#open + 1] = { kind = word, head = head, block = block }
        elseif word == "on" then
          local parts, kinds = clauses(rest)
          for k = 1, #parts do
            if k > 1 and kinds[k] ~= "or" then fail("events join with 'or'") end
            emit(k == 1 and C.ON_EVENT or C.OR, parts[k])
          end
          local block = emit(C.BLOCK, "?")
          open[#open + 1] = { kind = "on", block = block }
        elseif word == "break" then
          local inLoop = false
          for k = 1, #open do if open[k].kind == "while" then inLoop = true end end
          if not inLoop then fail("'break' outside a loop") end
          emit(C.BREAK)
        elseif word == "return" then
          emit(C.RETURN)
        elseif word == "end" then
          local b = table.remove(open)
          if not b then fail("'end' without a block") end
          if b.kind == "on" then
            emit(C.RETURN)
          elseif b.kind == "while" then
            emit(C.END_BLOCK, tostring(b.head + 2))
          else
            emit(C.END_BLOCK, tostring(b.head + 2))
          end
          list[b.block].Params = { tostring(here()) }
        elseif word == "code" then
          local n, params = string.match(rest, "^(%-?%d+)%s*,?%s*(.*)$")
          if not n then fail("code takes a number") end
          if params ~= "" then emit(tonumber(n), params) else emit(tonumber(n)) end
        else
          fail("unknown statement '" .. word .. "'")
        end
      end)
      if not r then
        if strict then error(e, 0) end
        AI.LastError = e
      end
    end
    if #open > 0 then error("a block ('" .. open[#open].kind .. "') is not closed with 'end'", 0) end
  end)
  if not ok then
    AI.LastError = "AI script " .. tostring(id) .. ": " .. tostring(err)
    return {}
  end
  return list
end

-- A parameter crosses in pieces: script strings hold at most 32767 bytes.
function AI.SendParam(ai, text)
  local size = 16384
  ai.ScriptParam(string.sub(text, 1, size))
  local at = size + 1
  while at <= string.len(text) do
    ai.ScriptParamMore(string.sub(text, at, at + size - 1))
    at = at + size
  end
end

-- Called by the script behaviour with the character as "this": reads the text through the
-- controller, parses it and hands the list back one instruction and parameter at a time.
function AI.LoadScript(id)
  local ai = this.GetAI()
  local pieces, n = {}, 0
  while true do
    local piece = ai.ScriptSource(n)
    if piece == nil or piece == "" then break end
    pieces[#pieces + 1] = piece
    n = n + 1
  end
  local list = AI.ParseScript(id, table.concat(pieces), true)
  if type(list) ~= "table" then return 0 end
  local i = 1
  while true do
    local entry = list[i]
    if entry == nil then entry = list[tostring(i)] end
    if entry == nil then break end
    if type(entry) == "table" and tonumber(entry.Instruction) and entry.Params ~= nil then
      ai.ScriptInstruction(math.floor(tonumber(entry.Instruction)))
      if type(entry.Params) == "table" then
        local k = 1
        while entry.Params[k] ~= nil do
          AI.SendParam(ai, tostring(entry.Params[k]))
          k = k + 1
        end
      else
        AI.SendParam(ai, tostring(entry.Params))
      end
    end
    i = i + 1
  end
  return i - 1
end

-- Codes the behaviour does not execute itself (0, a lone UNTIL, 26 and above). A handler in
-- AI.Handlers[code] answers with the character as "this": true moves the script on, false keeps
-- it on that instruction (it asks again next step). Codes nobody handles move on.
function AI.Process(code)
  local handler = AI.Handlers[code]
  if handler == nil then return true end
  return handler(this) and true or false
end
