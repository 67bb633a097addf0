#Requires AutoHotkey v2.0
; CapsLock becomes Escape on keyboard 1; every other captured stroke passes on unchanged.
; Untested: see README.md.
#Include Quarrow.ahk

q := Quarrow()
q.Call("set_filter", Map("kind", "keyboard", "filter", 0xFFFF))
loop {
    device := q.Call("wait", Map("timeout", 50))["device"]
    if !device
        continue
    strokes := q.Call("receive", Map("device", device, "limit", 64))["strokes"]
    for stroke in strokes
        if device = 1 && stroke["code"] = 58  ; CapsLock
            stroke["code"] := 1                ; Escape
    if strokes.Length
        q.Call("send", Map("device", device, "strokes", strokes))
}
