// The sound project "SoundBuild/sound.xml" and its tables, and the cues: AddSound loads the
// waves a cue can use, Play chooses the next variation, track and wave and starts it,
// ReleaseCue and Unload free loaded sounds again.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/ref_ptr.h"
#include "file/IFileServer.h"
#include "file/Xml.h"
#include "platform/bass/bass.h"
#include "plugins/sonvox/Sonvox.h"

namespace snd {

namespace {

// Cue and wave ids keep a table index in each of their two low bytes.
constexpr size_t kIdRange = 256;

using Node = tln::cmn::XmlNode;
using NodeRef = ref_ptr<Node>;

// Turns a level in hundredths of a decibel into a linear amplitude factor: 0 gives 1.0, -600 is -6
// dB and gives about 0.5, -2000 is -20 dB and gives 0.1. Levels above 0 amplify.
float Gain(float hundredthsOfDb) { return std::pow(10.0f, hundredthsOfDb * 0.01f / 20.0f); }

// Compares without regard to case. An absent attribute or a word in neither list leaves the value
// the caller passed in.
bool IsTrueWord(const char* text, bool current) {
  static constexpr const char* kTrue[] = {"true", "1", "yes", "yeah", "yep"};
  static constexpr const char* kFalse[] = {"false", "0", "no", "nope", "none"};
  if (!text) return current;
  for (const char* w : kTrue) {
    if (strcasecmp(text, w) == 0) return true;
  }
  for (const char* w : kFalse) {
    if (strcasecmp(text, w) == 0) return false;
  }
  return current;
}

// An absent attribute gives the fixed default.
int IntAttr(Node* node, const char* name, int fallback) {
  const char* text = node->GetAttribute(name);
  // The fallback is for an absent attribute only. Text that does not start with a number reads as
  // 0, and "12abc" reads as 12.
  return text ? static_cast<int>(std::strtol(text, nullptr, 10)) : fallback;
}
float FloatAttr(Node* node, const char* name, float fallback) {
  const char* text = node->GetAttribute(name);
  // Follows the same rule as IntAttr: a present attribute that is not a number gives 0, not the
  // fallback.
  return text ? static_cast<float>(std::strtod(text, nullptr)) : fallback;
}
CStr TextAttr(Node* node, const char* name) {
  const char* text = node->GetAttribute(name);
  return CStr(text ? text : "");
}

// Calls body for the first child of that name and each next sibling of the same name.
template <class Body>
void EachChild(tln::cmn::XmlFile& xml, Node* parent, const char* name, Body body) {
  // A single node serves as the cursor for all the children and is overwritten by each
  // NextSibling, so the body must not keep the pointer it gets. Nested calls each make a cursor of
  // their own and do not disturb the outer walk.
  NodeRef child(xml.CreateNode(0, nullptr));
  if (!child) return;
  for (bool more = parent->FirstChild(child.get(), name); more; more = child->NextSibling(child.get(), name)) {
    body(child.get());
  }
}

// Holds the file name by reference, so a Reader must not outlive the string it was made from.
struct Reader {
  const CStr& file;
  LogCallback log;
  void Drop(const CStr& what) const {
    if (log) log(file + ": " + what + ", dropped");
  }
};

// The comparison is exact, case included. An unknown or empty name gives 0, so such a sound
// belongs to the first category; the index is not proof that any category exists, which is why
// Play checks the group again.
int FindCategory(const CStr& name) {
  const Vec<SoundCategory>& categories = Project().categories;
  for (size_t i = 0; i < categories.size(); ++i) {
    if (categories[i].name == name) return static_cast<int>(i);
  }
  return 0;
}

CStr Lower(const CStr& text) {
  // ToLower changes the string in place, so it works on a copy and leaves the table's names as
  // written.
  CStr out(text);
  out.ToLower();
  return out;
}

// Ignores case, and the first of several cues with equal names wins.
int FindCueInBank(const SoundBank& bank, const CStr& name) {
  const CStr wanted = Lower(name);
  for (size_t i = 0; i < bank.cues.size(); ++i) {
    if (Lower(bank.cues[i].name) == wanted) return static_cast<int>(i);
  }
  return -1;
}

// Needs the wave banks to be read already, since each entry is checked against them. LoadCueWaves,
// Play and ReleaseCue index the tables with these numbers unchecked and rely on that test.
void ReadSound(tln::cmn::XmlFile& xml, Node* node, const Reader& reader, SoundBank& bank) {
  SoundInfo sound;
  sound.name = TextAttr(node, "name");
  sound.volume = Gain(FloatAttr(node, "volume", 0.0f));
  sound.category = FindCategory(TextAttr(node, "category"));
  const CStr rpc = TextAttr(node, "rpc_entry");
  // Only these two exact words select 3D or music; anything else, an absent attribute included, is
  // a 2D sound.
  sound.kind = rpc == CStr("Game3dSound") ? kSound3D : rpc == CStr("GameMusic") ? kMusic : kSound2D;
  const Vec<WaveBank>& waveBanks = Project().waveBanks;
  EachChild(xml, node, "Track", [&](Node* t) {
    SoundTrack track;
    track.volume = Gain(FloatAttr(t, "volume", 0.0f));
    NodeRef event(xml.CreateNode(0, nullptr));
    // Only the first PlayWaveEvent of a track is read, and its loop count applies to all of its
    // wave entries.
    if (event && t->FirstChild(event.get(), "PlayWaveEvent")) {
      const int loopCount = IntAttr(event.get(), "loop_count", 0);
      EachChild(xml, event.get(), "WaveEntry", [&](Node* e) {
        WaveEntry entry;
        // The default of -1 makes an entry with a missing index fail the range test below and be
        // dropped.
        entry.waveBank = IntAttr(e, "bank_index", -1);
        entry.wave = IntAttr(e, "entry_index", -1);
        entry.loopCount = loopCount;
        entry.weightMin = FloatAttr(e, "weight_min", 1.0f);
        entry.weight = FloatAttr(e, "weight", 1.0f);
        if (entry.waveBank < 0 || static_cast<size_t>(entry.waveBank) >= waveBanks.size() || entry.wave < 0 ||
            static_cast<size_t>(entry.wave) >= waveBanks[static_cast<size_t>(entry.waveBank)].waves.size()) {
          reader.Drop(CStr("WaveEntry bank_index ") + CStr(entry.waveBank) + " entry_index " + CStr(entry.wave) +
                      " of Sound \"" + sound.name + "\" names no wave");
          return;
        }
        track.entries.push_back(entry);
      });
    }
    // A track that ended up without entries is kept as well; Play answers -1 when its turn comes.
    sound.tracks.push_back(track);
  });
  // Added even when it has no tracks: cues name sounds by their position in the bank, so leaving
  // one out would shift all that follow.
  bank.sounds.push_back(sound);
}

void ReadCue(tln::cmn::XmlFile& xml, Node* node, const Reader& reader, SoundBank& bank) {
  // A cue id has one byte for the cue's index, so 255 is the highest that fits. Only later cues
  // are dropped, which leaves the indexes of the earlier ones as they are.
  if (bank.cues.size() >= kIdRange) {
    reader.Drop(CStr("Cue \"") + TextAttr(node, "name") + "\" beyond the 256th of SoundBank \"" + bank.name + "\"");
    return;
  }
  SoundCue cue;
  cue.name = TextAttr(node, "name");
  NodeRef variation(xml.CreateNode(0, nullptr));
  if (variation && node->FirstChild(variation.get(), "Variation")) {
    cue.newVariationOnLoop = IsTrueWord(variation->GetAttribute("new_variation_on_loop"), false);
  }
  EachChild(xml, node, "SoundEntry", [&](Node* e) {
    CueVariation v;
    v.sound = IntAttr(e, "index", -1);
    v.weightMin = FloatAttr(e, "weight_min", 1.0f);
    v.weightMax = FloatAttr(e, "weight_max", 1.0f);
    // Variations that pass can be used as indexes into bank.sounds without another test, as long
    // as the bank's sounds are not removed.
    if (v.sound < 0 || static_cast<size_t>(v.sound) >= bank.sounds.size()) {
      reader.Drop(CStr("SoundEntry index ") + CStr(v.sound) + " of Cue \"" + cue.name + "\" names no Sound of its bank");
      return;
    }
    cue.variations.push_back(v);
  });
  bank.cues.push_back(cue);
}

}  // namespace

SoundProject& Project() {
  // Empty again once the manager has gone, so that unloading the library frees nothing.
  static SoundProject project;
  return project;
}

CStr OggName(const CStr& name) {
  const int n = name.Length();
  // Tests only for a dot in the fourth place from the end. "a.flac" has an 'l' there and becomes
  // "a.flac.ogg", while "a.ogg" comes out unchanged. The length test keeps the index from going
  // below 0.
  if (n >= 4 && name.c_str()[n - 4] == '.') return CStr(name.c_str(), n - 4) + ".ogg";
  return name + ".ogg";
}

bool LoadSoundProject(const CStr& fileName, LogCallback log) {
  tln::fs::IFileServer* files = Files();
  tln::fs::IFileStream* stream = files ? files->CreateStream() : nullptr;
  if (!stream || !stream->Open(fileName, tln::fs::IFileStream::kModeRead)) {
    delete stream;
    return false;
  }
  // A server from Files implies a kernel, so g_Kernel can be used without a test.
  ref_ptr<tln::cmn::XmlFile> xml(g_Kernel->CreateXmlFile());
  const bool loaded = xml && xml->Load(stream, true);
  // Closed and deleted whether or not the parse succeeded, before the result is looked at.
  stream->Close();
  delete stream;
  if (!loaded) return false;
  SoundProject& project = Project();
  const Reader reader{fileName, log};
  NodeRef root(xml->CreateNode(0, nullptr));
  // A file that parses but has no XAP element counts as read: the result is true and the tables
  // stay as they were.
  if (!root || !xml->FirstChild(root.get(), "XAP")) return true;

  // The order of the three passes matters, whatever the order in the file: sounds look up
  // categories by name and wave entries are checked against the wave banks, so both must be
  // complete before any sound bank is read.
  EachChild(*xml, root.get(), "Categories", [&](Node* list) {
    EachChild(*xml, list, "Category", [&](Node* c) {
      SoundCategory category;
      category.name = TextAttr(c, "name");
      // An absent volume is 0 dB and gives a factor of 1.0, leaving the sounds of the category at
      // their own level.
      category.volume = Gain(FloatAttr(c, "volume", 0.0f));
      category.maxInstances = IntAttr(c, "max_instances", 255);
      category.fadeIn = IntAttr(c, "fade_in", 0);
      category.fadeOut = IntAttr(c, "fade_out", 0);
      project.categories.push_back(category);
    });
  });
  EachChild(*xml, root.get(), "WaveBank", [&](Node* b) {
    WaveBank bank;
    bank.name = TextAttr(b, "name");
    // A bank's index has to fit in one byte of a wave id. The name is read before this test so
    // that the log line can give it.
    if (project.waveBanks.size() >= kIdRange) {
      reader.Drop(CStr("WaveBank \"") + bank.name + "\" beyond the 256th");
      return;
    }
    bank.streaming = IsTrueWord(b->GetAttribute("streaming"), false);
    EachChild(*xml, b, "Wave", [&](Node* w) {
      WaveInfo wave;
      wave.name = TextAttr(w, "name");
      wave.file = TextAttr(w, "file");
      // Waves have the same one-byte limit. An entry that names a dropped wave then fails the
      // range test in ReadSound and is dropped too.
      if (bank.waves.size() >= kIdRange) {
        reader.Drop(CStr("Wave \"") + wave.name + "\" beyond the 256th of WaveBank \"" + bank.name + "\"");
        return;
      }
      bank.waves.push_back(wave);
    });
    project.waveBanks.push_back(bank);
  });
  EachChild(*xml, root.get(), "SoundBank", [&](Node* b) {
    SoundBank bank;
    bank.name = TextAttr(b, "name");
    if (project.soundBanks.size() >= kIdRange) {
      reader.Drop(CStr("SoundBank \"") + bank.name + "\" beyond the 256th");
      return;
    }
    EachChild(*xml, b, "Sound", [&](Node* s) { ReadSound(*xml, s, reader, bank); });
    // Runs after all sounds of the bank have been read, because ReadCue checks each variation
    // against them.
    EachChild(*xml, b, "Cue", [&](Node* c) { ReadCue(*xml, c, reader, bank); });
    project.soundBanks.push_back(bank);
  });
  return true;
}

// ---- loading -------------------------------------------------------------------------------

LoadedSound* SonvoxManager::LoadSample(const CStr& file, uint32_t flags) {
  tln::fs::IFileServer* files = Files();
  if (!files) return nullptr;
  // The name as written in the project comes first; the .ogg name is used only when that file does
  // not exist.
  const CStr name = files->FileExists(file.c_str()) ? file : OggName(file);
  tln::fs::IFileStream* stream = files->CreateStream();
  if (!stream || !stream->Open(name, tln::fs::IFileStream::kModeRead)) {
    delete stream;
    Log(CStr("[ ERROR ]Can't Open SoundFile : ") + file);
    return nullptr;
  }
  // An empty file gets no buffer, takes the same path as a failed allocation, and ends in the
  // error branch below.
  const unsigned size = stream->GetSize();
  void* buffer = size ? KernelAlloc(size) : nullptr;
  const unsigned got = buffer ? stream->Read(buffer, size) : 0;
  stream->Close();
  delete stream;
  // The library makes its own copy of the sample data, so the buffer can be freed straight after.
  // Only the bytes really read are passed on. Up to 8 channels of a sample play at once, and
  // BASS_SAMPLE_OVER_POS lets a further one take the place of the longest playing.
  const HSAMPLE sample =
      buffer ? BASS_SampleLoad(true, buffer, 0, got, 8, flags | BASS_SAMPLE_OVER_POS) : 0;
  // Taken right after the load, before another library call can replace it. Without a buffer the
  // library was never called, so an unsupported format is reported instead.
  const int error = buffer ? BASS_ErrorGetCode() : BASS_ERROR_FILEFORM;
  KernelFree(buffer);
  if (!sample) {
    Log(CStr("[ ERROR ]Sound : Can't load data from file ") + name);
    Log(CStr("Bass error: ") + BassErrorText(error));
    return nullptr;
  }
  auto* sound = new LoadedSound;
  // With no record to hold the handle the sample could never be freed later, so it is freed at
  // once.
  if (!sound) {
    BASS_SampleFree(sample);
    return nullptr;
  }
  sound->handle = sample;
  return sound;
}

// The caller holds the mutex and passes indexes already checked against the tables. Waves are
// shared between cues through loadedIndex, so one that is already loaded is not loaded again.
bool SonvoxManager::LoadCueWaves(int b, int c) {
  SoundProject& project = Project();
  SoundBank& bank = project.soundBanks[static_cast<size_t>(b)];
  SoundCue& cue = bank.cues[static_cast<size_t>(c)];
  for (const CueVariation& variation : cue.variations) {
    const SoundInfo& sound = bank.sounds[static_cast<size_t>(variation.sound)];
    for (const SoundTrack& track : sound.tracks) {
      for (const WaveEntry& entry : track.entries) {
        WaveBank& waveBank = project.waveBanks[static_cast<size_t>(entry.waveBank)];
        WaveInfo& wave = waveBank.waves[static_cast<size_t>(entry.wave)];
        // Bank 2, wave 3 gives 2 * 256 + 3 = 515, which StartChannel and Unload split again by
        // byte.
        const int waveId = entry.waveBank * 256 + entry.wave;
        if (wave.loadedIndex >= 0) {
          cue.loaded = true;
          continue;
        }
        LoadedSound* record = nullptr;
        if (waveBank.streaming) {
          // A streamed wave gets only a record here; its file is opened by StartChannel at each
          // start. The streamWaveId of 0 or more marks it as a stream, as samples keep -1.
          record = new LoadedSound;
          if (record) record->streamWaveId = waveId;
        } else {
          // A sample's loop and 3D flags are fixed at loading, so they come from the entry that
          // loads the wave first.
          uint32_t flags = entry.loopCount >= 1 ? BASS_SAMPLE_LOOP : 0;
          if (sound.kind == kSound3D) flags |= BASS_SAMPLE_3D;
          record = LoadSample(wave.file, flags);
        }
        // A wave that fails does not stop the others: the cue counts as loaded as soon as one of
        // them is there.
        if (!record) continue;
        record->name = cue.name;
        record->waveId = waveId;
        m_loaded.push_back(record);
        // The wave remembers its slot in m_loaded, so slots must never move: ReleaseCue sets a
        // slot to null instead of erasing it.
        wave.loadedIndex = static_cast<int>(m_loaded.size() - 1);
        cue.loaded = true;
      }
    }
  }
  return cue.loaded;
}

int SonvoxManager::AddSound(const CStr& name, int, int, int, int) {
  if (!m_initialised) return -1;
  if (name.IsEmpty()) {
    Log(CStr("[ ERROR ]Sound : Can't add sound, because filename is empty !"));
    return -1;
  }
  Lock hold(*m_mutex);
  int result = -1;
  Vec<SoundBank>& banks = Project().soundBanks;
  // All banks are searched and the cue is loaded in each one that has it; when several do, the id
  // of the last is returned.
  for (size_t b = 0; b < banks.size(); ++b) {
    const int c = FindCueInBank(banks[b], name);
    if (c < 0) continue;
    // Marks the cue as added, which Play requires. This happens even when none of its waves could
    // be loaded, so Play can try them again.
    banks[b].cues[static_cast<size_t>(c)].bank = static_cast<int>(b);
    // The bank goes in the low byte and the cue in the next: bank 2, cue 3 gives 2 + 256 * 3 =
    // 770.
    if (LoadCueWaves(static_cast<int>(b), c)) result = static_cast<int>(b) + 256 * c;
  }
  return result;
}

// The group and the loop flag of the caller are not used: the sound's category and the entry's
// loop count from the project decide. The result is the library's channel handle, or -1 when
// nothing was started.
int SonvoxManager::Play(int soundId, int, bool, int) {
  if (!m_initialised || soundId < 0) return -1;
  // Held from the cue's choice on: the counters it moves and the waves it reads are what
  // AddSound, ReleaseCue and Unload change on other threads.
  Lock hold(*m_mutex);
  SoundProject& project = Project();
  // Reverses AddSound's packing: 770 is 0x0302, so the low byte gives bank 2 and the next one cue
  // 3.
  const size_t b = static_cast<size_t>(soundId & 0xff), c = static_cast<size_t>((soundId >> 8) & 0xff);
  if (b >= project.soundBanks.size() || c >= project.soundBanks[b].cues.size()) return -1;
  SoundBank& bank = project.soundBanks[b];
  SoundCue& cue = bank.cues[c];
  const int variations = static_cast<int>(cue.variations.size());
  // Counters start at -1, so three variations are taken in the order 0, 1, 2, 0. A cue without
  // variations skips the remainder, which would divide by zero.
  cue.variationCounter = variations ? (cue.variationCounter + 1) % variations : 0;
  // A cue never added plays nothing (no unrelated sound in its place).
  if (cue.bank < 0 || variations == 0) return -1;
  SoundInfo& sound = bank.sounds[static_cast<size_t>(cue.variations[static_cast<size_t>(cue.variationCounter)].sound)];
  if (sound.tracks.empty()) return -1;
  // The counter belongs to the sound, not the cue, so cues that share a sound move through its
  // tracks together. The same holds for the entries of a track.
  sound.trackCounter = (sound.trackCounter + 1) % static_cast<int>(sound.tracks.size());
  SoundTrack& track = sound.tracks[static_cast<size_t>(sound.trackCounter)];
  if (track.entries.empty()) return -1;
  track.entryCounter = (track.entryCounter + 1) % static_cast<int>(track.entries.size());
  const WaveEntry& entry = track.entries[static_cast<size_t>(track.entryCounter)];
  const WaveBank& waveBank = project.waveBanks[static_cast<size_t>(entry.waveBank)];
  const WaveInfo& wave = waveBank.waves[static_cast<size_t>(entry.wave)];
  // A wave freed since (a new map unloads every sound) is loaded again, as AddSound does.
  if (wave.loadedIndex < 0) LoadCueWaves(static_cast<int>(b), static_cast<int>(c));
  // Read only after the possible reload: wave refers to the table element itself, so it shows the
  // slot LoadCueWaves has just stored.
  const int index = wave.loadedIndex;
  // Covers a wave that could not be loaded as well as a slot that ReleaseCue has set to null.
  if (index < 0 || static_cast<size_t>(index) >= m_loaded.size() || !m_loaded[static_cast<size_t>(index)]) return -1;
  int group = sound.category;
  // FindCategory gives 0 even when there are no categories; StartChannel then uses its built-in
  // group instead of m_groups.
  if (group < 0 || static_cast<size_t>(group) >= m_groups.size()) group = 0;
  return StartChannel(*m_loaded[static_cast<size_t>(index)], group, sound.volume, sound.kind == kSound3D,
                      entry.loopCount, waveBank.streaming);
}

bool SonvoxManager::ReleaseCue(int soundId) {
  if (!m_initialised || soundId == 0) return false;
  Lock hold(*m_mutex);
  SoundProject& project = Project();
  const size_t b = static_cast<size_t>(soundId & 0xff), c = static_cast<size_t>((soundId >> 8) & 0xff);
  if (soundId < 0 || b >= project.soundBanks.size() || c >= project.soundBanks[b].cues.size()) return false;
  SoundBank& bank = project.soundBanks[b];
  bool result = true;
  // Frees each wave the cue can use, even one that another cue shares. That cue finds loadedIndex
  // at -1 on its next Play and loads the wave again.
  for (const CueVariation& variation : bank.cues[c].variations) {
    for (const SoundTrack& track : bank.sounds[static_cast<size_t>(variation.sound)].tracks) {
      for (const WaveEntry& entry : track.entries) {
        WaveInfo& wave = project.waveBanks[static_cast<size_t>(entry.waveBank)].waves[static_cast<size_t>(entry.wave)];
        const int index = wave.loadedIndex;
        // Skips waves not loaded, and also a wave named by several entries of this cue once the
        // first of them has freed it.
        if (index < 0 || static_cast<size_t>(index) >= m_loaded.size() || !m_loaded[static_cast<size_t>(index)]) continue;
        LoadedSound* record = m_loaded[static_cast<size_t>(index)];
        // Streams free themselves when they end.
        if (record->streamWaveId < 0 && !BASS_SampleFree(record->handle)) {
          LogBassError("Bass error: ");
          result = false;
        }
        // The record goes even when the library refused to free the sample; the failure shows only
        // in the log and the result.
        delete record;
        // The slot stays in place as null, because other waves hold indexes into this list.
        m_loaded[static_cast<size_t>(index)] = nullptr;
        wave.loadedIndex = -1;
      }
    }
  }
  return result;
}

// The argument has no effect: all sounds go whatever it says. The project's tables and the groups
// stay, so cues added before can still be played and get their waves back through Play.
bool SonvoxManager::Unload(bool) {
  if (!m_initialised) return false;
  bool result = true;
  {
    Lock hold(*m_mutex);
    // Comes before the channels are stopped and freed, so that each end sync is removed while its
    // channel and record still exist.
    ClearChannels();
    BASS_Stop();
    SoundProject& project = Project();
    for (LoadedSound* record : m_loaded) {
      // Slots emptied by ReleaseCue are null.
      if (!record) continue;
      bool freed = true;
      if (record->streamWaveId < 0) {
        freed = BASS_SampleFree(record->handle);
      } else if (record->handle && BASS_ChannelIsActive(record->handle) != BASS_ACTIVE_STOPPED) {
        // A stream that ended has freed itself already.
        freed = BASS_StreamFree(record->handle);
      }
      if (!freed) {
        LogBassError("Bass error: ");
        result = false;
      }
      const size_t bank = static_cast<size_t>((record->waveId >> 8) & 0xff), wave = static_cast<size_t>(record->waveId & 0xff);
      if (bank < project.waveBanks.size() && wave < project.waveBanks[bank].waves.size()) {
        // Tells Play and AddSound that the wave has to be loaded again. Without this the old index
        // would point into the emptied list, or later at another wave's record.
        project.waveBanks[bank].waves[wave].loadedIndex = -1;
      }
      delete record;
    }
    m_loaded.clear();
  }
  // BASS_Stop halted the whole output, and channels started later would stay silent without this.
  BASS_Start();
  return result;
}

}  // namespace snd
