#pragma once
// The sound library the sound plug-in is written against: the output device, samples loaded
// from memory, streams read through the caller's file procedures, channels with their volume,
// slides and syncs, 3D positions and the listener, and the error codes of every call.
// Over OpenAL Soft (output, mixing, distance model) and libsndfile (WAV, Ogg Vorbis, FLAC).
//
// One worker thread, started by BASS_Init and joined by BASS_Free, refills streams, runs
// slides and calls the sync procedures; a sync procedure may call the library again.
// Handles are 32-bit and below 2^31. Positions are the caller's left-handed coordinates.
#include <cstdint>

using HSAMPLE = uint32_t;
using HCHANNEL = uint32_t;
using HSTREAM = uint32_t;
using HSYNC = uint32_t;

// Error codes (BASS_ErrorGetCode).
inline constexpr int BASS_OK = 0;
inline constexpr int BASS_ERROR_MEM = 1;
inline constexpr int BASS_ERROR_FILEOPEN = 2;
inline constexpr int BASS_ERROR_DRIVER = 3;
inline constexpr int BASS_ERROR_HANDLE = 5;
inline constexpr int BASS_ERROR_FORMAT = 6;
inline constexpr int BASS_ERROR_INIT = 8;
inline constexpr int BASS_ERROR_ALREADY = 14;
inline constexpr int BASS_ERROR_NOCHAN = 18;
inline constexpr int BASS_ERROR_ILLTYPE = 19;
inline constexpr int BASS_ERROR_ILLPARAM = 20;
inline constexpr int BASS_ERROR_NO3D = 21;
inline constexpr int BASS_ERROR_DEVICE = 23;
inline constexpr int BASS_ERROR_FILEFORM = 41;
inline constexpr int BASS_ERROR_UNKNOWN = -1;

// BASS_Init flags.
inline constexpr uint32_t BASS_DEVICE_8BITS = 1;
inline constexpr uint32_t BASS_DEVICE_3D = 4;
// Sample and stream flags.
inline constexpr uint32_t BASS_SAMPLE_LOOP = 4;
inline constexpr uint32_t BASS_SAMPLE_3D = 8;
inline constexpr uint32_t BASS_SAMPLE_OVER_POS = 0x20000;
inline constexpr uint32_t BASS_STREAM_AUTOFREE = 0x40000;
// BASS_StreamCreateFileUser's file system: the procedures are called as data is needed.
inline constexpr uint32_t STREAMFILE_NOBUFFER = 0;
// Channel attributes.
inline constexpr uint32_t BASS_ATTRIB_VOL = 2;
// Sync kinds; a one-time sync is removed once it has been called.
inline constexpr uint32_t BASS_SYNC_END = 2;
inline constexpr uint32_t BASS_SYNC_SLIDE = 5;
inline constexpr uint32_t BASS_SYNC_ONETIME = 0x80000000u;
// BASS_ChannelIsActive.
inline constexpr uint32_t BASS_ACTIVE_STOPPED = 0;
inline constexpr uint32_t BASS_ACTIVE_PLAYING = 1;
inline constexpr uint32_t BASS_ACTIVE_STALLED = 2;
inline constexpr uint32_t BASS_ACTIVE_PAUSED = 3;
// Global volumes, 0 .. 10000.
inline constexpr uint32_t BASS_CONFIG_GVOL_SAMPLE = 4;
inline constexpr uint32_t BASS_CONFIG_GVOL_STREAM = 5;
// 3D modes.
inline constexpr int BASS_3DMODE_NORMAL = 0;
inline constexpr int BASS_3DMODE_RELATIVE = 1;
inline constexpr int BASS_3DMODE_OFF = 2;

struct BASS_3DVECTOR {
  float x = 0.0f, y = 0.0f, z = 0.0f;
};

// What BASS_Init was given.
struct BASS_INFO {
  uint32_t initflags = 0;
  uint32_t freq = 0;
};

