IMPULSES = GET_GLOBAL_OBJECT "IMPULSES"
IMPULSES:BindKey1("GS_GAME","KEY_W","IM_BEFORE")
function fail() error("half way") end
fail()
IMPULSES:BindKey1("GS_GAME","KEY_E","IM_AFTER")
