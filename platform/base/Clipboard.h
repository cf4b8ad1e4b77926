#pragma once
// Text clipboard. Without a desktop clipboard it keeps the text in the process.
#include <string>

namespace tln::clipboard {

// False when the clipboard cannot be opened (never for the in-process clipboard).
bool Open();
void Close();
// The text, or false when there is none.
bool GetText(std::string& out);
// Empties the clipboard.
bool Empty();
// Places the text (the clipboard must be open and emptied).
bool SetText(const char* text);

}  // namespace tln::clipboard
