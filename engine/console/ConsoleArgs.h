#pragma once
// The argument parser handed to console handlers: the command line without its leading
// character, split into tokens at a separator (the console always passes a blank).

namespace tln {

class ConsoleArgs {
 public:
  static constexpr int kArgBufferSize = 1024;

  explicit ConsoleArgs(const char* text);
  // A zeroed buffer of that size.
  explicit ConsoleArgs(int capacity);
  ConsoleArgs(const ConsoleArgs& other);
  ConsoleArgs& operator=(const ConsoleArgs& other);
  ConsoleArgs& operator=(const char* text);
  ~ConsoleArgs();

  // Copies the text, growing the buffer when it is too small, and forgets the token count.
  void Assign(const char* text);
  const char* GetText() const { return m_text ? m_text : ""; }

  // The number of tokens, at least 1; counted once. Double quotes play no part here.
  int GetArgCount(char separator = ' ');
  // Token index into buffer (at most size - 1 bytes and a terminator); a token that starts
  // with a double quote runs to the next double quote. A missing token gives "".
  char* CopyArg(int index, char* buffer, int size, char separator = ' ') const;
  // CopyArg into a buffer of 1024 bytes per thread, overwritten by the next call.
  char* GetArg(int index, char separator = ' ') const;
  int GetArgInt(int index, char separator = ' ') const;
  float GetArgFloat(int index, char separator = ' ') const;

 private:
  char* m_text = nullptr;  // through the kernel allocator
  int m_capacity = 0;
  int m_count = 0;  // 0 until counted
};

}  // namespace tln
