#pragma once
// The test process's one OpenGL 3.3 core context: made on first use through SDL's off-screen
// video driver (Mesa's llvmpipe), current from then on and kept until the process ends.
// A test that draws starts with TLN_REQUIRE_GL_CONTEXT(), which skips it with SDL's reason
// when no context can be made.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace tln_test {

// Null, with the reason in *why, when no context can be made; the same context on every call.
inline SDL_GLContext GlContext(std::string* why) {
  struct Made {
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    std::string error;
  };
  static const Made made = [] {
    Made m;
    // Parallel test programs share the machine: fewer rasteriser threads each, unless the
    // run asks for its own number.
    setenv("LP_NUM_THREADS", "2", 0);
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
      m.error = SDL_GetError();
      return m;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    m.window = SDL_CreateWindow("gl tests", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!m.window) {
      m.error = SDL_GetError();
      return m;
    }
    m.context = SDL_GL_CreateContext(m.window);
    if (!m.context) m.error = SDL_GetError();
    return m;
  }();
  if (!made.context && why) *why = "no OpenGL 3.3 core context: " + made.error;
  return made.context;
}

}  // namespace tln_test

#define TLN_REQUIRE_GL_CONTEXT()                              \
  do {                                                        \
    std::string tln_gl_why_;                                  \
    if (!tln_test::GlContext(&tln_gl_why_)) GTEST_SKIP() << tln_gl_why_; \
  } while (0)
