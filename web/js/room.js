// One open room: its session (room-session.js) and its view (room-view.js), joined under one life
// that the teardown ends. Everything the room starts checks that life, or is ended by it.
import { play } from './sounds.js';
import { createSession } from './room-session.js';
import { createRoomView } from './room-view.js';
import { MAX_ROOM_NAME } from './room-rules.js';

export { MAX_ROOM_NAME };

const APP_TITLE = 'vesk chat';

/**
 * Enters a room: builds its view into `app`, connects to the relay at `base` and returns the
 * function that ends it all again.
 */
export function enterRoom(app, ref, room, iceServers, base) {
  const life = new AbortController();
  const session = createSession({ ref, room, iceServers, base, life: life.signal });
  const view = createRoomView(app, session, life.signal);
  session.attach(view);
  view.listen();

  view.renderRoomName();
  view.renderAll();
  session.signal.connect();
  view.zove.focus();

  return function teardown() {
    if (life.signal.aborted) return;
    const { voice, recorder, signal } = session;
    const cue = voice.active && view.inCall();
    // First the room is gone for everything it started; then what it holds is let go, in order.
    life.abort();
    view.zove.destroy();
    recorder.stop();
    view.stopTimers();
    if (cue) play('leave');
    voice.leave();
    signal.close();
    // Its own close, so the document listeners it armed go with it.
    const pop = document.querySelector('.popover');
    if (pop) (typeof pop.close === 'function' ? pop.close() : pop.remove());
    document.querySelector('.modal-wrap')?.remove();
    document.title = APP_TITLE;
  };
}