using SYNCPROC = void(HSYNC handle, uint32_t channel, uint32_t data, void* user);

// The caller's file: close (the stream is done with it, also when its creation fails), its
// length, a read of up to length bytes (the count read), and a seek from the start.
struct BASS_FILEPROCS {
  void (*close)(void* user);
  uint64_t (*length)(void* user);
  uint32_t (*read)(void* buffer, uint32_t length, void* user);
  bool (*seek)(uint64_t offset, void* user);
};

// The error of this thread's last call.
int BASS_ErrorGetCode();

// Device -1 is the default output; freq is the mixing rate.
bool BASS_Init(int device, uint32_t freq, uint32_t flags, void* window, void* clsid);
bool BASS_GetInfo(BASS_INFO* info);
// Output on and off (channels keep their state); Free closes the device and frees everything.
bool BASS_Start();
bool BASS_Stop();
bool BASS_Free();
bool BASS_SetConfig(uint32_t option, uint32_t value);
uint32_t BASS_GetConfig(uint32_t option);

// A sample decoded whole from length bytes at file + offset (mem must be true), with at most
// max channels; 0 when the data is not a sound file (BASS_ERROR_FILEFORM).
HSAMPLE BASS_SampleLoad(bool mem, const void* file, uint64_t offset, uint32_t length, uint32_t max,
                        uint32_t flags);
bool BASS_SampleFree(HSAMPLE sample);
// A new channel of the sample, with a handle of its own (a stopped channel of the sample is
// never handed out again, so syncs set on it cannot reach the new one). With max channels
// made, a stopped one gives way, else the one played longest when the sample has
// BASS_SAMPLE_OVER_POS, else the call fails (BASS_ERROR_NOCHAN).
HCHANNEL BASS_SampleGetChannel(HSAMPLE sample, bool onlyNew);

HSTREAM BASS_StreamCreateFileUser(uint32_t system, uint32_t flags, const BASS_FILEPROCS* procs, void* user);
bool BASS_StreamFree(HSTREAM stream);

bool BASS_ChannelPlay(uint32_t handle, bool restart);
bool BASS_ChannelStop(uint32_t handle);
bool BASS_ChannelPause(uint32_t handle);
uint32_t BASS_ChannelIsActive(uint32_t handle);
bool BASS_ChannelSetAttribute(uint32_t handle, uint32_t attrib, float value);
bool BASS_ChannelGetAttribute(uint32_t handle, uint32_t attrib, float* value);
// Moves the attribute linearly to value over time ms; BASS_SYNC_SLIDE syncs run at the end.
bool BASS_ChannelSlideAttribute(uint32_t handle, uint32_t attrib, float value, uint32_t time);
HSYNC BASS_ChannelSetSync(uint32_t handle, uint32_t type, uint64_t param, SYNCPROC* proc, void* user);
// Once it returns, the sync's procedure is not running and will not run again.
bool BASS_ChannelRemoveSync(uint32_t handle, HSYNC sync);

// 3D settings of a 3D channel and of the listener take effect at BASS_Apply3D. Null vectors
// and negative distances keep what was set; angles and the outside volume are accepted.
bool BASS_ChannelSet3DPosition(uint32_t handle, const BASS_3DVECTOR* position, const BASS_3DVECTOR* orientation,
                               const BASS_3DVECTOR* velocity);
bool BASS_ChannelGet3DPosition(uint32_t handle, BASS_3DVECTOR* position, BASS_3DVECTOR* orientation,
                               BASS_3DVECTOR* velocity);
bool BASS_ChannelSet3DAttributes(uint32_t handle, int mode, float minDistance, float maxDistance, int insideAngle,
                                 int outsideAngle, float outsideVolume);
bool BASS_Set3DPosition(const BASS_3DVECTOR* position, const BASS_3DVECTOR* velocity, const BASS_3DVECTOR* front,
                        const BASS_3DVECTOR* top);
void BASS_Apply3D();
