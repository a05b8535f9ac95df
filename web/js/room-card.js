// A member's profile card in the room, with the call volume for another member and "Edit profile" on
// my own.
import { settings, save, storedVolume } from './settings.js';
import { myProfile, profileCard } from './profile.js';
import { popover } from './ui.js';

// A new volumes object: every stored entry plus this name, set as own data whatever the name.
function withVolume(name, value) {
  const vols = {};
  for (const [k, val] of Object.entries(settings.volumes || {})) {
    Object.defineProperty(vols, k, { value: val, writable: true, enumerable: true, configurable: true });
  }
  Object.defineProperty(vols, name, { value, writable: true, enumerable: true, configurable: true });
  return vols;
}

/** Opens the card of member `id` (mine for none) under an element or at a point; `onEdit` opens settings. */
export function openProfile(s, id, at, onEdit) {
  const self = !id || id === s.signal.id;
  const entry = self ? s.everyone()[0] : s.peers.get(id);
  if (!entry) return;
  const prof = self ? myProfile() : s.profiles.get(id);
  const person = {
    id: entry.id,
    name: entry.name,
    self,
    status: self ? settings.status : entry.st,
    look: self ? s.lookOf(null) : s.lookOf(entry.id, entry.name),
    voice: self ? s.myVoice() : entry.voice,
    since: self ? s.voice.joinedAt : entry.since,
  };
  if (prof) person.about = prof.about;
  const name = entry.name;
  const card = profileCard(person, {
    volume: storedVolume(name),
    onVolume: (v) => {
      s.voice.setVolume(entry.id, v);
      save({ volumes: withVolume(name, v) });
    },
    // The settings window takes the card away itself, once its focus is in.
    onEdit,
  });
  popover(card, at, 'pcard-pop', name);
}
