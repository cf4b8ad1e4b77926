-- The sample's cinematic tracks and dialog sets (the format is described in cinematic.lua).
return {
  tracks = {
    intro = {
      duration = 4000,
      keys = {
        { time = 0, origin = { 0, 5, -20 }, yaw = 0, pitch = 0.2, roll = 0, fov = 70 },
        { time = 2000, origin = { 10, 6, -10 }, yaw = 0.8, pitch = 0.1, roll = 0, fov = 60 },
        { time = 4000, origin = { 10, 8, 0 }, yaw = 1.6, pitch = 0, roll = 0, fov = 60 },
      },
    },
  },
  dialogSets = {
    greeting = {
      lines = {
        { id = "dlg_sample_hello", duration = 2500 },
        { id = "dlg_sample_reply", duration = 2000 },
      },
    },
  },
}
