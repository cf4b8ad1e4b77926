#pragma once
// The drawing the console window needs of the layers above it: the interface's fonts and the
// application's flat 2D text and rectangles. The application's wiring installs it when one is
// built; with none installed the console draws no text and no rectangle.

namespace tln {

struct ConsoleDrawing {
  // Whether text can be drawn now: an application to draw through and a current font.
  bool (*canDrawText)();
  // A text in cells of cellWidth x cellHeight pixels, with the current font.
  void (*drawText)(float x, float y, unsigned colour, const char* text, int flags, float cellWidth,
                   float cellHeight);
  // A flat rectangle with texture coordinates at its corners.
  void (*drawRect)(float left, float top, float u0, float v0, float right, float bottom, float u1, float v1,
                   unsigned colour);
  // Makes the named face at that size the current font.
  void (*selectFont)(const char* faceName, float size);
};

// The table must outlive its use; null removes it.
void SetConsoleDrawing(const ConsoleDrawing* drawing);

}  // namespace tln
