-- The sample game's default key bindings: the menu keys in the main menu; in the game walking
-- and running, the pointer's moves, selection and action on the map, and the two pauses.
IMPULSES = GET_GLOBAL_OBJECT "IMPULSES"

IMPULSES:UnbindAll()

IMPULSES:BindKey1("GS_MAINMENU","KEY_ESCAPE","MenuBack")
IMPULSES:BindKey1("GS_MAINMENU","KEY_RETURN","MenuSelect")
IMPULSES:BindKey1("GS_GAME","KEY_ESCAPE","ShowMainMenu")
IMPULSES:BindKey1("GS_GAME","KEY_W","IM_FWD")
IMPULSES:BindKey1("GS_GAME","KEY_S","IM_BK")
IMPULSES:BindKey1("GS_GAME","KEY_A","IM_LEFT")
IMPULSES:BindKey1("GS_GAME","KEY_D","IM_RIGHT")
IMPULSES:BindKey2("GS_GAME","KEY_SHIFT","KEY_W","IM_RUN")
IMPULSES:BindKey1("GS_GAME","KEY_MOUSE_MOVE","IM_GAME_MS_MOVE")
IMPULSES:BindKey1("GS_GAME","KEY_LBUTTON","IM_GAME_SELECT")
IMPULSES:BindKey1("GS_GAME","KEY_RBUTTON","IM_GAME_ACTION")
IMPULSES:BindKey1("GS_GAME","KEY_P","IM_PAUSE")
IMPULSES:BindKey1("GS_GAME","KEY_PAUSE","IM_PLAYER_PAUSE")
