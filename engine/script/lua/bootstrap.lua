-- Start-up definitions of the Lua bridge. Runs once, right after the natives are registered, and
-- builds the metatables through which engine objects, vectors, structs and arrays look like Lua
-- tables. The natives are taken as upvalues here, so a script that replaces a global of the same
-- name does not change how the metatables behave.

local rawget, rawset, type, pairs, tostring = rawget, rawset, type, pairs, tostring
local G = _G

local _setAttribArr, _getAttribArrSize, _getAttribArr = _setAttribArr, _getAttribArrSize, _getAttribArr
local _setStruct, _getStruct, _Struct, _gcStruct = _setStruct, _getStruct, _Struct, _gcStruct
local _log, _gc = _log, _gc
local _objectIndex, _objectNewIndex = _objectIndex, _objectNewIndex
local _vectorIndex, _vectorNewIndex = _vectorIndex, _vectorNewIndex

local function context()
    return rawget(G, "this")
end

-- Objects, and the globals table once the script kernel stands behind it. The natives tell
-- attributes (read and written in place), functions (a closure that calls the function on the
-- object), ordinary globals, members of a run's context and the per-object locals table "_L"
-- apart; a name that is none of these reads as nil and is not stored.
__KeystoneMetatable = {
    __index = _objectIndex,
    __newindex = _objectNewIndex,
}

-- A bare name that is a function of a run's context: a closure that finds it on the context
-- when called.
function __KeystoneContextFunction(k)
    return function(...)
        return context()[k](...)
    end
end

__ObjectGC = {
    __gc = function(u)
        _gc(u)
    end,
}

-- Attribute arrays: element i of the attribute is index i (from 0); size() gives the count.
__KeystoneAttribArrayMetatable = {
    __index = function(t, k)
        local tid, ptr, id = rawget(t, "__type_id"), rawget(t, "__ptr"), rawget(t, "__varId")
        if k == "size" then
            return function()
                return _getAttribArrSize(tid, ptr, id)
            end
        end
        return _getAttribArr(tid, ptr, id, k)
    end,
    __newindex = function(t, k, v)
        _setAttribArr(rawget(t, "__type_id"), rawget(t, "__ptr"), rawget(t, "__varId"), k, v)
    end,
}

-- Arrays returned by script functions: values at 0 .. size() - 1.
__KeystoneArrayMetatable = {
    __index = function(t, k)
        if k == "size" then
            return function()
                return rawget(t, "__size")
            end
        end
        return rawget(t, k)
    end,
    __newindex = function(t, k, v)
        rawset(t, k, v)
    end,
}

if _getStruct then
    __KeystoneStructMetatable = {
        __index = function(t, k)
            return _getStruct(rawget(t, "__ptr"), k)
        end,
        __newindex = function(t, k, v)
            _setStruct(rawget(t, "__ptr"), k, v)
        end,
    }

    function __addStructValue(s, t)
        if rawget(t, "__type_hint") ~= nil then
            return
        end
        for k, v in pairs(t) do
            if type(v) == "table" and rawget(v, "__type_hint") == nil then
                local member = Struct()
                __addStructValue(member, v)
                s[k] = member
            else
                s[k] = v
            end
        end
    end

    function StructFromTable(t)
        if t == nil then
            return Struct()
        end
        if type(t) == "table" and rawget(t, "__type_hint") == nil then
            local s = Struct()
            __addStructValue(s, t)
            return s
        end
        _log("error creating struct")
        return _Struct()
    end
end

__StructDestructor = {
    __gc = function(u)
        _gcStruct(u)
    end,
}

-- Vectors. A live vector is a view of floats inside an object (it has __ptr); a detached one
-- holds x, y, z, w itself. Arithmetic always gives a detached vector of 4; a component that a
-- vector does not have counts as 0.
local function comp(v, name)
    local c = v[name]
    if type(c) ~= "number" then
        return 0
    end
    return c
end

local function hasX(v)
    return type(v) == "table" and v.x ~= nil
end

local function arith(op)
    return function(a, b)
        if type(a) == "number" then
            return Vector4(op(a, comp(b, "x")), op(a, comp(b, "y")), op(a, comp(b, "z")), op(a, comp(b, "w")))
        elseif type(b) == "number" then
            return Vector4(op(comp(a, "x"), b), op(comp(a, "y"), b), op(comp(a, "z"), b), op(comp(a, "w"), b))
        elseif hasX(a) and hasX(b) then
            return Vector4(op(comp(a, "x"), comp(b, "x")), op(comp(a, "y"), comp(b, "y")),
                op(comp(a, "z"), comp(b, "z")), op(comp(a, "w"), comp(b, "w")))
        elseif hasX(a) then
            return a
        end
        return b
    end
end

local function compare(rel)
    return function(a, b)
        if type(a) == "number" then
            return rel(a, comp(b, "x")) and rel(a, comp(b, "y")) and rel(a, comp(b, "z")) and rel(a, comp(b, "w"))
        elseif type(b) == "number" then
            return rel(comp(a, "x"), b) and rel(comp(a, "y"), b) and rel(comp(a, "z"), b) and rel(comp(a, "w"), b)
        elseif hasX(a) and hasX(b) then
            return rel(comp(a, "x"), comp(b, "x")) and rel(comp(a, "y"), comp(b, "y"))
                and rel(comp(a, "z"), comp(b, "z")) and rel(comp(a, "w"), comp(b, "w"))
        end
        return false
    end
end

__KeystoneVectorMetatable = {
    __index = _vectorIndex,
    __newindex = _vectorNewIndex,
    __add = arith(function(a, b) return a + b end),
    __sub = arith(function(a, b) return a - b end),
    __mul = arith(function(a, b) return a * b end),
    __div = arith(function(a, b) return a / b end),
    __pow = function(a, b)
        if type(b) == "number" then
            return Vector4(comp(a, "x") ^ b, comp(a, "y") ^ b, comp(a, "z") ^ b, comp(a, "w") ^ b)
        end
        return a
    end,
    __unm = function(a)
        return Vector4(-comp(a, "x"), -comp(a, "y"), -comp(a, "z"), -comp(a, "w"))
    end,
    __eq = compare(function(a, b) return a == b end),
    __lt = compare(function(a, b) return a < b end),
    __le = compare(function(a, b) return a <= b end),
}
