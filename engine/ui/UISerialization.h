#pragma once
// The layout files of the interface: dialogs, panels and screens are "Prefabs" files whose
// "Node" elements are windows (see Wnd::LoadFromXml), plus the text forms of the values the
// window element carries.
#include <cstdint>
#include <vector>

#include "core/stringtln.h"
#include "engine/ui/UIRect.h"

namespace tln::cmn {
class XmlNode;
}

namespace tln::ui {

class Wnd;

// The dialog window of the file (the first "Node" under "Prefabs"), created by its class and
// read, not attached to any parent; null (logged) when the file cannot be read, names no
// window class or its tree fails to load.
Wnd* LoadDialog(const CStr& path);
// Reads the file's dialog element into an existing window (a class outside the window's
// class chain only warns); false (logged) when the file cannot be read, names no class or
// the load fails.
bool LoadExistingDialog(Wnd* window, const CStr& path);

// A non-empty attribute read as hexadecimal into out (huge values saturate); false, out
// unchanged, when missing or empty.
bool ReadXmlHex(uint32_t* out, cmn::XmlNode* node, const char* name);
// "x y width height"; what is missing reads as 0.
void ParseRect4(UIRect* out, const CStr& text);
void ParsePoint2(float out[2], const char* text);
void FormatRect4(CStr* out, const UIRect& rect);
void FormatPoint2(CStr* out, const float point[2]);
// Each value "%.3f", one space between.
void FormatFloatList(CStr* out, const std::vector<float>& values);
// Every number in the text, whatever separates them ("1,-2.5;3" gives 1, -2.5, 3).
void ParseFloatList(const CStr& text, std::vector<float>* out);
// The same for integers, where '-' separates too.
void ParseIntList(const CStr& text, std::vector<int>* out);

}  // namespace tln::ui
