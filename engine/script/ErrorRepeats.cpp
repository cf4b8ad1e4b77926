/*
 * Thins out repeated script failures before they reach the kernel's log. LogScriptFailure asks one
 * process-wide gate which lines are due for a failure and writes just those, while the site's
 * entry in m_sites goes from whole texts to counts. Counts leave the gate only on a further
 * failure or a flush, so FlushScriptFailures has to come after the last failure for none to be
 * lost.
 */
#include "engine/script/ErrorRepeats.h"

#include <chrono>
#include <utility>

#include "engine/core/Log.h"

namespace tln {

ErrorRepeats::Line ErrorRepeats::CountLine(Site& site, uint64_t nowMs) {
  const uint64_t seconds = (nowMs - site.lastLineMs) / 1000;
  Line out{site.source, site.line, site.kind,
           "Repeated " + std::to_string(site.repeats) + " more times in the last " + std::to_string(seconds) +
               " s: " + site.lastText};
  site.repeats = 0;
  site.lastLineMs = nowMs;
  return out;
}

std::vector<ErrorRepeats::Line> ErrorRepeats::Occur(const char* source, unsigned line, unsigned kind,
                                                    const std::string& text, uint64_t nowMs) {
  std::vector<Line> out;
  // Only the first line of text is in the key, so errors that differ further down share a site.
  std::string key = std::string(source ? source : "") + ":" + std::to_string(line) + ":" +
                    text.substr(0, text.find('\n'));
  auto it = m_sites.find(key);
  if (it == m_sites.end()) {
    // Bounded: a flood of distinct sites gives out what it counted and starts again.
    if (m_sites.size() >= kMaxSites) out = Flush(nowMs);
    Site fresh;
    // The pointer itself is kept, so source must stay valid as long as the site is remembered.
    fresh.source = source;
    fresh.line = line;
    fresh.kind = kind;
    it = m_sites.emplace(std::move(key), std::move(fresh)).first;
  }
  Site& site = it->second;
  if (site.whole < kWholeLines) {
    ++site.whole;
    site.lastLineMs = nowMs;
    out.push_back(Line{source, line, kind, text});
    return out;
  }
  ++site.repeats;
  site.lastText = text;
  // With whole lines at 0, 10 and 20 ms, a failure at 30 ms is only counted, and one at 10020 ms
  // gives "Repeated 2 more times in the last 10 s".
  if (nowMs - site.lastLineMs >= kPeriodMs) out.push_back(CountLine(site, nowMs));
  return out;
}

std::vector<ErrorRepeats::Line> ErrorRepeats::Flush(uint64_t nowMs) {
  std::vector<Line> out;
  for (auto& [key, site] : m_sites) {
    if (site.repeats > 0) out.push_back(CountLine(site, nowMs));
  }
  m_sites.clear();
  return out;
}

namespace {

// Made at the first failure, which may come while static initialisers run.
ErrorRepeats& Gate() {
  static ErrorRepeats* gate = new ErrorRepeats();  // never destroyed: failures may come at exit
  return *gate;
}

uint64_t NowMs() {
  // A steady clock never runs backwards, so the unsigned time differences cannot wrap.
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

void Write(const std::vector<ErrorRepeats::Line>& lines) {
  for (const ErrorRepeats::Line& l : lines) KernelLog(l.source, l.line, l.text.c_str(), l.kind);
}

}  // namespace

void LogScriptFailure(const char* source, unsigned line, const CStr& text, unsigned kind) {
  Write(Gate().Occur(source, line, kind, std::string(text.c_str() ? text.c_str() : ""), NowMs()));
}

void FlushScriptFailures() { Write(Gate().Flush(NowMs())); }

}  // namespace tln
