// The room view's actions, keyed by the `data-act` of the pressed element (and by the shortcuts).
// Those that wait for the call, the host or a prompt check the room's life before they go on.
import { openRecordPicker } from './picker.js';
import { play } from './sounds.js';
import { openSettings } from './settings-ui.js';
import { openInvite } from './invite.js';
import { nativeRecorder } from './native.js';
import { toast, focusLost, focusFirstOf } from './ui.js';
import { badgeOf, mediaErrorText } from './room-rules.js';
import { openProfile } from './room-card.js';
import { openRoomMenu } from './room-menu.js';

function mediaError(err, what) {
  const text = mediaErrorText(err, what);
  if (text) toast(text, 'bad');
}

/** The action table of a room view, and the member card opener, `v` (its session `s`, renderers `r`, state, root, chat and life). */
export function createActions(v) {
  const { s, r, state, root, life } = v;
  const { voice, recorder } = s;

  // An in-page start in flight (its screen prompt may be open): a second press adds nothing to it.
  let webStarting = false;

  async function record() {
    if (recorder.active) {
      recorder.stop();
      return;
    }
    const native = await nativeRecorder();
    // left while the host answered: the picker and the prompt belong to no room now
    if (life.aborted) return;
    if (native) {
      openRecordPicker({ onStart: (args) => recorder.startNative(args) });
      return;
    }
    if (webStarting) return;
    webStarting = true;
    try {
      await recorder.startWeb({ screen: voice.local.screen, screenAudio: voice.local.screenAudio, mic: voice.local.mic });
      if (life.aborted) return;
      // This window can be captured here, so a recording of the screen may show the call too.
      toast('Recording your screen and your own sound. The call shows in it wherever it is on screen.');
    } catch (err) {
      if (!life.aborted) mediaError(err, 'recording');
    } finally {
      webStarting = false;
    }
  }

  async function toggleMedia(set, on, what) {
    try {
      if (!voice.active) await voice.join();
      if (life.aborted) return;
      await set(on());
    } catch (err) {
      if (!life.aborted) mediaError(err, what);
    }
  }

  // My profile changed: announce it and redraw names and avatars.
  function onProfile() {
    s.presence();
    r.renderAll();
    v.zove.refresh();
  }

  const showSettings = (tab) => openSettings({ voice, server: s.base, onProfile }, tab);
  // The card of a member row, a stage tile or my bar.
  const openCard = (id, at) => openProfile(s, id, at, () => showSettings('profile'));

  const $ = (sel) => root.querySelector(sel);
  // A control that went with the call or the stage leaves the focus on the control that takes its place.
  const refocus = (...sels) => {
    if (!life.aborted && focusLost()) focusFirstOf(...sels.map($));
  };

  const actions = {
    join: async () => {
      if (voice.active) return;
      await voice.join();
      refocus('.callbar [data-act="mute"]', '.voice-ch');
    },
    leave: () => {
      voice.leave();
      refocus('.voice-ch', '.composer textarea');
    },
    mute: () => {
      const next = !(voice.muted || voice.deafened);
      voice.setMuted(next);
      play(next ? 'mute' : 'unmute');
    },
    deaf: () => {
      voice.setDeafened(!voice.deafened);
      play(voice.deafened ? 'mute' : 'unmute');
    },
    cam: () => toggleMedia((on) => voice.setCamera(on), () => !voice.camOn, 'your camera'),
    screen: async () => {
      await toggleMedia((on) => voice.setScreen(on), () => !voice.screenOn, 'screen sharing');
      refocus('.callbar [data-act="screen"]', '.vp-btn[data-act="screen"]');
    },
    rec: () => record(),
    settings: () => showSettings('profile'),
    e2e: () => showSettings('privacy'),
    invite: () => openInvite({
      roomName: s.nameNow(), badge: badgeOf(s.nameNow()), hue: s.hue, ref: s.ref, base: s.base, code: s.code,
    }),
    stage: () => {
      state.stageOpen = !state.stageOpen;
      r.updateWantVideo();
      r.renderStage();
      refocus(state.stageOpen ? '.stage [data-act="stage"]' : '.stage-peek');
    },
    members: () => v.setMembers(!state.membersOpen),
    menu: () => v.setDrawer(!root.classList.contains('side-open')),
    home: () => { location.hash = ''; },
    focuschat: () => v.zove.focus(),
    me: (el) => openCard(null, el),
    roommenu: (el) => openRoomMenu(s, el, actions.invite, life),
  };
  return { actions, openCard };
}
