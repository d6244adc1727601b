// The one lane every write of a photo's conversion settings goes down: the
// Conversion panel's controls and its frame, the roll panel's sliders,
// "Apply to the roll" and the film base picked by hand. A write is a change
// worked out, when its turn comes, on the set the writes before it left, so
// a change made while another write is on its way (an exposure moved while a
// roll is being given its settings) lands on top of it and is never undone
// by it. Kept outside every panel: a panel mounted again (a new language)
// goes on from it.
import * as store from './store.js';

// The settings a photo's record keeps (the engine's eighteenth, the magenta
// of the shadows, is never sent: the action always takes it as 0).
const KEYS = ['exposure', 'warmth', 'red', 'blue', 'contrast', 'shadows', 'highlights', 'rangoAltas',
  'lab', 'vib', 'sky', 'profile', 'bn', 'bnFiltro', 'baseR', 'baseG', 'baseB'];
// A photo's fixed film base: picked by hand on that photo's own negative.
export const FILM_BASE = ['baseR', 'baseG', 'baseB'];

// The record's settings as numbers (all zero when it has none).
export function convOf(photo) {
  let c = {};
  try { c = photo && typeof photo.convParams === 'string' && photo.convParams ? JSON.parse(photo.convParams) : {}; } catch (e) { c = {}; }
  const out = {};
  for (const k of KEYS) out[k] = c && typeof c[k] === 'number' && Number.isFinite(c[k]) ? c[k] : 0;
  return out;
}

const same = (a, b) => KEYS.every((k) => a[k] === b[k]);

// Photo id → { sent: the set the page last sent (null before its first
// write has its turn), waiting: changes not sent yet, in order, writes: how
// many are queued or on their way }. An entry goes once nothing is on its
// way and the listed record shows what was sent.
const held = new Map();
let lane = Promise.resolve();

function entryOf(id) {
  const h = held.get(id);
  if (h && !h.writes && h.sent && same(h.sent, convOf(store.photo(id)))) { held.delete(id); return null; }
  return h || null;
}

// The set as the writes that had their turn left it.
function settled(id) {
  const h = entryOf(id);
  return h && h.sent ? Object.assign({}, h.sent) : convOf(store.photo(id));
}

// The set of `p` as the page holds it: what was sent, with the changes still
// waiting their turn, so the controls show every change at once.
export function heldConv(p) {
  if (!p) return convOf(null);
  let conv = settled(p.id);
  const h = entryOf(p.id);
  if (h) for (const change of h.waiting) conv = change(conv);
  return conv;
}

// Runs `job` in the lane, after every write queued before it.
export function inLane(job) {
  const run = lane.then(job);
  lane = run.catch(() => {});
  return run;
}

// Queues a change of the photo `id`: `change(set)` answers the new set,
// `send(name, params)` is the panel's action. Answers the write's reply; a
// refused write leaves the set as it was, and later changes build on that.
// The thumbnail and the listing follow each write outside the lane, so they
// never hold the next change back.
export function writeConv(send, id, change) {
  let h = entryOf(id);
  if (!h) held.set(id, h = { sent: null, waiting: [], writes: 0 });
  h.waiting.push(change);
  h.writes++;
  const run = inLane(async () => {
    h.waiting.shift();
    const before = settled(id);
    const next = change(before);
    h.sent = next;
    try {
      const r = await send('setConvParams', Object.assign({ photoId: id }, next));
      if (r && r.error) throw new Error(r.error);
      return r;
    } catch (e) {
      h.sent = before;
      throw e;
    }
  });
  const follow = async () => {
    await send('refreshThumbnail', { photoId: id }).catch(() => null);
    await store.refresh().catch(() => {});
    h.writes--;
  };
  return run.then((r) => follow().then(() => r), (e) => follow().then(() => { throw e; }));
}

// Gives every other photo of `roll` the settings of the photo `sourceId`
// (each keeps its own film base), as they stand once the writes queued
// before it have landed. Answers how many photos of the roll hold them.
// The roll's set is read in the lane, in the turn before the roll's first
// write: showing a photo whose write still waits (another photo opened while
// the roll is being given an earlier set) works the change out on what the
// source holds as shown, and never fixes the set the writes will send.
export async function applyToRoll(send, sourceId, roll) {
  const others = store.get().photos.filter((p) => p.roll === roll && p.id !== sourceId).map((p) => p.id);
  const asShown = heldConv(store.photo(sourceId) || { id: sourceId });
  let given = null;
  inLane(() => { given = settled(sourceId); });
  const writes = others.map((id) => writeConv(send, id, (own) => {
    const mine = Object.assign({}, given || asShown);
    for (const k of FILM_BASE) mine[k] = own[k];
    return mine;
  }));
  const done = await Promise.allSettled(writes);
  return 1 + done.filter((d) => d.status === 'fulfilled').length;
}
