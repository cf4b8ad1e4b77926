-- The sample game's default key bindings: the menu keys in the main menu, walking and running
-- in the game.
IMPULSES = GET_GLOBAL_OBJECT "IMPULSES"

IMPULSES:UnbindAll()

IMPULSES:BindKey1("GS_MAINMENU","KEY_ESCAPE","MenuBack")
IMPULSES:BindKey1("GS_MAINMENU","KEY_RETURN","MenuSelect")
IMPULSES:BindKey1("GS_GAME","KEY_ESCAPE","ShowMainMenu")
IMPULSES:BindKey1("GS_GAME","KEY_W","MoveForward")
IMPULSES:BindKey1("GS_GAME","KEY_S","MoveBackward")
IMPULSES:BindKey1("GS_GAME","KEY_A","StrafeLeft")
IMPULSES:BindKey1("GS_GAME","KEY_D","StrafeRight")
IMPULSES:BindKey2("GS_GAME","KEY_SHIFT","KEY_W","Run")
