#Requires AutoHotkey v2.0
; Sets the rules of a file (rules.json beside the script, or the file given as the first argument) and
; keeps them in effect until the script ends. The library's capture thread applies them itself, so this
; script only waits; on its way out it clears them, which releases every key they hold down.
; Untested: see README.md.
#Include Quarrow.ahk
Persistent

file := A_Args.Length ? A_Args[1] : A_ScriptDir "\rules.json"
q := Quarrow()
try {
    warnings := q.SetRules(FileRead(file, "UTF-8"))
} catch QuarrowError as fault {
    ; 87: the message starts with the JSON pointer of the fault in the file.
    MsgBox("The rules of " file " were refused:`n" fault.Message, "Quarrow", "Iconx")
    ExitApp(1)
}
for warning in warnings
    OutputDebug("quarrow rules: " warning)
TrayTip("Rules of " file " in effect (" warnings.Length " warnings)", "Quarrow")
OnExit((*) => q.ClearRules())
