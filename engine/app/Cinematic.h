#pragma once
// The engine's end of the cinematics. Tracks, keys, cameras and dialog sets live in the data
// scripts' global table "Cinematic"; this object forwards each operation to a method of that
// table, keeps the names of what runs, asks the application for the game mode of a starting
// or ending track, makes the table's cinematic window the station's exclusive paint window,
// and names the image files of a frame capture. Main thread only.
#include "core/stringtln.h"
#include "engine/script/FuncArg.h"
#include "engine/script/Scriptable.h"

namespace tln {

namespace ui {
class Wnd;
}

class Cinematic : public Object {
 public:
  // The game-mode requests: kind in the impulse field, state true, mode -1, values 0.
  static constexpr int kRequestMenuTrack = 0;
  static constexpr int kRequestTrack = 1;
  static constexpr int kRequestTrackEnded = 2;

  Cinematic() = default;
  // A copy is a new, idle object: nothing of the source is taken.
  Cinematic(const Cinematic&) : Cinematic() {}
  Cinematic& operator=(const Cinematic&) = delete;
  ~Cinematic() override;
  TLN_DECLARE_CLASS()
  Object* Clone() const override;

  // Takes the global "Cinematic" (an empty table when it is none).
  void BindScript();
  void Clear();
  int LoadFromLua(const CStr& fileName);
  // An empty name saves to the file last loaded or saved.
  int SaveToLua(const CStr& fileName);
  int Reload();
  bool StartTrack(const CStr& trackName, const LuaFunction& eventer);
  bool StartMenuTrack(const CStr& trackName, const LuaFunction& eventer);
  void Stop();
  void Update(int time);
  void Render();
  bool GetCamera(IScriptable* camera);
  bool StartDialogSet(const CStr& name);
  void UpdateDialogSet(int time);
  void FinishDialogSet();
  // Text, Header and Sound, and the images ImageLeft and ImageRight as TexHandle values.
  Table GetDialogInfo(const CStr& id);

  int IsCapturing() const { return m_trackName.IsEmpty() ? 0 : m_captureState; }
  // The next capture image's name; empty when nothing is captured or the capture folder cannot
  // be made. A new run takes a fresh folder named after the track inside "CapturedCinematics".
  CStr NextCaptureFileName();

  const CStr& GetFileName() const { return m_fileName; }
  const CStr& GetTrackName() const { return m_trackName; }
  const CStr& GetDialogSetName() const { return m_dialogSetName; }
  int GetCaptureState() const { return m_captureState; }
  void SetCaptureState(int state) { m_captureState = state; }
  bool IsMenuTrack() const { return m_menuTrack; }
  int GetFrameCounter() const { return m_frameCounter; }
  const CStr& GetCaptureFolder() const { return m_captureFolder; }

 private:
  FuncArg Call(const char* method);
  FuncArg Call(const char* method, const FuncArg& a);
  FuncArg Call(const char* method, const FuncArg& a, const FuncArg& b);
  // The window "GetCinematicWnd" answers, or null.
  ui::Wnd* CinematicWnd();
  void RequestGameMode(int kind);

  CStr m_fileName;
  CStr m_trackName;
  CStr m_dialogSetName;
  int m_captureState = 0;
  CStr m_captureFolder;
  int m_frameCounter = -1;
  bool m_menuTrack = false;
  Table m_script;
};

// A track name as one folder name: '/', '\' and ".." become '_'.
CStr SafeTrackFolderName(const CStr& trackName);

}  // namespace tln

namespace tln {

// The application's cinematic object: made by class name "Cinematic" through the kernel and
// registered under that name; null when it cannot be made.
Cinematic* CreateRegisteredCinematic();
// Unregisters and deletes it; null afterwards.
void DeleteRegisteredCinematic(Cinematic*& cinematic);

}  // namespace tln
