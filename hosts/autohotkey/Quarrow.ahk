#Requires AutoHotkey v2.0
; A session of rezozaviverAdadARA.dll over DllCall: UTF-8 requests measured in bytes, every response
; released with node_quarrow_json_free, failures thrown as QuarrowError. It asks "version" first and
; refuses a library of another interface. Run by no test here (no AutoHotkey): see README.md.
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
        this.Session := 0
        this.Module := DllCall("LoadLibraryW", "Str", library, "Ptr")
        if !this.Module
            throw OSError(A_LastError, -1, "Cannot load " library)
        for name in ["open", "call", "free", "close"] {
            proc := DllCall("GetProcAddress", "Ptr", this.Module, "AStr", "node_quarrow_json_" name, "Ptr")
            if !proc {
                code := A_LastError
                this.Unload()
                throw OSError(code, -1, library " has no function node_quarrow_json_" name
                    " (not this library, or not its 64-bit build)")
            }
            this.%name%Proc := proc
        }
        session := 0
        code := DllCall(this.openProc, "Int64*", &session, "UInt")
        if code {
            this.Unload()
            throw QuarrowError(code, "Cannot open a session (" code ")")
        }
        this.Session := session
        ; Asked first: a library that speaks another interface is refused here rather than failing later.
        try
            answer := this.Call("version")
        catch QuarrowError as fault {
            this.Close(), this.Unload()
            throw QuarrowError(1306, library (fault.Code = 50 ? " predates the version operation"
                : " refused version: " fault.Message) "; this class speaks interface " Quarrow.Interface)
        }
        if answer.Get("interface", "") != Quarrow.Interface {
            this.Close(), this.Unload()
            throw QuarrowError(1306, library " speaks interface " answer.Get("interface", "(none)")
                "; this class speaks interface " Quarrow.Interface)
        }
        this.Version := answer["library"]
    }

    ; The interface of the library's JSON operations that this class speaks (docs/api.md, "version").
    static Interface := 1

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
        this.Unload()
    }

    Unload() {
        if this.Module {
            DllCall("FreeLibrary", "Ptr", this.Module)
            this.Module := 0
        }
    }
}

; The little JSON that the library speaks: objects (Map), arrays (Array), strings, integers, true,
; false and null. AutoHotkey's true and false are the numbers 1 and 0, which are written as numbers:
; write QuarrowJson.TrueValue, QuarrowJson.FalseValue and QuarrowJson.NullValue for the JSON words, as
; in Map("block", QuarrowJson.TrueValue). Read answers true and false as 1 and 0, and null as "".
class QuarrowJson {
    ; A JSON word that AutoHotkey has no value for.
    class Word {
        __New(text) {
            this.Text := text
        }
    }

    static TrueValue := QuarrowJson.Word("true")
    static FalseValue := QuarrowJson.Word("false")
    static NullValue := QuarrowJson.Word("null")

    ; How Write writes a character of a string: these, which JSON does not take as they are (every
    ; character below U+0020, the quote and the backslash), as their escapes; every other character as
    ; it is. The library's reader reads each escape back as its character (tests/codec, ahk_writer_test).
    ; escapes: begin
    static Escapes := Map(
        Chr(0x22), '\"', Chr(0x5C), '\\', Chr(0x08), '\b', Chr(0x0C), '\f', Chr(0x0A), '\n',
        Chr(0x0D), '\r', Chr(0x09), '\t', Chr(0x00), '\u0000', Chr(0x01), '\u0001', Chr(0x02), '\u0002',
        Chr(0x03), '\u0003', Chr(0x04), '\u0004', Chr(0x05), '\u0005', Chr(0x06), '\u0006',
        Chr(0x07), '\u0007', Chr(0x0B), '\u000B', Chr(0x0E), '\u000E', Chr(0x0F), '\u000F',
        Chr(0x10), '\u0010', Chr(0x11), '\u0011', Chr(0x12), '\u0012', Chr(0x13), '\u0013',
        Chr(0x14), '\u0014', Chr(0x15), '\u0015', Chr(0x16), '\u0016', Chr(0x17), '\u0017',
        Chr(0x18), '\u0018', Chr(0x19), '\u0019', Chr(0x1A), '\u001A', Chr(0x1B), '\u001B',
        Chr(0x1C), '\u001C', Chr(0x1D), '\u001D', Chr(0x1E), '\u001E', Chr(0x1F), '\u001F')
    ; escapes: end

    static Write(value) {
        if value is QuarrowJson.Word
            return value.Text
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
        text := ""
        loop parse String(value)
            text .= QuarrowJson.Escapes.Get(A_LoopField, A_LoopField)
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
