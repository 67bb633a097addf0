#Requires AutoHotkey v2.0
; A session of rezozaviverAdadARA.dll over DllCall: UTF-8 requests measured in bytes, every response
; released with node_quarrow_json_free, failures thrown as QuarrowError. Untested: see README.md.
;
;   q := Quarrow()                       ; the DLL beside the script, by its absolute path
;   q.Call("set_filter", Map("kind", "keyboard", "filter", 3))
;   device := q.Call("wait", Map("timeout", 50))["device"]
;   q.SetRules(FileRead("rules.json", "UTF-8"))   ; rules that the library applies itself

class QuarrowError extends Error {
    __New(code, message) {
        super.__New(message)
        this.Code := code
    }
}

class Quarrow {
    __New(library := A_ScriptDir "\rezozaviverAdadARA.dll") {
        ; An absolute path only: a bare name would be searched for along PATH.
        if !RegExMatch(library, "^[A-Za-z]:\\|^\\\\")
            throw ValueError("The library must be an absolute path: " library)
        this.Module := DllCall("LoadLibraryW", "Str", library, "Ptr")
        if !this.Module
            throw OSError(A_LastError, -1, "Cannot load " library)
        for name in ["open", "call", "free", "close"]
            this.%name%Proc := DllCall("GetProcAddress", "Ptr", this.Module, "AStr", "node_quarrow_json_" name, "Ptr")
        session := 0
        code := DllCall(this.openProc, "Int64*", &session, "UInt")
        if code
            throw QuarrowError(code, "Cannot open a session (" code ")")
        this.Session := session
    }

    ; Runs one operation; answers its result as a Map, or throws the failure. Operations that report
    ; capture-layer failures through "last_error" answer neutral values: ask Call("last_error").
    Call(operation, arguments := Map()) {
        return this.CallText(QuarrowJson.Write(Map("operation", operation, "arguments", arguments)))
    }

    ; Runs one request given as its JSON text.
    CallText(text) {
        request := Buffer(StrPut(text, "UTF-8"))
        length := StrPut(text, request, "UTF-8") - 1  ; bytes, without the NUL
        response := DllCall(this.callProc, "Int64", this.Session, "Ptr", request, "UInt", length, "Ptr")
        if !response
            throw QuarrowError(8, "The library produced no response")
        answer := StrGet(response, "UTF-8")
        DllCall(this.freeProc, "Ptr", response)
        parsed := QuarrowJson.Read(answer)
        if !parsed["ok"]
            throw QuarrowError(parsed["code"], parsed["message"])
        return parsed["result"]
    }

    ; Sets rules that the library's capture thread applies itself (docs/rules.md), so that a remapped
    ; key never waits for this script. `rules` is the JSON text of a rules document (plain JSON: the
    ; library takes no comments) or a Map. Answers the warnings, an Array of texts. A refused document
    ; throws QuarrowError 87 whose message starts with the JSON pointer of the fault
    ; ("/devices/0/layers/base/CapsLock: unknown key ..."), and the rules in effect stay.
    SetRules(rules) {
        text := rules is Map ? QuarrowJson.Write(rules) : rules
        result := this.CallText('{"operation":"set_rules","arguments":{"rules":' text '}}')
        this.ThrowLastError()
        return result["warnings"]
    }

    ; Clears the rules; every key they hold down is released first.
    ClearRules() {
        this.Call("clear_rules")
        this.ThrowLastError()
    }

    ; The window in front as the rules' conditions see it (docs/api.md, "foreground_window"): a Map with
    ; "window", "process", "focus" (a Map of "exe", "path", "class", "title", or "" for none), "store_app",
    ; "error" and "rules".
    ForegroundWindow() {
        return this.Call("foreground_window")
    }

    ; Throws the failure that the previous capture-layer operation recorded, if any.
    ThrowLastError() {
        last := this.Call("last_error")
        if last["code"]
            throw QuarrowError(last["code"], last["message"])
    }

    Close() {
        if this.Session {
            DllCall(this.closeProc, "Int64", this.Session, "UInt")
            this.Session := 0
        }
    }

    __Delete() {
        this.Close()
        if this.Module
            DllCall("FreeLibrary", "Ptr", this.Module)
    }
}

; The little JSON that the library speaks: objects (Map), arrays (Array), strings, integers, true,
; false (1 and 0) and null ("").
class QuarrowJson {
    static Write(value) {
        if value is Map {
            parts := []
            for key, item in value
                parts.Push(QuarrowJson.Write(String(key)) ":" QuarrowJson.Write(item))
            return "{" QuarrowJson.Join(parts) "}"
        }
        if value is Array {
            parts := []
            for item in value
                parts.Push(QuarrowJson.Write(item))
            return "[" QuarrowJson.Join(parts) "]"
        }
        if value is Number
            return String(value)
        text := StrReplace(StrReplace(value, "\", "\\"), '"', '\"')
        text := StrReplace(StrReplace(StrReplace(text, "`n", "\n"), "`r", "\r"), "`t", "\t")
        return '"' text '"'
    }

    static Join(parts) {
        text := ""
        for index, part in parts
            text .= (index > 1 ? "," : "") part
        return text
    }

    static Read(text) {
        position := 1
        value := QuarrowJson.Value(text, &position)
        return value
    }

    static Value(text, &position) {
        QuarrowJson.Skip(text, &position)
        c := SubStr(text, position, 1)
        if c = "{" {
            result := Map(), position++
            QuarrowJson.Skip(text, &position)
            if SubStr(text, position, 1) = "}" {
                position++
                return result
            }
            loop {
                key := QuarrowJson.Value(text, &position)
                QuarrowJson.Skip(text, &position), position++  ; the colon
                result[key] := QuarrowJson.Value(text, &position)
                QuarrowJson.Skip(text, &position)
                if SubStr(text, position++, 1) = "}"
                    return result
            }
        }
        if c = "[" {
            result := [], position++
            QuarrowJson.Skip(text, &position)
            if SubStr(text, position, 1) = "]" {
                position++
                return result
            }
            loop {
                result.Push(QuarrowJson.Value(text, &position))
                QuarrowJson.Skip(text, &position)
                if SubStr(text, position++, 1) = "]"
                    return result
            }
        }
        if c = '"' {
            result := "", position++
            loop {
                c := SubStr(text, position++, 1)
                if c = '"'
                    return result
                if c = "\" {
                    e := SubStr(text, position++, 1)
                    if e = "u"
                        result .= Chr(Integer("0x" SubStr(text, position, 4))), position += 4
                    else
                        result .= Map("n", "`n", "r", "`r", "t", "`t", "b", "`b", "f", "`f").Get(e, e)
                } else
                    result .= c
            }
        }
        if RegExMatch(text, "-?\d+", &number, position) && number.Pos = position {
            position += number.Len
            return Integer(number[0])
        }
        for word, meaning in Map("true", 1, "false", 0, "null", "")
            if SubStr(text, position, StrLen(word)) == word {
                position += StrLen(word)
                return meaning
            }
        throw ValueError("Unexpected JSON at " position)
    }

    static Skip(text, &position) {
        while InStr(" `t`r`n", SubStr(text, position, 1)) && position <= StrLen(text)
            position++
    }
}
