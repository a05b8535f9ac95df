// What each interface cue must play, as the sounds tests expect it: tones as [frequency in Hz, start
// offset in s].
export const TONES = {
  join: [[523, 0], [784, 0.08]],
  leave: [[659, 0], [440, 0.08]],
  mute: [[440, 0]],
  unmute: [[660, 0]],
  message: [[880, 0]],
};
