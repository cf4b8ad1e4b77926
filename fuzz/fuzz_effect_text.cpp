// Any bytes as effect text: the part before the first zero byte is the main text, each part
// after one is an include file, its name on its first line. The text is preprocessed and read;
// what is read keeps its lines (every text line leads back to a file and line, the functions
// text has the same line ends) and goes through the compiled container and back unchanged.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "platform/renderer/EffectContainer.h"
#include "platform/renderer/EffectText.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t end = input.find('\0');
  const std::string main = input.substr(0, end);
  std::map<std::string, std::string> files;
  while (end != std::string::npos) {
    const size_t start = end + 1;
    end = input.find('\0', start);
    const std::string part = input.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const size_t line = part.find('\n');
    files[part.substr(0, line)] = line == std::string::npos ? std::string() : part.substr(line + 1);
  }
  auto reader = [&files](const std::string& name, std::string& text) {
    auto it = files.find(name);
    if (it == files.end()) return false;
    text = it->second;
    return true;
  };
  tln::render::PreprocessedEffect pre;
  std::vector<tln::render::EffectError> errors;
  if (!tln::render::PreprocessEffect(main.data(), main.size(), "main.fx", reader, pre, errors)) {
    Check(errors.size() == 1 && pre.text.empty());
    return 0;
  }
  size_t lines = pre.origins.empty() ? 0 : 1;
  for (char c : pre.text) lines += c == '\n';
  Check(lines == pre.origins.size());
  for (const auto& o : pre.origins) Check(o.file < pre.files.size() && o.line > 0);
  tln::render::FxDescription description;
  std::string functions;
  if (!tln::render::ParseEffect(pre, description, functions, errors)) {
    Check(errors.size() == 1 && functions.empty());
    return 0;
  }
  Check(functions.size() == pre.text.size());
  for (size_t i = 0; i < functions.size(); ++i) Check((functions[i] == '\n') == (pre.text[i] == '\n'));
  tln::render::CompiledEffect compiled;
  compiled.sourceHash = tln::render::EffectHash(main.data(), main.size());
  compiled.description = description;
  const std::string bytes = tln::render::WriteEffectContainer(compiled);
  tln::render::CompiledEffect back;
  std::string line;
  Check(tln::render::ReadEffectContainer(bytes.data(), bytes.size(), "main.fx", back, line));
  Check(back == compiled);
  return 0;
}
