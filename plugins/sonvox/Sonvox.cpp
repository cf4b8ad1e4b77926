// The manager's life, Init and Update, channels (instance limits with fades, loops, volume,
// stop), 3D placement and the listener, the group table and the sound library's error texts.
#include "plugins/sonvox/Sonvox.h"

#include <cmath>
#include <cstring>

#include "file/IFileServer.h"
#include "file/Xml.h"
#include "core/ref_ptr.h"
#include "platform/bass/bass.h"

namespace snd {

// Gives null without a kernel as well as when the kernel has no memory left. KernelObject's
// operator new passes that null on, so the caller of a new expression has to test the result,
// while KernelAllocator turns it into std::bad_alloc.
void* KernelAlloc(size_t size) { return g_Kernel ? g_Kernel->m_fnAlloc(size, nullptr, 0) : nullptr; }
// Null is accepted, so LoadSample can hand over a buffer it never got. Nothing is given back
// without a kernel, so g_Kernel has to stay set for as long as blocks are being freed.
void KernelFree(void* p) {
  if (p && g_Kernel) g_Kernel->m_fnFree(p, nullptr, 0);
}
// The engine's file server has the plug-ins' interface as its first base.
tln::fs::IFileServer* Files() {
  return g_Kernel ? reinterpret_cast<tln::fs::IFileServer*>(g_Kernel->GetFileServer()) : nullptr;
}

namespace {

BASS_3DVECTOR Vector(const CVector& v) { return {v.x, v.y, v.z}; }

// The end of a pass of a looping channel: once it has played loop count + 1 times it stops.
// Runs on the sound library's thread and touches only its record and its channel.
void SyncStopAtLoopEnd(HSYNC, uint32_t channel, uint32_t, void* user) {
  // The user pointer is the record StartChannel passed when it set the sync, so the record must
  // not be reused before FreeChannel has removed that sync. Nothing here may take m_mutex:
  // FreeChannel waits for this call while its own caller may hold the lock.
  auto* record = static_cast<PlayingChannel*>(user);
  ++record->passes;
  // With a loop count of 2, passes becomes 1 and then 2 and the loop goes on; the third end makes
  // it 3, which is greater than 2, and the channel stops. One byte is enough for the counter
  // because StartChannel sets this sync only for counts up to 254.
  if (record->passes > record->loopCount) BASS_ChannelStop(channel);
}

// Ends a channel whose fade-out is complete. It takes no user pointer, because the record of a
// displaced channel has been given back before the fade ends.
void SyncStopChannel(HSYNC, uint32_t channel, uint32_t, void*) { BASS_ChannelStop(channel); }

}  // namespace

CStr BassErrorText(int code) {
  struct Text {
    int code;
    const char* text;
  };
  static constexpr Text kTexts[] = {
      {0, "No error"},
      {1, "memory error"},
      {2, "can't open the file"},
      {3, "can't find a free/valid driver"},
      {4, "the sample buffer was lost"},
      {5, "invalid handle"},
      {6, "unsupported sample format"},
      {7, "invalid position"},
      {8, "BASS_Init has not been successfully called"},
      {9, "BASS_Start has not been successfully called"},
      {14, "already initialized/paused/whatever"},
      {18, "can't get a free channel"},
      {19, "an illegal type was specified"},
      {20, "an illegal parameter was specified"},
      {21, "no 3D support"},
      {22, "no EAX support"},
      {23, "illegal device number"},
      {24, "not playing"},
      {25, "illegal sample rate"},
      {27, "the stream is not a file stream"},
      {29, "no hardware voices available"},
      {31, "the MOD music has no sequence data"},
      {32, "no internet connection could be opened"},
      {33, "couldn't create the file"},
      {34, "effects are not available"},
      {37, "requested data is not available"},
      {38, "the channel is a \"decoding channel\""},
      {39, "a sufficient DirectX version is not installed"},
      {40, "connection timedout"},
      {41, "unsupported file format"},
      {42, "unavailable speaker"},
      {43, "invalid BASS version (used by add-ons)"},
      {44, "codec is not available/supported"},
      {45, "the channel/file has ended"},
      {-1, "some other mystery problem ( Perhaps using stereo on 3d chanel? )"},
  };
  // Codes in the gaps of the table, such as 10, match no row and end in the empty text, so the log
  // line then shows only its prefix.
  for (const Text& t : kTexts) {
    if (t.code == code) return CStr(t.text);
  }
  return CStr();
}

// ---- life ----------------------------------------------------------------------------------

SonvoxManager::SonvoxManager() : m_mutex(OpenMusicMutex()) {}

SonvoxManager::~SonvoxManager() {
  // Must come before the block below, since Unload does nothing once m_initialised is false. It
  // takes the mutex itself and frees the samples while the library is still running.
  Unload(false);
  {
    Lock hold(*m_mutex);
    ClearChannels();
    if (m_initialised) {
      // Unload ends with BASS_Start, so the output is running again and is stopped once more
      // before the library is freed.
      BASS_Stop();
      BASS_Free();
    }
    m_initialised = false;
  }
  for (LoadedSound* sound : m_loaded) delete sound;
  m_loaded.clear();
  // Has to follow ClearChannels, which moves the records of listed channels into this spare list.
  for (PlayingChannel* record : m_spareRecords) delete record;
  m_spareRecords.clear();
  // The project was read for this manager's Init: it goes with it, so that the plug-in gives
  // back every block it took, and a later manager reads the project afresh.
  Project() = SoundProject();
}

// The count starts at 0, so the creator has to call AddRef to hold the manager, and the Release
// that brings it to 0 or below deletes it. The count is copied first because the members are gone
// after the delete. An owner, if set, gets a matching call for each AddRef and Release, but its
// own count is not what is returned.
int SonvoxManager::Release() {
  const int count = --m_refs;
  if (m_owner) m_owner->Release();
  if (count <= 0) delete this;
  return count;
}

int SonvoxManager::AddRef() {
  if (m_owner) m_owner->AddRef();
  return ++m_refs;
}

void* SonvoxManager::QueryInterface(int id) { return m_owner ? m_owner->QueryInterface(id) : nullptr; }

void SonvoxManager::Log(const CStr& text) const {
  if (m_log) m_log(text);
}

// The library keeps only the error of the latest call on the current thread, so this has to run
// directly after the call that failed, before any other library call.
void SonvoxManager::LogBassError(const char* prefix) const { Log(CStr(prefix) + BassErrorText(BASS_ErrorGetCode())); }

bool SonvoxManager::Init(LogCallback log, int sampleRate, int bitsPerSample, int) {
  // A second Init is refused, because it would append the project's tables and the groups again.
  if (m_initialised) return false;
  // Any depth other than 8 or 16 is taken as 16; only 8 changes the device flags below.
  m_bits = bitsPerSample == 8 || bitsPerSample == 16 ? bitsPerSample : 16;
  // Set before the device is opened, so that a failure there can already be logged.
  m_log = log;
  m_rate = sampleRate;
  const uint32_t flags = BASS_DEVICE_3D | (m_bits == 8 ? BASS_DEVICE_8BITS : 0);
  // Device -1 is the system's default output. BASS_DEVICE_3D is needed here for the 3D channels
  // that StartChannel makes later.
  m_initialised = BASS_Init(-1, static_cast<uint32_t>(sampleRate), flags, nullptr, nullptr);
  if (!m_initialised || !BASS_Start()) {
    LogBassError("Cannot initialize sound engine. Error: ");
    return false;
  }
  // The result is not looked at: without a readable project the tables stay empty, no group is
  // made, and Init still succeeds.
  LoadSoundProject(CStr("SoundBuild/sound.xml"), m_log);
  // One group for each category, in the same order, so a sound's category index can serve directly
  // as its group index in Play. The volume is already a linear factor, converted from decibels
  // when the project was read.
  for (const SoundCategory& category : Project().categories) {
    SoundGroup group;
    group.name = category.name;
    group.kind = category.name == CStr("Music") ? kMusic : kSound3D;
    group.volume = category.volume;
    // Only the low byte is kept, and 255 means no limit. An attribute of -1 therefore also becomes
    // 255, while 256 becomes 0.
    group.maxInstances = static_cast<uint8_t>(category.maxInstances & 0xff);
    group.fadeIn = category.fadeIn;
    group.fadeOut = category.fadeOut;
    m_groups.push_back(group);
  }
  return true;
}

int SonvoxManager::Update(double, float) { return m_initialised ? 1 : 0; }

int SonvoxManager::GetInfoLines(std::vector<CStr>& out) {
  out.push_back(CStr("Error, this stuff not implemented:)"));
  return static_cast<int>(out.size());
}

bool SonvoxManager::SetDefaultDistances(int channel, float minDistance, float maxDistance) {
  // Only channel 0 stands for the defaults; for other channels the call changes nothing and still
  // answers true. StartChannel reads the pair when a 3D channel starts, so channels already
  // playing keep their distances.
  if (channel == 0) {
    m_minDistance = minDistance;
    m_maxDistance = maxDistance;
  }
  return true;
}

bool SonvoxManager::GetDefaultDistances(float* minDistance, float* maxDistance) {
  // Either pointer may be null when the caller wants just one of the values.
  if (minDistance) *minDistance = m_minDistance;
  if (maxDistance) *maxDistance = m_maxDistance;
  return true;
}

// ---- channels ------------------------------------------------------------------------------

bool SonvoxManager::ChannelPlaying(uint32_t channel) const {
  // Paused, stalled and stopped channels all test false here, not just those that reached their
  // end.
  return BASS_ChannelIsActive(channel) == BASS_ACTIVE_PLAYING;
}

// Gives up the record only and leaves the channel itself playing, which lets a displaced channel
// finish its fade. The caller takes the record out of m_channels, since this does not touch that
// list.
void SonvoxManager::FreeChannel(PlayingChannel* record) {
  // Its end sync may be running on the library's thread: removing it waits for that call.
  if (record->endSync) BASS_ChannelRemoveSync(record->channel, record->endSync);
  // Kept for the next channel: starting one then takes no block from the kernel.
  if (m_spareRecords.size() < kSpareRecords) {
    m_spareRecords.push_back(record);
  } else {
    delete record;
  }
}

PlayingChannel* SonvoxManager::NewRecord() {
  if (m_spareRecords.empty()) return new PlayingChannel;
  // The record is taken from the back, which moves no other element. It is then reset to its
  // defaults, as a passes count left from its last use would end a new loop too early.
  PlayingChannel* record = m_spareRecords.back();
  m_spareRecords.pop_back();
  *record = PlayingChannel();
  return record;
}

void SonvoxManager::ClearChannels() {
  // The channels are not stopped here; Unload and the destructor follow this with BASS_Stop.
  // Removing the end syncs first means no callback can still reach a record.
  for (PlayingChannel* record : m_channels) FreeChannel(record);
  m_channels.clear();
}

// The index moves on only when a record stays: after an erase the next record has slid into the
// same place. The action must not add to or erase from m_channels itself, as the walk does the
// erasing according to its answer.
template <class Action>
void SonvoxManager::WalkChannels(Action action) {
  for (size_t i = 0; i < m_channels.size();) {
    PlayingChannel* record = m_channels[i];
    if (!ChannelPlaying(record->channel)) {
      m_channels.erase(m_channels.begin() + static_cast<std::ptrdiff_t>(i));
      FreeChannel(record);
      continue;
    }
    // The action answers whether the record leaves the list (it then owns it).
    if (action(record)) {
      m_channels.erase(m_channels.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    ++i;
  }
}

int SonvoxManager::StartChannel(LoadedSound& sound, int g, float volume, bool is3D, int loopCount, bool streaming) {
  // Called under the mutex, the sound chosen. A project without categories has no group to
  // take limits and volume from: its channels play at their sound's volume, unlimited.
  static const SoundGroup kNoGroup;
  const SoundGroup& group = m_groups.empty() ? kNoGroup : m_groups[static_cast<size_t>(g)];
  bool displaced = false;
  // The limit of 255 means unlimited, so the walk is skipped and the list is left to the sweep
  // further down.
  if (group.maxInstances != 255) {
    int k = 0;
    WalkChannels([&](PlayingChannel* record) {
      if (record->group != g) return false;
      // Keeps the first maxInstances - 1 playing records of the group and displaces the rest,
      // making room for the new channel. With a limit of 3 and three playing, k reaches 1 and 2
      // for the two oldest, which stay; the third is faded out, and the new channel brings the
      // group back to 3. With a limit of 1, each playing channel of the group is displaced.
      if (++k < group.maxInstances) return false;
      // A negative fade time is raised to 0 first, as the cast to unsigned would turn it into a
      // very long one.
      BASS_ChannelSlideAttribute(record->channel, BASS_ATTRIB_VOL, 0.0f, static_cast<uint32_t>(std::max(0, group.fadeOut)));
      // Fires once when the slide ends. The slide alone would leave a silent channel running, and
      // a looping one would never end.
      BASS_ChannelSetSync(record->channel, BASS_SYNC_SLIDE | BASS_SYNC_ONETIME, 0, &SyncStopChannel, nullptr);
      FreeChannel(record);
      // The displaced channel no longer counts, so the next record of the group is measured
      // against the same limit.
      --k;
      displaced = true;
      return true;
    });
  }

  uint32_t channel = 0;
  if (streaming) {
    // A streamed wave has one stream at a time: starting it again ends the earlier one, and the
    // library then calls the close procedure, which deletes the file stream behind it.
    if (sound.handle) BASS_StreamFree(sound.handle);
    sound.handle = 0;
    // The id holds the bank in its second byte and the wave in its lowest: 515 is 2 * 256 + 3, so
    // bank 2, wave 3. LoadCueWaves builds it from indexes that were checked when the project was
    // read.
    const int bank = (sound.streamWaveId >> 8) & 0xff, wave = sound.streamWaveId & 0xff;
    const CStr file = OggName(Project().waveBanks[static_cast<size_t>(bank)].waves[static_cast<size_t>(wave)].file);
    tln::fs::IFileServer* files = Files();
    tln::fs::IFileStream* stream = files ? files->CreateStream() : nullptr;
    if (!stream || !stream->Open(file, tln::fs::IFileStream::kModeRead)) {
      delete stream;
      Log(CStr("Can't Open SoundFile : ") + file);
      return -1;
    }
    // The library calls these for as long as the stream lives, so the table is static. The file
    // stream travels as the user pointer and belongs to the library's stream from its creation on:
    // the close procedure is what closes and deletes it.
    static const BASS_FILEPROCS kProcs = {
        [](void* user) {
          auto* s = static_cast<tln::fs::IFileStream*>(user);
          s->Close();
          delete s;
        },
        [](void* user) -> uint64_t { return static_cast<tln::fs::IFileStream*>(user)->GetSize(); },
        [](void* buffer, uint32_t length, void* user) -> uint32_t {
          return static_cast<tln::fs::IFileStream*>(user)->Read(buffer, length);
        },
        [](uint64_t offset, void* user) {
          auto* s = static_cast<tln::fs::IFileStream*>(user);
          // An offset past the end is refused before the cast to unsigned, and a seek counts as
          // done only when it landed exactly where it was asked to.
          return offset <= s->GetSize() && s->Seek(static_cast<unsigned>(offset)) == offset;
        }};
    // The stream frees itself when it ends or is stopped, so the handle kept in the sound may be
    // out of date by the next Play or Unload.
    uint32_t flags = BASS_STREAM_AUTOFREE;
    // Streams get their loop and 3D flags here at each start; a sample got its own when LoadSample
    // loaded it.
    if (loopCount >= 1) flags |= BASS_SAMPLE_LOOP;
    if (is3D) flags |= BASS_SAMPLE_3D;
    sound.handle = BASS_StreamCreateFileUser(STREAMFILE_NOBUFFER, flags, &kProcs, stream);
    if (!sound.handle) {
      LogBassError("Bass error: ");
      return -1;
    }
    channel = sound.handle;
  } else {
    // Without the request for a new channel, the library may hand out one that already exists for
    // this sample. The number that play at once is bounded by the maximum given in LoadSample.
    channel = BASS_SampleGetChannel(sound.handle, false);
    if (!channel) {
      LogBassError("Bass error: ");
      return -1;
    }
  }

  // Uses the position and velocity last stored through Set3D, so a caller has to place the sound
  // before calling Play. A failure here is logged and the channel still starts.
  if (is3D) {
    const BASS_3DVECTOR position = Vector(m_pendingPosition), velocity = Vector(m_pendingVelocity);
    if (BASS_ChannelSet3DPosition(channel, &position, nullptr, &velocity) &&
        BASS_ChannelSet3DAttributes(channel, BASS_3DMODE_NORMAL, m_minDistance, m_maxDistance, -1, -1, 0.0f)) {
      // The library holds 3D changes back until this call.
      BASS_Apply3D();
    } else {
      LogBassError("Bass error: ");
    }
  }

  // Channels that ended stay listed until a walk; in groups without a limit nothing walks, so
  // the list is swept whenever it has doubled since the last sweep.
  if (m_channels.size() >= m_sweepAt) {
    WalkChannels([](PlayingChannel*) { return false; });
    // With 20 channels left the next sweep comes at 64, with 50 left at 100. The doubling keeps
    // the cost of sweeping small for each channel started.
    m_sweepAt = std::max<size_t>(64, 2 * m_channels.size());
  }
  PlayingChannel* record = NewRecord();
  if (!record) {
    // Out of memory: a channel nobody keeps a record of would never be limited or faded.
    BASS_ChannelStop(channel);
    Log(CStr("Bass error: ") + BassErrorText(BASS_ERROR_MEM));
    return -1;
  }
  record->channel = channel;
  record->group = g;
  record->loopCount = static_cast<uint8_t>(loopCount);
  // A count of 0 plays once and needs no sync, and 255 loops until something stops it. The sync is
  // set before BASS_ChannelPlay, so the first pass is counted too.
  if (loopCount >= 1 && loopCount <= 254) {
    record->endSync = BASS_ChannelSetSync(channel, BASS_SYNC_END, 0, &SyncStopAtLoopEnd, record);
  }
  m_channels.push_back(record);

  const float v = group.volume * volume;
  // Only a channel that pushed another one out fades in, which gives a crossfade between the two;
  // otherwise it starts at full level. With a group volume of 0.5 and a sound volume of 0.5 that
  // level is 0.25.
  if (displaced) {
    BASS_ChannelSetAttribute(channel, BASS_ATTRIB_VOL, 0.0f);
    BASS_ChannelSlideAttribute(channel, BASS_ATTRIB_VOL, v, static_cast<uint32_t>(std::max(0, group.fadeIn)));
  } else {
    BASS_ChannelSetAttribute(channel, BASS_ATTRIB_VOL, v);
  }
  // A failed start is only logged: the handle is returned all the same, and the record goes at the
  // next walk, because the channel is not playing.
  if (!BASS_ChannelPlay(channel, false)) LogBassError("Bass error: ");
  return static_cast<int>(channel);
}

double SonvoxManager::GetVolume(int channel) {
  if (!m_initialised) return 0.0;
  float volume = 0.0f;
  BASS_ChannelGetAttribute(static_cast<uint32_t>(channel), BASS_ATTRIB_VOL, &volume);
  return std::trunc(static_cast<double>(volume));
}

bool SonvoxManager::SetVolume(int channel, float volume, int) {
  BASS_ChannelSetAttribute(static_cast<uint32_t>(channel), BASS_ATTRIB_VOL, volume);
  return true;
}

bool SonvoxManager::SetCueVolume(int channel, float volume) {
  SetVolume(channel, volume, 0);
  return true;
}

bool SonvoxManager::IsPlaying(int channel) {
  if (!m_initialised) return false;
  Lock hold(*m_mutex);
  return ChannelPlaying(static_cast<uint32_t>(channel));
}

bool SonvoxManager::IsCuePlaying(int channel) { return IsPlaying(channel); }

bool SonvoxManager::Stop(int channel) {
  if (!m_initialised) return false;
  // Only the channel is stopped. Its record stays in m_channels until a walk finds it no longer
  // playing.
  return BASS_ChannelStop(static_cast<uint32_t>(channel));
}

int SonvoxManager::StopAll() {
  if (!m_initialised) return 0;
  return BASS_Stop() ? 1 : 0;
}

bool SonvoxManager::Set3D(int channel, const CVector& position, const CVector& velocity) {
  if (!m_initialised) return false;
  // A negative channel stores the placement for the next 3D channel that StartChannel starts;
  // nothing is sent to the library yet.
  if (channel < 0) {
    m_pendingPosition = position;
    m_pendingVelocity = velocity;
    return true;
  }
  // The pending values, not the arguments: the executable sets them just before.
  const BASS_3DVECTOR p = Vector(m_pendingPosition), v = Vector(m_pendingVelocity);
  BASS_ChannelSet3DPosition(static_cast<uint32_t>(channel), &p, nullptr, &v);
  BASS_Apply3D();
  return true;
}

bool SonvoxManager::SetListener(const CVector& position, const CVector& velocity, const CVector& front,
                                const CVector& top) {
  if (!m_initialised) return false;
  const BASS_3DVECTOR p = Vector(position), v = Vector(velocity), f = Vector(front), t = Vector(top);
  BASS_Set3DPosition(&p, &v, &f, &t);
  // Applies the new listener and any 3D changes still held back in one step, so they are heard
  // together.
  BASS_Apply3D();
  return true;
}

// ---- groups --------------------------------------------------------------------------------

int SonvoxManager::SetGroupVolume(const CStr& name, float volume) {
  if (name == CStr("Global")) {
    // The library's global volumes run from 0 to 10000, so 0.5 becomes 5000. Negative input is
    // raised to 0 before the cast to unsigned. Samples and streams have separate settings, hence
    // the two calls.
    const auto value = static_cast<uint32_t>(std::max(0.0f, std::trunc(volume * 10000.0f)));
    BASS_SetConfig(BASS_CONFIG_GVOL_SAMPLE, value);
    return BASS_SetConfig(BASS_CONFIG_GVOL_STREAM, value) ? 1 : 0;
  }
  // An empty or unknown name resolves to index 0, so the first group is the one changed then.
  return SetGroupVolumeByIndex(GetGroupIndex(name), volume) ? 1 : 0;
}

bool SonvoxManager::SetGroupVolumeByIndex(int index, float volume) {
  if (!m_initialised || index < 0 || static_cast<size_t>(index) >= m_groups.size()) return false;
  Lock hold(*m_mutex);
  m_groups[static_cast<size_t>(index)].volume = volume;
  WalkChannels([&](PlayingChannel* record) {
    if (record->group == index) BASS_ChannelSetAttribute(record->channel, BASS_ATTRIB_VOL, volume);
    return false;
  });
  return true;
}

bool SonvoxManager::PauseGroup(int index, bool pause) {
  if (!m_initialised) return false;
  // Without the mutex: the playing test is the library's own.
  WalkChannels([&](PlayingChannel* record) {
    if (record->group == index) {
      if (pause) {
        BASS_ChannelPause(record->channel);
      } else {
        BASS_ChannelPlay(record->channel, false);
      }
    }
    return false;
  });
  return true;
}

CStr SoundGroups::LoadSoundGroups() {
  const CStr file("data/SoundGroups.xml");
  tln::fs::IFileServer* files = Files();
  tln::fs::IFileStream* stream = files ? files->CreateStream() : nullptr;
  if (!stream || !stream->Open(file, tln::fs::IFileStream::kModeRead)) {
    delete stream;
    return CStr("[ ERROR ]Sound : Error reading SoundGroups: Can't open file: ") + file;
  }
  // g_Kernel needs no test here: Files gives a server only when there is a kernel, and without one
  // the function has already returned.
  ref_ptr<tln::cmn::XmlFile> xml(g_Kernel->CreateXmlFile());
  const bool loaded = xml && xml->Load(stream, false);
  stream->Close();
  delete stream;
  if (!loaded) return CStr("[ ERROR ]Sound : Error reading SoundGroups: Can't read file: ") + file;
  // Both nodes are empty cursors, which FirstChild and NextSibling fill with the element they
  // find.
  ref_ptr<tln::cmn::XmlNode> top(xml->CreateNode(0, nullptr));
  ref_ptr<tln::cmn::XmlNode> item(xml->CreateNode(0, nullptr));
  if (!top || !item || !xml->FirstChild(top.get(), "SoundGroups")) {
    return CStr("[ ERROR ]Sound : Error reading SoundGroups: Can't find <SoundGroups> tag in file: ") + file;
  }
  auto number = [](tln::cmn::XmlNode* node, const char* name, float fallback) {
    // Only an absent attribute gives the fallback; text that is no number reads as 0.
    const char* text = node->GetAttribute(name);
    return text ? static_cast<float>(std::strtod(text, nullptr)) : fallback;
  };
  for (bool more = top->FirstChild(item.get(), "SoundGroup"); more; more = item->NextSibling(item.get(), "SoundGroup")) {
    const char* name = item->GetAttribute("Name");
    // A group without a name could not be looked up, so it is left out.
    if (!name) continue;
    SoundGroup group;
    group.name = CStr(name);
    const char* type = item->GetAttribute("Type");
    const CStr kind(type ? type : "");
    // A missing or unknown type counts as 3D.
    group.kind = kind == CStr("Music") ? kMusic : kind == CStr("Sound2D") ? kSound2D : kind == CStr("Dialog") ? kDialog : kSound3D;
    group.volume = number(item.get(), "Volume", 100.0f);
    group.minDistance = number(item.get(), "MinDistance", 4.0f);
    group.maxDistance = number(item.get(), "MaxDistance", 60.0f);
    m_groups.push_back(group);
  }
  // At least one group exists after a successful load, so index 0 is valid as the fallback for
  // lookups.
  if (m_groups.empty()) {
    SoundGroup group;
    group.volume = 20.0f;
    group.minDistance = 4.0f;
    group.maxDistance = 60.0f;
    m_groups.push_back(group);
  } else {
    // The first group is the default one: it loses its name and is reached by index 0, which is
    // why GetGroupIndex searches from 1.
    m_groups[0].name = CStr();
  }
  return CStr();
}

int SoundGroups::GetGroupIndex(const CStr& name) {
  if (name.IsEmpty()) return 0;
  for (size_t i = 1; i < m_groups.size(); ++i) {
    if (m_groups[i].name == name) return static_cast<int>(i);
  }
  return 0;
}

CStr SoundGroups::GetGroupName(int index) {
  if (m_groups.empty()) return CStr();
  // An index out of range gives the name of group 0, in line with GetGroupIndex, which sends
  // unknown names there.
  if (index <= 0 || static_cast<size_t>(index) >= m_groups.size()) return m_groups[0].name;
  return m_groups[static_cast<size_t>(index)].name;
}

bool SoundGroups::GetGroupDistances(int index, float* minDistance, float* maxDistance) {
  // Unlike GetGroupName there is no fallback: a bad index fails and leaves both outputs as they
  // were.
  if (index < 0 || static_cast<size_t>(index) >= m_groups.size()) return false;
  if (minDistance) *minDistance = m_groups[static_cast<size_t>(index)].minDistance;
  if (maxDistance) *maxDistance = m_groups[static_cast<size_t>(index)].maxDistance;
  return true;
}

}  // namespace snd

// The plug-in's one export.
extern "C" __attribute__((visibility("default"))) snd::ISound* createISound(tln::Kernel* kernel) {
  // Set before the manager is made, because its operator new already allocates through this
  // kernel. The result is null without a kernel or without memory, and otherwise a manager with a
  // count of 0.
  g_Kernel = kernel;
  if (!kernel) return nullptr;
  return new snd::SonvoxManager();
}
