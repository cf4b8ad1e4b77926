#pragma once
// The program entry's steps over the game's application.
#include "core/stringtln.h"

namespace game {

class CTalon3d;

// The PhysX message box's text around the driver page's address.
inline constexpr const char* kPhysXMessageHead = "You haven't install NVidia PhysX drivers, please download it from ";
inline constexpr const char* kPhysXMessageTail =
    " or just install Nvidia Latest video if your have NVidia Graphics Adapter drivers and run game.Thank you.";

// Pre-initialises app on "Corvex.log" and "data\\config.cfg", initialises it with "config.cfg",
// switches the display mode, posts the start-up command (event 53), runs the frame loop and
// shuts down. 0 when pre-initialisation fails, its result (1) when initialisation fails, else
// the loop's.
int RunGame(CTalon3d& app, const CStr& commandLine);

// The text of the message an initialisation failure shows: the PhysX one when the application
// holds a renderer but no physics engine, else empty.
CStr InitFailureMessage(const CTalon3d& app);

// A message box without owner, OK only: here a log line and a line on standard error.
void ShowMessageBox(const CStr& caption, const CStr& text);

}  // namespace game
